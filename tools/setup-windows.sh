#!/usr/bin/env bash
# Prepares the Windows cross build on Debian 12, doing only what is still missing:
#   - the MinGW-w64 cross compilers (i686 and x86_64), Wine, Xvfb and the X tools, and
#     32-bit Wine with its emulator in build-wine32/ (tools/wine32.sh --prepare);
#   - the codec libraries (libogg, libvorbis, libFLAC, libopus, libmpg123, libsndfile,
#     libsoxr) from Debian's source packages, cross-built as static libraries into
#     third_party/<triple>/ for both triples, each one only while its library file is
#     missing (sources unpacked under build-deps/, build logs in build-deps/build-<triple>/).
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

# 2. The codec libraries, cross-built static once per target from Debian's source packages,
#    each only when its library file is missing, in the order they depend on each other:
#    libogg, libvorbis (Ogg Vorbis), libFLAC (FLAC, FLAC in Ogg), libopus (Opus),
#    libmpg123 (MP3), libsndfile (Opus and the WAVE encodings, over ogg/vorbis/flac/opus)
#    and libsoxr (the chained Ogg links of another layout).
triples=(i686-w64-mingw32 x86_64-w64-mingw32)
libraries=(ogg vorbis flac opus mpg123 sndfile soxr)
declare -A source_package=([ogg]=libogg [vorbis]=libvorbis [flac]=flac [opus]=opus
  [mpg123]=mpg123 [sndfile]=libsndfile [soxr]=libsoxr)
declare -A library_file=([ogg]=libogg.a [vorbis]=libvorbisfile.a [flac]=libFLAC.a
  [opus]=libopus.a [mpg123]=libmpg123.a [sndfile]=libsndfile.a [soxr]=libsoxr.a)
built() { [ -f "third_party/$1/lib/${library_file[$2]}" ]; }
all_built() {
  local t lib
  for t in "${triples[@]}"; do
    for lib in "${libraries[@]}"; do built "$t" "$lib" || return 1; done
  done
}
install_wine() {
  [ $want_wine -eq 1 ] || return 0
  install_packages wine wine64 xvfb xdotool x11-utils ||
    echo "setup-windows: Wine, Xvfb or xdotool could not be installed; no end-to-end runs"
  # 32-bit Wine, unpacked beside the clone with its emulator (tools/wine32.sh): its
  # packages are fetched from the i386 architecture's lists.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    apt_get update -qq || true
  fi
  tools/wine32.sh --prepare ||
    echo "setup-windows: 32-bit Wine could not be prepared; the 32-bit program does not run"
  return 0
}
all_built && { install_wine; exit 0; }

mkdir -p build-deps
src_dir() { find build-deps -maxdepth 1 -mindepth 1 -type d -name "$1-[0-9]*" | sort | tail -n 1; }
sources_ready=0
# fetch_source PACKAGE: unpacks Debian's source package into build-deps/ (with Debian's
# patches applied) unless it is there.
fetch_source() {
  local package=$1
  [ -n "$(src_dir "$package")" ] && return 0
  if [ $sources_ready -eq 0 ]; then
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
    updated=1
    sources_ready=1
  fi
  (cd build-deps && apt-get source -qq "$package" >"fetch-$package.log" 2>&1)
  [ -n "$(src_dir "$package")" ] && return 0
  # A mirror may lack the upstream tarball's detached signature (.asc), and apt-get then
  # unpacks nothing. The .dsc came through apt's signed index; every other file it lists
  # is checked against its SHA-256 sums here, and the package unpacked without the .asc.
  local dsc sums
  dsc=$(find build-deps -maxdepth 1 -name "${package}_*.dsc" | sort | tail -n 1)
  [ -n "$dsc" ] || return 1
  sums=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc" | awk '$3 !~ /\.asc$/ { print $1 "  " $3 }')
  [ -n "$sums" ] && (cd build-deps && sha256sum --quiet -c - <<<"$sums") || return 1
  grep -v '\.asc$' "$dsc" >"${dsc%.dsc}.unsigned.dsc"
  (cd build-deps && dpkg-source --no-check -x "$(basename "${dsc%.dsc}.unsigned.dsc")" \
     >>"fetch-$package.log" 2>&1)
  [ -n "$(src_dir "$package")" ]
}

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
# The prefix's pkg-config files name the prefix they were installed to; --define-prefix
# takes it from where they lie, so a moved tree still finds its own libraries, and only
# those (never the build machine's).
pkg_config="pkg-config --define-prefix"

