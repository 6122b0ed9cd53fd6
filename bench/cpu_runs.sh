# Helpers for the benchmarks that compare processor time with peers; sourced
# after `set -euo pipefail`. cpu_run writes into the sourcing script's
# scratch folder $tmp; cpu_check sets its exit status $status.
#
# cpu_run CALLS CMD...: user + system seconds of one call of CMD, averaged
#   over CALLS calls in a row (the time records have a 10 ms resolution, so
#   a short run is repeated rather than rounded).
# cpu_stat FILE: "min median" of the numbers in FILE, one a line.
# cpu_check NAME RATIO GOAL: prints the ratio beside its goal; a ratio
#   above the goal prints MISS and sets status to 1.

cpu_run() {
  local calls=$1
  shift
  /usr/bin/time -f "%U %S" -o "$tmp/cpu_time" \
    sh -c 'n=$1; shift; i=0; while [ "$i" -lt "$n" ]; do "$@" || exit 1; i=$((i + 1)); done' sh "$calls" "$@" \
    >/dev/null 2>&1
  awk -v n="$calls" '{printf "%.5f\n", ($1 + $2) / n}' "$tmp/cpu_time"
}

cpu_stat() {
  sort -g "$1" | awk '{a[NR] = $1} END {printf "%.4f %.4f\n", a[1], a[int((NR + 1) / 2)]}'
}

cpu_check() {
  local verdict=ok
  if [ "$(echo "$2 > $3" | bc -l)" = 1 ]; then
    verdict=MISS
    status=1
  fi
  printf '  %-16s %.3f (goal <= %s) %s\n' "$1" "$2" "$3" "$verdict"
}
