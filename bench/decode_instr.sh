#!/usr/bin/env bash
# Instructions a decode executes, ours against mpeg2dec (and an earlier
# build of ours), counted by cachegrind. Unlike processor time, the count
# moves neither with the machine's load nor with code layout, which shifts
# timed decodes by several per cent from one build to the next: a change of
# one or two per cent shows here when timed runs cannot tell it from noise.
# It is not a time (a cache miss or a mispredicted branch counts as one
# instruction): keep a change only when bench/decode.sh agrees.
# CACHE=1 adds the simulated first-level and last-level data-cache misses.
# Prints each program's count, the ratios, and our TOP (default 15) costliest
# functions. Use a short stream: cachegrind runs about 50 times slower.
# Usage: bench/decode_instr.sh TAMSEL_DEV STREAM [BEFORE_DEV] [TOP]
set -euo pipefail
usage='usage: decode_instr.sh TAMSEL_DEV STREAM [BEFORE_DEV] [TOP]'
dev=${1:?$usage}
stream=${2:?$usage}
before=${3:-}
top=${4:-15}
command -v valgrind >/dev/null || { echo "decode_instr.sh: valgrind is not installed" >&2; exit 2; }
[ -f "$stream" ] || { echo "decode_instr.sh: missing $stream" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sim=--cache-sim=no
[ "${CACHE:-0}" = 1 ] && sim=--cache-sim=yes

# count NAME CMD...: runs CMD under cachegrind; prints its summary line
count() {
  local name=$1
  shift
  valgrind --tool=cachegrind "$sim" --cachegrind-out-file="$tmp/$name.out" "$@" >/dev/null 2>"$tmp/$name.log" ||
    { echo "decode_instr.sh: $name failed:" >&2; tail -5 "$tmp/$name.log" >&2; exit 1; }
  # "I refs", and with CACHE=1 "D1 misses" and "LLd misses", as plain numbers
  local ir d1 ll
  ir=$(sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$tmp/$name.log" | tr -d ,)
  d1=$(sed -n 's/.*D1 *misses: *\([0-9,]*\).*/\1/p' "$tmp/$name.log" | tr -d ,)
  ll=$(sed -n 's/.*LLd misses: *\([0-9,]*\).*/\1/p' "$tmp/$name.log" | tr -d ,)
  echo "$ir ${d1:--} ${ll:--}"
}

read -r ours ours_d1 ours_ll < <(count ours "$dev" decode "$stream" /dev/null)
read -r peer peer_d1 peer_ll < <(count mpeg2dec mpeg2dec -o null "$stream")
printf 'stream=%s instructions: ours=%s mpeg2dec=%s; ours/mpeg2dec %.3f\n' "$(basename "$stream")" "$ours" "$peer" \
  "$(echo "$ours / $peer" | bc -l)"
if [ "${CACHE:-0}" = 1 ]; then
  printf '  D1 misses: ours=%s mpeg2dec=%s; LLd misses: ours=%s mpeg2dec=%s\n' "$ours_d1" "$peer_d1" "$ours_ll" \
    "$peer_ll"
fi
if [ -n "$before" ]; then
  read -r b _ _ < <(count before "$before" decode "$stream" /dev/null)
  printf '  before=%s; now/before %.4f\n' "$b" "$(echo "$ours / $b" | bc -l)"
fi
echo "  ours by function (instructions, share):"
cg_annotate "$tmp/ours.out" 2>/dev/null | awk -v top="$top" '
  /file:function/ { on = 1; next }
  on && /^-+$/ { if (seen) exit; next }
  on && $1 ~ /^[0-9,]+$/ {
    seen = 1
    if (n++ >= top) exit
    pct = match($0, /\( *[0-9.]+%\)/) ? substr($0, RSTART, RLENGTH) : ""
    gsub(/ /, "", pct)
    fn = $0
    if (!sub(/^.*\?\?\?:/, "", fn)) sub(/^[0-9,() .%]+/, "", fn)
    printf "    %15s %-9s %s\n", $1, pct, substr(fn, 1, 100)
  }'
