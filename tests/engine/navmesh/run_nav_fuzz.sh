#!/bin/sh
# run_nav_fuzz.sh FUZZER WORKDIR [SECONDS] [SEED...]: seeds a corpus with the given files
# (a built navigation file, with the selector byte put in front) and runs the fuzzer for a
# bounded time.
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
shift 3 || shift $#
mkdir -p "$work/corpus"
i=0
for seed in "$@"; do
  if [ -f "$seed" ]; then
    { printf '\000'; cat "$seed"; } > "$work/corpus/nav$i"
    { printf '\001'; printf 'c 1 0 3  5 0 3 0.5 1 0 1\n'; } > "$work/corpus/geom$i"
    i=$((i + 1))
  fi
done
printf 'seed' > "$work/corpus/plain"
exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=4000 -max_len=65536 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$work/"
