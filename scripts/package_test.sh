#!/usr/bin/env bash
# Builds the package, checks its launcher entry, metainfo and contents,
# installs it, starts the installed program once in browser mode and
# removes the package again. Needs root (or sudo) for dpkg.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
deb=$("$root/scripts/package.sh" | tail -1)
failures=0
checks=0
check() {  # check DESCRIPTION COMMAND...
  local description=$1
  shift
  checks=$((checks + 1))
  if "$@" >"$root/build/package-check.log" 2>&1; then
    echo "ok: $description"
  else
    echo "FAILED: $description"; cat "$root/build/package-check.log"; failures=$((failures + 1))
  fi
}
check "the launcher entry is valid" desktop-file-validate "$root/packaging/app.vantrel.Vantrel.desktop"
check "the metainfo is valid" appstreamcli validate --no-net "$root/packaging/app.vantrel.Vantrel.metainfo.xml"
check "lintian finds no error or warning" timeout 300 lintian --fail-on error,warning "$deb"
check "the dependencies come from the shared libraries" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -q libwebkit2gtk-4.1"
check "the package installs" "${sudo[@]}" dpkg -i "$deb"
check "the icon, entry and man page are installed" test -s /usr/share/icons/hicolor/256x256/apps/app.vantrel.Vantrel.png \
  -a -s /usr/share/icons/hicolor/scalable/apps/app.vantrel.Vantrel.svg \
  -a -s /usr/share/applications/app.vantrel.Vantrel.desktop -a -s /usr/share/man/man1/vantrel.1.gz \
  -a -s /usr/share/bash-completion/completions/vantrel
check "the window's module is where the program looks for it" \
  bash -c 'test -s "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vantrel/vantrel-desktop.so"'
check "the installed command line works" bash -c "[[ \$(/usr/bin/vantrel --version) == 'vantrel 0.1.0' ]]"
check "it depends on libsecret, which it loads when needed" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -q libsecret-1-0"
home=$(mktemp -d)
started() {
  XDG_CONFIG_HOME="$home" VANTREL_SHELL=browser VANTREL_LISTEN=127.0.0.1:0 VANTREL_KEYCHAIN=memory \
    timeout 20 bash -c 'coproc P { exec /usr/bin/vantrel; }; read -r -t 15 line <&"${P[0]}";
      kill -TERM "$P_PID"; wait "$P_PID"; [[ $line == "Vantrel serving at http://127.0.0.1:"* ]]'
}
check "the installed program starts and stops" started
# Bodies without the token are refused before they are read: 48 of 60 MiB
# each fit in a program capped at 1.5 GiB of address space.
capped() {
  XDG_CONFIG_HOME="$home" VANTREL_SHELL=browser VANTREL_LISTEN=127.0.0.1:0 VANTREL_KEYCHAIN=memory \
    timeout 120 bash -c 'coproc P { exec prlimit --as=1610612736 /usr/bin/vantrel; }
      read -r -t 15 line <&"${P[0]}"; address=${line#Vantrel serving at }
      python3 "$1" "${address%%/#*}" "${address##*#token=}"; status=$?
      kill -TERM "$P_PID"; wait "$P_PID" && exit $status' _ "$root/scripts/large_bodies_check.py"
}
check "large bodies without the token are refused under a memory cap" capped
check "the package removes cleanly" "${sudo[@]}" dpkg -r vantrel
check "removing it leaves the data folder" test -s "$home/Vantrel/library.db"
check "and the binary is gone" test ! -e /usr/bin/vantrel
rm -rf "$home"
echo "$((checks - failures)) passed, $failures failed"
exit $((failures > 0))
