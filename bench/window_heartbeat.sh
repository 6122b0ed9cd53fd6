#!/usr/bin/env bash
# The window thread's 10 ms heartbeat while a 4 GB file is read at 50 ms
# per MiB (about 205 s each): a movie opening, the Insert dialog taking
# the file, the Batch Save Manager starting five projects that share it,
# the audio editor's insert (Test, then Apply) reading it and the audio
# Save dialog reading its clip's format; then the audio window playing
# the 65-minute track with the equalizer moving
# (bench/audio_window_loop.sh). Prints the worst gap of
# each; a gap of 50 ms or more is a miss unless most of it was the window
# thread waiting for a processor (the machine's stall, from the kernel's
# run-queue count): the gap less that wait is the program's own share.
# Usage: bench/window_heartbeat.sh BUILD_DIR FIXTURES_DIR
set -euo pipefail
build=${1:?usage: window_heartbeat.sh BUILD_DIR FIXTURES_DIR}
fixtures=${2:?usage: window_heartbeat.sh BUILD_DIR FIXTURES_DIR}
status=0
# The machine's own heartbeat beside it: a 10 ms sleep loop in another
# process. A gap both show is the machine's stall (a shared machine stops
# a process for a few hundred ms at times), not the program's.
python3 -c '
import time, signal, sys
worst = late = 0
def report(*_):
    print("[machine] 10 ms sleeps: worst gap %d ms (%d of 50 ms or more)" % (worst, late)); sys.exit(0)
signal.signal(signal.SIGTERM, report)
last = time.monotonic()
while True:
    time.sleep(0.01)
    now = time.monotonic(); gap = int((now - last) * 1000); last = now
    worst = max(worst, gap); late += gap >= 50
' &
machine=$!
QT_QPA_PLATFORM=offscreen TAMSEL_HEARTBEAT_MIB=${TAMSEL_HEARTBEAT_MIB:-4096} \
  "$build/tests/test_ui_audio" \
  --gtest_filter='HeartbeatTest.MovieOpening*:HeartbeatTest.InsertDialog*:HeartbeatTest.BatchOf*:HeartbeatTest.AudioEditorInsert*:HeartbeatTest.AudioSaveDialog*' |
  grep '^\[heartbeat\]' | { miss=0; while IFS= read -r line; do
    gap=$(echo "$line" | sed 's/.*worst gap \([0-9]*\) ms.*/\1/')
    queued=$(echo "$line" | sed -n 's/.*waited \([0-9]*\) ms for a processor.*/\1/p')
    own=$((gap - ${queued:-0}))
    if [ "$gap" -lt 50 ]; then verdict=ok
    elif [ "$own" -lt 50 ]; then verdict="ok (the machine's stall: the program's share $own ms)"
    else verdict=MISS miss=1; fi
    printf '%s: %s\n' "$line" "$verdict"
  done; exit $miss; } || status=1
kill $machine
wait $machine || true
"$(dirname "$0")/audio_window_loop.sh" "$build" "$fixtures" || status=$?
exit $status
