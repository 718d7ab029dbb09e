#include "session.h"

#include <lumrix/lumrix.h>

#include <cstdio>

#include "keys.h"

namespace play {

namespace {

constexpr int32_t kSeekStepMs = 5000;
constexpr int kVolumeStep = 5;
// "Previous" this far into a file starts the file again instead.
constexpr int32_t kRestartAfterMs = 3000;
// How long the loop waits for a key: briefly near a file's end when the next file is not
// armed behind it, so that the next file starts as soon as the engine says this one has
// ended.
constexpr int kWaitMs = 50;
constexpr int kWaitNearEndMs = 1;
constexpr int kWaitLengthUnknownMs = 5;
constexpr int32_t kNearEndMs = 400;

}  // namespace

Session::Session(const Options& options, Playlist& playlist, StatusLine& status, Terminal& terminal)
    : options_(options), playlist_(playlist), status_(status), terminal_(terminal),
      volume_(options.volume), played_(playlist.size(), false) {}

void Session::Load(int slot, long index) {
  Slot& s = slots_[slot];
  if (armed_ == slot) armed_ = -1;
  lumrix_free(slot);
  s.index = index;
  // Streamed: any length plays in little memory (the engine loads WAVE files whole).
  s.ok = lumrix_load_file(slot, playlist_.file(static_cast<size_t>(index)).c_str(),
                          LUMRIX_LOAD_STREAM) == 1;
  s.error = s.ok ? 0 : lumrix_last_error();
}

void Session::Report(long index, int error) {
  status_.Clear();
  std::fprintf(stderr, "lumrix-play: %s: %s\n", playlist_.file(static_cast<size_t>(index)).c_str(),
               lumrix_error_string(error));
  std::fflush(stderr);
  playlist_.MarkFailed(static_cast<size_t>(index));
}

bool Session::Start(long index, int32_t start_ms) {
  // A start here replaces whatever was armed: a play of the armed slot starts it now, and
  // a play or stop of the one playing leaves the armed one stopped.
  armed_ = -1;
  int slot = -1;
  for (int s = 0; s < 2; ++s) {
    if (slots_[s].index == index && s != current_) slot = s;
  }
  if (slot < 0) {
    // Not loaded ahead: into the slot not playing (or the playing one, when the file is
    // the one playing now and is started again).
    slot = current_ < 0 ? 0 : (slots_[current_].index == index ? current_ : 1 - current_);
    if (slot == current_) {
      lumrix_play(slot, 0);
      paused_ = false;
      if (start_ms > 0) lumrix_seek_ms(slot, start_ms);
      ahead_pending_ = true;  // the play cut the arming behind it
      return true;
    }
    Load(slot, index);
  }
  if (!slots_[slot].ok || lumrix_play(slot, 0) != 1) {
    Report(index, slots_[slot].ok ? lumrix_last_error() : slots_[slot].error);
    slots_[slot] = Slot{};
    lumrix_free(slot);
    return false;
  }
  if (current_ >= 0 && current_ != slot) lumrix_stop(current_);
  current_ = slot;
  paused_ = false;
  played_[static_cast<size_t>(index)] = true;
  if (start_ms > 0 && lumrix_seek_ms(slot, start_ms) != 1) {
    status_.Clear();
    std::fprintf(stderr, "lumrix-play: %s: cannot start at %s: %s\n",
                 playlist_.file(static_cast<size_t>(index)).c_str(), FormatTime(start_ms).c_str(),
                 lumrix_error_string(lumrix_last_error()));
  }
  ahead_pending_ = true;
  return true;
}

bool Session::StartFrom(long index, bool forward, int32_t start_ms) {
  for (long next = index; next >= 0 && !quit_ && Terminal::Signalled() == 0;
       next = forward ? playlist_.After(next) : playlist_.Before(next)) {
    if (Start(next, start_ms)) return true;
    if (!forward) forward = true;  // a failed previous file: go on forward from it
  }
  return false;
}

void Session::LoadAhead() {
  ahead_pending_ = false;
  if (current_ < 0) return;
  const long next = playlist_.After(slots_[current_].index);
  const int other = 1 - current_;
  if (next < 0) return;
  // The same file again (a list of one, in a loop) is loaded a second time, so that it can
  // be armed behind itself.
  if (slots_[other].index != next) Load(other, next);
  // Started by the engine at the frame after the last one of the file playing. Where it
  // cannot be (the file has just ended, or the output cannot), the end event starts it.
  if (slots_[other].ok && lumrix_play_after(other, current_, 0) == 1) armed_ = other;
}

Status Session::CurrentStatus() const {
  Status status;
  status.name = playlist_.name(static_cast<size_t>(slots_[current_].index));
  status.elapsed_ms = lumrix_position_ms(current_);
  status.total_ms = lumrix_length_ms(current_);
  if (status.total_ms >= 0 && status.elapsed_ms > status.total_ms) status.elapsed_ms = status.total_ms;
  status.volume = volume_;
  status.paused = paused_;
  return status;
}

void Session::OnKey(Key key) {
  const long index = slots_[current_].index;
  switch (key) {
    case Key::kPause:
      if (paused_ ? lumrix_resume(current_) : lumrix_pause(current_)) paused_ = !paused_;
      break;
    case Key::kSeekBack:
    case Key::kSeekForward: {
      const int32_t at = lumrix_position_ms(current_);
      const int32_t length = lumrix_length_ms(current_);
      int32_t to = at + (key == Key::kSeekBack ? -kSeekStepMs : kSeekStepMs);
      if (to < 0) to = 0;
      if (length >= 0 && to >= length) {
        // Past the end: on to the next file, as if this one had ended.
        const long next = playlist_.After(index);
        if (next < 0 || !StartFrom(next, true)) quit_ = true;
        break;
      }
      lumrix_seek_ms(current_, to);
      break;
    }
    case Key::kVolumeUp:
    case Key::kVolumeDown:
      volume_ += key == Key::kVolumeUp ? kVolumeStep : -kVolumeStep;
      if (volume_ < 0) volume_ = 0;
      if (volume_ > 100) volume_ = 100;
      lumrix_set_master_volume(volume_);
      break;
    case Key::kNext: {
      const long next = playlist_.After(index);
      if (next < 0 || !StartFrom(next, true)) quit_ = true;
      break;
    }
    case Key::kPrevious: {
      const long previous = playlist_.Before(index);
      if (previous < 0 || lumrix_position_ms(current_) > kRestartAfterMs) {
        Start(index, 0);
      } else if (!StartFrom(previous, false)) {
        quit_ = true;
      }
      break;
    }
    case Key::kQuit:
      quit_ = true;
      break;
  }
}

size_t Session::PlayedCount() const {
  size_t count = 0;
  for (bool played : played_) count += played ? 1 : 0;
  return count;
}

size_t Session::Run() {
  lumrix_set_master_volume(volume_);
  // The start time is for the first file that plays.
  if (playlist_.size() == 0 || !StartFrom(0, true, options_.start_ms)) return PlayedCount();
  KeyReader reader;
  unsigned char bytes[64];
  while (!quit_ && Terminal::Signalled() == 0) {
    // The end of the file playing: the engine's event, or (should it be missed) the
    // sound no longer playing.
    bool ended = false;
    lumrix_event event;
    while (lumrix_next_event(&event) == 1) {
      if (event.type == LUMRIX_EVENT_ENDED && event.id == current_) ended = true;
    }
    if (!ended && !paused_ && lumrix_is_playing(current_) == 0) ended = true;
    if (ended && armed_ >= 0) {
      // The engine has started the next file already: it is the one playing now.
      current_ = armed_;
      armed_ = -1;
      paused_ = false;
      played_[static_cast<size_t>(slots_[current_].index)] = true;
      ahead_pending_ = true;
      continue;
    }
    if (ended) {
      const long next = playlist_.After(slots_[current_].index);
      if (next < 0 || !StartFrom(next, true)) break;
      continue;
    }
    status_.Show(CurrentStatus());
    if (ahead_pending_) {
      LoadAhead();
      continue;
    }
    const int32_t length = lumrix_length_ms(current_);
    int wait_ms = kWaitMs;
    if (!paused_ && armed_ < 0 && length < 0) wait_ms = kWaitLengthUnknownMs;
    if (!paused_ && armed_ < 0 && length >= 0 && length - lumrix_position_ms(current_) < kNearEndMs) {
      wait_ms = kWaitNearEndMs;
    }
    const int got = terminal_.Read(bytes, sizeof bytes, wait_ms);
    for (Key key : reader.Feed(bytes, got)) {
      OnKey(key);
      if (quit_) break;
    }
  }
  if (current_ >= 0) {
    if (!quit_ && Terminal::Signalled() == 0) status_.Show(CurrentStatus());
    lumrix_stop(current_);
  }
  status_.Finish();
  return PlayedCount();
}

}  // namespace play
