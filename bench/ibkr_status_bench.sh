#!/usr/bin/env bash
# Times `velmo-cli status` against the simulated gateway and, in the same run and against the
# same gateway, a Node script that takes the same snapshot with the independent npm client
# @stoqey/ib (connect, managed accounts, positions, open orders, account summary). Prints the
# median wall time of each and their ratio; fails when the two reports differ.
#
#   bench/ibkr_status_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default: build) must hold cli/velmo-cli and sim/velmo-sim; the npm client is
# installed into BUILD_DIR/node by scripts/install-node-peer when missing. RUNS defaults to 20.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-20}"
cli="$build/cli/velmo-cli"
sim="$build/sim/velmo-sim"
scenario="$root/tests/ibkr/data/paper_accounts.json"
snapshot_js="$root/bench/node/ibkr_snapshot.js"

for program in "$cli" "$sim"; do
  [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done
if [ ! -f "$build/node/node_modules/@stoqey/ib/package.json" ]; then
  "$root/scripts/install-node-peer" "$build" >&2
fi

scratch="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The gateway prints its port once it accepts connections.
coproc SIM { exec "$sim" gateway --port 0 --scenario "$scenario"; }
sim_pid="$SIM_PID"
read -r -t 10 -u "${SIM[0]}" listening || { echo "velmo-sim did not start" >&2; exit 1; }
port="${listening##*:}"
case "$port" in ''|*[!0-9]*) echo "unexpected velmo-sim output: $listening" >&2; exit 1 ;; esac

mkdir -p "$scratch/home"
cat > "$scratch/config.toml" <<TOML
[broker]
broker_type = "ibkr"
base_url = "simulated-gateway"
gateway_address = "127.0.0.1:$port"
TOML

now_ns() { date +%s%N; }

# Runs "$@" RUNS times with stdout into $scratch/$label.out; prints the sorted times in µs.
time_runs() {
  local label="$1"; shift
  local i start end
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    "$@" > "$scratch/$label.out" 2> "$scratch/$label.err" || {
      echo "$label failed:" >&2; cat "$scratch/$label.err" >&2; exit 1; }
    end=$(now_ns)
    echo $(((end - start) / 1000))
  done | sort -n
}

median_us() {  # of the sorted numbers on stdin
  awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

velmo_median=$(time_runs velmo env HOME="$scratch/home" "$cli" -c "$scratch/config.toml" status | median_us)
node_median=$(time_runs node env NODE_PATH="$build/node/node_modules" node "$snapshot_js" --port "$port" | median_us)

if ! diff -u "$scratch/velmo.out" "$scratch/node.out" >&2; then
  echo "the two snapshots differ" >&2
  exit 1
fi

awk -v v="$velmo_median" -v n="$node_median" -v r="$runs" 'BEGIN {
  printf "runs:                       %d each\n", r
  printf "velmo-cli status median:    %.2f ms\n", v / 1000
  printf "node @stoqey/ib median:     %.2f ms\n", n / 1000
  printf "ratio (velmo-cli / node):   %.3f\n", v / n
}'
