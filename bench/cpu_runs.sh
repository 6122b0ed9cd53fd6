# Helpers for the benchmarks that compare processor time with peers; sourced
# after `set -euo pipefail`. Sourcing makes the scratch folder $tmp (gone at
# exit); cpu_check and cpu_compare set the exit status $status to 1 on a
# miss.
#
# cpu_run CALLS CMD...: user + system seconds of one call of CMD, averaged
#   over CALLS calls in a row (the time records have a 10 ms resolution, so
#   a short run is repeated rather than rounded).
# cpu_stat FILE: "min median" of the numbers in FILE, one a line.
# cpu_check NAME RATIO GOAL [NOTE]: prints the ratio beside its goal (and
#   the note); a ratio above the goal prints MISS.
# cpu_compare STREAM OURS [PEER FILE GOAL]...: the min and median of our
#   times (file OURS) and of each peer's, on one line, then each peer's
#   ratio of the minima against its goal, with the ratio of the medians.
#   Leaves our min and median in cpu_ours and cpu_ours_median, and each
#   peer's min in cpu_min[PEER].

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
declare -A cpu_min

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
  printf '  %-16s %.3f (goal <= %s) %s%s\n' "$1" "$2" "$3" "$verdict" "${4:+; $4}"
}

cpu_compare() {
  local stream=$1 line i
  read -r cpu_ours cpu_ours_median < <(cpu_stat "$2")
  shift 2
  local -a peers=() medians=() goals=()
  line="stream=$stream min/median s: ours=$cpu_ours/$cpu_ours_median"
  while [ $# -ge 3 ]; do
    local min median
    read -r min median < <(cpu_stat "$2")
    cpu_min[$1]=$min
    peers+=("$1") medians+=("$median") goals+=("$3")
    line+=" $1=$min/$median"
    shift 3
  done
  echo "$line"
  for i in "${!peers[@]}"; do
    cpu_check "x ${peers[$i]}" "$(echo "$cpu_ours / ${cpu_min[${peers[$i]}]}" | bc -l)" "${goals[$i]}" \
      "$(printf 'medians %.3f' "$(echo "$cpu_ours_median / ${medians[$i]}" | bc -l)")"
  done
}
