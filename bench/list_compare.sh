#!/usr/bin/env bash
# Reading a large directory: korvella-unzip beside unzip on an archive of 70,000 entries (ZIP64
# end record and locator), built here in a temporary folder, in each of the modes that read the
# whole directory: names only (-1 beside unzip -Z1), the short and the long listing (-l, -v) and
# the test of every entry (-tq). Prints hyperfine's table for each mode and then one line per
# mode with both mean times and their ratio (below 1: korvella-unzip is faster).
# Usage: bench/list_compare.sh [--runs N] [--entries N]     (KU=path/to/korvella-unzip to choose
# the binary; default build/bin/korvella-unzip)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KU="${KU:-$ROOT/build/bin/korvella-unzip}"
RUNS=20
ENTRIES=70000
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift ;;
    --entries) ENTRIES="$2"; shift ;;
    *) echo "usage: $0 [--runs N] [--entries N]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$KU" ] || { echo "build korvella-unzip first (scripts/build.sh), or set KU" >&2; exit 2; }
for tool in unzip hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kvlist-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/many.zip" "$ENTRIES" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(count):
        z.writestr("chapter%03d/page%05d.txt" % (i // 500, i), "page %d\n" % i)
PY

# Both must list the same lines before their speed means anything.
for mode in "-1:-Z1" "-l:-l" "-v:-v"; do
  if ! cmp -s <("$KU" ${mode%%:*} "$WORK/many.zip") <(unzip ${mode##*:} "$WORK/many.zip"); then
    echo "korvella-unzip ${mode%%:*} and unzip ${mode##*:} disagree" >&2
    exit 1
  fi
done

for mode in "-1:-Z1" "-l:-l" "-v:-v" "-tq:-tq"; do
  ours=${mode%%:*} theirs=${mode##*:}
  hyperfine --warmup 3 --runs "$RUNS" --export-json "$WORK/result$ours.json" \
    -n "korvella-unzip $ours" "'$KU' $ours '$WORK/many.zip' > /dev/null" \
    -n "unzip $theirs" "unzip $theirs '$WORK/many.zip' > /dev/null"
done

python3 - "$WORK" <<'PY'
import glob, json, sys
for path in sorted(glob.glob(sys.argv[1] + "/result*.json")):
    (ku, iz) = json.load(open(path))["results"]
    print("%-22s %8.1f ms   %-16s %8.1f ms   ratio: %.2f" % (
        ku["command"], ku["mean"] * 1e3, iz["command"], iz["mean"] * 1e3, ku["mean"] / iz["mean"]))
PY
