# Helpers of the bench scripts; sourced (before the script's own variables), not run. The
# IBKR scripts set `root` (the source tree) and `build` (an absolute build directory) and call
# bench_setup first; everything the helpers make goes into "$scratch", removed on exit
# together with the simulated gateway.

bench_cli=""
bench_sim=""
scratch=""
sim_pid=""
port=""
# Put before the programs the report functions start (run_rss sets it for its run).
bench_wrap=()

# Checks the programs, installs the npm client when missing, makes the scratch directory and
# the exit trap.
bench_setup() {
  bench_cli="$build/cli/velmo-cli"
  bench_sim="$build/sim/velmo-sim"
  local program
  for program in "$bench_cli" "$bench_sim"; do
    [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
  done
  if [ ! -f "$build/node/node_modules/@stoqey/ib/package.json" ]; then
    "$root/scripts/install-node-peer" "$build" >&2
  fi
  bench_scratch
}

# Makes the scratch directory and the exit trap that stops the simulator and removes it.
bench_scratch() {
  scratch="$(mktemp -d)"
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  [ -z "$scratch" ] || rm -rf "$scratch"
}

# Starts `SIM KIND --port 0 --scenario SCENARIO` (KIND: gateway or dxtrade) and waits at most
# SECONDS for it to print the port it accepts connections on; sets sim_pid and port. Needs no
# bench_setup: the DXtrade scripts call it after bench_scratch alone.
start_velmo_sim() {
  local program="$1" kind="$2" scenario="$3" seconds="$4" listening
  coproc SIM { exec "$program" "$kind" --port 0 --scenario "$scenario"; }
  sim_pid="$SIM_PID"
  read -r -t "$seconds" -u "${SIM[0]}" listening || { echo "velmo-sim did not start" >&2; exit 1; }
  port="${listening##*:}"
  case "$port" in ''|*[!0-9]*) echo "unexpected velmo-sim output: $listening" >&2; exit 1 ;; esac
}

# Starts velmo-sim gateway on SCENARIO and writes $scratch/config.toml for it; sets sim_pid
# and port.
bench_start_sim() {
  start_velmo_sim "$bench_sim" gateway "$1" 30

  mkdir -p "$scratch/home"
  cat > "$scratch/config.toml" <<TOML
[broker]
broker_type = "ibkr"
base_url = "simulated-gateway"
gateway_address = "127.0.0.1:$port"
TOML
}

# velmo-cli REPORT and the Node peer's same report, against the running gateway.
# The variables are set in the command's own environment, without an `env` process between.
velmo_report() {
  HOME="$scratch/home" "${bench_wrap[@]}" "$bench_cli" -c "$scratch/config.toml" "$1"
}
node_report() {
  NODE_PATH="$build/node/node_modules" "${bench_wrap[@]}" node \
    "$root/bench/node/ibkr_snapshot.js" --port "$port" --report "$1"
}

# Runs "$@" once with stdout into $scratch/LABEL.out and appends its wall time in µs to
# $scratch/LABEL.us; a failure ends the script with the program's error output.
run_timed() {
  local label="$1"; shift
  local start end
  # Bash's own clock in µs, read in this shell: a `date` process or a command substitution
  # per reading would add its own start-up to every run.
  start="${EPOCHREALTIME/[.,]/}"
  "$@" > "$scratch/$label.out" 2> "$scratch/$label.err" || {
    echo "$label failed:" >&2; cat "$scratch/$label.err" >&2; exit 1; }
  end="${EPOCHREALTIME/[.,]/}"
  echo $((end - start)) >> "$scratch/$label.us"
}

# Runs "$@" once under GNU time and appends its peak RSS in KiB to $scratch/LABEL.kb (a run
# apart from the timed ones: the wrapper's own start-up would count in their wall time).
run_rss() {
  local label="$1"; shift
  local -a bench_wrap=(/usr/bin/time -f %M -o "$scratch/$label.rss")
  "$@" > /dev/null 2> "$scratch/$label.err" || {
    echo "$label failed:" >&2; cat "$scratch/$label.err" >&2; exit 1; }
  tail -n 1 "$scratch/$label.rss" >> "$scratch/$label.kb"
}

# The median of the numbers in FILE (one a line).
median_of() {
  sort -n "$1" | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Fails when the two reports of the last runs of LABEL_A and LABEL_B differ.
same_reports() {
  if ! diff -u "$scratch/$1.out" "$scratch/$2.out" >&2; then
    echo "the reports of $1 and $2 differ" >&2
    exit 1
  fi
}
