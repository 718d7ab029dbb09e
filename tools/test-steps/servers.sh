#!/usr/bin/env bash
# Real Linux sound servers: starts PulseAudio (a float32 stereo 48 kHz null sink, captured
# from its monitor with parec), PipeWire with WirePlumber (a null sink made with pw-cli,
# captured with pw-record) and plain ALSA (a "file" plugin in ~/.asoundrc), each in a
# private XDG_RUNTIME_DIR and HOME, and plays a WAVE and an Ogg Vorbis file through SDL's
# own driver for each with the player. Every frame of the sound must be in the capture,
# sample for sample, and the player must leave within 150 ms of its last sample reaching
# the capture; the server's own player (paplay, pw-play) is timed the same way beside it.
# Faults: PipeWire without a session manager, and each server killed mid-file: the player
# ends quietly (exit 0, nothing printed) and in bounded time. Each server killed at 3 s of
# a 10 s file and started again at 4 s: the sound comes back within 500 ms of the server
# accepting clients, from where it stopped, in order to the end of the file; on each
# server, twenty rounds of that with the player built under each sanitizer. On PulseAudio, a
# sink that rewinds plays a 10 s file whole, and the play
# position the engine reports is compared with the frame reaching the monitor at the same
# moment. Every server is stopped by its process id. Each player runs once: a frame
# missing from the capture fails the step. A server that does not start is started once
# more, and the output says so; one that still does not start (or a server not installed)
# leaves its checks undone: a SKIP line each, and exit 77 (tools/step-status.sh).
# Usage: tools/test-steps/servers.sh [pulse|pipewire|alsa]...   (default: all three; it runs
# itself again under dbus-run-session)
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

if [ -z "${LUMRIX_SERVERS_BUS:-}" ]; then
  # WirePlumber needs a session bus; the step gets its own.
  if ! command -v dbus-run-session >/dev/null; then
    echo "FAIL servers: dbus-run-session is missing (tools/setup.sh test installs dbus)"
    exit 1
  fi
  # The bus daemon's own complaints (and any other stray stderr) go to a log.
  mkdir -p build-servers
  LUMRIX_SERVERS_BUS=1 exec dbus-run-session -- bash "$0" "$@" 2>build-servers/stderr.log
fi

# shellcheck source=tools/step-status.sh
source tools/step-status.sh
started=$(date +%s)
status=0
skipped=0
fail() { echo "FAIL servers: $*"; status=1; }
pass() { echo "ok   servers: $*"; }
skip() { echo "SKIP servers: $*"; skipped=1; }
note() { echo "     servers: $*"; }
now_ns() { date +%s%N; }

# ---- Build --------------------------------------------------------------------------------
dir=build-servers
targets="lumrix-player make_wave pcm_find capture_clock capture_span position_log"
if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_TESTS=OFF \
      -DLUMRIX_BENCH=OFF >"$dir.configure.log" 2>&1 ||
   ! cmake --build "$dir" -j2 --target $targets >"$dir.build.log" 2>&1; then
  tail -n 40 "$dir.configure.log" "$dir.build.log" 2>/dev/null
  echo "FAIL servers: build"
  exit 1
fi
player=$root/$dir/lumrix-player
pcm_find=$root/$dir/tools/pcm_find
capture_span=$root/$dir/tools/capture_span
capture_clock=$root/$dir/tools/capture_clock
position_log=$root/$dir/tools/position_log

work=$root/$dir/servers
rm -rf "$work"
mkdir -p "$work/files"
files=$work/files
"$dir/tools/make_wave" "$files/music.wav" 1.5 48000 2 1 &&
  "$dir/tools/make_wave" "$files/music.ogg" 1.5 48000 2 2 &&
  "$dir/tools/make_wave" "$files/position.wav" 3 48000 2 3 &&
  "$dir/tools/make_wave" "$files/position-head.wav" 0.05 48000 2 3 &&
  "$dir/tools/make_wave" "$files/long.wav" 30 48000 2 4 &&
  "$dir/tools/make_wave" "$files/ten.wav" 10 48000 2 5 &&
  "$dir/tools/make_wave" "$files/three.wav" 3 48000 2 6 ||
  { echo "FAIL servers: make_wave"; exit 1; }

# Processes this step started and has not stopped yet, by id: stopped on any exit.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
}
trap cleanup EXIT
forget() {  # PID: no longer ours to stop
  local keep=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  pids=("${keep[@]}")
}
stop() {  # PID...: stops each, waits for it, and forgets it
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    forget "$pid"
  done
}

# Each server gets its own runtime folder and home, so nothing of the machine's own
# sessions (or another server of this step) is found.
fresh_env() {  # NAME
  local base=$work/$1
  mkdir -p "$base/run" "$base/home"
  chmod 700 "$base/run"
  export XDG_RUNTIME_DIR=$base/run HOME=$base/home
  unset PULSE_SERVER PIPEWIRE_REMOTE PULSE_RUNTIME_PATH
  base_dir=$base
}

