#pragma once
// The audio library opened once for the Windows tests: "DSOUND.DLL" through the Win32
// adapter, with the multimedia window for its cooperation level.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/audio_library.h"
#include "sound/audio_device.h"

namespace win32test {

// The adapted device, made on first use; null when the library or the device is missing.
AudioDevice* Device();

// A 16-bit PCM format record.
WaveFormat Pcm16(uint16_t channels, uint32_t rate);

// A sound buffer with the engine's flags (0x180E2) holding `bytes` of `format`.
AudioBuffer* MakeBuffer(const WaveFormat& format, uint32_t bytes);

// Fills the whole buffer with a ramp of 16-bit samples (sample i is 7 * i + seed).
void FillRamp(AudioBuffer* buffer, uint32_t bytes, int16_t seed);
// The whole buffer's bytes, read under one Lock.
std::vector<uint8_t> ReadAll(AudioBuffer* buffer, uint32_t bytes);

uint32_t Status(AudioBuffer* buffer);
uint32_t PlayCursor(AudioBuffer* buffer);

// Polls `condition` every millisecond until it holds or `limit` has passed.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace win32test
