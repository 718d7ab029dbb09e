#include "keys.h"

namespace play {

std::vector<Key> KeyReader::Feed(const unsigned char* bytes, int size) {
  std::vector<Key> keys;
  for (int i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (!pending_.empty()) {
      pending_ += c;
      // ESC [ x or ESC O x (the cursor keys in either of the terminal's modes); ESC [ may
      // carry parameters (digits and ';') before the final letter.
      if (pending_.size() == 2) {
        if (c != '[' && c != 'O') {
          // A lone Escape: the byte after it is a key of its own.
          pending_.clear();
          --i;
        }
        continue;
      }
      if ((c >= '0' && c <= '9') || c == ';') {
        if (pending_.size() > 16) pending_.clear();
        continue;
      }
      switch (c) {
        case 'A': keys.push_back(Key::kVolumeUp); break;
        case 'B': keys.push_back(Key::kVolumeDown); break;
        case 'C': keys.push_back(Key::kSeekForward); break;
        case 'D': keys.push_back(Key::kSeekBack); break;
        default: break;
      }
      pending_.clear();
      continue;
    }
    switch (c) {
      case '\033': pending_ = c; break;
      case ' ': keys.push_back(Key::kPause); break;
      case 'n': case 'N': keys.push_back(Key::kNext); break;
      case 'p': case 'P': keys.push_back(Key::kPrevious); break;
      case 'q': case 'Q': keys.push_back(Key::kQuit); break;
      case '+': case '=': case '*': keys.push_back(Key::kVolumeUp); break;
      case '-': case '/': keys.push_back(Key::kVolumeDown); break;
      default: break;
    }
  }
  return keys;
}

}  // namespace play
