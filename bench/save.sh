#!/usr/bin/env bash
# Save and trim speed against copies of the same warm files, wall-clock time,
# runs alternating with their peer and, with --base, with the previous build
# (RUNS, default 5; min and median printed):
#   es:       a 1 GB MPEG-2 elementary stream saved with two joins,
#             GOP-aligned (--gop-only --kind es), against cp: at most
#             1.1 x cp + 0.3 s a join;
#   es-fa:    the same stream saved frame-accurately with two joins and head
#             and tail trims (four cuts, each inside a GOP), against cp: at
#             most 1.1 x cp + 0.15 s a cut, and only pictures around the cuts
#             decoded or re-encoded;
#   dvd-fa:   a 630 MB and a 313 MB DVD program stream with MP2 audio saved
#             the same way (--kind dvd), against cp: at most 1.1 x cp +
#             0.15 s a cut;
#   gop-trim: GOP trim of a 1 GB 1920x1080 stream against cp: at most
#             1.2 x cp;
#   es-cut:   the cut of the same stream from its second GOP to its end
#             against cp: at most 1.2 x cp;
#   dvd:      the 630 MB DVD stream saved whole --gop-only against ffmpeg
#             -c copy -f dvd (printed, not judged: the peer writes no
#             navigation packs).
# With --base REV (a revision of this repository, built into a temporary
# worktree) or --base-dev PATH (a second tamsel-dev), each judged line also
# runs that build in the same rotation and asks our median to be no slower
# than its median (5 % allowed for noise).
# Each judged line compares the median of our times with the goal made from
# the median cp time; the script exits 1 when one misses.
# The inputs are made in WORK, each at least a minute of video: the streams
# repeat a 60 s encoded stream (each repeat a recording of its own: its time
# codes start again). They are kept there for the next run (default WORK:
# tamsel-bench-inputs/save in the temporary folder).
# Usage: bench/save.sh TAMSEL_DEV [WORK] [--base REV | --base-dev PATH]
set -euo pipefail
usage="usage: save.sh TAMSEL_DEV [WORK] [--base REV | --base-dev PATH]"
dev=${1:?$usage}
shift
work_arg=
base_rev=
base=
while [ $# -gt 0 ]; do
  case $1 in
    --base) base_rev=${2:?$usage}; shift 2 ;;
    --base-dev) base=${2:?$usage}; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) work_arg=$1; shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
. "$here/work_dir.sh"
bench_work_dir save "${work_arg:-${TMPDIR:-/tmp}/tamsel-bench-inputs/save}"
runs=${RUNS:-5}
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"

if [ -n "$base_rev" ]; then
  # The previous build: that revision's tamsel-dev, built apart from ours.
  repo=$(git -C "$here" rev-parse --show-toplevel)
  base_tree=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-bench-base.XXXXXX")
  trap 'git -C "$repo" worktree remove --force "$base_tree" >/dev/null 2>&1 || true; rm -rf "$base_tree"' EXIT
  git -C "$repo" worktree add --detach "$base_tree" "$base_rev" > /dev/null
  cmake -S "$base_tree" -B "$base_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_BENCH=OFF > /dev/null
  ninja -C "$base_tree/build" -j"${JOBS:-2}" tamsel-dev > /dev/null
  base=$base_tree/build/devtool/tamsel-dev
fi
[ -z "$base" ] || [ -x "$base" ] || { echo "no previous build at $base" >&2; exit 2; }

# repeat_to PIECE OUT BYTES: OUT holds copies of PIECE, cut at BYTES.
repeat_to() {
  : > "$2"
  while [ "$(stat -c %s "$2")" -lt "$3" ]; do cat "$1" >> "$2"; done
  truncate -s "$3" "$2"
}
es=$work/big.m2v
vob=$work/big.vob
vob_half=$work/half.vob
hd=$work/big1080.m2v
# Inputs of an older version of this script repeated 20 s pieces.
[ -e "$work/inputs-60s" ] || rm -f "$es" "$vob" "$vob_half" "$hd"
if [ ! -s "$es" ]; then
  $FF -f lavfi -i testsrc=size=720x576:rate=25:duration=60 -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M \
    -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video "$work/piece.m2v"
  # Closed GOPs join cleanly: the repeats form one decodable stream.
  repeat_to "$work/piece.m2v" "$es" 1000000000
  rm -f "$work/piece.m2v"
