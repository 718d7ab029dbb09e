#!/usr/bin/env bash
# Builds the player (Release) and plays FILE, or a demo sound made here when no FILE is given.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
if [ $# -ge 1 ]; then
  exec build-release/lumrix-player "$1"
fi
demo=build-release/demo.ogg
[ -f "$demo" ] || build-release/tools/make_demo "$demo"
exec build-release/lumrix-player "$demo"
