#!/usr/bin/env bash
# The windows' saves in one run, warm cache, wall-clock time:
#   1. an editor window's dialog save of a long MPEG-2 stream (1 GB by
#      default) with two joins inside GOPs, against tamsel-dev save of the
#      same ranges: at most 1.05 x tamsel-dev + 1 s, the window's 10 ms
#      heartbeat never 50 ms late;
#   2. Pause: the partial file stops growing within 1.5 s; Stop ends the job
#      within 1 s of the answer;
#   3. the Batch Save Manager's Save All of three rows against the three
#      dialog saves one by one: at most 1.05 x + 0.2 s a row;
#   4. the audio editor's save of a 10-minute track re-encoded at 48 kHz
#      while it plays into a WAVE file at the real clock's pace, against
#      tamsel-dev track --script "record ...": at most 1.1 x, no underrun of
#      the sound ring, no heartbeat 50 ms late.
# The sources are made once into WORK (default /tmp/tamsel-bench-ui-save).
# Each pair runs RUNS times (default 3), alternating with its peer. Prints
# a verdict per line; exit 1 on a miss. A release build gives the
# figures that count.
# Usage: bench/ui_save.sh TAMSEL_DEV BENCH_SAVE_JOBS [WORK] [BYTES]
set -euo pipefail
dev=${1:?usage: ui_save.sh TAMSEL_DEV BENCH_SAVE_JOBS [WORK] [BYTES]}
bench=${2:?usage: ui_save.sh TAMSEL_DEV BENCH_SAVE_JOBS [WORK] [BYTES]}
work=${3:-/tmp/tamsel-bench-ui-save}
bytes=${4:-1000000000}
mkdir -p "$work"
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
es=$work/big_$bytes.m2v
track=$work/ten_minutes.mp2
if [ ! -s "$es" ]; then
  $FF -f lavfi -i testsrc=size=720x576:rate=25:duration=20 -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M \
    -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video "$work/piece.m2v"
  # Closed GOPs join cleanly: the repeats form one decodable stream.
  n=$(( bytes / $(stat -c %s "$work/piece.m2v") + 1 ))
  # head ends the loop early: its broken pipe is no failure.
  { for _ in $(seq "$n"); do cat "$work/piece.m2v"; done | head -c "$bytes" > "$es"; } || true
  [ "$(stat -c %s "$es")" = "$bytes" ] || { echo "cannot make $es" >&2; exit 1; }
fi
if [ ! -s "$track" ]; then
  $FF -f lavfi -i "aevalsrc=0.4*sin(2*PI*(300+37*mod(floor(10*t)\,20))*t)|0.4*sin(2*PI*(900+53*mod(floor(10*t)\,20))*t):s=44100:d=600" \
    -c:a mp2 -b:a 224k "$track"
