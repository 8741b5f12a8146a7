#!/usr/bin/env bash
# The project's test command: installs dependencies, builds and runs every
# suite, then builds and runs them again under AddressSanitizer and UBSan.
# Any failure exits non-zero.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/deps.sh
qpdf_root=$(scripts/build-qpdf.sh --prefix)
jobs=$(nproc)

# configure, build and test one build tree
run_ctest() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQPDF_ROOT="$qpdf_root" "$@"
  cmake --build "$dir" -j "$jobs"
  # A tree that registers no test is a broken test setup, not a pass.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

echo "== habits: layers, C++ format"
scripts/check-layers.sh
scripts/format.sh --check

echo "== web interface (ui/): build, lint and unit tests"
scripts/build-ui.sh
scripts/lint-web.sh
(cd ui && npm test)

echo "== C++ suites (build/)"
run_ctest build -DQUORVANE_APP=ON

echo "== C++ suites under ASan/UBSan (build-asan/)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCH=OFF

echo "== end to end (e2e/): the test build of the program under Xvfb"
QVN_E2E_PROGRAM="$PWD/build/bundle/bin/quorvane-e2e" e2e/run.sh

echo "== all suites passed"
