#!/bin/sh
# run_unzip_fuzz.sh FUZZER WORKDIR [SECONDS]: seeds a corpus with small archives (stored,
# deflated, encrypted, nested, empty) and runs the unzip fuzzer for a bounded time.
set -eu
fuzzer=$1
work=$2
seconds=${3:-30}
mkdir -p "$work/corpus"
python3 - "$work/corpus" <<'PY'
import sys, zipfile, os
out = sys.argv[1]
def make(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), 'w', method) as z:
        for n, d in entries:
            z.writestr(n, d)
make('deflated.zip', [('a.txt', b'hello ' * 40), ('sub/b.bin', bytes(range(256)))])
make('stored.zip', [('s/x', b'stored bytes'), ('s/', b'')], zipfile.ZIP_STORED)
make('empty.zip', [])
make('names.zip', [('../x', b'x'), ('/abs', b'y'), ('a\\..\\z', b'z')])
PY
if command -v zip >/dev/null 2>&1; then
  mkdir -p "$work/src/series"
  printf 'slice' > "$work/src/series/1.dcm"
  (cd "$work/src" && zip -q -r -P pw "$work/corpus/crypt.zip" series)
fi
exec "$fuzzer" "$work/corpus" -max_total_time="$seconds" -rss_limit_mb=4000 -max_len=65536 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$work/"
