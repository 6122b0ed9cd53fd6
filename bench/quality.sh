#!/usr/bin/env bash
# Luma PSNR at equal rate against ffmpeg's slow MPEG-2 decisions
# (-mbd rd -trellis 2 -cmp 2 -subcmp 2), and encoding time against ffmpeg's
# defaults. Three 720x576 clips of 100 frames made here: noise (a test
# pattern under heavy grain), a mandelbrot zoom and a slow pan over a still
# picture; each at 1.5, 4 and 8 Mbit/s, constant rate, GOP 15/3 and the same
# decoder buffer for both (the one our encoder writes: 112 x 16 kbit, less
# at low rates where it keeps the buffer within 0.8 x rate x 16384 / 22500).
# One line per case (PSNR-Y of each against the source, the difference
# ours - ffmpeg, size ratio ours / ffmpeg to show both spent the rate), then
# the encoding time of all the cases (user + system; both single-threaded:
# our encoder has one thread, ffmpeg is held to one), ours against ffmpeg's
# defaults at the same rate, GOP and buffer: the programs alternate case by
# case, each run sums them, and the ratio of the medians of RUNS runs is
# judged (the ratio of the minima shown beside it, with the load).
# This is the time goal of coding with motion; bench/enc.sh times intra-only
# coding at a fixed quantiser, a different and lighter task.
# Goals: every difference >= 0 dB, time ratio <= 1.0; exits 1 on a miss.
# SET=sharp takes instead four sharp, fast-changing 720x576 clips of 150
# frames (life over a scrolling cellauto soft-lit on moving gradients, a
# cellauto alone, a mandelbrot zoom under grain, a fast pan with grain) at
# 1.5, 3 and 6 Mbit/s, where the goal is ffmpeg's PSNR-Y less 0.3 dB; each
# line then also gives the mean quantiser per picture type of both streams
# (a starved type shows there first).
# LONG=1 makes every clip 1500 frames (60 s; the pans turn back at the
# still's edges), named apart from the short ones: the time goal is judged
# there, where ffmpeg's start-up no longer flatters the ratio.
# The start-up of each program (the median of RUNS codings of a one-frame
# clip) is reported beside the time ratio, and the ratio with each case's
# start-up taken out of both sums.
# MODE: all (default), psnr (the quality lines only) or time (timing only).
# SEED (default 1) picks the noise clip's grain.
# Usage: bench/quality.sh TAMSEL_DEV WORK_DIR [RUNS] [MODE]
set -euo pipefail
usage="usage: quality.sh TAMSEL_DEV WORK_DIR [RUNS] [all|psnr|time]"
dev=${1:?$usage}
work=${2:?$usage}
runs=${3:-5}
mode=${4:-all}
case "$mode" in all | psnr | time) ;; *) echo "$usage" >&2; exit 2 ;; esac
mkdir -p "$work"
frames=100
long=${LONG:-0}
[ "$long" = 1 ] && frames=1500
sfx=$([ "$long" = 1 ] && echo _long || true)
gen() { ffmpeg -nostdin -loglevel error -y "$@"; }

# The gradients' colours and line are given and the grain is seeded:
# left random, each WORK folder got a clip of its own and the figures
# could not be compared.
seed=${SEED:-1}
clip_noise="$work/quality_noise_s$seed$sfx.y4m"
[ -f "$clip_noise" ] ||
  gen -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i gradients=size=720x576:rate=25:speed=0.05:c0=0x3050a0:c1=0xe0c040:x0=0:y0=0:x1=719:y1=575 \
    -filter_complex "[0][1]blend=all_mode=average,format=yuv420p,noise=alls=12:allf=t:all_seed=$seed" -frames:v $frames \
    -pix_fmt yuv420p "$clip_noise"
clip_zoom="$work/quality_zoom$sfx.y4m"
[ -f "$clip_zoom" ] ||
  gen -f lavfi -i mandelbrot=size=720x576:rate=25 -frames:v $frames -pix_fmt yuv420p "$clip_zoom"
clip_pan="$work/quality_slowpan$sfx.y4m"
if [ ! -f "$clip_pan" ]; then
  # A detailed still larger than the picture, crossed diagonally by two
  # pixels and one line a frame, turning back at its edges (long clips
  # only reach them).
  [ -f "$work/quality_still.png" ] ||
    gen -f lavfi -i mandelbrot=size=1280x960:rate=25:start_scale=0.5 -frames:v 1 "$work/quality_still.png"
  gen -loop 1 -framerate 25 -i "$work/quality_still.png" \
    -vf "crop=720:576:x='(iw-ow)-abs(mod(n*2,2*(iw-ow))-(iw-ow))':y='(ih-oh)-abs(mod(n,2*(ih-oh))-(ih-oh))',format=yuv420p" \
    -frames:v $frames "$clip_pan"
