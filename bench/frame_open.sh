#!/usr/bin/env bash
# Random exact frame from a fresh process: tamsel-dev frame FILE N against
# ffmpeg seeking accurately to the same frame and decoding it (-ss before -i,
# -accurate_seek, one thread), on the SD frame-access stream, warm file. Each
# run times ten searches of each side, the runs alternating (RUNS, default
# 5); prints min and median of both and of the paired ratios.
# Goal: ratio <= 0.12. Exits 1 on a miss.
# Usage: bench/frame_open.sh [BUILD_DIR] [FIXTURES_DIR]   (a Release build; default build/rel)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/rel}" && pwd)
fx=${2:-$build/fixtures}
dev=$build/devtool/tamsel-dev
[ -x "$dev" ] || { echo "no tamsel-dev in $build" >&2; exit 1; }
f=$fx/fa_sd.m2v
[ -f "$f" ] || { echo "missing $f (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
runs=${RUNS:-5}
goal=0.12

cat "$f" > /dev/null
total=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$f" | tr -d ",")
rate=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$f" | tr -d ",")
frames=()
for i in $(seq 0 9); do frames+=($(( (i * 7919 + 131) % total ))); done
times=()
for n in "${frames[@]}"; do times+=("$(printf "%.6f" "$(echo "scale=6; $n / ($rate)" | bc -l)")"); done

now() { date +%s.%N; }
ours() { for n in "${frames[@]}"; do "$dev" frame "$f" "$n" --out /dev/null > /dev/null; done; }
peer() {
  for t in "${times[@]}"; do
    ffmpeg -nostdin -v error -threads 1 -accurate_seek -ss "$t" -i "$f" -frames:v 1 -f null - < /dev/null
  done
}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "load: $(uptime)"
for _ in $(seq "$runs"); do
  t0=$(now); peer; t1=$(now); ours; t2=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.6f %.6f %.6f\n", (b - a) / 10, (c - b) / 10, (c - b) / (b - a) }' >> "$out"
done
col() {  # COLUMN: min and median
  cut -d' ' -f"$1" "$out" | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f %.4f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
p=$(col 1); o=$(col 2); r=$(col 3)
verdict=$(awk -v r="${r#* }" -v g="$goal" 'BEGIN { print (r <= g ? "ok" : "MISSED") }')
printf 'random frame, fresh process, fa_sd: tamsel-dev min %s median %s s; ffmpeg min %s median %s s; paired ratio min %s median %s (goal <= %s): %s\n' \
  ${o% *} ${o#* } ${p% *} ${p#* } ${r% *} ${r#* } "$goal" "$verdict"
echo "load: $(uptime)"
[ "$verdict" = ok ]
