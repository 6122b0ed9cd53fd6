#!/usr/bin/env bash
# AC-3 decoding speed against the peers on the same streams, in one run:
# tamsel-dev ac3-decode (stereo downmix to /dev/null), a52dec -o null and
# ffmpeg -threads 1 -downmix stereo -f null, run in turn so that load
# changes hit all of them alike; each run's CPU time (user + system) is the
# mean of CALLS calls. Prints min and median per program and the ratios of
# the minima with their goals; exits 1 when a ratio misses its goal.
#
# Judged on ten minutes of 5.1 at 448 kbit/s, made here on first use and
# kept in FIXTURES_DIR (ac3_bench_10min.ac3): tones under noise, so that
# most bins carry mantissas of every size, as music does. The 3-minute
# tones of the bench fixtures (ac3d_long_51.ac3) are timed too when present.
# Each peer's start-up, a run on a one-frame input, is printed beside its
# ratio; ffmpeg's is taken off its times (it is a large share of a short
# decode), a52dec's is too small to matter. Without a52dec, ffmpeg is held
# to a52dec's goal.
# Usage: bench/ac3.sh TAMSEL_DEV FIXTURES_DIR [RUNS]
set -euo pipefail
usage='usage: ac3.sh TAMSEL_DEV FIXTURES_DIR [RUNS]'
dev=${1:?$usage}
fx=${2:?$usage}
runs=${3:-7}
goal=0.8
have_a52=1
command -v a52dec >/dev/null || have_a52=0
. "$(dirname "$0")/cpu_runs.sh"

long=$fx/ac3_bench_10min.ac3
if [ ! -s "$long" ]; then
  # One minute made, then repeated: the frames are whole, so the copy is a
  # valid 10-minute stream at a tenth of the encoding time.
  e=""
  for k in 0 1 2 3 4 5; do
    e+="${e:+|}0.2*sin(2*PI*(220+170*$k)*t)*(1+0.5*sin(2*PI*0.3*t))+0.08*random($k)"
  done
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$e:c=5.1:s=48000:d=60" -c:a ac3 -b:a 448k "$tmp/minute.ac3"
  ffmpeg -nostdin -v error -y -stream_loop 9 -i "$tmp/minute.ac3" -c copy -f ac3 "$long.part"
  mv "$long.part" "$long"
fi
# One frame: 448 kbit/s at 48 kHz is 1792 bytes a frame.
head -c 1792 "$long" >"$tmp/one.ac3"

ours() { cpu_run "$1" "$dev" ac3-decode "$2" /dev/null; }
a52() { cpu_run "$1" a52dec -o null "$2"; }
ff() { cpu_run "$1" ffmpeg -nostdin -v error -threads 1 -downmix stereo -c:a ac3 -i "$2" -f null -; }

# bench NAME FILE CALLS: the paired runs and their ratios.
bench() {
  local name=$1 f=$2 calls=$3
  : >"$tmp/ours"; : >"$tmp/a52"; : >"$tmp/ff"; : >"$tmp/ff_start"; : >"$tmp/a52_start"
  for _ in $(seq "$runs"); do
    ours "$calls" "$f" >>"$tmp/ours"
    [ $have_a52 = 1 ] && a52 "$calls" "$f" >>"$tmp/a52"
    ff "$calls" "$f" >>"$tmp/ff"
    ff 3 "$tmp/one.ac3" >>"$tmp/ff_start"
    [ $have_a52 = 1 ] && a52 3 "$tmp/one.ac3" >>"$tmp/a52_start"
  done
  local ff_start a52_start ours_min ff_min a52_min x
  read -r ff_start x < <(cpu_stat "$tmp/ff_start")
  read -r ours_min x < <(cpu_stat "$tmp/ours")
  read -r ff_min x < <(cpu_stat "$tmp/ff")
  echo "stream=$name min s: ours=$ours_min ffmpeg=$ff_min (start-up $ff_start)"
  if [ $have_a52 = 1 ]; then
    read -r a52_start x < <(cpu_stat "$tmp/a52_start")
    read -r a52_min x < <(cpu_stat "$tmp/a52")
    cpu_check "x a52dec" "$(echo "$ours_min / $a52_min" | bc -l)" "$goal" "a52dec $a52_min s, start-up $a52_start s"
    printf '  %-16s %.3f (no goal)\n' "x ffmpeg-start" "$(echo "$ours_min / ($ff_min - $ff_start)" | bc -l)"
  else
    cpu_check "x ffmpeg-start" "$(echo "$ours_min / ($ff_min - $ff_start)" | bc -l)" "$goal" "a52dec not installed"
  fi
}

uptime
bench ac3_bench_10min "$long" 1
short=$fx/ac3d_long_51.ac3
if [ -f "$short" ]; then
  # Reported, not judged: on tones most bins are empty.
  judged=$status
  bench ac3d_long_51 "$short" 3
  status=$judged
fi
exit $status
