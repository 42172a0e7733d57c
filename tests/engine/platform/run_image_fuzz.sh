#!/bin/sh
# run_image_fuzz.sh FUZZER WORKDIR [SECONDS]: seeds a corpus with the image test corpus and
# runs the image fuzzer for a bounded time (30 s by default).
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
here=$(dirname "$0")
rm -rf "$work/made"
mkdir -p "$work/made" "$work/corpus"
python3 "$here/make_image_corpus.py" "$work/made"
for f in "$work"/made/*; do
  case "$f" in *.rgba|*.txt|*.pam) ;; *) cp "$f" "$work/corpus/" ;; esac
done
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=2560 \
  -malloc_limit_mb=2048 -max_len=65536 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
