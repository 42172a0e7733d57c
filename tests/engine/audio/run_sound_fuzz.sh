#!/bin/sh
# run_sound_fuzz.sh FUZZER WORKDIR [SECONDS]: seeds a corpus with small sound files made
# by sox and runs the sound decoder fuzzer for a bounded time (30 s by default).
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
mkdir -p "$work/corpus"
if command -v sox >/dev/null; then
  for spec in "wav -b 8 -e unsigned-integer -c 1" "wav -b 16 -c 2" "flac -c 1" "ogg -c 2" \
              "aiff -c 1" "au -c 1"; do
    set -- $spec
    type=$1
    shift
    sox -n -r 8000 "$@" "$work/corpus/seed-$type-$#.$type" synth 0.05 sine 440 2>/dev/null || true
  done
fi
here=$(dirname "$0")
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/sound_fuzz.supp} \
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=65536 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
