#!/usr/bin/env bash
# The audio window in the real Qt event loop (offscreen): a 10 ms heartbeat
# is never 50 ms late while a 48 kHz track opens and plays, while it seeks
# every 200 ms, while tracks are added (the 65-minute one among them) and a
# play list is saved and loaded, and while the equalizer changes every
# 100 ms. Sound goes into a WAVE file paced like a device. Prints the worst
# lateness per phase with a verdict; exit 1 on a miss. A release build gives
# the figures that count.
# Usage: bench/audio_window_loop.sh BUILD_DIR FIXTURES_DIR
set -euo pipefail
build=${1:?usage: audio_window_loop.sh BUILD_DIR FIXTURES_DIR}
fx=$(cd "${2:?usage: audio_window_loop.sh BUILD_DIR FIXTURES_DIR}" && pwd)
bin=$build/bench/bench_audio_window_loop
for f in aw_48000.mp2 aw_long.mp2 aw_3streams.mpg aw_2pid.ts; do
  [ -f "$fx/$f" ] || { echo "missing $fx/$f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
QT_QPA_PLATFORM=offscreen TAMSEL_CONFIG_DIR=$work TAMSEL_SOUND_FILE=$work/sound.wav TMPDIR=$work \
  "$bin" "$fx/aw_48000.mp2" "$fx/aw_long.mp2" "$fx/aw_3streams.mpg" "$fx/aw_2pid.ts" >"$work/out" || status=$?
while IFS= read -r line; do
  late=$(echo "$line" | sed 's/.*worst late \([-0-9.]*\) ms.*/\1/')
  printf '%s: %s\n' "$line" "$([ "$(echo "$late < 50" | bc -l)" = 1 ] && echo ok || echo MISS)"
done <"$work/out"
[ "$(wc -l <"$work/out")" -eq 5 ] || { echo "the run ended early (status $status)" >&2; status=1; }
bytes=$(stat -c %s "$work/sound.wav" 2>/dev/null || echo 0)
echo "sound written: $bytes bytes"
[ "$bytes" -gt 44 ] || { echo "no sound reached the file: MISS"; status=1; }
exit $status
