#!/usr/bin/env bash
# Extraction speed and peak memory of korvella-unzip beside unzip, 7zz and bsdtar, side by side
# in one run, on archives built here from files of this machine:
#   - a deflate archive of about 300 MB made by Info-ZIP zip from system libraries and documents
#     (a gigabyte of them before compression);
#   - an archive of 40,000 small files;
#   - with --aes, the first archive's files once more as a 7-Zip AES-256 archive (korvella-unzip
#     against 7zz on the same encrypted archive, and against itself on the plain one); and the
#     same bytes as eight large files, where the cost of the data path shows rather than the
#     key derivation that every entry pays once.
# Usage: bench/compare_extract.sh [--aes | --aes-only] [--runs N] [--keep]
# (--aes-only: just the encrypted archives against their plain twins.)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# KORVELLA_UNZIP names another build of the program.
KU="${KORVELLA_UNZIP:-$ROOT/build/bin/korvella-unzip}"
RUNS=3
AES=0
PLAIN=1
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --aes) AES=1 ;;
    --aes-only) AES=1; PLAIN=0 ;;
    --runs) RUNS="$2"; shift ;;
    --keep) KEEP=1 ;;
    *) echo "usage: $0 [--aes | --aes-only] [--runs N] [--keep]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$KU" ] || { echo "build korvella-unzip first (scripts/build.sh)" >&2; exit 2; }
WORK="${KORVELLA_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kvcompare-XXXXXX")}"
mkdir -p "$WORK"
[ "$KEEP" = 1 ] || trap 'rm -rf "$WORK"' EXIT
PASS="bench-password"

# ---- archives -------------------------------------------------------------------------------
if [ ! -f "$WORK/big.zip" ]; then
  echo "Building the deflate archive..." >&2
  mkdir -p "$WORK/big"
  # Regular files from the system, about a gigabyte before compression. awk reads the whole list
  # (stopping early would end sort with a broken pipe, which pipefail counts as a failure).
  find /usr/lib/x86_64-linux-gnu /usr/share/doc /usr/include -xdev -type f -size +0 \
      -printf '%s %p\n' 2>/dev/null | sort -k2 \
    | awk -v limit=$((1000 * 1024 * 1024)) 'total <= limit { total += $1; sub(/^[0-9]+ \//, ""); print }' \
    > "$WORK/big.list"
  (cd / && zip -q -@ "$WORK/big.zip" < "$WORK/big.list")
fi
if [ "$PLAIN" = 1 ] && [ ! -f "$WORK/small.zip" ]; then
  echo "Building the small-files archive..." >&2
  python3 - "$WORK/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = "page book reader sea ship wind light river stone paper ink story chapter".split()