fi
for v in "$vob:630000000" "$vob_half:313000000"; do
  f=${v%%:*} bytes=${v##*:}
  if [ ! -s "$f" ] || [ "$(stat -L -c %s "$f")" -lt $(( bytes - 30000000 )) ]; then
    $FF -i "$es" -f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a -c:v copy -c:a mp2 -b:a 224k \
      -fs "$bytes" -shortest -f dvd "$f"
  fi
done
if [ ! -s "$hd" ]; then
  $FF -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 -c:v mpeg2video -b:v 20M -minrate 20M -maxrate 20M \
    -bufsize 9781248 -g 12 -bf 2 -f mpeg2video "$work/piece1080.m2v"
  repeat_to "$work/piece1080.m2v" "$hd" 1000000000
  rm -f "$work/piece1080.m2v"
fi
touch "$work/inputs-60s"
frames_of() { "$dev" describe "$1" | sed -n 's/.*frames=\([0-9]*\).*/\1/p' | head -1; }
ps_frames_of() {
  "$dev" file-info "$1" | sed -n 's/^video .* length=\([0-9.]*\).*/\1/p' | head -1 | awk '{ printf "%d", $1 * 25 }'
}
es_frames=$(frames_of "$es")
hd_frames=$(frames_of "$hd")
[ -n "$es_frames" ] && [ -n "$hd_frames" ] || { echo "cannot read the frame counts" >&2; exit 2; }

now() { date +%s.%N; }
wall() {  # seconds of wall-clock time of "$@"
  local s
  s=$(now)
  "$@" > /dev/null 2>&1
  awk -v a="$s" -v b="$(now)" 'BEGIN { printf "%.4f\n", b - a }'
}
stat_of() {  # min and median of the numbers in FILE
  sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.3f %.3f\n", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
missed=0
# judge NAME PEER_NAME FACTOR EXTRA_SECONDS [NOTE]: over the times pair left
# in $work/t_ours, t_peer and t_base, the goal FACTOR x peer median + EXTRA,
# and with a previous build no slower than it.
judge() {
  local goal verdict base_part=
  read -r o_min o_med <<< "$(stat_of "$work/t_ours")"
  read -r p_min p_med <<< "$(stat_of "$work/t_peer")"
  goal=$(awk -v p="$p_med" -v f="$3" -v x="$4" 'BEGIN { printf "%.3f", f * p + x }')
  verdict=$(awk -v o="$o_med" -v g="$goal" 'BEGIN { print (o <= g ? "ok" : "MISSED") }')
  if [ -n "$base" ]; then
    read -r b_min b_med <<< "$(stat_of "$work/t_base")"
    local b_verdict
    b_verdict=$(awk -v o="$o_med" -v b="$b_med" 'BEGIN { print (o <= 1.05 * b ? "ok" : "MISSED") }')
    [ "$b_verdict" = ok ] || verdict=MISSED
    base_part=$(printf '; previous build min %.3f median %.3f s, ratio %.2f (goal <= 1.05): %s' "$b_min" "$b_med" \
      "$(awk -v a="$o_med" -v b="$b_med" 'BEGIN { printf "%.2f", a / b }')" "$b_verdict")
  fi
  [ "$verdict" = ok ] || missed=1
  printf '%s: tamsel min %.3f median %.3f s; %s min %.3f median %.3f s; ratio of medians %.2f; goal <= %.3f s (%s x %s + %s s)%s: %s %s\n' \
    "$1" "$o_min" "$o_med" "$2" "$p_min" "$p_med" "$(awk -v a="$o_med" -v b="$p_med" 'BEGIN { printf "%.2f", a / b }')" \
    "$goal" "$3" "$2" "$4" "$base_part" "$verdict" "${5:-}"
}
# pair OUT -- ARGS... -- PEER...: runs the peer, tamsel-dev ARGS and (with a
# previous build) that build's tamsel-dev ARGS, in an order that turns each
# run, into $work/t_peer, t_ours and t_base.
pair() {
  local out=$1
  shift 2
  local args=() peer=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  peer=("$@")
  : > "$work/t_ours"
  : > "$work/t_peer"
  : > "$work/t_base"
  local order=(peer ours base) i who
  for i in $(seq "$runs"); do
    for who in "${order[@]}"; do
      case $who in
        peer) wall "${peer[@]}" >> "$work/t_peer" ;;
        ours) wall "$dev" "${args[@]}" >> "$work/t_ours" ;;
        base) [ -z "$base" ] || wall "$base" "${args[@]}" >> "$work/t_base" ;;
      esac
      rm -f "$out"
    done
    order=("${order[1]}" "${order[2]}" "${order[0]}")
  done
}
# counts_of ARGS...: the re-encoded and decoded counts of one save.
counts_of() {
  local out=${3:?}
  "$dev" "$@" | grep '^save ' | grep -o 'reencoded=[0-9]* decoded=[0-9]*' || true
  rm -f "$out"
}
cat "$es" "$vob" "$vob_half" "$hd" > /dev/null
echo "load: $(uptime)"
[ -z "$base" ] || echo "previous build: $base${base_rev:+ ($base_rev)}"

