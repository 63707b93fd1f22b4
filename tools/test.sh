#!/usr/bin/env bash
# Runs every test: the C++ tests in a plain and a sanitizer build (ctest), then
# R CMD check --no-manual of the built tarball (which installs the package and
# runs its R tests), then R test files under valgrind against that install.
# Exits non-zero on any failure, and on any ERROR, WARNING or NOTE of the check.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
status=0

run_ctest() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" 2>&1 | grep -E 'error|warning|Error' ; [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$jobs" --output-on-failure | tail -n 15)
  return "${PIPESTATUS[0]}"
}

# CI machines are small: there the sanitizer build alone stands for the C++ tests.
if [ "${CI:-}" != "true" ]; then
  echo "== C++ tests"
  run_ctest build || status=1
else
  cmake -S . -B build >/dev/null && cmake --build build -j "$jobs" --target zev_tests >/dev/null || status=1
fi
echo "== Likelihood and gradient of 2,000 units under valgrind"
valgrind --error-exitcode=3 --quiet build/zev_tests --gtest_filter='GradientLarge.*' >/dev/null || status=1
echo "== C++ tests under AddressSanitizer and UBSan"
run_ctest build-asan -DZEV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || status=1

echo "== R CMD check of the built package"
work=$(mktemp -d)
lib="$work/zev.Rcheck"
if (cd "$work" && R CMD build "$top" >build.log 2>&1); then
  # check installs the package itself and runs tests/testthat.R; R builds the
  # library with -g, and its debug information is most of the size that the
  # 5 MB size note counts, so that note's limit is 10 MB here
  (cd "$work" && MAKEFLAGS=-j$jobs _R_CHECK_PKG_SIZES_THRESHOLD_=10 R CMD check --no-manual zev_*.tar.gz \
    >check.log 2>&1)
  cat "$work/check.log"
  # the R tests' own count, from the check's run of them
  sed -n 's/.*\[ FAIL \([0-9]*\) | WARN [0-9]* | SKIP [0-9]* | PASS \([0-9]*\) \].*/testthat: \2 passed, \1 failed/p' \
    "$lib/tests/testthat.Rout"* | tail -n 1
  grep -q '^Status: OK$' "$work/check.log" || status=1
else
  cat "$work/build.log"
  status=1
fi

if [ -d "$lib/zev" ]; then
  echo "== R test files under valgrind"
  for file in tests/testthat/test-structure.R tests/testthat/test-matrices.R tests/testthat/test-workflow.R; do
    ZEV_LIB="$lib" R -d "valgrind --error-exitcode=3 --quiet" --vanilla --slave -f tools/valgrind-testthat.R \
      --args "$file" || status=1
  done
else
  echo "0 passed, 1 failed"
  status=1
fi
rm -rf "$work"
exit $status
