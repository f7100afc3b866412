#!/usr/bin/env bash
# Builds Korvanel with warnings on (as errors) and runs every test; then
# runs the library's tests again under AddressSanitizer and UBSan, the
# tests of its threaded loops under ThreadSanitizer, and the fuzz targets
# of the file readers for a few seconds each.
# Usage: tools/run-tests.sh [STAGE...]; the stages, in order: lint, tests
# (build-tests/ and ctest), asan, tsan, fuzz. Without a stage, all of them.
# The temporary folder holds what it held before: the stages run with a
# TMPDIR of their own, and a stage that leaves a file there fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
all=(lint tests asan tsan fuzz)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all[@]}")
for stage in "${stages[@]}"; do
  case " ${all[*]} " in
    *" $stage "*) ;;
    *) echo "run-tests.sh: no stage '$stage' (stages: ${all[*]})" >&2; exit 2 ;;
  esac
done

# A temporary folder of the run's own, open to all like /tmp (tests run
# writers as another account), and one beside it for the stages' output;
# both removed at the end whatever happens, after the skipped tests (those
# whose test program said so, such as the tests run as another account when
# it cannot enter the temporary folder) are named.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvl-tests.XXXXXX")
notes=$(mktemp -d "${TMPDIR:-/tmp}/kvl-tests-output.XXXXXX")
finish() {
  local stage name skipped=()
  for stage in "${stages[@]}"; do
    [ -f "$notes/$stage.log" ] || continue
    # CTest's closing list: "  12 - NAME (Skipped)".
    while IFS= read -r name; do
      skipped+=("$stage: $name")
    done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$notes/$stage.log")
  done
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "run-tests.sh: ${#skipped[@]} tests were skipped:"
    printf '  %s\n' "${skipped[@]}"
  fi
  rm -rf "$scratch" "$notes"
}
trap finish EXIT
chmod 1777 "$scratch"
export TMPDIR="$scratch"

# Debug information takes most of the disk of the build trees: every test
# program carries the library's. It is kept compressed (-gz), and the
# sanitizer and fuzz builds keep line tables only (-g1): enough for the file
# and line of each frame of a report.
gz=(-DCMAKE_C_FLAGS=-gz -DCMAKE_CXX_FLAGS=-gz -DCMAKE_EXE_LINKER_FLAGS=-gz -DCMAKE_SHARED_LINKER_FLAGS=-gz)

lint() {
  # The Python code keeps the project's flake8 settings (.flake8).
  flake8
  # Tests, examples and build files name no path outside the repository.
  /usr/bin/python3 tools/check_paths.py
  # The C and C++ files keep the project's clang-format settings (.clang-format).
  tools/format.sh --check
}

tests() {
  # A build directory of its own: build/ stays as the README's first command
  # left it (library and launcher only), so neither is compiled twice.
  cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${gz[@]}"
  cmake --build build-tests -j"$jobs"
  ctest --test-dir build-tests --output-on-failure -j"$jobs"
}

asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${gz[@]}" \
    -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1"
  cmake --build build-asan -j"$jobs"
  # Programs that load the library into the Python interpreter run unsanitised.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^(launcher|kvllib)'
}

tsan() {
  # The tests of the threaded loops (everything run through run_stripes:
  # database and profile searches, the PSSM scan, SAXS sums; the pair lists
  # and restraint groups run on one thread) and of the registry of partial
  # files (its lock, fork handlers and signal handler, with programs started
  # in the same process) again under ThreadSanitizer, on
  # more threads than cores so that stripes run at once. Only their programs
  # are built, with light optimisation; a stripe's body that writes the log
  # or the last error stops the process here. The two comparisons with the
  # full aligner on long chains (mostly the calling thread's own work) are
  # left out.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKVL_TSAN=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${gz[@]}" \
    -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"
  cmake --build build-tsan -j"$jobs" --target test_profiles test_density test_runtime
  # setarch -R: ThreadSanitizer's memory layout needs fixed mappings.
  OMP_NUM_THREADS=8 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
    -R '^(SequenceSearch|ProfileScan|ProfileBuild|ProfileSearch|ScanTest|Saxs|Stripes|PartialFiles)' -E 'FullAligner'
  # The search's screened shuffles again, repeated in one process: stripes
  # that meet on one slot do so in some runs only.
  OMP_NUM_THREADS=8 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 LIBS_LIB9v22="$PWD/build-tsan/kvllib/libs.lib" \
    setarch "$(uname -m)" -R build-tsan/tests/test_profiles --gtest_brief=1 --gtest_repeat=20 \
    --gtest_filter='SequenceSearchTest.ScreenedShufflesKeepTheListedSignificance'
}

fuzz() {
  # The fuzz targets of the file readers keep building and starting: a few
  # seconds each, from a fixed seed, so that the stage gives the same answer
  # on every run (tools/run-fuzz.sh SECONDS searches for longer, from
  # random seeds).
  FUZZ_ARGS="-seed=1 ${FUZZ_ARGS:-}" JOBS=4 tools/run-fuzz.sh 5
}

for stage in "${stages[@]}"; do
  "$stage" | tee "$notes/$stage.log"
  left=$(ls -A "$scratch")
  if [ -n "$left" ]; then
    echo "run-tests.sh: the $stage stage left files in the temporary folder:" >&2
    echo "$left" | head -20 >&2
    exit 1
  fi
done
