#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then the same
# suite under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then the extra steps in tools/test-steps (the Windows program under Wine, fuzzing).
set -uo pipefail
cd "$(dirname "$0")"
tools/setup.sh test || { echo "set-up failed"; exit 1; }
jobs=$(nproc)
passed=0
failed=0
run_suite() {  # build directory, cmake args...
  local dir=$1; shift
  echo "== $dir"
  if ! cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 ||
     ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    cat "$dir.configure.log" "$dir.build.log" 2>/dev/null | tail -60
    echo "$dir: build failed"
    failed=$((failed + 1))
    return
  fi
  local log="$dir.ctest.log"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600) 2>&1 | tee "$log"
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMRIX_SANITIZE=address,undefined -DLUMRIX_BENCH=OFF
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_SANITIZE=thread -DLUMRIX_BENCH=OFF
for step in tools/test-steps/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  if bash "$step"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "$step failed"; fi
done
echo
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
