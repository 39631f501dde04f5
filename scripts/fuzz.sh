#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each in turn from a seed corpus made in code, for FUZZ_SECONDS
# seconds (default 40) in FUZZ_WORKERS processes side by side (default: up to 4, never more
# than the machine's cores). Fails on any crash, leak, timeout, sanitizer report or broken
# invariant, and prints the executions of each target. Run as root, it installs what it
# needs.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake clang libclang-rt-14-dev make zlib1g-dev

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DM3SNAP_SANITIZE=ON -DM3SNAP_FUZZ=ON -DM3SNAP_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

seconds=${FUZZ_SECONDS:-40}
cores=$(nproc)
workers=${FUZZ_WORKERS:-$((cores < 4 ? cores : 4))}
targets=(ms sm mz48 mz48_loader mz128 mz128_loader cli snapshot_reader szx m3_encode zm dsk info m3_reader
  archive)

work="$PWD/$build/run"
rm -rf "$work"
mkdir -p "$work/artifacts" "$work/logs"
"$build/fuzz/m3snap_fuzz_corpus" "$work/corpus"
# The targets write their files in a sandbox under TMPDIR: memory when there is some.
export TMPDIR
TMPDIR=$(mktemp -d /dev/shm/m3snap-fuzz.XXXXXX 2>/dev/null || mktemp -d "$work/tmp.XXXXXX")
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

failed=()
total=0
for t in "${targets[@]}"; do
  pids=()
  for w in $(seq 1 "$workers"); do
    "$build/fuzz/fuzz_$t" "$work/corpus/$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -seed="$w" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$t-" >"$work/logs/$t-$w.log" 2>&1 &
    pids+=($!)
  done
  runs=0
  for i in "${!pids[@]}"; do
    log="$work/logs/$t-$((i + 1)).log"
    if ! wait "${pids[$i]}"; then
      failed+=("$t")
      echo "fuzz_$t worker $((i + 1)) failed:"
      tail -n 60 "$log"
    fi
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    runs=$((runs + ${n:-0}))
  done
  total=$((total + runs))
  printf 'fuzz_%-13s %9d executions in %ss x %d workers\n' "$t" "$runs" "$seconds" "$workers"
done
printf 'fuzz total         %9d executions\n' "$total"

if compgen -G "$work/artifacts/*" >/dev/null; then
  echo "Inputs that failed, kept in $work/artifacts:"
  ls -l "$work/artifacts"
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "Fuzzing: no crash, leak, timeout, sanitizer report or broken invariant"
