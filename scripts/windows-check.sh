#!/usr/bin/env bash
# Cross-compiles the Windows console program m3snap.exe with mingw-w64 in build-mingw,
# packs the zip for Windows (cpack -G ZIP) and checks what it holds, then checks the
# program from the zip under wine against the Linux build (build-dist-linux): every case runs once
# with each program, in a directory of its own holding the same input files, and both runs
# must give the same exit status, the same standard output and standard error (apart from
# the program name and the console's CR LF line ends) and the same files, byte for byte.
# Last, the examples of the zip's README.txt run under wine as they are written there.
# Run as root, it installs what it needs with apt-get. Wine runs the program as Debian's
# package wine starts it, with the command wine (the package wine64 alone puts no command
# on the PATH, only its loader /usr/lib/wine/wine64).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake g++ make zlib1g-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 groff \
  fuse-emulator-utils

cmake --no-warn-unused-cli -S . -B build-mingw \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DM3SNAP_TESTS=OFF >/dev/null
cmake --build build-mingw -j"$(nproc)" >/dev/null
cmake -S . -B build-dist-linux -DM3SNAP_TESTS=OFF >/dev/null
cmake --build build-dist-linux -j"$(nproc)" >/dev/null

top=$PWD
linux_exe=$top/build-dist-linux/m3snap
version=$(sed -n 's/^project(m3snap VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
folder=m3snap-$version-win64

# The zip: the folder m3snap-<version>-win64 holding the stripped program and the README
# for Windows users, the licence and the manual page as text with CR LF line ends.
(cd build-mingw && cpack -G ZIP >/dev/null)
unpacked=$top/build-mingw/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$top/build-mingw/$folder.zip")
zip_check() { echo "FAIL zip: $*"; exit 1; }
listing=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$folder/LICENSE.txt ./$folder/MANUAL.txt ./$folder/README.txt ./$folder/m3snap.exe "
[ "$listing" = "$expected" ] || zip_check "holds $listing"
windows_exe=$unpacked/$folder/m3snap.exe
x86_64-w64-mingw32-objdump -h "$windows_exe" | grep -q '\.debug' && zip_check "m3snap.exe has debug sections"
x86_64-w64-mingw32-nm "$windows_exe" 2>&1 | grep -q 'no symbols' || zip_check "m3snap.exe is not stripped"
for text in README LICENSE MANUAL; do
  file=$unpacked/$folder/$text.txt
  [ "$(tr -d '\r' <"$file" | wc -l)" = "$(grep -c $'\r$' "$file")" ] ||
    zip_check "$text.txt has lines without CR LF"
done
tr -d '\r' <"$unpacked/$folder/README.txt" | cmp -s - packaging/windows/README.txt ||
  zip_check "README.txt is not packaging/windows/README.txt"
tr -d '\r' <"$unpacked/$folder/LICENSE.txt" | cmp -s - LICENSE || zip_check "LICENSE.txt is not LICENSE"
grep -q "^SEE ALSO" "$unpacked/$folder/MANUAL.txt" || zip_check "MANUAL.txt is not the manual page"
echo "ok   zip $folder.zip: stripped m3snap.exe, README.txt, LICENSE.txt, MANUAL.txt"
wine=wine
# Wine gives the program its arguments in Unicode, read by the character set of the locale.
export WINEPREFIX=$top/build-mingw/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8
# The first start sets up the wine prefix and talks about it on standard error.
"$wine" "$windows_exe" -h >/dev/null 2>&1

check=$top/build-mingw/check
rm -rf "$check"
mkdir -p "$check/input" "$check/linux" "$check/windows"

# The Windows name of a Linux path: wine maps drive Z: to the root directory.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The bytes given as hex pairs, on standard output.
bytes() {
  local hex=$1 escaped= i
  for ((i = 0; i < ${#hex}; i += 2)); do escaped+="\\x${hex:i:2}"; done
  printf "$escaped"
}
# Writes the bytes given as hex pairs at `offset` of `file`.
poke() { bytes "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# Inputs. game.sna: registers, SP 0x8000, interrupt mode 1, border 1; RAM of random bytes,
# zero runs and runs of 0xED, so that the .Z80 page writer meets runs and literals.
make_inputs() {
  cd "$check/input"
  {
    bytes 3f2143658700badcfe3412785634127856341204ab447700800101
    head -c 6144 /dev/urandom
    head -c 768 /dev/zero | tr '\0' '\070'
    head -c 9000 /dev/urandom
    head -c 12000 /dev/zero
    head -c 2000 /dev/zero | tr '\0' '\355'
    head -c 19240 /dev/urandom
  } >game.sna
  cp game.sna romsp.sna && poke romsp.sna 23 ff3f # SP in the ROM
  head -c 20 game.sna >short.sna
  snapconv game.sna game.szx # an .SZX of the same machine, from libspectrum
  mkdir wild && cp game.sna romsp.sna short.sna wild/

  # The M3 snapshot of game.sna, as the Linux build writes it; its Windows counterpart is
  # compared in the first case.
  "$linux_exe" -sm game.sna m3game
  make_packed_48k
  make_128k
  # Names outside any ANSI code page, and loaders that Windows would take for devices.
  "$linux_exe" -mz m3gamec ジェットセット.z80
  cp ジェットセット.z80 Ωmega.z80
  for device in nul con com1 lpt9; do "$linux_exe" -zm game.sna "devices.dsk:$device" -C 2>/dev/null; done
  mkdir devout
  rm m3game m3gamec
  cd "$top"
}

# m3packc: the blocks of m3gamec with the main block and the screen block compressed.
make_packed_48k() {
  {
    head -c 211 m3gamec
    head -c 1211 m3gamec | tail -c 1000
    bytes 659b0037edcb             # run of 39781 zeros: the rest of the main block
    bytes 0018e537edcb00033837edcb # screen: 6144 x 0xE5, 768 x 0x38
    tail -c 1459 m3gamec         # system block, raw
  } >m3packc
  poke m3packc 26 c104 # screen block offset 211 + 1006
  poke m3packc 28 0c00 # screen block length 12
}

# m3128c: a 128K snapshot with all five extra pages, banks 3 and 6 compressed; m3128 is
# its loader file, with sound registers of its own.
make_128k() {
  {
    cat m3gamec
    head -c 16384 /dev/urandom                       # bank 1, raw
    bytes 0800aa37edcb0040                             # bank 3: 16384 x 0xAA
    head -c 16384 /dev/zero | tr '\0' '\067'         # bank 4, raw
    bytes 0e00aa37edcb00205537edcb0020                 # bank 6: 8192 x 0xAA, 8192 x 0x55
    head -c 16384 /dev/urandom                       # bank 7, raw
  } >m3128c
  poke m3128c 32 04                                       # 128K
  poke m3128c 56 0f08                                     # banks 1, 3, 4, 6, 7
  poke m3128c 58 004008000040"0e00"0040                   # page lengths
  poke m3128c 92 17                                       # paging byte
  cp m3game m3128
  poke m3128 260 0102030405060738090a0b0c0d0eff0f         # sound registers
  cp m3128c m3lonec                                        # no loader file beside it
  mkdir sub
  cp m3128 m3128c sub/
}

failures=0


# One program's run of a case in its directory: status, stdout and stderr with the program
# name replaced by "m3snap" and CR LF line ends by LF.
run_one() {
  local dir=$1 prog=$2 name=$3
  shift 3
  local status=0
  (cd "$dir" && "$@" >"../$name.out" 2>"../$name.err") || status=$?
  echo "$status" >"$check/$name.status"
  for stream in out err; do
    local text
    text=$(tr -d '\r' <"$check/$name.$stream"; echo x)
    text=${text%x}
    printf '%s' "${text//"$prog"/m3snap}" >"$check/$name.$stream"
  done
}

# compare NAME: runs the arrays lin (Linux arguments) and win (Windows arguments).
compare() {
  local name=$1 ok=1
  run_one "$check/linux" "$linux_exe" "$name.linux" "$linux_exe" "${lin[@]}"
  run_one "$check/windows" "$(windows_path "$windows_exe")" "$name.windows" \
    "$wine" "$windows_exe" "${win[@]}"
  for what in status out err; do
    if ! cmp -s "$check/$name.linux.$what" "$check/$name.windows.$what"; then
      echo "FAIL $name: $what differs"
      diff "$check/$name.linux.$what" "$check/$name.windows.$what" | head -20 || true
      ok=0
    fi
  done
  if ! diff -r -q "$check/linux" "$check/windows"; then
    echo "FAIL $name: the files left behind differ"
    ok=0
  fi
  if [ "$ok" = 1 ]; then echo "ok   $name (status $(cat "$check/$name.linux.status"))"; fi
  [ "$ok" = 1 ] || failures=$((failures + 1))
}

# same NAME ARGS...: a case whose arguments are the same on both systems.
same() {
  local name=$1
  shift
  lin=("$@")
  win=("$@")
  compare "$name"
}

# windows_only NAME STATUS STDERR ARGS...: a case with no Linux counterpart, run under wine
# alone; it must end with STATUS, print STDERR and leave the files as on Linux.
windows_only() {
  local name=$1 status=$2 err=$3 ok=1
  shift 3
  run_one "$check/windows" "$(windows_path "$windows_exe")" "$name.windows" \
    "$wine" "$windows_exe" "$@"
  [ "$(cat "$check/$name.windows.status")" = "$status" ] || ok=0
  [ "$(cat "$check/$name.windows.err")" = "$err" ] || ok=0
  diff -r -q "$check/linux" "$check/windows" || ok=0
  if [ "$ok" = 1 ]; then
    echo "ok   $name (status $status)"
  else
    echo "FAIL $name: status $(cat "$check/$name.windows.status"), stderr:"
    cat "$check/$name.windows.err"
    failures=$((failures + 1))
  fi
}

make_inputs
cp -r "$check/input/." "$check/linux/"
cp -r "$check/input/." "$check/windows/"

same sm-lock -sm game.sna m3game -L
same ms-border -ms m3gamec back.sna -B3
same mz-48k -mz m3gamec game.z80 -b5
same ms-compressed -ms m3packc packed.sna
same mz-compressed -mz m3packc packed.z80
same mz-128k -mz m3128c game128.z80 -B2
same mz-128k-no-loader -mz m3lonec lone.z80
same sm-rom-stack -sm romsp.sna m3rom
same zm-z80 -zm game.z80 m3zback -C
same sm-into-image -sm game.sna games.dsk:m3game
same zm-into-image -zm game128.z80 games.dsk:m3big -C
same ms-from-image -ms games.dsk:m3gamec image.sna
same mz-from-image -mz games.dsk:m3bigc image128.z80
same zm-szx -zm game.szx m3szx -C
same info-szx -i game.szx games.dsk
same picture -p game.sna shot.png
same picture-sheet -p games.dsk game.szx sheet.png
same zd-series -zd game.sna game128.z80 romsp.sna series.dsk
same dz-out -dz series.dsk outdir
# The command prompt leaves * and ? to the program: -zd expands them in its sources.
lin=(-zd wild/game.sna wild/romsp.sna wild/short.sna wild.dsk -C)
win=(-zd 'wild/*.sna' wild.dsk -C)
compare zd-wildcard

# So do -i and -p, in sources of any script.
lin=(-i wild/game.sna wild/romsp.sna wild/short.sna)
win=(-i 'wild/*.sna')
compare info-wildcard
lin=(-p wild/game.sna wild/romsp.sna wild.png)
win=(-p 'wild/?ame.sna' 'wild/rom*' wild.png)
compare picture-wildcard
lin=(-i ジェットセット.z80)
win=(-i '*セット.z80')
compare info-wildcard-utf8

# Names in any script: the program takes its arguments and opens, creates and renames
# files in Unicode.
same zm-utf8-source -zm ジェットセット.z80 m3jet -C
same zm-utf8-destination -zm Ωmega.z80 Ωm3
same info-utf8 -i ジェットセット.z80 Ωmega.z80 Ωm3
same mz-utf8-both -mz Ωm3c Ωback.z80
same sm-utf8-image -sm game.sna ディスク.dsk:m3game
same dz-utf8-folder -dz ディスク.dsk 出力

lin=(-sm game.sna sub/m3back)
win=(-sm game.sna 'sub\m3back')
compare sm-backslash
lin=(-mz sub/m3128c sub/game128.z80)
win=(-mz 'sub\m3128c' 'sub\game128.z80')
compare mz-128k-backslash
lin=(-sm game.sna "$check/linux/sub/m3abs")
win=(-sm game.sna "$(windows_path "$check/windows")\\sub\\m3abs")
compare sm-drive-absolute
lin=(-ms m3gamec drive.sna)
win=(-ms m3gamec z:drive.sna)
compare ms-drive-relative

same no-arguments
same help -h
grep -q "^m3snap v$version - " "$check/help.windows.err" ||
  { echo "FAIL help: it names a version other than the package's $version"; failures=$((failures + 1)); }
same syntax -xx a b
same invalid-option -xx a b -q
same invalid-colour -ms m3gamec bad.sna -B8
same missing-source -ms nosuchfile bad.sna
same no-such-directory -sm game.sna nodir/m3game
same sna-128k -ms m3128c bad128.sna
same short-sna -sm short.sna m3short
same destination-is-source -ms m3gamec sub/../m3gamec
same data-file-is-loader -sm game.sna m3game1c
same destination-is-loader -mz m3128c m3128
same destination-is-loader-other-spelling -mz sub/m3128c sub/../sub/m3128
# Windows file names ignore case, so this destination is the source itself.
windows_only destination-is-source-in-capitals 1 'm3snap: Cannot create .\M3GAMEC' \
  -ms m3gamec '.\M3GAMEC'
windows_only destination-is-loader-in-capitals 1 'm3snap: Cannot create M3128' \
  -mz m3128c M3128

# A name Windows keeps for a device is never made as a file: -dz gives such a snapshot a
# name with a mark (nul_.z80), on every system alike.
same dz-device-names -dz devices.dsk devout

# One image reached through two drives: drive Y: is the Windows run's directory, so
# Y:\games.dsk is games.dsk, known by the identity of the open file, not by its name.
ln -sfn "$check/windows" "$WINEPREFIX/dosdevices/y:"
windows_only image-through-another-drive 1 'm3snap: Cannot create Y:\games.dsk' \
  -ms games.dsk:m3gamec 'Y:\games.dsk'
windows_only image-member-through-another-drive 1 'm3snap: Cannot create Y:\games.dsk:m3gamec' \
  -ms games.dsk:m3gamec 'Y:\games.dsk:m3gamec'
rm "$WINEPREFIX/dosdevices/y:"

# Runs writing into one image at once take turns: every snapshot arrives.
turns=$check/turns
lost=0
mkdir -p "$turns"
cp "$check/input/game.sna" "$turns/"
for round in 1 2 3 4 5; do
  rm -f "$turns/turns.dsk"
  for i in 1 2 3; do
    (cd "$turns" && "$wine" "$windows_exe" -sm game.sna "turns.dsk:m3t$i" >/dev/null 2>&1) &
  done
  wait
  for i in 1 2 3; do
    if ! (cd "$turns" && "$linux_exe" -ms "turns.dsk:m3t${i}c" /dev/null >/dev/null 2>&1); then
      echo "FAIL image-turns: round $round lost m3t$i"
      lost=$((lost + 1))
    fi
  done
done
leftover=$(cd "$turns" && ls -A | grep -v -x -e game.sna -e turns.dsk || true)
[ -z "$leftover" ] || { echo "FAIL image-turns: left $leftover"; lost=$((lost + 1)); }
if [ "$lost" = 0 ]; then echo "ok   image-turns (3 writers at once, 5 rounds)"; fi
[ "$lost" = 0 ] || failures=$((failures + 1))

# The words of a line of README.txt as the Windows command line splits them: at spaces,
# except inside double quotes, which are dropped; backslashes are kept as they stand.
readme_words() {
  local line=$1 word= quoted=0 i c
  words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [ "$c" = '"' ]; then
      quoted=$((1 - quoted))
    elif [ "$c" = ' ' ] && [ $quoted = 0 ]; then
      [ -n "$word" ] && words+=("$word")
      word=
    else
      word+=$c
    fi
  done
  [ -n "$word" ] && words+=("$word")
}

# The examples of README.txt with drive letters, run under wine as written, in order, with
# drive D: a directory that holds the files they start from: each must end with status 0
# and say nothing on standard error; a conversion must leave its destination (for a name
# inside an image, the image), a look inside (-i) must print what it finds.
readme_examples() {
  local drive=$check/drive-d examples=0 line ok
  rm -rf "$drive"
  mkdir -p "$drive/snaps" "$drive/archive" "$drive/disks" "$drive/My snapshots"
  cp "$check/input/game.sna" "$drive/snaps/"
  (cd "$drive/snaps" && "$linux_exe" -sm game.sna m3game && "$linux_exe" -mz m3gamec game.z80)
  (cd "$drive/archive" && "$linux_exe" -mz "$check/input/m3128c" game128.z80)
  ln -sfn "$drive" "$WINEPREFIX/dosdevices/d:"
  while IFS= read -r line; do
    line=${line%$'\r'}
    [[ $line == "  m3snap "*'D:\'* ]] || continue
    examples=$((examples + 1))
    readme_words "$line"
    local status=0
    (cd "$drive" && "$wine" "$windows_exe" "${words[@]:1}" >"$check/example.out" 2>"$check/example.err") ||
      status=$?
    ok=1
    [ "$status" = 0 ] && [ ! -s "$check/example.err" ] || ok=0
    if [ "${words[1]}" = -i ]; then
      [ -s "$check/example.out" ] || ok=0
    else
      local written=${words[3]#D:\\}
      [[ $written == *.dsk:* ]] && written=${written%:*}
      [ -s "$drive/${written//\\//}" ] || ok=0
    fi
    if [ "$ok" = 1 ]; then
      echo "ok   README.txt:${line#  }"
    else
      echo "FAIL README.txt:${line#  }: status $status, stderr:"
      cat "$check/example.err"
      failures=$((failures + 1))
    fi
  done <"$unpacked/$folder/README.txt"
  rm "$WINEPREFIX/dosdevices/d:"
  [ "$examples" -gt 0 ] || { echo "FAIL README.txt has no example with a drive letter"; failures=$((failures + 1)); }
}
readme_examples

wineserver -w 2>/dev/null || true
if [ "$failures" -gt 0 ]; then
  echo "Windows check: $failures cases differ (files in $check)"
  exit 1
fi
echo "Windows check: m3snap.exe under wine matches the Linux build in every case"
