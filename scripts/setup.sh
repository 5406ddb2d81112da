#!/usr/bin/env bash
# Installs what building Vantrel needs, with "package" what packaging needs,
# and with "test" what testing needs too. Safe to run again: only missing
# Debian packages are installed, and the page's npm packages come from its
# lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev libre2-dev libsimdjson-dev libcurl4-openssl-dev media-types
  libsecret-1-dev gnome-keyring dbus dbus-daemon libssl-dev libgumbo-dev libxml2-dev libwslay-dev libpsl-dev libyaml-cpp-dev python3 openssl curl nghttp2-server libmicrohttpd-dev
  gsettings-desktop-schemas
  libwebkit2gtk-4.1-dev xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
  nodejs
)
# The package draws its icons and computes its dependencies; the tests
# drive Debian's Chromium, check the package and run exported Python code.
if [[ ${1:-} == package || ${1:-} == test ]]; then packages+=(librsvg2-bin dpkg-dev file); fi
if [[ ${1:-} == test ]]; then packages+=(chromium lintian desktop-file-utils appstream x11-utils python3-requests python3-botocore python3-websockets git); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ships with the nodejs package of some sources and apart in Debian's.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends npm
fi
(cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error)
