#!/usr/bin/env bash
# Times `velmo-cli status` against the simulated gateway and, in the same run and against the
# same gateway, a Node script that takes the same snapshot with the independent npm client
# @stoqey/ib (connect, managed accounts, positions, open orders, account summary). The two
# run in turns. Prints the median wall time of each and their ratio; fails when the two
# reports differ.
#
#   bench/ibkr_status_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default: build) must hold cli/velmo-cli and sim/velmo-sim; the npm client is
# installed into BUILD_DIR/node by scripts/install-node-peer when missing. RUNS defaults to 20.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-20}"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

bench_setup
bench_start_sim "$root/tests/backends/ibkr/data/paper_accounts.json"

for ((i = 0; i < runs; i++)); do
  run_timed velmo velmo_report status
  run_timed node node_report status
  # The same program doing nothing but start and exit: the part of the time no change to the
  # snapshot's work can remove.
  run_timed startup "$bench_cli" --version
done
same_reports velmo node

awk -v v="$(median_of "$scratch/velmo.us")" -v n="$(median_of "$scratch/node.us")" \
    -v s="$(median_of "$scratch/startup.us")" -v r="$runs" 'BEGIN {
  printf "runs:                       %d each\n", r
  printf "velmo-cli status median:    %.2f ms\n", v / 1000
  printf "node @stoqey/ib median:     %.2f ms\n", n / 1000
  printf "ratio (velmo-cli / node):   %.3f\n", v / n
  printf "velmo-cli --version median: %.2f ms (process start and exit alone)\n", s / 1000
}'
