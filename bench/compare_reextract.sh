#!/usr/bin/env bash
# Extracting an archive again over the files a first extraction left: korvella-unzip beside
# unzip, 7zz and bsdtar, each replacing every file. Each tool fills a folder of its own once,
# then extracts into it again in --runs rounds (the tools take turns within a round); the best
# time counts. Give archives that every peer reads (bench/compare_extract.sh --keep leaves
# big.zip and small.zip in its folder).
#
# Usage: bench/compare_reextract.sh [--runs N] ARCHIVE...
# KORVELLA_UNZIP names another build of the program; KORVELLA_BASELINE adds a column for a
# second build (one from before a change, say).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
KU="${KORVELLA_UNZIP:-$ROOT/build/bin/korvella-unzip}"
BASE="${KORVELLA_BASELINE:-}"
RUNS=5
if [ "${1:-}" = --runs ]; then RUNS="$2"; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [--runs N] ARCHIVE..." >&2; exit 2; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

tools=(ours unzip 7zz bsdtar)
[ -n "$BASE" ] && tools=(baseline "${tools[@]}")
run() { # tool archive folder
  case "$1" in
    ours) "$KU" -q -o "$2" -d "$3" ;;
    baseline) "$BASE" -q -o "$2" -d "$3" ;;
    unzip) unzip -qo "$2" -d "$3" ;;
    7zz) 7zz x -y -bd -o"$3" "$2" ;;
    bsdtar) bsdtar -xf "$2" -C "$3" ;;
  esac >/dev/null 2>&1
}

printf '%-28s' archive
for t in "${tools[@]}"; do printf '%10s' "$t"; done
printf '%10s\n' ratio
for a in "$@"; do
  declare -A best=()
  for t in "${tools[@]}"; do
    mkdir -p "$WORK/$t"
    run "$t" "$a" "$WORK/$t" || true
  done
  for ((r = 0; r < RUNS; r++)); do
    for t in "${tools[@]}"; do
      s=$(date +%s.%N)
      run "$t" "$a" "$WORK/$t" || true
      e=$(date +%s.%N)
      d=$(echo "$e - $s" | bc)
      if [ -z "${best[$t]:-}" ] || [ "$(echo "$d < ${best[$t]}" | bc)" = 1 ]; then best[$t]=$d; fi
    done
  done
  printf '%-28s' "$(basename "$a")"
  fastest=""
  for t in "${tools[@]}"; do
    printf '%10.2f' "${best[$t]}"
    case "$t" in ours | baseline) ;; *)
      if [ -z "$fastest" ] || [ "$(echo "${best[$t]} < $fastest" | bc)" = 1 ]; then fastest=${best[$t]}; fi ;;
    esac
  done
  printf '%10.2f\n' "$(echo "${best[ours]} / $fastest" | bc -l)"
  unset best
  rm -rf "${WORK:?}"/*
done
