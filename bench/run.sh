#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/), installs the peer decoders it compares
# against when they are missing (ffmpeg, oggdec from vorbis-tools, sox), makes its inputs
# and prints the table of figures: each a ratio measured side by side in this run, next to
# its target, with PASS or MISS.
# Usage: bench/run.sh [load_bench options: --seconds N --rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
want=()
command -v ffmpeg >/dev/null || want+=(ffmpeg)
command -v oggdec >/dev/null || want+=(vorbis-tools)
command -v sox >/dev/null || want+=(sox libsox-fmt-base)
if [ ${#want[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${want[@]}" >/dev/null
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target load_bench mixer_bench format_bench lumrix-player >/dev/null
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" \
     "(figures are only meaningful on an otherwise idle machine)"
status=0
build-bench/bench/load_bench --player build-bench/lumrix-player "$@" || status=1
echo
# The formats beyond Ogg Vorbis and PCM WAVE against ffmpeg, and a 20-minute playback.
build-bench/bench/format_bench --player build-bench/lumrix-player || status=1
exit $status
