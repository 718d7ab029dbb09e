#!/usr/bin/env bash
# Installs what the build, the player and the tests need on Debian 12, if missing.
# Usage: tools/setup.sh [build|test]   (test adds the tools the test suite drives)
# The packages are listed in tools/packages/: build*.txt for the build and the player,
# test*.txt for the tests (one package a line, # starts a comment).
set -euo pipefail
cd "$(dirname "$0")"
lists=(packages/build*.txt)
if [ "${1:-build}" = test ]; then
  lists+=(packages/test*.txt)
fi
mapfile -t want < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)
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
