#!/bin/sh
# Outputs of one build of korva for every example and benchmark job: the
# listing, the event table and the profile at full precision (CSV, gzip).
# tests/test_previous_build.py holds a later build to these within the
# printed precision.  Rewrite them only on purpose:
#   tools/previous_build_outputs.sh build/korva tests/golden/previous_build
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
korva=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# name, job (folder/stem) and the extra arguments of each case.
cases() {
  for j in $(cd "$root" && ls examples/*.job bench/*.job | sed 's/\.job$//'); do
    echo "$(basename "$j") $j"
  done
  echo "si222_sync_scan examples/si222_sync --scan si222_sync_scan.dat"
}
cases | while read -r name job args; do
  dir="$scratch/$name"
  mkdir -p "$dir"
  cp "$root/$(dirname "$job")"/* "$dir/" 2>/dev/null || true
  # shellcheck disable=SC2086
  (cd "$dir" && "$korva" --threads 2 --events events.csv --profile-csv profile.csv $args \
      < "$(basename "$job").job" > "$out/$name.lis")
  gzip -9 -n -c "$dir/events.csv" > "$out/$name.events.csv.gz"
  gzip -9 -n -c "$dir/profile.csv" > "$out/$name.profile.csv.gz"
done