fi

rates=(1500000 4000000 8000000)
names=(noise zoom pan)
goal=0
if [ "${SET:-}" = sharp ]; then
  [ "$long" = 1 ] || frames=150
  clip_life="$work/sharp_life$sfx.y4m"
  [ -f "$clip_life" ] ||
    gen -f lavfi -i life=size=90x72:rate=25:mold=10:ratio=0.3:seed=7:death_color=#203040:life_color=#e0e0a0 \
      -f lavfi -i cellauto=rule=90:size=90x72:rate=25:scroll=1:seed=7 \
      -f lavfi -i gradients=size=720x576:rate=25:speed=0.05:c0=0x3050a0:c1=0xe0c040:x0=0:y0=0:x1=719:y1=575 \
      -filter_complex "[0]scale=720:576:flags=neighbor,format=yuv420p[l];[1]scale=720:576:flags=neighbor,format=yuv420p[c];[l][c]blend=all_mode=average[a];[2]format=yuv420p[g];[a][g]blend=all_mode=softlight,format=yuv420p" \
      -frames:v $frames "$clip_life"
  clip_cellauto="$work/sharp_cellauto$sfx.y4m"
  [ -f "$clip_cellauto" ] ||
    gen -f lavfi -i cellauto=rule=90:size=180x144:rate=25:scroll=1:seed=7 \
      -vf "scale=720:576:flags=neighbor,format=yuv420p" -frames:v $frames "$clip_cellauto"
  clip_zoomgrain="$work/sharp_zoomgrain$sfx.y4m"
  [ -f "$clip_zoomgrain" ] ||
    gen -f lavfi -i mandelbrot=size=720x576:rate=25 -vf "format=yuv420p,noise=alls=8:allf=t:all_seed=$seed" \
      -frames:v $frames "$clip_zoomgrain"
  clip_sports="$work/sharp_sports$sfx.y4m"
  if [ ! -f "$clip_sports" ]; then
    # A detailed still crossed by 12 pixels a frame (turning back at its
    # edges), under grain.
    [ -f "$work/sharp_still.png" ] || gen -f lavfi -i testsrc2=size=2560x720:rate=25 -frames:v 1 "$work/sharp_still.png"
    gen -loop 1 -framerate 25 -i "$work/sharp_still.png" \
      -vf "crop=720:576:x='(iw-ow)-abs(mod(n*12,2*(iw-ow))-(iw-ow))':y='72+40*sin(n/9)',format=yuv420p,noise=alls=10:allf=t:all_seed=$seed" \
      -frames:v $frames "$clip_sports"
  fi
  rates=(1500000 3000000 6000000)
  names=(life cellauto zoomgrain sports)
  goal=-0.3
fi
# The buffer our encoder writes for a rate (in 16 kbit units).
vbv_of() { awk -v r="$1" 'BEGIN {l = int(r * 0.7281777777777778); v = 112;
  if (v * 16384 >= l) v = int(int(0.8 * l) / 16384); print (v < 1 ? 1 : v)}'; }
ours_cmd() { # clip rate out
  "$dev" encode "$1" "$3" --bit-rate "$2" --vbv "$(vbv_of "$2")" --gop 15 3 >/dev/null
}
ff_cmd() { # clip rate out [decisions...]
  local clip=$1 rate=$2 out=$3
  shift 3
  gen -threads 1 -i "$clip" -c:v mpeg2video -threads 1 "$@" -b:v "$rate" -minrate "$rate" -maxrate "$rate" \
    -bufsize $(($(vbv_of "$rate") * 16384)) -g 15 -bf 2 "$out"
}
slow=(-mbd rd -trellis 2 -cmp 2 -subcmp 2)
psnr() {
  ffmpeg -nostdin -hide_banner -i "$1" -i "$2" -lavfi "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr" \
    -f null - 2>&1 | grep -o 'PSNR y:[0-9.inf]*' | cut -d: -f2
}

