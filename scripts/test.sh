#!/usr/bin/env bash
# Builds m3snap and runs every test. Run as root, it first installs the Debian packages
# that the tests need; otherwise it names the missing ones.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
need_packages cmake g++ make libgtest-dev pkg-config libspectrum-dev groff strace fuse-emulator-utils cpmtools libdsk-utils pngcheck python3 || true

cmake -S . -B build -DM3SNAP_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
