#!/usr/bin/env bash
# run.sh started and stopped under a private temp folder leaves it empty: the
# simulators end after the program and every temporary folder run.sh made is
# removed, whether the program ends by itself, run.sh is asked to stop
# (SIGTERM), the terminal it runs in goes away (SIGHUP to the whole process
# group), or the stop comes while the program is built, while the bench is
# set up, while a simulator, setsid, xvfb-run's X server or the program
# starts, while the program ends or while run.sh cleans up. run.sh ends with
# the program's own exit code, or with 128 + the signal's number when the
# stop came before the program handled stop requests itself; a stop to
# run.sh alone while it installs or builds ends the step at once, with
# whatever the step started. A second run.sh of the same user while the
# first runs ends at once with the program's refusal, which nobody would
# see as a box on run.sh's virtual X server. Every stop
# request reaches the program (or the program is never started), the second
# as well as the first. After a
# stop the program has switched the simulated source meter's output off and
# read it back: a hang-up does not reach the simulators, which outlive the
# program.
#   runsh_leaves_nothing.sh <source tree> <build tree> [case...]
# (with cases named: only those)
set -euo pipefail
SRC="$1"
BUILD="$2"
ONLY="${*:3}"
wanted() { [ -z "$ONLY" ] || [[ " $ONLY " == *" $1 "* ]]; }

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
# building are already done, so those two steps do nothing here, except
# that with RUNSH_TEST_HOLD="<step>" (build.sh or install-deps.sh) the step
# marks "<step>.held" in $RUNSH_TEST_MARKS and stays 30 s, and a stop
# request ends it with its own code 2; with "<step>+child" it runs a child
# process for 60 s in the foreground and does not handle signals itself,
# as cmake runs ninja ("<step>.child" marks the child); with
# "<step>+stubborn" that child ignores HUP, INT and TERM.
mkdir -p "$WORK/root/scripts"
cp "$SRC/run.sh" "$WORK/root/"
cp "$SRC/scripts/sim-relaybox.sh" "$WORK/root/scripts/"
cat > "$WORK/root/scripts/build.sh" <<'EOF'
#!/bin/bash
name="${0##*/}"
marks="${RUNSH_TEST_MARKS:-}"
case " ${RUNSH_TEST_HOLD:-} " in
  *" $name "*)
    trap 'exit 2' HUP INT TERM
    echo $$ > "$marks/$name.held"
    read -r -t 30 _ <> "$marks/fifo" || true ;;
  *" $name+child "* | *" $name+stubborn "*)
    ignore=""
    if [[ " $RUNSH_TEST_HOLD " == *" $name+stubborn "* ]]; then ignore='trap "" HUP INT TERM;'; fi
    echo $$ > "$marks/$name.held"
    bash -c "$ignore"' echo $$ > "$1.child"; read -r -t 60 _ <> "$2" || true' child "$marks/$name" "$marks/fifo" ;;
esac
exit 0
EOF
cp "$WORK/root/scripts/build.sh" "$WORK/root/scripts/install-deps.sh"
chmod +x "$WORK/root/run.sh" "$WORK/root/scripts/"*.sh

# Stand-ins that start the real program $2 at once unless the case asks
# them to be slow:
#   RUNSH_TEST_HOLD="orv_smusim orv_relaysim orv_bench Xvfb setsid"  those
#       named stay in their start (the bench tool in `init`) for 30 s, as a
#       slow start would, after writing their pid into "<name>.held" in
#       $RUNSH_TEST_MARKS; setsid only when it starts xvfb-run, and for 2 s;
#   RUNSH_TEST_SLOW_STOP=<name>  that one, asked to stop, marks
#       "<name>.stopping" and takes 3 s to end.
# make_stand_in <file> <real program>
make_stand_in() {
  cat > "$1" <<EOF
#!/bin/bash
name="\${0##*/}"
marks="\${RUNSH_TEST_MARKS:-}"
# Marks \$1 and waits \$2 s without a child process of its own.
hold() { echo \$\$ > "\$marks/\$name.\$1"; read -r -t "\$2" _ <> "\$marks/fifo" || true; }
case " \${RUNSH_TEST_HOLD:-} " in
  *" \$name "*)
    case "\$name" in
      orv_bench) if [[ " \$* " == *" init "* ]]; then hold held 30; fi ;;
      setsid) if [[ " \$* " == *" xvfb-run "* ]]; then hold held 2; fi ;;
      *) hold held 30 ;;
    esac ;;
