#!/bin/sh
# run_script_fuzz.sh FUZZER WORKDIR [SECONDS]: seeds a corpus with the particle and
# material fixtures and runs the fuzzer for a bounded time (20 s by default).
set -eu
fuzzer=$1
work=$2
seconds=${3:-20}
here=$(dirname "$0")
mkdir -p "$work/corpus"
find "$here/data" -type f -exec cp {} "$work/corpus/" \;
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=65536 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
