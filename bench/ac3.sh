#!/usr/bin/env bash
# AC-3 decoding speed against the peers on the same stream, in one run: a
# 3-minute 5.1 stream at 448 kbit/s through tamsel-dev ac3-decode (stereo
# downmix to /dev/null), a52dec -o null and ffmpeg -threads 1 -downmix
# stereo -f null. Runs alternate between the programs; each run's CPU time
# (user + system) is the mean of 3 calls. Prints min and median per program
# and the ratios of the minima with their goals; exits 1 when a ratio
# misses its goal.
# Usage: bench/ac3.sh TAMSEL_DEV FIXTURES_DIR [RUNS]
set -euo pipefail
usage='usage: ac3.sh TAMSEL_DEV FIXTURES_DIR [RUNS]'
dev=${1:?$usage}
fx=${2:?$usage}
runs=${3:-7}
goal_a52dec=1.0
goal_ffmpeg=1.0
f=$fx/ac3d_long_51.ac3
[ -f "$f" ] || { echo "missing $f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
command -v a52dec >/dev/null || { echo "a52dec is not installed" >&2; exit 2; }
. "$(dirname "$0")/cpu_runs.sh"

uptime
: >"$tmp/ours"; : >"$tmp/a52"; : >"$tmp/ff"
for _ in $(seq "$runs"); do
  cpu_run 3 "$dev" ac3-decode "$f" /dev/null >>"$tmp/ours"
  cpu_run 3 a52dec -o null "$f" >>"$tmp/a52"
  cpu_run 3 ffmpeg -nostdin -v error -threads 1 -downmix stereo -c:a ac3 -i "$f" -f null - >>"$tmp/ff"
done
cpu_compare ac3 "$tmp/ours" a52dec "$tmp/a52" "$goal_a52dec" ffmpeg "$tmp/ff" "$goal_ffmpeg"
exit $status
