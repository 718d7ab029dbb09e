#!/usr/bin/env bash
# Prepares the Windows cross build on Debian 12, doing only what is still missing:
#   - the MinGW-w64 cross compilers (i686 and x86_64), Wine, Xvfb and the X tools;
#   - libogg and libvorbis from Debian's source packages, cross-built as static
#     libraries into third_party/<triple>/ (sources unpacked under build-deps/).
# Exits 0 when the cross build is ready, non-zero otherwise. Wine and the X tools for the
# end-to-end runs come last; when they cannot be installed a note says so and the exit
# status stays 0 (the caller looks for them itself).
# Usage: tools/setup-windows.sh [--no-wine]   (--no-wine: only what the build needs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

want_wine=1
[ "${1:-}" = --no-wine ] && want_wine=0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# missing_packages NAME...: prints those not installed.
missing_packages() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
updated=0
install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ $updated -eq 0 ]; then
    apt_get update -qq || return 1
    updated=1
  fi
  # shellcheck disable=SC2086
  apt_get install -y -qq --no-install-recommends $missing >/dev/null
}

# 1. The cross compilers, in their POSIX-threads variant: the platform layer starts its
#    threads with CreateThread, but the Ogg decoder's parallel read uses std::thread,
#    which only this variant's C++ library has (its thread library is linked statically).
install_packages g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 \
  binutils-mingw-w64-x86-64 cmake pkg-config make dpkg-dev file

# 2. The Ogg and Vorbis libraries, cross-built once per target.
triples=(i686-w64-mingw32 x86_64-w64-mingw32)
built() { [ -f "third_party/$1/lib/libvorbisfile.a" ] && [ -f "third_party/$1/lib/libogg.a" ]; }
need_build=0
for t in "${triples[@]}"; do built "$t" || need_build=1; done
install_wine() {
  [ $want_wine -eq 1 ] || return 0
  install_packages wine wine64 xvfb xdotool x11-utils ||
    echo "setup-windows: Wine, Xvfb or xdotool could not be installed; no end-to-end runs"
  return 0
}
[ $need_build -eq 0 ] && { install_wine; exit 0; }

mkdir -p build-deps
src_dir() { find build-deps -maxdepth 1 -mindepth 1 -type d -name "$1-*" | sort | tail -n 1; }
if [ -z "$(src_dir libogg)" ] || [ -z "$(src_dir libvorbis)" ]; then
  # apt-get source needs deb-src entries; add them beside the binary ones if absent.
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $SUDO tee /etc/apt/sources.list.d/lumrix-deb-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list |
        $SUDO tee /etc/apt/sources.list.d/lumrix-deb-src.list >/dev/null
    fi
    updated=0
  fi
  [ $updated -eq 1 ] || apt_get update -qq
  (cd build-deps && apt-get source -qq libogg libvorbis >/dev/null 2>&1) ||
    (cd build-deps && apt-get source libogg libvorbis)
fi
ogg_src=$root/$(src_dir libogg)
vorbis_src=$root/$(src_dir libvorbis)

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
for t in "${triples[@]}"; do
  built "$t" && continue
  prefix=$root/third_party/$t
  work=$root/build-deps/build-$t
  rm -rf "$work"
  mkdir -p "$work/ogg" "$work/vorbis"
  echo "cross-building libogg and libvorbis for $t"
  (cd "$work/ogg" && "$ogg_src/configure" --host="$t" --disable-shared --enable-static \
      --prefix="$prefix" CFLAGS="-O2" >configure.log 2>&1 &&
     make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) ||
    { echo "libogg for $t failed; see $work/ogg"; exit 1; }
  # Only the freshly built Ogg library may be found, never the build machine's own.
  (cd "$work/vorbis" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
      "$vorbis_src/configure" --host="$t" --disable-shared --enable-static \
      --disable-docs --disable-examples --disable-oggtest --with-ogg="$prefix" \
      --prefix="$prefix" CFLAGS="-O2" OGG_CFLAGS="-I$prefix/include" \
      OGG_LIBS="-L$prefix/lib -logg" >configure.log 2>&1 &&
     make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) ||
    { echo "libvorbis for $t failed; see $work/vorbis"; exit 1; }
done
for t in "${triples[@]}"; do built "$t" || exit 1; done
install_wine
