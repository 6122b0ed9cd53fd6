#!/usr/bin/env bash
# Lip sync as a viewer meets it, measured outside the program: a movie of
# blue pictures with a white flash and a 1 kHz beep at the same instants
# (every second), played by tamsel under Xvfb with its sound going to a
# PulseAudio null sink. One ffmpeg takes the picture (x11grab) and the
# sink's monitor together, both stamped by the system's wall clock, so
# neither the program's sound clock nor its frame timer takes part.
# Per run: the mean and spread of (beep - flash) over the flashes seen,
# and the beeps' spacing (a skipped stretch of sound shortens one, a
# stall lengthens it). Passes when every pair is within 45 ms either way
# and no beep interval is off by more than 30 ms. Installs pulseaudio
# when it is missing; LIP_SYNC_KEEP=1 keeps the captures.
# Usage: bench/lip_sync.sh BUILD_DIR [RUNS] [SECONDS]
set -euo pipefail
build=${1:?usage: lip_sync.sh BUILD_DIR [RUNS] [SECONDS]}
runs=${2:-10}
seconds=${3:-60}
app=$build/bin/tamsel
[ -x "$app" ] || { echo "no $app" >&2; exit 2; }
for tool in Xvfb xdotool import ffmpeg python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  echo "installing pulseaudio (the null sink the sound is measured at)" >&2
  { apt-get install -y --no-install-recommends pulseaudio pulseaudio-utils >/dev/null 2>&1 ||
    sudo -n apt-get install -y --no-install-recommends pulseaudio pulseaudio-utils >/dev/null 2>&1; } ||
    { echo "no sound server and none could be installed" >&2; exit 2; }
fi

work=$(mktemp -d /tmp/lip_sync.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${LIP_SYNC_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# The sound server of this run alone, a null sink as its default.
export XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse HOME=$work
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false \
  -L "module-native-protocol-unix auth-anonymous=1" -L "module-null-sink sink_name=lip rate=48000" \
  >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start: $(tail -3 "$work/pulse.log")" >&2; exit 2; }
pactl set-default-sink lip
# Silence played into the sink throughout: its monitor then runs without
# a break from before Play, and the beeps can be timed by their samples'
# place in it (below).
pacat --playback --raw --format=s16le --rate=48000 --channels=2 --device=lip </dev/zero >"$work/pacat.log" 2>&1 &
pids+=($!)

# Blue pictures (found on the screen by their colour), a white one and a
# 20 ms beep each second from 0.48 s (frame 12; the first picture is blue).
movie=$work/flash.mpg
ffmpeg -v error -f lavfi -i "color=0x2050a0:size=352x288:rate=25:duration=$((seconds + 2))" \
  -f lavfi -i "aevalsrc='if(lt(mod(t+0.52,1),0.02),0.5*sin(2*PI*1000*t),0)':c=stereo:s=48000:d=$((seconds + 2))" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,25),12)'" \
  -c:v mpeg2video -b:v 1500k -g 12 -bf 2 -c:a mp2 -b:a 128k -f vob "$movie"

Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

