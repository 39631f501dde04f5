#!/usr/bin/env bash
# Whole-process comparison: each conversion of m3snap against the floor (a static program
# that reads the same input and writes it out with one read and one write, bench/floor.c;
# for a file read from or written into a +3 disk image, a copy of the image) and, for -mz
# and -zm of loose files, against libspectrum's snapconv converting the same memory.
# Prints one table of instruction counts (callgrind), median wall times (hyperfine) and
# peak memory (GNU time), each with its ratios, all measured in this run; then the
# compressing -zm and the pictures of -p against a process that does nothing
# (bench/empty.c, linked statically as m3snap is), with their peak memory; then the
# microbenchmarks; then the targets. Every figure printed is checked to be a measurement,
# and every benchmark a target names to be there: a missing one fails the run, smoke or not.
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
cmake --build "$build" -j4 \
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
# Against a process that does nothing: name | key | command (or - for a case above) |
# most wall time × the empty process | most peak memory, KB (or -). The compressing -zm of
# a 128K snapshot takes at most twice as long; the PNG of one busy screen (busy.sna, a
# random screen) four times; a contact sheet of 300 random screens 1,500 times; a sheet of
# 1,000 screens holds at most 64 MB.
shots() { ls shots | head -n "$1" | sed 's|^|shots/|' | tr '\n' ' '; }
empty_cases=(
  "-zm -C .Z80 128K|m3snap -zm -C .Z80 128K|-|2|-"
  "-p one busy screen|m3snap -p busy screen|./m3snap -p busy.sna busy.png|4|-"
  "-p sheet of 300 screens|m3snap -p 300 screens|./m3snap -p $(shots 300) sheet.png|1500|-"
  "-p sheet of 1,000 screens|m3snap -p 1000 screens|./m3snap -p $(shots 1000) sheet.png|-|65536"
)
add empty ./m3snap_empty
# The sheets are timed on their own, with fewer runs: name | key.
slow_keys=("m3snap -p 300 screens" "m3snap -p 1000 screens")
for c in "${empty_cases[@]}"; do
  IFS='|' read -r _ key cmd _ _ <<<"$c"
  [ "$cmd" != - ] && add "$key" "$cmd"
done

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

if [ $smoke = 1 ]; then
  runs=(--runs 2) slow_runs=(--runs 2) mem_runs=1
else
  runs=(--warmup 50 --runs 500) slow_runs=(--warmup 2 --runs 20) mem_runs=5
fi

is_slow() {
  local s
  for s in "${slow_keys[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

declare -A ir ms kb
# Timed in three sets: the commands without and those with a preparing command, which
# hyperfine then runs before each of their runs, and the slow ones. The slow ones are not
# counted under callgrind.
plain_args=() prepared_args=() slow_args=()
for k in "${keys[@]}"; do
  prepared "$k"
  # shellcheck disable=SC2086
  is_slow "$k" || ir[$k]=$(instructions ${command[$k]})
  # shellcheck disable=SC2086
  kb[$k]=$(peak_kb $mem_runs "$k" ${command[$k]})
  if is_slow "$k"; then
    slow_args+=(-n "$k" "${command[$k]}")
  elif [ -z "${prepare[$k]}" ]; then
    plain_args+=(-n "$k" "${command[$k]}")
  else
    prepared_args+=(--prepare "${prepare[$k]}" -n "$k" "${command[$k]}")
  fi
done
hyperfine -N "${runs[@]}" --style none --export-csv plain.csv "${plain_args[@]}" >/dev/null 2>&1
hyperfine -N "${runs[@]}" --style none --export-csv prepared.csv "${prepared_args[@]}" \
  >/dev/null 2>&1
hyperfine -N "${slow_runs[@]}" --style none --export-csv slow.csv "${slow_args[@]}" >/dev/null 2>&1
# CSV columns: command,mean,stddev,median,user,system,min,max (seconds).
while IFS=, read -r name _ _ median _; do
  ms[$name]=$(awk -v s="$median" 'BEGIN { printf "%.3f", s * 1000 }')
done < <(tail -q -n +2 plain.csv prepared.csv slow.csv)

# Every figure is a number: a measurement that did not happen (a command that failed under
# callgrind, a benchmark that is not there) ends the run, smoke or not.
missing=()
figure() {
  [[ $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] || missing+=("$1: '${2}' is not a measurement")
}
for k in "${keys[@]}"; do
  is_slow "$k" || figure "instructions of $k" "${ir[$k]:-}"
  figure "median ms of $k" "${ms[$k]:-}"
  figure "peak KB of $k" "${kb[$k]:-}"
done
stop_if_missing() {
  [ ${#missing[@]} -eq 0 ] && return
  printf 'Missing figure: %s\n' "${missing[@]}"
  exit 1
}
stop_if_missing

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

echo
echo "| against an empty process | median ms | empty process ms | × empty | peak KB |"
echo "|---|---:|---:|---:|---:|"
for c in "${empty_cases[@]}"; do
  IFS='|' read -r name key _ limit memory <<<"$c"
  empty_ratio=$(ratio "${ms[$key]}" "${ms[empty]}")
  [ "$limit" != - ] && target "wall time $name × empty process" "$empty_ratio" "<=" "$limit"
  [ "$memory" != - ] && target "peak memory $name KB" "${kb[$key]}" "<=" "$memory"
  echo "| m3snap $name | ${ms[$key]} | ${ms[empty]} | $empty_ratio | ${kb[$key]} |"
done

echo
if [ $smoke = 1 ]; then micro_time=0.01; else micro_time=0.5; fi
echo "| microbenchmark | MB/s |"
echo "|---|---:|"
"$build/bench/m3snap_micro" --benchmark_min_time=$micro_time --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /^"bm_/ { gsub(/"/, "", $1); printf "%s %.0f\n", $1, $6 / 1e6 }' >micro.txt
# benchmark | least MB/s
micro_targets=(
  "bm_m3dcomp/random|200" "bm_m3dcomp/mixed|200"
  "bm_m3dcomp_image/random|200" "bm_m3dcomp_image/mixed|200"
  "bm_m3dcomp2_image/random|200" "bm_m3dcomp2_image/mixed|200"
  "bm_m3store/random|1000" "bm_m3store/mixed|1000"
  "bm_m3store_page/random|1000" "bm_m3store_page/mixed|1000"
  "bm_read_z80/random|1000" "bm_read_z80/mixed|1000"
)
declare -A mb
while read -r name mbs; do
  figure "$name MB/s" "$mbs"
  mb[$name]=$mbs
  echo "| $name | $mbs |"
done <micro.txt
for t in "${micro_targets[@]}"; do
  IFS='|' read -r name least <<<"$t"
  if [ -z "${mb[$name]+x}" ]; then
    missing+=("$name: no such microbenchmark")
    continue
  fi
  target "$name MB/s" "${mb[$name]}" ">=" "$least"
done
stop_if_missing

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
