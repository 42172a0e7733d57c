#!/bin/sh
# run_ui_fuzz.sh FUZZER JSON_DIR IMAGE_DIR WORKDIR [SECONDS]: seeds a corpus with the older UI
# fixtures (a leading 0 byte marks JSON, 1 a compact image) and runs the fuzzer for a while.
set -eu
fuzzer=$1
json=$2
images=$3
work=$4
seconds=${5:-30}
mkdir -p "$work/corpus"
for f in "$json"/*.json; do
  { printf '\000'; cat "$f"; } > "$work/corpus/$(basename "$f").seed"
done
for f in "$images"/*.bin; do
  { printf '\001'; cat "$f"; } > "$work/corpus/$(basename "$f").seed"
done
here=$(dirname "$0")
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../layout_fuzz.supp} \
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=16384 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
