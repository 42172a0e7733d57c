#!/bin/sh
# run_fuzz.sh FUZZER WORKDIR SECONDS SEED...: copies the seed files into a fresh corpus and
# runs the fuzzer for a bounded time.
set -eu
fuzzer=$1
work=$2
seconds=$3
shift 3
mkdir -p "$work/corpus"
for seed in "$@"; do
  cp "$seed" "$work/corpus/"
done
exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2000 -max_len=8192 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$work/"
