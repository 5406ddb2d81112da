#!/usr/bin/env bash
# Builds the Debian package from the release build:
#   package.sh   → build/vantrel_VERSION_ARCH.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" package
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF
(cd "$root/build/release" && cpack -G DEB >/dev/null)
deb=$(ls -t "$root"/build/release/vantrel_*.deb | head -1)
mv "$deb" "$root/build/"
echo "$root/build/$(basename "$deb")"