# ---- Capture and timing ------------------------------------------------------------------
# start_capture COMMAND...: runs the capture command with its output going through
# capture_clock into $base_dir/cap.raw (arrival times in cap.times).
cap_pid=""
clock_pid=""
start_capture() {
  rm -f "$base_dir/cap.raw" "$base_dir/cap.times" "$base_dir/cap.fifo"
  mkfifo "$base_dir/cap.fifo"
  "$capture_clock" "$base_dir/cap.raw" "$base_dir/cap.times" <"$base_dir/cap.fifo" &
  clock_pid=$!
  pids+=("$clock_pid")
  "$@" >"$base_dir/cap.fifo" 2>"$base_dir/capture.err" &
  cap_pid=$!
  pids+=("$cap_pid")
}
stop_capture() {
  stop "$cap_pid"
  wait "$clock_pid" 2>/dev/null
  forget "$clock_pid"
  cap_pid=""
  clock_pid=""
}
# arrival_ns BYTES: when the capture first held BYTES bytes.
arrival_ns() {
  awk -v want="$1" '$1 >= want { print $2; found = 1; exit } END { if (!found) print "" }' \
    "$base_dir/cap.times"
}

# run_player NAME ENV... -- COMMAND...: runs the command (bounded by a 30 s limit) with
# the environment given; sets rc, out, t_start and t_end (ns).
run_player() {
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  t_start=$(now_ns)
  env "${envs[@]}" timeout -s KILL 30 "$@" >"$base_dir/run.out" 2>&1
  rc=$?
  t_end=$(now_ns)
  out=$(cat "$base_dir/run.out")
}

# played NAME FILE TOLERANCE ENV... -- COMMAND...: captures while COMMAND plays FILE;
# checks that the capture holds every frame and sets exit_ms (from the arrival of the
# last sample to the exit). The capture command is in capture_cmd. With report_only set,
# a shortcoming is noted rather than failed (the servers' own players).
exit_ms=""
report_only=""
played() {
  local name=$1 file=$2 tolerance=$3
  shift 3
  local fail=fail
  [ -n "$report_only" ] && fail=note
  exit_ms=""
  start_capture "${capture_cmd[@]}"
  sleep 0.4
  run_player "$@"
  sleep 0.3
  stop_capture
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    $fail "$name: exit code $rc, output: $out"
    return 1
  fi
  local found
  found=$("$pcm_find" "$base_dir/cap.raw" "$files/$file" "$tolerance" | grep -E '^(found|not found)')
  if ! grep -q '^found' <<<"$found"; then
    $fail "$name: the capture does not hold the whole sound: $found"
    return 1
  fi
  local at frames
  at=$(sed -E 's/.* at frame ([0-9]+), all ([0-9]+) frames.*/\1/' <<<"$found")
  frames=$(sed -E 's/.* at frame ([0-9]+), all ([0-9]+) frames.*/\2/' <<<"$found")
  local last_ns
  last_ns=$(arrival_ns $(( (at + frames) * 8 )))
  if [ -z "$last_ns" ]; then
    $fail "$name: no arrival time for the last sample"
    return 1
  fi
  exit_ms=$(( (t_end - last_ns) / 1000000 ))
  last_detail="all $frames frames at capture frame $at, exit $exit_ms ms after the last sample"
  return 0
}

# check_player NAME FILE TOLERANCE DRIVER: the player through SDL's DRIVER, run once;
# the capture must hold every frame of the sound, and the exit must come within 150 ms of
# the last sample.
check_player() {
  local name=$1 file=$2 tolerance=$3 driver=$4
  played "$name" "$file" "$tolerance" SDL_AUDIODRIVER="$driver" -- "$player" "$files/$file" ||
    return
  if [ "$exit_ms" -gt 150 ]; then
    fail "$name: $last_detail (limit 150 ms)"
  else
    pass "$name: $last_detail"
  fi
}

# start_server NAME FUNCTION [ARGS...]: runs the server's start function; when the server
# does not come up, it is started once more (said on a line of its own). False when the
# second start fails too.
start_server() {
  local name=$1
  shift
  "$@" && return 0
  note "$name: the server did not start ($(tail -n 3 "$base_dir/server.log" 2>/dev/null | tr '\n' ' ')); starting it once more"
  "$@" && { note "$name: the server started at the second start"; return 0; }
  return 1
}

# check_quiet NAME LIMIT_MS ENV... -- COMMAND...: the player ends quietly in bounded time.
check_quiet() {
  local name=$1 limit=$2
  shift 2
  run_player "$@"
  local ms=$(( (t_end - t_start) / 1000000 ))
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "$name: exit code $rc after $ms ms, output: $out"
  elif [ $ms -gt "$limit" ]; then
    fail "$name: took $ms ms (limit $limit ms)"
  else
    pass "$name: exit code 0, nothing printed, $ms ms"
  fi
}

# killed_mid_file NAME SERVER_PID DRIVER: plays a long file, kills the server by its id
# after a second, and expects a quiet end within 13 s of the kill: the player waits 10 s
# for an output to come back (a second more may go by before the loss shows).
killed_mid_file() {
  local name=$1 server=$2 driver=$3
  SDL_AUDIODRIVER=$driver timeout -s KILL 40 "$player" "$files/long.wav" >"$base_dir/run.out" 2>&1 &
  local player_pid=$!
  pids+=("$player_pid")
  sleep 1.2
  local t_kill
  t_kill=$(now_ns)
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  forget "$server"
  wait "$player_pid"
  rc=$?
  forget "$player_pid"
  local ms=$(( ($(now_ns) - t_kill) / 1000000 ))
  out=$(cat "$base_dir/run.out")
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "$name: exit code $rc, $ms ms after the kill, output: $out"
  elif [ $ms -gt 13000 ]; then
    fail "$name: the player took $ms ms to end after the kill"
  else
    pass "$name: exit code 0, nothing printed, ended $ms ms after the kill"
  fi
}

