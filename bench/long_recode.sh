#!/usr/bin/env bash
# A long save coded again whole: a 4-minute PAL DVD (720x576 MPEG-2 at
# 6 Mbit/s, AC-3 sound) saved at 3 Mbit/s into a program stream, a
# transport stream and an MPEG-1 system stream (MPEG-1 video), one run each.
# Judged for each kind:
#   - the save completes (exit 0, status=done, every frame re-encoded);
#   - ffprobe's audio and video durations differ by at most one audio frame;
#   - the progress printed (--progress) passes 10 %, 50 % and 90 %;
#   - peak resident memory (/usr/bin/time -v) below 400 MB: the sound joins
#     the re-encoded video GOP by GOP, so memory does not grow with length.
# Printed besides: wall time, frames per second, the longest wait between
# two progress lines, the most bytes the multiplexer held for one stream.
# Exits 1 when a judgement misses. The input is made with ffmpeg in WORK
# and kept there for the next run (default: a fresh folder, removed).
# Usage: bench/long_recode.sh TAMSEL_DEV [WORK] [SECONDS]   (a Release build; SECONDS default 240)
set -euo pipefail
dev=${1:?usage: long_recode.sh TAMSEL_DEV [WORK] [SECONDS]}
. "$(dirname "$0")/work_dir.sh"
bench_work_dir long_recode "${2:-}"
seconds=${3:-240}
frames=$((seconds * 25))
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
vob=$work/long-$seconds.vob
if [ ! -s "$vob" ]; then
  $FF -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" -map 0:v -map 1:a \
    -vf noise=alls=8:allf=t -target pal-dvd -b:v 6M -maxrate 8M -c:a ac3 -b:a 192k "$vob"
fi

now() { date +%s.%N; }
# Seconds from the first packet's time stamp to the last one's end, of the
# first stream of the type (v or a).
span() {
  ffprobe -v error -select_streams "$2:0" -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, '$1 != "" && $1 != "N/A" { if (!n++ || $1 < a) a = $1; e = $1 + $2; if (e > b) b = e } END { printf "%.4f", b - a }'
}
# Seconds of one frame of the file's first audio stream.
audio_frame() {
  ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 "$1" |
    awk -F, 'NF >= 2 && !done { n = $1 == "ac3" ? 1536 : 1152; printf "%.4f", n / $2; done = 1 }'
}

missed=0
for kind in ps ts mpeg1; do
  out=$work/out.$kind
  extra=""
  [ "$kind" = mpeg1 ] && extra="--mpeg 1"
  rm -f "$out"
  t0=$(now)
  # Each progress line gets the time it was seen.
  set +e
  /usr/bin/time -v -o "$work/time.txt" "$dev" save "$vob" "$out" --keep "0:$((frames - 1))" --kind "$kind" \
    --bit-rate 3000000 $extra --progress > "$work/save.txt" 2> >(while read -r l; do echo "$(now) $l"; done > "$work/progress.txt")
  rc=$?
  set -e
  t1=$(now)
  sleep 0.2  # the stamping loop drains
  line=$(tail -n1 "$work/save.txt")
  status=$(sed -n 's/.* status=\([a-z]*\).*/\1/p' <<< "$line")
  reencoded=$(sed -n 's/.* reencoded=\([0-9]*\).*/\1/p' <<< "$line")
  held=$(sed -n 's/.* held=\([0-9]*\).*/\1/p' <<< "$line")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt")
  seen=$(awk '$2 == "progress" { sub("%", "", $3); print $3 }' "$work/progress.txt" | tr '\n' ' ')
  gap=$(awk -v s="$t0" '$2 == "progress" { if ($1 - s > g) g = $1 - s; s = $1 } END { printf "%.2f", g }' "$work/progress.txt")
  verdict=ok
  why=""
  if [ "$rc" != 0 ] || [ "$status" != done ] || [ "${reencoded:-0}" != "$frames" ]; then
    verdict=MISSED
    why="$why; exit $rc status ${status:-none} reencoded ${reencoded:-?} of $frames ($(grep -v '^progress' "$work/progress.txt" | tail -n1 | cut -d' ' -f2-))"
  fi
  video=0 audio=0 tol=0
  if [ -s "$out" ]; then
    video=$(span "$out" v)
    audio=$(span "$out" a)
    tol=$(audio_frame "$out")
  fi
  if ! awk -v v="$video" -v a="$audio" -v t="$tol" 'BEGIN { d = v - a; if (d < 0) d = -d; exit !(v > 0 && d <= t + 1e-4) }'; then
    verdict=MISSED
    why="$why; video $video s against audio $audio s"
  fi
  for p in 10 50 90; do
    grep -qw "$p" <<< "$seen" || { verdict=MISSED; why="$why; no progress line at $p %"; }
  done
  if ! awk -v r="$rss" 'BEGIN { exit !(r > 0 && r < 400) }'; then
    verdict=MISSED
    why="$why; peak RSS $rss MB"
  fi
  [ "$verdict" = ok ] || missed=1
  printf '%s: %d frames in %.1f s (%.1f frames/s); video %s s, audio %s s (one audio frame %s s); peak RSS %s MB; held %s bytes; %d progress lines, longest wait %s s: %s%s\n' \
    "$kind" "$frames" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    "$(awk -v a="$t0" -v b="$t1" -v f="$frames" 'BEGIN { print f / (b - a) }')" "$video" "$audio" "$tol" "$rss" \
    "${held:-?}" "$(wc -w <<< "$seen")" "$gap" "$verdict" "$why"
  rm -f "$out"
done
exit "$missed"
