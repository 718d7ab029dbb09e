#pragma once
// A playing session: the files of the list through the engine, one after the other, the
// keys acted on, the status line kept up to date.
#include <vector>

#include "keys.h"
#include "options.h"
#include "playlist.h"
#include "status_line.h"
#include "terminal.h"

namespace play {

class Session {
 public:
  Session(const Options& options, Playlist& playlist, StatusLine& status, Terminal& terminal);
  // Plays until the list is done, q is pressed or a signal asks to end. Returns the number
  // of files of the list that played (each counted once).
  size_t Run();

 private:
  // The engine holds at most two files: the one playing and the next, loaded ahead.
  struct Slot {
    long index = -1;  // the file it holds, -1 for none
    bool ok = false;
    int error = 0;    // lumrix_last_error() of a load that failed
  };

  void Load(int slot, long index);
  // Starts file `index` (at `start_ms`); false (having said why) when it cannot play.
  bool Start(long index, int32_t start_ms);
  // Starts the first file from `index` on (`forward`) or back (`!forward`) that plays,
  // at `start_ms`; false when there is none.
  bool StartFrom(long index, bool forward, int32_t start_ms = 0);
  // Loads the next file into the slot not playing, and arms it behind the one playing.
  void LoadAhead();
  void Report(long index, int error);
  void OnKey(Key key);
  Status CurrentStatus() const;
  size_t PlayedCount() const;

  const Options& options_;
  Playlist& playlist_;
  StatusLine& status_;
  Terminal& terminal_;
  Slot slots_[2];
  int current_ = -1;  // the slot playing
  int armed_ = -1;    // the slot armed to start where the one playing ends, -1 for none
  bool paused_ = false;
  bool ahead_pending_ = false;  // the next file is still to be loaded
  bool quit_ = false;
  int volume_;
  std::vector<bool> played_;
};

}  // namespace play
