#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvanta. Without a real
# spectrometer the simulated driver library beside the program stands in;
# a simulated probe-station relay box is started and named COM250.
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
# Without a real relay box: a simulated one, mapped to a COM name.
. "$ROOT/scripts/sim-relaybox.sh"
orv_start_sim_relaybox "$BUILD_DIR/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display found; starting on a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$APP" "$@"
fi
exec "$APP" "$@"
