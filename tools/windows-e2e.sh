#!/usr/bin/env bash
# End-to-end runs of the Windows player under Wine, on a private X server and with
# Wine's DirectSound playing into an ALSA "file" output over the "null" device.
# Usage: tools/windows-e2e.sh WINE EXE   (called by tools/test-steps/windows.sh)
# Work files go to the folder of EXE: wineprefix/, e2e/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
wine=$1
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
build=$(dirname "$exe")
work=$build/e2e
# shellcheck source=tools/step-status.sh
source tools/step-status.sh
status=0
skipped=0
fail() { echo "FAIL windows e2e: $*"; status=1; }
pass() { echo "ok   windows e2e: $*"; }
now_ms() { date +%s%3N; }

# ---- Test files, made by the project's own tools (host build) --------------------------
# The plain Linux build of ./test.sh has them when it is up to date; otherwise they are
# built in a host build folder of our own.
host=$root/build
fresh() { [ -x "$host/tools/$1" ] && [ "$host/tools/$1" -nt "tools/$1.cpp" ] &&
          [ "$host/tools/$1" -nt tools/testdata ]; }
if ! fresh make_wave || ! fresh pcm_find; then
  host=$build/host-tools
  if ! { cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=OFF \
           >"$build/host-tools.log" 2>&1 &&
         cmake --build "$host" -j2 --target make_wave pcm_find >>"$build/host-tools.log" 2>&1; }; then
    cat "$build/host-tools.log"
    echo "FAIL windows e2e: the host tools (make_wave, pcm_find) did not build"
    exit 1
  fi
fi
make_wave=$host/tools/make_wave
pcm_find=$host/tools/pcm_find
rm -rf "$work"
mkdir -p "$work/audio-home" "$work/silent-home" "$work/files"
seconds=1.5
"$make_wave" "$work/files/music one.wav" $seconds 48000 2 1 &&
  "$make_wave" "$work/files/music.ogg" $seconds 48000 2 2 &&
  "$make_wave" "$work/files/click.wav" 0.05 48000 2 3 &&
  "$make_wave" "$work/files/long.wav" 100 48000 2 4 &&
  "$make_wave" "$work/files/mono.wav" 1 48000 1 5 ||
  { echo "FAIL windows e2e: make_wave failed"; exit 1; }

# ALSA: with audio-home the default output writes raw samples to capture.raw; with
# silent-home the default output names a card that does not exist.
capture=$work/capture.raw
cat >"$work/audio-home/.asoundrc" <<EOF
pcm.!default {
  type file
  slave.pcm "null"
  file "$capture"
  format "raw"
}
EOF
cat >"$work/silent-home/.asoundrc" <<EOF
pcm.!default {
  type hw
  card 63
}
ctl.!default {
  type hw
  card 63
}
EOF

# ---- X server and Wine prefix ----------------------------------------------------------
# shellcheck source=tools/wine-session.sh
source tools/wine-session.sh
trap wine_session_stop EXIT
if ! HOME=$work/silent-home wine_session_start "$wine" "$build" "$work"; then
  echo "FAIL windows e2e: $wine_session_error"
  exit 1
fi

# run HOME ARGS...: runs the player (from the files folder) with a time limit; sets rc,
# elapsed_ms and out (stdout and stderr together).
run() {
  local home=$1; shift
  local t0
  t0=$(now_ms)
  # Into a file: Wine's background processes inherit the descriptors and outlive the run.
  (cd "$work/files" && HOME=$home exec timeout 60 "$wine" "$exe" "$@" >"$work/run.out" 2>&1)
  rc=$?
  out=$(cat "$work/run.out")
  elapsed_ms=$(( $(now_ms) - t0 ))
}

# One server for all runs (ended by the clean-up), and one run to warm Wine up.
wineserver -p >/dev/null 2>&1
run "$work/silent-home" "no such file.wav"

# Wine's own start-up time: a missing file ends after one 96 ms wait.
run "$work/audio-home" "no such file.wav"
if [ $rc -eq 0 ] && [ -z "$out" ]; then
  pass "missing file: exit code 0, nothing printed, ${elapsed_ms} ms"
else
  fail "missing file: exit code $rc, output: $out"
fi
baseline_ms=$elapsed_ms

# check_played NAME FILE TOLERANCE [REFERENCE]: the player played FILE into the capture:
# the samples of REFERENCE (FILE itself by default; see tools/pcm_find.cpp for how it is
# decoded), each within TOLERANCE.
check_played() {
  local name=$1 file=$2 tolerance=$3 reference=${4:-$2}
  rm -f "$capture"
  run "$work/audio-home" "$file"
  local found
  found=$("$pcm_find" "$capture" "$work/files/$reference" "$tolerance" 2>&1)
  local extra_ms=$(( elapsed_ms - baseline_ms ))
  if [ $rc -ne 0 ] || [ -n "$out" ]; then
    fail "$name: exit code $rc, output: $out"
  elif ! grep -q '^found' <<<"$found"; then
    fail "$name: the sound is not in the capture: $found"
  else
    pass "$name: exit code 0 after ${elapsed_ms} ms (${extra_ms} ms beyond a missing file);" \
         "$(grep '^found' <<<"$found")"
  fi
}
check_played "WAVE, path with a space" "music one.wav" 0
play_extra_ms=$(( elapsed_ms - baseline_ms ))
# The player leaves at the first 96 ms poll after the end of the sound. The "null" output
# takes samples as fast as Wine mixes them, so the wall time is only an upper bound.
limit_ms=$(awk -v s=$seconds 'BEGIN { print int(s * 1000 + 1500) }')
if [ $play_extra_ms -gt "$limit_ms" ]; then
  fail "WAVE: the player stayed ${play_extra_ms} ms for a ${seconds} s sound"
