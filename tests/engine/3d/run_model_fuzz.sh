#!/bin/sh
# run_model_fuzz.sh FUZZER WORKDIR EXTENSION [SECONDS]: seeds a corpus with the fixture
# writer's models (or the OBJ test files) of one extension and runs the fuzzer for a
# bounded time (20 s by default).
set -eu
fuzzer=$1
work=$2
ext=$3
seconds=${4:-20}
here=$(dirname "$0")
rm -rf "$work/made"
mkdir -p "$work/made" "$work/corpus"
python3 "$here/../../../tools/model3d_fixtures.py" "$work/made"
for f in "$work"/made/*."$ext" "$work"/made/hostile/*."$ext" "$here"/models/*."$ext"; do
  [ -f "$f" ] && cp "$f" "$work/corpus/"
done
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=262144 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
