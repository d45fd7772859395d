# Sourced by run.sh: starts one simulated probe-station relay box (a
# libmodbus RTU slave, sim/orv_relaysim) on a pseudo-terminal and names it
# COM250 for the program, unless ORVANTA_SIM_RELAYBOX=0 (a real box) is set.
# orv_stop_sim_relaybox ends it (run.sh's exit trap, once the program has
# ended); it also ends by itself when run.sh ends. The wait for it to be
# ready ends early once run.sh has been asked to stop (STOP_SIGNAL is set);
# the box is then left to orv_stop_sim_relaybox. It runs in a session of
# its own, so a hang-up or Ctrl-C that reaches run.sh's process group (a
# closed terminal) does not take the box away while the program switches its
# relays off.
#   ORVANTA_SIM_RELAYBOX=0              no simulated box
#   ORVANTA_SIM_RELAYBOX_COM=COM250     its COM name
#   ORVANTA_SIM_RELAYBOX_SET="coils=16" options (see sim/README.md), ';'-separated
ORV_RELAYBOX_PID=""
ORV_RELAYBOX_DIR=""

# Ends the child process $1: asks it (SIGTERM; a stopped one is let go on to
# take it) and after 5 s forces it. A signal that comes meanwhile does not
# cut the wait short. run.sh ends its other simulators with it too.
orv_end_child() {
  kill -TERM "$1" 2>/dev/null || true
  kill -CONT "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1" 2>/dev/null || true; fi
  wait "$1" 2>/dev/null || true
}

orv_stop_sim_relaybox() {
  if [ -n "$ORV_RELAYBOX_PID" ]; then orv_end_child "$ORV_RELAYBOX_PID"; fi
  if [ -n "$ORV_RELAYBOX_DIR" ]; then rm -rf "$ORV_RELAYBOX_DIR" || true; fi
  ORV_RELAYBOX_PID=""
  ORV_RELAYBOX_DIR=""
}

orv_start_sim_relaybox() {
  local bin_dir="$1"
  [ "${ORVANTA_SIM_RELAYBOX:-1}" = "0" ] && return 0
  local sim="$bin_dir/orv_relaysim"
  [ -x "$sim" ] || { echo "run.sh: $sim missing; no simulated relay box."; return 0; }
  local com args=() opt opts=()
  com="${ORVANTA_SIM_RELAYBOX_COM:-COM250}"
  IFS=';' read -r -a opts <<< "${ORVANTA_SIM_RELAYBOX_SET:-}"
  for opt in "${opts[@]}"; do [ -n "$opt" ] && args+=(--set "$opt"); done
  ORV_RELAYBOX_DIR="$(mktemp -d)"
  setsid "$sim" --pty-link "$ORV_RELAYBOX_DIR/tty" --log "$ORV_RELAYBOX_DIR/received.log" \
    --ready "$ORV_RELAYBOX_DIR/ready" --no-control "${args[@]}" >/dev/null </dev/null &
  ORV_RELAYBOX_PID=$!
  for _ in $(seq 50); do
    [ -s "$ORV_RELAYBOX_DIR/ready" ] && break
    [ -z "${STOP_SIGNAL:-}" ] || return 0
    sleep 0.1
  done
  if [ ! -s "$ORV_RELAYBOX_DIR/ready" ]; then
    echo "run.sh: the simulated relay box did not start; going on without it."
    orv_stop_sim_relaybox
    return 0
  fi
  export ORVANTA_SERIAL_MAP="${ORVANTA_SERIAL_MAP:+$ORVANTA_SERIAL_MAP;}$com=$ORV_RELAYBOX_DIR/tty"
  echo "run.sh: simulated relay box on $com (address 254, log $ORV_RELAYBOX_DIR/received.log)."
}
