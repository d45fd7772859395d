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

# A simulated Keithley 2450 as the USB resource
# USB0::0x05E6::0x2450::04400001::INSTR (served on a loopback TCP port), when
# no USB instrument is attached, no VISA map is set and
# ORVANTA_SIM_SOURCEMETER is not 0. It ends with the program.
SIM="$BUILD_DIR/bin/orv_smusim"
SIM_PID=""
SIM_DIR=""
stop_sim() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  if [ -n "$SIM_DIR" ]; then rm -rf "$SIM_DIR"; fi
}
if [ -x "$SIM" ] && [ "${ORVANTA_SIM_SOURCEMETER:-1}" != "0" ] && [ -z "${ORVANTA_VISA_MAP:-}" ] \
   && ! compgen -G "/dev/usbtmc*" >/dev/null; then
  SIM_DIR="$(mktemp -d)"
  trap stop_sim EXIT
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
    stop_sim; SIM_PID=""; SIM_DIR=""
  fi
fi

# A simulated probe-station relay box named COM250, unless
# ORVANTA_SIM_RELAYBOX is 0 (scripts/sim-relaybox.sh). It ends with the program.
. "$ROOT/scripts/sim-relaybox.sh"
orv_start_sim_relaybox "$BUILD_DIR/bin"
stop_sims() { stop_sim; orv_stop_sim_relaybox; }
trap stop_sims EXIT

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting on a virtual X server (xvfb-run)."
  xvfb-run -a -s "-screen 0 1600x1000x24" "$APP" "$@" || status=$?
else
  "$APP" "$@" || status=$?
fi
exit "$status"
