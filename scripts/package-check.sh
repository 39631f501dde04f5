#!/usr/bin/env bash
# Builds the program alone as the README says, in build-deb, with GoogleTest out of reach,
# makes the Debian package from it (cpack -G DEB) and checks it: lintian reports nothing,
# even with --pedantic, the package holds the expected files, its program is stripped,
# statically linked and runs, and the package,
# the help line and the man page name one version. Run as root, it installs what it needs
# with apt-get; otherwise it names what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake g++ make zlib1g-dev dpkg-dev file lintian groff

fail() {
  echo "FAIL package: $*"
  exit 1
}

# The build alone must not look for the test suite's packages.
cmake --no-warn-unused-cli -S . -B build-deb -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build build-deb -j"$(nproc)" >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)

version=$(sed -n 's/^project(m3snap VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
deb=build-deb/m3snap_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"

report=$(lintian --pedantic --fail-on error,warning,info,pedantic --display-level '>=pedantic' "$deb" 2>/dev/null) ||
  fail "lintian: $report"
[ -z "$report" ] || fail "lintian: $report"
echo "ok   lintian --pedantic reports nothing on $deb"

listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort | tr '\n' ' ')
expected="./usr/bin/m3snap ./usr/share/doc/m3snap/changelog.gz ./usr/share/doc/m3snap/copyright \
./usr/share/lintian/overrides/m3snap ./usr/share/man/man1/m3snap.1.gz "
[ "$listing" = "$expected" ] || fail "holds $listing"

root=build-deb/unpacked
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/m3snap
file -b "$exe" | grep -q ', stripped' || fail "the program is not stripped: $(file -b "$exe")"
file -b "$exe" | grep -q 'statically linked' || fail "the program is not static: $(file -b "$exe")"
help=$("$exe" -h 2>&1) || fail "m3snap -h ended with status $?"
[[ "$help" == "$exe v$version - "* ]] || fail "m3snap -h says: ${help%%$'\n'*}"
zcat "$root/usr/share/man/man1/m3snap.1.gz" | cmp -s - doc/m3snap.1 || fail "the man page is not doc/m3snap.1"
[[ "$(head -1 doc/m3snap.1)" == *" \"m3snap $version\" "* ]] || fail "the man page names another version"
zcat "$root/usr/share/doc/m3snap/changelog.gz" | head -1 | grep -q "^m3snap ($version) " ||
  fail "the changelog's last entry is not version $version"
grep -q "Permission is hereby granted" "$root/usr/share/doc/m3snap/copyright" ||
  fail "the copyright file lacks the licence"
echo "ok   $deb holds the stripped static program, man page, changelog and copyright, all of version $version"
