#!/usr/bin/env bash
# run.sh started and stopped under a private temp folder leaves it empty: the
# simulators end after the program and every temporary folder run.sh made is
# removed, whether the program ends by itself, run.sh is asked to stop
# (SIGTERM), the terminal it runs in goes away (SIGHUP to the whole process
# group) or the stop comes while xvfb-run is still starting its X server.
# run.sh ends with the program's own exit code. After a stop the program has
# switched the simulated source meter's output off and read it back: a
# hang-up does not reach the simulators, which outlive the program.
#   runsh_leaves_nothing.sh <source tree> <build tree>
set -euo pipefail
SRC="$1"
BUILD="$2"

WORK="$(mktemp -d)"
cleanup() {
  # Nothing of a failed case may outlive the test: its run.sh, and whatever
  # it started in sessions of their own (the virtual X server, simulators).
  # An X server held by the test is let go first, so that it can remove its
  # lock file on the way out.
  local left
  if [ -n "${RUN_PID:-}" ]; then kill -KILL -- "-$RUN_PID" 2>/dev/null || true; fi
  left="$(started_under "$WORK/tmp-.*" | cut -d' ' -f1)"
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086  # one pid a word
    kill -TERM $left 2>/dev/null || true; kill -CONT $left 2>/dev/null || true
    sleep 1
    kill -KILL $left 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# run.sh as it stands, beside the simulator script it sources; installing and
# building are already done, so those two steps do nothing here.
mkdir -p "$WORK/root/scripts"
cp "$SRC/run.sh" "$WORK/root/"
cp "$SRC/scripts/sim-relaybox.sh" "$WORK/root/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$WORK/root/scripts/install-deps.sh"
cp "$WORK/root/scripts/install-deps.sh" "$WORK/root/scripts/build.sh"
chmod +x "$WORK/root/run.sh" "$WORK/root/scripts/"*.sh

fail() {
  echo "FAIL ($CASE): $*"
  [ -f "$WORK/out" ] && sed 's/^/  run.sh: /' "$WORK/out"
  [ -f "${SMU_LOG:-}" ] && tail -n 20 "$SMU_LOG" | sed 's/^/  2450 received: /'
  [ -f "${APP_LOG:-}" ] && tail -n 40 "$APP_LOG" | sed 's/^/  program log: /'
  exit 1
}

# Processes started under a temp folder whose path matches the pattern $1
# (each case's processes carry its private one), as "pid name" lines.
started_under() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' < "$env"; } 2>/dev/null | grep -qx "TMPDIR=$1"; then
      pid="${env#/proc/}"; pid="${pid%/environ}"
      echo "$pid $({ cat "/proc/$pid/comm"; } 2>/dev/null)"
    fi
  done
}

# The X server started under the temp folder $1, if there is one yet (one
# quick look: its start lasts a few tenths of a second).
x_server_under() {
  local comm name pid
  for comm in /proc/[0-9]*/comm; do
    read -r name 2>/dev/null < "$comm" || continue
    [ "$name" = Xvfb ] || continue
    pid="${comm#/proc/}"; pid="${pid%/comm}"
    if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "TMPDIR=$1"; then
      echo "$pid"; return 0
    fi
  done
  return 1
}

