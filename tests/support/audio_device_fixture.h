#pragma once
// Shared by the audio device tests: a stepping device made through the audio library,
// buffers in any format, and rendering of its mixed output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio_library.h"
#include "mixer/voice.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/sound_system.h"
#include "sound/audio_device.h"

namespace audiotest {

inline WaveFormat Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return WaveFormatOf(tag, channels, rate, bits);
}

inline WaveFormatExtensible Extensible(uint16_t sub_tag, uint16_t channels, uint32_t rate,
                                       uint16_t bits, uint32_t mask = 0) {
  static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  WaveFormatExtensible e{};
  e.Format = Format(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits);
  e.Format.cbSize = 22;
  e.wValidBitsPerSample = bits;
  e.dwChannelMask = mask;
  e.SubFormat[0] = static_cast<uint8_t>(sub_tag);
  e.SubFormat[1] = static_cast<uint8_t>(sub_tag >> 8);
  std::memcpy(e.SubFormat + 2, kTail, sizeof(kTail));
  return e;
}

inline AudioBufferDesc Desc(const WaveFormat* format, uint32_t bytes,
                            uint32_t flags = SOUND_BUFFER_FLAGS) {
  return AudioBufferDescribe(format, bytes, flags);
}

// A device of its own per test, stepping at `rate`.
class SteppingDevice : public ::testing::Test {
 protected:
  void SetUp() override { Open(48000); }
  void TearDown() override {
    for (AudioBuffer* b : buffers_) b->Release();
    buffers_.clear();
    if (device_) device_->Release();
    device_ = nullptr;
    if (library_) AudioLibraryFree(library_);
    library_ = nullptr;
    LinuxAudioUseOutput();
  }

  void Open(uint32_t rate) {
    LinuxAudioUseStepping(rate);
    library_ = AudioLibraryLoad("DSOUND.DLL");
    ASSERT_NE(library_, nullptr);
    AudioDeviceCreateFn create = AudioLibraryEntry(library_, "DirectSoundCreate");
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create(nullptr, &device_, nullptr), AUDIO_OK);
    ASSERT_EQ(LinuxAudioStepRate(), rate);
  }

  // A buffer holding `bytes`, released at the end of the test.
  AudioBuffer* Buffer(const WaveFormat* format, const std::vector<uint8_t>& bytes) {
    AudioBufferDesc desc = Desc(format, static_cast<uint32_t>(bytes.size()));
    AudioBuffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &buffer, nullptr), AUDIO_OK);
    if (!buffer) return nullptr;
    Write(buffer, 0, bytes);
    buffers_.push_back(buffer);
    return buffer;
  }

  static void Write(AudioBuffer* buffer, uint32_t offset, const std::vector<uint8_t>& bytes) {
    void* region = nullptr;
    uint32_t got = 0;
    ASSERT_EQ(buffer->Lock(offset, static_cast<uint32_t>(bytes.size()), &region, &got, nullptr,
                           nullptr, 0),
              AUDIO_OK);
    ASSERT_EQ(got, bytes.size());
    std::memcpy(region, bytes.data(), bytes.size());
    ASSERT_EQ(buffer->Unlock(region, got, nullptr, 0), AUDIO_OK);
  }

  // `frames` frames of interleaved stereo from the device.
  static std::vector<float> Render(uint32_t frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    EXPECT_TRUE(LinuxAudioStep(out.data(), frames));
    return out;
  }

  // Output frames a stopped or released voice takes to fade out at the device's rate.
  static uint32_t FadeFrames() { return VoiceFadeFrames(LinuxAudioStepRate()); }

  static uint32_t PlayCursor(AudioBuffer* buffer) {
    uint32_t play = 0xFFFFFFFF;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), AUDIO_OK);
    return play;
  }

  static uint32_t Status(AudioBuffer* buffer) {
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(buffer->GetStatus(&status), AUDIO_OK);
    return status;
  }

  AudioLibrary* library_ = nullptr;
  AudioDevice* device_ = nullptr;
  std::vector<AudioBuffer*> buffers_;
};

// 16-bit little-endian samples as bytes.
inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Deterministic noise covering the whole 16-bit range, extremes included.
inline std::vector<int16_t> Noise16(size_t count, uint32_t seed = 1) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<int16_t>(seed >> 16);
  }
  if (count > 2) {
    out[0] = -32768;
    out[1] = 32767;
  }
  return out;
}

}  // namespace audiotest
