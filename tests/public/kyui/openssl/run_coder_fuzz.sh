#!/bin/sh
# run_coder_fuzz.sh FUZZER WORKDIR [SECONDS]: seeds a corpus with archives written by the
# Python reference (version 2 at a cheap scrypt cost, and the legacy text) under the
# fuzzer's passphrase and runs the archive reader fuzzer for a bounded time.
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
here=$(dirname "$0")
mkdir -p "$work/corpus"
for n in 0 1 100 70000; do
  head -c "$n" /dev/urandom > "$work/plain"
  python3 "$here/cipher_ref.py" v2-encode fuzz "$work/plain" "$work/corpus/v2-$n" 10
  python3 "$here/cipher_ref.py" legacy-encode fuzz "$work/plain" "$work/corpus/legacy-$n"
done
rm -f "$work/plain"
exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=4000 -max_len=200000 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$work/"
