#!/bin/sh
# Instruction counts (callgrind) and wall times (best of three) of whole
# jobs run by the program itself, and their output files for comparison.
#   bench/measure.sh BUILD_DIR OUT_DIR [job ...]
# Jobs are named folder/name (examples/si222_cu, bench/garnet_yag_cu); the
# default is every job of examples/ and bench/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
korva=$(cd "$1" && pwd)/korva
out=$2
shift 2
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ $# -eq 0 ]; then
  set -- $(cd "$root" && ls examples/*.job bench/*.job | sed 's/\.job$//')
fi
printf '%-28s %16s %10s\n' job instructions wall_s > "$out/table.txt"
for j in "$@"; do
  name=$(basename "$j")
  dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  for ext in dat obs; do
    [ -f "$root/$j.$ext" ] && cp "$root/$j.$ext" "$dir/"
  done
  cp "$root/$j.job" "$dir/"
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$korva" < "$name.job" > "$name.lis" 2> valgrind.txt || true)
  ir=$(sed -n 's/^summary: //p' "$dir/callgrind.out")
  best=
  for i in 1 2 3; do
    t0=$(date +%s.%N)
    (cd "$dir" && "$korva" < "$name.job" > "$name.lis" 2> /dev/null || true)
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" -eq 1 ]; then best=$t; fi
  done
  printf '%-28s %16s %10.3f\n' "$name" "$ir" "$best" >> "$out/table.txt"
done
cat "$out/table.txt"
