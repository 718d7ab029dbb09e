#!/usr/bin/env bash
# Fetches a corpus of real sound files that others made: the test data kept in Debian
# source packages of tag libraries and players, unpacked into a folder outside the tree
# (default ~/.cache/lumrix-corpus, or $LUMRIX_CORPUS). Only the sound files are kept, one
# folder per package. Nothing here is ever committed; tools/check-corpus.sh plays them.
# Usage: tools/fetch-corpus.sh [folder]
set -uo pipefail
corpus=${1:-${LUMRIX_CORPUS:-$HOME/.cache/lumrix-corpus}}
# Source packages whose test suites keep many small sound files: MP3s with every ID3v2
# version and frame kind, APE and Lyrics tags, VBR headers, odd FLAC metadata, Ogg Opus
# and Vorbis streams, damaged ones among them.
packages="taglib quodlibet opusfile gst-plugins-good1.0 libimage-exiftool-perl libmediainfo"
work="$corpus/.apt"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/src"
# A private apt state with the source lists of the release the machine runs: the
# system's own sources and lists are left as they are.
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
cat >"$work/parts/corpus.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
             -o "Debug::NoLocking=1")
if ! apt-get "${apt_private[@]}" update >"$work/update.log" 2>&1; then
  tail -5 "$work/update.log"
  echo "fetch-corpus: the source lists could not be fetched"
  exit 1
fi
fetched=0
for package in $packages; do
  dest="$corpus/$package"
  if [ -d "$dest" ] && [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
    fetched=$((fetched + 1))
    continue
  fi
  rm -rf "$work/src/$package" && mkdir -p "$work/src/$package"
  if ! (cd "$work/src/$package" &&
        apt-get "${apt_private[@]}" source --download-only "$package" >download.log 2>&1); then
    echo "fetch-corpus: $package: not fetched"
    continue
  fi
  mkdir -p "$work/src/$package/tree"
  for archive in "$work/src/$package"/*.orig.tar.* "$work/src/$package"/*.debian.tar.* \
                 "$work/src/$package"/*[0-9].tar.*; do
    [ -f "$archive" ] || continue
    tar -xf "$archive" -C "$work/src/$package/tree" 2>/dev/null
  done
  mkdir -p "$dest"
  # The sound files, named after their path in the package so that names stay unique.
  find "$work/src/$package/tree" -type f \( -iname '*.mp3' -o -iname '*.mp2' -o -iname '*.opus' \
      -o -iname '*.ogg' -o -iname '*.oga' -o -iname '*.flac' -o -iname '*.wav' \
      -o -iname '*.wave' \) -size -20M -print0 |
    while IFS= read -r -d '' file; do
      relative=${file#"$work/src/$package/tree/"}
      cp -- "$file" "$dest/$(printf '%s' "$relative" | tr '/ ' '__')"
    done
  rm -rf "$work/src/$package"
  count=$(find "$dest" -type f | wc -l)
  echo "fetch-corpus: $package: $count files"
  fetched=$((fetched + 1))
done
total=$(find "$corpus" -path "$work" -prune -o -type f -print | wc -l)
echo "fetch-corpus: $total files from $fetched packages in $corpus"
