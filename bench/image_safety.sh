#!/usr/bin/env bash
# Figures of how safely m3snap changes a disk image, from many runs of the built program:
#   lost updates: rounds of 2 and of 4 runs writing each its own snapshot into one image at
#     once (-zm -C of a small .SNA), counting the snapshots the image holds afterwards;
#   files left: rounds of a run writing into an image, ended by SIGINT or SIGTERM after a
#     random moment, counting the files beside the image afterwards and checking that the
#     image is whole;
#   stale files: a write beside 150 temporary files that killed runs left.
# Usage: bench/image_safety.sh [PROGRAM [ROUNDS]]   (default build/m3snap, 300 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
prog=$(realpath "${1:-build/m3snap}")
rounds=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A 48K .SNA of registers and zero memory: its compressed snapshot takes 2K of a disk.
{
  printf '\x3f\x21\x43\x65\x87\x00\xba\xdc\xfe\x34\x12\x78\x56\x34\x12\x78\x56\x34\x12\x04'
  printf '\xab\x44\x77\x00\x80\x01\x00'
  head -c 49152 /dev/zero
} >small.sna

# The snapshots the image holds: one loader file M3Wn per snapshot.
snapshots_in() { "$prog" -i "$1" 2>/dev/null | grep -c "^$1:M3W[0-9]*:" || true; }

for writers in 2 4; do
  lost=0
  for ((round = 0; round < rounds; round++)); do
    rm -f img.dsk
    for ((i = 0; i < writers; i++)); do
      "$prog" -zm small.sna "img.dsk:m3w$i" -C 2>/dev/null &
    done
    wait || true
    lost=$((lost + writers - $(snapshots_in img.dsk)))
  done
  echo "lost updates, $writers writers at once: $lost of $((rounds * writers)) in $rounds rounds"
done

"$prog" -zm small.sna img.dsk:m3base -C
left=0
broken=0
killed=0
for ((round = 0; round < rounds; round++)); do
  signal=$([ $((round % 2)) = 0 ] && echo INT || echo TERM)
  # A moment from 0 to 6 ms after the start: a run takes about 5 ms.
  status=0
  timeout --preserve-status -s "$signal" "0.00$((RANDOM % 7))$((RANDOM % 10))" \
    "$prog" -zm small.sna img.dsk:m3k -C 2>/dev/null || status=$?
  [ "$status" -lt 128 ] || killed=$((killed + 1))
  left=$((left + $(ls -A | grep -c -v -x -e img.dsk -e small.sna || true)))
  "$prog" -i img.dsk >/dev/null 2>&1 || broken=$((broken + 1))
  find . -mindepth 1 -maxdepth 1 ! -name img.dsk ! -name small.sna -exec rm -f {} +
done
echo "files left beside the image after $rounds runs sent SIGINT or SIGTERM" \
  "($killed ended by it): $left (images not whole: $broken)"

for ((i = 0; i < 150; i++)); do
  : >".img.dsk.m3snap-$((100000 + i))-0000beef.tmp"
  : >"img.dsk.m3snap-$i.tmp"
done
if "$prog" -zm small.sna img.dsk:m3stale -C 2>/dev/null &&
  "$prog" -i img.dsk 2>/dev/null | grep -q '^img\.dsk:M3STALE:'; then
  echo "write beside 150 stale temporary files: succeeds," \
    "$(ls -A | grep -c '^\.img\.dsk\.m3snap-' || true) of the program's own left"
else
  echo "write beside 150 stale temporary files: fails"
fi
