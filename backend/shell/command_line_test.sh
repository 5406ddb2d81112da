#!/usr/bin/env bash
# The real program's command line: it loads no GUI stack, sends what the
# window's service saved, fails a CI run on a 500, and completes in bash.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/checks.sh"
export XDG_CONFIG_HOME="$work/home" VANTREL_KEYCHAIN=memory PATH="$(dirname "$program"):$PATH"
unset DISPLAY WAYLAND_DISPLAY

# A server on 127.0.0.1: /ok answers "ok", /login a token that /me wants
# as a bearer, everything else 500.
python3 - "$work/port" <<'EOF' &
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/ok"
        body = b"ok" if ok else b"no"
        if self.path == "/login":
            ok, body = True, b'{"token": "t-123"}'
        elif self.path == "/me":
            ok = self.headers.get("Authorization") == "Bearer t-123"
            body = b'{"user": "ada"}' if ok else b'{}'
        self.send_response(200 if ok else 500)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = HTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_port))
server.serve_forever()
EOF
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$work/port")"
# WebSocket servers: Python's websockets, and one that breaks the protocol.
python3 "$(dirname "$0")/../execute/testing/test_websocket.py" >"$work/ws-ports" &
for _ in $(seq 50); do [[ -s $work/ws-ports ]] && break; sleep 0.1; done
read -r _ ws_port ws_raw <"$work/ws-ports"

loaded() {  # the shared objects a command loads
  LD_DEBUG=libs "$program" "$@" 2>&1 >/dev/null | grep -Eo 'calling init: [^ ]+' || true
}
libraries=$(loaded list)
check "the command line loads libcurl" grep -q libcurl <<<"$libraries"
check "but neither GTK, WebKit nor libsecret" bash -c "! grep -Eq 'libgtk|libwebkit|libsecret' <<<'$libraries'"

