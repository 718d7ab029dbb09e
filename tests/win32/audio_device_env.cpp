/*
 * Opens the audio library once and keeps its device, then offers helpers that make 16-bit PCM
 * buffers on it and fill, read and query them through Lock and Unlock. Every buffer is made
 * through Device(), so a missing library or device shows up as a null buffer.
 */
#include "tests/win32/audio_device_env.h"

#include <cstring>

#include "platform/process.h"
#include "runtime/instance_handle.h"
#include "ui/multimedia_window.h"

namespace win32test {

AudioDevice* Device() {
  // The lambda runs once per process and a failure is kept too, so later calls return null without
  // trying again.
  static AudioDevice* device = [] {
    if (instance_handle == nullptr) instance_handle = PlatformModuleHandle();
    // The window must exist before the device is made, since SetCooperativeLevel below is given
    // it.
    if (!MultimediaWindowCreate()) return static_cast<AudioDevice*>(nullptr);
    AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
    if (library == nullptr) return static_cast<AudioDevice*>(nullptr);
    AudioDeviceCreateFn create = AudioLibraryEntry(library, "DirectSoundCreate");
    AudioDevice* made = nullptr;
    if (create == nullptr || create(nullptr, &made, nullptr) != AUDIO_OK) return made;
    made->SetCooperativeLevel(multimedia_window, AUDIO_COOPERATIVE_PRIORITY);
    return made;
  }();
  return device;
}

WaveFormat Pcm16(uint16_t channels, uint32_t rate) {
  return WaveFormatOf(WAVE_FORMAT_PCM, channels, rate, 16);
}

AudioBuffer* MakeBuffer(const WaveFormat& format, uint32_t bytes) {
  AudioBufferDesc desc = {};
  desc.dwSize = 36;
  desc.dwFlags = 0x180E2;
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = &format;
  AudioBuffer* buffer = nullptr;
  // Null when there is no device or creation fails; desc points at format only for this call.
  if (Device() == nullptr || Device()->CreateSoundBuffer(&desc, &buffer, nullptr) != AUDIO_OK) {
    return nullptr;
  }
  return buffer;
}

void FillRamp(AudioBuffer* buffer, uint32_t bytes, int16_t seed) {
  void* region = nullptr;
  uint32_t got = 0;
  ASSERT_EQ(buffer->Lock(0, bytes, &region, &got, nullptr, nullptr, 0), AUDIO_OK);
  // A fatal assertion here returns from FillRamp only; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(got, bytes);
  auto* samples = static_cast<int16_t*>(region);
  // 7 * i + seed is computed unsigned and wraps on the cast: i = 5000 with seed 3 gives 35003,
  // stored as -30533.
  for (uint32_t i = 0; i < bytes / 2; ++i) samples[i] = static_cast<int16_t>(7 * i + seed);
  ASSERT_EQ(buffer->Unlock(region, got, nullptr, 0), AUDIO_OK);
}

std::vector<uint8_t> ReadAll(AudioBuffer* buffer, uint32_t bytes) {
  void* region = nullptr;
  uint32_t got = 0;
  std::vector<uint8_t> out;
  if (buffer->Lock(0, bytes, &region, &got, nullptr, nullptr, 0) != AUDIO_OK) return out;
  // The vector has the length the lock granted, which callers compare with bytes; a refused lock
  // gives an empty vector.
  out.assign(static_cast<uint8_t*>(region), static_cast<uint8_t*>(region) + got);
  buffer->Unlock(region, got, nullptr, 0);
  return out;
}

uint32_t Status(AudioBuffer* buffer) {
  // 0xFFFFFFFF stays when the call fails, so a failure cannot pass for a stopped buffer's 0.
  uint32_t status = 0xFFFFFFFFu;
  EXPECT_EQ(buffer->GetStatus(&status), AUDIO_OK);
  return status;
}

uint32_t PlayCursor(AudioBuffer* buffer) {
  // The same sentinel, so a failed call cannot pass for a cursor at the start.
  uint32_t play = 0xFFFFFFFFu;
  EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), AUDIO_OK);
  return play;
}

}  // namespace win32test
