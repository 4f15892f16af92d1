#!/usr/bin/env bash
# A DXtrade account of N positions and N working orders: `velmo-cli status` against the
# simulated DXtrade server, RUNS times, with GNU time. Prints the medians of the wall time, of
# the wall time beyond the 7 s of waits the connect must make (see dxtrade_status_bench.sh), of
# the CPU time (user + system) and of the peak RSS.
#
#   bench/dxtrade_scale_bench.sh N [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default: build) must hold cli/velmo-cli and sim/velmo-sim; RUNS defaults to 5.
# The scenario is the paper one with its first account's positions and orders repeated to N
# each (distinct ids, symbols and prices) and a stock route already chosen, so no run writes
# one. Like dxtrade_status_bench.sh it runs itself in a fresh user namespace, so the login it
# stores in the kernel keyring is a throw-away one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Before this script's own variables: the helpers start theirs empty.
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
n="${1:?usage: dxtrade_scale_bench.sh N [BUILD_DIR] [RUNS]}"
build="$(cd "${2:-$root/build}" && pwd)"
runs="${3:-5}"

if [ -z "${VELMO_BENCH_IN_NAMESPACE:-}" ]; then
  VELMO_BENCH_IN_NAMESPACE=1 exec unshare --user --map-root-user "$0" "$n" "$build" "$runs"
fi

cli="$build/cli/velmo-cli"
sim="$build/sim/velmo-sim"
for program in "$cli" "$sim" /usr/bin/time; do
  [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done
for v in "$n" "$runs"; do
  case "$v" in ''|*[!0-9]*|0) echo "N and RUNS must be positive numbers" >&2; exit 2 ;; esac
done

bench_scratch

python3 - "$root/sim/scenarios/dxtrade_paper.json" "$scratch/scenario.json" "$n" <<'PY'
import copy, json, sys
scenario = json.load(open(sys.argv[1]))
n = int(sys.argv[3])
settings = scenario.setdefault("user_settings", {})
for entry in scenario["accounts"]:
    settings["DEFAULT_ORDER_ROUTE_%s STOCK" % entry["account"]["id"]] = "BENCH-ROUTE"
account = scenario["accounts"][0]
position, order = account["positions"][0], account["orders"][0]
positions, orders = [], []
for i in range(n):
    symbol = "S%05d" % i
    p = copy.deepcopy(position)
    p["uid"] = "POS-%d" % i
    p["positionKey"] = {"instrumentId": 100000 + i, "positionCode": symbol + "-L1"}
    p["symbol"] = symbol
    p["quantity"] = 1 + i % 500
    positions.append(p)
    o = copy.deepcopy(order)
    o["orderId"] = o["orderChainId"] = 1000000 + i
    o["orderCode"] = "O-%d" % i
    o["legs"][0]["instrument"] = symbol
    o["limitPrice"] = o["legs"][0]["price"] = round(10 + (i % 9000) * 0.01, 2)
    o["instruments"] = {symbol: {"symbol": symbol, "type": "STOCK"}}
    orders.append(o)
account["positions"], account["orders"] = positions, orders
json.dump(scenario, open(sys.argv[2], "w"))
PY
login() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["login"][sys.argv[2]])' "$scratch/scenario.json" "$1"; }

start_velmo_sim "$sim" dxtrade "$scratch/scenario.json" 60

home="$scratch/home"
mkdir -p "$home/.config/velmo"
{
  printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "http://127.0.0.1:%s/"\n' "$port"
  printf 'username = "%s"\npassword = "%s"\n[account]\nid = "PAPER-1001"\n' \
    "$(login username)" "$(login password)"
} > "$home/.config/velmo/config.toml"
# The first run moves the login into the keyring; it is not counted.
HOME="$home" "$cli" status > /dev/null 2> "$scratch/err" || {
  echo "velmo-cli status failed:" >&2; cat "$scratch/err" >&2; exit 1; }

# VELMO_BENCH_WRAP: a command each counted run is started under (a profiler), word by word.
read -r -a wrap <<< "${VELMO_BENCH_WRAP:-}"
for ((i = 0; i < runs; i++)); do
  HOME="$home" /usr/bin/time -o "$scratch/time" -f '%e %U %S %M' "${wrap[@]}" "$cli" status \
    > "$scratch/out" \
    2> "$scratch/err" || { echo "velmo-cli status failed:" >&2; cat "$scratch/err" >&2; exit 1; }
  cat "$scratch/time"
done > "$scratch/times"

awk -v n="$n" -v r="$runs" '
  function median(a, k,   i, j, t) {
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  { wall[NR] = $1; cpu[NR] = $2 + $3; rss[NR] = $4 }
  END {
    w = median(wall, NR); c = median(cpu, NR); m = median(rss, NR)
    printf "account: %d positions + %d orders, %d runs of velmo-cli status\n", n, n, r
    printf "wall median:            %8.0f ms\n", w * 1000
    printf "beyond the 7 s waits:   %8.0f ms\n", (w - 7) * 1000
    printf "CPU (user+sys) median:  %8.0f ms\n", c * 1000
    printf "peak RSS median:        %8.1f MB\n", m / 1024
  }' "$scratch/times"
