#!/usr/bin/env bash
# Decoded pictures of two builds on every video fixture, at every size:
# MD5 of `decode` output and its exit code. For changes meant to be speed
# only.
# Usage: scripts/same_decode.sh REF_BUILD NEW_BUILD [FIXTURES_DIR] [SIZES]
set -uo pipefail
usage='usage: same_decode.sh REF_BUILD NEW_BUILD [FIXTURES_DIR] [SIZES]'
ref=${1:?$usage}/devtool/tamsel-dev
new=${2:?$usage}/devtool/tamsel-dev
fx=${3:-$1/fixtures}
sizes=${4:-full half quarter}
differ=0 files=0
digest() {  # DEV FILE SIZE: md5 of the pictures and the exit code
  "$1" decode "$2" /dev/stdout --size "$3" 2>/dev/null | md5sum
  echo "exit ${PIPESTATUS[0]}"
}
for f in "$fx"/*.m1v "$fx"/*.m2v "$fx"/*.mpg "$fx"/*.mpeg "$fx"/*.vob "$fx"/*.VRO "$fx"/*.ts "$fx"/*.m2t; do
  [ -f "$f" ] || continue
  files=$((files + 1))
  for s in $sizes; do
    a=$(digest "$ref" "$f" "$s" | tr "\n" " ")
    b=$(digest "$new" "$f" "$s" | tr "\n" " ")
    [ "$a" = "$b" ] || { echo "DIFFERS: $(basename "$f") --size $s"; differ=$((differ + 1)); }
  done
done
echo "$files files, $differ differences"
[ "$differ" = 0 ]
