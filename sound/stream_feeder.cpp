// The streaming feeder: keeps a looping ring buffer filled from the sound's decoder, one
// half ahead of the play cursor, and stops the ring once all the data has been heard.
#include <cstring>
#include "platform/sleep.h"
#include "sound/sound_internal.h"
#include "sound/sound_system.h"

namespace {
constexpr uint32_t FEEDER_POLL_MS = 10;
}

std::atomic<void (*)()> stream_refill_hook{nullptr};

// Both halves hold a whole number of frames, so that the frames the device reads from the
// ring line up with what the decoder wrote, across the middle and across the wrap alike.
// For 1, 2, 4 and 8 channels that is exactly STREAM_BUFFER_BYTES; for other counts the ring
// is a few bytes shorter. The feeder takes its halves as stream_buffer_bytes / 2.
uint32_t StreamRingBytes(uint32_t channels) {
  uint32_t frame_bytes = 2 * channels;
  uint32_t half = STREAM_BUFFER_BYTES / 2;
  half -= half % frame_bytes;
  return 2 * half;
}

int32_t StreamRefill(SoundSlot* slot, uint32_t offset) {
  uint32_t half = slot->stream_buffer_bytes / 2;
  void* region = nullptr;
  uint32_t region_bytes = 0;
  if (slot->buffer->Lock(offset, half, &region, &region_bytes, nullptr, nullptr, 0) != AUDIO_OK ||
      region == nullptr) {
    return 0;
  }
  if (void (*hook)() = stream_refill_hook.load(std::memory_order_acquire)) hook();
  uint32_t room = region_bytes < half ? region_bytes : half;
  // Once the data has ended, later halves are silence.
  const bool ended = slot->stream_end.load(std::memory_order_acquire) >= 0;
  int32_t got =
      ended ? 0
            : DecoderRead(slot->stream, region, static_cast<int32_t>(room), 0, slot->stream_flags);
  uint32_t written = got > 0 ? static_cast<uint32_t>(got) : 0;
  if (written > room) written = room;
  std::memset(static_cast<uint8_t*>(region) + written, 0, room - written);
  const uint64_t before = slot->stream_delivered.load(std::memory_order_relaxed);
  const uint32_t frame_bytes = slot->stream_frame_bytes != 0 ? slot->stream_frame_bytes : 1;
  const uint64_t after = before + written / frame_bytes;
  slot->stream_half_start[offset >= half ? 1 : 0].store(before, std::memory_order_release);
  slot->stream_delivered.store(after, std::memory_order_release);
  // A short read is the end of the data (a looping read never falls short). The ring is
  // told where, while the half is still out of playback: it stops right there.
  if (!ended && written < room) {
    slot->stream_end.store(static_cast<int64_t>(after), std::memory_order_release);
    slot->buffer->SetRingEnd(offset + written - written % frame_bytes);
  }
  slot->buffer->Unlock(region, region_bytes, nullptr, 0);
  return written != 0 ? 1 : 0;
}

void StreamResetPlace(SoundSlot* slot) {
  slot->stream_half_start[0].store(0, std::memory_order_relaxed);
  slot->stream_half_start[1].store(0, std::memory_order_relaxed);
  slot->stream_delivered.store(0, std::memory_order_relaxed);
  slot->stream_end.store(-1, std::memory_order_release);
}

int64_t StreamHeardFrame(SoundSlot* slot) {
  const uint32_t frame_bytes = slot->stream_frame_bytes;
  const uint32_t half_frames = slot->stream_buffer_bytes / 2 / (frame_bytes != 0 ? frame_bytes : 1);
  if (frame_bytes == 0 || half_frames == 0) return -1;
  // The feeder rewrites a half's start only once the cursor has left that half; reading
  // both starts around the cursor tells a rewrite in between, and the read is taken again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint64_t first0 = slot->stream_half_start[0].load(std::memory_order_acquire);
    const uint64_t first1 = slot->stream_half_start[1].load(std::memory_order_acquire);
    uint32_t cursor = 0;
    if (slot->buffer->GetCurrentPosition(&cursor, nullptr) != AUDIO_OK) return -1;
    const uint64_t again0 = slot->stream_half_start[0].load(std::memory_order_acquire);
    const uint64_t again1 = slot->stream_half_start[1].load(std::memory_order_acquire);
    if ((first0 != again0 || first1 != again1) && attempt < 3) continue;
    const uint32_t frame = cursor / frame_bytes;
    const uint32_t in_half = frame >= half_frames ? 1 : 0;
    int64_t heard = static_cast<int64_t>((in_half != 0 ? again1 : again0) + frame % half_frames);
    const int64_t end = slot->stream_end.load(std::memory_order_acquire);
    if (end >= 0 && heard > end) heard = end;
    return heard;
  }
  return -1;
}

bool StreamHeardToEnd(SoundSlot* slot) {
  const int64_t end = slot->stream_end.load(std::memory_order_acquire);
  return end >= 0 && StreamHeardFrame(slot) >= end;
}

uint32_t StreamFeeder(void* argument) {
  SoundSlot* slot = static_cast<SoundSlot*>(argument);
  uint32_t half = slot->stream_buffer_bytes / 2;
  uint32_t next_half = 1;
  uint32_t end_count = 0;
  // feeder_running was set by the starter before this thread was created, so that the
  // thread is waited for even before it first runs; it is cleared here on the way out.
  while (slot->playing.load(std::memory_order_acquire) == 1) {
    PlatformSleep(FEEDER_POLL_MS);
    uint32_t cursor = 0;
    if (slot->buffer->GetCurrentPosition(&cursor, nullptr) == AUDIO_OK) {
      bool switched = false;
      uint32_t fill_offset = 0;
      if (next_half == 0 && cursor > half) {
        switched = true;
        fill_offset = 0;
      } else if (next_half == 1 && cursor < half) {
        switched = true;
        fill_offset = half;
      }
      if (switched) {
        if (end_count != 0) {
          ++end_count;
        } else if (StreamRefill(slot, fill_offset) == 0) {
          end_count = 1;
        }
        next_half = 1 - next_half;
      }
      if (end_count == 2) {
        slot->buffer->Stop();
        slot->playing.store(0, std::memory_order_release);
      }
    }
    // A ring that stops at the end of the data (SetRingEnd) has ended once it stands there.
    if (slot->stream_end.load(std::memory_order_acquire) >= 0) {
      uint32_t status = 0;
      if (slot->buffer->GetStatus(&status) == AUDIO_OK &&
          (status & (AUDIO_STATUS_PLAYING | AUDIO_STATUS_ARMED)) == 0 && StreamHeardToEnd(slot)) {
        slot->playing.store(0, std::memory_order_release);
      }
    }
  }
  slot->feeder_running.store(0, std::memory_order_release);
  return 0;
}
