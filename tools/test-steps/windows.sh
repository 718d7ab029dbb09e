#!/usr/bin/env bash
# The Windows program: cross-builds the 32-bit (build-win32) and 64-bit (build-win64)
# players, checks the 32-bit executable's form, and runs each under Wine (the 32-bit one
# under 32-bit Wine, emulated: tools/wine32.sh): the Windows test program through CTest
# first; then WAVE and Ogg Vorbis files and one file of each further format (FLAC, FLAC in
# Ogg, Opus, MP3, MP3 in WAVE, IMA ADPCM and mu-law WAVE, a chained Ogg file of a mono and
# a stereo link) are played and their samples looked for in what Wine's DirectSound wrote
# to an ALSA capture file; a missing file and a machine without audio end quietly;
# started without an argument it shows the about box, which a key press closes. The 64-bit
# player also plays on a real-time PulseAudio server last. What cannot run (no cross
# compilers, no Wine, no PulseAudio, no encoder) is named on a SKIP line and the step
# exits 77 (tools/step-status.sh); the scripts it calls end the same way.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
# shellcheck source=tools/step-status.sh
source tools/step-status.sh
started=$(date +%s)
status=0
skipped=0
fail() { echo "FAIL windows: $*"; status=1; }
pass() { echo "ok   windows: $*"; }
skip() { echo "SKIP windows: $*"; skipped=1; }
# run_part SCRIPT ARGS...: one of the scripts below; its skip or failure is the step's.
run_part() {
  "$@"
  case $? in
    0) ;;
    "$STEP_SKIPPED") skipped=1 ;;
    *) status=1 ;;
  esac
}

if ! tools/setup-windows.sh; then
  if ! command -v i686-w64-mingw32-g++-posix >/dev/null ||
     ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    skip "the MinGW-w64 cross compilers could not be installed: nothing was built or run"
    step_exit 0 1
  fi
  echo "FAIL windows: tools/setup-windows.sh failed"
  exit 1
fi

# ---- Builds -------------------------------------------------------------------------
# The 64-bit build also makes the Windows test program, which CTest runs under Wine.
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
  [ -n "$candidate" ] && [ -x "$candidate" ] && { wine=$candidate; break; }
done
wine32=$root/tools/wine32/wine
for pair in "build-win32 i686 -DLUMRIX_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=$wine32" \
            "build-win64 x86_64 -DLUMRIX_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=${wine:-wine64}"; do
  read -r dir arch options <<<"$pair"
  # shellcheck disable=SC2086
  if ! cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release $options >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    fail "configure $dir"
    continue
  fi
  if cmake --build "$dir" -j2 >"$dir.build.log" 2>&1; then
    pass "built $dir/lumrix-player.exe"
  else
    cat "$dir.build.log"
    fail "build $dir"
  fi
done

# Passes when the objdump -p output `$2` of `$1` names only system DLLs among its imports.
system_dlls_only() {
  local file=$1 dump=$2 dlls foreign="" dll
  dlls=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$dump" | tr 'a-z' 'A-Z' | sort -u)
  # SHLWAPI.DLL (part of every Windows since 2000): libmpg123's file-name helpers call it.
  local allowed=" KERNEL32.DLL USER32.DLL GDI32.DLL COMCTL32.DLL OLE32.DLL WINMM.DLL MSVCRT.DLL ADVAPI32.DLL SHLWAPI.DLL "
  for dll in $dlls; do
    [[ "$allowed" == *" $dll "* ]] || foreign+=" $dll"
  done
  if [ -z "$dlls" ] || [ -n "$foreign" ]; then
    fail "$file imports DLLs that are not the system's:${foreign:- (none found)}"
  else
    pass "$file imports only system DLLs:" $dlls
  fi
}