# kill_servers: kills every process in server_pids at once, and waits for them.
kill_servers() {
  local pid
  for pid in "${server_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null; forget "$pid"; done
}

# sanitized_rounds NAME BUILD DRIVER START_FUNCTION [ARG...]: twenty rounds of the player
# built under a sanitizer (BUILD/lumrix-player, made by test.sh's suites) playing three.wav
# through SDL's driver DRIVER, with the server (server_pids) killed at 1 s and started
# again at 1.5 s by START_FUNCTION ARG.... Every round must end with exit code 0 and
# nothing printed (a sanitizer prints its report and changes the exit code), within 5 s of
# the file's end: a player whose sound did not come back would wait 10 s for it. What the
# sanitizers report inside the server's client library itself is suppressed
# (tools/suppressions/DRIVER.* say why); our code and SDL's stay checked.
sanitized_rounds() {
  local name=$1 player_s=$root/$2/lumrix-player driver=$3 start=$4
  shift 4
  local sup=$root/tools/suppressions/$driver
  if [ ! -x "$player_s" ]; then
    skip "$name: $2/lumrix-player is not built (test.sh's suites build it)"
    return
  fi
  local round player_pid ms
  for round in $(seq 1 20); do
    t_start=$(now_ns)
    SDL_AUDIODRIVER=$driver \
      LSAN_OPTIONS="suppressions=$sup.lsan:print_suppressions=0" \
      TSAN_OPTIONS="suppressions=$sup.tsan" \
      timeout -s KILL 40 "$player_s" "$files/three.wav" >"$base_dir/run.out" 2>&1 &
    player_pid=$!
    pids+=("$player_pid")
    sleep 1
    kill_servers
    sleep 0.5
    if ! "$start" "$@"; then
      fail "$name: round $round: the server did not start again: $(tail -n 3 "$base_dir/server.log" | tr '\n' ' ')"
      kill -KILL "$player_pid" 2>/dev/null
      wait "$player_pid" 2>/dev/null
      forget "$player_pid"
      return
    fi
    wait "$player_pid"
    rc=$?
    forget "$player_pid"
    ms=$(( ($(now_ns) - t_start) / 1000000 ))
    out=$(head -c 3000 "$base_dir/run.out")
    if [ $rc -ne 0 ] || [ -n "$out" ]; then
      fail "$name: round $round: exit code $rc after $ms ms, output: $out"
      return
    elif [ $ms -gt 8000 ]; then
      fail "$name: round $round: the player took $ms ms (limit 8000 ms): its sound did not come back"
      return
    fi
  done
  pass "$name: 20 rounds, each ended with exit code 0 and nothing printed, the last after $ms ms"
}

# span_field LINE NAME: the number that a line of capture_span gives for NAME (first, last,
# frames, reference, at, ...).
span_field() {
  sed -nE "s/^(.* )?$2=(-?[0-9]+)( .*)?\$/\2/p" <<<"$1"
}

# handover_spans BEFORE.raw AFTER.raw: where ten.wav lies in two captures of one play, the
# first ending where the sound left it and the second taking it up. Sets before and after
# (capture_span's lines), stopped (the last frame of the first) and first, last, frames,
# reference and at of the second, in the caller's locals.
handover_spans() {
  before=$("$capture_span" "$1" "$files/ten.wav")
  after=$("$capture_span" "$2" "$files/ten.wav")
  stopped=$(span_field "$before" last)
  first=$(span_field "$after" first)
  last=$(span_field "$after" last)
  frames=$(span_field "$after" frames)
  reference=$(span_field "$after" reference)
  at=$(span_field "$after" at)
}

