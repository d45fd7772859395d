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
XAUTH_DIR=""
APP_SESSION=""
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
trap 'stop_session; stop_sim; orv_stop_sim_relaybox; stop_bench' EXIT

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
# ORVANTA_SIM_SOURCEMETER is not 0. It is stopped once the program has ended
# (and ends by itself should this script die). In a session of its own: a
# hang-up or Ctrl-C that reaches this script's process group (a closed
# terminal) must not take the instrument away before the program has
# switched its output off and read it back.
SIM="$BUILD_DIR/bin/orv_smusim"
if [ -x "$SIM" ] && [ "${ORVANTA_SIM_SOURCEMETER:-1}" != "0" ] && [ -z "${ORVANTA_VISA_MAP:-}" ] \
   && ! compgen -G "/dev/usbtmc*" >/dev/null; then
  SIM_DIR="$(mktemp -d)"
  setsid "$SIM" --model 2450 --tcp 0 --no-control --ready "$SIM_DIR/ready" --log "$SIM_DIR/received.log" \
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
# ORVANTA_SIM_RELAYBOX is 0 (scripts/sim-relaybox.sh). Like the source meter,
# it is stopped once the program has ended.
orv_start_sim_relaybox "$BUILD_DIR/bin"

# The program runs in the background so that a signal to this script reaches
# it: the program switches its instruments off and ends, and only then are
# the simulators stopped and the temporary folders removed. This script then
# ends with the program's own exit code (3: the instruments could not all be
# confirmed safe), also when a signal it passed on ended the program.
APP_PID=""
STOP_SIGNAL=""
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
# The live processes of session $1 (xvfb-run, its X server, the program,
# and whatever xvfb-run runs meanwhile); one that has ended but is not yet
# reaped by its new parent does not count.
session_members() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$stat" || continue
    # The fields after the command name, which may hold blanks: state,
    # parent, process group, session.
    read -r -a fields <<< "${line##*) }"
    if [ "${fields[3]:-}" = "$1" ] && [ "${fields[0]}" != Z ]; then
      line="${stat#/proc/}"; echo "${line%/stat}"
    fi
  done
}
# Passes the first stop request on to the program. Under xvfb-run, only the
# program is asked: xvfb-run stops its X server itself once the program has
# ended, so the program keeps its display while it switches off. While
# xvfb-run is still starting its X server there is no program yet, and the
# whole session it started is stopped.
stop_program() {
  local target
  [ -n "$APP_PID" ] || return 0
  target="$(program_under "$APP_PID")"
  if [ -z "$target" ] && [ -n "$APP_SESSION" ]; then
    kill -TERM -- "-$APP_SESSION" 2>/dev/null || true
  else
    kill -TERM "${target:-$APP_PID}" 2>/dev/null || true
  fi
}
on_signal() {
  if [ -z "$STOP_SIGNAL" ]; then
    STOP_SIGNAL="$1"
    stop_program
  fi
}
# Whatever is left of xvfb-run's session once it has ended (its X server
# on its way out, or all of it after a stop during its start) is stopped,
# by force after 5 s.
stop_session() {
  local left tries
  if [ -n "$APP_SESSION" ]; then
    for tries in $(seq 50); do
      left="$(session_members "$APP_SESSION")"
      [ -n "$left" ] || break
      # A stopped one goes on to take the request.
      # shellcheck disable=SC2086  # one pid a word
      if [ "$tries" -lt 50 ]; then
        kill -TERM $left 2>/dev/null || true; kill -CONT $left 2>/dev/null || true
      else
        kill -KILL $left 2>/dev/null || true
      fi
      sleep 0.1
    done
  fi
  if [ -n "$XAUTH_DIR" ]; then rm -rf "$XAUTH_DIR"; fi
  APP_SESSION=""; XAUTH_DIR=""
}
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting on a virtual X server (xvfb-run)."
  # In a session of its own: a hang-up or Ctrl-C of this terminal must not
  # reach the X server (which would drop the program's display before it has
  # switched its instruments off); the program gets it from stop_program.
  # Its authority file lies in a folder of this script, so that xvfb-run
  # leaves no folder of its own behind however it ends.
  XAUTH_DIR="$(mktemp -d)"
  setsid xvfb-run -a -f "$XAUTH_DIR/Xauthority" -s "-screen 0 1600x1000x24" "$APP" "$@" &
  APP_SESSION=$!
else
  "$APP" "$@" &
fi
APP_PID=$!
# A signal that came while the program was being started.
if [ -n "$STOP_SIGNAL" ]; then stop_program; fi
# A signal passed on cuts a wait short; the wait goes on until the program
# has ended, and its status is kept for a later wait.
while kill -0 "$APP_PID" 2>/dev/null; do wait "$APP_PID" 2>/dev/null || true; done
status=0
wait "$APP_PID" 2>/dev/null || status=$?
exit "$status"
