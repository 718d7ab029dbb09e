#!/usr/bin/env bash
# The engine as an installed library: builds it static and shared, installs each under a
# prefix of its own, builds examples/play.c against each installed tree once through
# find_package(lumrix CONFIG) and once through pkg-config, and plays a WAVE file with
# every example and with the installed lumrix-play through SDL's disk output, which must
# hold the file's samples bit for bit. The shared build is also made into a Debian
# package (cpack -G DEB), whose contents are unpacked and played from in the same way, and
# which (as root) is installed with apt-get, played from /usr and removed again.
# Each tree is configured with one prefix and installed with --prefix into another, as a
# user installing into a home folder would, so the CMake package and the pkg-config file
# must find the tree from where they lie. The shared library must export the C API and
# nothing else.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
# shellcheck source=tools/step-status.sh
source tools/step-status.sh
started=$(date +%s)
status=0
skipped=0
fail() { echo "FAIL install: $*"; status=1; }
pass() { echo "ok   install: $*"; }
work=$root/build-install
rm -rf "$work"
mkdir -p "$work"

# A half-second stereo WAVE at the output's rate, and the tool that finds it in a capture.
if ! cmake -S . -B build >/dev/null 2>&1 || ! cmake --build build -j2 --target make_wave pcm_find >/dev/null 2>&1; then
  echo "FAIL install: the test-data tools do not build"
  exit 1
fi
build/tools/make_wave "$work/sound.wav" 0.5 48000 2 7 >/dev/null

# play_check NAME COMMAND...: runs an example on the disk output and looks for the sound.
play_check() {
  local name=$1; shift
  local capture=$work/$name.raw
  rm -f "$capture"
  if ! SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$capture" SDL_DISKAUDIODELAY=2 \
       timeout 30 "$@" "$work/sound.wav" >"$work/$name.out" 2>&1; then
    cat "$work/$name.out"
    fail "$name: the example did not play"
    return
  fi
  if build/tools/pcm_find "$capture" "$work/sound.wav" 0 >"$work/$name.find" 2>&1; then
    pass "$name: played bit-exact"
  else
    cat "$work/$name.find"
    fail "$name: the sound is not in the capture bit for bit"
  fi
}

for kind in static shared; do
  shared=OFF; [ $kind = shared ] && shared=ON
  prefix=$work/prefix-$kind
  configured=$work/configured-prefix-$kind  # never created: nothing may point there
  if ! cmake -S . -B "$work/build-$kind" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
       -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$configured" \
       >"$work/$kind.configure.log" 2>&1 ||
     ! cmake --build "$work/build-$kind" -j2 >"$work/$kind.build.log" 2>&1 ||
     ! cmake --install "$work/build-$kind" --prefix "$prefix" >"$work/$kind.install.log" 2>&1; then
    tail -n 40 "$work/$kind.configure.log" "$work/$kind.build.log" "$work/$kind.install.log"
    fail "$kind: build and install"
    continue
  fi
  for f in include/lumrix/lumrix.h lib/cmake/lumrix/lumrixConfig.cmake lib/pkgconfig/lumrix.pc \
           bin/lumrix-player bin/lumrix-play share/man/man1/lumrix-player.1 share/man/man1/lumrix-play.1; do
    [ -e "$prefix/$f" ] || fail "$kind: $f was not installed"
  done
  libdir=$prefix/lib
  if [ -e "$configured" ] || grep -rqF "$configured" "$prefix/lib/pkgconfig" "$prefix/lib/cmake"; then
    fail "$kind: the installed tree refers to the prefix given at configure time"
  fi
  if ! incdir=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=includedir lumrix) ||
     [ "$(realpath -m "$incdir")" != "$prefix/include" ]; then
    fail "$kind: pkg-config places the headers at '$incdir', not in $prefix/include"
  fi
  LD_LIBRARY_PATH=$libdir play_check "$kind-lumrix-play" "$prefix/bin/lumrix-play"
  # Through the CMake package.
  if cmake -S examples -B "$work/examples-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
       >"$work/examples-$kind.log" 2>&1 &&
     cmake --build "$work/examples-$kind" >>"$work/examples-$kind.log" 2>&1; then
    LD_LIBRARY_PATH=$libdir play_check "$kind-find-package" "$work/examples-$kind/play"
  else
    tail -30 "$work/examples-$kind.log"
    fail "$kind: examples/play.c does not build through find_package"
  fi
  # Through pkg-config.
  static_flag=""; [ $kind = static ] && static_flag=--static
  if flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs $static_flag lumrix) &&
     cc -o "$work/play-pc-$kind" examples/play.c $flags >"$work/pc-$kind.log" 2>&1; then
    LD_LIBRARY_PATH=$libdir play_check "$kind-pkg-config" "$work/play-pc-$kind"
  else
    cat "$work/pc-$kind.log" 2>/dev/null
    fail "$kind: examples/play.c does not build through pkg-config"
  fi
  if [ $kind = shared ]; then
    so=$(ls "$libdir"/liblumrix.so.* 2>/dev/null | head -1)
    if [ -z "$so" ]; then
      fail "shared: no liblumrix.so installed"
    else
      # Every defined dynamic symbol, of any type and first character (C++ names begin
      # with _Z); only the C API's functions may be among them.
      exported=$(nm -D --defined-only "$so" | awk 'NF >= 3 {print $2, $3}' | sort)
      foreign=$(grep -v '^T lumrix_' <<<"$exported" | head -5)
      count=$(grep -c '^T lumrix_' <<<"$exported")
      if [ -n "$foreign" ]; then
        fail "shared: the library exports more than the C API: $(tr '\n' ' ' <<<"$foreign")"
      else
        pass "shared: exports the C API only ($count functions)"
      fi
    fi
  fi
