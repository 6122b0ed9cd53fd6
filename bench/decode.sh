#!/usr/bin/env bash
# Decoding speed against the peers on the same streams, in one run:
# tamsel-dev decode vs mpeg2dec -o null vs ffmpeg -threads 1 -f null, single
# thread, output discarded. Runs alternate between the three programs so
# that load changes hit all of them alike; each run's CPU time (user +
# system, of 3 calls against the 10 ms resolution of the time records).
# Prints min and median per program and the ratios of the minima with their
# goals; exits 1 when a ratio misses its goal. BEFORE_DEV, another build of
# tamsel-dev (an earlier commit), joins the alternation: its figures and its
# ratio to TAMSEL_DEV are printed beside them, without a goal.
# Usage: bench/decode.sh TAMSEL_DEV FIXTURES_DIR [RUNS] [BEFORE_DEV]
set -euo pipefail
usage='usage: decode.sh TAMSEL_DEV FIXTURES_DIR [RUNS] [BEFORE_DEV]'
dev=${1:?$usage}
fx=${2:?$usage}
runs=${3:-7}
before=${4:-}
goal_mpeg2dec=0.8
goal_ffmpeg=0.5
. "$(dirname "$0")/cpu_runs.sh"

uptime
for s in bench_sd.m2v bench_hd.m2v bench_cif.m1v; do
  f="$fx/$s"
  [ -f "$f" ] || { echo "missing $f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
  : >"$tmp/ours"; : >"$tmp/m2d"; : >"$tmp/ff"; : >"$tmp/before"
  for _ in $(seq "$runs"); do
    [ -z "$before" ] || cpu_run 3 "$before" decode "$f" /dev/null >>"$tmp/before"
    cpu_run 3 "$dev" decode "$f" /dev/null >>"$tmp/ours"
    cpu_run 3 mpeg2dec -o null "$f" >>"$tmp/m2d"
    cpu_run 3 ffmpeg -nostdin -loglevel error -threads 1 -i "$f" -f null - >>"$tmp/ff"
  done
  cpu_compare "$s" "$tmp/ours" mpeg2dec "$tmp/m2d" "$goal_mpeg2dec" ffmpeg "$tmp/ff" "$goal_ffmpeg"
  o=$cpu_ours om=$cpu_ours_median m=${cpu_min[mpeg2dec]} g=${cpu_min[ffmpeg]}
  if [ -n "$before" ]; then
    read -r b bm < <(cpu_stat "$tmp/before")
    printf '  before=%s/%s: %.3f x mpeg2dec, %.3f x ffmpeg; now/before %.3f (min) %.3f (median)\n' "$b" "$bm" \
      "$(echo "$b / $m" | bc -l)" "$(echo "$b / $g" | bc -l)" "$(echo "$o / $b" | bc -l)" "$(echo "$om / $bm" | bc -l)"
  fi
done
exit $status
