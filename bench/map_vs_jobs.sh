#!/bin/bash
# The psi-energy map against single jobs, both run as programs the way a
# user runs them (program start, reading, files written, all counted):
#
#   bench/map_vs_jobs.sh BUILD_DIR OUT_DIR [case ...]
#
# For each case (a job of bench/, a grid, the length of the loop):
#   korva-map over the grid, with --events and --windows written: f' and f''
#     from xraylib at each energy (default), with --fixed-dispersion, and
#     on one thread;
#   one korva job at the job's own energy (8 keV), on the default threads and
#     on one;
#   a loop of LOOP such jobs run one after another (LOOP = a tenth of the
#     grid: the map has to beat it to be ten times cheaper per energy);
#   for si002_sync also a loop over every tenth energy of the grid, the
#     wavelength replaced on line 4 (f' and f'' as the job gives them).
# Each figure is the best wall time of REPEAT runs (default 3; the single
# job the best of 5), read from bash's own clock around the command (no
# process of the timing itself counts); the map and the single job are
# started by bash, as from a terminal.  The machine's other work disturbs
# a wall time and takes the second core from two threads: before each run
# the script waits (at most QUIET_WAIT seconds, default 300; 0: never)
# until a second passes with the processors at least 90 % idle, then wakes
# the machine with `korva --version` (a job started straight after the
# idle second runs some milliseconds slower).
#
# The table goes to OUT_DIR/map_vs_jobs.tsv, times in seconds:
# per_energy_ms = map_s / energies; speed_up = job_s / per-energy time (on
# the default threads; speed_up_1thread on one); loop_over_map = loop_s /
# map_s, at least 1 when the map beats the loop of a tenth of its energies.
# The files of the last run of each case stay in OUT_DIR/CASE/.
set -eu
export LC_ALL=C  # a decimal point in EPOCHREALTIME

usage="usage: $0 BUILD_DIR OUT_DIR [case ...]  (cases: si002_sync cubic_20_sync garnet_yag_sync p1_large_sync gan_001_sync rutile_001_sync)"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 1; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
shift 2
bench=$(cd "$(dirname "$0")" && pwd)
repeat=${REPEAT:-3}
korva="$build/korva"
map="$build/korva-map"
for p in "$korva" "$map"; do
  [ -x "$p" ] || { echo "$0: $p is missing (build the targets korva and korva-map)" >&2; exit 1; }
done

# The grid and the loop of each case.
grid_of() {
  case $1 in
    si002_sync | cubic_20_sync | garnet_yag_sync) echo "4:12:0.01 80" ;;
    p1_large_sync) echo "4:12:0.1 8" ;;
    gan_001_sync | rutile_001_sync) echo "6:10:0.05 8" ;;
    *) echo "$0: no case $1" >&2; exit 1 ;;
  esac
}

# Microseconds between two readings of bash's EPOCHREALTIME.
microseconds() { echo $((10#${2/./} - 10#${1/./})); }

# Per cent of processor time idle over one second.
idle_percent() {
  local u n s i w q sq st t0 t1 i0 i1
  read -r _ u n s i w q sq st _ </proc/stat
  t0=$((u + n + s + i + w + q + sq + st)) i0=$((i + w))
  sleep 1
  read -r _ u n s i w q sq st _ </proc/stat
  t1=$((u + n + s + i + w + q + sq + st)) i1=$((i + w))
  echo $((100 * (i1 - i0) / (t1 - t0 + (t1 == t0))))
}

wait_quiet() {
  left=${QUIET_WAIT:-300}
  while [ "$left" -gt 0 ] && [ "$(idle_percent)" -lt 90 ]; do left=$((left - 1)); done
}

# Best wall time in seconds of N runs of a command (a shell string run in
# the current folder).
best_of() {
  local n=$1 cmd=$2 best= t0 t1 k
  for ((k = 0; k < n; k++)); do
    wait_quiet
    "$korva" --version >/dev/null
    t0=$EPOCHREALTIME
    eval "$cmd"
    t1=$EPOCHREALTIME
    t1=$(microseconds "$t0" "$t1")
    if [ -z "$best" ] || [ "$t1" -lt "$best" ]; then best=$t1; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.4f", us / 1e6 }'
}

[ $# -gt 0 ] || set -- si002_sync cubic_20_sync garnet_yag_sync p1_large_sync gan_001_sync rutile_001_sync

table="$out/map_vs_jobs.tsv"
printf 'case\tenergies\tmap_s\tmap_fixed_s\tmap_1thread_s\tjob_s\tjob_1thread_s\tloop\tloop_s\tloop_grid_s\tper_energy_ms\tspeed_up\tspeed_up_1thread\tloop_over_map\n' >"$table"

for name in "$@"; do grid_of "$name" >/dev/null; done
for name in "$@"; do
  set -- $(grid_of "$name")
  grid=$1 loop=$2
  dir="$out/$name"
  mkdir -p "$dir"
  cp "$bench/$name.job" "$dir/job"
  cd "$dir"
  n=$(awk -v g="$grid" 'BEGIN { split(g, v, ":"); print int((v[2] - v[1]) / v[3] + 1e-6) + 1 }')
  mapcmd="'$map' --energy $grid --events events.csv --windows windows.csv"
  t_map=$(best_of "$repeat" "$mapcmd <job >summary.txt")
  t_fixed=$(best_of "$repeat" "$mapcmd --fixed-dispersion <job >summary_fixed.txt")
  t_map1=$(best_of "$repeat" "$mapcmd --threads 1 <job >summary_1thread.txt")
  t_job=$(best_of 5 "'$korva' <job >listing.txt")
  t_job1=$(best_of 5 "'$korva' --threads 1 <job >listing.txt")
  # The loops run in a child sh (dash on Debian), which starts programs in
  # half the time bash takes here: the loop's figure is its cheapest.
  t_loop=$(best_of "$repeat" "sh -c 'i=0; while [ \$i -lt $loop ]; do \"$korva\" <job >listing.txt || exit 1; i=\$((i + 1)); done'")
  t_grid=-
  if [ "$name" = si002_sync ]; then
    # Every tenth energy of the grid, the wavelength hc / E on line 4.
    awk -v g="$grid" 'BEGIN { split(g, v, ":"); for (e = v[1]; e < v[2] - 1e-9; e += 10 * v[3]) printf "%.6f\n", 12.398419843 / e }' >lambdas.txt
    i=0
    while read -r lam; do
      awk -v l="$lam" 'NR == 4 { $2 = l } { print }' job >"grid_$i.job"
      i=$((i + 1))
    done <lambdas.txt
    t_grid=$(best_of "$repeat" "sh -c 'for f in grid_*.job; do \"$korva\" <\$f >listing_grid.txt || exit 1; done'")
  fi
  awk -v c="$name" -v n="$n" -v m="$t_map" -v f="$t_fixed" -v m1="$t_map1" -v j="$t_job" -v j1="$t_job1" \
      -v l="$loop" -v tl="$t_loop" -v tg="$t_grid" 'BEGIN {
    printf "%s\t%d\t%s\t%s\t%s\t%s\t%s\t%d\t%s\t%s\t%.3f\t%.1f\t%.1f\t%.2f\n", c, n, m, f, m1, j, j1, l, tl, tg,
           1000 * m / n, j / (m / n), j1 / (m1 / n), tl / m }' >>"$table"
  tail -n 1 "$table"
done
