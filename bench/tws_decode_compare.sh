#!/usr/bin/env bash
# Decodes the recorded TWS burst (OPEN_ORDER, ORDER_STATUS, POSITION_DATA, ACCOUNT_SUMMARY)
# with our client's decoder (tws_decode_bench, Google Benchmark) and with the npm client
# @stoqey/ib (bench/node/decode_burst.js), ROUNDS times in turn (default 5, about 3 s a round),
# and prints each round's rates, both medians and the ratio of the medians. Taking turns keeps a
# machine that slows down or speeds up for a while from favouring one side.
#   bench/tws_decode_compare.sh [BUILD_DIR] [ROUNDS]        (default: build 5)
# Both decode the same bytes: bench/data/tws_burst.bin (without it, tws_decode_bench builds the
# burst in memory and the script writes the same bytes into BUILD_DIR with tws_burst_gen).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ -d "$build" ] || { echo "tws_decode_compare: no build directory $build (configure first)" >&2; exit 2; }
build="$(cd "$build" && pwd)"

cmake --build "$build" --target tws_decode_bench tws_burst_gen >/dev/null
"$root/scripts/install-node-peer" "$build" >/dev/null

burst="$root/bench/data/tws_burst.bin"
if [ ! -s "$burst" ]; then
  burst="$build/bench/tws_burst.bin"
  "$build/bench/tws_burst_gen" "$burst"
fi

rounds="${2:-5}"
case "$rounds" in ''|*[!0-9]*|0) echo "tws_decode_compare: ROUNDS must be a positive number" >&2; exit 2 ;; esac

json="$(mktemp)"
trap 'rm -f "$json"' EXIT
cpp_rates=()
node_rates=()
for ((round = 1; round <= rounds; round++)); do
  "$build/bench/tws_decode_bench" --benchmark_filter=BM_TwsDecodeBurst --benchmark_format=json \
    --benchmark_min_time=1 >"$json"
  cpp_rate="$(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const b = r.benchmarks.find((x) => x.name.startsWith("BM_TwsDecodeBurst"));
    if (!b || b.error_occurred) { console.error("tws_decode_bench failed"); process.exit(1); }
    console.log(Math.round(b.items_per_second));' "$json")"
  node_line="$(NODE_PATH="$build/node/node_modules" node "$root/bench/node/decode_burst.js" "$burst" 2)"
  node_rate="$(sed -E 's/^node @stoqey\/ib: ([0-9]+) messages\/s.*/\1/' <<<"$node_line")"
  echo "round $round: C++ tws $cpp_rate messages/s, node @stoqey/ib $node_rate messages/s"
  cpp_rates+=("$cpp_rate")
  node_rates+=("$node_rate")
done

node -e '
  const [cpp, nodeRates] = process.argv.slice(1).map((list) => list.split(" ").map(Number));
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  const c = median(cpp);
  const n = median(nodeRates);
  console.log(`C++ tws:          ${Math.round(c)} messages/s (median of ${cpp.length})`);
  console.log(`node @stoqey/ib:  ${Math.round(n)} messages/s (median of ${nodeRates.length})`);
  console.log(`ratio C++ / node: ${(c / n).toFixed(2)}`);' "${cpp_rates[*]}" "${node_rates[*]}"
