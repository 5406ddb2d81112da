#!/usr/bin/env bash
# Signing in from the command line with the tokens in a real Secret Service
# (gnome-keyring in a private D-Bus session) and a real OpenID Connect
# provider: a later process finds and reuses them, and no secret reaches a file.
set -uo pipefail
program=$1
provider=$2
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY VANTREL_KEYCHAIN
exec dbus-run-session -- bash -c '
  set -uo pipefail
  program=$0 provider=$1 work=$2
  source "$3"
  printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  node "$provider" >"$work/provider" 2>/dev/null &
  for _ in $(seq 100); do [[ -s $work/provider ]] && break; sleep 0.1; done
  issuer="http://127.0.0.1:$(head -1 "$work/provider" | cut -d" " -f2)"
  cat >"$work/collection.json" <<JSON
{"info": {"name": "svc"}, "item": [{"name": "api", "request": {"method": "GET", "url": "$issuer/api",
 "auth": {"type": "oauth2", "oauth2": [{"key": "grant_type", "value": "client_credentials"},
  {"key": "accessTokenUrl", "value": "$issuer/token"}, {"key": "clientId", "value": "service"},
  {"key": "scope", "value": "api"}]}}}]}
JSON
  "$program" import "$work/collection.json" --from postman --prefix svc >/dev/null
  login=$(printf "service-secret\n" | "$program" auth login svc/api --client-secret-stdin 2>&1)
  check "auth login signs in with the client secret it is given" \
    grep -Eq "^Token valid for (59|60) min$" <<<"$login"
  "$program" send svc/api >/dev/null
  second=$("$program" send svc/api)
  check "a later process sends the kept token" grep -q "\"client\":\"service\"" <<<"$second"
  counts=$(curl -s "$issuer/test/counts")
  check "without asking for another" grep -q "\"token\":1," <<<"$counts"
  check "no client secret or token in any file" bash -c "! grep -rqF -e service-secret -e \"\\\"Token\\\"\" \"\$1\"" _ "$XDG_CONFIG_HOME"
  # Where nothing is kept (CI without a keychain), the secret comes with the command.
  ci=$(printf "service-secret\n" | VANTREL_KEYCHAIN=memory "$program" send svc/api --client-secret-stdin)
  check "a command given the client secret signs in without a keychain" grep -q "\"client\":\"service\"" <<<"$ci"
  check "auth logout forgets the tokens" test "$("$program" auth logout svc/api)" = "Forgot the OAuth 2.0 tokens"
  finish
' "$program" "$provider" "$work" "$(dirname "$0")/checks.sh"
