#!/usr/bin/env bash
# What one order change costs `velmo-cli watch orders` on a large book: generates a scenario of
# N positions and N open orders (bench/ibkr_scenario_gen) whose timeline places an order and
# cancels it again, one step every INTERVAL_MS, so that the book stays at N or N + 1 orders;
# starts velmo-sim gateway on it and `velmo-cli watch orders` with its output on a pipe (each
# version printed whole after its time line, as it is to a file). After a warm-up it reads the
# watch's CPU time (every thread, from /proc) and the number of versions printed, waits
# SECONDS and reads both again. Prints the CPU per version, the same with the watch's idle cost
# taken off (measured first over the same window on the same book without the timeline), the
# versions and their rate, and the watch's RSS at the start and the end of the window.
#
#   bench/watch_update_bench.sh N [BUILD_DIR] [SECONDS] [INTERVAL_MS]
#
# BUILD_DIR (default: build) must hold cli/velmo-cli and sim/velmo-sim (configure with
# -DCMAKE_BUILD_TYPE=Release to measure); bench/ibkr_scenario_gen is built when missing.
# SECONDS defaults to 20, INTERVAL_MS to 20. A version is at least one order change: the
# watch prints once for what arrived together (the order stream takes what arrived at most
# every 100 ms when it finds nothing waiting), so the CPU per timeline step (the window's CPU
# beyond the idle watch over the steps the timeline made in it) is printed too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ -z "$1" ] || [ -n "${1//[0-9]/}" ]; then
  echo "usage: bench/watch_update_bench.sh N [BUILD_DIR] [SECONDS] [INTERVAL_MS]" >&2
  exit 2
fi
count="$1"
build="$(cd "${2:-$root/build}" && pwd)"
seconds="${3:-20}"
interval="${4:-20}"
gen="$build/bench/ibkr_scenario_gen"
if [ ! -x "$gen" ]; then
  cmake --build "$build" --target ibkr_scenario_gen >&2 || { echo "cannot build $gen" >&2; exit 1; }
fi
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_cli="$build/cli/velmo-cli"
bench_sim="$build/sim/velmo-sim"
for program in "$bench_cli" "$bench_sim"; do
  [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done
scratch="$(mktemp -d)"
watch_pid=""
cleanup() {
  if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null || true; wait "$watch_pid" 2>/dev/null || true; fi
  bench_cleanup
}
trap cleanup EXIT
tick="$(getconf CLK_TCK)"

"$gen" "$count" "$scratch/book.json" >/dev/null
# The same book with a timeline that places one order and cancels it, round and round.
python3 - "$scratch/book.json" "$scratch/changing.json" "$interval" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
account = scenario["managed_accounts"][0]
scenario["timeline"] = {
    "interval_ms": int(sys.argv[3]),
    "repeat": True,
    "steps": [
        {"action": "place",
         "order": {"account": account,
                   "contract": {"con_id": 265598, "symbol": "AAPL", "exchange": "SMART"},
                   "action": "BUY", "quantity": "10", "order_type": "LMT", "lmt_price": 100.5,
                   "tif": "DAY"}},
        {"action": "cancel", "target": "newest"},
    ],
}
json.dump(scenario, open(sys.argv[2], "w"))
PY

# CPU ticks (user + system, every thread) of process $1.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Runs the watch on SCENARIO; writes "cpu_ms versions rss_start_kib rss_end_kib" to
# $scratch/measured.
measure() {
  local scenario="$1" versions_file="$scratch/versions" c0 c1 v0 v1 r0 r1
  bench_start_sim "$scenario"
  : > "$versions_file"
  # Each version starts with its ISO-8601 time line; the counter keeps the latest count.
  HOME="$scratch/home" "$bench_cli" -c "$scratch/config.toml" watch orders \
    2>"$scratch/watch.err" |
    awk -v f="$versions_file" '/^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T/ { n++; print n > f; close(f) }' &
  sleep 0.2
  watch_pid="$(pgrep -n -f "^$bench_cli -c $scratch/config.toml watch orders" || true)"
  [ -n "$watch_pid" ] || { echo "the watch did not start" >&2; cat "$scratch/watch.err" >&2; exit 1; }
  local waited=0
  until [ -s "$versions_file" ]; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -lt 600 ] || { echo "no report within 60 s" >&2; cat "$scratch/watch.err" >&2; exit 1; }
  done
  sleep 2  # warm-up
  c0="$(cpu_ticks "$watch_pid")"; v0="$(cat "$versions_file")"; r0="$(rss_kib "$watch_pid")"
  sleep "$seconds"
  c1="$(cpu_ticks "$watch_pid")"; v1="$(cat "$versions_file")"; r1="$(rss_kib "$watch_pid")"
  kill "$watch_pid"; wait "$watch_pid" 2>/dev/null || true; watch_pid=""
  kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
  echo "$(( (c1 - c0) * 1000 / tick )) $((v1 - v0)) $r0 $r1" > "$scratch/measured"
}

measure "$scratch/book.json"
read -r idle_ms idle_versions _ _ < "$scratch/measured"
measure "$scratch/changing.json"
read -r busy_ms versions rss0 rss1 < "$scratch/measured"
[ "$versions" -gt 0 ] || { echo "no version printed in the window" >&2; exit 1; }
echo "book: $count orders, $count positions; window ${seconds} s; a change every ${interval} ms"
echo "idle watch: ${idle_ms} ms CPU in the window (${idle_versions} versions)"
echo "versions: $versions ($(awk -v v="$versions" -v s="$seconds" 'BEGIN { printf "%.1f", v / s }')/s)"
awk -v b="$busy_ms" -v i="$idle_ms" -v v="$versions" -v s="$seconds" -v t="$interval" 'BEGIN {
  printf "CPU per version: %.3f ms (%.3f ms beyond the idle watch)\n", b / v, (b - i) / v
  printf "CPU per timeline step (one order placed or cancelled): %.3f ms beyond the idle watch\n",
    (b - i) / (s * 1000 / t) }'
echo "RSS: ${rss0} KiB at the start of the window, ${rss1} KiB at its end"
