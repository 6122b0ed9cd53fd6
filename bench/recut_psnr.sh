#!/usr/bin/env bash
# PSNR-Y of each picture a frame-accurate save codes again, against
# ffmpeg's decode of its source frame, for any source and output kind.
# Saves SRC with --keep KEEP (FIRST:LAST,...) as KIND, compares every
# output picture with the source frame it shows and prints one line per
# re-encoded picture (output number, source frame, PSNR-Y; copied ones are
# bit for bit and left out), then the count, mean and minimum.
# Goal: minimum >= 40 dB (exits 1 below it).
# Usage: bench/recut_psnr.sh TAMSEL_DEV SRC KIND KEEP [WORK]
set -euo pipefail
usage="usage: recut_psnr.sh TAMSEL_DEV SRC KIND KEEP [WORK]"
dev=${1:?$usage} src=${2:?$usage} kind=${3:?$usage} keep=${4:?$usage}
work=${5:-$(mktemp -d)}
mkdir -p "$work"
out=$work/recut.$kind
line=$("$dev" save "$src" "$out" --keep "$keep" --kind "$kind" 2>/dev/null | grep '^save ' || true)
echo "$line" | grep -q 'status=done' || { echo "save failed: $line" >&2; exit 2; }
sel=$(echo "$keep" | tr ',' '\n' | awk -F: '{printf "%sbetween(n\\,%d\\,%d)", (NR > 1 ? "+" : ""), $1, $2}')
shows=$(echo "$keep" | tr ',' '\n' | awk -F: '{for (f = $1; f <= $2; f++) printf "%d ", f}')
ffmpeg -nostdin -hide_banner -loglevel error -i "$out" -i "$src" -lavfi \
  "[0:v]settb=1/25,setpts=N[a];[1:v]select='$sel',settb=1/25,setpts=N[b];[a][b]psnr=stats_file=$work/stats.txt" \
  -f null -
awk -v shows="$shows" 'BEGIN { split(shows, s, " ") }
  { for (i = 1; i <= NF; i++) { split($i, kv, ":"); if (kv[1] == "n") n = kv[2]; if (kv[1] == "mse_y") m = kv[2]; if (kv[1] == "psnr_y") p = kv[2] }
    if (m > 0) { c++; t += p; if (c == 1 || p < low) low = p; printf "picture %d source %d psnr_y %.2f\n", n - 1, s[n], p } }
  END { ok = c > 0 && low >= 40; printf "reencoded=%d psnr_y_mean=%.2f psnr_y_min=%.2f goal: min>=40 %s\n", c, c ? t / c : 0, c ? low : 0, ok ? "ok" : "MISS"; exit ok ? 0 : 1 }' \
  "$work/stats.txt"
