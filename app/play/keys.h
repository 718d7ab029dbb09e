#pragma once
// The player's keys, told apart in the bytes a terminal sends (arrow keys come as escape
// sequences, which may arrive split across reads).
#include <string>
#include <vector>

namespace play {

enum class Key { kPause, kSeekBack, kSeekForward, kVolumeUp, kVolumeDown, kNext, kPrevious, kQuit };

class KeyReader {
 public:
  // Adds the bytes read and returns the keys they complete, in order; other bytes are
  // passed over.
  std::vector<Key> Feed(const unsigned char* bytes, int size);

 private:
  std::string pending_;  // the start of an escape sequence
};

}  // namespace play
