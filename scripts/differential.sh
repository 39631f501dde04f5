#!/usr/bin/env bash
# Runs m3snap as built from this tree and the reference build of commit $ref, the last
# commit whose behaviour is accepted (tests/differential/changes.md says why it is that
# one, and what each earlier move of it changed), on the same few thousand generated cases
# (tests/differential/: valid and damaged inputs for every switch, loose and inside disk
# images, wrong command lines, failing destinations, closed descriptors, file-size
# limits), each in a fresh folder of its own, and compares the standard output, standard
# error, exit status and every file left in the folder (name, type, mode bits, bytes).
# Prints the count of cases and of differences; on any difference it prints the first
# DIFF_SHOW (3) differing cases in full and exits with 1. DIFF_JOBS (the machine's cores)
# cases run side by side. Run as root, it installs what it needs.
#
# The reference is built once per commit in build-ref/COMMIT; this tree's program, the case
# generator and the comparison in build-diff, the cases and the runs that differ in
# build-diff/work.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake g++ make git zlib1g-dev || true

ref=$(sed -n 's/^reference: \([0-9a-f]\{40\}\)$/\1/p' tests/differential/changes.md | tail -1)
jobs=${DIFF_JOBS:-$(nproc)}
shown=${DIFF_SHOW:-3}
start=$SECONDS

ref_dir=build-ref/$ref
if [ ! -x "$ref_dir/bin/m3snap" ]; then
  rm -rf "$ref_dir"
  mkdir -p "$ref_dir/src" "$ref_dir/bin"
  git archive "$ref" | tar -x -C "$ref_dir/src"
  cmake -S "$ref_dir/src" -B "$ref_dir/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$ref_dir/build" --target m3snap -j"$jobs" >/dev/null
  cp "$ref_dir/build/m3snap" "$ref_dir/bin/m3snap"
fi

build=build-diff
cmake -S tests/differential -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

# Both programs are run by the name m3snap, the name their messages begin with.
work=$PWD/$build/work
rm -rf "$work"
mkdir -p "$work/bin-ref" "$work/bin-new"
cp "$ref_dir/bin/m3snap" "$work/bin-ref/m3snap"
cp "$build/m3snap/m3snap" "$work/bin-new/m3snap"
"$build/m3snap_cases" "$work/cases" >/dev/null

status=0
"$build/m3snap_compare" "$work/cases" "$work/runs" "$work/bin-ref" "$work/bin-new" "$jobs" ||
  status=$?
echo "differential: reference ${ref:0:12} against this tree, $((SECONDS - start)) s"

show_case() {
  local c=$1 r=$work/runs/$1
  echo
  echo "=== case $c ($work/cases/$c)"
  sed 's/^/    /' "$work/cases/$c/cmd"
  echo "to run it again: cd \"\$(mktemp -d)\" && cp -r $work/cases/$c/in/. . &&" \
    "PATH=$work/bin-new:\$PATH bash $work/cases/$c/cmd"
  for f in status stdout stderr files; do
    diff -u --text --label "ref/$f" --label "new/$f" "$r/ref/$f" "$r/new/$f" || true
  done
  (cd "$r" && diff -rq ref/dir new/dir) || true
  (cd "$r/ref/dir" && find . -type f -printf '%P\n') | while IFS= read -r f; do
    if [ -f "$r/new/dir/$f" ] && ! cmp -s "$r/ref/dir/$f" "$r/new/dir/$f"; then
      echo "first differing bytes of $f (offset, ref, new in octal):"
      cmp -l "$r/ref/dir/$f" "$r/new/dir/$f" 2>&1 | head -5 || true
    fi
  done
}

if [ "$status" -ne 0 ]; then
  head -n "$shown" "$work/runs/differences" | while IFS= read -r c; do show_case "$c"; done
  echo
  echo "differential: FAILED; every differing case is listed in $work/runs/differences"
fi
exit "$status"