# restarted_mid_file NAME DRIVER START_FUNCTION [ARGS...]: plays ten.wav, kills the server
# (every process in server_pids) at 3 s and starts it again at 4 s with the start function,
# which sets server_up_ns when the server first accepts a client. The monitor's capture
# before the kill ends with the last frame heard; the one after the restart must hold the
# rest of the file from there, every frame in order to the end, its first frame arriving
# within 500 ms of server_up_ns; the player exits 0 and prints nothing. The frames the
# server held when it died (its buffer, and the capture's) are lost with it: the capture
# after the restart may begin up to 200 ms past the last frame of the one before.
server_pids=()
server_up_ns=""
restarted_mid_file() {
  local name=$1 driver=$2
  shift 2
  start_capture "${capture_cmd[@]}"
  sleep 0.4
  local t0
  t0=$(now_ns)
  SDL_AUDIODRIVER=$driver timeout -s KILL 40 "$player" "$files/ten.wav" >"$base_dir/run.out" 2>&1 &
  local player_pid=$!
  pids+=("$player_pid")
  sleep "$(awk -v ns=$(( t0 + 3000000000 - $(now_ns) )) 'BEGIN { print (ns > 0 ? ns / 1e9 : 0) }')"
  kill_servers
  stop_capture
  mv "$base_dir/cap.raw" "$base_dir/before.raw"
  sleep "$(awk -v ns=$(( t0 + 4000000000 - $(now_ns) )) 'BEGIN { print (ns > 0 ? ns / 1e9 : 0) }')"
  server_up_ns=""
  if ! "$@"; then
    fail "$name: the server did not start again: $(tail -n 3 "$base_dir/server.log" | tr '\n' ' ')"
    kill -KILL "$player_pid" 2>/dev/null
    wait "$player_pid" 2>/dev/null
    forget "$player_pid"
    return 1
  fi
  # A start function may have begun the capture itself, as early as the server allows.
  [ -n "$cap_pid" ] || start_capture "${capture_cmd[@]}"
  wait "$player_pid"
  rc=$?
  forget "$player_pid"
  sleep 0.3
  stop_capture
  out=$(cat "$base_dir/run.out")
  local before after stopped first last frames reference at
  handover_spans "$base_dir/before.raw" "$base_dir/cap.raw"
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "$name: exit code $rc, output: $out"
    return 1
  fi
  if [ -z "$stopped" ] || [ "$stopped" -le 0 ] || [ -z "$first" ] || [ "$first" -lt 0 ]; then
    fail "$name: the sound is missing from a capture: before the kill: $before; after the restart: $after"
    return 1
  fi
  local arrived resume_ms gap_ms
  arrived=$(arrival_ns $(( (at + 1) * 8 )))
  resume_ms=$(( (${arrived:-0} - server_up_ns) / 1000000 ))
  gap_ms=$(( (first - stopped) * 1000 / 48000 ))
  local detail="stopped at frame $stopped, resumed at frame $first ($gap_ms ms on), $resume_ms ms after the server accepted clients; after the restart: $after"
  if [ "$last" -ne "$reference" ] || [ "$frames" -ne $(( last - first )) ]; then
    fail "$name: the rest of the file is not all there in order: $detail"
  elif [ -z "$arrived" ] || [ "$resume_ms" -gt 500 ]; then
    fail "$name: the sound came back late: $detail (limit 500 ms)"
  elif [ "$first" -lt "$stopped" ] || [ "$gap_ms" -gt 200 ]; then
    fail "$name: the sound did not go on from where it stopped: $detail (limit 200 ms on)"
  else
    pass "$name: exit code 0, nothing printed, $detail"
  fi
}

