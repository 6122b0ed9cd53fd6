#!/usr/bin/env bash
# One build against another on the same warm inputs, runs alternating
# (ABBA), wall-clock and user+system CPU seconds, min and median of RUNS
# (default 7), and the ratios new / base:
#   save_es, save_fa, save_dvdfa, save_dvdw: the four saves of bench/save.sh;
#   step, open, trim: the commands of bench/engine.sh (10 x step, 60 x open, so that
#   the 10 ms resolution of time(1) stays small).
# WORK holds bench/save.sh's inputs (bench/save.sh DEV WORK makes them);
# NAMES picks a subset.
# Usage: bench/before_after.sh NEW_DEV BASE_DEV FIXTURES_DIR WORK [RUNS]
set -euo pipefail
new=${1:?usage: before_after.sh NEW_DEV BASE_DEV FIXTURES_DIR WORK [RUNS]}
base=${2:?usage: before_after.sh NEW_DEV BASE_DEV FIXTURES_DIR WORK [RUNS]}
fx=${3:?usage: before_after.sh NEW_DEV BASE_DEV FIXTURES_DIR WORK [RUNS]}
work=${4:?usage: before_after.sh NEW_DEV BASE_DEV FIXTURES_DIR WORK [RUNS]}
runs=${5:-7}
es=$work/big.m2v vob=$work/big.vob
for f in "$es" "$vob"; do [ -s "$f" ] || { echo "missing $f (run bench/save.sh DEV $work)" >&2; exit 2; }; done
frames_of() { "$new" describe "$1" | sed -n 's/.*frames=\([0-9]*\).*/\1/p' | head -1; }
es_frames=$(frames_of "$es")
vob_frames=$("$new" file-info "$vob" | sed -n 's/^video .* length=\([0-9.]*\).*/\1/p' | head -1 | awk '{ printf "%d", $1 * 25 }')
third=$(( es_frames / 3 )); vthird=$(( vob_frames / 3 ))
keep="0:$(( third - 100 )),$(( third )):$(( 2 * third - 100 )),$(( 2 * third )):$(( es_frames - 1 ))"
keep_fa="5:$(( third - 95 )),$(( third + 7 )):$(( 2 * third - 93 )),$(( 2 * third + 4 )):$(( es_frames - 8 ))"
keep_dvd="5:$(( vthird - 95 )),$(( vthird + 7 )):$(( 2 * vthird - 93 )),$(( 2 * vthird + 4 )):$(( vob_frames - 8 ))"
a=$fx/fa_sd.m2v b=$fx/en_b.m2v big=$fx/en_big.m2v
printf 'cut 250 50\ncut 100 50\ninsert %s 10 50 100\nstep 0 249\n' "$b" >"$work/step.ops"
for who in new base; do
  dev=${!who}
  { for k in $(seq 0 99); do printf 'insert %s %d 5 %d\n' "$a" $((k * 10 % 300)) $((k * 5)); done
    printf 'cut 500 300\nproject %s/p100_%s.txt\n' "$work" "$who"; } >"$work/build_$who.ops"
  "$dev" edit "$a" --script "$work/build_$who.ops" >/dev/null
done
printf 'show 0\n' >"$work/show.ops"
echo "es_frames=$es_frames vob_frames=$vob_frames"
cmp -s "$work/p100_new.txt" "$work/p100_base.txt" && echo "project files identical" || echo "project files differ"
cat "$es" "$vob" "$big" >/dev/null
rep() { local r=$1; shift; for _ in $(seq "$r"); do "$@" >/dev/null 2>&1 || exit 1; done; }
one() {  # WHO NAME: prints "wall user+sys"
  local dev=${!1} t=$work/time_$1
  case $2 in
    save_es) /usr/bin/time -f '%e %U %S' -o $t "$dev" save "$es" "$work/out.m2v" --keep "$keep" --gop-only --kind es >/dev/null 2>&1 ;;
    save_fa) /usr/bin/time -f '%e %U %S' -o $t "$dev" save "$es" "$work/out.m2v" --keep "$keep_fa" --kind es >/dev/null 2>&1 ;;
    save_dvdfa) /usr/bin/time -f '%e %U %S' -o $t "$dev" save "$vob" "$work/out.vob" --keep "$keep_dvd" --kind dvd >/dev/null 2>&1 ;;
    save_dvdw) /usr/bin/time -f '%e %U %S' -o $t "$dev" save "$vob" "$work/out.vob" --keep 0:999999999 --gop-only --kind dvd >/dev/null 2>&1 ;;
    step) /usr/bin/time -f '%e %U %S' -o $t bash -c "$(declare -f rep); rep 10 \"$dev\" edit \"$a\" --script \"$work/step.ops\" --out /dev/null" ;;
    open) /usr/bin/time -f '%e %U %S' -o $t bash -c "$(declare -f rep); rep 60 \"$dev\" edit \"$work/p100_$1.txt\" --script \"$work/show.ops\" --out /dev/null" ;;
    trim) /usr/bin/time -f '%e %U %S' -o $t "$dev" gop-trim "$big" 0 100000 "$work/t.m2v" >/dev/null 2>&1 ;;
  esac
  rm -f "$work/out.m2v" "$work/out.vob" "$work/t.m2v"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' $t
}
stat2() {  # FILE COL: min median
  awk -v c=$2 '{print $c}' "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
echo "load: $(uptime)"
for name in ${NAMES:-save_es save_fa save_dvdfa save_dvdw step open trim}; do
  : > "$work/r_new"; : > "$work/r_base"
  for i in $(seq "$runs"); do
    if [ $((i % 2)) = 1 ]; then one new $name >> "$work/r_new"; one base $name >> "$work/r_base";
    else one base $name >> "$work/r_base"; one new $name >> "$work/r_new"; fi
  done
  read -r nwmin nwmed <<< "$(stat2 "$work/r_new" 1)"; read -r bwmin bwmed <<< "$(stat2 "$work/r_base" 1)"
  read -r ncmin ncmed <<< "$(stat2 "$work/r_new" 2)"; read -r bcmin bcmed <<< "$(stat2 "$work/r_base" 2)"
  printf '%-10s wall new min/med %s/%s base %s/%s ratio min %.3f med %.3f | cpu new %s/%s base %s/%s ratio min %.3f med %.3f\n' \
    $name $nwmin $nwmed $bwmin $bwmed $(echo "$nwmin/$bwmin" | bc -l) $(echo "$nwmed/$bwmed" | bc -l) \
    $ncmin $ncmed $bcmin $bcmed $(echo "$ncmin/$bcmin" | bc -l) $(echo "$ncmed/$bcmed" | bc -l)
done
echo "load: $(uptime)"
