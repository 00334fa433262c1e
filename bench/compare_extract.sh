#!/usr/bin/env bash
# Extraction speed and peak memory of korvella-unzip beside bsdtar, 7zz and unzip, side by side
# in one run, on archives built here from files of this machine:
#   big     about 800 MB of the machine's larger files (libraries, data, documents), deflated
#           by Info-ZIP zip;
#   small   20,000 small text files, deflated;
#   aes     the big files as a 7-Zip AES-256 archive (only 7zz reads it among the peers);
#   stored  the big files stored.
#   deflate64, bzip2, lzma, xz, zstd, ppmd
#           about 100 MB of the big files (25 MB for PPMd, which is slow everywhere) in each of
#           the newer methods, archived by 7zz (zstd's entries are zstd's own frames, put in a
#           ZIP archive by bench/zstd_zip.py, since 7zz does not write zstd into ZIP archives);
#           only the peers that read a method are timed on it.
# Each tool extracts into a fresh folder; the best time of --runs rounds counts (the tools take
# turns within a round, so a slow spell of the machine falls on all of them), and the peak
# resident size is the largest seen. The table gives each archive's times, korvella-unzip's time
# as a ratio to the fastest peer, and korvella-unzip's peak memory.
#
# Usage: bench/compare_extract.sh [--runs N] [--only big,small,aes,stored,...] [--keep]
#        [--aes-turns]
# --only methods stands for deflate64,bzip2,lzma,xz,zstd,ppmd.
# --aes-turns adds the older comparison of AES against the same files unencrypted, in turns.
# KORVELLA_UNZIP names another build of the program; KORVELLA_BENCH_DIR keeps the archives in
# a folder of one's choice (and with --keep, they stay for the next run).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KU="${KORVELLA_UNZIP:-$ROOT/build/bin/korvella-unzip}"
RUNS=2
ONLY="big,small,aes,stored"
KEEP=0
TURNS=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift ;;
    --only) ONLY="${2//methods/deflate64,bzip2,lzma,xz,zstd,ppmd}"; shift ;;
    --keep) KEEP=1 ;;
    --aes-turns) TURNS=1 ;;
    *) echo "usage: $0 [--runs N] [--only big,small,aes,stored,deflate64,bzip2,lzma,xz,zstd,ppmd,methods] [--keep] [--aes-turns]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$KU" ] || { echo "build korvella-unzip first (scripts/build.sh)" >&2; exit 2; }
WORK="${KORVELLA_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kvcompare-XXXXXX")}"
mkdir -p "$WORK"
[ "$KEEP" = 1 ] || trap 'rm -rf "$WORK"' EXIT
PASS="bench-password"
wanted() { case ",$ONLY," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

# ---- archives -------------------------------------------------------------------------------
if [ ! -f "$WORK/big.list" ]; then
  # Files of 1 to 64 MB, by path, until 800 MB. awk reads the whole list (stopping early would
  # end sort with a broken pipe, which pipefail counts as a failure).
  find /usr/lib/x86_64-linux-gnu /usr/share /usr/include -xdev -type f -size +1M -size -64M \
      -printf '%s %p\n' 2>/dev/null | sort -k2 \
    | awk -v limit=$((800 * 1024 * 1024)) 'total < limit { total += $1; sub(/^[0-9]+ \//, ""); print }' \
    > "$WORK/big.list"
fi
if wanted big && [ ! -f "$WORK/big.zip" ]; then
  echo "Building the deflate archive..." >&2
  (cd / && zip -q -@ "$WORK/big.zip" < "$WORK/big.list")
fi
if wanted stored && [ ! -f "$WORK/stored.zip" ]; then
  echo "Building the stored archive..." >&2
  (cd / && zip -q -0 -@ "$WORK/stored.zip" < "$WORK/big.list")
fi
if wanted aes && [ ! -f "$WORK/aes.zip" ]; then
  echo "Building the AES-256 archive..." >&2
  (cd / && 7zz a -tzip -mm=Deflate -mx5 -mem=AES256 -p"$PASS" "$WORK/aes.zip" @"$WORK/big.list" >/dev/null)
fi
# The newer methods: the first files of the big list up to 100 MB (25 MB for PPMd).
head_mb() {
  awk -v limit=$(($1 * 1024 * 1024)) 'total < limit { total += $1; sub(/^[0-9]+ /, ""); print }'
}
for kind in deflate64 bzip2 lzma xz zstd ppmd; do
  wanted "$kind" || continue
  [ -f "$WORK/$kind.zip" ] && continue
  mb=100
  [ "$kind" = ppmd ] && mb=25
  [ -f "$WORK/$kind.list" ] ||
    (cd / && tr '\n' '\0' < "$WORK/big.list" | xargs -0 stat -c '%s %n' | head_mb "$mb") \
      > "$WORK/$kind.list"
  echo "Building the $kind archive..." >&2
  case "$kind" in
    zstd) (cd / && "$ROOT/bench/zstd_zip.py" "$WORK/zstd.zip" / < "$WORK/zstd.list") ;;
    *)
      m=$(case "$kind" in deflate64) echo Deflate64 ;; bzip2) echo BZip2 ;; lzma) echo LZMA ;;
            xz) echo XZ ;; ppmd) echo PPMd ;; esac)
      (cd / && 7zz a -tzip -mm="$m" "$WORK/$kind.zip" @"$WORK/$kind.list" >/dev/null) ;;
  esac