fi
frames=$("$dev" describe "$es" | sed -n 's/.*frames=\([0-9]*\).*/\1/p' | head -1)
[ -n "$frames" ] || frames=$(( $(stat -c %s "$es") / 40000 ))
third=$(( frames / 3 ))
# Two joins, each inside a GOP: the frames around them are re-encoded.
keep="5:$(( third - 95 )),$(( third + 7 )):$(( 2 * third - 93 )),$(( 2 * third + 4 )):$(( frames - 1 ))"
wall() {  # seconds of wall-clock time of "$@"; a failed run stops the bench
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err.txt" || { echo "failed: $* ($(cat "$work/err.txt"))" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
cat "$es" "$track" > /dev/null
status=0
verdict() { [ "$1" = 1 ] && echo ok || echo MISS; }

runs=${RUNS:-3}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The worse of a new reading and the worst so far; a failed reading (-1) stays.
worst() { echo "$1 $2" | awk '{ print ($1 > $2 || $1 < 0) ? $1 : $2 }'; }
# The label of one benchmark of the program: the row's last quoted field
# (an error's text when it failed).
label() {
  TAMSEL_BENCH_STREAM=$es TAMSEL_BENCH_KEEP=$keep TAMSEL_BENCH_TRACK=$track TAMSEL_BENCH_WORK=$work \
    "$bench" --benchmark_filter="$1" --benchmark_format=csv 2>/dev/null | grep '^"' | sed 's/.*"\([^"]*\)",*$/\1/'
  rm -f "$work/dialog.m2v" "$work/paused.m2v"* "$work"/row?.m2v "$work"/row?.rec "$work/saved.mp2" "$work/heard.wav"
}
num() {  # the number after a word of a label; -1 when it has none
  local v
  v=$(echo "$2" | sed -n "s/.*$1 \([-0-9.]*\).*/\1/p")
  echo "${v:--1}"
}

# Each pair runs RUNS times, alternating with its peer; medians compared,
# the worst heartbeat of all runs kept.
devs=() dialogs=() late=0 l=
for _ in $(seq "$runs"); do
  devs+=("$(wall "$dev" save "$es" "$work/dev.m2v" --keep "$keep" --kind es)")
  rm -f "$work/dev.m2v"
  l=$(label BM_DialogSave)
  dialogs+=("$(num save "$l")")
  late=$(worst "$(num 'heartbeat late' "$l")" "$late")
done
t_dev=$(median "${devs[@]}") t_dialog=$(median "${dialogs[@]}")
ok=$(echo "$t_dialog > 0 && $t_dialog <= 1.05 * $t_dev + 1 && $late >= 0 && $late < 50" | bc -l)
[ "$ok" = 1 ] || status=1
printf 'dialog save: %.2f s, tamsel-dev save %.2f s, ratio %.3f (<= 1.05 + 1 s), heartbeat late %.1f ms (medians of %d): %s\n' \
  "$t_dialog" "$t_dev" "$(echo "$t_dialog / $t_dev" | bc -l)" "$late" "$runs" "$(verdict "$ok")"

l=$(label BM_PauseThenStop)
grew=$(num grew "$l") stop=$(num stop "$l") late=$(num 'heartbeat late' "$l")
ok=$(echo "$grew >= 0 && $grew <= 1500 && $stop >= 0 && $stop <= 1000 && $late >= 0 && $late < 50" | bc -l)
[ "$ok" = 1 ] || status=1
printf 'pause and stop: %s (growth <= 1500 ms, stop <= 1000 ms): %s\n' "$l" "$(verdict "$ok")"

l=$(label BM_ThreeRowBatch)
batch=$(num batch "$l") singles=$(num 'three saves' "$l") late=$(num 'heartbeat late' "$l")
ok=$(echo "$batch > 0 && $singles > 0 && $batch <= 1.05 * $singles + 0.6 && $late >= 0 && $late < 50" | bc -l)
[ "$ok" = 1 ] || status=1
printf 'batch of 3 rows: %s (batch <= 1.05 x the three saves + 0.2 s a row): %s\n' "$l" "$(verdict "$ok")"

tracks=() audios=() late=0 under=0
for _ in $(seq "$runs"); do
  tracks+=("$(wall "$dev" track "$track" --script "record $work/dev.mp2 2 48000 2 192000 0 600")")
  rm -f "$work/dev.mp2"
  l=$(label BM_AudioSaveBesidePlayback)
  audios+=("$(num save "$l")")
  late=$(worst "$(num 'heartbeat late' "$l")" "$late")
  under=$(worst "$(num underruns "$l")" "$under")
done
t_track=$(median "${tracks[@]}") t_audio=$(median "${audios[@]}")
ok=$(echo "$t_audio > 0 && $t_audio <= 1.1 * $t_track && $under == 0 && $late >= 0 && $late < 50" | bc -l)
[ "$ok" = 1 ] || status=1
printf 'audio save beside playback: %.2f s, tamsel-dev track record %.2f s, ratio %.3f (<= 1.1), underruns %d, heartbeat late %.1f ms (medians of %d): %s\n' \
  "$t_audio" "$t_track" "$(echo "$t_audio / $t_track" | bc -l)" "$under" "$late" "$runs" "$(verdict "$ok")"
exit $status
