#!/usr/bin/env bash
# Builds Korvanel with warnings on (as errors) and runs every test; then
# builds the object tests with AddressSanitizer and UBSan and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-asan -j"$jobs" --target test_objects test_objects_capi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LIBS_LIB9v22="$PWD/build-asan/kvllib/libs.lib"
for t in test_objects test_objects_capi; do
  build-asan/tests/"$t" --gtest_brief=1
done
