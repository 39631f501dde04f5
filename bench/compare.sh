#!/usr/bin/env bash
# Whole-process comparison: each conversion of m3snap against the floor (a plain
# getc/putc copy of the same input, bench/floor.c; for a file read from or written into
# a +3 disk image, a copy of the image) and, for -mz and -zm of loose files, against
# libspectrum's snapconv converting the same memory. Prints one table of instruction
# counts (callgrind), median wall times (hyperfine) and peak memory (GNU time), each with
# its ratios, all measured in this run, then the compressing -zm against a process that
# does nothing (bench/empty.c, linked statically as m3snap is), then the microbenchmarks,
# then the targets.
# A conversion that writes into an image replaces it, so every run of one starts from a
# fresh copy of the image, made before the run and outside what is measured.
#
#   bench/compare.sh           full run; exit status 1 when a target is missed
#   bench/compare.sh --smoke   one run of everything, no targets enforced
#
# The build directory is $M3SNAP_BENCH_BUILD (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

smoke=0
[ "${1:-}" = --smoke ] && smoke=1
build=${M3SNAP_BENCH_BUILD:-$repo/build-bench}

source scripts/packages.sh
need_packages cmake g++ libgtest-dev libbenchmark-dev pkg-config libspectrum-dev hyperfine valgrind fuse-emulator-utils time

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DM3SNAP_TESTS=ON -DM3SNAP_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target m3snap m3snap_floor m3snap_empty m3snap_mkinputs m3snap_micro >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/m3snap" "$build/bench/m3snap_floor" "$build/bench/m3snap_empty" "$work/"
cd "$work"
"$build/bench/m3snap_mkinputs" .

# name | m3snap arguments | floor input | snapconv arguments (or -) | most instructions and
# wall time × floor | most peak memory above the floor, KB | command run before each run
# (or -). A conversion holds its source and its result in memory, the run writes them:
# -zm holds a .Z80 file, the machine of its eight banks and the M3 snapshot made of it
# (368 to 772 KB measured), and a read from an image the whole image (292 to 368 KB),
# hence their limit of 1024 KB. A write into an image holds the old image, the new one and
# the snapshot in memory at once, three to six images (636 to 1396 KB measured), hence its
# limit of 2048 KB.
fresh="cp disk.dsk into.dsk"
cases=(
  "-ms raw 48K|-ms m3rawc out.sna|m3rawc|-|1|256|-"
  "-ms compressed 48K|-ms m3zipc out.sna|m3zipc|-|1|256|-"
  "-sm 48K|-sm game48.sna m3out|game48.sna|-|1|256|-"
  "-mz compressed 48K|-mz m3zipc out48.z80|m3zipc|game48.sna peer48.z80|1|256|-"
  "-mz compressed 128K|-mz m3bigc out128.z80|m3bigc|game128.sna peer128.z80|1|256|-"
  "-zm .Z80 48K|-zm game48.z80 m3z48|game48.z80|game48.z80 peer48.sna|1|1024|-"
  "-zm .Z80 128K|-zm game128.z80 m3z128|game128.z80|game128.z80 peer128.sna|1|1024|-"
  "-zm -C .Z80 128K|-zm game128.z80 m3c128 -C|game128.z80|-|1|1024|-"
  "-ms compressed 48K from image|-ms games.dsk:m3gamec out.sna|games.dsk|-|2|1024|-"
  "-mz compressed 128K from image|-mz games.dsk:m3bigc out128.z80|games.dsk|-|2|1024|-"
  "-sm 48K into image|-sm game48.sna into.dsk:m3new|disk.dsk|-|2|2048|$fresh"
  "-zm .Z80 128K into image|-zm game128.z80 into.dsk:m3z128|disk.dsk|-|2|2048|$fresh"
)
snapconv=$(command -v snapconv)

# Every command measured, once each: the conversions, the floors, the peers.
declare -A command prepare
keys=()
# add <key> <command> [<command run before each run>]
add() {
  [ -n "${command[$1]+x}" ] && return
  command[$1]=$2
  prepare[$1]=${3:-}
  keys+=("$1")
}
for c in "${cases[@]}"; do
  IFS='|' read -r name args input peer _ _ before <<<"$c"
  [ "$before" = - ] && before=
  add "m3snap $name" "./m3snap $args" "$before"
  add "floor $input" "./m3snap_floor $input floor.out"
  [ "$peer" != - ] && add "snapconv $peer" "$snapconv $peer"
done
# The compressing -zm of a 128K snapshot takes at most twice as long as doing nothing.
empty_case="m3snap -zm -C .Z80 128K"
add empty ./m3snap_empty

