#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# several at once:
#   fuzz.sh [SECONDS] [TARGET...]   (60 seconds each by default; all targets)
# libstdc++ 12 hides <expected> from clang 16 unless the concepts level is
# raised to what clang 16 already implements for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
out=$root/build/fuzz
mkdir -p "$out/objects"
backend=$root/backend
sources=(
  "$backend"/core/{base64,context,error,files,ids,json_reader,json_writer,patterns,text}.cpp
  "$backend"/prepare/{expand,http_request,keychain,payload,prepare,upload_body,uploads,url}.cpp
  "$backend"/store/{sqlite,store,folders,environments,import,backup,spaces,settings}.cpp
  "$backend"/execute/{capture,client_certificate,cookie_jar,curl,event_stream,inspect,send,sniff,timing}.cpp
  "$backend"/interchange/{curl,shell_words,import,export,har,insomnia_v5,json_document,openapi,readers,yaml}.cpp
  "$backend"/shell/socket_frames.cpp
)
flags=(-std=c++2b -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
       -DSIMDJSON_THREADS_ENABLED=1 -I"$backend")
libraries=(-lre2 -lsimdjson -lcurl -lsqlite3 -lgumbo -lpsl -lssl -lcrypto -lyaml-cpp)
# Each target: the subsystem whose fuzz/ folder holds it, and its seed corpus.
declare -A folders=([parse_curl]=interchange [words]=interchange [preview_import]=interchange
                    [headers]=execute [body]=execute [html]=execute [records]=core
                    [arguments]=shell [openapi]=interchange [har]=interchange
                    [yaml]=interchange [frames]=shell [event_stream]=execute)
declare -A corpora=([parse_curl]=corpus [words]=corpus [preview_import]=import_corpus
                    [headers]=headers_corpus [body]=body_corpus [html]=html_corpus
                    [records]=records_corpus [arguments]=arguments_corpus
                    [openapi]=openapi_corpus [har]=har_corpus [yaml]=yaml_corpus
                    [frames]=frames_corpus [event_stream]=event_stream_corpus)
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(parse_curl words preview_import headers body html records arguments openapi har yaml
           frames event_stream)
fi

export out
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'clang++-16 "$@" -fsanitize=fuzzer-no-link -c "{}" \
     -o "$out/objects/$(basename "$(dirname "{}")")_$(basename "{}" .cpp).o"' _ "${flags[@]}"
links=()
for target in "${targets[@]}"; do
  clang++-16 "${flags[@]}" -fsanitize=fuzzer "$backend/${folders[$target]}/fuzz/${target}_fuzz.cpp" \
    "$out"/objects/*.o "${libraries[@]}" -o "$out/${target}_fuzz" &
  links+=($!)
done
for link in "${links[@]}"; do wait "$link"; done

# The targets run side by side, at most one per core; each fails the run
# with its log's last lines when it finds a fault.
run() {  # run TARGET SEED_FOLDER
  local target=$1 corpus=$out/${1}_corpus
  mkdir -p "$corpus"
  cp "$2"/* "$corpus"/
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
      -timeout=5 -print_final_stats=1 "$corpus" 2>"$out/${target}.log"; then
    echo "fuzz ${target}: found a fault"
    tail -50 "$out/${target}.log"
    return 1
  fi
  echo "fuzz ${target}: $(grep -E '^stat::number_of_executed_units' "$out/${target}.log") (no crash)"
}
export -f run
export seconds
for target in "${targets[@]}"; do
  echo "$target $backend/${folders[$target]}/fuzz/${corpora[$target]}"
done | xargs -P "$(nproc)" -L 1 bash -c 'run "$@"' _