esac
if [ -n "\$marks" ] && [ "\${RUNSH_TEST_SLOW_STOP:-}" = "\$name" ]; then
  "$2" "\$@" &
  child=\$!
  trap 'hold stopping 3; kill -TERM \$child; wait \$child; exit 143' TERM
  wait \$child
  exit
fi
exec "$2" "\$@"
EOF
  chmod +x "$1"
}
# The build trees run.sh is given: bin/ holds this build's programs, with
# stand-ins for the simulators and the bench tool. In build-stub/, the
# program is a stand-in that is slow to end: it notes each SIGTERM in
# "program.signals", goes on after the first (as a program whose switch-off
# hangs would), ends with 3 at the second, and by itself with 4 after 30 s.
# With RUNSH_TEST_HOLD="orvanta" it marks "orvanta.held" and stays 30 s
# before it handles signals at all.
make_tree() {
  local tree="$1" f
  mkdir -p "$tree/bin"
  for f in "$BUILD/bin/"*; do ln -s "$f" "$tree/bin/"; done
  for f in orv_smusim orv_relaysim orv_bench; do
    rm "$tree/bin/$f"; make_stand_in "$tree/bin/$f" "$BUILD/bin/$f"
  done
}
make_tree "$WORK/build"
make_tree "$WORK/build-stub"
rm "$WORK/build-stub/bin/orvanta"
# (#!/bin/bash, not env: its command name is then the program's.)
cat > "$WORK/build-stub/bin/orvanta" <<'EOF'
#!/bin/bash
marks="$RUNSH_TEST_MARKS"
case " ${RUNSH_TEST_HOLD:-} " in
  *" orvanta "*) echo $$ > "$marks/orvanta.held"; read -r -t 30 _ <> "$marks/fifo" || true ;;
esac
n=0
trap 'echo TERM >> "$marks/program.signals"; n=$((n + 1)); if [ "$n" -ge 2 ]; then exit 3; fi' TERM
: > "$marks/program.up"
end=$((SECONDS + 30))
while [ "$SECONDS" -lt "$end" ]; do read -r -t 0.2 _ <> "$marks/fifo" || true; done
exit 4
EOF
chmod +x "$WORK/build-stub/bin/orvanta"
# xvfb-run finds its X server through PATH, and run.sh its setsid (this
# test starts run.sh through the real one).
SETSID="$(command -v setsid)"
mkdir "$WORK/xbin"
make_stand_in "$WORK/xbin/Xvfb" "$(command -v Xvfb)"
make_stand_in "$WORK/xbin/setsid" "$SETSID"

fail() {
  echo "FAIL ($CASE): $*"
  [ -f "${OUT:-}" ] && sed 's/^/  run.sh: /' "$OUT"
  [ -f "${SMU_LOG:-}" ] && tail -n 20 "$SMU_LOG" | sed 's/^/  2450 received: /'
  [ -f "${APP_LOG:-}" ] && tail -n 40 "$APP_LOG" | sed 's/^/  program log: /'
  exit 1
}

# Processes started under a temp folder whose path matches the pattern $1
# (each case's processes carry its private one), as "pid name" lines.
started_under() {
  local env pid
  for env in $(grep -lzx "TMPDIR=$1" /proc/[0-9]*/environ 2>/dev/null || true); do
    pid="${env#/proc/}"; pid="${pid%/environ}"
    echo "$pid $({ cat "/proc/$pid/comm"; } 2>/dev/null)"
  done
}

# start_run <case> <build tree> [program arguments...]: run.sh in a session
# of its own, as from a terminal (Ctrl-C not ignored), with a private temp
# folder ($TMP), home (CASE_HOME: that one) and marks folder ($MARKS), its
# output in $OUT; CASE_ENV adds variables.
start_run() {
  CASE="$1"
  local tree="$2"
  shift 2
  TMP="$WORK/tmp-$CASE"; MARKS="$WORK/marks-$CASE"; OUT="$WORK/out-$CASE"
  local home="${CASE_HOME:-$WORK/home-$CASE}" rt="$WORK/rt-$CASE"
  mkdir -p "$TMP" "$home" "$rt" "$MARKS"; chmod 700 "$rt"
  mkfifo "$MARKS/fifo"
  SMU_LOG="$WORK/smu-$CASE.log"
  APP_LOG="$home/.local/share/Veltrix/Orvanta/logs/Orvanta.log"
  # No display: run.sh starts the program on its own virtual X server.
  # Without a spectrometer the program has no EQE page, so a comparison
  # that ends the program ends it with 2 a second after it is up.
  # shellcheck disable=SC2086,SC2016  # CASE_ENV holds words; the $ are perl's
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u ORVANTA_SIM_OCEAN_DEVICES \
    TMPDIR="$TMP" HOME="$home" XDG_RUNTIME_DIR="$rt" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    ORVANTA_BUILD_DIR="$tree" RUNSH_TEST_MARKS="$MARKS" ${CASE_ENV:-} \
    "$SETSID" perl -e '$SIG{INT} = "DEFAULT"; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' \
      "$WORK/root/run.sh" "$@" > "$OUT" 2>&1 &
  RUN_PID=$!
  STARTED=$SECONDS
}

