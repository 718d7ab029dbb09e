#!/usr/bin/env bash
# Plays every file of the corpus (tools/fetch-corpus.sh) through lumrix-player with SDL's
# disk output and compares the capture with the decode of the codec's own command-line
# decoder (mpg123, opusdec, flac, oggdec, sndfile-convert; ffmpeg only when that one
# refuses the file), by tools/corpus_compare. Each file lands in one class:
#   right    plays, and matches the reference (SNR at least 60 dB after alignment)
#   differs  plays the whole length but differs (the SNR tells by how much)
#   silent   the reference has sound, the capture has none
#   cut      plays shorter than the reference
#   long     plays longer than the reference
#   refused  no decoder gives sound from it
# (A file the codec's own decoder decodes to silence and ffmpeg to what we play counts as
# differs, with both comparisons shown.)
# A file that its own decoder decodes and that plays silent, cut or long fails the check.
# Usage: tools/check-corpus.sh [build dir, default build] [corpus, default
#        $LUMRIX_CORPUS or ~/.cache/lumrix-corpus]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
corpus=${2:-${LUMRIX_CORPUS:-$HOME/.cache/lumrix-corpus}}
player=$build/lumrix-player
compare=$build/tools/corpus_compare
for program in "$player" "$compare"; do
  [ -x "$program" ] || { echo "check-corpus: $program is not built"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$corpus/report.txt
: >"$report"

# Which decoder stands for the file: by its first bytes, then by its name.
own_decoder() {
  local file=$1 head
  head=$(head -c 80 "$file" | od -An -c | tr -d ' \n')
  case "$head" in
    OggS*OpusHead*) echo opusdec ;;
    OggS*FLAC*) echo flac ;;
    OggS*vorbis*) echo oggdec ;;
    fLaC*) echo flac ;;
    RIFF*|RF64*) echo sndfile-convert ;;
    *)
      case "${file,,}" in
        *.mp3|*.mp2) echo mpg123 ;;
        *.opus) echo opusdec ;;
        *.flac) echo flac ;;
        *.ogg|*.oga) echo oggdec ;;
        *.wav) echo sndfile-convert ;;
        *) echo mpg123 ;;
      esac ;;
  esac
}

# Writes the decoder's decode of $2 to the WAVE file $3; false when it gives nothing.
decode_with() {
  local decoder=$1 file=$2 out=$3
  rm -f "$out"
  case "$decoder" in
    mpg123) timeout 120 mpg123 -q -w "$out" "$file" ;;
    opusdec) timeout 120 opusdec --quiet --no-dither "$file" "$out" ;;
    flac) timeout 120 flac -d -s -f -o "$out" "$file" ;;
    oggdec) timeout 120 oggdec -Q -o "$out" "$file" ;;
    sndfile-convert) timeout 120 sndfile-convert "$file" "$out" ;;
    ffmpeg) timeout 120 ffmpeg -nostdin -v quiet -y -i "$file" -f wav "$out" ;;
  esac >/dev/null 2>&1
  [ -s "$out" ]
}

declare -A counts=()
failures=0
files=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  decoder=$(own_decoder "$file")
  reference=$work/reference.wav
  by=$decoder
  own=1
  if ! decode_with "$decoder" "$file" "$reference"; then
    own=0
    by=ffmpeg
    decode_with ffmpeg "$file" "$reference" || rm -f "$reference"
  fi
  capture=$work/capture.raw
  rm -f "$capture"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$capture" SDL_DISKAUDIODELAY=2 DISPLAY= \
    WAYLAND_DISPLAY= timeout 300 "$player" "$file" </dev/null >/dev/null 2>&1
  line=$("$compare" "$capture" "$reference" 2>&1)
  class=${line%% *}
  case "$class" in
    right|differs|silent|cut|long|refused) ;;
    *) class=error ;;
  esac
  # The reference came from ffmpeg alone: a file the codec's own decoder refuses.
  [ "$own" = 0 ] && [ "$class" != refused ] && line="$line (only ffmpeg decodes it)"
  # The codec's own decoder gives silence where we play sound (it locked onto stray bytes
  # that look like a frame, say): ffmpeg's decode is the second opinion. When ours
  # matches it, the file counts as one the decoders disagree on, not as too long.
  if [ "$class" = long ] && [ "$own" = 1 ] && [[ "$line" == *" reference=0.000 "* ]] &&
     decode_with ffmpeg "$file" "$work/second.wav"; then
    second=$("$compare" "$capture" "$work/second.wav" 2>&1)
    case "${second%% *}" in
      right|differs)
        class=differs
        line="differs ${line#long } (own decoder: silence; against ffmpeg: $second)" ;;
    esac
  fi
  counts[$class]=$(( ${counts[$class]:-0} + 1 ))
  verdict=""
  if [ "$own" = 1 ] && { [ "$class" = silent ] || [ "$class" = cut ] || [ "$class" = long ] ||
                         [ "$class" = error ]; }; then
    verdict=" FAIL"
    failures=$((failures + 1))
  fi
  printf '%s%s [%s] %s\n' "$line" "$verdict" "$by" "${file#"$corpus"/}" | tee -a "$report"
done < <(find "$corpus" -path "$corpus/.apt" -prune -o -type f ! -name report.txt -print0 | sort -z)

summary="check-corpus: $files files:"
for class in right differs silent cut long refused error; do
  summary="$summary ${counts[$class]:-0} $class,"
done
summary="${summary%,}; $failures failing"
echo "$summary" | tee -a "$report"
[ "$failures" -eq 0 ]
