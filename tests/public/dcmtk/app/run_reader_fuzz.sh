#!/bin/sh
# run_reader_fuzz.sh FUZZER WORKDIR [SECONDS [SEED_MAKER]]: seeds a corpus with pydicom's
# DICOM files (test and character-set files) and the hostile files SEED_MAKER writes, and
# runs the reader fuzzer for a bounded time (30 s by default).
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
seeds=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
data=${ZX_PYDICOM_DATA:-/usr/lib/python3/dist-packages/pydicom/data/test_files}
mkdir -p "$work/corpus"
for f in "$data"/*.dcm "$data"/../charset_files/*.dcm; do
  [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 262144 ] && cp "$f" "$work/corpus/"
done
if [ -n "$seeds" ]; then
  "$seeds" "$work/corpus"
fi
# The library allocates a damaged element's declared length while parsing.
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/dcmReader_fuzz.supp} \
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1} \
  exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=6000 \
  -malloc_limit_mb=4400 -max_len=262144 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/"
