#!/usr/bin/env bash
# File walks against plain reads and copies of the same warm files, wall-clock
# time of runs alternating with their peer (RUNS, default 5); each line gives
# min and median of both and the median of the paired ratios, judged against
# its goal:
#   GOP index walk (tamsel-dev gops) of a 1 GB 1920x1080 20 Mbit/s elementary
#     stream                                  vs cat FILE > /dev/null  <= 1.6
#   the same of a 650 MB DVD-like program stream with AC-3 and MP2
#                                             vs cat FILE > /dev/null  <= 1.6
#   elementary-stream cut of the 1 GB stream (GOP 1 to the last)
#                                             vs cp FILE COPY          <= 1.2
#   GOP trim of the 1 GB stream               vs cp FILE COPY          <= 1.2
#   GOP trim of a 300 MB stream joined from 150 recordings whose time codes
#     start again (a fresh process: the opening is timed)
#                                             vs cp FILE COPY          <= 1.5
#   the exact frame count at open (tamsel-dev describe, what an editor
#     window's background walk reads) of the 150-part join and of the 1 GB
#     stream                                  vs cat FILE > /dev/null  <= 1.5
# and the resident memory of a whole-file decode (tamsel-dev decode) of the
# 1 GB stream, goal under 100 MB.
# The inputs repeat short encoded clips; they are made in WORK and kept there
# for the next run (default: tamsel-bench-inputs/walks in the temporary
# folder).
# Exits 1 when a line misses its goal.
# Usage: bench/walks.sh [BUILD_DIR] [WORK]   (a Release build; default build/rel)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/rel}" && pwd)
dev=$build/devtool/tamsel-dev
[ -x "$dev" ] || { echo "no tamsel-dev in $build" >&2; exit 1; }
runs=${RUNS:-5}
. "$(dirname "$0")/work_dir.sh"
bench_work_dir walks "${2:-${TMPDIR:-/tmp}/tamsel-bench-inputs/walks}"
cd "$work"
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"

# Grain makes the slices look like camera pictures: 0x01 and 0x00 bytes
# every few dozen bytes, which is what the header search has to get past.
[ -s clip1080.m2v ] || $FF -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -vf noise=alls=12:allf=t \
  -c:v mpeg2video -b:v 20M -minrate 20M -maxrate 20M -bufsize 9781248 -g 12 -bf 2 -f mpeg2video clip1080.m2v
[ -s clip.vob ] || $FF -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 -f lavfi -i sine=sample_rate=48000:duration=20 \
  -map 0:v -map 1:a -map 1:a -vf noise=alls=12:allf=t -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M \
  -bufsize 1835008 -g 15 -bf 2 -c:a:0 ac3 -c:a:1 mp2 -f vob clip.vob
# One two-second recording: each copy of it starts its time codes again.
[ -s rec.m2v ] || $FF -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -c:v mpeg2video -b:v 8M -minrate 8M \
  -maxrate 8M -bufsize 1835008 -g 12 -bf 2 -f mpeg2video rec.m2v
repeat() {  # PIECE OUT BYTES
  [ -s "$2" ] && [ "$(stat -L -c %s "$2")" -ge "$3" ] && return
  : > "$2"
  while [ "$(stat -L -c %s "$2")" -lt "$3" ]; do cat "$1" >> "$2"; done
}
repeat clip1080.m2v es1g.m2v $((1 << 30))
repeat clip.vob ps650.vob 650000000
[ -s joined150.m2v ] || for _ in $(seq 150); do cat rec.m2v; done > joined150.m2v

now() { date +%s.%N; }
missed=0
# pairs OUT -- OURS... -- PEER...: alternating runs, one "peer ours" line each.
pairs() {
  local out=$1
  shift 2
  local ours=() peer=() t0 t1 t2 t3
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  : > "$out"
  for _ in $(seq "$runs"); do
    rm -f copy.out cut.out trim.out
    t0=$(now); "${peer[@]}"; t1=$(now)
    # The peer's copy goes before ours runs, as ours goes before the next
    # peer: a gigabyte of its pages waiting for the disk would otherwise
    # push the system's write-back onto our run alone.
    rm -f copy.out
    t2=$(now); "${ours[@]}" > /dev/null; t3=$(now)
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN { printf "%.6f %.6f %.6f\n", b - a, d - c, (d - c) / (b - a) }' >> "$out"
  done
  rm -f copy.out cut.out trim.out
}
col() {  # FILE COLUMN: min and median
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
report() {  # FILE WHAT PEER GOAL
  local o p r verdict
  o=$(col "$1" 2)
  p=$(col "$1" 1)
  r=$(col "$1" 3)
  verdict=$(awk -v r="${r#* }" -v g="$4" 'BEGIN { print (r <= g ? "ok" : "MISSED") }')
  [ "$verdict" = ok ] || missed=1
  printf '%s: min %s median %s s; %s: min %s median %s s; paired ratio min %s median %s (goal <= %s): %s\n' \
    "$2" ${o% *} ${o#* } "$3" ${p% *} ${p#* } ${r% *} ${r#* } "$4" "$verdict"
}
read_all() { cat "$1" > /dev/null; }
cat_to() { cat "$1" > copy.out; }

echo "load: $(uptime)"
read_all es1g.m2v
pairs t.txt -- "$dev" gops es1g.m2v -- read_all es1g.m2v
report t.txt "GOP walk, 1 GB elementary stream" "cat" 1.6

read_all ps650.vob
pairs t.txt -- "$dev" gops ps650.vob -- read_all ps650.vob
report t.txt "GOP walk, 650 MB program stream" "cat" 1.6

read_all es1g.m2v
pairs t.txt -- "$dev" cut es1g.m2v 1 -1 cut.out -- cp es1g.m2v copy.out
report t.txt "cut of 1 GB, GOP 1 to the last" "cp" 1.2

frames=$("$dev" describe es1g.m2v | sed -n 's/.*frames=\([0-9]*\).*/\1/p' | head -1)
pairs t.txt -- "$dev" gop-trim es1g.m2v 0 "${frames:-100000}" trim.out -- cp es1g.m2v copy.out
report t.txt "GOP trim, 1 GB" "cp" 1.2

read_all joined150.m2v
frames=$("$dev" describe joined150.m2v | sed -n 's/.*frames=\([0-9]*\).*/\1/p' | head -1)
pairs t.txt -- "$dev" gop-trim joined150.m2v 0 "${frames:-100000}" trim.out -- cp joined150.m2v copy.out
report t.txt "GOP trim, 150 joined recordings" "cp" 1.5

pairs t.txt -- "$dev" describe joined150.m2v -- read_all joined150.m2v
report t.txt "exact count at open, 150 joined recordings" "cat" 1.5
read_all es1g.m2v
pairs t.txt -- "$dev" describe es1g.m2v -- read_all es1g.m2v
report t.txt "exact count at open, 1 GB" "cat" 1.5

# Quarter size: the same reads of the whole file at a quarter of the decoding.
rss=$( { /usr/bin/time -f '%M' "$dev" decode es1g.m2v /dev/null --size quarter > /dev/null; } 2>&1 | tail -1)
verdict=$(awk -v r="$rss" 'BEGIN { print (r + 0 > 0 && r < 100 * 1024 ? "ok" : "MISSED") }')
[ "$verdict" = ok ] || missed=1
printf 'decode of 1 GB, resident memory: %s kB (goal < 100 MB): %s\n' "$rss" "$verdict"
echo "load: $(uptime)"
exit "$missed"
