#!/bin/sh
# run_armature_fuzz.sh FUZZER SEED... WORKDIR SECONDS: seeds a corpus with the fixture files
# and runs one armature decoder fuzzer for a bounded time.
set -eu
fuzzer=$1
shift
seeds=""
while [ $# -gt 2 ]; do seeds="$seeds $1"; shift; done
work=$1
seconds=$2
mkdir -p "$work/corpus"
# shellcheck disable=SC2086
cp $seeds "$work/corpus/"
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=16384 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
