#!/usr/bin/env bash
# Sums the test time of each test executable from CTest's log of the last
# run: where a run's time goes, group by group. Each test runs in a process
# of its own, so a group's sum includes one start-up per test.
# Usage: scripts/test_times.sh [BUILD/Testing/Temporary/LastTest.log]
log=${1:-build/asan/Testing/Temporary/LastTest.log}
[ -r "$log" ] || { echo "test_times.sh: $log: no test log" >&2; exit 1; }
awk '
  /^Command: "/ { exe = $2; gsub(/"/, "", exe); sub(/.*\//, "", exe); next }
  /^Test time = / && exe != "" { t[exe] += $4; n[exe]++; all += $4; tests++; exe = "" }
  END {
    printf "test time by group (%d tests, %.0f s in all):\n", tests, all
    for (e in t) printf "  %-22s %5d tests %8.1f s\n", e, n[e], t[e] | "sort -k4 -rn"
  }
' "$log"