tmp=$(mktemp)
ours="$work/quality_ours.m2v" ff="$work/quality_ffmpeg.m2v"
trap 'rm -f "$tmp" "$ours" "$ff"' EXIT
miss=0
diffs=()
meanq() { "$dev" meanq "$1" | awk '{printf "%s/%s/%s", substr($2, 3), substr($3, 3), substr($4, 3)}'; }
[ "$mode" = time ] || for name in "${names[@]}"; do
  var="clip_$name"
  clip=${!var}
  for rate in "${rates[@]}"; do
    rm -f "$ours" "$ff"
    ours_cmd "$clip" "$rate" "$ours"
    ff_cmd "$clip" "$rate" "$ff" "${slow[@]}" 2>"$tmp"
    # ffmpeg goes on past an empty buffer: its figure then spends more than
    # the rate (see size_ratio).
    under=$(grep -c 'buffer underflow' "$tmp" || true)
    [ -s "$ours" ] && [ -s "$ff" ] || { echo "quality: no stream for $name at $rate" >&2; exit 1; }
    o=$(psnr "$clip" "$ours")
    f=$(psnr "$clip" "$ff")
    d=$(awk -v a="$o" -v b="$f" 'BEGIN {printf "%.3f", a - b}')
    diffs+=("$d")
    size=$(awk -v a="$(stat -c %s "$ours")" -v b="$(stat -c %s "$ff")" 'BEGIN {printf "%.3f", a / b}')
    ok=$(awk -v d="$d" -v g="$goal" 'BEGIN {print (d >= g) ? "ok" : "MISS"}')
    [ "$ok" = ok ] || miss=1
    echo "clip=$name rate=$rate ours=$o ffmpeg_rd=$f diff=$d goal>=$goal $ok size_ratio=$size" \
      "meanq_ipb ours=$(meanq "$ours") ffmpeg_rd=$(meanq "$ff") ffmpeg_underflows=$under"
  done
done
[ "$mode" = time ] || printf '%s\n' "${diffs[@]}" |
  awk '{s += $1; if (NR == 1 || $1 < m) m = $1} END {printf "mean diff=%.3f min diff=%.3f\n", s / NR, m}'

[ "$mode" = psnr ] && exit $miss

# Processor time of all the encodings, the programs alternating case by case.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
cpu() { # command...: its user + system seconds, children included
  local TIMEFORMAT='%U %S'
  { time "$@" 2>&3 >/dev/null; } 3>&2 2>"$tmp"
  awk '{print $1 + $2}' "$tmp"
}
# Start-up: each program on the first frame of the first clip.
one="$work/quality_one_frame.y4m"
first="clip_${names[0]}"
gen -i "${!first}" -frames:v 1 -pix_fmt yuv420p "$one"
trap 'rm -f "$tmp" "$ours" "$ff" "$one"' EXIT
uo=() uf=()
for _ in $(seq "$runs"); do
  uo+=("$(cpu ours_cmd "$one" "${rates[0]}" "$ours")")
  uf+=("$(cpu ff_cmd "$one" "${rates[0]}" "$ff")")
done
uom=$(printf '%s\n' "${uo[@]}" | median)
ufm=$(printf '%s\n' "${uf[@]}" | median)
to=() tf=()
for _ in $(seq "$runs"); do
  so=0 sf=0
  for name in "${names[@]}"; do
    var="clip_$name"
    clip=${!var}
    for rate in "${rates[@]}"; do
      so=$(awk -v a="$so" -v b="$(cpu ours_cmd "$clip" "$rate" "$ours")" 'BEGIN {print a + b}')
      sf=$(awk -v a="$sf" -v b="$(cpu ff_cmd "$clip" "$rate" "$ff")" 'BEGIN {print a + b}')
    done
  done
  to+=("$so")
  tf+=("$sf")
done
om=$(printf '%s\n' "${to[@]}" | median)
fm=$(printf '%s\n' "${tf[@]}" | median)
omin=$(printf '%s\n' "${to[@]}" | sort -g | head -1)
fmin=$(printf '%s\n' "${tf[@]}" | sort -g | head -1)
ratio=$(awk -v a="$om" -v b="$fm" 'BEGIN {printf "%.3f", a / b}')
ratio_min=$(awk -v a="$omin" -v b="$fmin" 'BEGIN {printf "%.3f", a / b}')
tok=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.0) ? "ok" : "MISS"}')
[ "$tok" = ok ] || miss=1
cases=$((${#names[@]} * ${#rates[@]}))
ratio_net=$(awk -v a="$om" -v b="$fm" -v u="$uom" -v v="$ufm" -v n="$cases" \
  'BEGIN {d = b - n * v; printf "%s", (d > 0 ? sprintf("%.3f", (a - n * u) / d) : "n/a")}')
echo "time ours_s=$om ffmpeg_default_s=$fm ratio=$ratio (min ratio=$ratio_min) goal<=1.0 $tok runs=$runs frames=$frames" \
  "startup ours_s=$uom ffmpeg_s=$ufm ratio_without_startup=$ratio_net" \
  "($(uptime | sed 's/.*load average/load/'))"
exit $miss
