#pragma once
// The one status line: what plays, how far, how loud, paused or not.
#include <cstdint>
#include <string>

namespace play {

struct Status {
  std::string name;         // the file's name (without its folder)
  int32_t elapsed_ms = 0;
  int32_t total_ms = -1;    // -1 when the length is not known
  int volume = 100;         // percent
  bool paused = false;
};

// "m:ss" (or "h:mm:ss"), "-:--" for a negative time.
std::string FormatTime(int32_t ms);

// The line for `status`, at most `columns` characters wide (the name is cut to fit), e.g.
//   song.ogg  0:42 / 3:10 [#####---------------]  vol 80%  (paused)
std::string FormatStatus(const Status& status, int columns);

// Writes the line over the one before it on a terminal.
class StatusLine {
 public:
  // `enabled`: standard output is a terminal and a line is wanted.
  explicit StatusLine(bool enabled) : enabled_(enabled) {}
  void Show(const Status& status);
  // Empties the line (before another line is printed on the terminal).
  void Clear();
  // Leaves the line as it stands and moves on to a new one.
  void Finish();

 private:
  bool enabled_;
  bool shown_ = false;
  std::string last_;
};

}  // namespace play