# run_case <name> <how> <expected exit code> [program arguments...]
#   how: self   the program ends by itself (its arguments make it end)
#        term   SIGTERM to run.sh once the program is up
#        hup    SIGHUP to run.sh's whole process group once the program is up
#        xstart SIGTERM to run.sh while xvfb-run starts its X server (held
#               in its start, as a slow start would be)
run_case() {
  CASE="$1"
  local how="$2" expected="$3"
  shift 3
  local tmp="$WORK/tmp-$CASE" home="$WORK/home-$CASE" rt="$WORK/rt-$CASE"
  mkdir -p "$tmp" "$home" "$rt"; chmod 700 "$rt"
  SMU_LOG="$WORK/smu-$CASE.log"
  APP_LOG="$home/.local/share/Veltrix/Orvanta/logs/Orvanta.log"
  # No display: run.sh starts the program on its own virtual X server.
  # Without a spectrometer the program has no EQE page, so a comparison
  # that ends the program ends it with 2 a second after it is up.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u ORVANTA_SIM_OCEAN_DEVICES \
    TMPDIR="$tmp" HOME="$home" XDG_RUNTIME_DIR="$rt" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    ORVANTA_BUILD_DIR="$BUILD" ${CASE_ENV:-} \
    setsid "$WORK/root/run.sh" "$@" > "$WORK/out" 2>&1 &
  RUN_PID=$!

  if [ "$how" = xstart ]; then
    # The X server is starting: it is held there (stopped) until run.sh has
    # been asked to stop, so xvfb-run waits for it and the program does not
    # start.
    local xserver=""
    for _ in $(seq 3000); do
      xserver="$(x_server_under "$tmp")" && break
      kill -0 "$RUN_PID" 2>/dev/null || fail "run.sh ended before its X server started"
      sleep 0.01
    done
    [ -n "$xserver" ] || fail "no X server started within 30 s"
    kill -STOP "$xserver"
    sleep 0.5
    [ -z "$(started_under "$tmp" | awk '$2 == "orvanta"')" ] \
      || fail "the X server was ready before it could be held (the case would prove nothing)"
  else
    # Up: the program has connected to the simulated source meter (or, when
    # it ends by itself, has ended). The simulator's log is kept (a second
    # name for the file) to be read after run.sh has removed its folder.
    local up=""
    for _ in $(seq 600); do
      if [ ! -e "$SMU_LOG" ]; then
        for f in "$tmp"/tmp.*/received.log; do
          if [ -f "$f" ] && grep -qs 'tcp=' "$(dirname "$f")/ready"; then ln "$f" "$SMU_LOG"; break; fi
        done
      fi
      if [ "$how" != self ] && grep -qs 'IDN' "$SMU_LOG"; then up=1; break; fi
      kill -0 "$RUN_PID" 2>/dev/null || { up="$how"; break; }
      sleep 0.1
    done
    [ "$up" = 1 ] || [ "$up" = self ] || fail "the program did not connect to the simulated source meter within 60 s"
    # The simulator's folder was there (else the check would prove nothing).
    [ -e "$SMU_LOG" ] || fail "run.sh started no simulated source meter"
  fi

  local mark=0
  [ -f "$SMU_LOG" ] && mark="$(wc -l < "$SMU_LOG")"
  case "$how" in
    term | xstart) kill -TERM "$RUN_PID" ;;
    hup)           kill -HUP -- "-$RUN_PID" ;;
  esac
  local status=0 waited=0
  while kill -0 "$RUN_PID" 2>/dev/null; do
    sleep 0.2; waited=$((waited + 1))
    [ "$waited" -lt 300 ] || fail "run.sh did not end within 60 s"
  done
  wait "$RUN_PID" || status=$?
  RUN_PID=""

  [ "$status" = "$expected" ] || fail "run.sh ended with $status, expected $expected"
  local left
  left="$(ls -A "$tmp")"
  [ -z "$left" ] || fail "left in the temp folder: $left"
  left="$(started_under "$tmp")"
  [ -z "$left" ] || fail "still running: $left"

  if [ "$how" = term ] || [ "$how" = hup ]; then
    # After the stop the program switched the output off and read it back
    # as off, and then closed the link itself: the simulator was still there.
    grep -qF '[SHUTDOWN] termination requested' "$APP_LOG" || fail "the program was not asked to stop"
    ! grep -qF '[SHUTDOWN] exiting on a termination request' "$APP_LOG" \
      || fail "the program could not confirm its instruments safe"
    tail -n "+$((mark + 1))" "$SMU_LOG" | awk '
      / < :OUTP(UT)?(:STAT(E)?)? +(ON|OFF|1|0)$/ { last = $NF; off = 0; next }
      / < :OUTP(UT)?(:STAT(E)?)?\?$/ { asked = 1; next }
      asked && / > / { if (last == "OFF" || last == "0") off = ($NF ~ /^0/); asked = 0; next }
      / closed by peer$/ { closed = 1 }
      END { exit !(off && closed) }' \
      || fail "after the stop the 2450 did not see its output switched off, read back as off and the link closed"
  fi
  echo "PASS ($CASE, ended in $((waited / 5)) s)"
}

# The program ends by itself with a code of its own (a comparison that
# could not start): run.sh ends with that code, not with its own 0.
CASE_ENV="ORVANTA_SIM_VELTRIX_DEVICES=0" \
  run_case program-ends self 2 --eqe-auto-compare --eqe-auto-compare-exit
# A stop passed on to the program: run.sh ends with the program's code (0:
# everything confirmed safe), not with the signal's.
run_case sigterm term 0
run_case sighup hup 0
# Stopped while xvfb-run starts its X server: no X server and no folder of
# xvfb-run's is left.
run_case xserver-starting xstart 143
