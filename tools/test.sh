#!/usr/bin/env bash
# Runs every test: the C++ tests in a plain and a sanitizer build (ctest), then
# the R package's tests against a fresh install, one of them under valgrind.
# Exits non-zero on any failure.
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

echo "== R package tests"
lib=$(mktemp -d)
if R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$lib/install.log" 2>&1; then
  echo "== R test files under valgrind"
  for file in tests/testthat/test-structure.R tests/testthat/test-matrices.R tests/testthat/test-workflow.R; do
    ZEV_LIB="$lib" R -d "valgrind --error-exitcode=3 --quiet" --vanilla --slave -f tools/valgrind-testthat.R \
      --args "$file" || status=1
  done
  echo "== R tests"
  ZEV_LIB="$lib" Rscript tools/run-testthat.R || status=1
else
  cat "$lib/install.log"
  echo "0 passed, 1 failed"
  status=1
fi
rm -rf "$lib"
exit $status
