#!/usr/bin/env bash
# Builds Korvanel with warnings on (as errors) and runs every test; then
# runs the library's tests again under AddressSanitizer and UBSan, and the
# tests of its threaded loops under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The Python code keeps the project's flake8 settings (.flake8).
flake8
# The C and C++ files keep the project's clang-format settings (.clang-format).
tools/format.sh --check
# A build directory of its own: build/ stays as the README's first command
# left it (library and launcher only), so neither is compiled twice.
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-tests -j"$jobs"
ctest --test-dir build-tests --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-asan -j"$jobs"
# Programs that load the library into the Python interpreter run unsanitised.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^(launcher|kvllib)'

# The tests of the threaded loops (everything run through run_stripes:
# database and profile searches, the PSSM scan, SAXS sums; the pair lists
# and restraint groups run on one thread) again under ThreadSanitizer, on
# more threads than cores so that stripes run at once. Only their programs
# are built, with light optimisation; a stripe's body that writes the log
# or the last error stops the process here. The two comparisons with the
# full aligner on long chains (mostly the calling thread's own work) are
# left out.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKVL_TSAN=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"
cmake --build build-tsan -j"$jobs" --target test_profiles test_density test_runtime
# setarch -R: ThreadSanitizer's memory layout needs fixed mappings.
OMP_NUM_THREADS=8 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^(SequenceSearch|ProfileScan|ProfileBuild|ProfileSearch|ScanTest|Saxs|Stripes)' -E 'FullAligner'
# The search's screened shuffles again, repeated in one process: stripes
# that meet on one slot do so in some runs only.
OMP_NUM_THREADS=8 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 LIBS_LIB9v22="$PWD/build-tsan/kvllib/libs.lib" \
  setarch "$(uname -m)" -R build-tsan/tests/test_profiles --gtest_brief=1 --gtest_repeat=20 \
  --gtest_filter='SequenceSearchTest.ScreenedShufflesKeepTheListedSignificance'

# The fuzz targets of the file readers keep building and starting: a few
# seconds each (tools/run-fuzz.sh SECONDS runs them for longer).
JOBS=4 tools/run-fuzz.sh 5