for i in range(40000):
    d = os.path.join(root, "d%03d" % (i // 400))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
        f.write(" ".join(rng.choice(words) for _ in range(rng.randint(20, 400))))
PY
  (cd "$WORK/small" && zip -q -r "$WORK/small.zip" .)
fi
if [ "$AES" = 1 ] && [ ! -f "$WORK/aes.zip" ]; then
  echo "Building the AES-256 archive..." >&2
  (cd / && 7zz a -tzip -mm=Deflate -mx5 -mem=AES256 -p"$PASS" "$WORK/aes.zip" @"$WORK/big.list" >/dev/null)
  (cd / && 7zz a -tzip -mm=Deflate -mx5 "$WORK/plain7.zip" @"$WORK/big.list" >/dev/null)
fi
if [ "$AES" = 1 ] && [ ! -f "$WORK/aeslarge.zip" ]; then
  echo "Building the AES-256 archive of large files..." >&2
  mkdir -p "$WORK/large"
  (cd / && tar cf "$WORK/large.tar" -T "$WORK/big.list" 2>/dev/null) || true
  split -n 8 "$WORK/large.tar" "$WORK/large/part"
  rm -f "$WORK/large.tar"
  (cd "$WORK/large" && 7zz a -tzip -mm=Deflate -mx5 -mem=AES256 -p"$PASS" ../aeslarge.zip . >/dev/null)
  (cd "$WORK/large" && 7zz a -tzip -mm=Deflate -mx5 ../plainlarge.zip . >/dev/null)
fi

# ---- timing ---------------------------------------------------------------------------------
# one_run COMMAND...: one run into a fresh folder ($O); prints "seconds peak-KB".
one_run() {
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  sync
  /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || {
    echo "$1 failed: $(tail -3 "$WORK/err.txt")" >&2; }
  tail -1 "$WORK/time.txt"
}
min() { if [ -z "$1" ] || awk "BEGIN{exit !($2 < $1)}"; then echo "$2"; else echo "$1"; fi; }
max() { if [ "$2" -gt "$1" ]; then echo "$2"; else echo "$1"; fi; }

# best_of NAME COMMAND...: runs the command RUNS times, keeps the best time and the largest peak
# resident size.
best_of() {
  local name="$1"; shift
  local best="" peak=0 t m
  for _ in $(seq "$RUNS"); do
    read -r t m < <(one_run "$@")
    best=$(min "$best" "$t"); peak=$(max "$peak" "$m")
  done
  echo "$name $best $peak"
}

table() {
  local title="$1"; shift
  echo
  echo "$title"
  printf '%-16s %10s %10s %12s\n' tool seconds ratio "peak MB"
  local fastest
  fastest=$(printf '%s\n' "$@" | awk '{print $2}' | sort -g | head -1)
  for row in "$@"; do
    set -- $row
    awk -v n="$1" -v t="$2" -v m="$3" -v f="$fastest" \
      'BEGIN{printf "%-16s %10.2f %10.2f %12.1f\n", n, t, (f>0? t/f : 0), m/1024}'
  done
}

O="$WORK/out"
for a in big small; do
  [ "$PLAIN" = 1 ] || break
  A="$WORK/$a.zip"
  rows=()
  rows+=("$(best_of korvella-unzip "$KU" -q -o -d "$O" "$A")")
  rows+=("$(best_of unzip unzip -q -o "$A" -d "$O")")
  command -v 7zz >/dev/null && rows+=("$(best_of 7zz 7zz x -y -o"$O" "$A")")
  command -v bsdtar >/dev/null && rows+=("$(best_of bsdtar bsdtar -xf "$A" -C "$O")")
  size=$(du -m "$A" | cut -f1)
  table "$a.zip ($size MB, $(unzip -Z1 "$A" | wc -l) entries)" "${rows[@]}"
done

# ---- encrypted against plain, in turns --------------------------------------------------------
# The ratio of two runs is only as steady as the machine between them, so these take turns
# (encrypted, plain, 7zz, encrypted, ...): a slow spell falls on all three alike. Each keeps its
# best time; the ratio of the pair in each turn is reported as well, by its median.
turns() {
  local title="$1" enc="$2" plain="$3"
  local t m best_e="" best_p="" best_z="" peak_e=0 peak_p=0 peak_z=0 ratios=()
  for _ in $(seq "$RUNS"); do
    read -r t m < <(one_run "$KU" -q -o -P "$PASS" -d "$O" "$enc")
    best_e=$(min "$best_e" "$t"); peak_e=$(max "$peak_e" "$m"); local te="$t"
    read -r t m < <(one_run "$KU" -q -o -d "$O" "$plain")
    best_p=$(min "$best_p" "$t"); peak_p=$(max "$peak_p" "$m")
    ratios+=("$(awk -v a="$te" -v b="$t" 'BEGIN{printf "%.3f", a/b}')")
    if command -v 7zz >/dev/null; then
      read -r t m < <(one_run 7zz x -y -p"$PASS" -o"$O" "$enc")
      best_z=$(min "$best_z" "$t"); peak_z=$(max "$peak_z" "$m")
    fi
  done
  local rows=("korvella-aes $best_e $peak_e" "korvella-plain $best_p $peak_p")
  [ -n "$best_z" ] && rows+=("7zz-aes $best_z $peak_z")
  table "$title" "${rows[@]}"
  printf '%s\n' "${ratios[@]}" | sort -g |
    awk '{r[NR]=$1} END{printf "korvella-aes / korvella-plain, median of %d turns: %.2f\n", NR, (NR%2 ? r[(NR+1)/2] : (r[NR/2]+r[NR/2+1])/2)}'
}

if [ "$AES" = 1 ]; then
  turns "AES-256 ($(du -m "$WORK/aes.zip" | cut -f1) MB) beside the same files unencrypted" \
    "$WORK/aes.zip" "$WORK/plain7.zip"
  turns "AES-256, eight large files ($(du -m "$WORK/aeslarge.zip" | cut -f1) MB) beside the same unencrypted" \
    "$WORK/aeslarge.zip" "$WORK/plainlarge.zip"
fi
