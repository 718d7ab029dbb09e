#!/usr/bin/env bash
# 32-bit Wine on a machine whose kernel runs no 32-bit x86 code (a far return to the
# 32-bit code segment faults there, so neither i386 programs nor Wine's WoW64 can run).
# Debian's wine32:i386 and libwine:i386, with the i386 libraries they need that the
# machine lacks, are unpacked into build-wine32/ (not installed: an installed wine32 would
# make every 64-bit Wine prefix start 32-bit helpers too), and run under qemu-i386 from
# bookworm-backports (version 10), registered for i386 programs in the binfmt_misc of a
# private user and mount namespace (Linux 6.7 and later). Debian 12's own qemu-i386 7.2,
# which the machine's registration keeps for the i386 test step, crashes or hangs a
# threaded Wine program about one run in two. In the namespace ALSA reads no
# configuration snippets (alsa.conf.d): the i386 pulse hook they load is not there.
# Usage:
#   tools/wine32.sh --prepare         fetches and unpacks what is missing (set-up)
#   tools/wine32.sh --ready           exit status 0 once prepared
#   tools/wine32.sh --how             says how 32-bit Wine runs here
#   tools/wine32.sh wineserver ARGS   the Wine server, for the prefix in WINEPREFIX
#   tools/wine32.sh PROGRAM ARGS      runs PROGRAM (an .exe or a Wine tool, wineboot...)
# tools/wine32/wine and tools/wine32/wineserver call it, for scripts that take a Wine
# loader and find its server beside it, and for CTest's emulator. WINEARCH is set to win32;
# the rest of the environment (WINEPREFIX, DISPLAY, HOME, WINEDEBUG) is the caller's.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${LUMRIX_WINE32_DIR:-$root/build-wine32}
qemu=$cache/qemu/usr/bin/qemu-i386
tree=$cache/i386
wine=$tree/usr/lib/wine/wine
server=$tree/usr/lib/wine/wineserver32

prepare() {
  mkdir -p "$cache"
  # qemu-user from bookworm-backports, through apt with lists of its own: the machine's
  # sources and lists stay as they are.
  if [ ! -x "$qemu" ]; then
    local apt=$cache/apt
    mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/debs"
    echo "deb http://deb.debian.org/debian bookworm-backports main" >"$apt/sources.list"
    local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache::Archives="$apt/archives"
                -o APT::Architectures::=amd64 -o Debug::NoLocking=1)
    apt-get "${opts[@]}" -q update >"$apt/update.log" 2>&1 &&
      (cd "$apt/debs" && apt-get "${opts[@]}" -q download qemu-user/bookworm-backports) \
        >"$apt/download.log" 2>&1 ||
      { cat "$apt/update.log" "$apt/download.log" 2>/dev/null | tail -20
        echo "wine32: qemu-user could not be fetched from bookworm-backports" >&2; return 1; }
    rm -rf "$cache/qemu"
    mkdir -p "$cache/qemu"
    # Only the i386 emulator of the package's many.
    dpkg-deb --fsys-tarfile "$apt/debs"/qemu-user_*.deb |
      tar -x -C "$cache/qemu" ./usr/bin/qemu-i386 || return 1
    rm -rf "$apt/debs" "$apt/archives"
    "$qemu" --version >/dev/null || { echo "wine32: $qemu does not run" >&2; return 1; }
  fi
  # 32-bit Wine and every i386 library it depends on that is not installed.
  if [ ! -x "$server" ]; then
    dpkg --print-foreign-architectures | grep -qx i386 ||
      { echo "wine32: the i386 architecture is not enabled (dpkg --add-architecture i386)" >&2
        return 1; }
    local debs=$cache/debs wanted=() name
    rm -rf "$debs" "$tree"
    mkdir -p "$debs"
    while read -r name; do
      dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
        wanted+=("$name")
    done < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
               --no-breaks --no-replaces --no-enhances wine32:i386 libwine:i386 2>/dev/null |
             grep -E '^[a-z0-9][^ ]*:i386$' | sort -u)
    (cd "$debs" && apt-get -q download "${wanted[@]}") >"$cache/download.log" 2>&1 ||
      { tail -20 "$cache/download.log"
        echo "wine32: the i386 packages could not be fetched" >&2; return 1; }
    local deb
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$tree" || return 1; done
    rm -rf "$debs"
    # user32 needs zlib1.dll, which Debian keeps in the MinGW tree (libz-mingw-w64, a
    # dependency of wine64).
    local zlib=/usr/i686-w64-mingw32/lib/zlib1.dll
    [ -f "$zlib" ] || { echo "wine32: $zlib is missing (libz-mingw-w64)" >&2; return 1; }
    install -m 644 "$zlib" "$tree/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
    [ -x "$server" ] || { echo "wine32: $server was not unpacked" >&2; return 1; }
  fi
  mkdir -p "$cache/empty"
}

case "${1:-}" in
  --prepare) prepare; exit ;;
  --ready) [ -x "$qemu" ] && [ -x "$server" ]; exit ;;
  --how)
    echo "$("$qemu" --version 2>/dev/null | head -n 1) running $("$wine" --version 2>/dev/null || echo 'no 32-bit Wine'), in a private binfmt_misc"
    exit 0 ;;
  "") echo "usage: tools/wine32.sh --prepare | --how | wineserver ARGS | PROGRAM ARGS" >&2
      exit 2 ;;
esac
if [ ! -x "$qemu" ] || [ ! -x "$server" ]; then
  echo "wine32: not prepared (tools/wine32.sh --prepare)" >&2
  exit 127
fi
# The DLL Debian's user32 imports is not Wine's own, and wineboot does not always copy it
# into the prefix; a process whose imports are resolved there would then not start.
system32=${WINEPREFIX:-$HOME/.wine}/drive_c/windows/system32
zlib=$tree/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll
if [ -d "$system32" ] && [ ! -f "$system32/zlib1.dll" ]; then
  cp "$zlib" "$system32/zlib1.dll"
fi
program=$wine
if [ "$1" = wineserver ]; then
  program=$server
  shift
fi
export WINEARCH=win32 WINESERVER=$server QEMU_RESERVED_VA=0xffff0000
export LD_LIBRARY_PATH=$tree/usr/lib/i386-linux-gnu:$tree/lib/i386-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
# The magic and mask are those of Debian's own qemu-i386 registration (i386 ELF programs).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# shellcheck disable=SC2016  # expanded inside the namespace
exec unshare --user --map-root-user --mount bash -c '
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
    { echo "wine32: no binfmt_misc of its own in a user namespace (Linux 6.7 or later needed)" >&2; exit 126; }
  printf "%s" ":lumrix-i386:M::$1:$2:$3:PF" >/proc/sys/fs/binfmt_misc/register ||
    { echo "wine32: qemu-i386 could not be registered" >&2; exit 126; }
  for conf in /usr/share/alsa/alsa.conf.d /etc/alsa/conf.d; do
    [ -d "$conf" ] && mount --bind "$4" "$conf"
  done
  shift 4
  exec "$@"' wine32 "$magic" "$mask" "$qemu" "$cache/empty" "$program" "$@"