# prepared <key>: runs the key's preparing command, if it has one.
prepared() {
  # shellcheck disable=SC2086
  [ -z "${prepare[$1]}" ] || ${prepare[$1]}
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

# Peak resident memory in KB of key $2: the median of $1 runs.
peak_kb() {
  local runs=$1 key=$2
  shift 2
  for _ in $(seq "$runs"); do
    prepared "$key"
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

if [ $smoke = 1 ]; then runs=(--runs 2); mem_runs=1; else runs=(--warmup 50 --runs 500); mem_runs=5; fi

declare -A ir ms kb
# Timed in two sets: the commands without and those with a preparing command, which
# hyperfine then runs before each of their runs.
plain_args=() prepared_args=()
for k in "${keys[@]}"; do
  prepared "$k"
  # shellcheck disable=SC2086
  ir[$k]=$(instructions ${command[$k]})
  # shellcheck disable=SC2086
  kb[$k]=$(peak_kb $mem_runs "$k" ${command[$k]})
  if [ -z "${prepare[$k]}" ]; then
    plain_args+=(-n "$k" "${command[$k]}")
  else
    prepared_args+=(--prepare "${prepare[$k]}" -n "$k" "${command[$k]}")
  fi
done
hyperfine -N "${runs[@]}" --style none --export-csv plain.csv "${plain_args[@]}" >/dev/null 2>&1
hyperfine -N "${runs[@]}" --style none --export-csv prepared.csv "${prepared_args[@]}" \
  >/dev/null 2>&1
# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
while IFS=, read -r name _ _ median _; do
  ms[$name]=$(awk -v s="$median" 'BEGIN { printf "%.3f", s * 1000 }')
done < <(tail -q -n +2 plain.csv prepared.csv)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

failures=()
# target <description> <value> <op> <limit>
target() {
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !(op == "<=" ? v <= l : v >= l) }'; then
    return
  fi
  failures+=("$1: $2, limit $3 $4")
}

echo "m3snap whole-process cost, $(date -u +%Y-%m-%d), $(nproc) cores"
echo
echo "| conversion | instructions | × floor | × snapconv | median ms | × floor | × snapconv | peak KB | − floor KB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for c in "${cases[@]}"; do
  IFS='|' read -r name args input peer limit memory _ <<<"$c"
  m="m3snap $name" f="floor $input"
  ir_f=$(ratio "${ir[$m]}" "${ir[$f]}") ms_f=$(ratio "${ms[$m]}" "${ms[$f]}")
  ir_p=- ms_p=-
  if [ "$peer" != - ]; then
    p="snapconv $peer"
    ir_p=$(ratio "${ir[$m]}" "${ir[$p]}") ms_p=$(ratio "${ms[$m]}" "${ms[$p]}")
    [[ $name == *48K ]] && target "instructions $name × snapconv" "$ir_p" "<=" 0.5
    target "wall time $name × snapconv" "$ms_p" "<=" 0.6
  fi
  kb_d=$((kb[$m] - kb[$f]))
  target "instructions $name × floor" "$ir_f" "<=" "$limit"
  target "wall time $name × floor" "$ms_f" "<=" "$limit"
  target "peak memory $name − floor KB" "$kb_d" "<=" "$memory"
  echo "| m3snap $name | ${ir[$m]} | $ir_f | $ir_p | ${ms[$m]} | $ms_f | $ms_p | ${kb[$m]} | $kb_d |"
done
for k in "${keys[@]}"; do
  [[ $k == m3snap* ]] && continue
  echo "| $k | ${ir[$k]} | | | ${ms[$k]} | | | ${kb[$k]} | |"
done

empty_ratio=$(ratio "${ms[$empty_case]}" "${ms[empty]}")
target "wall time $empty_case × empty process" "$empty_ratio" "<=" 2
echo
echo "| conversion | median ms | empty process ms | × empty |"
echo "|---|---:|---:|---:|"
echo "| $empty_case | ${ms[$empty_case]} | ${ms[empty]} | $empty_ratio |"

echo
if [ $smoke = 1 ]; then micro_time=0.01; else micro_time=0.5; fi
echo "| microbenchmark | MB/s |"
echo "|---|---:|"
"$build/bench/m3snap_micro" --benchmark_min_time=$micro_time --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /^"bm_/ { gsub(/"/, "", $1); printf "%s %.0f\n", $1, $6 / 1e6 }' >micro.txt
while read -r name mbs; do
  echo "| $name | $mbs |"
  case $name in
  bm_write_image/random) target "$name MB/s" "$mbs" ">=" 300 ;;
  bm_m3dcomp*/random | bm_m3dcomp*/mixed) target "$name MB/s" "$mbs" ">=" 200 ;;
  bm_m3store*/random | bm_m3store*/mixed | bm_read_z80/random | bm_read_z80/mixed)
    target "$name MB/s" "$mbs" ">=" 1000 ;;
  esac
done <micro.txt

echo
if [ ${#failures[@]} -eq 0 ]; then
  echo "All targets met."
  exit 0
fi
if [ $smoke = 1 ]; then
  printf 'Target missed in this one smoke run (noisy, not enforced): %s\n' "${failures[@]}"
  exit 0
fi
printf 'Target missed: %s\n' "${failures[@]}"
exit 1
