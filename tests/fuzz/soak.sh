#!/bin/bash
# Runs every libFuzzer target of a -DTAMSEL_FUZZ=ON (clang) build for a bounded
# span each: SECONDS of wall time or RUNS executions, whichever comes first.
# Each target starts from its seed corpus in tests/fuzz/corpus and grows a
# working copy under OUT_DIR. A target already listed in OUT_DIR/summary.tsv is
# skipped, so a stopped soak resumes where it stopped.
#
#   tests/fuzz/soak.sh BUILD_DIR OUT_DIR [SECONDS] [RUNS] [JOBS] [TARGET...]
#
# summary.tsv: target, result (clean / finding / stopped), executions,
# seconds, executions per second, corpus files at the end, peak RSS in MB.
set -u
build=$(realpath "${1:?build dir}")
out=$(realpath -m "${2:?output dir}")
secs=${3:-600}
runs=${4:-10000000}
jobs=${5:-2}
shift $(( $# < 5 ? $# : 5 ))
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/corpus" "$out/logs" "$out/artifacts"
touch "$out/summary.tsv"

one() {
  local bin=$1 name
  name=$(basename "$bin")
  grep -q "^$name	" "$out/summary.tsv" && return 0
  local corpus="$out/corpus/$name" log="$out/logs/$name.log"
  mkdir -p "$corpus"
  [ -d "$src/corpus/$name" ] && cp -n "$src/corpus/$name"/* "$corpus"/ 2>/dev/null
  local start end rc
  start=$(date +%s)
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    "$bin" -max_total_time="$secs" -runs="$runs" -rss_limit_mb=2048 \
      -timeout=30 -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
      "$corpus" > "$log" 2>&1
  rc=$?
  end=$(date +%s)
  local execs rate rss files result
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rss=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  if [ "$rc" = 0 ]; then result=clean
  elif grep -q 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error\|ERROR: LeakSanitizer\|Test unit written' "$log"; then result=finding
  else result=stopped; fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$result" "${execs:-?}" \
    $((end - start)) "${rate:-?}" "$files" "${rss:-?}" >> "$out/summary.tsv"
}
export -f one
export out secs runs src

if [ $# -gt 0 ]; then
  printf '%s\n' "$@" | sed "s|^|$build/tests/|"
else
  find "$build/tests" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort
fi | xargs -P "$jobs" -I{} bash -c 'one "$1"' _ {}

awk -F'\t' '{n++; s+=$4; if ($2 != "clean") bad++}
  END {printf "%d targets, %d s in all, %d not clean\n", n, s, bad}' "$out/summary.tsv"