done
# The Debian package of the shared build: what it holds, and its lumrix-play playing.
if (cd "$work/build-shared" && cpack -G DEB) >"$work/deb.log" 2>&1 &&
   deb=$(ls "$work"/build-shared/lumrix_*.deb 2>/dev/null | head -1) && [ -n "$deb" ]; then
  contents=$(dpkg-deb -c "$deb")
  for f in usr/bin/lumrix-player usr/bin/lumrix-play usr/include/lumrix/lumrix.h \
           usr/lib/cmake/lumrix/lumrixConfig.cmake usr/lib/pkgconfig/lumrix.pc \
           usr/share/man/man1/lumrix-play.1 usr/share/man/man1/lumrix-player.1; do
    grep -qF "./$f" <<<"$contents" || fail "deb: $f is not in $(basename "$deb")"
  done
  grep -qE '\./usr/lib/liblumrix\.so\.[0-9]' <<<"$contents" || fail "deb: liblumrix.so.* is not in the package"
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q libsdl2 <<<"$depends" || fail "deb: Depends names no SDL library: '$depends'"
  rm -rf "$work/deb-root"
  dpkg-deb -x "$deb" "$work/deb-root"
  LD_LIBRARY_PATH=$work/deb-root/usr/lib play_check "deb-lumrix-play" "$work/deb-root/usr/bin/lumrix-play"
  # Installed as a user would install it, played from where it lands, and removed again.
  package=$(dpkg-deb -f "$deb" Package)
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP install: apt-get install of $(basename "$deb") needs root"
    skipped=1
  elif dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
    echo "SKIP install: a package named $package is installed already; it is left alone"
    skipped=1
  elif ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt-install.log" 2>&1; then
    tail -20 "$work/apt-install.log"
    fail "deb: apt-get install $(basename "$deb") failed"
  else
    pass "deb: apt-get install $(basename "$deb")"
    play_check "apt-lumrix-play" /usr/bin/lumrix-play
    if ! DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >"$work/apt-remove.log" 2>&1; then
      tail -20 "$work/apt-remove.log"
      fail "deb: apt-get purge $package failed"
    elif dpkg-query -W "$package" >/dev/null 2>&1 || [ -e /usr/bin/lumrix-play ] ||
         ls /usr/lib/liblumrix.so* >/dev/null 2>&1; then
      fail "deb: apt-get purge $package left the package or its files behind"
    else
      pass "deb: apt-get purge $package took it all away"
    fi
  fi
else
  tail -30 "$work/deb.log"
  fail "deb: cpack -G DEB made no package"
fi
echo "install: $(( $(date +%s) - started )) s"
step_exit $status $skipped
