#!/usr/bin/env bash
# Instructions per byte of the hot loops: each microbenchmark of bench/micro.cpp run for
# one iteration under callgrind, counting only inside the function it measures, divided
# by the bytes that iteration handles. A benchmark named here that the program does not
# have, or a count callgrind does not give, fails the run.
#
# The build directory is $M3SNAP_BENCH_BUILD (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${M3SNAP_BENCH_BUILD:-$repo/build-bench}

source scripts/packages.sh
need_packages cmake g++ libgtest-dev libbenchmark-dev pkg-config valgrind

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DM3SNAP_TESTS=ON -DM3SNAP_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target m3snap_micro >/dev/null

# benchmark | function counted | bytes of one iteration
measured=(
  "bm_m3dcomp|m3snap::m3dcomp(*|16384"
  "bm_m3dcomp_image|m3snap::m3dcomp_image(*|16384"
  "bm_m3dcomp2_image|m3snap::m3dcomp_extra_page(*|16384"
  "bm_m3store|m3snap::m3store(*|16384"
  "bm_m3store_page|m3snap::m3store_page(*|16384"
  "bm_read_z80|m3snap::read_z80(*|131072"
  "bm_read_z80_v1|m3snap::(anonymous namespace)::read_v1_memory*|49152"
  "bm_read_z80_v2_48k|m3snap::(anonymous namespace)::read_blocks*|49152"
)

micro=$build/bench/m3snap_micro
listed=$("$micro" --benchmark_list_tests)
echo "| microbenchmark | instructions | per byte |"
echo "|---|---:|---:|"
for m in "${measured[@]}"; do
  IFS='|' read -r bench function bytes <<<"$m"
  for input in zeros random mixed; do
    if ! grep -qx "$bench/$input" <<<"$listed"; then
      echo "No microbenchmark $bench/$input in $micro" >&2
      exit 1
    fi
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$function" \
      "$micro" --benchmark_filter="^$bench/$input\$" --benchmark_min_time=0 \
      2>&1 >/dev/null | awk '/Collected :/ { print $NF }')
    # The function counted must have run.
    if ! [[ $ir =~ ^[0-9]+$ ]] || [ "$ir" -eq 0 ]; then
      echo "No count of $function in $bench/$input (callgrind gave '$ir')" >&2
      exit 1
    fi
    echo "| $bench/$input | $ir | $(awk -v i="$ir" -v b="$bytes" 'BEGIN { printf "%.2f", i / b }') |"
  done
done
