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
# handles stop requests itself (while installing, building or setting up,
# while the virtual X server starts, or while the program starts) ends the
# script with 128 + the signal's number (129 HUP, 130 INT, 143 TERM), with
# nothing left behind either; the program is then stopped or never started.
# Installing and building run in process groups of their own, so that a
# stop sent to this script alone ends them at once too, with everything
# they started (cmake, ninja, the compilers, apt-get); the next start takes
# up a build stopped half-way.
#
# Without a display the program runs on a virtual X server that nobody
# sees, marked for it with ORVANTA_UNSEEN_DISPLAY=1: a box that would end
# its start there (another instance runs, the data folders cannot be made)
# goes to standard error instead, and the start ends at once with the
# program's code (255 for another instance, said here in one more line).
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
# This script's folder for the program's start: the start mark, and under
# xvfb-run its authority file.
APP_DIR=""
# The process started for the program, and the start mark's pipe until the
# mark has been read.
APP_PID=""
START_FD=""
# The program runs under xvfb-run, in a session of its own.
UNDER_XVFB=""
# The started process has marked that it takes stop requests (it is the
# program's process, or leads xvfb-run's session, whose id is then noted).
APP_UP=""
APP_SESSION=""
# The program has been seen running under xvfb-run / has ended.
APP_SEEN=""
APP_ENDED=""
# The first stop request's signal.
STOP_SIGNAL=""
# The install or build step that runs (its process, which leads a process
# group of its own unless STEP_GROUP is empty).
STEP_PID=""
STEP_GROUP=""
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
# The live processes of session $2 (with "session" as $1: xvfb-run, its X
# server, the program, and whatever xvfb-run runs meanwhile) or of process
# group $2 (with "group": a step and everything it started); one that has
# ended but is not yet reaped by its new parent does not count.
live_members() {
  local stat line fields field=3
  if [ "$1" = group ]; then field=2; fi
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null < "$stat" || continue
    # The fields after the command name, which may hold blanks: state,
    # parent, process group, session.
    read -r -a fields <<< "${line##*) }" || continue
    if [ "${fields[$field]:-}" = "$2" ] && [ "${fields[0]:-}" != Z ]; then
      line="${stat#/proc/}"; echo "${line%/stat}"
    fi
  done
  return 0
}
# Passes a stop request on to the running step: to its whole process group
# (a stopped one goes on to take it), or to its one process.
stop_step() {
  if [ -z "$STEP_PID" ]; then return 0; fi
  if [ -n "$STEP_GROUP" ]; then
    kill -TERM -- "-$STEP_PID" 2>/dev/null || true
    kill -CONT -- "-$STEP_PID" 2>/dev/null || true
  else
    kill -TERM "$STEP_PID" 2>/dev/null || true
  fi
  return 0
}
# Ends the processes whose ids "$@" prints: asked again every 0.1 s (a
# stopped one goes on to take the request), forced after 5 s; returns once
# "$@" prints none, or 10 s after it began.
end_all_of() {
  local left now
  local start="${EPOCHREALTIME/[.,]/}"
  while :; do
    left="$("$@")" || left=""
    [ -n "$left" ] || return 0
    now="${EPOCHREALTIME/[.,]/}"
    # shellcheck disable=SC2086  # one pid a word
    if [ $((now - start)) -lt 5000000 ]; then
      kill -TERM $left 2>/dev/null || true; kill -CONT $left 2>/dev/null || true
    elif [ $((now - start)) -lt 10000000 ]; then
      kill -KILL $left 2>/dev/null || true
    else
      return 0
    fi
    sleep 0.1
  done
}
# The running step's live processes: its whole group (a process whose
# parent has already ended included), or its one process.
step_members() {
  if [ -n "$STEP_GROUP" ]; then
    live_members group "$STEP_PID"
  elif kill -0 "$STEP_PID" 2>/dev/null; then
    echo "$STEP_PID"
  fi
  return 0
}
# Ends the running step and whatever of its group is left.
end_step() {
  if [ -z "$STEP_PID" ]; then return 0; fi
  end_all_of step_members
  wait "$STEP_PID" 2>/dev/null || true
  STEP_PID=""; STEP_GROUP=""
}
# Passes a stop request on to the program while it runs. Under xvfb-run,
# only the program is asked: xvfb-run stops its X server itself once the
# program has ended, so the program keeps its display while it switches
# off. While xvfb-run is still starting its X server there is no program
# yet, and the whole session it started is stopped. Until the started
# process has marked that it takes stop requests, a stop is only noted:
# await_start passes it on then.
stop_program() {
  local target=""
  if [ -z "$APP_UP" ] || [ -n "$APP_ENDED" ]; then return 0; fi
  if [ -z "$APP_SESSION" ]; then
    kill -TERM "$APP_PID" 2>/dev/null || true
    return 0
  fi
  target="$(program_under "$APP_SESSION")" || true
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
  stop_step
  stop_program
  return 0
}
# Before the program has been started, a stop request ends the script (the
# exit trap undoes what there is). Called between the steps, never inside a
# handler, so every folder and process made so far is already noted.
end_if_stopped() {
  if [ -n "$STOP_SIGNAL" ]; then exit $((128 + $(kill -l "$STOP_SIGNAL"))); fi
}
# Waits for the start mark: the started process writes its id into the
# pipe once a signal to it (or under xvfb-run, to its session) reaches
# whatever it goes on to run, and only then goes on. A stop that came
# before is passed on now. Without a mark (the process ended first) the
# program was never started.
await_start() {
  local line=""
  if [ -z "$START_FD" ]; then return 0; fi
  # A signal meanwhile runs its trap and the read goes on.
  until read -r -t 1 -u "$START_FD" line; do
    kill -0 "$APP_PID" 2>/dev/null || break
  done
  exec {START_FD}<&-
  START_FD=""
  if [[ "$line" =~ ^[0-9]+$ ]]; then
    if [ -n "$UNDER_XVFB" ]; then APP_SESSION="$line"; fi
    APP_UP=1
  fi
  if [ -n "$STOP_SIGNAL" ]; then stop_program; fi
  return 0
}
# Whether the started process ended by the stop signals' own default action
# (by the TERM passed on, or a hang-up before it had a session of its own):
# the stop came before the program handled stop requests itself.
ended_by_stop() {
  case "$1" in
    129 | 130 | 143) return 0 ;;  # 128 + HUP, INT, TERM
  esac
  return 1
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
  if [ -n "$APP_SESSION" ]; then end_all_of live_members session "$APP_SESSION"; fi
  if [ -n "$APP_DIR" ]; then rm -rf "$APP_DIR" || true; fi
  APP_SESSION=""; APP_DIR=""
}
# The exit trap: the program (should it still run) ends first, then its
# X server, the simulators and the folders. Each step can run again and
# does nothing the second time; a signal meanwhile only passes on.
clean_up() {
  local status=$?
  set +e
  end_step
  await_start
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

# Runs a step in the background and waits for it, so that a stop request
# is handled at once (bash runs a trap only once a command it waits for in
# the foreground has ended): the stop is passed on to the step, which is
# then ended, by force after 5 s, and the script ends with the stop's code,
# whatever code the step ends with. The step runs in a process group of its
# own (job control on for its start only), which takes everything it starts
# along; with "--here" as $1 in this script's group, for a step that asks
# at the terminal. Its standard input is empty: a step in the background
# that read from the terminal would be stopped.
run_step() {
  local status=0 group=1
  if [ "$1" = --here ]; then group=""; shift; fi
  if [ -n "$group" ]; then set -m; fi
  "$@" < /dev/null &
  STEP_PID=$!
  set +m
  STEP_GROUP="$group"
  # A stop that came before the step's id was noted.
  if [ -n "$STOP_SIGNAL" ]; then stop_step; fi
  while [ -z "$STOP_SIGNAL" ] && kill -0 "$STEP_PID" 2>/dev/null; do
    wait "$STEP_PID" 2>/dev/null || true
  done
  if [ -n "$STOP_SIGNAL" ]; then end_step; end_if_stopped; fi
  wait "$STEP_PID" 2>/dev/null || status=$?
  STEP_PID=""; STEP_GROUP=""
  end_if_stopped
  if [ "$status" != 0 ]; then exit "$status"; fi
}
# sudo asks for its password at the terminal, which the install step in a
# group of its own cannot read: when packages are missing and sudo wants a
# password, it asks for it here first, and the install's sudo takes the
# credentials it remembers for this terminal.
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 \
   && ! "$ROOT/scripts/install-deps.sh" --check >/dev/null 2>&1 && ! sudo -n true 2>/dev/null; then
  run_step --here sudo -v
fi
run_step "$ROOT/scripts/install-deps.sh"
run_step "$ROOT/scripts/build.sh"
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
# It is started through a shell that writes the start mark (await_start)
# and then runs it.
APP_DIR="$(mktemp -d)"
end_if_stopped
mkfifo "$APP_DIR/started"
exec {START_FD}<>"$APP_DIR/started"
# shellcheck disable=SC2016  # expanded by that shell
START='echo "$$" > "$1" && shift && exec "$@"'
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting on a virtual X server (xvfb-run)."
  # In a session of its own: a hang-up or Ctrl-C of this terminal must not
  # reach the X server (which would drop the program's display before it has
  # switched its instruments off); the program gets it from stop_program.
  # Its authority file lies in a folder of this script, so that xvfb-run
  # leaves no folder of its own behind however it ends. The mark is written
  # once the session exists (should setsid have to fork, -w waits for it).
  # Nobody sees that display (ORVANTA_UNSEEN_DISPLAY): a box that ends the
  # program's start is written to standard error instead of waiting there.
  UNDER_XVFB=1
  setsid -w sh -c "$START" sh "$APP_DIR/started" \
    env ORVANTA_UNSEEN_DISPLAY=1 xvfb-run -a -f "$APP_DIR/Xauthority" -s "-screen 0 1600x1000x24" "$APP" "$@" {START_FD}<&- &
else
  sh -c "$START" sh "$APP_DIR/started" "$APP" "$@" {START_FD}<&- &
fi
APP_PID=$!
await_start
wait_program
status=0
wait "$APP_PID" 2>/dev/null || status=$?
if [ -n "$STOP_SIGNAL" ] && ended_by_stop "$status"; then status=$((128 + $(kill -l "$STOP_SIGNAL"))); fi
# The program's -1: it refused to start (it has said why above).
if [ "$status" = 255 ]; then
  echo "run.sh: another instance of the program is running for this user on this machine (or its instance lock could not be taken: see above); this start ends."
fi
exit "$status"
