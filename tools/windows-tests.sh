#!/usr/bin/env bash
# The Windows test program (lumrix-win32-tests.exe) through CTest under Wine, on a private
# X server, with Wine's DirectSound playing into an ALSA "file" output over "null".
# Usage: tools/windows-tests.sh WINE BUILD   (called by tools/test-steps/windows.sh)
# BUILD is the 64-bit build folder, configured with CMAKE_CROSSCOMPILING_EMULATOR=WINE;
# its Wine prefix (BUILD/wineprefix) is made here when missing and shared with the
# end-to-end runs.
# A start of a child process that Wine refused and the test made again is repeated here
# as a line of its own; a test that skipped itself is a SKIP line, and the script then
# exits 77 (tools/step-status.sh).
set -uo pipefail
# shellcheck source=tools/step-status.sh
source "$(dirname "$0")/step-status.sh"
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

# shellcheck source=tools/wine-session.sh
source "$(dirname "$0")/wine-session.sh"
cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    # The end-to-end runs see the prefix as wineboot made it.
    "$wine" reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1
  fi
  wine_session_stop
}
trap cleanup EXIT
export HOME=$work/home TMPDIR=$work
if ! wine_session_start "$wine" "$build" "$work"; then
  echo "FAIL windows tests: $wine_session_error"
  exit 1
fi
# Without a window manager on the virtual display, Wine waits two seconds for every
# managed window that goes away; unmanaged windows go at once (for these tests only).
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -p >/dev/null 2>&1

started=$(date +%s%3N)
ctest --test-dir "$build" -R '^win32_' --output-on-failure >"$work/ctest.log" 2>&1
rc=$?
grep -h '^\[ RESTART  \]' "$build"/Testing/Temporary/LastTest.log 2>/dev/null |
  sed 's/^\[ RESTART  \] /     windows tests: a child was started again under Wine: /'
skips=$(sed -n '/The following tests did not run:/,/^$/p' "$work/ctest.log" |
        sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)[[:space:]]*$/\1/p')
if [ $rc -ne 0 ]; then
  cat "$work/ctest.log"
  echo "FAIL windows tests: the Windows test program failed under Wine"
  exit 1
fi
counts=$(grep -ho '^\[==========\] [0-9]* tests from [0-9]* test suites ran' \
           "$build"/Testing/Temporary/LastTest.log 2>/dev/null | head -n 1)
# CTest finds nothing to run in a build without the test program, and says so with exit
# code 0: that is no pass.
if [ -z "$counts" ]; then
  tail -n 5 "$work/ctest.log"
  echo "FAIL windows tests: no test of the Windows test program ran under Wine"
  exit 1
fi
echo "ok   windows tests: ${counts#\[==========\] } under Wine in" \
     "$(( $(date +%s%3N) - started )) ms"
skipped=0
while read -r name; do
  [ -n "$name" ] || continue
  echo "SKIP windows tests: $name skipped itself under Wine"
  skipped=1
done <<<"$skips"
step_exit 0 $skipped
