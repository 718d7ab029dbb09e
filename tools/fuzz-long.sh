#!/usr/bin/env bash
# Long fuzzing: builds every fuzz target (fuzz/*_fuzz.cpp) as tools/test-steps/fuzz.sh does,
# then runs them in turn, a slice of time each, until HOURS have passed. The grown corpus
# and the findings live outside the repository, so that they survive clean checkouts and
# later runs start from where earlier ones stopped:
#   ${LUMRIX_FUZZ_HOME:-$HOME/.cache/lumrix-fuzz}/corpus/TARGET   the working corpus
#   ${LUMRIX_FUZZ_HOME:-$HOME/.cache/lumrix-fuzz}/findings/       crashes, leaks, timeouts
#   ${LUMRIX_FUZZ_HOME:-$HOME/.cache/lumrix-fuzz}/runs.log        one line per slice
# A finding ends only its slice; the loop goes on with the next target. At the end the
# executions of every target and the findings are summed up. Run it niced, for example
#   nice -n 19 tools/fuzz-long.sh 1.5 &
# Usage: tools/fuzz-long.sh HOURS [minutes per slice, default 10]
set -uo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: tools/fuzz-long.sh HOURS [minutes per slice]" >&2
  exit 2
fi
hours=$1
slice=$(( ${2:-10} * 60 ))
home=${LUMRIX_FUZZ_HOME:-$HOME/.cache/lumrix-fuzz}
dir=${LUMRIX_FUZZ_BUILD:-build-fuzz-long}
cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "fuzz-long: clang is not installed (tools/setup.sh test installs it)" >&2
  exit 1
fi
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
mkdir -p "$dir" "$home/findings"
cmake -S . -B "$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMRIX_FUZZ=ON -DLUMRIX_SANITIZE=address,undefined \
  -DLUMRIX_TESTS=OFF -DLUMRIX_BENCH=OFF >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
# shellcheck disable=SC2086
cmake --build "$dir" -j2 --target $targets make_fuzz_corpus >"$dir/build.log" 2>&1 ||
  { tail -50 "$dir/build.log"; exit 1; }
rm -rf "$dir/seeds"
"$dir/tools/make_fuzz_corpus" "$dir/seeds" || exit 1

export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
end=$(( $(date +%s) + $(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }') ))
declare -A runs
for t in $targets; do runs[$t]=0; done
findings=0
while [ "$(date +%s)" -lt "$end" ]; do
  for t in $targets; do
    left=$(( end - $(date +%s) ))
    [ "$left" -le 0 ] && break
    time=$(( left < slice ? left : slice ))
    # A command line is short (the longest one Windows takes is 32767 characters); sound
    # images are given room for several pages.
    case $t in
      command_line_fuzz) seeds=$dir/seeds/command_line; dict=(); max_len=4096 ;;
      *) seeds=$dir/seeds/sound; dict=(-dict=fuzz/sound.dict); max_len=65536 ;;
    esac
    regressions=()
    [ -d "fuzz/regressions/$t" ] && regressions=("fuzz/regressions/$t")
    mkdir -p "$home/corpus/$t"
    log=$dir/$t.log
    "$dir/fuzz/$t" "$home/corpus/$t" "$seeds" "${regressions[@]}" "${dict[@]}" \
      -max_total_time="$time" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$home/findings/$t-" >"$log" 2>&1
    rc=$?
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    n=${n:-0}
    runs[$t]=$(( runs[$t] + n ))
    if [ $rc -ne 0 ]; then
      findings=$(( findings + 1 ))
      cp "$log" "$home/findings/$t-$(date +%s).log"
    fi
    echo "$(date -u +%FT%TZ) $t rc=$rc runs=$n total=${runs[$t]}" >>"$home/runs.log"
  done
done
total=0
for t in $targets; do
  echo "fuzz-long: $t ${runs[$t]} executions"
  total=$(( total + runs[$t] ))
done
echo "fuzz-long: $total executions in all, $findings slice(s) ended by a finding (see $home/findings)"
