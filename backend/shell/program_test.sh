#!/usr/bin/env bash
# Starts the real program with different homes and checks how it starts or fails.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
checks=0
check() {  # check DESCRIPTION CONDITION...
  local description=$1
  shift
  checks=$((checks + 1))
  if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
stamp='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

env -u XDG_CONFIG_HOME -u HOME "$program" >"$work/out" 2>"$work/err"
status=$?
check "no home folder exits with status 1" test "$status" -eq 1
check "the error has a date and time prefix" grep -Eq "${stamp}neither \\\$XDG_CONFIG_HOME nor \\\$HOME are defined$" "$work/err"
check "nothing goes to standard output" test ! -s "$work/out"

touch "$work/file"
XDG_CONFIG_HOME="$work/file" "$program" >"$work/out" 2>"$work/err"
status=$?
check "an uncreatable data folder exits with status 1" test "$status" -eq 1
check "its error names the folder" grep -Eq "${stamp}mkdir $work/file: Not a directory$" "$work/err"

XDG_CONFIG_HOME="$work/config" "$program" >"$work/out" 2>"$work/err"
status=$?
check "a first start succeeds" test "$status" -eq 0
check "it creates the data folder with bits 0700" test "$(stat -c %a "$work/config/Vantrel")" = 700
check "it creates library.db" test -s "$work/config/Vantrel/library.db"

echo "$((checks - failures)) passed, $failures failed"
exit $((failures > 0))
