#!/usr/bin/env bash
# Fuzzing: builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, makes the seed corpus with the project's own
# test-data tools, and runs each target for a bounded time, starting with the inputs kept
# in fuzz/regressions/TARGET from earlier findings. Any finding (a crash, a
# sanitizer report, a leak, a timeout) fails the step; the reproducer is kept in
# build-fuzz/findings/.
# Usage: tools/test-steps/fuzz.sh [seconds per target, default 60] [jobs]
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
jobs=${2:-$(nproc)}
dir=build-fuzz
cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "FAIL fuzz: clang is not installed (tools/setup.sh test installs it)"
  exit 1
fi

mkdir -p "$dir"
if ! cmake -S . -B "$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_FUZZ=ON -DLUMRIX_SANITIZE=address,undefined \
    -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=OFF >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"
  echo "FAIL fuzz: configure"
  exit 1
fi
targets="sound_load_fuzz sound_stream_fuzz command_line_fuzz flac_decoder_fuzz mp3_decoder_fuzz sndfile_decoder_fuzz"
# shellcheck disable=SC2086
if ! cmake --build "$dir" -j"$jobs" --target $targets make_fuzz_corpus >"$dir/build.log" 2>&1; then
  tail -50 "$dir/build.log"
  echo "FAIL fuzz: build"
  exit 1
fi

rm -rf "$dir/seeds"
if ! "$dir/tools/make_fuzz_corpus" "$dir/seeds"; then
  echo "FAIL fuzz: seed corpus"
  exit 1
fi
# Seeds of the formats beyond Ogg Vorbis and PCM WAVE, made by Debian's encoders.
formats=$dir/seeds/formats
mkdir -p "$formats"
make_format_seeds() {
  sox -q -n -r 22050 -c 2 -b 16 "$formats/tone.wav" synth 0.3 sine 440 sine 660 &&
    flac -s -f -o "$formats/tone.flac" "$formats/tone.wav" &&
    flac -s -f --ogg -o "$formats/tone.oga" "$formats/tone.wav" &&
    opusenc --quiet "$formats/tone.wav" "$formats/tone.opus" &&
    lame --quiet "$formats/tone.wav" "$formats/tone.mp3" &&
    ffmpeg -nostdin -loglevel quiet -y -i "$formats/tone.wav" -c:a libmp3lame -f wav \
      "$formats/tone-mp3.wav" || return 1
  for encoding in u-law a-law ima-adpcm ms-adpcm; do
    sox -q "$formats/tone.wav" -e $encoding "$formats/tone-$encoding.wav" || return 1
  done
}
if ! make_format_seeds >/dev/null 2>&1; then
  echo "FAIL fuzz: format seeds (tools/setup.sh test installs the encoders)"
  exit 1
fi
mkdir -p "$dir/findings"

# The whole test runs without a sound card or a display; the targets use the stepping
# device anyway.
export SDL_AUDIODRIVER=dummy
# Slow unwinding on allocation: the libraries have no frame pointers, and without the
# full stack a leak inside libvorbisfile would not match its suppression.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in $targets; do
  case $target in
    command_line_fuzz) seeds=$dir/seeds/command_line; dict=() ;;
    flac_decoder_fuzz | mp3_decoder_fuzz | sndfile_decoder_fuzz) seeds=$formats; dict=() ;;
    *) seeds=$dir/seeds/sound; dict=(-dict=fuzz/sound.dict) ;;
  esac
  # The working corpus grows run after run; the seeds are added to it each time.
  corpus=$dir/corpus/$target
  mkdir -p "$corpus"
  log=$dir/$target.log
  # Inputs that once failed are kept in fuzz/regressions/TARGET and run first, every time.
  regressions=()
  [ -d "fuzz/regressions/$target" ] && regressions=("fuzz/regressions/$target")
  "$dir/fuzz/$target" "$corpus" "$seeds" "${regressions[@]}" "${dict[@]}" -max_total_time="$seconds" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$target-" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -ne 0 ]; then
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" | head -20
    echo "FAIL fuzz: $target (exit $rc after ${runs:-?} runs; log $log)"
    status=1
  else
    echo "ok   fuzz: $target, ${runs:-?} runs in ${seconds} s, no findings"
  fi
done
exit $status
