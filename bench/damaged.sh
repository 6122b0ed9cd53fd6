#!/usr/bin/env bash
# Decoding a damaged stream against its clean twin, in one run: bench_sd.m2v
# and the same stream with 1 MiB in its middle overwritten by picture
# headers (with their extensions) and no slices, as a damaged recording can
# hold them. tamsel-dev decode and ffmpeg -threads 1 -f null, output
# discarded, runs alternating between the four calls; each run's CPU time
# (user + system, of 3 calls). Prints min and median of each and the ratio
# damaged / clean of the minima against its goal (and ffmpeg's, without a
# goal); exits 1 when ours misses it.
# Usage: bench/damaged.sh TAMSEL_DEV FIXTURES_DIR [RUNS]
set -euo pipefail
usage='usage: damaged.sh TAMSEL_DEV FIXTURES_DIR [RUNS]'
dev=${1:?$usage}
fx=${2:?$usage}
runs=${3:-5}
goal=3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
clean="$fx/bench_sd.m2v"
[ -f "$clean" ] || { echo "missing $clean (run tests/fixtures/make.sh --bench)" >&2; exit 2; }
storm="$tmp/storm.m2v"
python3 - "$clean" "$storm" <<'EOF'
import sys
d = open(sys.argv[1], 'rb').read()
p = d.find(b'\x00\x00\x01\x00')
s = p + 4
while not (d[s:s + 3] == b'\x00\x00\x01' and 1 <= d[s + 3] <= 0xAF):
    s += 1
header = d[p:s]
burst = header * ((1 << 20) // len(header))
mid = len(d) // 2
open(sys.argv[2], 'wb').write(d[:mid] + burst + d[mid + len(burst):])
EOF

cpu() {  # user+system seconds of one call of "$@", over 3 calls
  /usr/bin/time -f "%U %S" -o "$tmp/t" sh -c '"$@" && "$@" && "$@"' sh "$@" >/dev/null 2>&1
  awk '{print ($1 + $2) / 3}' "$tmp/t"
}
stat() {  # "min median" of the numbers in file $1
  sort -g "$1" | awk '{a[NR] = $1} END {printf "%.4f %.4f\n", a[1], a[int((NR + 1) / 2)]}'
}

uptime
: >"$tmp/oc"; : >"$tmp/od"; : >"$tmp/fc"; : >"$tmp/fd"
for _ in $(seq "$runs"); do
  cpu "$dev" decode "$clean" /dev/null >>"$tmp/oc"
  cpu "$dev" decode "$storm" /dev/null >>"$tmp/od"
  cpu ffmpeg -nostdin -loglevel quiet -threads 1 -i "$clean" -f null - >>"$tmp/fc"
  cpu ffmpeg -nostdin -loglevel quiet -threads 1 -i "$storm" -f null - >>"$tmp/fd"
done
read -r oc ocm < <(stat "$tmp/oc")
read -r od odm < <(stat "$tmp/od")
read -r fc fcm < <(stat "$tmp/fc")
read -r fd fdm < <(stat "$tmp/fd")
printf 'min/median s: ours clean=%s/%s damaged=%s/%s ffmpeg clean=%s/%s damaged=%s/%s\n' \
  "$oc" "$ocm" "$od" "$odm" "$fc" "$fcm" "$fd" "$fdm"
ratio=$(echo "$od / $oc" | bc -l)
status=0
verdict=ok
if [ "$(echo "$ratio > $goal" | bc -l)" = 1 ]; then verdict=MISS; status=1; fi
printf '  damaged/clean ours %.3f (goal <= %s) %s; ffmpeg %.3f\n' "$ratio" "$goal" "$verdict" \
  "$(echo "$fd / $fc" | bc -l)"
exit $status