# wait_mark <file in $MARKS> <what it shows>: waits up to 60 s.
wait_mark() {
  for _ in $(seq 600); do
    [ -e "$MARKS/$1" ] && return 0
    kill -0 "$RUN_PID" 2>/dev/null || fail "run.sh ended before $2"
    sleep 0.1
  done
  fail "not within 60 s: $2"
}

# wait_up [self]: the program has connected to the simulated source meter
# (with self: or has ended). The simulator's log is kept (a second name for
# the file) to be read after run.sh has removed its folder; SMU_MARK is its
# length then.
wait_up() {
  local up="" f
  for _ in $(seq 600); do
    if [ ! -e "$SMU_LOG" ]; then
      for f in "$TMP"/tmp.*/received.log; do
        if [ -f "$f" ] && grep -qs 'tcp=' "$(dirname "$f")/ready"; then ln "$f" "$SMU_LOG"; break; fi
      done
    fi
    if [ "${1:-}" != self ] && grep -qs 'IDN' "$SMU_LOG"; then up=1; break; fi
    kill -0 "$RUN_PID" 2>/dev/null || { up="${1:-}"; break; }
    sleep 0.1
  done
  [ "$up" = 1 ] || [ "$up" = self ] || fail "the program did not connect to the simulated source meter within 60 s"
  # The simulator's folder was there (else the check would prove nothing).
  [ -e "$SMU_LOG" ] || fail "run.sh started no simulated source meter"
  SMU_MARK="$(wc -l < "$SMU_LOG")"
}

# folders_at_least <n>: run.sh's temporary folders are there when the
# signal comes (else the case would prove nothing).
folders_at_least() {
  local n
  n="$(find "$TMP" -mindepth 1 -maxdepth 1 | wc -l)"
  [ "$n" -ge "$1" ] || fail "only $n of run.sh's folders were there when the signal came"
}

# send <signal> script|group: to run.sh, or to its whole process group (a
# closed terminal, Ctrl-C).
send() {
  case "$2" in
    script) kill "-$1" "$RUN_PID" 2>/dev/null ;;
    group)  kill "-$1" -- "-$RUN_PID" 2>/dev/null ;;
  esac || fail "run.sh had ended before the SIG$1 (the case would prove nothing)"
}

# finish <expected exit code> [s]: run.sh ends within 60 s (or that many
# seconds) with that code, leaving its temp folder empty and nothing it
# started running.
finish() {
  local status=0 waited=0 left limit="${2:-60}"
  while kill -0 "$RUN_PID" 2>/dev/null; do
    sleep 0.2; waited=$((waited + 1))
    [ "$waited" -lt $((limit * 5)) ] || fail "run.sh did not end within $limit s"
  done
  wait "$RUN_PID" || status=$?
  RUN_PID=""
  [ "$status" = "$1" ] || fail "run.sh ended with $status, expected $1"
  left="$(ls -A "$TMP")"
  [ -z "$left" ] || fail "left in the temp folder: $left"
  left="$(started_under "$TMP")"
  [ -z "$left" ] || fail "still running: $left"
}

# After the stop the program switched the output off and read it back as
# off, and then closed the link itself: the simulator was still there.
check_switched_off() {
  grep -qF '[SHUTDOWN] termination requested' "$APP_LOG" || fail "the program was not asked to stop"
  ! grep -qF '[SHUTDOWN] exiting on a termination request' "$APP_LOG" \
    || fail "the program could not confirm its instruments safe"
  tail -n "+$((SMU_MARK + 1))" "$SMU_LOG" | awk '
    / < :OUTP(UT)?(:STAT(E)?)? +(ON|OFF|1|0)$/ { last = $NF; off = 0; next }
    / < :OUTP(UT)?(:STAT(E)?)?\?$/ { asked = 1; next }
    asked && / > / { if (last == "OFF" || last == "0") off = ($NF ~ /^0/); asked = 0; next }
    / closed by peer$/ { closed = 1 }
    END { exit !(off && closed) }' \
    || fail "after the stop the 2450 did not see its output switched off, read back as off and the link closed"
}

