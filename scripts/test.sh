#!/usr/bin/env bash
# Builds m3snap and runs every test. Run as root, it first installs the Debian packages
# that the build and the tests need; otherwise it names the missing ones and stops, since
# every test runs and a test whose tool is missing fails.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
# The build: cmake g++ make zlib1g-dev. The tests: GoogleTest; libspectrum (with
# pkg-config) and its snapconv, listbasic, snap2tzx and tapeconv (fuse-emulator-utils);
# groff and mandoc for the man page; strace; cpmtools and libdsk-utils for the disk
# images; pngcheck and python3 for the pictures; python3, zip and gzip for the archives.
need_packages cmake g++ make zlib1g-dev libgtest-dev pkg-config libspectrum-dev \
  fuse-emulator-utils groff mandoc strace cpmtools libdsk-utils pngcheck python3 zip gzip

cmake -S . -B build -DM3SNAP_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
