#!/usr/bin/env bash
# run.sh started and stopped under a private temp folder leaves it empty: the
# simulators end with the program and every temporary folder run.sh made is
# removed, whether run.sh itself is asked to stop (SIGTERM) or the terminal it
# runs in goes away (SIGHUP to the whole process group), or the program ends by
# itself.
#   runsh_leaves_nothing.sh <source tree> <build tree>
set -euo pipefail
SRC="$1"
BUILD="$2"

WORK="$(mktemp -d)"
cleanup() {
  # Nothing of a failed case may outlive the test: its run.sh, and whatever
  # it started in a session of its own (the virtual X server).
  if [ -n "${RUN_PID:-}" ]; then kill -KILL -- "-$RUN_PID" 2>/dev/null || true; fi
  started_under "$WORK/tmp-.*" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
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

fail() { echo "FAIL ($CASE): $*"; [ -f "$WORK/out" ] && sed 's/^/  run.sh: /' "$WORK/out"; exit 1; }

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

run_case() {
  CASE="$1"
  local how="$2" expected="$3"
  local tmp="$WORK/tmp-$CASE" home="$WORK/home-$CASE" rt="$WORK/rt-$CASE"
  mkdir -p "$tmp" "$home" "$rt"; chmod 700 "$rt"
  # No display: run.sh starts the program on its own virtual X server.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    TMPDIR="$tmp" HOME="$home" XDG_RUNTIME_DIR="$rt" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    ORVANTA_BUILD_DIR="$BUILD" \
    setsid "$WORK/root/run.sh" > "$WORK/out" 2>&1 &
  RUN_PID=$!

  # Up: the program has connected to the simulated source meter.
  local up=""
  for _ in $(seq 600); do
    if grep -qs 'IDN' "$tmp"/tmp.*/received.log; then up=1; break; fi
    kill -0 "$RUN_PID" 2>/dev/null || fail "run.sh ended before the program was up"
    sleep 0.1
  done
  [ -n "$up" ] || fail "the program did not connect to the simulated source meter within 60 s"
  [ -n "$(ls -A "$tmp")" ] || fail "run.sh made no temporary folder (the check would prove nothing)"

  case "$how" in
    program) kill -TERM "$(started_under "$tmp" | awk '$2 == "orvanta" { print $1; exit }')" ;;
    term)    kill -TERM "$RUN_PID" ;;
    hup)     kill -HUP -- "-$RUN_PID" ;;
  esac
  local status=0 waited=0
  while kill -0 "$RUN_PID" 2>/dev/null; do
    sleep 0.2; waited=$((waited + 1))
    [ "$waited" -lt 300 ] || fail "run.sh did not end within 60 s of the signal"
  done
  wait "$RUN_PID" || status=$?
  RUN_PID=""

  [ "$status" = "$expected" ] || fail "run.sh ended with $status, expected $expected"
  local left
  left="$(ls -A "$tmp")"
  [ -z "$left" ] || fail "left in the temp folder: $left"
  left="$(started_under "$tmp")"
  [ -z "$left" ] || fail "still running: $left"
  echo "PASS ($CASE, stopped in $((waited / 5)) s)"
}

# The program ends by itself (as when the operator closes its window): run.sh
# ends with the program's own exit code.
run_case program-ends program 0
run_case sigterm term 143
run_case sighup hup 129
