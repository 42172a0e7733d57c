#!/bin/sh
# run_layout_fuzz.sh FUZZER SEEDS WORKDIR [SECONDS]: seeds a corpus with the fixture layouts
# (converted from XML and written by flatc) and runs the layout fuzzer for a bounded time.
set -eu
fuzzer=$1
seeds=$2
work=$3
seconds=${4:-30}
mkdir -p "$work/corpus"
cp "$seeds"/*.gsb "$seeds"/*.bin "$work/corpus/"
here=$(dirname "$0")
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/layout_fuzz.supp} \
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=16384 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
