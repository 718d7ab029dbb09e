#!/usr/bin/env bash
# The corpus report: when a corpus of real files fetched by tools/fetch-corpus.sh is
# present ($LUMRIX_CORPUS or ~/.cache/lumrix-corpus), plays each through the player and
# compares it with the codec's own decoder (tools/check-corpus.sh). A file its own decoder
# decodes that plays silent, cut or too long fails the step. Without a corpus there is
# nothing to report on, and the step says so.
set -uo pipefail
cd "$(dirname "$0")/../.."
corpus=${LUMRIX_CORPUS:-$HOME/.cache/lumrix-corpus}
if [ ! -d "$corpus" ] || [ -z "$(find "$corpus" -path "$corpus/.apt" -prune -o -type f ! -name report.txt -print -quit)" ]; then
  echo "corpus: no corpus in $corpus (tools/fetch-corpus.sh fetches one); nothing to report"
  exit 0
fi
dir=build
if ! cmake --build "$dir" -j"$(nproc)" --target lumrix-player corpus_compare >"$dir/corpus-build.log" 2>&1; then
  tail -30 "$dir/corpus-build.log"
  echo "FAIL corpus: build"
  exit 1
fi
if tools/check-corpus.sh "$dir" "$corpus" >"$dir/corpus-report.log" 2>&1; then
  tail -1 "$dir/corpus-report.log"
  exit 0
fi
grep -E ' FAIL ' "$dir/corpus-report.log"
tail -1 "$dir/corpus-report.log"
echo "FAIL corpus: files that their own decoder decodes play silent, cut or too long (report: $dir/corpus-report.log)"
exit 1