done
if wanted small && [ ! -f "$WORK/small.zip" ]; then
  echo "Building the small-files archive..." >&2
  python3 - "$WORK/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = "page book reader sea ship wind light river stone paper ink story chapter".split()
for i in range(20000):
    d = os.path.join(root, "d%03d" % (i // 400))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
        f.write(" ".join(rng.choice(words) for _ in range(rng.randint(20, 400))))
PY
  (cd "$WORK/small" && zip -q -r "$WORK/small.zip" .)
  rm -rf "$WORK/small"
fi

# ---- timing ---------------------------------------------------------------------------------
# one_run COMMAND...: one run into a fresh folder ($O); prints "seconds peak-KB cpu-seconds".
O="$WORK/out"
one_run() {
  rm -rf "$O"; mkdir -p "$O"
  sync
  /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || {
    echo "$1 failed: $(tail -3 "$WORK/err.txt")" >&2; }
  tail -1 "$WORK/time.txt" | awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}'
}
min() { if [ -z "$1" ] || awk "BEGIN{exit !($2 < $1)}"; then echo "$2"; else echo "$1"; fi; }
max() { if [ "$2" -gt "$1" ]; then echo "$2"; else echo "$1"; fi; }

# The command of TOOL on archive kind KIND; nothing when the tool does not read it.
command_of() {
  local tool="$1" kind="$2" a="$WORK/$2.zip" p=()
  [ "$kind" = aes ] && p=(-P "$PASS")
  case "$tool" in
    ours) echo "$KU" -q -o "${p[@]}" -d "$O" "$a" ;;
    bsdtar) case "$kind" in aes | deflate64) ;; *) command -v bsdtar >/dev/null && echo bsdtar -xf "$a" -C "$O" ;; esac ;;
    7zz) command -v 7zz >/dev/null && { [ "$kind" = aes ] && echo 7zz x -y -p"$PASS" -o"$O" "$a" || echo 7zz x -y -o"$O" "$a"; } ;;
    unzip) case "$kind" in big | small | stored | deflate64 | bzip2) echo unzip -qo "$a" -d "$O" ;; esac ;;
  esac
}

