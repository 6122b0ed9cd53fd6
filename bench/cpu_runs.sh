# Helpers for the benchmarks that compare processor time with peers; sourced
# after `set -euo pipefail`. Sourcing makes the scratch folder $tmp (gone at
# exit); cpu_check and cpu_compare set the exit status $status to 1 on a
# miss.
#
# cpu_run CALLS CMD...: user + system seconds of one call of CMD, averaged
#   over CALLS calls in a row.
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
  # The children's resource usage, read through wait4 in microseconds: time(1)
  # prints hundredths, which moves a short decode's ratio by several per cent.
  # Counted from the interpreter's start: a python3 that is a wrapper script
  # (a version manager's shim) brings its own children's time along, a
  # tenth of a second a call that moved every ratio toward 1.
  python3 - "$@" <<'PY'
import resource, subprocess, sys
calls, cmd = int(sys.argv[1]), sys.argv[2:]
def used():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
before = used()
for _ in range(calls):
    if subprocess.call(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        sys.exit(1)
print("%.6f" % ((used() - before) / calls))
PY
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
