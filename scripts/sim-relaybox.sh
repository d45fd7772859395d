# Sourced by run.sh: starts one simulated probe-station relay box (a
# libmodbus RTU slave, sim/orv_relaysim) on a pseudo-terminal and names it
# COM250 for the program, unless ORVANTA_SIM_RELAYBOX=0 (a real box) is set.
# The box ends with the program: it dies with its parent process (run.sh
# execs the program), and the trap below stops it if run.sh ends first.
#   ORVANTA_SIM_RELAYBOX=0              no simulated box
#   ORVANTA_SIM_RELAYBOX_COM=COM250     its COM name
#   ORVANTA_SIM_RELAYBOX_SET="coils=16" options (see sim/RelayBoxSim.cpp), ';'-separated
orv_start_sim_relaybox() {
  local bin_dir="$1"
  [ "${ORVANTA_SIM_RELAYBOX:-1}" = "0" ] && return 0
  local sim="$bin_dir/orv_relaysim"
  [ -x "$sim" ] || { echo "run.sh: $sim missing; no simulated relay box"; return 0; }
  local dir com args=() opt opts
  # One folder per user, reused by every run (the program runs once at a time).
  dir="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/orvanta-relaybox-$(id -u)"
  mkdir -p "$dir" && rm -f "$dir/ready"
  com="${ORVANTA_SIM_RELAYBOX_COM:-COM250}"
  IFS=';' read -r -a opts <<< "${ORVANTA_SIM_RELAYBOX_SET:-}"
  for opt in "${opts[@]}"; do [ -n "$opt" ] && args+=(--set "$opt"); done
  "$sim" --pty-link "$dir/tty" --log "$dir/received.log" --ready "$dir/ready" --no-control \
    "${args[@]}" > /dev/null &
  ORV_RELAYBOX_PID=$!
  trap 'kill "$ORV_RELAYBOX_PID" 2>/dev/null' EXIT
  local i
  for i in $(seq 1 100); do
    [ -s "$dir/ready" ] && break
    kill -0 "$ORV_RELAYBOX_PID" 2>/dev/null || { echo "run.sh: the simulated relay box did not start"; return 0; }
    sleep 0.05
  done
  export ORVANTA_SERIAL_MAP="${ORVANTA_SERIAL_MAP:+$ORVANTA_SERIAL_MAP;}$com=$dir/tty"
  echo "run.sh: simulated relay box on $com (address 254, log $dir/received.log)"
}
