#!/usr/bin/env bash
# The IBKR path at scale: generates a simulated-gateway scenario of N positions and N open
# orders (bench/ibkr_scenario_gen, on the paper accounts' summary), starts velmo-sim gateway
# on it and times `velmo-cli orders`, `velmo-cli positions` and `velmo-cli status` against
# the Node peer (bench/node/ibkr_snapshot.js, @stoqey/ib) taking the same snapshot and printing
# the same report. Runs alternate between the two. Prints, per report, the median wall time of
# each, the ratio velmo-cli / node and the peak RSS of each (median of separate runs under GNU
# time); fails when the two reports differ.
#
#   bench/ibkr_scale_bench.sh N [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default: build) must hold cli/velmo-cli and sim/velmo-sim (configure with
# -DCMAKE_BUILD_TYPE=Release to measure); bench/ibkr_scenario_gen is built when missing, the npm
# client installed into BUILD_DIR/node when missing. RUNS defaults to 10.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ -z "$1" ] || [ -n "${1//[0-9]/}" ]; then
  echo "usage: bench/ibkr_scale_bench.sh N [BUILD_DIR] [RUNS]" >&2
  exit 2
fi
count="$1"
build="$(cd "${2:-$root/build}" && pwd)"
runs="${3:-10}"
rss_runs=3
gen="$build/bench/ibkr_scenario_gen"
if [ ! -x "$gen" ]; then
  cmake --build "$build" --target ibkr_scenario_gen >&2 || { echo "cannot build $gen" >&2; exit 1; }
fi
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

bench_setup
"$gen" "$count" "$scratch/scenario.json" "$root/tests/backends/ibkr/data/paper_accounts.json"
bench_start_sim "$scratch/scenario.json"

reports=(orders positions status)
for ((i = 0; i < runs; i++)); do
  for report in "${reports[@]}"; do
    run_timed "velmo-$report" velmo_report "$report"
    run_timed "node-$report" node_report "$report"
  done
done
for report in "${reports[@]}"; do
  same_reports "velmo-$report" "node-$report"
  for ((i = 0; i < rss_runs; i++)); do
    run_rss "velmo-$report" velmo_report "$report"
    run_rss "node-$report" node_report "$report"
  done
done

printf '%d positions + %d open orders; %d timed runs each, alternating; RSS: median of %d\n' \
  "$count" "$count" "$runs" "$rss_runs"
printf '%-10s %12s %12s %8s %14s %14s\n' report velmo-cli node ratio "velmo RSS" "node RSS"
for report in "${reports[@]}"; do
  awk -v r="$report" -v v="$(median_of "$scratch/velmo-$report.us")" \
    -v n="$(median_of "$scratch/node-$report.us")" -v vk="$(median_of "$scratch/velmo-$report.kb")" \
    -v nk="$(median_of "$scratch/node-$report.kb")" 'BEGIN {
    printf "%-10s %9.2f ms %9.2f ms %8.3f %10.1f MiB %10.1f MiB\n", r, v / 1000, n / 1000, v / n,
      vk / 1024, nk / 1024
  }'
done
