#!/usr/bin/env bash
# Runs a program under 32-bit Wine (Debian's wine32:i386) in a 32-bit prefix of its own,
# made once per machine and Wine version outside the clone:
#   ${XDG_CACHE_HOME:-~/.cache}/lumrix/wine32-<Wine version>/prefix
# (WINE32_CACHE names another folder). Where the kernel does not run i386 programs itself
# they go through qemu-i386 (binfmt_misc, see tools/setup-i386.sh); then Wine also gets
#   QEMU_RESERVED_VA=0xffff0000  the whole 32-bit space, which Wine reserves for itself
#                                (without it: "failed to map the shared user data");
#   LD_PRELOAD                   tools/wine32-qemu.c, built here for i386 (see there why).
# Usage: tools/wine32.sh PROGRAM [ARGS...]   runs PROGRAM (an .exe, or a Wine tool such as
#                                            wineboot or wineserver) with that environment
#        tools/wine32.sh --how              says how 32-bit Wine runs here and exits
#        tools/wine32.sh --prefix           makes the prefix if needed, prints its path
# The environment is exported as it is given (HOME, DISPLAY, WINEDEBUG, ...); WINEPREFIX
# and WINEARCH are set here. Callers that change HOME (for an .asoundrc) pass WINE32_CACHE.
# Not yet part of any test step: under qemu-i386 7.2, single-threaded programs run
# (about 2 s a start with the server up), but a program with a few threads fails about
# one run in two (a crash, "wine client error: ... Bad file descriptor", or a hang), and
# Wine's own services (RPC, plug and play) crash in the background. Sound through
# Wine's 32-bit ALSA driver also needs libasound2-plugins:i386 (Debian's ALSA set-up loads
# its pulse hook; without it: "Unknown PCM default").
set -uo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine=/usr/lib/wine/wine
wineserver_bin=/usr/lib/wine/wineserver

if [ ! -x "$wine" ]; then
  echo "wine32: $wine is missing (Debian's wine32:i386 package)" >&2
  exit 127
fi
version=$("$wine" --version 2>/dev/null | tr -c 'A-Za-z0-9.~+\n-' '_')
if [ -z "$version" ]; then
  echo "wine32: $wine does not start (are i386 programs enabled? see tools/setup-i386.sh)" >&2
  exit 127
fi
cache=${WINE32_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumrix/wine32-$version}

emulated=0
for entry in /proc/sys/fs/binfmt_misc/*; do
  [ -f "$entry" ] && grep -qx enabled "$entry" 2>/dev/null &&
    grep -q '^interpreter .*qemu-i386' "$entry" 2>/dev/null && emulated=1
done

if [ "${1:-}" = --how ]; then
  if [ $emulated -eq 1 ]; then
    echo "$version under qemu-i386 user emulation ($(qemu-i386-static --version 2>/dev/null | head -n 1))"
  else
    echo "$version natively (this kernel runs i386 programs itself)"
  fi
  exit 0
fi

export WINEPREFIX=$cache/prefix WINEARCH=win32
if [ $emulated -eq 1 ]; then
  # Built for both word sizes under ld.so's $LIB folder names: the preload reaches the
  # 64-bit Wine server too, which gets an empty library instead of a warning.
  shim=$cache/qemu-fixes
  if [ ! -f "$shim/lib/i386-linux-gnu/wine32-qemu.so" ] ||
     [ "$tools/wine32-qemu.c" -nt "$shim/lib/i386-linux-gnu/wine32-qemu.so" ]; then
    mkdir -p "$shim/lib/i386-linux-gnu" "$shim/lib/x86_64-linux-gnu"
    if ! i686-linux-gnu-gcc -O2 -Wall -Wextra -Werror -shared -fPIC \
           -o "$shim/lib/i386-linux-gnu/wine32-qemu.so" "$tools/wine32-qemu.c" -ldl ||
       ! printf '' | gcc -x c -shared -fPIC -o "$shim/lib/x86_64-linux-gnu/wine32-qemu.so" -; then
      echo "wine32: could not build $tools/wine32-qemu.c (needs gcc-i686-linux-gnu)" >&2
      exit 127
    fi
  fi
  export QEMU_RESERVED_VA=0xffff0000
  # shellcheck disable=SC2016  # $LIB is for ld.so to expand
  export LD_PRELOAD="$shim/\$LIB/wine32-qemu.so${LD_PRELOAD:+ $LD_PRELOAD}"
fi

# The prefix: made once; a half-made one (no registry) is made again.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$cache"
  t0=$(date +%s)
  rm -rf "$WINEPREFIX"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i >"$cache/wineboot.log" 2>&1
  # The registry reaches the disk when the server ends.
  "$wineserver_bin" -w
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine32: wineboot could not make $WINEPREFIX; see $cache/wineboot.log" >&2
    exit 1
  fi
  echo "$(( $(date +%s) - t0 ))" >"$cache/prefix-seconds"
fi

case "${1:-}" in
  --prefix) echo "$WINEPREFIX"; exit 0 ;;
  wineserver) shift; exec "$wineserver_bin" "$@" ;;
  "") echo "usage: tools/wine32.sh PROGRAM [ARGS...] | --how | --prefix" >&2; exit 2 ;;
esac
exec "$wine" "$@"
