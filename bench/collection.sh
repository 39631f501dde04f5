#!/usr/bin/env bash
# A collection onto disks: N generated 48K .Z80 files (version 1, raw memory, each its own)
# put onto a series of +3 disk images by one -zd run, against N single -zm runs into loose
# files, and against bench/collection_floor.c, a static C program that does only the host
# work such a run must do (read the sources; a lock, a temporary file, a forced write and a
# rename for each image, on as many threads); and the -zd run's peak memory for N and for
# N/5 sources, which grows with the images it holds, not with the sources. Prints the
# times, their ratios and the memory.
#
#   bench/collection.sh [N]     (default 1000; the build is $M3SNAP_BENCH_BUILD or build)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-1000}
build=${M3SNAP_BENCH_BUILD:-build}
cmake -S . -B "$build" >/dev/null && cmake --build "$build" --target m3snap -j"$(nproc)" >/dev/null
exe=$PWD/$build/m3snap
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -static -pthread bench/collection_floor.c -o "$work/collection_floor"
cd "$work"
python3 - "$n" <<'PY'
import os, random, sys
random.seed(1)
for i in range(int(sys.argv[1])):
    header = bytearray(30)
    header[6:8] = (0x8000).to_bytes(2, 'little')   # PC: version 1
    header[8:10] = (0xFF00).to_bytes(2, 'little')  # SP
    header[29] = 1                                 # interrupt mode 1
    memory = bytes(random.getrandbits(8) for _ in range(256)) * 192
    with open('s%04d.z80' % i, 'wb') as f:
        f.write(bytes(header) + memory)
PY
mkdir loose
start=$(date +%s.%N)
for f in s*.z80; do "$exe" -zm "$f" "loose/${f%.z80}" >/dev/null; done
single=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
/usr/bin/time -f %M -o zd.kb "$exe" -zd s*.z80 games.dsk >/dev/null
collection=$(echo "$(date +%s.%N) - $start" | bc)
images=$(ls games*.dsk | wc -l)
mkdir floor
start=$(date +%s.%N)
(cd floor && "$work/collection_floor" "$images" ../s*.z80)
floor=$(echo "$(date +%s.%N) - $start" | bc)
rm -f games*.dsk
/usr/bin/time -f %M -o fifth.kb "$exe" -zd $(ls s*.z80 | head -n $((n / 5))) games.dsk >/dev/null
printf '%d single -zm runs: %.2f s\n' "$n" "$single"
printf 'one -zd run of %d sources: %.2f s (%.1f times faster)\n' "$n" "$collection" \
  "$(echo "$single / $collection" | bc -l)"
printf 'the host work of such a run alone (%d images): %.2f s (-zd takes %.1f times as long)\n' \
  "$images" "$floor" "$(echo "$collection / $floor" | bc -l)"
printf 'peak memory of -zd: %d KB for %d sources, %d KB for %d\n' "$(cat zd.kb)" "$n" \
  "$(cat fifth.kb)" $((n / 5))
