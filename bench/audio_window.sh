#!/usr/bin/env bash
# The audio window's speed and responsiveness against the engine alone, in
# one run (a release build gives the figures that count):
#  - a tick (frames decoded and written to the sound ring) <= 1.2 x
#    `tamsel-dev track`'s decode of its frames + 1 ms (the bare decode in
#    process is shown beside it); the equalizer on <= 1.3 x off;
#  - the UI thread never held over 50 ms by a tick of a 48 kHz track with
#    the equalizer on;
#  - adding the 65-minute file and hearing it <= 1.2 x `tamsel-dev track`
#    of it + 100 ms (medians of RUNS processes each; an add is timed the
#    first time in its process, as a user meets it);
#  - a seek heard within 150 ms;
#  - five minutes of noise played into a WAVE file, alone and under a
#    resize drag's load on the UI thread, equal ffmpeg's decode, every
#    second of it, with no gap (length within one frame); the real window
#    resized under Xvfb is bench/audio_window_resize.sh.
# Prints a verdict per line; exit 1 on a miss.
# Usage: bench/audio_window.sh BENCH_AUDIO_WINDOW TAMSEL_DEV FIXTURES_DIR [RUNS]
set -euo pipefail
usage="usage: audio_window.sh BENCH_AUDIO_WINDOW TAMSEL_DEV FIXTURES_DIR [RUNS]"
bin=${1:?$usage}
dev=${2:?$usage}
fx=${3:?$usage}
runs=${4:-5}
track=$fx/aw_48000.mp2
long=$fx/aw_long.mp2
for f in "$track" "$long"; do
  [ -f "$f" ] || { echo "missing $f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "anoisesrc=c=pink:r=48000:a=0.3:d=300:s=5" \
  -ac 2 -c:a mp2 -b:a 224k -threads 1 "$work/five.mp2"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/five.mp2" -f s16le "$work/five.raw"

median_ms() {  # median wall milliseconds of "$@" over $runs runs
  local all=() t0
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    all+=("$((($(date +%s%N) - t0) / 1000))")
  done
  printf '%s\n' "${all[@]}" | sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)] / 1000}'
}
engine=$(median_ms "$dev" track "$long")
# The engine's decode of a tick's frames (5 at 48 kHz): the five minutes
# rendered less the track built, over its 12500 frames.
render=$(median_ms "$dev" track "$work/five.mp2" --out "$work/render.wav")
built=$(median_ms "$dev" track "$work/five.mp2")
dev_tick=$(echo "($render - $built) * 1000 / 12500 * 5" | bc -l)

out=$(TAMSEL_BENCH_TRACK=$track TAMSEL_BENCH_LONG=$long TAMSEL_BENCH_FIVE=$work/five.mp2 \
  TAMSEL_BENCH_FIVE_REF=$work/five.raw TAMSEL_BENCH_FIVE_OUT=$work/five.wav \
  "$bin" --benchmark_min_time=1 --benchmark_format=json 2>/dev/null)
# A field of a result by the benchmark's name, run options left off (the
# results carry different counters, which the CSV form refuses).
col() {
  echo "$out" | python3 -c 'import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b["name"] == sys.argv[1] or b["name"].startswith(sys.argv[1] + "/"): print(b[sys.argv[2]])' "$1" "$2"
}
status=0
verdict() {  # TEXT OK(1/0)
  printf '%s: %s\n' "$1" "$([ "$2" = 1 ] && echo ok || echo MISS)"
  [ "$2" = 1 ] || status=1
}
off=$(col BM_TickEqualizerOff real_time)
on=$(col BM_TickEqualizerOn real_time)
dec=$(col BM_DecodeTickFrames real_time)
verdict "$(printf 'tick %.0f us; decode of its frames: tamsel-dev track %.0f us, in process %.0f us; tick / (1.2 x %.0f + 1000) = %.2f' \
  "$off" "$dev_tick" "$dec" "$dev_tick" "$(echo "$off / (1.2 * $dev_tick + 1000)" | bc -l)")" \
  "$(echo "$off <= 1.2 * $dev_tick + 1000" | bc -l)"
verdict "$(printf 'equalizer on %.0f us / off %.0f us = %.2f (<= 1.3)' "$on" "$off" "$(echo "$on / $off" | bc -l)")" \
  "$(echo "$on <= 1.3 * $off" | bc -l)"
worst=$(col BM_LongestTick worst_ms)
verdict "$(printf 'longest tick, equalizer on, a minute of play: %.1f ms (<= 50)' "$worst")" \
  "$(echo "$worst <= 50" | bc -l)"
# The first add of a process, in RUNS processes.
firsts=("$(col BM_AddLongAndHear first_ms)")
for _ in $(seq 2 "$runs"); do
  one=$(TAMSEL_BENCH_LONG=$long "$bin" --benchmark_filter=BM_AddLongAndHear --benchmark_format=json 2>/dev/null)
  firsts+=("$(out=$one col BM_AddLongAndHear first_ms)")
done
add=$(printf '%s\n' "${firsts[@]}" | sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}')
again=$(col BM_AddLongAndHear median_ms)
verdict "$(printf '65-minute file added and heard: %.1f ms (again in the process %.1f), tamsel-dev track %.1f ms (<= 1.2 x + 100)' \
  "$add" "$again" "$engine")" "$(echo "$add <= 1.2 * $engine + 100" | bc -l)"
seek=$(col BM_SeekHeard worst_ms)
verdict "$(printf 'seek heard: worst %.1f ms (<= 150)' "$seek")" "$(echo "$seek <= 150" | bc -l)"
for arg in 0 1; do
  name=BM_FiveMinutes/$arg
  corr=$(col "$name" worst_second_corr)
  off_s=$(col "$name" seconds_off)
  diff=$(col "$name" length_diff_frames)
  verdict "$(printf 'five minutes %s: worst second %.5f, seconds off %.0f, length %+.2f frames' \
    "$([ $arg = 1 ] && echo "while resizing" || echo "alone")" "$corr" "$off_s" "$diff")" \
    "$(echo "$corr >= 0.999 && $off_s == 0 && $diff >= -1 && $diff <= 1" | bc -l)"
done
exit $status
