#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvanta. Without a real
# spectrometer the simulated driver library beside the program stands in;
# without a real USB source meter a simulated Keithley 2450 does, and a
# simulated probe-station relay box is started and named COM250 (below).
#
# A stop request (SIGHUP: the terminal closed, SIGINT: Ctrl-C, SIGTERM) is
# passed on to the program each time one comes: the program switches its
# instruments off and ends, and only then are the simulators stopped and the
# temporary folders removed. This script ends with the program's own exit
# code (3: the instruments could not all be confirmed safe), also when a
# stop it passed on ended the program. A stop that comes before the program
# has been started ends the script there with 128 + the signal's number
# (129 HUP, 130 INT, 143 TERM), with nothing left behind either.
# shellcheck disable=SC2317  # the functions the traps call look unreachable
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD_DIR="${ORVANTA_BUILD_DIR:-$ROOT/build}"
APP="$BUILD_DIR/bin/orvanta"

# What this script starts or makes; one exit trap undoes all of it, whichever
# way the script ends. Everything the trap and the signal handlers call is
# defined before they are set, and none of it fails under `set -e`.
BENCH_DIR=""
SIM_PID=""
SIM_DIR=""
XAUTH_DIR=""
APP_SESSION=""
APP_PID=""
# The program has been seen running under xvfb-run / has ended.
APP_SEEN=""
APP_ENDED=""
# The first stop request's signal.
STOP_SIGNAL=""
. "$ROOT/scripts/sim-relaybox.sh"

stop_bench() {
  if [ -n "$BENCH_DIR" ]; then rm -rf "$BENCH_DIR" || true; fi
  BENCH_DIR=""
}
stop_sim() {
  if [ -n "$SIM_PID" ]; then orv_end_child "$SIM_PID"; fi
  if [ -n "$SIM_DIR" ]; then rm -rf "$SIM_DIR" || true; fi
  SIM_PID=""; SIM_DIR=""
}
# The program's process when it is a child of $1 (read from /proc: procps
# need not be installed).
program_under() {
  local stat pid comm ppid name
  name="$(basename "$APP")"; name="${name:0:15}"
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ ppid _ 2>/dev/null < "$stat" || continue
    if [ "$ppid" = "$1" ] && [ "$comm" = "($name)" ]; then
      echo "$pid"; return 0
    fi
  done
  return 0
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
    read -r -a fields <<< "${line##*) }" || continue
    if [ "${fields[3]:-}" = "$1" ] && [ "${fields[0]:-}" != Z ]; then
      line="${stat#/proc/}"; echo "${line%/stat}"
    fi
  done
  return 0
}
# Passes a stop request on to the program while it runs. Under xvfb-run,
# only the program is asked: xvfb-run stops its X server itself once the
# program has ended, so the program keeps its display while it switches
# off. While xvfb-run is still starting its X server there is no program
# yet, and the whole session it started is stopped.
stop_program() {
  local target=""
  if [ -z "$APP_PID" ] || [ -n "$APP_ENDED" ]; then return 0; fi
  if [ -z "$APP_SESSION" ]; then
    kill -TERM "$APP_PID" 2>/dev/null || true
    return 0
  fi
  target="$(program_under "$APP_PID")" || true
  if [ -n "$target" ]; then
    APP_SEEN=1
    kill -TERM "$target" 2>/dev/null || true
  elif [ -z "$APP_SEEN" ]; then
    kill -TERM -- "-$APP_SESSION" 2>/dev/null || true
  fi
  # Else the program has ended and xvfb-run is stopping its X server.
  return 0
}
# Every stop request is passed on, not only the first: a program slow to
# end is asked again with each one.
on_signal() {
  if [ -z "$STOP_SIGNAL" ]; then STOP_SIGNAL="$1"; fi
  stop_program
  return 0
}
# Before the program has been started, a stop request ends the script (the
# exit trap undoes what there is). Called between the steps, never inside a
# handler, so every folder and process made so far is already noted.
end_if_stopped() {
  if [ -n "$STOP_SIGNAL" ]; then exit $((128 + $(kill -l "$STOP_SIGNAL"))); fi
}
# Waits until the program has ended. A signal passed on cuts a wait short;
# the wait goes on, and the program's status is kept for a later wait.
wait_program() {
  if [ -z "$APP_PID" ] || [ -n "$APP_ENDED" ]; then return 0; fi
  while kill -0 "$APP_PID" 2>/dev/null; do wait "$APP_PID" 2>/dev/null || true; done
  APP_ENDED=1
}
# Whatever is left of xvfb-run's session once it has ended (its X server
# on its way out, or all of it after a stop during its start) is stopped,
# by force after 5 s.
stop_session() {
  local left tries
  if [ -n "$APP_SESSION" ]; then
    for tries in $(seq 50); do
      left="$(session_members "$APP_SESSION")" || left=""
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
  if [ -n "$XAUTH_DIR" ]; then rm -rf "$XAUTH_DIR" || true; fi
  APP_SESSION=""; XAUTH_DIR=""
}
# The exit trap: the program (should it still run) ends first, then its
# X server, the simulators and the folders. Each step can run again and
# does nothing the second time; a signal meanwhile only passes on.
clean_up() {
  local status=$?
  set +e
  stop_program
  wait_program
  stop_session
  stop_sim
  orv_stop_sim_relaybox
  stop_bench
  exit "$status"
}
trap clean_up EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
end_if_stopped
if [ ! -x "$APP" ]; then
  echo "run.sh: built everything; the program itself is not part of this build yet."
  exit 0
fi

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
  BENCH_UP=1
  # shellcheck disable=SC2086  # the parameters are words
  "$BENCH_TOOL" --file "$ORVANTA_SIM_BENCH" init ${ORVANTA_SIM_BENCH_PARAMS:-} >/dev/null || BENCH_UP=""
  end_if_stopped
  if [ -n "$BENCH_UP" ]; then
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
  for _ in $(seq 50); do
    [ -s "$SIM_DIR/ready" ] && break
    [ -z "$STOP_SIGNAL" ] || break
    sleep 0.1
  done
  end_if_stopped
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
end_if_stopped

# The program runs in the background so that a signal to this script reaches
# it (on_signal); the exit trap waits for it before it stops anything else.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting on a virtual X server (xvfb-run)."
  # In a session of its own: a hang-up or Ctrl-C of this terminal must not
  # reach the X server (which would drop the program's display before it has
  # switched its instruments off); the program gets it from stop_program.
  # Its authority file lies in a folder of this script, so that xvfb-run
  # leaves no folder of its own behind however it ends.
  XAUTH_DIR="$(mktemp -d)"
  end_if_stopped
  setsid xvfb-run -a -f "$XAUTH_DIR/Xauthority" -s "-screen 0 1600x1000x24" "$APP" "$@" &
  APP_SESSION=$!
else
  "$APP" "$@" &
fi
APP_PID=$!
# A signal that came while the program was being started.
if [ -n "$STOP_SIGNAL" ]; then stop_program; fi
wait_program
status=0
wait "$APP_PID" 2>/dev/null || status=$?
exit "$status"
