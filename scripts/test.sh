#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: the
# style check, RelWithDebInfo, AddressSanitizer + UndefinedBehaviorSanitizer, the
# concurrency tests under ThreadSanitizer, then the Windows cross build and
# its suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${VD_JOBS:-$(nproc)}
build_root=${VD_BUILD_ROOT:-build}

configure() { # dir type sanitizer
  cmake -S . -B "$build_root/$1" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DVD_SANITIZE="$3" -DVD_BUILD_BENCH="${4:-ON}" \
    -DVD_WARNINGS_AS_ERRORS=ON >/dev/null
}

echo "== Style (clang-format)"
# Every C and C++ file git tracks is as .clang-format lays it out.
git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

echo "== RelWithDebInfo"
configure rel RelWithDebInfo ""
cmake --build "$build_root/rel" -j "$jobs"
ctest --test-dir "$build_root/rel" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure asan Debug address OFF
cmake --build "$build_root/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build_root/asan" --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (concurrency tests)"
configure tsan RelWithDebInfo thread OFF
cmake --build "$build_root/tsan" -j "$jobs" --target concurrency_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$build_root/tsan" --output-on-failure -j "$jobs" -L concurrency

echo "== Windows (MinGW-w64, tests under Wine)"
VD_WARNINGS_AS_ERRORS=ON scripts/build-windows.sh --tests

echo "All tests passed."
