#!/usr/bin/env bash
# The benchmark's one entry point: builds the step-timing program and, unless
# ZEV_LIB names a library that has it, installs the package into
# build-bench/rlib (again whenever its sources change), then prints the table.
#   bench/run.sh [--large] [--wall] [--timeout=SECONDS] [--memory=GB] [--min-seconds=S] [design...] [size...]
# See bench/README.md. Run by hand; no test runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=$top/build-bench
mkdir -p "$out"

cmake -S . -B "$out/cmake" -DZEV_BENCH=ON >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log"; exit 1; }
cmake --build "$out/cmake" -j4 --target zev_steps >>"$out/cmake.log" 2>&1 || { cat "$out/cmake.log"; exit 1; }

if [ -z "${ZEV_LIB:-}" ]; then
  export ZEV_LIB=$out/rlib
  stamp=$(find src DESCRIPTION NAMESPACE -type f \( -name '*.cpp' -o -name '*.h' -o -name 'Makevars*' \
    -o -name DESCRIPTION -o -name NAMESPACE \) | sort | xargs cat | sha1sum | cut -d' ' -f1)
  if [ "$(cat "$ZEV_LIB/.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "installing the package into $ZEV_LIB" >&2
    mkdir -p "$ZEV_LIB"
    MAKEFLAGS=-j4 R CMD INSTALL --preclean --no-test-load -l "$ZEV_LIB" . >"$out/install.log" 2>&1 ||
      { tail -n 30 "$out/install.log"; exit 1; }
    echo "$stamp" >"$ZEV_LIB/.stamp"
  fi
fi
export ZEV_STEPS=$out/cmake/zev_steps
exec Rscript bench/bench.R "$@"
