#!/bin/sh
# bzip2 decoding speed on one core: korvella-unzip -t on a ZIP archive of bzip2 entries (made by
# 7zz with one thread), beside libbz2 (`bzip2 -dc` of the same files compressed by `bzip2 -9`)
# and 7zz's own test of the archive (one thread and all threads). Other work on the machine
# makes wall times noisy, so each is measured in processor time (perf stat's task-clock, all
# threads together), the commands taken in turns, and the best of RUNS is kept.
#
# usage: bench/compare_bzip2.sh [--runs N] [--old KORVELLA_UNZIP] [FILE ...]
#   FILE ...   the data (default: about 100 MB of this machine's libraries and headers)
#   --old      another korvella-unzip to time beside this build's (an older engine)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
korvella=${KORVELLA_UNZIP:-$here/build/bin/korvella-unzip}
runs=3
old=
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --old) old=$2; shift 2 ;;
    *) break ;;
    esac
done
for tool in perf 7zz bzip2; do
    command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
if [ $# -gt 0 ]; then
    cp "$@" "$work/src/"
else
    cp "$(ls -S /usr/lib/x86_64-linux-gnu/dri/*.so | head -n 1)" "$work/src/dri.so"
    (cd /usr/include && tar cf - . 2>/dev/null | head -c 75000000 >"$work/src/headers.tar")
fi
bytes=$(cat "$work"/src/* | wc -c)
cat "$work"/src/* | bzip2 -9 >"$work/all.bz2"
(cd "$work/src" && 7zz a -tzip -mm=BZip2 -mx9 -mmt=1 -bd "$work/x.zip" . >/dev/null)

set -- "korvella-unzip|$korvella -tq $work/x.zip" "libbz2 (bzip2 -dc)|bzip2 -dc $work/all.bz2" \
    "7zz t -mmt=1|7zz t -mmt=1 $work/x.zip" "7zz t|7zz t $work/x.zip"
[ -n "$old" ] && set -- "$@" "korvella-unzip (--old)|$old -tq $work/x.zip"
: >"$work/times"
i=0
while [ $i -lt "$runs" ]; do
    for case in "$@"; do
        name=${case%%|*}
        command=${case#*|}
        perf stat -e task-clock -x, -o "$work/perf" sh -c "$command >/dev/null"
        echo "$name|$(grep task-clock "$work/perf" | cut -d, -f1)" >>"$work/times"
    done
    i=$((i + 1))
done
echo "$bytes bytes, best of $runs runs (processor time):"
awk -F'|' -v bytes="$bytes" '
    { if (!($1 in best) || $2 < best[$1]) best[$1] = $2; if (!($1 in seen)) { seen[$1] = 1; order[n++] = $1 } }
    END { for (i = 0; i < n; i++) printf "  %-26s %8.0f ms  %6.1f MB/s\n", order[i], best[order[i]], bytes / 1e6 / (best[order[i]] / 1000) }
' "$work/times"
