#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under CTest with the
# offscreen platform. Exits non-zero on any failure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BUILD_DIR="${ORVANTA_BUILD_DIR:-$ROOT/build}"
export QT_QPA_PLATFORM=offscreen
RUNTIME_DIR="$(mktemp -d)"; chmod 700 "$RUNTIME_DIR"
export XDG_RUNTIME_DIR="$RUNTIME_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j "${ORVANTA_TEST_JOBS:-$(nproc)}" "$@"
