#!/usr/bin/env bash
# The audio editor's reads that ran on its window thread, on a 1 GB MPEG
# audio file: the inserted file's open (Test/Apply) and the Save dialog's
# read of a clip's format. The first read in a fresh process walks the
# file; the repeated ones find it in the process's caches. Judge an
# optimised build.
# Usage: bench/audio_reads.sh BENCH_AUDIO_READS
set -euo pipefail
bin=${1:?usage: audio_reads.sh BENCH_AUDIO_READS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A minute of layer II at 384 kb/s joined frame-exact to 1 GB.
ffmpeg -nostdin -loglevel error -f lavfi -i "anoisesrc=d=60:c=pink:r=48000:a=0.3" -ac 2 -c:a mp2 -b:a 384k \
  -f mp2 "$work/minute.mp2"
n=$(( (1 << 30) / $(stat -c %s "$work/minute.mp2") + 1 ))
for _ in $(seq "$n"); do cat "$work/minute.mp2"; done > "$work/big.mp2"
echo "file: $(stat -c %s "$work/big.mp2") bytes"
for run in 1 2 3; do
  echo "first read, fresh process $run:"
  TAMSEL_BENCH_TRACK=$work/big.mp2 "$bin" --benchmark_min_time=0.000001 2>/dev/null | grep '^BM_'
done
echo "repeated:"
TAMSEL_BENCH_TRACK=$work/big.mp2 "$bin" --benchmark_min_time=0.5 2>/dev/null | grep '^BM_'
