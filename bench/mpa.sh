#!/usr/bin/env bash
# MPEG audio decoding speed against the peers on the same streams, in one
# run: tamsel-dev mpa-decode vs mpg123 -t vs ffmpeg -threads 1 with the
# float decoder, three minutes of 44.1 kHz stereo as layer II (256 kbit/s)
# and layer III (192 kbit/s), output discarded. Runs alternate between the
# programs so that load changes hit all of them alike; each run's CPU time
# (user + system) is the mean of 5 calls. Prints min and median per program
# and the ratios of the minima with their goals; exits 1 when a ratio
# misses its goal.
# Usage: bench/mpa.sh TAMSEL_DEV FIXTURES_DIR [RUNS]
set -euo pipefail
usage='usage: mpa.sh TAMSEL_DEV FIXTURES_DIR [RUNS]'
dev=${1:?$usage}
fx=${2:?$usage}
runs=${3:-7}
goal_mpg123=1.0
goal_ffmpeg=1.0
command -v mpg123 >/dev/null || { echo "mpg123 is not installed" >&2; exit 2; }
. "$(dirname "$0")/cpu_runs.sh"

uptime
for kind in mp2 mp3; do
  f="$fx/mpa_bench.$kind"
  [ -f "$f" ] || { echo "missing $f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
  : >"$tmp/ours"; : >"$tmp/m123"; : >"$tmp/ff"
  for _ in $(seq "$runs"); do
    cpu_run 5 "$dev" mpa-decode "$f" /dev/null >>"$tmp/ours"
    cpu_run 5 mpg123 -q -t "$f" >>"$tmp/m123"
    cpu_run 5 ffmpeg -nostdin -loglevel error -threads 1 -c:a "${kind}float" -i "$f" -f null - >>"$tmp/ff"
  done
  cpu_compare "$kind" "$tmp/ours" mpg123 "$tmp/m123" "$goal_mpg123" ffmpeg "$tmp/ff" "$goal_ffmpeg"
done
exit $status
