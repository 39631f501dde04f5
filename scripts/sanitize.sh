#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan and
# runs the whole test suite there, the m3snap runs that the tests start included. Fails on
# any failed test and on any sanitizer report. Run as root, it installs what it needs.
# Built with clang: its runtime writes UBSan reports to log_path as well, gcc's does not.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake clang libclang-rt-14-dev make zlib1g-dev libgtest-dev pkg-config libspectrum-dev groff mandoc strace fuse-emulator-utils cpmtools libdsk-utils pngcheck python3 zip gzip

build=build-asan
reports="$PWD/$build/sanitizer-reports"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM3SNAP_SANITIZE=ON -DM3SNAP_TESTS=ON
cmake --build "$build" -j"$(nproc)"

# Every report goes to a file of its own as well as ending the process with an abort, so a
# report is caught even where a test expects a failing exit status.
rm -rf "$reports"
mkdir -p "$reports"
common="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="$common"

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

if compgen -G "$reports/report*" >/dev/null; then
  echo "Sanitizer reports:"
  cat "$reports"/report*
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "Sanitizer build: tests failed"
  exit "$status"
fi
echo "Sanitizer build: all tests passed, no sanitizer report"