analyse() {
  python3 - "$1" "$2" <<'PY'
import re, sys
video, audio = sys.argv[1], sys.argv[2]
def series(path, key):
    out, t = [], None
    for line in open(path):
        m = re.search(r'pts:([0-9]+)', line)
        if m: t = int(m.group(1)) / 1e6; continue  # both in microseconds (settb)
        if key in line and t is not None:
            v = line.split('=')[1]
            out.append((t, float('-inf') if v.strip() in ('-inf', 'inf') else float(v)))
    return out
v = series(video, 'YAVG')
a = series(audio, 'RMS_level')
# Rising edges: a flash is a luma step up, a beep a level step over -30 dB.
flashes = [t for (t, y), (_, py) in zip(v[1:], v) if y > 180 and py <= 180]
# The sink's monitor runs without a break, one 48-sample chunk a
# millisecond, so a beep is timed by its chunk's place, anchored to the
# stamps of the capture's second half: the capture's own stamps wander
# while it starts and when the program's stream joins the sink (the first
# beep after Play was stamped 30-90 ms off though its samples lay exactly
# one second before the next beep's).
half = a[len(a) // 2:]
anchor = sorted(t - (i + len(a) // 2) * 0.001 for i, (t, _) in enumerate(half))[len(half) // 2] if half else 0.0
beeps = [anchor + i * 0.001 for i in range(1, len(a)) if a[i][1] > -30 and a[i - 1][1] <= -30]
offsets = []
for f in flashes:
    near = [b - f for b in beeps if abs(b - f) < 0.4]
    if near: offsets.append(min(near, key=abs))
gaps = [b - p for p, b in zip(beeps, beeps[1:])]
bad = [g for g in gaps if abs(g - 1.0) > 0.03]
if not offsets:
    print("no flash met its beep (%d flashes, %d beeps)" % (len(flashes), len(beeps))); sys.exit(1)
mean = sum(offsets) / len(offsets)
print("beep-flash %+.1f ms (min %+.1f, max %+.1f, %d pairs), %d beeps, %d intervals off by >30 ms%s" %
      (mean * 1000, min(offsets) * 1000, max(offsets) * 1000, len(offsets), len(beeps), len(bad),
       (": " + " ".join("%.3f" % g for g in bad)) if bad else ""))
sys.exit(0 if max(abs(o) for o in offsets) <= 0.045 and not bad and len(beeps) >= len(flashes) - 1 else 1)
PY
}

status=0
for run in $(seq "$runs"); do
  cfg=$work/cfg$run
  mkdir -p "$cfg"
  echo "Initial Window 0 1280 0 1024" >"$cfg/MPEG-Tamsel.cfg"
  TAMSEL_CONFIG_DIR=$cfg QT_QPA_PLATFORM=xcb "$app" "$movie" >"$work/app$run.log" 2>&1 &
  apid=$!
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --name ' - (.*/)?flash\.mpg$' 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "run $run: the editor did not open"; kill $apid; status=1; continue; }
  sleep 2
  # The picture: the blue area's bounding box in a screenshot.
  read -r px py pw ph < <(import -window root -depth 8 ppm:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
parts = d.split(b"\n", 3)
w, h = map(int, parts[1].split()); px = parts[3]
xs, ys = [], []
for y in range(60, h, 2):
    row = px[y * w * 3:(y + 1) * w * 3]
    for x in range(0, w, 2):
        r, g, b = row[3 * x:3 * x + 3]
        if abs(r - 0x20) < 14 and abs(g - 0x50) < 14 and abs(b - 0xa0) < 14: xs.append(x); ys.append(y)
print(min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))')
  cx=$((px + pw / 2 - 16)) cy=$((py + ph / 2 - 16))
  ffmpeg -v error -y -thread_queue_size 1024 -f x11grab -framerate 50 -video_size 32x32 -t "$seconds" -i "$DISPLAY.0+$cx,$cy" \
    -thread_queue_size 1024 -f pulse -fragment_size 960 -t "$seconds" -i lip.monitor -copyts \
    -map 0:v -vf "settb=AVTB,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=$work/v$run.txt" -f null - \
    -map 1:a -af "asettb=AVTB,asetnsamples=n=48,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=$work/a$run.txt" \
    -f null - >"$work/ffmpeg$run.log" 2>&1 &
  fpid=$!
  sleep 0.5
  xdotool windowfocus --sync "$win" key d 2>/dev/null || xdotool key d
  wait $fpid || true
  kill $apid 2>/dev/null || true
  wait $apid 2>/dev/null || true
  printf 'run %d: ' "$run"
  analyse "$work/v$run.txt" "$work/a$run.txt" || status=1
done
echo "load: $(uptime)"
exit $status
