#!/usr/bin/env bash
# The Windows test program (lumrix-win32-tests.exe) through CTest under Wine, on a private
# X server, with Wine's DirectSound playing into an ALSA "file" output over "null".
# Usage: tools/windows-tests.sh WINE BUILD   (called by tools/test-steps/windows.sh)
# BUILD is the 64-bit build folder, configured with CMAKE_CROSSCOMPILING_EMULATOR=WINE;
# its Wine prefix (BUILD/wineprefix) is made here when missing and shared with the
# end-to-end runs.
set -uo pipefail
wine=$1
build=$(cd "$2" && pwd)
work=$build/unit
rm -rf "$work"
mkdir -p "$work/home"
cat >"$work/home/.asoundrc" <<ASOUND
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/capture.raw"
  format "raw"
}
ASOUND

xvfb_pid=""
cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    # The end-to-end runs see the prefix as wineboot made it.
    "$wine" reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "FAIL windows tests: Xvfb did not start"
  exit 1
fi
export DISPLAY=:$(head -n 1 "$work/display")
export WINEPREFIX=$build/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$work/home TMPDIR=$work
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >"$build/wineboot.log" 2>&1
  "$(dirname "$wine")/wineserver" -w
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  cat "$build/wineboot.log"
  echo "FAIL windows tests: wineboot could not make the prefix"
  exit 1
fi
# Without a window manager on the virtual display, Wine waits two seconds for every
# managed window that goes away; unmanaged windows go at once (for these tests only).
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$(dirname "$wine")/wineserver" -p >/dev/null 2>&1

started=$(date +%s%3N)
if ctest --test-dir "$build" -R '^win32_' --output-on-failure >"$work/ctest.log" 2>&1; then
  counts=$(grep -ho '^\[==========\] [0-9]* tests from [0-9]* test suites ran' \
             "$build"/Testing/Temporary/LastTest.log | head -n 1)
  echo "ok   windows tests: ${counts#\[==========\] } under Wine in" \
       "$(( $(date +%s%3N) - started )) ms"
  exit 0
fi
cat "$work/ctest.log"
echo "FAIL windows tests: the Windows test program failed under Wine"
exit 1
