# Sourced by the shell tests of the real program: `check DESCRIPTION
# CONDITION...` runs one check and says how it went; `finish` prints the
# count and exits with 1 when any check failed.
failures=0
checks=0
check() {
  local description=$1
  shift
  checks=$((checks + 1))
  if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
finish() {
  echo "$((checks - failures)) passed, $failures failed"
  exit $((failures > 0))
}
