#!/usr/bin/env bash
# Directory reading speed: `korvella-unzip -1` beside `unzip -Z1` on an archive of 70,000 entries
# (ZIP64 end record and locator), built here in a temporary folder. Prints hyperfine's table and
# the ratio of the two mean times (below 1: korvella-unzip is faster).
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

# Both must list the same names before their speed means anything.
if ! cmp -s <("$KU" -1 "$WORK/many.zip") <(unzip -Z1 "$WORK/many.zip"); then
  echo "korvella-unzip -1 and unzip -Z1 disagree on the names" >&2
  exit 1
fi

hyperfine --warmup 3 --runs "$RUNS" --export-json "$WORK/result.json" \
  -n "korvella-unzip -1" "'$KU' -1 '$WORK/many.zip' > /dev/null" \
  -n "unzip -Z1" "unzip -Z1 '$WORK/many.zip' > /dev/null"

python3 - "$WORK/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ku, iz = r["korvella-unzip -1"], r["unzip -Z1"]
print("korvella-unzip -1: %.1f ms   unzip -Z1: %.1f ms   ratio: %.2f" % (ku * 1e3, iz * 1e3, ku / iz))
PY
