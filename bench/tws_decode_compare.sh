#!/usr/bin/env bash
# Decodes the recorded TWS burst (OPEN_ORDER, ORDER_STATUS, POSITION_DATA, ACCOUNT_SUMMARY)
# with our client's decoder (tws_decode_bench, Google Benchmark) and with the npm client
# @stoqey/ib (bench/node/decode_burst.js), and prints both rates and their ratio.
#   bench/tws_decode_compare.sh [BUILD_DIR]        (default: build)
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

json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/tws_decode_bench" --benchmark_filter=BM_TwsDecodeBurst --benchmark_format=json \
  --benchmark_min_time=1 >"$json"
cpp_rate="$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const b = r.benchmarks.find((x) => x.name.startsWith("BM_TwsDecodeBurst"));
  if (!b || b.error_occurred) { console.error("tws_decode_bench failed"); process.exit(1); }
  console.log(Math.round(b.items_per_second));' "$json")"

node_line="$(NODE_PATH="$build/node/node_modules" node "$root/bench/node/decode_burst.js" "$burst" 2)"
node_rate="$(sed -E 's/^node @stoqey\/ib: ([0-9]+) messages\/s.*/\1/' <<<"$node_line")"

echo "C++ tws:          $cpp_rate messages/s"
echo "$node_line"
node -e 'const [c, n] = process.argv.slice(1).map(Number);
  console.log(`ratio C++ / node: ${(c / n).toFixed(2)}`);' "$cpp_rate" "$node_rate"
