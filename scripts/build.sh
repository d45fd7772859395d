#!/usr/bin/env bash
# Configures and builds into build/ (or $ORVANTA_BUILD_DIR) with Ninja.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ORVANTA_BUILD_DIR:-$ROOT/build}"

# ccache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

JOBS="${ORVANTA_JOBS:-$(nproc)}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
# AUTOMOC can miss headers that arrive between two builds (merges, new
# files picked up by the folder globs): when the set of headers changed, let
# it rescan every target.
HEADERS_STAMP="$BUILD_DIR/.orv-headers"
HEADERS_NOW="$(cd "$ROOT" && (git ls-files -co --exclude-standard -- '*.h' 2>/dev/null || find . -name '*.h') | sort | md5sum)"
if [ ! -f "$HEADERS_STAMP" ] || [ "$(cat "$HEADERS_STAMP")" != "$HEADERS_NOW" ]; then
  find "$BUILD_DIR" -path '*_autogen/timestamp' -delete 2>/dev/null || true
  echo "$HEADERS_NOW" > "$HEADERS_STAMP"
fi
cmake --build "$BUILD_DIR" -j "$JOBS"