# The window's service saves requests and an environment over the bridge.
coproc PROGRAM { VANTREL_SHELL=browser VANTREL_LISTEN=127.0.0.1:0 exec "$program" 2>"$work/browser.err"; }
read -r -t 10 line <&"${PROGRAM[0]}" || line=""
address=${line#Vantrel serving at }
origin=${address%%/#*}
token=${address##*#token=}
bridge() {  # bridge METHOD ARGS
  curl -s -X POST -H "X-Vantrel-Token: $token" -d "{\"id\":\"$1\",\"method\":\"$1\",\"args\":$2}" "$origin/bridge/call"
}
bridge SaveEnvironment "[{\"Name\":\"CI\",\"Values\":{\"base\":\"$base\",\"ws\":\"ws://127.0.0.1:$ws_port\"}}]" >/dev/null
bridge Save '[{"Name":"ci/ok","Method":"GET","URL":"{{base}}/ok"}]' >/dev/null
bridge Save '[{"Name":"ci/broken","Method":"GET","URL":"{{base}}/broken"}]' >/dev/null
bridge Save '[{"Name":"prep/article","Method":"GET","URL":"{{base}}/articles/:slug"}]' >/dev/null
bridge Save '[{"Name":"flow/1 login","Method":"GET","URL":"{{base}}/login","Captures":[{"Name":"token","Source":"jsonpath","Argument":"$.token","Secret":true}]}]' >/dev/null
bridge Save '[{"Name":"wrong/me","Method":"GET","URL":"{{base}}/me","Headers":"Authorization: Bearer {{token}}","Checks":[{"Source":"jsonpath","Argument":"$.user","Predicate":"equals","Value":"bob"}],"Requires":["flow/1 login"]}]' >/dev/null
bridge Save '[{"Name":"flow/2 me","Method":"GET","URL":"{{base}}/me","Headers":"Authorization: Bearer {{token}}","Checks":[{"Source":"jsonpath","Argument":"$.user","Predicate":"equals","Value":"ada"}],"Requires":["flow/1 login"]}]' >/dev/null
bridge Save "[{\"Name\":\"ws/echo\",\"Method\":\"GET\",\"URL\":\"{{ws}}/echo\",\"Messages\":[{\"Kind\":\"json\",\"Text\":\"{\\\"at\\\":\\\"{{base}}\\\"}\"}],\"Checks\":[{\"Source\":\"event\",\"Argument\":\"text\",\"Predicate\":\"contains\",\"Value\":\"127.0.0.1\"}]}]" >/dev/null
check "browser mode without a display maps no GTK either" bash -c "! grep -q libgtk /proc/$PROGRAM_PID/maps"
check "a request saved through the bridge is sent by vantrel send while the window runs" \
  test "$("$program" send ci/ok --env CI)" = ok
kill -TERM "$PROGRAM_PID"
wait "$PROGRAM_PID"

"$program" run ci --env CI --junit "$work/report.xml" >"$work/run.out"
status=$?
check "a run with a 500 fails with status 22" test "$status" -eq 22
check "its summary counts the failure" grep -q '^2 requests: 1 passed, 1 failed, 0 errors in ' "$work/run.out"
check "its JUnit report names it" grep -q '<failure message="500 Internal Server Error" type="status"/>' "$work/report.xml"
"$program" run prep --env CI --junit "$work/prep.xml" >/dev/null
check "a request that cannot be prepared fails the run with status 1" test $? -eq 1
check "and is reported as a preparation error, not a transport one" \
  grep -q 'type="preparation"/>' "$work/prep.xml"
"$program" send ci/broken --env CI --fail >"$work/fail.out" 2>"$work/fail.err"
check "send --fail exits with 22 and writes no body" test $? -eq 22 -a ! -s "$work/fail.out"

# A login's token, captured, is the next request's credential; a check fails the build.
"$program" run flow --env CI --junit "$work/flow.xml" >"$work/flow.out"
check "a folder whose login captures a token for the next request passes" test $? -eq 0
check "and neither its output nor its report holds the token" \
  bash -c "! grep -q t-123 '$work/flow.out' '$work/flow.xml'"
check "a request sent alone runs the login it requires first" \
  test "$("$program" send 'flow/2 me' --env CI)" = '{"user": "ada"}'
"$program" run wrong --env CI --junit "$work/flow.xml" >"$work/flow.out"
check "a failed check fails the run with status 22" test $? -eq 22
check "and is a JUnit failure naming the check and the actual value" \
  grep -q '<failure message="jsonpath $.user equals bob: actual ada" type="check"/>' "$work/flow.xml"

# A WebSocket from the command line: lines in, messages out, drafts and checks as saved.
check "send writes each message a WebSocket echoes of standard input's lines" \
  test "$(printf 'one\ntwo\n' | "$program" send "ws://127.0.0.1:$ws_port/echo")" = "$(printf 'one\ntwo')"
check "a saved WebSocket request sends its drafts expanded" \
  test "$("$program" send ws/echo --env CI </dev/null)" = "{\"at\":\"$base\"}"
"$program" run ws --env CI >"$work/ws-run.out"
check "and a run sends them too, checks the answer and passes" test $? -eq 0
"$program" send "ws://127.0.0.1:$ws_raw/cut" </dev/null >"$work/cut.out" 2>"$work/cut.err"
check "a WebSocket cut off ends with status 1 after what came" test $? -eq 1 -a "$(cat "$work/cut.out")" = whole
check "and says why" grep -qx 'vantrel: The server closed the connection without closing the WebSocket' "$work/cut.err"

# Hostile inputs and outputs end with a reason and a status, never an abort.
"$program" import /etc --from har >/dev/null 2>"$work/folder.err"
check "importing a folder fails with status 1" test $? -eq 1
check "and says it is a folder" grep -qx 'vantrel: Cannot read /etc: Is a directory' "$work/folder.err"
"$program" import /dev/zero --from har >/dev/null 2>"$work/zero.err"
check "an endless input is cut off at the import's size" \
  grep -qx 'vantrel: Cannot read /dev/zero: it holds more than 256 MiB, the most an import takes' "$work/zero.err"
for command in "list" "export ci/ok" "send ci/ok --env CI"; do
  # shellcheck disable=SC2086
  "$program" $command >/dev/full 2>"$work/full.err"
  check "$command into a full disk fails with status 1" test $? -eq 1
  check "and says why" grep -qx 'vantrel: Cannot write to standard output: No space left on device' "$work/full.err"
done
printf '{"item":[%s{"name":"p","request":{"method":"GET","url":"u"}}]}' \
  "$(for _ in $(seq 300); do printf '{"name":"p","request":{"method":"GET","url":"u"}},'; done)" >"$work/many.json"
"$program" import "$work/many.json" --from postman --prefix piped 2>/dev/null | head -1 >/dev/null
check "an import read through head is applied whole" test "$("$program" list | grep -c '^piped/')" -eq 301
rm -f "$work/report.xml"
"$program" run ci --env CI --junit "$work/report.xml" 2>/dev/null | head -1 >/dev/null
check "a run read through head still writes its report" grep -q '<testsuites name="vantrel run"' "$work/report.xml"

"$program" completion bash >"$work/completion.bash"
check "the bash completion is valid bash" bash -n "$work/completion.bash"
completes() {  # completes WORDS...: what the completion offers for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vantrel; echo "${COMPREPLY[*]}"' \
    _ "$work/completion.bash" "$@"
}
check "it completes commands" test "$(completes vantrel se)" = send
check "saved requests" test "$(completes vantrel send ci/)" = "ci/broken ci/ok"
check "folders" test "$(completes vantrel run c)" = ci
check "environments" test "$(completes vantrel run ci --env '')" = CI
check "and choices" test "$(completes vantrel export ci/ok --as p)" = python
check "the manual page has every command" bash -c "[[ \$('$program' help --man | grep -c '^\.SS') -eq 9 ]]"

finish
