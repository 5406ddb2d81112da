#!/usr/bin/env bash
# Starts the real program with different homes and checks how it starts or fails.
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/checks.sh"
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

# Browser mode: the one start-up line, the bridge behind the token, a clean stop.
export XDG_CONFIG_HOME="$work/browser" VANTREL_SHELL=browser VANTREL_LISTEN=127.0.0.1:0 VANTREL_KEYCHAIN=memory
coproc PROGRAM { exec "$program" 2>"$work/browser.err"; }
read -r -t 10 line <&"${PROGRAM[0]}" || line=""
check "browser mode prints where it serves" grep -Eq '^Vantrel serving at http://127\.0\.0\.1:[0-9]+/#token=[A-Z2-7]{26}$' <<<"$line"
address=${line#Vantrel serving at }
origin=${address%%/#*}
token=${address##*#token=}
check "the page is served" curl -sf -o /dev/null "$origin/"
check "a call without the token is refused" test "$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{"method":"Spaces","args":[]}' "$origin/bridge/call")" = 403
answer=$(curl -s -X POST -H "X-Vantrel-Token: $token" -d '{"method":"Spaces","args":[]}' "$origin/bridge/call")
check "a call with the token is answered" test "$answer" = '{"value":{"":"Personal"}}'
bridge() {  # bridge METHOD ARGS: the answer of one call
  curl -s -X POST -H "X-Vantrel-Token: $token" -d "{\"id\":\"$1\",\"method\":\"$1\",\"args\":$2}" "$origin/bridge/call"
}
space=$(bridge NameSpace '["","Work"]' | sed -E 's/.*"value":"([A-Z2-7]+)".*/\1/')
bridge Save '[{"Name":"mine/a","Method":"GET"}]' >/dev/null
bridge SpaceSave "[\"$space\",{\"Name\":\"work/b\",\"Method\":\"GET\"}]" >/dev/null
check "each space lists its own requests" bash -c "grep -q mine/a <<<'$(bridge Library '[]')' && ! grep -q work/b <<<'$(bridge Library '[]')'"
check "the other space too" bash -c "grep -q work/b <<<'$(bridge SpaceLibrary "[\"$space\"]")'"
check "the space store has its own folder" test -s "$work/browser/Vantrel/spaces/$space/library.db"

# A server that takes the connection and never answers, for a call to cancel.
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(8); open("'"$work"'/silent.port","w").write(str(s.getsockname()[1])); time.sleep(60)' &
silentPid=$!
for _ in $(seq 50); do [[ -s $work/silent.port ]] && break; sleep 0.1; done
silent=$(cat "$work/silent.port")
( curl -s -X POST -H "X-Vantrel-Token: $token" \
    -d "{\"id\":\"slow\",\"method\":\"Execute\",\"args\":[{\"Method\":\"GET\",\"URL\":\"http://127.0.0.1:$silent/\"},{},{}]}" \
    "$origin/bridge/call" >"$work/slow" ) &
slow=$!
sleep 0.5
curl -s -X POST -H "X-Vantrel-Token: $token" -d '{"id":"slow"}' "$origin/bridge/cancel"
wait "$slow"
check "cancelling a slow Execute ends it" grep -q '"context canceled"' "$work/slow"
kill "$silentPid"

kill -TERM "$PROGRAM_PID"
wait "$PROGRAM_PID"
check "browser mode stops cleanly on TERM" test $? -eq 0
check "the first start created the data folder with bits 0700" test "$(stat -c %a "$work/browser/Vantrel")" = 700
check "and library.db in it" test -s "$work/browser/Vantrel/library.db"
check "the token is not written to standard error" bash -c "! grep -q '$token' '$work/browser.err'"

# A call that ignores its cancel (it opens a named pipe nobody writes) does
# not keep a stopping program alive.
mkfifo "$work/pipe"
echo "$work/pipe" >"$work/answers"
export XDG_CONFIG_HOME="$work/stuck" VANTREL_DIALOG_ANSWERS="$work/answers"
coproc STUCK { exec "$program" 2>"$work/stuck.err"; }
read -r -t 10 line <&"${STUCK[0]}" || line=""
address=${line#Vantrel serving at }
origin=${address%%/#*}
token=${address##*#token=}
( bridge SetTrust '["",{"URL":"https://127.0.0.1:9/"},{},false]' >/dev/null ) &
sleep 0.5
started=$(date +%s%N)
kill -TERM "$STUCK_PID"
( sleep 15; kill -KILL "$STUCK_PID" 2>/dev/null ) &
killer=$!
wait "$STUCK_PID"
status=$?
kill "$killer" 2>/dev/null
took=$((($(date +%s%N) - started) / 1000000))
check "a stuck call does not hold the program past TERM (${took} ms)" test "$took" -lt 8000
check "and the program still exits with status 0" test "$status" -eq 0

finish
