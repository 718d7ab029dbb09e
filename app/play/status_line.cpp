/*
 * Builds the status text and draws it in place on the terminal. FormatTime and FormatStatus only
 * produce text. StatusLine writes the line after a carriage return and erases what is left of the
 * old one with ESC [K, and skips the write when the line has not changed. Clear and Finish forget
 * the line they drew, so the next Show always draws again.
 */
#include "status_line.h"

#include <cstdio>

#include "terminal.h"

namespace play {

std::string FormatTime(int32_t ms) {
  if (ms < 0) return "-:--";
  const int32_t seconds = ms / 1000;
  char text[32];
  // 3725000 ms prints as 1:02:05; below an hour only minutes and seconds are shown.
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
  }
  return text;
}

std::string FormatStatus(const Status& status, int columns) {
  constexpr int kBarWidth = 20;
  std::string bar(kBarWidth, '-');
  if (status.total_ms > 0) {
    // The product is taken in 64 bits so that a long elapsed time times 20 cannot overflow; 42000
    // ms of 190000 ms fills 840000 / 190000 = 4 cells.
    int64_t filled = static_cast<int64_t>(status.elapsed_ms) * kBarWidth / status.total_ms;
    if (filled < 0) filled = 0;
    if (filled > kBarWidth) filled = kBarWidth;
    bar.replace(0, static_cast<size_t>(filled), static_cast<size_t>(filled), '#');
  }
  std::string rest = "  " + FormatTime(status.elapsed_ms) + " / " + FormatTime(status.total_ms) +
                     " [" + bar + "]  vol " + std::to_string(status.volume) + "%";
  if (status.paused) rest += "  (paused)";
  // The last column stays empty: a line that fills it makes some terminals wrap.
  const int room = columns - 1 - static_cast<int>(rest.size());
  std::string name = status.name;
  // When the times alone do not fit, the whole text is cut to columns - 1.
  if (room <= 0) return (name + rest).substr(0, columns > 1 ? static_cast<size_t>(columns - 1) : 0);
  if (static_cast<int>(name.size()) > room) {
    // With room 10, seven bytes of the name are kept and "..." is added; with room 3 or less, the
    // name is cut with no dots.
    size_t keep = static_cast<size_t>(room > 3 ? room - 3 : room);
    // Not through the middle of a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + (room > 3 ? "..." : "");
  }
  return name + rest;
}

void StatusLine::Show(const Status& status) {
  if (!enabled_) return;
  const std::string line = FormatStatus(status, TerminalColumns());
  // Drawing only on a change keeps the loop's frequent calls from rewriting the terminal.
  if (shown_ && line == last_) return;
  last_ = line;
  shown_ = true;
  std::fputs(("\r" + line + "\033[K").c_str(), stdout);
  std::fflush(stdout);
}

void StatusLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
  shown_ = false;
  last_.clear();
}

void StatusLine::Finish() {
  if (!enabled_ || !shown_) return;
  // The newline leaves the last status on screen, so later output starts on a line of its own.
  std::fputs("\n", stdout);
  std::fflush(stdout);
  shown_ = false;
  last_.clear();
}

}  // namespace play
