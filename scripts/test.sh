#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests under the address and
# undefined-behaviour sanitizers and again under ThreadSanitizer, a format
# check, a build of the benchmarks, the Debian package installed and removed
# again, and a bounded run of the fuzz targets (FUZZ_SECONDS each, 50 by
# default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test

cd "$root"
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | xargs -r clang-format --dry-run -Werror

# The benchmarks are built once, in the release build. The race build keeps
# line tables only, which is all its reports need and compiles faster.
"$root/scripts/build.sh" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON \
  -DVANTREL_BUILD_BENCHMARKS=OFF
export VANTREL_PAGE_BUILT=1
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF
"$root/scripts/build.sh" "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=thread \
  -DVANTREL_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS_DEBUG=-g1
# The fuzz run and the race checks come first so that the test summary
# closes the output. The page and the window are the address build's.
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-50}"
TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp" ctest --test-dir "$root/build/tsan" \
  --output-on-failure -j "$(nproc)" -E '^(page_unit|page_lint|page_e2e|desktop_smoke|program_start|command_line|backend_layers)$'
"$root/scripts/package_test.sh"
ctest --test-dir "$root/build/test" --output-on-failure -j "$(nproc)"