fi
check_played "Ogg Vorbis" "music.ogg" 1
check_played "WAVE of 50 ms (ends before the first poll)" "click.wav" 0
# Mono: the output lost its last 1,500 to 3,000 frames when the player let the library
# go as soon as the play cursor had passed the end.
check_played "mono WAVE, to its last frame" "mono.wav" 0

# The formats beyond Ogg Vorbis and PCM WAVE, made from the same kind of music by Debian's
# encoders. The lossless ones must give their source back exactly; the lossy ones what the
# library decodes from the file on this machine (the Linux player's libraries, built from
# the same sources). The chained file's second link is converted to the first one's layout
# (folded to mono, resampled by libsoxr). The 32-bit program's float decoders (Opus,
# MP3) compute on the x87 unit, the host's and the 64-bit program's on SSE: their samples
# may differ by one 16-bit step (measured: at most 1, every frame there and in order).
formats=$work/files
lossy_tolerance=0
[[ "$(file -b "$exe")" == *"Intel 80386"* ]] && lossy_tolerance=1
"$make_wave" "$formats/source.wav" 1 48000 2 6 &&
  "$make_wave" "$formats/source-mono.wav" 1 48000 1 7 &&
  "$make_wave" "$formats/link-mono.ogg" 0.6 48000 1 8 1 &&
  "$make_wave" "$formats/link-stereo.ogg" 0.6 44100 2 9 2 ||
  { echo "FAIL windows e2e: make_wave failed"; exit 1; }
cat "$formats/link-mono.ogg" "$formats/link-stereo.ogg" >"$formats/chain.ogg"
# encoded NAME FILE TOOL COMMAND...: runs the encoder COMMAND (TOOL is its program); false
# with a SKIP line when TOOL is not installed (the script then exits 77), a FAIL line
# when it fails.
encoded() {
  local name=$1 file=$2 tool=$3
  shift 3
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP windows e2e: $name: $tool is not installed"
    skipped=1
    return 1
  fi
  if ! (cd "$formats" && "$@" >/dev/null 2>&1) || [ ! -s "$formats/$file" ]; then
    fail "$name: $tool could not make $file"
    return 1
  fi
}
encoded FLAC music.flac flac flac -s -f -o music.flac source.wav &&
  check_played "FLAC" music.flac 0 source.wav
encoded "FLAC in Ogg" music.oga flac flac -s -f --ogg -o music.oga source-mono.wav &&
  check_played "FLAC in Ogg, mono" music.oga 0 source-mono.wav
encoded Opus music.opus opusenc opusenc --quiet --max-delay 100 source.wav music.opus &&
  check_played "Ogg Opus" music.opus $lossy_tolerance
encoded MP3 music.mp3 lame lame --quiet -b 192 source.wav music.mp3 &&
  check_played "MP3" music.mp3 $lossy_tolerance
encoded "MP3 in WAVE" mp3.wav ffmpeg ffmpeg -nostdin -loglevel quiet -y -i source.wav \
    -c:a libmp3lame -f wav mp3.wav &&
  check_played "MP3 in WAVE" mp3.wav $lossy_tolerance
encoded "IMA ADPCM WAVE" ima.wav sox sox source.wav -e ima-adpcm ima.wav &&
  check_played "IMA ADPCM WAVE" ima.wav 0
encoded "mu-law WAVE" ulaw.wav sox sox source.wav -e u-law ulaw.wav &&
  check_played "mu-law WAVE" ulaw.wav 0
check_played "chained Ogg Vorbis, a mono 48 kHz link then a stereo 44.1 kHz one" chain.ogg 1

# No audio device: DirectSoundCreate fails, the load fails, the player leaves quietly
# (well before the 100 s the sound would take; the "null" output runs faster than real
# time, but not by that much).
run "$work/silent-home" "long.wav"
# (Lines from the host's ALSA library, which Wine's audio driver loads, are not the player's.)
player_out=$(grep -v -e '^ALSA lib' -e '^$' <<<"$out")
if [ $rc -eq 0 ] && [ $elapsed_ms -lt 15000 ] && [ -z "$player_out" ]; then
  pass "no audio device: exit code 0 after ${elapsed_ms} ms without playing"
else
  fail "no audio device: exit code $rc after ${elapsed_ms} ms, output: $out"
fi

# about_box NAME ARGS...: the about box appears, Return closes it, exit code 0.
about_box() {
  local name=$1; shift
  local t0 pid wid="" code
  t0=$(now_ms)
  (cd "$work/files" && HOME=$work/audio-home exec timeout 60 "$wine" "$exe" "$@" \
     >"$work/about.out" 2>&1) &
  pid=$!
  for _ in $(seq 1 300); do
    wid=$(xdotool search --name '^Lumrix_180K Player$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    wait "$pid"
    fail "$name: no window titled \"Lumrix_180K Player\" appeared (exit code $?)"
    return
  fi
  local shown_ms=$(( $(now_ms) - t0 ))
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "$name: the player ended while its about box was open"
    return
  fi
  xdotool key --window "$wid" Return >/dev/null 2>&1
  wait "$pid"
  code=$?
  if [ $code -eq 0 ] && [ ! -s "$work/about.out" ]; then
    pass "$name: about box shown after ${shown_ms} ms, closed by Return, exit code 0"
  else
    fail "$name: exit code $code, output: $(cat "$work/about.out")"
  fi
}
about_box "no argument"
about_box "empty argument" ""

step_exit $status $skipped
