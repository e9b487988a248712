#!/usr/bin/env bash
# Builds the program and makes its Debian package, build/tarnwick_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/tarnwick_*.deb
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/ensure-packages.sh"
"$root/scripts/build.sh"
cd "$root/build"
cpack -G DEB
ls -1 "$root"/build/tarnwick_*.deb
