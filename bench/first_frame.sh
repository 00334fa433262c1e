#!/usr/bin/env bash
# Launch to a book's first frame, a second book opened in the running reader, and closing it
# to the process's end, under Xvfb: median of RUNS (default 5) after one run that fills the
# caches. The reader's own timing marks (korvella.timing) give the breakdown.
#
#   bench/first_frame.sh [--files N] [RUNS]
#
# --files N adds N small files (pages of 2 KiB) to the first book, so that the second book and
# the close follow a book of N files in the preview folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
FILES=0
if [ "${1:-}" = "--files" ]; then FILES="$2"; shift 2; fi
RUNS="${1:-5}"
for f in "$BUILD/bin/korvella-reader" "$BUILD/bin/first-frame-watch" \
         "$BUILD/samples/demo.kvb" "$BUILD/test-movies/Throws.swf"; do
  [ -e "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "xdotool is needed" >&2; exit 1; }

# Always on a virtual screen of a known size of our own.
if [ -z "${FIRST_FRAME_XVFB:-}" ]; then
  export FIRST_FRAME_XVFB=1
  exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" ${FILES:+--files "$FILES"} "$@"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# The second book: the test movie that draws a green square on its first frame.
mkdir -p "$WORK/second/files"
cp "$BUILD/test-movies/Throws.swf" "$WORK/second/files/Quirelle3DMain.swf"
(cd "$WORK/second" && zip -qr "$WORK/second.kvb" files)
cp "$BUILD/samples/demo.kvb" "$WORK/book.kvb"
if [ "$FILES" -gt 0 ]; then
  python3 - "$WORK/book.kvb" "$FILES" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('files/pages/%03d/page%05d.txt' % (i // 1000, i), os.urandom(1024).hex())
PY
  echo "first book: the sample book and $FILES more files ($(du -h "$WORK/book.kvb" | cut -f1))"
fi
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run() {
  "$BUILD/bin/first-frame-watch" "$BUILD/bin/korvella-reader" "$WORK/book.kvb" "$WORK/second.kvb" "$RUNS"
}
run 2> "$WORK/stderr" || { cat "$WORK/stderr" >&2; exit 1; }
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
