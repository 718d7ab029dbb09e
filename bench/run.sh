#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/), installs the peer decoders and players
# it compares against when they are missing (ffmpeg and ffplay, oggdec from vorbis-tools,
# sox, PulseAudio; OpenAL Soft and libsoxr come with tools/setup.sh build), makes its inputs and prints
# the table of figures: each a ratio measured side by side in this run, next to
# its target, with PASS or MISS. A row whose measurement failed is a MISS too. Exits
# non-zero when any row missed (or a benchmark could not be built or run), after listing
# those rows.
# Usage: bench/run.sh [load_bench options: --seconds N --rounds N]
# LUMRIX_BENCH_BREAK=soxr,openal,ffplay,dynamic,exit,underrun makes the measurements of those
# names fail on purpose, to show that their rows turn into MISS.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
want=()
command -v ffmpeg >/dev/null || want+=(ffmpeg)
command -v oggdec >/dev/null || want+=(vorbis-tools)
command -v sox >/dev/null || want+=(sox libsox-fmt-base)
command -v ffplay >/dev/null || want+=(ffmpeg)
command -v pulseaudio >/dev/null || want+=(pulseaudio)
command -v pactl >/dev/null || want+=(pulseaudio-utils)
if [ ${#want[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${want[@]}" >/dev/null
fi
# The benchmarks beside load_bench each print rows of the same table.
extra_benches="dynamic_sounds_bench first_sound_bench mixer_peer_bench resampler_peer_bench underrun_bench"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target load_bench mixer_bench format_bench lumrix-player $extra_benches >/dev/null
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" \
     "(figures are only meaningful on an otherwise idle machine)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()
# Runs one benchmark, its output shown and kept; a non-zero exit counts against the run
# (listed on its own when the benchmark named no row that missed).
run() {
  local name=$1; shift
  local rc=0 before
  before=$(grep -c '^  MISSED ' "$log" || true)
  "$@" 2>&1 | tee -a "$log" || rc=$?
  if [ "$rc" -ne 0 ] && [ "$(grep -c '^  MISSED ' "$log" || true)" -eq "$before" ]; then
    failed+=("$name (exit status $rc)")
  fi
}
run load_bench build-bench/bench/load_bench --player build-bench/lumrix-player "$@"
echo
# The formats beyond Ogg Vorbis and PCM WAVE against ffmpeg, and a 20-minute playback.
run format_bench build-bench/bench/format_bench --player build-bench/lumrix-player
for b in $extra_benches; do
  echo
  if [ -x "build-bench/bench/$b" ]; then
    case $b in
      first_sound_bench) run "$b" "build-bench/bench/$b" --player build-bench/lumrix-player ;;
      *) run "$b" "build-bench/bench/$b" ;;
    esac
  else
    echo "($b not built: its peer library is missing; its rows cannot be measured)"
    failed+=("$b (not built: its peer library is missing)")
  fi
done
echo
echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
mapfile -t missed < <(grep -E '^  MISSED ' "$log" | sed 's/^  MISSED //')
if [ ${#missed[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ]; then
  echo "every row with a target passed"
  exit 0
fi
echo "${#missed[@]} row(s) missed their targets:"
for r in "${missed[@]}"; do echo "  MISS  $r"; done
for f in "${failed[@]}"; do echo "  FAILED  $f"; done
exit 1
