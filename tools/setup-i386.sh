#!/usr/bin/env bash
# Prepares the i386 Linux build on Debian 12, doing only what is still missing: adds the
# i386 architecture to dpkg, then installs the packages of tools/packages/cross-i386.txt
# (the i686 cross compiler, the :i386 development libraries, the user-mode emulator).
# Exits 0 when everything is installed.
set -euo pipefail
cd "$(dirname "$0")"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

mapfile -t want < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' packages/cross-i386.txt | grep -v '^$')
updated=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  apt_get update -qq
  updated=1
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
[ $updated -eq 1 ] || apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