# Debian's patches leave some Makefile.am newer than its Makefile.in; the generated files
# shipped in the sources are used as they are, without the autotools.
no_autotools=(ACLOCAL=: AUTOCONF=: AUTOMAKE=: AUTOHEADER=:)
# configure_make DIR SOURCE ARGS...: an autotools build, logs in DIR.
configure_make() {
  local dir=$1 src=$2
  shift 2
  (cd "$dir" && PKG_CONFIG="$pkg_config" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
     "$src/configure" --host="$t" --prefix="$prefix" --disable-shared --enable-static \
     "$@" >configure.log 2>&1 && make -j"$jobs" "${no_autotools[@]}" >make.log 2>&1 &&
   make "${no_autotools[@]}" install >install.log 2>&1)
}
# cmake_build DIR SOURCE ARGS...: a CMake build with the project's MinGW toolchain file
# (its search root is the prefix), logs in DIR.
cmake_build() {
  local dir=$1 src=$2
  shift 2
  (cd "$dir" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
     cmake -S "$src" -B . -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-${t%%-*}.cmake" \
     -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
     -DPKG_CONFIG_ARGN=--define-prefix "$@" >configure.log 2>&1 &&
   cmake --build . -j"$jobs" >make.log 2>&1 && cmake --install . >install.log 2>&1)
}

# build_library LIB: builds LIB for $t into $prefix.
build_library() {
  local lib=$1 src
  src=$root/$(src_dir "${source_package[$lib]}")
  local dir=$work/$lib
  rm -rf "$dir"
  mkdir -p "$dir"
  case $lib in
    ogg) configure_make "$dir" "$src" CFLAGS="-O2" ;;
    vorbis)
      configure_make "$dir" "$src" --disable-docs --disable-examples --disable-oggtest \
        --with-ogg="$prefix" CFLAGS="-O2" OGG_CFLAGS="-I$prefix/include" \
        OGG_LIBS="-L$prefix/lib -logg" ;;
    flac)
      # Only the C library, with Ogg FLAC. No stack protector or fortified calls: on
      # MinGW they need libssp, which the player would have to carry as well.
      configure_make "$dir" "$src" --disable-cpplibs --disable-programs --disable-examples \
        --disable-doxygen-docs --disable-oggtest --disable-stack-smash-protection \
        --disable-fortify-source --with-ogg="$prefix" CFLAGS="-O2" ;;
    opus)
      # The same for its stack protector and its fortified calls (which it asks for unless
      # _FORTIFY_SOURCE is defined already).
      configure_make "$dir" "$src" --disable-doc --disable-extra-programs \
        --disable-stack-protector CFLAGS="-O2 -D_FORTIFY_SOURCE=0" ;;
    mpg123)
      # The library alone (no player, output or resampling modules), without console
      # messages: the player prints nothing.
      (cd "$dir" && "$src/configure" --host="$t" --prefix="$prefix" --disable-shared \
         --enable-static --disable-messages --disable-modules --disable-network \
         --with-audio=dummy CFLAGS="-O2" >configure.log 2>&1 &&
       make -j"$jobs" "${no_autotools[@]}" src/libmpg123/libmpg123.la >make.log 2>&1 &&
       make "${no_autotools[@]}" install-libLTLIBRARIES install-nodist_includeHEADERS install-includeHEADERS \
         install-pkgconfigDATA >install.log 2>&1) ;;
    sndfile)
      # Opus and the WAVE encodings are what the player asks of it; the MPEG codecs are not
      # (MP3 goes to libmpg123 directly), so neither libmpg123 nor LAME is linked in.
      # FLAC, Vorbis and Opus come together as its "external libraries".
      cmake_build "$dir" "$src" -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF \
        -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
        -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_MANPAGES=OFF -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" \
        -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON ;;
    soxr)
      # No OpenMP (one more runtime library) and no developer trace (it prints).
      cmake_build "$dir" "$src" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
        -DWITH_LSR_BINDINGS=OFF -DWITH_DEV_TRACE=OFF ;;
  esac
}

for lib in "${libraries[@]}"; do
  need=0
  for t in "${triples[@]}"; do built "$t" "$lib" || need=1; done
  [ $need -eq 1 ] || continue
  fetch_source "${source_package[$lib]}" ||
    { echo "setup-windows: the Debian source package ${source_package[$lib]} could not be" \
           "fetched; see build-deps/fetch-${source_package[$lib]}.log"; exit 1; }
  for t in "${triples[@]}"; do
    built "$t" "$lib" && continue
    prefix=$root/third_party/$t
    work=$root/build-deps/build-$t
    echo "cross-building lib$lib for $t"
    if ! build_library "$lib" || ! built "$t" "$lib"; then
      echo "setup-windows: lib$lib for $t failed; see the logs in $work/$lib"
      exit 1
    fi
  done
done
all_built || exit 1
install_wine
