#pragma once
// Stepping the mixer under the C API: streamed sounds are fed by the engine's own feeder
// thread, which at real-time speed keeps one ring half ahead of the cursor. A test that
// renders faster than real time waits for that before each block.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "sound/sound_system.h"

namespace capitest {

// True when streamed sound `slot`'s feeder has filled the ring half after the one under
// the cursor (with what follows in the stream, or silence after its end), or has stopped.
inline bool FeederAhead(SoundSlot* slot) {
  if (slot->feeder_running.load() == 0) return true;
  const uint32_t frame_bytes = slot->stream_frame_bytes;
  const uint32_t half_frames = slot->stream_buffer_bytes / 2 / frame_bytes;
  uint32_t cursor = 0;
  if (slot->buffer->GetCurrentPosition(&cursor, nullptr) != AUDIO_OK) return false;
  const int here = cursor / frame_bytes >= half_frames ? 1 : 0;
  const uint64_t start = slot->stream_half_start[here].load();
  const uint64_t next = slot->stream_half_start[1 - here].load();
  const int64_t end = slot->stream_end.load();
  return next == start + half_frames || (end >= 0 && next == static_cast<uint64_t>(end));
}

// Waits (bounded, so that a hang ends) until sound `id`, when streamed, has its next
// ring half ready, so that the next block reads what the stream holds there.
inline void WaitForFeeder(int32_t id) {
  auto* slot = static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
  ASSERT_NE(slot, nullptr);
  if (slot->stream == nullptr) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!FeederAhead(slot)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the feeder never refilled";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace capitest