pass() { echo "PASS ($CASE, ended in $((SECONDS - STARTED)) s)"; }

# The program ends by itself with a code of its own (a comparison that
# could not start): run.sh ends with that code, not with its own 0.
if wanted program-ends; then
  CASE_ENV="ORVANTA_SIM_VELTRIX_DEVICES=0" \
    start_run program-ends "$WORK/build" --eqe-auto-compare --eqe-auto-compare-exit
  wait_up self
  finish 2
  pass
fi

# A stop passed on to the program: run.sh ends with the program's code (0:
# everything confirmed safe), not with the signal's.
for row in "sigterm TERM script" "sighup HUP group"; do
  read -r name sig to <<< "$row"
  wanted "$name" || continue
  start_run "$name" "$WORK/build"
  wait_up
  send "$sig" "$to"
  finish 0
  check_switched_off
  pass
done

# Stopped while xvfb-run starts its X server: no X server and no folder of
# xvfb-run's is left, and run.sh ends with 128 + its own signal's number
# (it stops the X server with a TERM of its own). The X server is held in
# its start, and stopped there (SIGSTOP), until run.sh has been asked to
# stop, so xvfb-run waits for it and the program does not start.
#   case  signal  to  exit code
for row in "xserver-starting TERM script 143" "xserver-starting-hup HUP group 129" \
           "xserver-starting-ctrl-c INT group 130"; do
  read -r name sig to code <<< "$row"
  wanted "$name" || continue
  CASE_ENV="RUNSH_TEST_HOLD=Xvfb PATH=$WORK/xbin:$PATH" start_run "$name" "$WORK/build"
  wait_mark Xvfb.held "its X server started"
  kill -STOP "$(cat "$MARKS/Xvfb.held")"
  send "$sig" "$to"
  finish "$code"
  pass
done

# Stopped while setsid starts xvfb-run in a session of its own (slowed by
# 2 s): the stop is not lost for want of a session to pass it to. run.sh
# ends with 143 and nothing is left, where a lost stop would leave the
# program running.
if wanted setsid-starting; then
  CASE_ENV="RUNSH_TEST_HOLD=setsid PATH=$WORK/xbin:$PATH" start_run setsid-starting "$WORK/build"
  wait_mark setsid.held "setsid started"
  send TERM script
  finish 143
  pass
fi

# Stopped after the program was started but before it handles signals
# (the stand-in held before its trap): run.sh's TERM ends it, and run.sh
# ends with 128 + the hang-up's number, not with the program's death by
# that TERM.
if wanted program-starting; then
  CASE_ENV="RUNSH_TEST_HOLD=orvanta" start_run program-starting "$WORK/build-stub"
  wait_mark orvanta.held "the program started"
  send HUP group
  finish 129
  [ ! -e "$MARKS/program.up" ] || fail "the program went on after the stop"
  pass
fi

# Stopped while the program is installed or built: run.sh ends within
# seconds with 128 + the signal's number, not with the step's own code, and
# nothing of the step runs on: a stop to run.sh alone does not wait for a
# step (whose tool runs a minute, or ignores the stop) to end by itself.
#   case  held  signal  to  exit code
for row in "building-hup build.sh HUP group 129" "building-ctrl-c build.sh INT group 130" \
           "building-term build.sh+child TERM script 143" \
           "building-ctrl-c-child build.sh+child INT group 130" \
           "building-stubborn build.sh+stubborn TERM script 143" \
           "installing-term install-deps.sh+child TERM script 143" \
           "installing-hup install-deps.sh+stubborn HUP group 129"; do
  read -r name held sig to code <<< "$row"
  wanted "$name" || continue
  CASE_ENV="RUNSH_TEST_HOLD=$held" start_run "$name" "$WORK/build"
  step="${held%%+*}"
  if [ "$step" = "$held" ]; then
    wait_mark "$step.held" "$step started"
  else
    wait_mark "$step.child" "$step started its child"
  fi
  send "$sig" "$to"
  STARTED=$SECONDS
  finish "$code" 20
  # (One that has ended but is not yet reaped by its new parent does not
  # run.)
  for f in "$MARKS/$step".*; do
    pid="$(cat "$f" 2>/dev/null)" || continue
    state="$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null)" || state=""
    [ -z "$state" ] || [ "$state" = Z ] || fail "${f##*/} $pid still runs"
  done
  pass