# default_switched NAME DRIVER SWITCH_FUNCTION SECOND_CAPTURE...: plays ten.wav on the
# default sink, whose monitor is captured with capture_cmd, while SECOND_CAPTURE records a
# second sink's monitor; at 2 s SWITCH_FUNCTION makes the second sink the system's default
# (and, called with "back", the first again). The player opened the default without
# naming a device, so its sound must move: the second sink gets the rest of the file, in
# order to its end, at least 99 % of the frames after the last one the first sink got.
# The move may lose what was on its way (PipeWire drops a server period now and then,
# sometimes after the first period has reached the new sink): at most 200 ms of the file
# in all, every frame missing within 200 ms of the last one the first sink got. Past
# that, nothing is missing and nothing comes twice. The player exits 0 and prints nothing.
# handover_breaks RUNS STOPPED: from capture_span's runs of the second sink, sets lost (the
# frames missing from STOPPED to the first piece, and in breaks that end within 200 ms of
# STOPPED) and late (the first break past that, or a repeat; empty when none).
handover_breaks() {
  lost=0
  late=""
  local window=$(( $2 + 9600 )) expected="" piece j n
  for piece in ${1//,/ }; do
    j=${piece%%+*}
    n=${piece#*+}
    n=${n%%@*}
    if [ -z "$expected" ]; then
      # The first piece on the second sink: what lies between it and the first sink's end is
      # the move's gap (a period heard on both sinks is no loss).
      [ "$j" -gt "$2" ] && lost=$(( j - $2 ))
      expected=$(( j + n ))
      continue
    fi
    if [ "$j" -lt "$expected" ]; then
      late="frames from $j came twice"
      return
    fi
    if [ "$j" -gt "$expected" ]; then
      if [ "$j" -le "$window" ]; then
        lost=$(( lost + j - expected ))
      else
        late="frames $expected to $j are missing, $(( (expected - $2) * 1000 / 48000 )) ms after the move"
        return
      fi
    fi
    expected=$(( j + n ))
  done
}
default_switched() {
  local name=$1 driver=$2 switch=$3
  shift 3
  rm -f "$base_dir/second.raw"
  "$@" >"$base_dir/second.raw" 2>"$base_dir/second.err" &
  local second_pid=$!
  pids+=("$second_pid")
  start_capture "${capture_cmd[@]}"
  sleep 0.4
  local t0
  t0=$(now_ns)
  SDL_AUDIODRIVER=$driver timeout -s KILL 40 "$player" "$files/ten.wav" >"$base_dir/run.out" 2>&1 &
  local player_pid=$!
  pids+=("$player_pid")
  sleep "$(awk -v ns=$(( t0 + 2000000000 - $(now_ns) )) 'BEGIN { print (ns > 0 ? ns / 1e9 : 0) }')"
  local switched=1
  "$switch" || switched=""
  wait "$player_pid"
  rc=$?
  forget "$player_pid"
  sleep 0.3
  stop_capture
  stop "$second_pid"
  "$switch" back || note "$name: the first sink could not be made the default again"
  out=$(cat "$base_dir/run.out")
  if [ -z "$switched" ]; then
    fail "$name: the second sink could not be made the default"
    return 1
  fi
  local before after stopped first last frames reference at
  handover_spans "$base_dir/cap.raw" "$base_dir/second.raw"
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "$name: exit code $rc, output: $out"
    return 1
  fi
  if [ -z "$stopped" ] || [ "$stopped" -le 0 ] || [ -z "$first" ] || [ "$first" -lt 0 ]; then
    fail "$name: the sound is missing from a sink: first sink: $before; second sink: $after"
    return 1
  fi
  local lost late pieces
  pieces=$(span_field "$after" pieces)
  handover_breaks "$(sed -nE 's/.* runs=([^ ]*).*/\1/p' <<<"$after")" "$stopped"
  local gap_ms=$(( (first - stopped) * 1000 / 48000 )) lost_ms=$(( lost * 1000 / 48000 ))
  local wanted=$(( (reference - stopped) * 99 / 100 ))
  local detail="the first sink got frames to $stopped, the second from $first ($gap_ms ms on) to $last, $frames frames (at least $wanted wanted), $lost_ms ms lost in the move; first sink: $before; second sink: $after"
  if [ "$last" -ne "$reference" ] || [ "$pieces" -gt 8 ] || [ -n "$late" ]; then
    fail "$name: the rest of the file is not all there in order on the second sink${late:+ ($late)}: $detail"
  elif [ "$stopped" -ge "$reference" ]; then
    fail "$name: the sound did not move: the first sink got it to its end: $detail"
  elif [ "$frames" -lt "$wanted" ]; then
    fail "$name: less than 99 % of the rest reached the second sink: $detail"
  elif [ "$lost_ms" -gt 200 ]; then
    fail "$name: the sound moved with a gap: $detail (limit 200 ms)"
  else
    pass "$name: exit code 0, nothing printed, $detail"
  fi
}

# ---- PulseAudio -------------------------------------------------------------------------
# The default source is set as well: left to follow the default sink's monitor, it would
# carry the monitors' recordings along with a change of the default sink.
pulse_start() {  # sets pulse_pid, or prints why not
  cat >"$base_dir/pulse.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=capture format=float32le rate=48000 channels=2 norewinds=1
load-module module-null-sink sink_name=second format=float32le rate=48000 channels=2 norewinds=1
load-module module-null-sink sink_name=rewinding format=float32le rate=48000 channels=2
set-default-sink capture
set-default-source capture.monitor
EOF
  pulseaudio -n -F "$base_dir/pulse.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target=stderr >"$base_dir/server.log" 2>&1 &
  pulse_pid=$!
  pids+=("$pulse_pid")
  server_pids=("$pulse_pid")
  for _ in $(seq 1 250); do
    pactl list short sinks 2>/dev/null | grep -q capture && { server_up_ns=$(now_ns); return 0; }
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.02
  done
  stop "$pulse_pid"
  pulse_pid=""
  return 1
}

pulse_switch() {  # [back]: makes "second" (or "capture" again) the default sink
  pactl set-default-sink "$([ "${1:-}" = back ] && echo capture || echo second)"
}

section_pulse() {
  if ! command -v pulseaudio >/dev/null || ! command -v parec >/dev/null; then
    skip "PulseAudio: pulseaudio or parec is not installed"
    return
  fi
  fresh_env pulse
  if ! start_server PulseAudio pulse_start; then
    skip "PulseAudio: the server did not start at two starts: $(tail -3 "$base_dir/server.log" | tr '\n' ' ')"
    return
  fi
  capture_cmd=(parec -d capture.monitor --raw --format=float32le --rate=48000 --channels=2
               --latency-msec=5)
  check_player "PulseAudio, WAVE" music.wav 0 pulseaudio
  local player_ms=$exit_ms
  check_player "PulseAudio, Ogg Vorbis" music.ogg 1 pulseaudio
  if report_only=1 played "PulseAudio, paplay WAVE" music.wav 0 -- paplay "$files/music.wav"; then
    note "PulseAudio: paplay on the same sink: $last_detail (the player: ${player_ms:-?} ms)"
  fi
  rewinding_sink

  # Position as heard: each reading of the play position against the frame reaching
  # the monitor at that moment. A null sink hands each frame to its monitor when it
  # renders it, the sink's latency before the sink itself has played it (the time the
  # server counts in a stream's latency): the frame played is the monitor's less that
  # latency, read from the server while the sound plays.
  start_capture "${capture_cmd[@]}"
  sleep 0.4
  rm -f "$base_dir/sinks.txt"
  (sleep 1.5; pactl list sinks >"$base_dir/sinks.txt" 2>&1) &
  local lister=$!
  run_player SDL_AUDIODRIVER=pulseaudio -- "$position_log" "$files/position.wav" \
    "$base_dir/positions.log"
  wait "$lister"
  sleep 0.3
  stop_capture
  local sink_us
  sink_us=$(awk '/^[[:space:]]*Name: / { sink = $2 }
                 sink == "capture" && /configured [0-9]+ usec/ {
                   sub(/.*configured /, ""); print $1; exit }' "$base_dir/sinks.txt")
  if [ -z "$sink_us" ]; then
    fail "PulseAudio position: the sink's latency could not be read: $(head -c 300 "$base_dir/sinks.txt")"
  else
    position_check "PulseAudio" position.wav 10 "$sink_us"
  fi

  default_switched "PulseAudio, the default sink switched mid-file" pulseaudio pulse_switch \
    parec -d second.monitor --raw --format=float32le --rate=48000 --channels=2 --latency-msec=5
  restarted_mid_file "PulseAudio killed and started again" pulseaudio pulse_start
  sanitized_rounds "PulseAudio killed and started again, AddressSanitizer" build-asan \
    pulseaudio pulse_start
  sanitized_rounds "PulseAudio killed and started again, ThreadSanitizer" build-tsan \
    pulseaudio pulse_start
  killed_mid_file "PulseAudio killed mid-file" "$pulse_pid" pulseaudio
  pulse_pid=""
}

# The sinks above do not rewind; those of sound cards do, and run far ahead of what they
# were given, asking for nothing for up to two seconds. A 10 s file played on such a sink
# must reach its monitor whole, in one piece.
rewinding_sink() {
  local saved=("${capture_cmd[@]}")
  capture_cmd=(parec -d rewinding.monitor --raw --format=float32le --rate=48000 --channels=2
               --latency-msec=5)
  if played "PulseAudio, a sink that rewinds" ten.wav 0 SDL_AUDIODRIVER=pulseaudio \
       PULSE_SINK=rewinding -- "$player" "$files/ten.wav"; then
    pass "PulseAudio, a sink that rewinds: $last_detail"
  fi
  capture_cmd=("${saved[@]}")
}

# position_check NAME FILE LIMIT_MS SINK_US: compares positions.log with the capture, whose
# frames the sink plays SINK_US microseconds after its monitor has them.
position_check() {
  local name=$1 file=$2 limit=$3 sink_us=$4
  if [ $rc -ne 0 ]; then
    fail "$name position: position_log exit code $rc: $out"
    return
  fi
  # The sound's start is found from its first 50 ms, which later dropouts (a
  # few frames of silence the server inserts when it runs dry) do not touch.
  local found at
  found=$("$pcm_find" "$base_dir/cap.raw" "$files/${file%.wav}-head.wav" 0 |
          grep -E '^(found|not found)')
  if ! grep -q '^found' <<<"$found"; then
    fail "$name position: the sound's start is not in the capture: $found"
    return
  fi
  at=$(sed -E 's/.* at frame ([0-9]+), .*/\1/' <<<"$found")
  # Readings count up to the first dropout, if any: after it the monitor runs late by the
  # silence the server inserted.
  local whole frames_total=$(( 3 * 48000 )) upto
  whole=$("$pcm_find" "$base_dir/cap.raw" "$files/$file" 0 | grep -E '^(found|not found)')
  upto=$frames_total
  if grep -q '^not found' <<<"$whole"; then
    upto=$(sed -E 's/.*longest run ([0-9]+) of.*/\1/' <<<"$whole")
    note "$name position: the server ran dry $(( upto * 1000 / 48000 )) ms into the sound; readings up to there"
  fi
  # The capture arrives in pieces; each piece's last frame reached the monitor no later
  # than the piece arrived. The least delayed piece fixes when capture frame 0 arrived;
  # from there the monitor runs at 48000 frames a second.
  local result
  result=$(awk -v at="$at" -v upto="$upto" -v lead="$(( sink_us * 48 / 1000 ))" '
    FNR == NR { t = $2 - ($1 / 8) * 1e9 / 48000; if (n == 0 || t < t0) t0 = t; n++; next }
    {
      # A reading whose own clock bracket is wide (the thread was held up while it read)
      # has no clear moment; it is left out and counted.
      if ($3 > 500000) { held++; next }
      heard = ($1 - t0) * 48000 / 1e9 - at - lead
      if (heard < 2400 || heard > frames_total - 2400 || heard > upto) next
      err_ms = ($2 - heard) * 1000 / 48000
      sum += err_ms; count++
      if (count == 1 || err_ms > hi) hi = err_ms
      if (count == 1 || err_ms < lo) lo = err_ms
    }
    END {
      if (count == 0) { print "none"; exit }
      printf "%d %.1f %.1f %.1f %d\n", count, sum / count, lo, hi, held
    }' frames_total=$frames_total "$base_dir/cap.times" "$base_dir/positions.log")
  if [ "$result" = none ]; then
    fail "$name position: no reading while the sound played"
    return
  fi
  read -r count mean lo hi held <<<"$result"
  local detail="$count readings ($held taken while held up left out), position minus the frame played (the monitor's less the sink's $(( sink_us / 1000 )) ms): mean $mean ms, from $lo to $hi ms"
  if awk -v lo="$lo" -v hi="$hi" -v l="$limit" 'BEGIN { exit !(lo >= -l && hi <= l) }'; then
    pass "$name position: $detail (limit $limit ms)"
  else
    fail "$name position: $detail (limit $limit ms)"
  fi
}

# ---- PipeWire --------------------------------------------------------------------------
pipewire_start() {  # WITH_SESSION_MANAGER(0/1): sets pw_pid (and wp_pid)
  pipewire >"$base_dir/server.log" 2>&1 &
  pw_pid=$!
  pids+=("$pw_pid")
  wp_pid=""
  local up=""
  for _ in $(seq 1 250); do
    pw-cli info 0 >/dev/null 2>&1 && { up=1; server_up_ns=$(now_ns); break; }
    kill -0 "$pw_pid" 2>/dev/null || break
    sleep 0.02
  done
  if [ -z "$up" ]; then
    stop "$pw_pid"
    pw_pid=""
    return 1
  fi
  [ "$1" = 1 ] || return 0
  # No Bluetooth monitor: it loads WirePlumber's logind module, whose failure to start
  # (a machine where logind has never run has no /run/systemd/seats) ends WirePlumber at
  # once. A file of the same name in the user's configuration replaces the system's.
  mkdir -p "$HOME/.config/wireplumber/bluetooth.lua.d"
  echo "-- no Bluetooth monitor in this test" \
    >"$HOME/.config/wireplumber/bluetooth.lua.d/90-enable-all.lua"
  wireplumber >"$base_dir/session.log" 2>&1 &
  wp_pid=$!
  pids+=("$wp_pid")
  server_pids=("$pw_pid" "$wp_pid")
  # Two sinks; WirePlumber makes the one of higher priority the default.
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=capture
    media.class=Audio/Sink object.linger=true audio.position=[FL FR] audio.format=F32
    audio.rate=48000 priority.session=2000 }' >"$base_dir/sink.log" 2>&1
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=second
    media.class=Audio/Sink object.linger=true audio.position=[FL FR] audio.format=F32
    audio.rate=48000 priority.session=1000 }' >>"$base_dir/sink.log" 2>&1
  # Started again mid-file: the capture starts as soon as the sink is there, before it is
  # the default, so that it is linked no later than the player's stream.
  [ "${2:-}" = capture ] && start_capture "${capture_cmd[@]}"
  # Ready once WirePlumber has made the new sink the default.
  for _ in $(seq 1 50); do
    wpctl inspect @DEFAULT_AUDIO_SINK@ 2>/dev/null | grep -q 'node.name = "capture"' && return 0
    sleep 0.1
  done
  stop "$wp_pid" "$pw_pid"
  pw_pid=""
  wp_pid=""
  return 1
}

pipewire_switch() {  # [back]: makes "second" (or "capture" again) the default sink
  local node
  node=$([ "${1:-}" = back ] && echo capture || echo second)
  local id
  id=$(pw-cli ls Node 2>/dev/null |
       awk -v want="node.name = \"$node\"" '/^[[:space:]]*id [0-9]+,/ { id = $2 }
                                             index($0, want) { sub(",", "", id); print id; exit }')
  [ -n "$id" ] && wpctl set-default "$id"
}

section_pipewire() {
  if ! command -v pipewire >/dev/null || ! command -v wireplumber >/dev/null ||
     ! command -v pw-record >/dev/null; then
    skip "PipeWire: pipewire, wireplumber or pw-record is not installed"
    return
  fi
  fresh_env pipewire
  # Without a session manager nothing links a new stream to a sink.
  if start_server "PipeWire without a session manager" pipewire_start 0; then
    check_quiet "PipeWire without a session manager" 4000 \
      SDL_AUDIODRIVER=pipewire -- "$player" "$files/music.wav"
    stop "$pw_pid"
  else
    skip "PipeWire without a session manager: the server did not start at two starts: $(tail -3 "$base_dir/server.log" | tr '\n' ' ')"
  fi
  fresh_env pipewire-wp
  if ! start_server PipeWire pipewire_start 1; then
    skip "PipeWire: the server, WirePlumber or the null sink did not come up at two starts: $(tail -n 3 "$base_dir/server.log" "$base_dir/session.log" "$base_dir/sink.log" 2>/dev/null | tr '\n' ' ')"
    return
  fi
  # Kept on the first sink's monitor (node.dont-reconnect): WirePlumber would otherwise move
  # the recording along with a change of the default sink.
  capture_cmd=(pw-record --target capture -P stream.capture.sink=true -P node.dont-reconnect=true --format f32
               --rate 48000 --channels 2 -)
  check_player "PipeWire, WAVE" music.wav 0 pipewire
  local player_ms=$exit_ms
  check_player "PipeWire, Ogg Vorbis" music.ogg 1 pipewire
  if report_only=1 played "PipeWire, pw-play WAVE" music.wav 0 -- pw-play "$files/music.wav"; then
    note "PipeWire: pw-play on the same sink: $last_detail (the player: ${player_ms:-?} ms)"
  fi
  default_switched "PipeWire, the default sink switched mid-file" pipewire pipewire_switch \
    pw-record --target second -P stream.capture.sink=true --format f32 --rate 48000 --channels 2 -
  restarted_mid_file "PipeWire killed and started again" pipewire pipewire_start 1 capture
  sanitized_rounds "PipeWire killed and started again, AddressSanitizer" build-asan \
    pipewire pipewire_start 1
  sanitized_rounds "PipeWire killed and started again, ThreadSanitizer" build-tsan \
    pipewire pipewire_start 1
  killed_mid_file "PipeWire killed mid-file" "$pw_pid" pipewire
  stop "$wp_pid"
  pw_pid=""
}

# ---- ALSA -------------------------------------------------------------------------------
section_alsa() {
  fresh_env alsa
  # alsa-lib's "file" plugin writes every sample the player sends through a pipe into
  # capture_clock, which takes them at 48000 float stereo frames a second like a sound
  # card would (its "null" slave alone would take them as fast as they come).
  cat >"$HOME/.asoundrc" <<EOF
pcm.!default {
  type file
  slave.pcm "null"
  file "| exec $capture_clock $base_dir/cap.raw $base_dir/cap.times 384000"
  format "raw"
}
EOF
  local name file
  for file in music.wav music.ogg; do
    name="ALSA, $([ $file = music.wav ] && echo WAVE || echo Ogg Vorbis)"
    rm -f "$base_dir/cap.raw" "$base_dir/cap.times"
    run_player SDL_AUDIODRIVER=alsa -- "$player" "$files/$file"
    if [ $rc -ne 0 ] || [ -n "$out" ]; then
      fail "$name: exit code $rc, output: $out"
      continue
    fi
    local found at frames last_ns
    found=$("$pcm_find" "$base_dir/cap.raw" "$files/$file" 1 | grep -E '^(found|not found)')
    if ! grep -q '^found' <<<"$found"; then
      fail "$name: the capture does not hold the whole sound: $found"
      continue
    fi
    at=$(sed -E 's/.* at frame ([0-9]+), all ([0-9]+) frames.*/\1/' <<<"$found")
    frames=$(sed -E 's/.* at frame ([0-9]+), all ([0-9]+) frames.*/\2/' <<<"$found")
    last_ns=$(arrival_ns $(( (at + frames) * 8 )))
    # Sample format of the capture: what SDL set up (float or 16-bit); 8 bytes a frame
    # holds for float stereo only.
    if grep -q 'format s16' <<<"$found"; then last_ns=$(arrival_ns $(( (at + frames) * 4 ))); fi
    exit_ms=$(( (t_end - last_ns) / 1000000 ))
    local detail="all $frames frames at capture frame $at, exit $exit_ms ms after the last sample was written"
    if [ $exit_ms -gt 150 ]; then
      fail "$name: $detail (limit 150 ms)"
    else
      pass "$name: $detail"
    fi
  done

  # The device vanishing mid-file: the reader of the pipe, the stand-in for the sound card
  # that alsa-lib started inside the player, is killed by its process id. The output is
  # lost and opened again at once (alsa-lib starts a new reader, which writes its capture
  # afresh), so the player goes on from where it stood: the new capture must hold the rest
  # of the file, every frame in order to the last, and the player must end as the file
  # does (exit 0, nothing printed), not hang on the dead device.
  rm -f "$base_dir/cap.raw" "$base_dir/cap.times"
  local t_start
  t_start=$(now_ns)
  SDL_AUDIODRIVER=alsa timeout -s KILL 60 "$player" "$files/long.wav" >"$base_dir/run.out" 2>&1 &
  local timer_pid=$! player_pid="" reader_pid=""
  pids+=("$timer_pid")
  sleep 1.2
  player_pid=$(pgrep -P "$timer_pid" | head -n 1)
  [ -n "$player_pid" ] && reader_pid=$(pgrep -P "$player_pid" | head -n 1)
  if [ -z "$reader_pid" ]; then
    stop "$timer_pid"
    fail "ALSA device vanishing mid-file: no reader process found under the player"
    return
  fi
  local t_kill
  t_kill=$(now_ns)
  kill -KILL "$reader_pid"
  wait "$timer_pid"
  rc=$?
  forget "$timer_pid"
  local ms=$(( ($(now_ns) - t_kill) / 1000000 ))
  # The file lasts 30 s from the player's start; what was left of it at the kill, and 5 s
  # for the start-up, the loss and the new device.
  local limit_ms=$(( 30000 - (t_kill - t_start) / 1000000 + 5000 ))
  out=$(cat "$base_dir/run.out")
  local after first last frames reference
  after=$("$capture_span" "$base_dir/cap.raw" "$files/long.wav")
  first=$(span_field "$after" first)
  last=$(span_field "$after" last)
  frames=$(span_field "$after" frames)
  reference=$(span_field "$after" reference)
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "ALSA device vanishing mid-file: exit code $rc, $ms ms after, output: $out"
  elif [ -z "$first" ] || [ "$first" -le 0 ] || [ "$last" != "$reference" ] ||
       [ "$frames" != $(( last - first )) ]; then
    fail "ALSA device vanishing mid-file: the rest of the file is not all there in order after the new device opened: $after"
  elif [ $ms -gt $limit_ms ]; then
    fail "ALSA device vanishing mid-file: the player took $ms ms to end (limit $limit_ms ms: the rest of the file and 5 s)"
  else
    pass "ALSA device vanishing mid-file: exit code 0, nothing printed, went on from frame $first on a new device and ended $ms ms after the kill (limit $limit_ms ms); $after"
  fi
}

for section in ${*:-pulse pipewire alsa}; do
  "section_$section"
done

echo "servers step took $(( $(date +%s) - started )) s"
step_exit $status $skipped
