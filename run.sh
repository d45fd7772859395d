#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvanta. Without a real
# spectrometer the simulated driver library beside the program stands in;
# without a real USB source meter a simulated Keithley 2450 does, and a
# simulated probe-station relay box is started and named COM250 (below).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BUILD_DIR="${ORVANTA_BUILD_DIR:-$ROOT/build}"
APP="$BUILD_DIR/bin/orvanta"
if [ ! -x "$APP" ]; then
  echo "run.sh: built everything; the program itself is not part of this build yet."
  exit 0
fi

# Everything below that starts a simulator or makes a temporary folder is
# undone by this one exit trap, whichever way the script ends.
BENCH_DIR=""
SIM_PID=""
SIM_DIR=""
. "$ROOT/scripts/sim-relaybox.sh"
stop_bench() {
  if [ -n "$BENCH_DIR" ]; then rm -rf "$BENCH_DIR"; fi
  BENCH_DIR=""
}
stop_sim() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  if [ -n "$SIM_DIR" ]; then rm -rf "$SIM_DIR"; fi
  SIM_PID=""; SIM_DIR=""
}
trap 'stop_sim; orv_stop_sim_relaybox; stop_bench' EXIT

# The virtual bench (sim/README.md, "The virtual bench"): one simulated green
# LED of known EQE, spectrum and ageing in front of the simulated
# spectrometers, with the simulated standard lamp beside it (off). While
# `orv_bench drive <mA>` runs, that current flows through the LED.
# ORVANTA_SIM_BENCH=0 leaves it out; a path puts its state file there;
# ORVANTA_SIM_BENCH_PARAMS="ageing=3600 lamp=on" sets it up (orv_bench init).
BENCH_TOOL="$BUILD_DIR/bin/orv_bench"
if [ -x "$BENCH_TOOL" ] && [ "${ORVANTA_SIM_BENCH:-}" != "0" ]; then
  if [ -z "${ORVANTA_SIM_BENCH:-}" ]; then
    BENCH_DIR="$(mktemp -d)"
    export ORVANTA_SIM_BENCH="$BENCH_DIR/bench.state"
  fi
  # shellcheck disable=SC2086  # the parameters are words
  if "$BENCH_TOOL" --file "$ORVANTA_SIM_BENCH" init ${ORVANTA_SIM_BENCH_PARAMS:-} >/dev/null; then
    export ORVANTA_SIM_VELTRIX_SOURCE="${ORVANTA_SIM_VELTRIX_SOURCE:-bench}"
    export ORVANTA_SIM_OCEAN_SOURCE="${ORVANTA_SIM_OCEAN_SOURCE:-bench}"
    echo "run.sh: virtual bench at $ORVANTA_SIM_BENCH. With ORVANTA_SIM_BENCH=$ORVANTA_SIM_BENCH in another shell:"
    echo "        $BENCH_TOOL drive 5 (5 mA through the LED until Ctrl-C), $BENCH_TOOL set lamp=on|off,"
    echo "        $BENCH_TOOL truth (its EQE, luminance, flux and LT50/LT70 at each current)."
  else
    echo "run.sh: the virtual bench could not be set up; going on without it."
    stop_bench; unset ORVANTA_SIM_BENCH
  fi
else
  unset ORVANTA_SIM_BENCH
fi

# A simulated Keithley 2450 as the USB resource
# USB0::0x05E6::0x2450::04400001::INSTR (served on a loopback TCP port), when
# no USB instrument is attached, no VISA map is set and
# ORVANTA_SIM_SOURCEMETER is not 0. It ends with the program.
SIM="$BUILD_DIR/bin/orv_smusim"
if [ -x "$SIM" ] && [ "${ORVANTA_SIM_SOURCEMETER:-1}" != "0" ] && [ -z "${ORVANTA_VISA_MAP:-}" ] \
   && ! compgen -G "/dev/usbtmc*" >/dev/null; then
  SIM_DIR="$(mktemp -d)"
  "$SIM" --model 2450 --tcp 0 --no-control --ready "$SIM_DIR/ready" --log "$SIM_DIR/received.log" \
    >/dev/null </dev/null &
  SIM_PID=$!
  for _ in $(seq 50); do [ -s "$SIM_DIR/ready" ] && break; sleep 0.1; done
  PORT="$(sed -n 's/.* tcp=\([0-9]*\).*/\1/p' "$SIM_DIR/ready" 2>/dev/null || true)"
  if [ -n "$PORT" ]; then
    export ORVANTA_VISA_MAP="USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::127.0.0.1::$PORT::SOCKET"
    echo "run.sh: simulated Keithley 2450 at USB0::0x05E6::0x2450::04400001::INSTR (tcp port $PORT)."
  else
    echo "run.sh: the simulated Keithley 2450 did not start; going on without it."
    stop_sim
  fi
fi

# A simulated probe-station relay box named COM250, unless
# ORVANTA_SIM_RELAYBOX is 0 (scripts/sim-relaybox.sh). It ends with the program.
orv_start_sim_relaybox "$BUILD_DIR/bin"

# The program runs in the background so that a signal to this script reaches
# it: the program switches its instruments off and ends, and only then are
# the simulators stopped and the temporary folders removed.
APP_PID=""
STOPPING=""
# The program's process when it is a child of $1 (read from /proc: procps
# need not be installed).
program_under() {
  local stat pid comm state ppid
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm state ppid _ 2>/dev/null < "$stat" || continue
    if [ "$ppid" = "$1" ] && [ "$comm" = "($(basename "$APP" | cut -c1-15))" ]; then
      echo "$pid"; return 0
    fi
  done
}
stop_program() {
  local status="$1" target
  if [ -z "$STOPPING" ] && [ -n "$APP_PID" ]; then
    STOPPING=1
    # Under xvfb-run the program is xvfb-run's child; xvfb-run stops its X
    # server itself once the program has ended.
    target="$(program_under "$APP_PID")"
    kill -TERM "${target:-$APP_PID}" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  exit "$status"
}
trap 'stop_program 129' HUP
trap 'stop_program 130' INT
trap 'stop_program 143' TERM

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting on a virtual X server (xvfb-run)."
  # In a session of its own: a hang-up or Ctrl-C of this terminal must not
  # reach the X server (which would drop the program's display before it has
  # switched its instruments off); the program gets it from stop_program.
  setsid xvfb-run -a -s "-screen 0 1600x1000x24" "$APP" "$@" &
else
  "$APP" "$@" &
fi
APP_PID=$!
wait "$APP_PID" || status=$?
APP_PID=""
exit "$status"
