#!/usr/bin/env bash
# Every performance goal held against its floor, each measured in the same
# run as the figure it bounds, on the paths a click takes: the page in
# Chromium and a client over the bridge (bridge.mjs), the command line
# (cli.mjs), the desktop window under Xvfb and the page's start-up in
# Chromium (shell/run.sh), a large save's memory (save_memory.mjs), the
# engines in-process and a folder space of 10,000 requests
# (folder_space_bench). The tables are printed together at the end.
#   bench/floors.sh [BUILD_FOLDER]   (default build/release, built with its benchmarks)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
export VANTREL_PROGRAM=$build/backend/shell/vantrel
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
run() {
  local name=$1
  shift
  echo "== $name" >&2
  "$@" >"$log/$name" || echo "(failed: $name)" >>"$log/$name"
}
cd "$root/frontend"
run bridge node "$root/bench/page/bridge.mjs"
run cli node "$root/bench/cli/cli.mjs"
run save node "$root/bench/shell/save_memory.mjs"
run window "$root/bench/shell/run.sh" "$build"
run engines "$build/bench/execute_bench" --benchmark_filter='JsonAgainstText|InspectJson'
run folder "$build/bench/folder_space_bench"
for name in bridge cli save window engines folder; do
  echo
  echo "## $name"
  cat "$log/$name"
done
