/*
 * Keeps the list's files and which of them failed, and finds the neighbours of a file. After and
 * Before step one file at a time from an index and skip failed files. They wrap around the list
 * only with the loop, and they give up after one full turn.
 */
#include "playlist.h"

#include <algorithm>

namespace play {

std::string Playlist::name(size_t index) const {
  const std::string& path = files_[index];
  const size_t slash = path.find_last_of('/');
  // "music/a.ogg" gives "a.ogg"; a path that ends in '/' is returned whole.
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

long Playlist::After(long index) const {
  const long count = static_cast<long>(files_.size());
  // One full turn at most: with every file failed, -1 comes back and the loop does not go on for
  // ever.
  for (long step = 1; step <= count; ++step) {
    long next = index + step;
    if (next >= count) {
      if (!loop_) return -1;
      next %= count;
    }
    if (!failed_[static_cast<size_t>(next)]) return next;
  }
  return -1;
}

long Playlist::Before(long index) const {
  const long count = static_cast<long>(files_.size());
  for (long step = 1; step <= count; ++step) {
    long previous = index - step;
    if (previous < 0) {
      if (!loop_) return -1;
      // With 3 files, -1 becomes (-1 % 3 + 3) % 3 = 2, the last file.
      previous = (previous % count + count) % count;
    }
    if (!failed_[static_cast<size_t>(previous)]) return previous;
  }
  return -1;
}

void Playlist::MarkFailed(size_t index) { failed_[index] = true; }

size_t Playlist::failed() const { return static_cast<size_t>(std::count(failed_.begin(), failed_.end(), true)); }

}  // namespace play
