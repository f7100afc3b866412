#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer and the
# sanitizers, and runs each for SECONDS (default 10), up to JOBS at once
# (default 4). Usage: tools/run-fuzz.sh [SECONDS] [TARGET...]
# Targets: pdb mmcif pir fasta pap lumiseq pss restraints topology parameters datalibs hdf5 soap
# maps saxs seqdb profile profile_hdf5 pssmdb mdt atom_classes group_restraints charmm_uhbd top.
# Each run starts from a copy of the seed corpus tests/fuzz/corpus/TARGET;
# logs and the inputs that failed are kept under BUILD/fuzz-runs/TARGET.
# FUZZ_ARGS adds libFuzzer options to every run, e.g. "-fork=1
# -ignore_ooms=1 -ignore_timeouts=1" to go on past out-of-memory and
# timeout inputs (they are kept as artifacts) and stop at crashes only.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pdb mmcif pir fasta pap lumiseq pss restraints topology parameters datalibs hdf5 soap
  maps saxs seqdb profile profile_hdf5 pssmdb mdt atom_classes group_restraints charmm_uhbd top)
build=${KVL_FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-4}

# Line tables only (-g1), compressed (-gz): the file and line of each frame
# of a report, at a fraction of the disk of full debug information.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_FUZZ=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -gz -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -gz -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS=-gz -DCMAKE_SHARED_LINKER_FLAGS=-gz \
  -DKVL_BUILD_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

run_one() {
  local name=$1 dir="$build/fuzz-runs/$1"
  rm -rf "$dir" && mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp tests/fuzz/corpus/"$name"/* "$dir/corpus/"
  # Leaks are reported at exit of the whole run; the readers keep no state
  # between inputs beyond what the libraries object caches. The inputs'
  # scratch files go to a folder of the run's own, removed after it (a
  # process that crashes leaves its file).
  local status=0 tmp
  tmp=$(cd "$dir/tmp" && pwd)
  TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" ${FUZZ_ARGS:-} "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  rm -rf "$dir/tmp"
  return $status
}

failed=()
pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed+=("${names[0]}")
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for k in "${!pids[@]}"; do
  wait "${pids[$k]}" || failed+=("${names[$k]}")
done

for name in "${targets[@]}"; do
  log="$build/fuzz-runs/$name/log"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1 || true)
  # A forked run reports its total on its status lines.
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tr -d '#' | tail -1 || true)
  echo "fuzz_$name: ${runs:-?} inputs in ${seconds} s"
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "fuzz_$name FAILED; see $build/fuzz-runs/$name/log" >&2
    tail -40 "$build/fuzz-runs/$name/log" >&2
  done
  exit 1
fi
