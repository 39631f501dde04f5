#!/usr/bin/env bash
# Builds the program m3snap alone, makes a small 48K .SNA snapshot and converts it to an M3
# snapshot and back, and to .Z80; then puts the .Z80 as an M3 snapshot onto a new +3 disk
# image and shows what the image holds. The files land in demo/. Run as root, it first
# installs the Debian packages of the build (CMake, a C++ compiler, make, zlib); otherwise
# it names the missing ones.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake g++ make zlib1g-dev || true

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target m3snap >/dev/null
mkdir -p demo
# .SNA header: I, HL', DE', BC', AF', HL, DE, BC, IY, IX, IFF2, R, AF, SP=0xFF00, IM 1, border 1.
{
  printf '\x3f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x3a\x5c\x00\x00'
  printf '\x04\x00\x44\x00\x00\xff\x01\x01'
  head -c 6144 /dev/zero                        # screen bitmap
  head -c 768 /dev/zero | tr '\0' '\070'        # attributes: black on white
  head -c 42240 /dev/zero                       # the rest of RAM, PC 0x0000 on the stack
} > demo/game.sna
build/m3snap -sm demo/game.sna demo/m3game
build/m3snap -ms demo/m3gamec demo/back.sna -B1
build/m3snap -mz demo/m3gamec demo/game.z80
cmp demo/game.sna demo/back.sna && echo "demo/game.sna -> demo/m3game + demo/m3gamec -> demo/back.sna (identical), demo/game.z80"
# The .Z80 onto a new disk image, as the M3 snapshot GAME with compressed blocks.
rm -f demo/disk.dsk
build/m3snap -zm demo/game.z80 demo/disk.dsk:game -C
echo "demo/game.z80 -> demo/disk.dsk:GAME + demo/disk.dsk:GAMEC; m3snap -i demo/disk.dsk says:"
build/m3snap -i demo/disk.dsk
ls -l demo
