#!/usr/bin/env bash
# Configures and builds one build folder: build.sh FOLDER [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
shift
# The program embeds the built page, so the page is built first.
(cd "$root/frontend" && npm run --silent build)
cmake -S "$root" -B "$folder" -G Ninja "$@" >/dev/null
cmake --build "$folder"
