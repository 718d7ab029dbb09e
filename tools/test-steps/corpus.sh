#!/usr/bin/env bash
# The corpus report: when a corpus of real files fetched by tools/fetch-corpus.sh is
# present ($LUMRIX_CORPUS or ~/.cache/lumrix-corpus), plays each through the player and
# compares it with the codec's own decoder (tools/check-corpus.sh). A file its own decoder
# decodes that plays silent, cut or too long fails the step. Without a corpus, a CI run
# (CI=true) fetches one first, so the check always runs there; elsewhere the step names
# the check it could not run and exits 77 (tools/step-status.sh).
set -uo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tools/step-status.sh
source tools/step-status.sh
corpus=${LUMRIX_CORPUS:-$HOME/.cache/lumrix-corpus}
have_corpus() {
  [ -d "$corpus" ] &&
    [ -n "$(find "$corpus" -path "$corpus/.apt" -prune -o -type f ! -name report.txt -print -quit)" ]
}
if ! have_corpus && [ "${CI:-}" = true ]; then
  echo "corpus: none in $corpus; fetching it (tools/fetch-corpus.sh)"
  if ! tools/fetch-corpus.sh "$corpus" >/tmp/lumrix-corpus-fetch.log 2>&1 || ! have_corpus; then
    tail -20 /tmp/lumrix-corpus-fetch.log
    echo "FAIL corpus: the corpus could not be fetched"
    exit 1
  fi
fi
if ! have_corpus; then
  echo "SKIP corpus: no corpus in $corpus (tools/fetch-corpus.sh fetches one)"
  exit $STEP_SKIPPED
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
