#!/usr/bin/env bash
# Runs the shell benchmarks under Xvfb against a release build: start-up, idle
# memory, the bridge round trip, many tabs and a whole 100 MB response.
#   bench/shell/run.sh [BUILD_FOLDER]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  python3 "$1/bench/shell/shell_bench.py" "$2"
  "$2/bench/desktop_bridge_bench"
  "$2/bench/tabs_memory_bench"
  "$2/bench/whole_window_bench"
  if [[ -d $1/frontend/node_modules/playwright-core ]]; then
    node "$1/bench/shell/browser_startup.mjs" "$2"
  fi
' _ "$root" "$build"
