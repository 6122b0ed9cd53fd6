#!/usr/bin/env bash
# What a file-to-file copy costs by each way the file layer can take
# (bench_copy_ways: kernel, pipe, buffer, mapped; each also with the default
# flush's write-back) against cp of the same warm file, runs alternating
# (RUNS, default 7), each output removed before the next run. Two places of
# the copied bytes: at the same place within a page as in the output, and
# 5 bytes apart within a word (where the elementary-stream cut of bench/
# walks.sh copies its 1 GB stream from). Prints min and median of the wall
# time and of the processor time (user + system) of each; judges nothing.
# The ways' times are of the copy alone; cp's are of the whole program
# (its processor time in steps of 10 ms).
# Usage: bench/copy_ways.sh BUILD_DIR SRC [WORK]   (a build with TAMSEL_BENCH)
set -euo pipefail
build=$(cd "${1:?usage: copy_ways.sh BUILD_DIR SRC [WORK]}" && pwd)
src=${2:?usage: copy_ways.sh BUILD_DIR SRC [WORK]}
tool=$build/bench/bench_copy_ways
[ -x "$tool" ] || { echo "no bench_copy_ways in $build/bench" >&2; exit 1; }
runs=${RUNS:-7}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
out=$work/copy_ways.out
times=$work/copy_ways.times
: > "$times"
trap 'rm -f "$out" "$work/cp.cpu"' EXIT
cat "$src" > /dev/null
echo "load: $(uptime)"
# LABEL AT LEAD: the source from AT behind LEAD bytes of the output's own.
cases=("same-page 802816 221184" "5-apart 798597 221184")
for _ in $(seq "$runs"); do
  rm -f "$out"
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/cp.cpu" cp "$src" "$out"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" '{ printf "cp %.6f %s %s\n", b - a, $1, $2 }' "$work/cp.cpu" >> "$times"
  for c in "${cases[@]}"; do
    read -r label at lead <<< "$c"
    for way in kernel pipe buffer mapped; do
      for wb in "" writeback; do
        rm -f "$out"
        r=$("$tool" "$src" "$at" "$out" "$lead" "$way" $wb)
        echo "$label/$r" | awk '{ print $1, $2, $3, 0 }' >> "$times"
      done
    done
  done
done
awk '{ w[$1] = w[$1] " " $2; c[$1] = c[$1] " " ($3 + $4) }
     END { for (k in w) print k, w[k], "|", c[k] }' "$times" | sort | while read -r line; do
  name=${line%% *}
  rest=${line#* }
  stats() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { printf "min %.3f median %.3f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
  printf '%-28s wall %s s; processor %s s\n' "$name" "$(echo "${rest%|*}" | stats)" "$(echo "${rest#*|}" | stats)"
done
echo "load: $(uptime)"
