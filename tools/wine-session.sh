# shellcheck shell=bash disable=SC2034  # wine_session_error is read by the sourcing scripts
# Sourced by the Windows runs under Wine (tools/windows-tests.sh, tools/windows-e2e.sh,
# tools/windows-realtime.sh): a private X server and the build's Wine prefix.
#   wine_session_start WINE BUILD WORK [SCREEN]
#       starts Xvfb (SCREEN, default 1024x768x24; its display number is written to
#       WORK/display), exports DISPLAY and the Wine settings (prefix BUILD/wineprefix,
#       64-bit, no debug output, no Mono or Gecko installer), and makes the prefix with
#       wineboot when it is missing (log in BUILD/wineboot.log). Returns non-zero with the
#       reason in wine_session_error when the display or the prefix cannot be had.
#   wine_session_stop
#       ends the Wine server of the prefix (and so every Wine process in it) and the X server.
#   wineserver ARGS...
#       the Wine server that belongs to WINE.
wine_session_wine=""
wine_session_xvfb=""
wine_session_error=""

wineserver() { "$(dirname "$wine_session_wine")/wineserver" "$@"; }

wine_session_start() {
  wine_session_wine=$1
  local build=$2 work=$3 screen=${4:-1024x768x24}
  rm -f "$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$work/display" >/dev/null 2>&1 &
  wine_session_xvfb=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    wine_session_error="Xvfb did not start"
    return 1
  fi
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
  export WINEPREFIX=$build/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    local t0
    t0=$(date +%s%3N)
    "$wine_session_wine" wineboot -i >"$build/wineboot.log" 2>&1
    # The registry reaches the disk when the server ends.
    wineserver -w
    echo "     Wine prefix made in $(( $(date +%s%3N) - t0 )) ms"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    cat "$build/wineboot.log"
    wine_session_error="wineboot could not make the prefix"
    return 1
  fi
}

wine_session_stop() {
  if [ -n "$wine_session_wine" ] && [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$wine_session_xvfb" ]; then
    kill "$wine_session_xvfb" 2>/dev/null
    wait "$wine_session_xvfb" 2>/dev/null
  fi
  wine_session_xvfb=""
  return 0
}