TOOLS=(ours bsdtar 7zz unzip)
declare -A BEST PEAK CPU
describe() {
  local a="$WORK/$1.zip"
  echo "$(unzip -Z1 "$a" | grep -vc '/$') files, $(du -m "$a" | cut -f1) MB $1"
}
KINDS=(big small aes stored deflate64 bzip2 lzma xz zstd ppmd)
for kind in "${KINDS[@]}"; do
  wanted "$kind" || continue
  for _ in $(seq "$RUNS"); do
    for tool in "${TOOLS[@]}"; do
      cmd=$(command_of "$tool" "$kind" || true)
      [ -n "$cmd" ] || continue
      # The password never contains spaces, so word splitting gives the command back.
      read -r t m c < <(one_run $cmd)
      BEST[$kind,$tool]=$(min "${BEST[$kind,$tool]:-}" "$t")
      CPU[$kind,$tool]=$(min "${CPU[$kind,$tool]:-}" "$c")
      PEAK[$kind,$tool]=$(max "${PEAK[$kind,$tool]:-0}" "$m")
    done
  done
done

echo
echo "korvella-unzip beside its peers: best of $RUNS, seconds (ratio: ours / fastest peer)"
echo "(cpu ratio: the same for processor time, user and system, which a loaded machine disturbs less)"
printf '%-34s %8s %8s %8s %8s %8s %10s %10s %10s\n' archive ours bsdtar 7zz unzip ratio "cpu ratio" \
  "ours MB" "peers MB"
for kind in "${KINDS[@]}"; do
  wanted "$kind" || continue
  fastest="" fastest_cpu="" peers_peak=0 cells=()
  for tool in "${TOOLS[@]}"; do
    t="${BEST[$kind,$tool]:-}"
    cells+=("${t:--}")
    if [ "$tool" != ours ] && [ -n "$t" ]; then
      fastest=$(min "$fastest" "$t"); peers_peak=$(max "$peers_peak" "${PEAK[$kind,$tool]}")
      fastest_cpu=$(min "$fastest_cpu" "${CPU[$kind,$tool]}")
    fi
  done
  ratio=$(awk -v a="${BEST[$kind,ours]}" -v b="$fastest" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "-" }')
  cpu_ratio=$(awk -v a="${CPU[$kind,ours]}" -v b="$fastest_cpu" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "-" }')
  printf '%-34s %8s %8s %8s %8s %8s %10s %10.1f %10.1f\n' "$(describe "$kind")" "${cells[@]}" "$ratio" "$cpu_ratio" \
    "$(awk -v k="${PEAK[$kind,ours]}" 'BEGIN{print k/1024}')" "$(awk -v k="$peers_peak" 'BEGIN{print k/1024}')"
done
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- encrypted against plain, in turns --------------------------------------------------------
# The ratio of two runs is only as steady as the machine between them, so these take turns
# (encrypted, plain, 7zz, encrypted, ...); the ratio of the pair in each turn is reported by its
# median.
if [ "$TURNS" = 1 ]; then
  [ -f "$WORK/plain7.zip" ] ||
    (cd / && 7zz a -tzip -mm=Deflate -mx5 "$WORK/plain7.zip" @"$WORK/big.list" >/dev/null)
  [ -f "$WORK/aes.zip" ] ||
    (cd / && 7zz a -tzip -mm=Deflate -mx5 -mem=AES256 -p"$PASS" "$WORK/aes.zip" @"$WORK/big.list" >/dev/null)
  ratios=()
  for _ in $(seq "$RUNS"); do
    read -r te _ _ < <(one_run "$KU" -q -o -P "$PASS" -d "$O" "$WORK/aes.zip")
    read -r tp _ _ < <(one_run "$KU" -q -o -d "$O" "$WORK/plain7.zip")
    ratios+=("$(awk -v a="$te" -v b="$tp" 'BEGIN{printf "%.3f", a/b}')")
  done
  printf '%s\n' "${ratios[@]}" | sort -g |
    awk '{r[NR]=$1} END{printf "\nkorvella-unzip AES / the same files unencrypted, median of %d turns: %.2f\n", NR, (NR%2 ? r[(NR+1)/2] : (r[NR/2]+r[NR/2+1])/2)}'
fi
