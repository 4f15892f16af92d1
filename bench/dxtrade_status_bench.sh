#!/usr/bin/env bash
# Times `velmo-cli status` against the simulated DXtrade server with the program's own timings
# and compares the median wall time with the waits the DXtrade connect must make:
#   without a switch to another account: settle window 3 s + pause after the switch call 2 s
#                                        + settle window after it 2 s                    = 7 s
#   with one (the second push channel):  the same + the second channel's settle window 3 s = 10 s
# (the collection window ends as soon as the accounts message arrives, which the simulated
# server sends at once). The scenario is given a default stock route in its user settings, so
# no run writes one and the 500 ms pause after that write is not part of either flow.
#
#   bench/dxtrade_status_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default: build) must hold cli/velmo-cli and sim/velmo-sim. RUNS defaults to 5.
# The login goes through the kernel keyring, so the script runs itself inside a fresh user
# namespace (`unshare --user --map-root-user`): the keyring it fills is a throw-away one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Before this script's own variables: the helpers start theirs empty.
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"

if [ -z "${VELMO_BENCH_IN_NAMESPACE:-}" ]; then
  VELMO_BENCH_IN_NAMESPACE=1 exec unshare --user --map-root-user "$0" "$build" "$runs"
fi

cli="$build/cli/velmo-cli"
sim="$build/sim/velmo-sim"
for program in "$cli" "$sim"; do
  [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done
case "$runs" in ''|*[!0-9]*|0) echo "RUNS must be a positive number" >&2; exit 2 ;; esac

bench_scratch

# The paper scenario with a stock route already chosen by the user for both accounts.
python3 - "$root/sim/scenarios/dxtrade_paper.json" "$scratch/scenario.json" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
settings = scenario.setdefault("user_settings", {})
for entry in scenario["accounts"]:
    settings["DEFAULT_ORDER_ROUTE_%s STOCK" % entry["account"]["id"]] = "BENCH-ROUTE"
json.dump(scenario, open(sys.argv[2], "w"))
PY
login() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["login"][sys.argv[2]])' "$scratch/scenario.json" "$1"; }

# The server prints its port once it accepts connections.
start_velmo_sim "$sim" dxtrade "$scratch/scenario.json" 10

# One home per flow. The login is written in plain text once; the first run moves it into the
# keyring (that run is not timed), the timed ones read it from there.
make_home() {  # name [account id]
  local home="$scratch/$1"
  mkdir -p "$home/.config/velmo"
  {
    printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "http://127.0.0.1:%s/"\n' "$port"
    printf 'username = "%s"\npassword = "%s"\n' "$(login username)" "$(login password)"
    if [ -n "${2:-}" ]; then printf '[account]\nid = "%s"\n' "$2"; fi
  } > "$home/.config/velmo/config.toml"
  HOME="$home" "$cli" status > /dev/null 2> "$scratch/$1.err" || {
    echo "velmo-cli status failed:" >&2; cat "$scratch/$1.err" >&2; exit 1; }
  echo "$home"
}

now_ns() { date +%s%N; }

# Runs velmo-cli status RUNS times in the home $1; prints the sorted times in µs.
time_runs() {
  local i start end
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    HOME="$1" "$cli" status > "$scratch/out" 2> "$scratch/err" || {
      echo "velmo-cli status failed:" >&2; cat "$scratch/err" >&2; exit 1; }
    end=$(now_ns)
    echo $(((end - start) / 1000))
  done | sort -n
}

median_us() {  # of the sorted numbers on stdin
  awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

same_home=$(make_home same PAPER-1001)
switch_home=$(make_home switch PAPER-1002)
same_median=$(time_runs "$same_home" | median_us)
switch_median=$(time_runs "$switch_home" | median_us)

awk -v s="$same_median" -v w="$switch_median" -v r="$runs" 'BEGIN {
  printf "runs:                                  %d each\n", r
  printf "%-38s %10s %10s %8s\n", "flow", "median", "waits", "ratio"
  printf "%-38s %8.0f ms %8d ms %8.4f\n", "status, configured = current account", s / 1000, 7000, s / 7000000
  printf "%-38s %8.0f ms %8d ms %8.4f\n", "status, switch to another account", w / 1000, 10000, w / 10000000
}'
