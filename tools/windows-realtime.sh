#!/usr/bin/env bash
# The Windows player on a real-time output: Wine's ALSA driver, through ALSA's PulseAudio
# plugin, into a PulseAudio server with a null sink (float32 stereo 48 kHz, paced by the
# clock), started here as the current user in a private XDG_RUNTIME_DIR and captured from
# the sink's monitor. Not Wine's own PulseAudio driver: its clock runs on regardless of
# the server, and now and then it cuts a few milliseconds out of any program's sound and
# puts silence in their place (4 of 30 runs of our player's stereo sound had such a
# break, 0 of 30 through the ALSA driver, the same player and server).
# For each test sound, the server's own player (paplay) plays it first, then ours under
# Wine; ours must hold the sound to its last frame in one piece (every frame from its first
# captured one on, in order, without a gap, a repeat or a stray fragment, both channels of
# a stereo sound), and must begin no later than paplay's does (the monitor misses the
# first milliseconds of any stream). The time from the last sample to the player's exit
# is printed beside paplay's.
# Usage: tools/windows-realtime.sh WINE EXE   (called by tools/test-steps/windows.sh)
# Prints SKIP and exits 77 (tools/step-status.sh) when no server can be had. The server is
# started once more when it does not come up at first, and Wine once more when it dies by
# a signal at its first start before printing or playing anything; either is said in the
# output, and the second run is checked as the first would have been.
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/step-status.sh
source tools/step-status.sh
wine=$1
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
build=$(dirname "$exe")
work=$build/realtime
status=0
fail() { echo "FAIL windows realtime: $*"; status=1; }
pass() { echo "ok   windows realtime: $*"; }
note() { echo "     windows realtime: $*"; }
now_ms() { date +%s%3N; }

if ! command -v pulseaudio >/dev/null || ! command -v parec >/dev/null ||
   ! command -v paplay >/dev/null; then
  echo "SKIP windows realtime: pulseaudio or pulseaudio-utils is not installed"
  step_exit 0 1
fi
# The host tools: the test sounds and the capture reader, from the plain Linux build of
# ./test.sh when it is up to date, else built in a host build folder of our own.
host=$(pwd)/build
fresh() { [ -x "$host/tools/$1" ] && [ "$host/tools/$1" -nt "tools/$1.cpp" ] &&
          [ "$host/tools/$1" -nt tools/testdata ]; }
fresh make_wave && fresh capture_span || host=$build/host-tools
if [ "$host" = "$build/host-tools" ] && ! { cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=OFF \
         >"$build/realtime-tools.log" 2>&1 &&
       cmake --build "$host" -j2 --target make_wave capture_span >>"$build/realtime-tools.log" 2>&1; }; then
  cat "$build/realtime-tools.log"
  echo "FAIL windows realtime: the host tools (make_wave, capture_span) did not build"
  exit 1
fi
tools=$host/tools
rm -rf "$work"
mkdir -p "$work/run" "$work/home" "$work/files"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home PULSE_SERVER=unix:$work/run/native
server_pid=""
parec_pid=""
keeper_pid=""
# shellcheck source=tools/wine-session.sh
source tools/wine-session.sh
cleanup() {
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
  wine_session_stop
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null && wait "$keeper_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
}
trap cleanup EXIT
# start_server: starts the server and waits for it; false when it does not answer.
start_server() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/run/native" \
    -L "module-null-sink sink_name=lumrix format=float32le rate=48000 channels=2" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 && return 0
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
  return 1
}
if ! start_server; then
  note "the PulseAudio server did not start ($(tail -n 1 "$work/server.log")); starting it once more"
  if ! start_server; then
    echo "SKIP windows realtime: the PulseAudio server did not start at two starts: $(tail -n 1 "$work/server.log")"
    step_exit 0 1
  fi
  note "the PulseAudio server started at the second start"
fi

# Silence into the sink all along, at a low latency. An idle null sink renders in blocks
# of its largest latency (2 s); a stream that wakes it waits while the sink comes down from
# there, and Wine's PulseAudio driver, whose clock runs on regardless of the server,
# overwrites the samples it could not hand over (the start of the sound goes, and the
# server keeps the raised latency, so the end goes too). paplay copes; this is Wine's part.
# (Kept for the ALSA driver too: the sink stays at one latency for every run.)
pacat --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 /dev/zero \
  2>"$work/keeper.log" &
keeper_pid=$!
if ! wine_session_start "$wine" "$build" "$work" 640x480x24; then
  echo "FAIL windows realtime: $wine_session_error"
  exit 1
