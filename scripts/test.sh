#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests under the address and
# undefined-behaviour sanitizers, a format check, a build of the benchmarks,
# and a bounded run of the fuzz targets (FUZZ_SECONDS each, 60 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test

cd "$root"
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | xargs -r clang-format --dry-run -Werror

"$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF
# The fuzz run comes first so that the test summary closes the output.
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
ctest --test-dir "$root/build/test" --output-on-failure -j "$(nproc)"
