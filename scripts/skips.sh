#!/usr/bin/env bash
# Lists the tests GoogleTest skipped, with the reason each gave, from CTest's
# log of the last run (ctest --output-on-failure shows nothing of them).
# Usage: scripts/skips.sh [BUILD/Testing/Temporary/LastTest.log]
log=${1:-build/asan/Testing/Temporary/LastTest.log}
[ -r "$log" ] || { echo "skips.sh: $log: no test log" >&2; exit 1; }
awk '
  /^\[ RUN      \] / { name = $4; reason = ""; want = 0; next }
  want && /^\[  SKIPPED \]/ { print "  " name ": " (reason == "" ? "(no reason given)" : reason); n++; want = 0; next }
  want { if ($0 != "") reason = reason (reason == "" ? "" : " ") $0; next }
  /: Skipped$/ && name != "" { want = 1; next }
  END { if (n) printf "%d test%s skipped\n", n, n == 1 ? "" : "s"; }
' "$log" | { out=$(cat); if [ -n "$out" ]; then echo "skipped tests:"; echo "$out"; fi; }
