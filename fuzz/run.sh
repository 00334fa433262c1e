#!/bin/sh
# Runs one fuzz target at the lowest priority until it has used CPU_SECONDS of processor time,
# then interrupts it (libFuzzer prints its final statistics on the way out).
#
# usage: fuzz/run.sh BUILD_DIR TARGET CPU_SECONDS CORPUS_DIR LOG [libFuzzer options ...]
#
# The log holds libFuzzer's own lines ("#N ... exec/s: ...", and "stat::number_of_executed_units"
# at the end) and, every minute and at the end, a line "cpu_seconds: S" with the processor time
# the run has used so far. Crashing inputs are written next to the log as TARGET-crash-*.
set -u
build=$1 target=$2 limit=$3 corpus=$4 log=$5
shift 5
mkdir -p "$corpus"
artifacts=$(dirname "$log")/$target-
# Both the fuzzer and this script write to the log, so both append.
: >"$log"
nice -n 19 "$build/bin/$target" -print_final_stats=1 -artifact_prefix="$artifacts" "$@" \
    "$corpus" >>"$log" 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
used=0
n=0
while kill -0 "$pid" 2>/dev/null; do
    sleep 10
    stat=$(cat /proc/$pid/stat 2>/dev/null) || break
    # utime and stime are fields 14 and 15; the name (field 2) has no spaces here.
    used=$(echo "$stat" | awk -v t="$ticks" '{ print int(($14 + $15) / t) }')
    n=$((n + 1))
    [ $((n % 6)) -eq 0 ] && echo "cpu_seconds: $used" >>"$log"
    if [ "$used" -ge "$limit" ]; then
        kill -INT "$pid"
        break
    fi
done
wait "$pid"
status=$?
echo "cpu_seconds: $used" >>"$log"
echo "exit_status: $status" >>"$log"
