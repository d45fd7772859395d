#!/usr/bin/env bash
# Installs what the build, the program and the tests need, from Debian's
# packages only. Idempotent: packages already present are skipped, and apt is
# not touched at all when nothing is missing.
#   install-deps.sh --check   installs nothing: ends with 0 when every
#                             package is present, else lists the missing
#                             ones and ends with 1
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n libqt6svg6
  libqcustomplot-dev libqcustomplot2.1-qt6
  libgsl-dev libbenchmark-dev libmodbus-dev libxlsxwriter-dev
  colord-data fonts-wqy-microhei python3 python3-openpyxl
  xvfb xauth socat poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
if [ "${1:-}" = --check ]; then
  echo "install-deps: missing ${missing[*]}"
  exit 1
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root" >&2; exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
