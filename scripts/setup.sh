#!/usr/bin/env bash
# Installs what building and testing Vantrel needs. Safe to run again: only
# missing Debian packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev libre2-dev libsimdjson-dev libcurl4-openssl-dev media-types
  libsecret-1-dev gnome-keyring dbus dbus-daemon libssl-dev libgumbo-dev libpsl-dev python3 openssl curl nghttp2-server libmicrohttpd-dev
  libwebkit2gtk-4.1-dev xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
