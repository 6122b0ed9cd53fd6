#!/usr/bin/env bash
# Save speed against copies of the same warm files, wall-clock time, runs
# alternating with their peer (RUNS, default 5; min and median printed):
#   es:     a 1 GB MPEG-2 elementary stream saved with two joins, GOP-aligned
#           (--gop-only --kind es), against cp: at most 1.1 x cp + 0.3 s a
#           join;
#   es-fa:  the same stream saved frame-accurately with two joins and head
#           and tail trims (four cuts, each inside a GOP), against cp: at most
#           1.1 x cp + 0.15 s a cut, and only pictures around the cuts
#           decoded or re-encoded;
#   dvd-fa: a 630 MB DVD program stream with MP2 audio saved the same way
#           (--kind dvd), against cp: at most 1.1 x cp + 0.15 s a cut;
#   dvd:    the DVD stream saved whole --gop-only against ffmpeg -c copy -f
#           dvd (printed, not judged: the peer writes no navigation packs).
# Each judged line compares the median of our times with the goal made from
# the median cp time; the script exits 1 when one misses.
# The inputs are made in WORK by repeating a short encoded stream (each repeat
# a recording of its own: its time codes start again) and kept there for the
# next run (default WORK: tamsel-bench-inputs/save in the temporary folder).
# Usage: bench/save.sh TAMSEL_DEV [WORK]
set -euo pipefail
dev=${1:?usage: save.sh TAMSEL_DEV [WORK]}
. "$(dirname "$0")/work_dir.sh"
bench_work_dir save "${2:-${TMPDIR:-/tmp}/tamsel-bench-inputs/save}"
runs=${RUNS:-5}
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
es=$work/big.m2v
vob=$work/big.vob
if [ ! -s "$es" ]; then
  $FF -f lavfi -i testsrc=size=720x576:rate=25:duration=20 -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M \
    -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video "$work/piece.m2v"
  # Closed GOPs join cleanly: the repeats form one decodable stream.
  : > "$es"
  while [ "$(stat -c %s "$es")" -lt 1000000000 ]; do cat "$work/piece.m2v" >> "$es"; done
  truncate -s 1000000000 "$es"
  rm -f "$work/piece.m2v"
fi
if [ ! -s "$vob" ] || [ "$(stat -L -c %s "$vob")" -lt 600000000 ]; then
  $FF -i "$es" -f lavfi -i sine=frequency=440:sample_rate=48000 -map 0:v -map 1:a -c:v copy -c:a mp2 -b:a 224k \
    -fs 630000000 -shortest -f dvd "$vob"
fi
frames_of() { "$dev" describe "$1" | sed -n 's/.*frames=\([0-9]*\).*/\1/p' | head -1; }
es_frames=$(frames_of "$es")
vob_frames=$("$dev" file-info "$vob" | sed -n 's/^video .* length=\([0-9.]*\).*/\1/p' | head -1 | awk '{ printf "%d", $1 * 25 }')
[ -n "$es_frames" ] && [ -n "$vob_frames" ] || { echo "cannot read the frame counts" >&2; exit 2; }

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
# judge NAME OURS_FILE PEER_FILE PEER_NAME EXTRA_SECONDS [NOTE]: goal 1.1 x peer median + EXTRA.
judge() {
  local goal verdict
  read -r o_min o_med <<< "$(stat_of "$2")"
  read -r p_min p_med <<< "$(stat_of "$3")"
  goal=$(awk -v p="$p_med" -v x="$5" 'BEGIN { printf "%.3f", 1.1 * p + x }')
  verdict=$(awk -v o="$o_med" -v g="$goal" 'BEGIN { print (o <= g ? "ok" : "MISSED") }')
  [ "$verdict" = ok ] || missed=1
  printf '%s: tamsel min %.3f median %.3f s; %s min %.3f median %.3f s; ratio of medians %.2f; goal <= %.3f s (1.1 x %s + %s s): %s %s\n' \
    "$1" "$o_min" "$o_med" "$4" "$p_min" "$p_med" "$(awk -v a="$o_med" -v b="$p_med" 'BEGIN { printf "%.2f", a / b }')" \
    "$goal" "$4" "$5" "$verdict" "${6:-}"
}
# pair OURS_FILE PEER_FILE OUT -- OURS... -- PEER...: alternating runs.
pair() {
  local of=$1 pf=$2 out=$3
  shift 3
  local ours=() peer=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  : > "$of"
  : > "$pf"
  for _ in $(seq "$runs"); do
    wall "${peer[@]}" >> "$pf"
    rm -f "$out"
    wall "${ours[@]}" >> "$of"
    rm -f "$out"
  done
}
cat "$es" "$vob" > /dev/null
echo "load: $(uptime)"

third=$(( es_frames / 3 ))
keep="0:$(( third - 100 )),$(( third )):$(( 2 * third - 100 )),$(( 2 * third )):$(( es_frames - 1 ))"
pair "$work/t_es" "$work/t_cp" "$work/out.m2v" "$dev" save "$es" "$work/out.m2v" --keep "$keep" --gop-only --kind es \
  -- cp "$es" "$work/out.m2v"
judge "save es, two joins, GOP-aligned" "$work/t_es" "$work/t_cp" cp 0.6

# Four cuts inside GOPs: head trim, two joins, tail trim.
keep_fa="5:$(( third - 95 )),$(( third + 7 )):$(( 2 * third - 93 )),$(( 2 * third + 4 )):$(( es_frames - 8 ))"
pair "$work/t_fa" "$work/t_cp" "$work/out.m2v" "$dev" save "$es" "$work/out.m2v" --keep "$keep_fa" --kind es \
  -- cp "$es" "$work/out.m2v"
line=$("$dev" save "$es" "$work/out.m2v" --keep "$keep_fa" --kind es | grep '^save ')
rm -f "$work/out.m2v"
judge "save es frame-accurate, four cuts" "$work/t_fa" "$work/t_cp" cp 0.6 "$(echo "$line" | grep -o 'reencoded=[0-9]* decoded=[0-9]*')"

vthird=$(( vob_frames / 3 ))
keep_dvd="5:$(( vthird - 95 )),$(( vthird + 7 )):$(( 2 * vthird - 93 )),$(( 2 * vthird + 4 )):$(( vob_frames - 8 ))"
pair "$work/t_dvd" "$work/t_cpv" "$work/out.vob" "$dev" save "$vob" "$work/out.vob" --keep "$keep_dvd" --kind dvd \
  -- cp "$vob" "$work/out.vob"
line=$("$dev" save "$vob" "$work/out.vob" --keep "$keep_dvd" --kind dvd | grep '^save ')
rm -f "$work/out.vob"
judge "save dvd with MP2 frame-accurate, four cuts" "$work/t_dvd" "$work/t_cpv" cp 0.6 \
  "$(echo "$line" | grep -o 'reencoded=[0-9]* decoded=[0-9]*')"

pair "$work/t_dvdw" "$work/t_ff" "$work/out.vob" "$dev" save "$vob" "$work/out.vob" --keep 0:999999999 --gop-only --kind dvd \
  -- $FF -i "$vob" -c copy -f dvd "$work/out.vob"
read -r a_min a_med <<< "$(stat_of "$work/t_dvdw")"
read -r f_min f_med <<< "$(stat_of "$work/t_ff")"
printf 'save dvd whole, GOP-aligned: tamsel min %.3f median %.3f s; ffmpeg -c copy min %.3f median %.3f s (not judged)\n' \
  "$a_min" "$a_med" "$f_min" "$f_med"
echo "load: $(uptime)"
exit "$missed"
