#!/usr/bin/env bash
# velmo-cli's IB reports at scale against their floor. Generates the scenario of N positions
# and N open orders (as ibkr_scale_bench.sh does), starts velmo-sim gateway on it and, in
# alternating runs, times `velmo-cli orders`, `positions` and `status`, `velmo-cli --version`
# (the program starting and exiting alone) and bench/ibkr_floor: the same requests, whose
# answers it only drains, then the report velmo-cli printed written once. A report's floor is
# the start-up median plus the drain median plus the write median. Prints per report the
# velmo-cli median, the floor, its parts and the ratio.
#
#   bench/ibkr_floor_bench.sh N [BUILD_DIR] [RUNS]        (RUNS default 10)
#
# BUILD_DIR (default: build; use a Release build to measure) must hold cli/velmo-cli and
# sim/velmo-sim; bench/ibkr_scenario_gen and bench/ibkr_floor are built when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ -z "$1" ] || [ -n "${1//[0-9]/}" ]; then
  echo "usage: bench/ibkr_floor_bench.sh N [BUILD_DIR] [RUNS]" >&2
  exit 2
fi
count="$1"
build="$(cd "${2:-$root/build}" && pwd)"
runs="${3:-10}"
for target in ibkr_scenario_gen ibkr_floor; do
  if [ ! -x "$build/bench/$target" ]; then
    cmake --build "$build" --target "$target" >&2 || { echo "cannot build $target" >&2; exit 1; }
  fi
done
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

bench_setup
"$build/bench/ibkr_scenario_gen" "$count" "$scratch/scenario.json" \
  "$root/tests/backends/ibkr/data/paper_accounts.json"
bench_start_sim "$scratch/scenario.json"

# One ibkr_floor run: writes REPORT's records (velmo-cli's output of a first run) to LABEL.out
# and appends its two figures to LABEL.drain and LABEL.write.
run_floor() {
  local label="$1" report="$2" figures
  "$build/bench/ibkr_floor" --port "$port" --records "$scratch/records-$report" \
    > "$scratch/$label.out" 2> "$scratch/$label.err" || {
    echo "$label failed:" >&2; cat "$scratch/$label.err" >&2; exit 1; }
  figures="$(tail -n 1 "$scratch/$label.err")"
  read -r _ drain _ write <<< "$figures"
  echo "$drain" >> "$scratch/$label.drain"
  echo "$write" >> "$scratch/$label.write"
}

reports=(orders positions status)
for report in "${reports[@]}"; do
  velmo_report "$report" > "$scratch/records-$report"
done
for ((i = 0; i < runs; i++)); do
  for report in "${reports[@]}"; do
    run_timed "velmo-$report" velmo_report "$report"
    run_floor "floor-$report" "$report"
  done
  run_timed startup "$bench_cli" --version
done
for report in "${reports[@]}"; do
  same_reports "velmo-$report" "floor-$report"
done

startup="$(median_of "$scratch/startup.us")"
printf '%d positions + %d open orders; %d runs each, alternating; medians\n' \
  "$count" "$count" "$runs"
printf '%-10s %12s %12s %12s %12s %12s %8s\n' report velmo-cli floor start-up drain write ratio
for report in "${reports[@]}"; do
  awk -v r="$report" -v v="$(median_of "$scratch/velmo-$report.us")" -v s="$startup" \
    -v d="$(median_of "$scratch/floor-$report.drain")" \
    -v w="$(median_of "$scratch/floor-$report.write")" 'BEGIN {
    f = s + d + w
    printf "%-10s %9.2f ms %9.2f ms %9.2f ms %9.2f ms %9.2f ms %8.2f\n", r, v / 1000, f / 1000,
      s / 1000, d / 1000, w / 1000, v / f
  }'
done
