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
# Besides the fixtures (short clips, where a peer's start-up is a large part
# of its time), two long streams made in WORK on the first run and kept
# there: a 60 s 720x576 interlaced stream at 8 Mbit/s and a 30 s 1920x1080
# interlaced one at 20 Mbit/s, judged against tighter goals. Each program's
# start-up, the time of a one-frame stream of the same size, is measured in
# the same alternation and printed beside the ratios.
# Usage: bench/decode.sh TAMSEL_DEV FIXTURES_DIR [RUNS] [BEFORE_DEV] [WORK]
#   (WORK defaults to tamsel-bench-inputs/decode in the temporary folder)
set -euo pipefail
usage='usage: decode.sh TAMSEL_DEV FIXTURES_DIR [RUNS] [BEFORE_DEV] [WORK]'
dev=${1:?$usage}
fx=${2:?$usage}
runs=${3:-7}
before=${4:-}
work=${5:-${TMPDIR:-/tmp}/tamsel-bench-inputs/decode}
. "$(dirname "$0")/cpu_runs.sh"

# The long streams, noisy so that the bits are spent on coefficients; the
# encoder's thread count fixed, so that every machine makes the same bits.
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
mkdir -p "$work"
long_stream() {  # NAME SIZE SECONDS RATE BUFSIZE
  local f=$work/$1
  if [ ! -s "$f" ]; then
    $FF -f lavfi -i "testsrc2=size=$2:rate=25:duration=$3" -vf noise=alls=12:allf=t -c:v mpeg2video \
      -b:v "$4" -minrate "$4" -maxrate "$4" -bufsize "$5" -g 12 -bf 2 -flags +ilme+ildct -top 1 \
      -threads 2 -f mpeg2video "$f.part"
    mv "$f.part" "$f"
  fi
  # its first picture alone: the start-up of a decoder on this size
  [ -s "${f%.m2v}_1.m2v" ] || $FF -i "$f" -c:v copy -frames:v 1 -f mpeg2video "${f%.m2v}_1.m2v"
}
long_stream sd60.m2v 720x576 60 8M 1835008
long_stream hd30.m2v 1920x1080 30 20M 9781248

# bench STREAM_PATH GOAL_MPEG2DEC GOAL_FFMPEG [ONE_FRAME_PATH]
bench() {
  local f=$1 one=${4:-} s
  s=$(basename "$f")
  [ -f "$f" ] || { echo "missing $f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
  : >"$tmp/ours"; : >"$tmp/m2d"; : >"$tmp/ff"; : >"$tmp/before"
  : >"$tmp/ours1"; : >"$tmp/m2d1"; : >"$tmp/ff1"
  for _ in $(seq "$runs"); do
    [ -z "$before" ] || cpu_run 3 "$before" decode "$f" /dev/null >>"$tmp/before"
    cpu_run 3 "$dev" decode "$f" /dev/null >>"$tmp/ours"
    cpu_run 3 mpeg2dec -o null "$f" >>"$tmp/m2d"
    cpu_run 3 ffmpeg -nostdin -loglevel error -threads 1 -i "$f" -f null - >>"$tmp/ff"
    if [ -n "$one" ]; then
      cpu_run 3 "$dev" decode "$one" /dev/null >>"$tmp/ours1"
      cpu_run 3 mpeg2dec -o null "$one" >>"$tmp/m2d1"
      cpu_run 3 ffmpeg -nostdin -loglevel error -threads 1 -i "$one" -f null - >>"$tmp/ff1"
    fi
  done
  cpu_compare "$s" "$tmp/ours" mpeg2dec "$tmp/m2d" "$2" ffmpeg "$tmp/ff" "$3"
  if [ -n "$one" ]; then
    printf '  start-up (one frame, min s): ours %s, mpeg2dec %s, ffmpeg %s\n' \
      "$(cpu_stat "$tmp/ours1" | cut -d' ' -f1)" "$(cpu_stat "$tmp/m2d1" | cut -d' ' -f1)" \
      "$(cpu_stat "$tmp/ff1" | cut -d' ' -f1)"
  fi
  o=$cpu_ours om=$cpu_ours_median m=${cpu_min[mpeg2dec]} g=${cpu_min[ffmpeg]}
  if [ -n "$before" ]; then
    read -r b bm < <(cpu_stat "$tmp/before")
    printf '  before=%s/%s: %.3f x mpeg2dec, %.3f x ffmpeg; now/before %.3f (min) %.3f (median)\n' "$b" "$bm" \
      "$(echo "$b / $m" | bc -l)" "$(echo "$b / $g" | bc -l)" "$(echo "$o / $b" | bc -l)" "$(echo "$om / $bm" | bc -l)"
  fi
}

uptime
for s in bench_sd.m2v bench_hd.m2v bench_cif.m1v; do
  bench "$fx/$s" 0.8 0.5
done
bench "$work/sd60.m2v" 0.78 0.55 "$work/sd60_1.m2v"
bench "$work/hd30.m2v" 0.78 0.55 "$work/hd30_1.m2v"
uptime
exit $status
