#!/usr/bin/env bash
# Re-encoding around cuts, one run: picture quality and the cost of a cut.
# The source, made once into WORK: 720x576 interlaced (top field first,
# each field its own moment) test pattern under heavy temporal grain,
# 8 Mbit/s constant rate, GOPs of 12 with two B pictures, 500 frames.
#   1. Quality: a frame-accurate save at the source's rate with six cuts
#      inside GOPs (--kind es); every output picture that is not its source
#      frame bit for bit (the re-encoded ones) against ffmpeg's decode of
#      that source frame. Goal: PSNR-Y of each >= 40 dB.
#   2. Cost of a cut: processor time (user + system) of that save less the
#      GOP-only save of the same ranges, per cut; medians of RUNS runs, the
#      two saves alternating. Goal: <= 0.15 s.
#   3. The same save into a DVD program stream: its result word (negative:
#      buffer underflows found by the multiplexer) and its size against
#      the GOP-only save of the same ranges. Goal: result 0.
# Prints one line per figure with its goal; exits 1 on a miss.
# Usage: bench/recut.sh TAMSEL_DEV [WORK] [RUNS]
set -euo pipefail
dev=${1:?usage: recut.sh TAMSEL_DEV [WORK] [RUNS]}
work=${2:-/tmp/tamsel-bench-recut}
runs=${3:-5}
mkdir -p "$work"
# The gradients' colours and line are given and the grain is seeded (SEED,
# default 1): left random, each WORK folder got a source of its own.
seed=${SEED:-1}
src=$work/noisy_interlaced_s$seed.m2v
if [ ! -s "$src" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=720x576:rate=50 \
    -f lavfi -i gradients=size=720x576:rate=50:speed=0.05:c0=0x3050a0:c1=0xe0c040:x0=0:y0=0:x1=719:y1=575 \
    -filter_complex "[0][1]blend=all_mode=average,format=yuv420p,noise=alls=12:allf=t:all_seed=$seed,tinterlace=interleave_top" \
    -frames:v 500 -c:v mpeg2video -threads 1 -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 12 -bf 2 \
    -flags +ilme+ildct -top 1 -sc_threshold 1000000000 -f mpeg2video "$src"
fi
keep="5:100,117:250,263:400"
cuts=6 # three range starts after frame 0 and three ends before the last frame, none on a GOP boundary
out=$work/cut.m2v
tmp=$(mktemp)
trap 'rm -f "$tmp" "$out" "$work/gop.m2v" "$work/cut.vob" "$work/stats.txt"' EXIT
miss=0

# 1. Quality of the re-encoded pictures.
line=$("$dev" save "$src" "$out" --keep "$keep" --kind es | grep '^save ')
sel=$(echo "$keep" | tr ',' '\n' | awk -F: '{printf "%sbetween(n\\,%d\\,%d)", (NR > 1 ? "+" : ""), $1, $2}')
ffmpeg -nostdin -hide_banner -loglevel error -i "$out" -i "$src" -lavfi \
  "[0:v]settb=1/25,setpts=N[a];[1:v]select='$sel',settb=1/25,setpts=N[b];[a][b]psnr=stats_file=$work/stats.txt" \
  -f null -
read -r count mean low below < <(awk '{
    for (i = 1; i <= NF; i++) { split($i, kv, ":"); if (kv[1] == "mse_y") m = kv[2]; if (kv[1] == "psnr_y") p = kv[2] }
    if (m > 0) { c++; s += p; if (c == 1 || p < low) low = p; if (p < 40) b++ }
  } END { printf "%d %.2f %.2f %d\n", c, c ? s / c : 0, c ? low : 0, b }' "$work/stats.txt")
ok=$(awk -v c="$count" -v l="$low" 'BEGIN {print (c > 0 && l >= 40) ? "ok" : "MISS"}')
[ "$ok" = ok ] || miss=1
echo "quality reencoded=$count psnr_y_mean=$mean psnr_y_min=$low below_40=$below goal: min>=40 $ok ($(echo "$line" |
  grep -o 'reencoded=[0-9]* decoded=[0-9]*'))"

# 2. Processor time of a cut.
cpu() { # seconds of user + system time of "$@"
  /usr/bin/time -f "%U %S" -o "$tmp" "$@" >/dev/null 2>&1
  awk '{print $1 + $2}' "$tmp"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
cat "$src" >/dev/null
fa=() go=()
for _ in $(seq "$runs"); do
  fa+=("$(cpu "$dev" save "$src" "$out" --keep "$keep" --kind es)")
  go+=("$(cpu "$dev" save "$src" "$work/gop.m2v" --keep "$keep" --kind es --gop-only)")
done
t_fa=$(printf '%s\n' "${fa[@]}" | median)
t_go=$(printf '%s\n' "${go[@]}" | median)
per=$(awk -v a="$t_fa" -v b="$t_go" -v n="$cuts" 'BEGIN {printf "%.3f", (a - b) / n}')
ok=$(awk -v p="$per" 'BEGIN {print (p <= 0.15) ? "ok" : "MISS"}')
[ "$ok" = ok ] || miss=1
echo "cost frame_accurate_s=$t_fa gop_only_s=$t_go cuts=$cuts per_cut_s=$per goal<=0.15 $ok runs=$runs"

# 3. The same save multiplexed for a DVD.
dvd=$("$dev" save "$src" "$work/cut.vob" --keep "$keep" --kind dvd --no-audio 2>/dev/null | grep '^save ')
gop=$("$dev" save "$src" "$work/gop.vob" --keep "$keep" --kind dvd --no-audio --gop-only 2>/dev/null | grep '^save ')
result=$(echo "$dvd" | grep -o 'result=[-0-9]*' | cut -d= -f2)
ok=$([ "$result" = 0 ] && echo ok || echo MISS)
[ "$ok" = ok ] || miss=1
echo "dvd result=$result goal: 0 $ok bytes=$(echo "$dvd" | grep -o 'bytes=[0-9]*' | cut -d= -f2)" \
  "gop_only_bytes=$(echo "$gop" | grep -o 'bytes=[0-9]*' | cut -d= -f2)"
rm -f "$work/gop.vob"
exit $miss
