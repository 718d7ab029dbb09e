#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then the same
# suite under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test
jobs=$(nproc)
status=0
run_suite() {  # name, cmake args...
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null 2>"$dir.build.log" || { cat "$dir.build.log"; return 1; }
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 -LE "${LUMRIX_CTEST_EXCLUDE:-^$}")
}
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMRIX_SANITIZE=address,undefined -DLUMRIX_BENCH=OFF || status=1
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_SANITIZE=thread -DLUMRIX_BENCH=OFF || status=1
for extra in tools/test-steps/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra" || status=1
done
exit $status
