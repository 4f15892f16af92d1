#!/usr/bin/env bash
# The keyboard terminal's latencies, every figure in one run of build/bench/tui_bench:
#   - key press -> the order's bytes at the simulator, IB (goal p99 <= 1 ms) and DXtrade
#     (pre-check request, then the order request: goal p99 <= 3 ms), PRESSES presses each;
#     IB once more with the audit log on /dev/shm (the fsync of its intent line left out);
#   - the same key press through the npm client @stoqey/ib (bench/node/order_on_key.js) on the
#     same gateway, for the side-by-side figure;
#   - a quote tick at the gateway -> the screen shows the new price (goal p99 <= refresh_ms +
#     2 ms), with tui.refresh_ms 0 and 100, and the bytes written for each of those frames
#     (goal <= 64).
#
#   bench/tui_bench.sh [BUILD_DIR] [PRESSES]
#
# BUILD_DIR (default: build) must hold bench/tui_bench, cli/velmo-cli, sim/velmo-sim and
# tui/velmo-tui; without velmo-tui, velmo-cli stands in (the Enter at the
# live-account prompt of `buy`; `watch orders` showing an order the timeline places), as each
# figure's first line says. PRESSES (default 200) is also the number of ticks. The DXtrade login
# goes through the kernel keyring, so the script runs itself in a fresh user namespace.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
presses="${2:-200}"
case "$presses" in ''|*[!0-9]*|0) echo "PRESSES must be a positive number" >&2; exit 2 ;; esac

if [ -z "${VELMO_BENCH_IN_NAMESPACE:-}" ]; then
  VELMO_BENCH_IN_NAMESPACE=1 exec unshare --user --map-root-user "$0" "$build" "$presses"
fi

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_setup  # velmo-cli and the npm client
driver="$build/bench/tui_bench"
[ -x "$driver" ] || { echo "missing $driver (build it first)" >&2; exit 1; }
cli="$bench_cli"

target=(--kind tui --program "$build/tui/velmo-tui")
[ -x "$build/tui/velmo-tui" ] || target=(--kind cli --program "$cli")

echo "load before: $(uptime)"
"$driver" keys "${target[@]}" --broker ibkr --presses "$presses"
echo
# The same with the audit log in memory: what the fsync of its intent line, written before the
# order goes out, costs on this machine's disk.
state="$(mktemp -d /dev/shm/tui_bench.XXXXXX)"
trap 'rm -rf "$state"; bench_cleanup' EXIT
"$driver" keys "${target[@]}" --broker ibkr --presses "$presses" --state-dir "$state"
echo
# The npm client as it is (it paces what it sends to 40 messages a second), then with that pace
# lifted: the path itself.
for rate in "" 100000; do
  "$driver" keys --kind node --program "$(command -v node)" \
    --node-script "$root/bench/node/order_on_key.js" --node-path "$build/node/node_modules" \
    --presses "$presses" ${rate:+--node-rate "$rate"}
  echo
done
"$driver" keys "${target[@]}" --broker dxtrade \
  --dxtrade-scenario "$root/sim/scenarios/dxtrade_paper.json" --presses "$presses"
for refresh in 0 100; do
  echo
  "$driver" ticks "${target[@]}" --refresh-ms "$refresh" --ticks "$presses"
done
echo
echo "load after:  $(uptime)"
