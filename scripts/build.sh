#!/usr/bin/env bash
# Configures and builds one build folder: build.sh FOLDER [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
shift
# The program embeds the built page, so the page is built first (once, when
# the caller has built it already and says so).
if [[ ${VANTREL_PAGE_BUILT:-} != 1 ]]; then
  (cd "$root/frontend" && npm run --silent build)
fi
cmake -S "$root" -B "$folder" -G Ninja "$@" >/dev/null
cmake --build "$folder"