# ---- The 32-bit executable's form ---------------------------------------------------
exe32=build-win32/lumrix-player.exe
if [ -f "$exe32" ]; then
  dump=$(i686-w64-mingw32-objdump -p "$exe32")
  kind=$(file -b "$exe32")
  case "$kind" in
    "PE32 executable (console) Intel 80386"*) pass "$exe32: $kind" ;;
    *) fail "$exe32 is not a PE32 i386 console program: $kind" ;;
  esac
  grep -qE '^Magic[[:space:]]+010b' <<<"$dump" || fail "$exe32: optional header is not PE32"
  grep -qE '^Subsystem[[:space:]]+00000003' <<<"$dump" || fail "$exe32: not the console subsystem"
  system_dlls_only "$exe32" "$dump"
  # Resource directory: type 24 (0x18) holding id 1.
  if sed -n '/Resource Directory section/,$p' <<<"$dump" | grep -A2 'Entry: ID: 0x000018,' |
       grep -q 'Entry: ID: 0x000001,' &&
     grep -aq 'name="Microsoft.Windows.Common-Controls"' "$exe32" &&
     grep -aq 'version="6.0.0.0" processorArchitecture="x86"' "$exe32"; then
    pass "$exe32 carries its manifest (resource type 24, id 1: common controls 6.0.0.0, x86)"
  else
    fail "$exe32: no application manifest as resource type 24, id 1"
  fi
  # Callbacks handed to the system use its calling convention (decorated @16 on i686).
  symbols=$(i686-w64-mingw32-nm build-win32/liblumrix.a 2>/dev/null)
  if grep -q ' T .*MultimediaWindowProc.*@16$' <<<"$symbols"; then
    pass "$exe32: the window procedure is __stdcall"
  else
    fail "$exe32: MultimediaWindowProc is not a __stdcall procedure of four arguments"
  fi
else
  fail "$exe32 was not built"
fi
exe64=build-win64/lumrix-player.exe
if [ -f "$exe64" ]; then
  if [[ "$(file -b "$exe64")" == "PE32+ executable (console) x86-64"* ]] &&
     grep -aq 'version="6.0.0.0" processorArchitecture="amd64"' "$exe64"; then
    pass "$exe64: 64-bit console program with its amd64 manifest"
  else
    fail "$exe64: not a 64-bit console program with an amd64 manifest: $(file -b "$exe64")"
  fi
fi

# ---- The engine's DLL: the header's calls, exported by name, and nothing else ----------
calls=$(sed -nE 's/^LUMRIX_API [^(]*[ *](lumrix_[a-z_]+)\(.*$/\1/p' include/lumrix/lumrix.h | sort)
for pair in "build-win32 i686" "build-win64 x86_64"; do
  read -r dir arch <<<"$pair"
  dll=$dir/lumrix.dll
  if [ ! -f "$dll" ]; then
    fail "$dll was not built"
    continue
  fi
  dump=$("$arch-w64-mingw32-objdump" -p "$dll")
  exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
             sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p' | sort)
  if [ -n "$calls" ] && [ "$exported" = "$calls" ]; then
    pass "$dll exports the header's $(wc -l <<<"$calls") calls and nothing else"
  else
    fail "$dll exports differ from the header's calls:" \
      "$(diff <(echo "$calls") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"
  fi
  system_dlls_only "$dll" "$dump"
done

# ---- Under Wine -----------------------------------------------------------------------
if [ -z "$wine" ] || ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  skip "Wine, Xvfb or xdotool is not installed; no run under Wine"
elif [ ! -f "$exe64" ]; then
  fail "$exe64 was not built; no run under Wine"
else
  if [ -f build-win64/lumrix-win32-tests.exe ]; then
    run_part tools/windows-tests.sh "$wine" build-win64
  else
    fail "build-win64/lumrix-win32-tests.exe was not built"
  fi
  run_part tools/windows-e2e.sh "$wine" "$exe64"
  run_part tools/windows-realtime.sh "$wine" "$exe64"
  # The 32-bit program under 32-bit Wine, emulated (tools/wine32.sh says how).
  if ! how32=$(tools/wine32.sh --how 2>&1) || ! tools/wine32.sh --ready; then
    skip "32-bit Wine is not prepared (tools/setup-windows.sh): the 32-bit program did not run"
  elif [ ! -f build-win32/lumrix-win32-tests.exe ]; then
    fail "build-win32/lumrix-win32-tests.exe was not built"
  else
    echo "     windows: the 32-bit runs: $how32"
    part_started=$(date +%s)
    run_part tools/windows-tests.sh "$wine32" build-win32
    run_part tools/windows-e2e.sh "$wine32" "$exe32"
    echo "     windows: the 32-bit runs took $(( $(date +%s) - part_started )) s"
  fi
fi

echo "windows steps took $(( $(date +%s) - started )) s"
step_exit $status $skipped
