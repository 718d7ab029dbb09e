#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then the same
# suite under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then the extra steps in tools/test-steps (the Windows program under Wine, fuzzing).
# The last line counts what passed, what failed and what was skipped: a test that skipped
# itself, or a step that could not run some of its checks (exit 77, its "SKIP" lines say
# which; tools/step-status.sh). With CI=true a skip is a failure, except for the tests
# listed in skipped_by_nature below, which cannot run on any machine of this kind.
set -uo pipefail
cd "$(dirname "$0")"
tools/setup.sh test || { echo "set-up failed"; exit 1; }
jobs=$(nproc)
ci=0
[ "${CI:-}" = true ] && ci=1
passed=0
failed=0
skipped=0
# Every failure is said again just before the last line, so that the end of a long log
# holds all of them.
failures=$(mktemp)
step_log=$(mktemp)
trap 'rm -f "$failures" "$step_log"' EXIT
# failure LINE: counts a failure and says LINE, now and again at the end.
failure() {
  echo "$1" | tee -a "$failures"
  failed=$((failed + 1))
}

# "BUILD-FOLDER TEST" -> why the test skips itself there on every machine of this kind.
declare -A skipped_by_nature=(
  # None today: a case that cannot apply to a build (a 32-bit-only size check, the leak
  # checker outside the AddressSanitizer build) is not compiled into it.
)

# skip_message BUILD-FOLDER TEST: the first line a test gave when it skipped itself.
skip_message() {
  awk -v name="$2" '
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = ($0 == name); next }
    inside && /: Skipped$/ { getline; print; exit }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

run_suite() {  # build directory, cmake args...
  local dir=$1; shift
  echo "== $dir"
  if ! cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 ||
     ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    cat "$dir.configure.log" "$dir.build.log" 2>/dev/null | tail -60
    failure "$dir: build failed"
    return
  fi
  local log="$dir.ctest.log"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600) 2>&1 | tee "$log"
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "$dir: CTest gave no summary" >>"$failures"
    failed=$((failed + 1))
    return
  fi
  sed -n '/The following tests FAILED:/,/^$/p' "$log" |
    sed -nE "s/^[[:space:]]*[0-9]+ - (.*)\$/$dir: \1/p" >>"$failures"
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  # CTest counts a test that skipped itself among those that passed; here it is apart.
  local name skips=0 why
  while read -r name; do
    [ -n "$name" ] || continue
    skips=$((skips + 1))
    why=${skipped_by_nature["$dir $name"]:-}
    if [ -n "$why" ]; then
      echo "skipped in $dir: $name, by its nature: $why"
      skipped=$((skipped + 1))
    elif [ $ci -eq 1 ]; then
      failure "FAIL $dir: $name skipped itself (\"$(skip_message "$dir" "$name")\"; with CI=true a skip is a failure)"
    else
      echo "skipped in $dir: $name: $(skip_message "$dir" "$name")"
      skipped=$((skipped + 1))
    fi
  done < <(sed -n '/The following tests did not run:/,/^$/p' "$log" |
           sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)[[:space:]]*$/\1/p')
  passed=$((passed + total - bad - skips))
  failed=$((failed + bad))
}
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMRIX_SANITIZE=address,undefined -DLUMRIX_BENCH=OFF
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_SANITIZE=thread -DLUMRIX_BENCH=OFF

# shellcheck source=tools/step-status.sh
source tools/step-status.sh
for step in tools/test-steps/*.sh; do
  [ -e "$step" ] || continue
  echo "== $step"
  bash "$step" | tee "$step_log"
  rc=${PIPESTATUS[0]}
  said_skip=$(grep -c '^SKIP ' "$step_log")
  grep '^FAIL ' "$step_log" >>"$failures"
  if [ "$rc" -eq 0 ] && [ "$said_skip" -eq 0 ]; then
    passed=$((passed + 1))
  elif [ "$rc" -eq 0 ]; then
    failure "$step failed: it printed SKIP but exited 0 (a skip exits $STEP_SKIPPED)"
  elif [ "$rc" -eq "$STEP_SKIPPED" ] && [ "$said_skip" -eq 0 ]; then
    failure "$step failed: it exited $STEP_SKIPPED (skipped) without a SKIP line saying what"
  elif [ "$rc" -eq "$STEP_SKIPPED" ] && [ $ci -eq 1 ]; then
    failure "$step failed: with CI=true a skip is a failure"
  elif [ "$rc" -eq "$STEP_SKIPPED" ]; then
    skipped=$((skipped + 1))
    echo "$step skipped $said_skip check(s)"
  else
    failure "$step failed"
  fi
done
echo
if [ -s "$failures" ]; then
  echo "what failed:"
  cat "$failures"
fi
echo "all: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
