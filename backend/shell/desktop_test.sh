#!/usr/bin/env bash
# Starts the real program in a window under Xvfb. The page makes its first
# bridge call, the program writes a screenshot and quits; it must exit 0.
set -uo pipefail
program=$1
screenshot=$2
worker_check=$3
lifetime_check=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$screenshot"
export XDG_CONFIG_HOME="$work/config" VANTREL_SHELL=desktop VANTREL_KEYCHAIN=memory
export VANTREL_SMOKE_SCREENSHOT="$screenshot"
# Software rendering: there is no GPU here.
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# GTK and fontconfig keep caches until exit, which a sanitizer build reports as leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The web process sandbox cannot start as root; users are not root.
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" "$program" >"$work/out" 2>"$work/err"
status=$?
failures=0
if [[ $status -ne 0 ]]; then echo "FAILED: the window exited with $status"; cat "$work/err"; failures=1; fi
if [[ ! -s $screenshot ]]; then
  echo "FAILED: no screenshot"; failures=$((failures + 1))
else
  # The sidebar has the rail colour once the page's stylesheet applies.
  colour=$(python3 "$(dirname "$0")/screenshot_colour.py" 20 400 "$screenshot")
  if [[ $colour != f4f5fa ]]; then echo "FAILED: the sidebar is $colour, not the page's rail colour"; failures=$((failures + 1)); fi
fi

# A page on the app scheme can run a module worker from its own assets and
# show a document in a srcdoc frame, as the HTML view does.
unset VANTREL_SMOKE_SCREENSHOT
if ! timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" "$worker_check" >"$work/worker" 2>&1; then
  echo "FAILED: module worker or HTML frame"; cat "$work/worker"; failures=$((failures + 1))
fi

# The window ends cleanly with a call still running: closed by the page,
# or stopped by SIGTERM. A server that takes connections and never answers
# keeps the call waiting.
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",0)); s.listen(8); open("'"$work"'/silent.port","w").write(str(s.getsockname()[1])); time.sleep(120)' &
silent_server=$!
for _ in $(seq 50); do [[ -s $work/silent.port ]] && break; sleep 0.1; done
silent="http://127.0.0.1:$(cat "$work/silent.port")/"
timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" "$lifetime_check" close "$silent" >"$work/close" 2>&1
status=$?
if [[ $status -ne 0 || $(tail -1 "$work/close") != stopped ]]; then
  echo "FAILED: closing the window during a call ended with $status"; cat "$work/close"; failures=$((failures + 1))
fi
timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  "$1" signal "$2" >"$3/signal" 2>&1 &
  check=$!
  sleep 4
  xwininfo -root -tree >"$3/windows" 2>&1
  kill -TERM "$check"
  wait "$check"
' _ "$lifetime_check" "$silent" "$work"
status=$?
if [[ $status -ne 0 || $(tail -1 "$work/signal") != stopped ]]; then
  echo "FAILED: SIGTERM during a call ended with $status"; cat "$work/signal"; failures=$((failures + 1))
fi
kill "$silent_server" 2>/dev/null
# The window carries the application ID as its class, as the launcher entry expects.
if ! grep -q '("app.vantrel.Vantrel" "app.vantrel.Vantrel")' "$work/windows"; then
  echo "FAILED: no window of class app.vantrel.Vantrel"; grep -i vantrel "$work/windows"; failures=$((failures + 1))
fi

# Browser mode with a display shows GTK dialogs; TERM while one is open must
# still stop the program, and the waiting call ends as a cancel.
export VANTREL_SHELL=browser VANTREL_LISTEN=127.0.0.1:0 XDG_CONFIG_HOME="$work/browser"
timeout 60 xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  coproc PROGRAM { exec "$1" 2>"$2/browser.err"; }
  read -r -t 20 line <&"${PROGRAM[0]}" || exit 3
  address=${line#Vantrel serving at }
  origin=${address%%/#*}
  token=${address##*#token=}
  curl -s -X POST -H "X-Vantrel-Token: $token" -d "{\"id\":\"c\",\"method\":\"ChooseFile\",\"args\":[]}" \
    "$origin/bridge/call" >"$2/choose" &
  call=$!
  sleep 2
  kill -TERM "$PROGRAM_PID"
  wait "$PROGRAM_PID" || exit
  wait "$call"
' _ "$program" "$work"
status=$?
if [[ $status -ne 0 ]]; then
  echo "FAILED: TERM with an open dialog ended with $status"; cat "$work/browser.err"; failures=$((failures + 1))
fi
if [[ $(cat "$work/choose") != '{"value":null}' ]]; then
  echo "FAILED: the waiting call did not end as a cancel: $(cat "$work/choose")"; failures=$((failures + 1))
fi
echo "$((8 - failures)) passed, $failures failed"
exit $((failures > 0))