fi
# The player's audio goes through Wine's ALSA driver (its PulseAudio driver is turned off
# for the player's process) to ALSA's PulseAudio plugin, which finds the server above.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winepulse.drv=d"
cat >"$HOME/.asoundrc" <<'EOF'
pcm.!default { type pulse }
ctl.!default { type pulse }
EOF
# The player reads the position every 96 ms from the start; the second sound ends 4 ms
# before its twentieth reading, so that the player sees the end at once and nothing but its
# own wait keeps the output open for the last samples.
"$tools/make_wave" "$work/files/stereo.wav" 2 48000 2 11 &&
  "$tools/make_wave" "$work/files/mono.wav" 1.916 48000 1 12 ||
  { echo "FAIL windows realtime: make_wave failed"; exit 1; }

# capture NAME REFERENCE COMMAND...: runs COMMAND while the monitor is recorded; sets span
# (the capture_span line for REFERENCE), exit_ms (wall time from the last sample to COMMAND's end; the
# capture runs on for a fixed time after COMMAND ends) and rc.
settle_ms=600
capture() {
  local name=$1 reference=$2
  shift 2
  local raw=$work/$name.raw
  parec -d lumrix.monitor --format=float32le --rate=48000 --channels=2 --raw \
    --latency-msec=10 "$raw" &
  parec_pid=$!
  sleep 0.3
  "$@" >"$work/$name.out" 2>&1
  rc=$?
  local ended
  ended=$(now_ms)
  sleep "$(awk -v ms=$settle_ms 'BEGIN { print ms / 1000 }')"
  kill "$parec_pid" 2>/dev/null
  wait "$parec_pid" 2>/dev/null
  local stopped
  stopped=$(now_ms)
  parec_pid=""
  span=$("$tools/capture_span" "$raw" "$reference")
  local after
  after=$(sed -nE 's/.* after=([0-9]+).*/\1/p' <<<"$span")
  # The last sample was heard `after` frames before the capture stopped.
  exit_ms=$(( ended - (stopped - ${after:-0} * 1000 / 48000) ))
}
field() { sed -nE "s/.*$1=(-?[0-9]+).*/\\1/p" <<<"$2"; }

for sound in stereo mono; do
  file=$work/files/$sound.wav
  capture "paplay-$sound" "$file" paplay "$file"
  ref_span=$span ref_exit=$exit_ms
  # A fresh Wine server for each run: with one that outlives earlier runs, Wine's
  # PulseAudio driver loses the start and the end of later streams (a Wine matter; a
  # minimal DirectSound program shows the same).
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  capture "player-$sound" "$file" "$wine" "$exe" "$file"
  retried=""
  if [ $rc -ge 128 ] && [ ! -s "$work/player-$sound.out" ] && [ "$(field first "$span")" = -1 ]; then
    # Wine itself killed by a signal before anything was printed or played (once in a
    # clean run, not seen again in many runs since): it is started once more, and the line
    # says so. A fault inside the player is caught and reported by Wine, so it never takes
    # this path, and a run that played any part of the sound is never run again.
    note "$sound WAVE: Wine died by signal $((rc - 128)) at its first start, without output and before any of the sound; starting it once more"
    retried=" (second start of Wine)"
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    capture "player-$sound" "$file" "$wine" "$exe" "$file"
  fi
  reference=$(field reference "$span")
  first=$(field first "$span") last=$(field last "$span") pieces=$(field pieces "$span")
  frames=$(field frames "$span") stray=$(field stray "$span")
  ref_first=$(field first "$ref_span")
  out=$(grep -v -e '^ALSA lib' -e '^$' "$work/player-$sound.out")
  summary="player: $span, exit ${exit_ms} ms after the last sample; paplay: $ref_span, exit ${ref_exit} ms after"
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "$sound WAVE$retried: exit code $rc, output: $out"
  elif [ -z "$first" ] || [ "$first" -lt 0 ] || [ "$last" != "$reference" ]; then
    fail "$sound WAVE$retried: the end of the sound is missing ($summary)"
  elif [ "$pieces" != 1 ] || [ "$frames" != $(( last - first )) ] || [ "$stray" != 0 ]; then
    fail "$sound WAVE$retried: the sound is not in one piece: $pieces piece(s) holding $frames" \
         "of the $(( last - first )) frames from its first captured one, $stray frame(s) in" \
         "stray fragments ($summary)"
  elif [ "$first" -gt $(( ${ref_first:-0} < 0 ? 0 : ${ref_first:-0} )) ] && [ "$first" -gt 960 ]; then
    fail "$sound WAVE$retried: the sound starts late, at frame $first ($summary)"
  else
    pass "$sound WAVE, $(( reference * 1000 / 48000 )) ms$retried: frames $first to $last in one" \
         "piece, all $frames in order; $summary"
  fi
done
step_exit $status 0