third=$(( es_frames / 3 ))
keep="0:$(( third - 100 )),$(( third )):$(( 2 * third - 100 )),$(( 2 * third )):$(( es_frames - 1 ))"
pair "$work/out.m2v" -- save "$es" "$work/out.m2v" --keep "$keep" --gop-only --kind es -- cp "$es" "$work/out.m2v"
judge "save es, two joins, GOP-aligned" cp 1.1 0.6

# Four cuts inside GOPs: head trim, two joins, tail trim.
keep_fa="5:$(( third - 95 )),$(( third + 7 )):$(( 2 * third - 93 )),$(( 2 * third + 4 )):$(( es_frames - 8 ))"
pair "$work/out.m2v" -- save "$es" "$work/out.m2v" --keep "$keep_fa" --kind es -- cp "$es" "$work/out.m2v"
judge "save es frame-accurate, four cuts" cp 1.1 0.6 "$(counts_of save "$es" "$work/out.m2v" --keep "$keep_fa" --kind es)"

for v in "$vob:630 MB" "$vob_half:313 MB"; do
  f=${v%%:*}
  vob_frames=$(ps_frames_of "$f")
  [ -n "$vob_frames" ] || { echo "cannot read the frame count of $f" >&2; exit 2; }
  vthird=$(( vob_frames / 3 ))
  keep_dvd="5:$(( vthird - 95 )),$(( vthird + 7 )):$(( 2 * vthird - 93 )),$(( 2 * vthird + 4 )):$(( vob_frames - 8 ))"
  pair "$work/out.vob" -- save "$f" "$work/out.vob" --keep "$keep_dvd" --kind dvd -- cp "$f" "$work/out.vob"
  judge "save ${v##*:} dvd with MP2 frame-accurate, four cuts" cp 1.1 0.6 \
    "$(counts_of save "$f" "$work/out.vob" --keep "$keep_dvd" --kind dvd)"
done

pair "$work/t.m2v" -- gop-trim "$hd" 0 "$hd_frames" "$work/t.m2v" -- cp "$hd" "$work/t.m2v"
judge "GOP trim of a 1 GB 1080 stream" cp 1.2 0
pair "$work/t.m2v" -- cut "$hd" 1 -1 "$work/t.m2v" -- cp "$hd" "$work/t.m2v"
judge "cut of a 1 GB 1080 stream, second GOP to the end" cp 1.2 0

pair "$work/out.vob" -- save "$vob" "$work/out.vob" --keep 0:999999999 --gop-only --kind dvd \
  -- $FF -i "$vob" -c copy -f dvd "$work/out.vob"
read -r a_min a_med <<< "$(stat_of "$work/t_ours")"
read -r f_min f_med <<< "$(stat_of "$work/t_peer")"
printf 'save dvd whole, GOP-aligned: tamsel min %.3f median %.3f s; ffmpeg -c copy min %.3f median %.3f s (not judged)\n' \
  "$a_min" "$a_med" "$f_min" "$f_med"
echo "load: $(uptime)"
exit "$missed"
