#!/usr/bin/env bash
# Prepares the i386 Linux build on Debian 12, doing only what is still missing: adds the
# i386 architecture to dpkg, then installs the packages of tools/packages/cross-i386.txt
# (the i686 cross compiler, the :i386 development libraries, the user-mode emulator), and
# makes the kernel start i386 programs (see start_i386 below). Exits 0 when everything is
# installed and an i386 program starts.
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
if [ ${#missing[@]} -gt 0 ]; then
  [ $updated -eq 1 ] || apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# start_i386: the tests run their programs under qemu-i386-static themselves (CTest's
# emulator), but those programs start the player and its helpers as child processes by
# path, and the 32-bit Windows program runs under a 32-bit Wine that starts many i386
# processes of its own. Neither can be pointed at an emulator one process at a time, so the
# kernel is taught to do it: binfmt_misc hands every i386 ELF program to qemu-i386-static.
# Many kernels of these machines have no 32-bit support at all; where one does, an
# i386 program already starts and nothing is changed. The registration uses the "F" flag:
# the kernel opens the emulator once, now, so it also works inside chroots and namespaces;
# and "P": the program's own argv[0] reaches it (the emulator reads that from the kernel).
# Needs root; the kernel's table outlives this script (until the next boot).
i386_starts() {  # a small i386 program from the :i386 C library: its loader, run as a program
  /lib/ld-linux.so.2 --version >/dev/null 2>&1
}
binfmt=/proc/sys/fs/binfmt_misc
# An emulator registered without the "P" flag gets the program's path as argv[0] in place
# of the name it was started with, and a program that tells its roles apart by argv[0]
# (the message box helper) takes the wrong one: such an entry is made again.
if [ -f "$binfmt/qemu-i386" ] && ! grep -q '^flags: .*P' "$binfmt/qemu-i386"; then
  echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null
fi
if ! i386_starts; then
  if [ ! -e "$binfmt/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ -e "$binfmt/qemu-i386" ]; then
    # Registered before but switched off, or pointing at an emulator that is gone.
    echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null
  fi
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:PF" | $SUDO tee "$binfmt/register" >/dev/null
  if ! i386_starts; then
    echo "setup-i386: i386 programs still do not start after registering qemu-i386-static" >&2
    exit 1
  fi
fi
