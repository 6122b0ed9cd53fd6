#!/usr/bin/env bash
# The index and frame outputs of two builds on every video fixture: gops,
# describe and frame (first, middle, last, a frame past the end), their
# text, exit codes and pictures. For changes meant to be speed only.
# Usage: scripts/same_outputs.sh REF_BUILD NEW_BUILD [FIXTURES_DIR]
set -uo pipefail
ref=$1/devtool/tamsel-dev
new=$2/devtool/tamsel-dev
fx=${3:-$1/fixtures}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0 files=0
run() {  # SIDE NAME ARGS...: text and exit code into $work/SIDE.NAME
  local side=$1 name=$2; shift 2
  local dev=$ref; [ "$side" = new ] && dev=$new
  "$dev" "$@" > "$work/$side.$name" 2>&1
  echo "exit $?" >> "$work/$side.$name"
}
same() {  # NAME WHAT
  if ! cmp -s "$work/ref.$1" "$work/new.$1"; then
    echo "DIFFERS: $2"; differ=$((differ + 1))
  fi
}
for f in "$fx"/*.m1v "$fx"/*.m2v "$fx"/*.mpg "$fx"/*.mpeg "$fx"/*.vob "$fx"/*.VRO "$fx"/*.ts "$fx"/*.m2t "$fx"/*.mbs; do
  [ -f "$f" ] || continue
  files=$((files + 1))
  b=$(basename "$f")
  for side in ref new; do
    run $side gops gops "$f"
    run $side describe describe "$f"
  done
  same gops "gops $b"
  same describe "describe $b"
  # Frames: the count from the reference's totals line when it has one.
  total=$(grep -oE 'total gops=[0-9]+ frames=[0-9]+' "$work/ref.gops" | grep -oE '[0-9]+$' || true)
  [ -n "$total" ] || total=3
  for n in 0 $((total / 2)) $((total - 1)) $((total + 5)); do
    for side in ref new; do
      rm -f "$work/$side.yuv"
      run $side frame frame "$f" "$n" --out "$work/$side.yuv"
    done
    same frame "frame $n of $b (text)"
    if [ -f "$work/ref.yuv" ] || [ -f "$work/new.yuv" ]; then
      cmp -s "$work/ref.yuv" "$work/new.yuv" || { echo "DIFFERS: frame $n of $b (picture)"; differ=$((differ + 1)); }
    fi
  done
done
echo "$files files, $differ differences"
[ "$differ" = 0 ]
