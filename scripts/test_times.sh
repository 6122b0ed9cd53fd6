#!/usr/bin/env bash
# Where a run's time goes, from CTest's log of the last run: each test
# executable's summed process time (its shards, start-ups included) and
# cases run, then the slowest cases by GoogleTest's own timing.
# Usage: scripts/test_times.sh [BUILD/Testing/Temporary/LastTest.log]
log=${1:-build/asan/Testing/Temporary/LastTest.log}
[ -r "$log" ] || { echo "test_times.sh: $log: no test log" >&2; exit 1; }
cases=$(mktemp)
trap 'rm -f "$cases"' EXIT
awk -v cases="$cases" '
  /^Command: "/ { exe = $2; gsub(/"/, "", exe); sub(/.*\//, "", exe); next }
  /^\[ +(OK|SKIPPED|FAILED) +\] [^ ]+ \([0-9]+ ms\)$/ && exe != "" {
    ms = $(NF - 1); sub(/^\(/, "", ms); c[exe]++; n++
    printf "%8.1f s  %s\n", ms / 1000, $(NF - 2) > cases
  }
  /^Test time = / && exe != "" { t[exe] += $4; p[exe]++; all += $4; procs++; exe = "" }
  END {
    printf "test time by executable (%d cases in %d processes, %.0f s in all):\n", n, procs, all
    for (e in t) printf "  %-22s %5d cases %4d procs %8.1f s\n", e, c[e], p[e], t[e] | "sort -k6 -rn"
  }
' "$log"
echo "slowest cases:"
sort -rn "$cases" | head -15
