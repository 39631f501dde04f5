#!/usr/bin/env bash
# The pictures of -p: the PNG writer's deflate levels on a busy and a typical screen
# (bench/png_levels.cpp: time, and the bytes each makes); the PNG of one busy screen by
# m3snap against an empty static process; and contact sheets of 300 and 1,000 random
# screens made page by page as -p makes them (bench/sheet.cpp), with their pages, wall
# time and peak memory. Every figure is checked to be a measurement.
#
#   bench/picture.sh            (the build is $M3SNAP_BENCH_BUILD, default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${M3SNAP_BENCH_BUILD:-$repo/build-bench}

source scripts/packages.sh
need_packages cmake g++ libgtest-dev libbenchmark-dev pkg-config hyperfine time pngcheck

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DM3SNAP_TESTS=ON -DM3SNAP_BENCH=ON >/dev/null
cmake --build "$build" -j4 \
  --target m3snap m3snap_empty m3snap_mkinputs m3snap_png_levels m3snap_sheet >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bench/m3snap_mkinputs" .

measurement() {
  [[ $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "Not a measurement of $1: '$2'" >&2; exit 1; }
}

echo "| PNG rows of one screen | level | µs | bytes |"
echo "|---|---:|---:|---:|"
"$build/bench/m3snap_png_levels" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /^"bm_png_level/ { gsub(/"/, "", $1); split($1, n, "/"); print n[2], n[3], $4 / 1000, $NF }' |
  while read -r kind level us bytes; do
    measurement "$kind level $level" "$us"
    measurement "$kind level $level bytes" "$bytes"
    printf '| %s | %s | %.0f | %s |\n' "$kind" "$level" "$us" "$bytes"
  done

hyperfine -N --warmup 20 --runs 200 --style none --export-csv one.csv \
  -n empty "$build/bench/m3snap_empty" -n screen "$build/m3snap -p busy.sna busy.png" >/dev/null 2>&1
pngcheck -q busy.png
declare -A ms
while IFS=, read -r name _ _ median _; do
  ms[$name]=$(awk -v s="$median" 'BEGIN { printf "%.3f", s * 1000 }')
  measurement "$name" "${ms[$name]}"
done < <(tail -n +2 one.csv)
echo
echo "| m3snap -p of one busy screen | median ms | empty process ms | × empty |"
echo "|---|---:|---:|---:|"
echo "| busy.sna | ${ms[screen]} | ${ms[empty]} |" \
  "$(awk -v a="${ms[screen]}" -v b="${ms[empty]}" 'BEGIN { printf "%.2f", a / b }') |"

echo
echo "| contact sheet, page by page | pages | s | peak KB | × empty process |"
echo "|---|---:|---:|---:|---:|"
for n in 300 1000; do
  mkdir "sheet$n"
  /usr/bin/time -f '%e %M' -o "sheet$n.time" \
    "$build/bench/m3snap_sheet" "sheet$n/sheet.png" $(ls shots/* | head -n "$n")
  read -r seconds kb <"sheet$n.time"
  measurement "sheet of $n seconds" "$seconds"
  measurement "sheet of $n KB" "$kb"
  pngcheck -q "sheet$n"/*.png
  pages=$(ls "sheet$n" | wc -l)
  echo "| $n screens | $pages | $seconds | $kb |" \
    "$(awk -v a="$seconds" -v b="${ms[empty]}" 'BEGIN { printf "%.0f", a * 1000 / b }') |"
done
