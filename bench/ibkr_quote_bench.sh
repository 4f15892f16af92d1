#!/usr/bin/env bash
# Quote throughput end to end at 10,000 ticks a second over 50 symbols: starts `velmo-sim
# gateway` on the scenario ibkr_quote_bench writes (every size stamped with the gateway's
# CLOCK_MONOTONIC), then runs against it in turn
#   - build/bench/ibkr_quote_bench: ibkr::connect, subscribe_quotes, the stream, every event
#     applied to an AppState (twice: the product's timing, then a 1 ms idle pause);
#   - bench/node/quote_stream.js: the npm client @stoqey/ib folding the same ticks into a map;
# and prints each one's ticks/s, CPU per tick and latency (gateway write -> state holds the
# tick) p50/p99/max, and the machine's load.
#
#   bench/ibkr_quote_bench.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR (default: build) must hold bench/ibkr_quote_bench, cli/velmo-cli and sim/velmo-sim;
# the npm client is installed into BUILD_DIR/node when missing. SECONDS (default 10) is each
# side's measured window, after one second of warm-up.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-10}"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

driver="$build/bench/ibkr_quote_bench"
[ -x "$driver" ] || { echo "missing $driver (build it first)" >&2; exit 1; }
bench_setup
"$driver" --write-scenario "$scratch/quotes.json"
bench_start_sim "$scratch/quotes.json"

echo "load before: $(uptime)"
"$driver" --port "$port" --seconds "$seconds" 2> "$scratch/velmo.err" || {
  echo "ibkr_quote_bench failed:" >&2; cat "$scratch/velmo.err" >&2; exit 1; }
echo
NODE_PATH="$build/node/node_modules" node "$root/bench/node/quote_stream.js" --port "$port" \
  --seconds "$seconds"
echo
echo "load after:  $(uptime)"
