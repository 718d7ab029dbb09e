#pragma once
// Shared set-up of the sound engine tests: one engine per process over a stepping device,
// the Ogg Vorbis decoder registered, and helpers to look into buffers and render output.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoders/ogg_decoder.h"
#include "platform/heap.h"
#include "platform/linux/audio/stepping_audio.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"

namespace soundtest {

// Starts the engine once per process, its device a stepping device at `rate` Hz.
inline void StartEngine(uint32_t rate = 44100) {
  static bool started = false;
  if (started) return;
  started = true;
  if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
  LinuxAudioUseStepping(rate);
  ASSERT_NE(SoundSystemInit(), nullptr);
  ASSERT_EQ(sound_system_state, SoundSystemState::Ready);
  OggDecoderInstall();
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { SoundFree(OBJECT_ANY); }
};

inline SoundSlot* Slot(ObjectId id) {
  return static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
}

// The bytes a buffer holds, read through one lock of `bytes` bytes from its start.
inline std::vector<uint8_t> BufferBytes(AudioBuffer* buffer, uint32_t bytes) {
  void* region = nullptr;
  uint32_t region_bytes = 0;
  std::vector<uint8_t> out;
  if (buffer->Lock(0, bytes, &region, &region_bytes, nullptr, nullptr, 0) != AUDIO_OK) {
    return out;
  }
  out.assign(static_cast<uint8_t*>(region), static_cast<uint8_t*>(region) + region_bytes);
  buffer->Unlock(region, region_bytes, nullptr, 0);
  return out;
}

// True when the buffer holds exactly `bytes` bytes: a lock of that many succeeds and a
// lock of one more fails.
inline bool BufferSizeIs(AudioBuffer* buffer, uint32_t bytes) {
  void* region = nullptr;
  uint32_t region_bytes = 0;
  if (buffer->Lock(0, bytes, &region, &region_bytes, nullptr, nullptr, 0) != AUDIO_OK) {
    return false;
  }
  buffer->Unlock(region, region_bytes, nullptr, 0);
  if (region_bytes != bytes) return false;
  region = nullptr;
  if (buffer->Lock(0, bytes + 1, &region, &region_bytes, nullptr, nullptr, 0) == AUDIO_OK) {
    buffer->Unlock(region, region_bytes, nullptr, 0);
    return false;
  }
  return true;
}

inline uint32_t PlayCursor(AudioBuffer* buffer) {
  uint32_t cursor = 0;
  EXPECT_EQ(buffer->GetCurrentPosition(&cursor, nullptr), AUDIO_OK);
  return cursor;
}

inline bool IsPlaying(AudioBuffer* buffer) {
  uint32_t status = 0;
  EXPECT_EQ(buffer->GetStatus(&status), AUDIO_OK);
  return (status & AUDIO_STATUS_PLAYING) != 0;
}

inline int32_t Volume(AudioBuffer* buffer) {
  int32_t volume = 1;
  EXPECT_EQ(buffer->GetVolume(&volume), AUDIO_OK);
  return volume;
}

// Renders `frames` frames of the stepping device's float stereo output.
inline std::vector<float> Render(uint32_t frames) {
  std::vector<float> out(2 * static_cast<size_t>(frames));
  EXPECT_TRUE(LinuxAudioStep(out.data(), frames));
  return out;
}

// The threads of the test process right now, the engine's feeders among them.
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// A float output sample back in 16-bit units.
inline int32_t ToPcm(float sample) { return static_cast<int32_t>(std::lround(sample * 32768.0f)); }

}  // namespace soundtest
