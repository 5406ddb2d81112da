#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests under the address and
# undefined-behaviour sanitizers, a format check, and a build of the benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

cd "$root"
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | xargs -r clang-format --dry-run -Werror

"$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$root/build/test" --output-on-failure -j "$(nproc)"
