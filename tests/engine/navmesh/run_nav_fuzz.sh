#!/bin/sh
# run_nav_fuzz.sh FUZZER WORKDIR [SECONDS] [BUILDER]: seeds a corpus (with BUILDER, a
# navigation file of a small floor and a geometry row, each behind its selector byte) and
# runs the fuzzer for a bounded time.
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
builder=${4:-}
mkdir -p "$work/corpus"
printf 'seed' > "$work/corpus/plain"
if [ -n "$builder" ]; then
  printf 'v 0 0 0\nv 0 0 6\nv 14 0 6\nv 14 0 0\nt 0 1 2\nt 0 2 3\n' > "$work/floor.txt"
  "$builder" "$work/floor.txt" "$work/seed.nav" "$work/seed.geom"
  { printf '\000'; cat "$work/seed.nav"; } > "$work/corpus/nav"
  { printf '\001'; printf 'c 1 0 3  5 0 3 0.5 1 0 1\n'; } > "$work/corpus/geom"
fi
exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=4000 -max_len=65536 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$work/"
