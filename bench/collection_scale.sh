#!/usr/bin/env bash
# How -zd grows with the collection: for each size, N generated sources of one mix
# (bench/mkinputs.cpp --sources) put onto a series of +3 disk images by one -zd run, side
# by side with bench/collection_floor.c doing the host work of the same run (the reads, and
# for as many images a lock, a temporary file, a forced write and a rename). Both are given
# the sources the same way, named by the shell's s* in the sources' folder under the same
# limit and the same /usr/bin/time, so that the names' expansion and start of a process of
# 20,000 arguments (about 15 ms) count on both sides. Prints for
# each size the images made, the wall time and time per source of both, their ratio, and
# the peak memory of -zd; a -zd run that fails is shown with its status and its last
# message, and the next sizes still run. Linear time shows as a time per source that stays
# as the sizes grow.
#
#   bench/collection_scale.sh [--mix raw|small|any] [--options "-C"] [--open-files N]
#                             [--runs R] [SIZE...]
#
# The sizes default to 1000 5000 20000, the mix to small (compressed 48K .Z80 files, about
# thirty to an image) and the options to -C, which keeps them small on the images. The
# -zd run is under the shell's limit of open files (ulimit -n), or N with --open-files (1024
# is the common default), printed with the results. With --runs R each size is run R times,
# -zd and the floor in turn into fresh folders, and the shortest time of each is shown with
# the highest peak memory: the file system here is slow to make files for a while after many
# were deleted, which one run alone can meet. The build directory is $M3SNAP_BENCH_BUILD
# (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${M3SNAP_BENCH_BUILD:-$repo/build-bench}
mix=small
options=-C
open_files=$(ulimit -n)
runs=1
while [ $# -gt 0 ]; do
  case $1 in
  --mix) mix=$2; shift 2 ;;
  --options) options=$2; shift 2 ;;
  --open-files) open_files=$2; shift 2 ;;
  --runs) runs=$2; shift 2 ;;
  *) break ;;
  esac
done
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 5000 20000)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DM3SNAP_TESTS=ON -DM3SNAP_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target m3snap m3snap_mkinputs m3snap_collection_floor >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
per_source() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.0f", t * 1e6 / n }'; }

echo "-zd $options of $mix sources against its floor, $(date -u +%Y-%m-%d), $(nproc) cores, ulimit -n $open_files, best of $runs"
echo
echo "| sources | images | -zd s | -zd us/source | floor s | floor us/source | × floor | -zd peak KB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
shorter() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
for n in "${sizes[@]}"; do
  rm -rf "$work/sources"
  "$build/bench/m3snap_mkinputs" --sources "$n" "$mix" "$work/sources"
  zd="" floor="" kb=0 failed=""
  for ((run = 1; run <= runs; ++run)); do
    rm -rf "$work/zd" "$work/floor"
    mkdir "$work/zd" "$work/floor"
    cd "$work/sources"
    start=$(now)
    status=0
    # shellcheck disable=SC2086
    (ulimit -n "$open_files" &&
      exec /usr/bin/time -f %M -o "$work/zd.kb" "$build/m3snap" -zd s* "$work/zd/games.dsk" $options) \
      >"$work/zd.out" 2>"$work/zd.err" || status=$?
    took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
    cd "$repo"
    images=$(find "$work/zd" -name 'games*.dsk' | wc -l)
    if [ "$status" != 0 ] || [ "$images" = 0 ]; then
      failed="failed, status $status: $(tail -n 1 "$work/zd.err")"
      break
    fi
    # The floor is given the sources as -zd is: by the shell, in the same wrapper.
    cd "$work/sources"
    start=$(now)
    (ulimit -n "$open_files" &&
      exec /usr/bin/time -f %M -o "$work/floor.kb" "$build/bench/m3snap_collection_floor" \
        -o "$work/floor" "$images" s*)
    floor_took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
    cd "$repo"
    run_kb=$(tail -n 1 "$work/zd.kb")
    for f in "$took" "$floor_took" "$run_kb"; do
      [[ $f =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "Not a measurement: '$f'" >&2; exit 1; }
    done
    zd=$(shorter "$took" "$zd")
    floor=$(shorter "$floor_took" "$floor")
    [ "$run_kb" -gt "$kb" ] && kb=$run_kb
  done
  if [ -n "$failed" ]; then
    echo "| $n | $images | $failed | | | | | |"
    continue
  fi
  echo "| $n | $images | $zd | $(per_source "$zd" "$n") | $floor | $(per_source "$floor" "$n") |" \
    "$(awk -v a="$zd" -v b="$floor" 'BEGIN { printf "%.1f", a / b }') | $kb |"
done
