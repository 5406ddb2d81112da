#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time:
#   fuzz.sh [SECONDS]   (60 by default)
# libstdc++ 12 hides <expected> from clang 16 unless the concepts level is
# raised to what clang 16 already implements for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=$root/build/fuzz
mkdir -p "$out/objects"
backend=$root/backend
sources=(
  "$backend"/core/{base64,context,error,ids,json_reader,json_writer,patterns,text}.cpp
  "$backend"/prepare/{expand,http_request,keychain,payload,prepare,upload_body,uploads,url}.cpp
  "$backend"/store/{sqlite,store,folders,environments,import,backup,spaces}.cpp
  "$backend"/interchange/{curl,shell_words,import,export}.cpp
)
flags=(-std=c++2b -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
       -DSIMDJSON_THREADS_ENABLED=1 -I"$backend")
export out
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'clang++-16 "$@" -fsanitize=fuzzer-no-link -c "{}" \
     -o "$out/objects/$(basename "$(dirname "{}")")_$(basename "{}" .cpp).o"' _ "${flags[@]}"
declare -A corpora=([parse_curl]=corpus [words]=corpus [preview_import]=import_corpus)
for target in parse_curl words preview_import; do
  clang++-16 "${flags[@]}" -fsanitize=fuzzer "$backend/interchange/fuzz/${target}_fuzz.cpp" \
    "$out"/objects/*.o -lre2 -lsimdjson -lcurl -lsqlite3 -o "$out/${target}_fuzz"
  corpus=$out/${target}_corpus
  mkdir -p "$corpus"
  cp "$backend/interchange/fuzz/${corpora[$target]}"/* "$corpus"/
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
      -timeout=5 -print_final_stats=1 "$corpus" 2>"$out/${target}.log"; then
    tail -50 "$out/${target}.log"
    exit 1
  fi
  echo "fuzz ${target}: $(grep -E '^stat::number_of_executed_units' "$out/${target}.log") (no crash)"
done
