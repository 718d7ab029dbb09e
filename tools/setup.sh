#!/usr/bin/env bash
# Installs what the build, the player and the tests need on Debian 12, if missing.
# Usage: tools/setup.sh [build|test]   (test adds the tools the test suite drives)
set -euo pipefail
want=(build-essential cmake pkg-config libvorbis-dev libogg-dev libsdl2-dev libasound2-dev libgtest-dev)
if [ "${1:-build}" = test ]; then
  want+=(clang libclang-rt-14-dev xvfb xdotool x11-utils xfonts-base imagemagick)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
