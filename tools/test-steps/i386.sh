#!/usr/bin/env bash
# The engine on a 32-bit ABI: cross-builds the whole project (engine, player, tools and
# tests; no benchmarks, no fuzzers) for i386 Linux in build-i386/ with
# cmake/toolchain-i386-linux.cmake, and runs the plain test suite with CTest, every test
# program under user-mode emulation (qemu-i386-static). Players and helpers that a test
# starts as child processes run as the kernel runs them: natively where it executes
# 32-bit programs, otherwise handed to qemu-i386-static by binfmt_misc, which
# tools/setup-i386.sh registers; the step checks first that they start, and says how.
# Usage: tools/test-steps/i386.sh [jobs, default 2]
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
started=$(date +%s)
jobs=${1:-2}
dir=build-i386
status=0
skipped=0
# shellcheck source=tools/step-status.sh
source tools/step-status.sh
fail() { echo "FAIL i386: $*"; status=1; }
pass() { echo "ok   i386: $*"; }
took() { echo "i386 step took $(( $(date +%s) - started )) s"; }

if ! tools/setup-i386.sh >"$dir.setup.log" 2>&1; then
  tail -20 "$dir.setup.log"
  echo "FAIL i386: tools/setup-i386.sh could not install the cross compiler and :i386 packages"
  took
  exit 1
fi

# ---- Build ----------------------------------------------------------------------------
if ! cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386-linux.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_BENCH=OFF >"$dir.configure.log" 2>&1; then
  tail -40 "$dir.configure.log"
  echo "FAIL i386: configure"
  took
  exit 1
fi
if ! nice -n 10 cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
  grep -E 'error|Error' "$dir.build.log" | head -40
  echo "FAIL i386: build (log $dir.build.log)"
  took
  exit 1
fi
built=$(( $(date +%s) - started ))
kind=$(file -b "$dir/lumrix-player")
case "$kind" in
  "ELF 32-bit LSB "*"Intel 80386"*) pass "built in ${built} s; $dir/lumrix-player: ${kind%%,*}, Intel 80386" ;;
  *) fail "$dir/lumrix-player is not an i386 program: $kind" ;;
esac

# The tests start the player (and the message box its helper) as child processes; those
# must start as i386 programs, natively or handed to qemu-i386-static by binfmt_misc
# (tools/setup-i386.sh registers it where the kernel has no 32-bit support).
if "$dir/tests/runtime_strings_test" --gtest_list_tests >/dev/null 2>&1; then
  entry=/proc/sys/fs/binfmt_misc/qemu-i386
  if [ -e "$entry" ] && head -1 "$entry" | grep -qx enabled; then
    how="through binfmt_misc by $(sed -n 's/^interpreter //p' "$entry")"
  else
    how="natively by the kernel"
  fi
  players="the players the tests start run $how"
  pass "i386 programs start: $players"
else
  fail "i386 programs do not start here (tools/setup-i386.sh should have registered" \
       "qemu-i386-static with binfmt_misc), so the player runs started by the tests cannot work"
  players="the players the tests start could not run"
fi

# ---- The suite under the emulator -----------------------------------------------------
log=$dir.ctest.log
suite_started=$(date +%s)
(cd "$dir" && nice -n 10 ctest --output-on-failure -j"$jobs") >"$log" 2>&1
suite_took=$(( $(date +%s) - suite_started ))
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
if [ -z "$line" ]; then
  tail -40 "$log"
  fail "ctest gave no summary (log $log)"
else
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$log" | grep -c ' - ' || true)
  if [ "$bad" -eq 0 ]; then
    pass "$((total - skipped)) of $total tests passed under qemu-i386-static, $skipped skipped" \
         "by themselves, in ${suite_took} s; $players"
  else
    sed -n '/The following tests FAILED:/,$p' "$log"
    fail "$bad of $total tests failed under qemu-i386-static (log $log)"
  fi
  # A test that skipped itself is a check that did not run: a SKIP line each.
  while read -r name; do
    echo "SKIP i386: $name skipped itself under qemu-i386-static"
    skipped=1
  done < <(sed -n '/The following tests did not run:/,/^$/p' "$log" |
           sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)[[:space:]]*$/\1/p')
fi

took
step_exit $status $skipped