done

# A second run.sh of the same user (one home folder) while the first runs,
# neither with a display: the second ends within seconds with the program's
# refusal (-1), its text on standard error and run.sh's line, where its box
# would wait on the virtual X server; the first runs on and ends cleanly on
# a TERM; nothing of either is left, and nobody holds the instance lock.
if wanted second-instance; then
  start_run second-instance "$WORK/build"
  wait_up
  lock="$(echo "$WORK/home-second-instance/.local/share/Veltrix/Orvanta/"Orvanta-*.lock)"
  [ -f "$lock" ] || fail "no instance lock at $lock"
  ! flock -n "$lock" true || fail "the first instance does not hold $lock"
  first=("$RUN_PID" "$TMP" "$MARKS" "$OUT" "$SMU_LOG" "$SMU_MARK")
  CASE_HOME="$WORK/home-second-instance" start_run second-instance-2 "$WORK/build"
  finish 255 30
  grep -qF 'Orvanta 警告: 程序运行中!' "$OUT" || fail "the refusal's text is not on standard error"
  grep -q '^run.sh: another instance of the program is running' "$OUT" || fail "run.sh did not say why"
  [ "$(grep -c '系统启动' "$APP_LOG")" = 2 ] || fail "the second program did not reach the single instance"
  pass
  CASE=second-instance; STARTED=$SECONDS
  RUN_PID="${first[0]}"; TMP="${first[1]}"; MARKS="${first[2]}"; OUT="${first[3]}"
  SMU_LOG="${first[4]}"; SMU_MARK="${first[5]}"
  kill -0 "$RUN_PID" 2>/dev/null || fail "the first run.sh ended with the second"
  ! grep -qF '系统关闭' "$APP_LOG" || fail "the first program ended with the second"
  send TERM script
  finish 0
  check_switched_off
  flock -n "$lock" true || fail "$lock is still held"
  pass
fi

# Stopped before the program was started, while the bench is set up or a
# simulator starts (held in its start): run.sh ends there with 128 + the
# signal's number, and what it had made and started so far is gone.
#   case  held  folders of run.sh's by then  signal  to  exit code
for row in "bench-setting-up orv_bench 1 INT group 130" \
           "2450-starting orv_smusim 2 HUP group 129" \
           "relaybox-starting orv_relaysim 3 TERM script 143"; do
  read -r name held folders sig to code <<< "$row"
  wanted "$name" || continue
  CASE_ENV="RUNSH_TEST_HOLD=$held" start_run "$name" "$WORK/build"
  wait_mark "$held.held" "$held started"
  folders_at_least "$folders"
  if [ "$held" = orv_relaysim ]; then
    grep -qs 'tcp=' "$TMP"/tmp.*/ready || fail "the 2450 was not up beside the relay box"
  fi
  send "$sig" "$to"
  finish "$code"
  pass
done

# A program slow to end is asked again with every further stop request, and
# run.sh ends with its code.
#   case  first signal  to  second signal  to
for row in "second-term TERM script TERM script" "second-ctrl-c INT group INT group" \
           "hangup-then-term HUP group TERM script"; do
  read -r name sig1 to1 sig2 to2 <<< "$row"
  wanted "$name" || continue
  start_run "$name" "$WORK/build-stub"
  wait_mark program.up "the program was up"
  send "$sig1" "$to1"
  for _ in $(seq 100); do
    [ -s "$MARKS/program.signals" ] && break
    sleep 0.1
  done
  [ -s "$MARKS/program.signals" ] || fail "the first stop request did not reach the program"
  send "$sig2" "$to2"
  finish 3
  [ "$(cat "$MARKS/program.signals")" = "$(printf 'TERM\nTERM')" ] \
    || fail "the program got: $(tr '\n' ' ' < "$MARKS/program.signals")"
  pass
done

# A stop request while run.sh cleans up (the 2450 slow to end) does not cut
# the clean-up short: the simulator has ended before its folder goes.
if wanted cleaning-up; then
  CASE_ENV="RUNSH_TEST_SLOW_STOP=orv_smusim" start_run cleaning-up "$WORK/build"
  wait_up
  send TERM script
  wait_mark orv_smusim.stopping "the 2450 was asked to stop"
  send HUP group
  finish 0
  check_switched_off
  pass
fi
