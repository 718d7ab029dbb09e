// The DirectSound adapter (platform/win32/audio_library.cpp) over the system's
// "DSOUND.DLL": the device, its buffers and every buffer operation the engine relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio_library.h"
#include "platform/win32/output_latency.h"
#include "tests/win32/audio_device_env.h"

namespace {

using namespace std::chrono_literals;
using win32test::Device;
using win32test::FillRamp;
using win32test::MakeBuffer;
using win32test::Pcm16;
using win32test::PlayCursor;
using win32test::ReadAll;
using win32test::Status;
using win32test::WaitFor;

class Win32AudioTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running when no device was made.
  void SetUp() override { ASSERT_NE(Device(), nullptr) << "no DirectSound device"; }
  void TearDown() override {
    // Releases only the buffers handed to Keep; tests that release a buffer themselves to check
    // its count do not keep it.
    for (AudioBuffer* buffer : buffers_) buffer->Release();
  }
  AudioBuffer* Keep(AudioBuffer* buffer) {
    // Null is not stored, so Keep can wrap MakeBuffer ahead of the null check.
    if (buffer != nullptr) buffers_.push_back(buffer);
    return buffer;
  }
  std::vector<AudioBuffer*> buffers_;
};

TEST(Win32AudioLibraryTest, OnlyTheDeviceEntryIsAdaptedAndNullArgumentsAreRefused) {
  EXPECT_EQ(AudioLibraryLoad(nullptr), nullptr);
  EXPECT_EQ(AudioLibraryLoad("NO-SUCH-LIBRARY.DLL"), nullptr);
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  ASSERT_NE(library, nullptr);
  // Only DirectSoundCreate is adapted; another entry of the same library comes back null.
  EXPECT_EQ(AudioLibraryEntry(library, "DirectSoundCaptureCreate"), nullptr);
  EXPECT_EQ(AudioLibraryEntry(library, nullptr), nullptr);
  EXPECT_EQ(AudioLibraryEntry(nullptr, "DirectSoundCreate"), nullptr);
  AudioDeviceCreateFn create = AudioLibraryEntry(library, "DirectSoundCreate");
  ASSERT_NE(create, nullptr);
  // Without an output pointer the device entry refuses.
  EXPECT_EQ(create(nullptr, nullptr, nullptr), AUDIO_ERR_INVALID);
  AudioLibraryFree(library);  // the adapters keep their own reference on the library
  AudioLibraryFree(nullptr);
}

TEST_F(Win32AudioTest, ThePrimaryBufferAndSoundBuffersAreMadeAsDescribed) {
  AudioBufferDesc primary_desc = {};
  primary_desc.dwSize = 36;
  // A primary buffer is asked for by flag alone, with no size or format.
  primary_desc.dwFlags = AUDIO_BUFFER_PRIMARY;
  AudioBuffer* primary = nullptr;
  ASSERT_EQ(Device()->CreateSoundBuffer(&primary_desc, &primary, nullptr), AUDIO_OK);
  ASSERT_NE(primary, nullptr);
  Keep(primary);

  const WaveFormat format = Pcm16(2, 48000);
  // 48000 bytes of 16-bit stereo are 12000 frames, 250 ms at 48 kHz.
  AudioBuffer* buffer = Keep(MakeBuffer(format, 48000));
  ASSERT_NE(buffer, nullptr);
  WaveFormat read = {};
  uint32_t written = 0;
  ASSERT_EQ(buffer->GetFormat(&read, sizeof(read), &written), AUDIO_OK);
  EXPECT_EQ(read.nChannels, 2);
  EXPECT_EQ(read.wBitsPerSample, 16);
  EXPECT_EQ(read.nSamplesPerSec, 48000u);
  EXPECT_EQ(PlayCursor(buffer), 0u);
  // A new buffer has neither the playing nor the looping bit set.
  EXPECT_EQ(Status(buffer), 0u);
  uint32_t hz = 0;
  ASSERT_EQ(buffer->GetFrequency(&hz), AUDIO_OK);
  EXPECT_EQ(hz, 48000u);

  // Refusals: no output pointer, no description, an outer object, no format.
  AudioBuffer* none = reinterpret_cast<AudioBuffer*>(1);
  // none starts non-null so the test can see a refused call write null into it.
  EXPECT_NE(Device()->CreateSoundBuffer(nullptr, &none, nullptr), AUDIO_OK);
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(Device()->CreateSoundBuffer(&primary_desc, nullptr, nullptr), AUDIO_OK);
  AudioBufferDesc no_format = {};
  no_format.dwSize = 36;
  no_format.dwFlags = 0x180E2;
  no_format.dwBufferBytes = 4096;
  EXPECT_NE(Device()->CreateSoundBuffer(&no_format, &none, nullptr), AUDIO_OK);
  EXPECT_EQ(none, nullptr);
  int outer = 0;
  // A non-null outer object is refused.
  EXPECT_NE(Device()->CreateSoundBuffer(&primary_desc, &none, &outer), AUDIO_OK);
}

TEST_F(Win32AudioTest, FormatsOfRealFilesAreAccepted) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    bool extensible;
  };
  const Case cases[] = {
      {"mono 16-bit 48 kHz", 1, 48000, 16, false},
      {"stereo 8-bit 22050 Hz", 2, 22050, 8, false},
      {"stereo 24-bit 48 kHz, extensible", 2, 48000, 24, true},
      {"stereo 16-bit 44100 Hz, extensible", 2, 44100, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFormatExtensible format = {};
    format.Format = WaveFormatOf(c.extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM,
                                 c.channels, c.rate, c.bits);
    if (c.extensible) {
      // The 22 extra bytes hold the valid bits, channel mask and sub-format after the base record.
      format.Format.cbSize = 22;
      format.wValidBitsPerSample = c.bits;
      // 0x4 is the front centre speaker; 0x3 is front left and right.
      format.dwChannelMask = c.channels == 1 ? 0x4 : 0x3;
      // KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00aa00389b71
      const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      std::memcpy(format.SubFormat, pcm_guid, 16);
    }
    // Room for 4800 frames whatever the layout: stereo 24-bit has a 6-byte block, so 28800 bytes,
    // 100 ms at 48 kHz.
    AudioBuffer* buffer = Keep(MakeBuffer(format.Format, format.Format.nBlockAlign * 4800u));
    ASSERT_NE(buffer, nullptr);
    WaveFormat read = {};
    // Only the base record is read back; the extensible fields are not compared.
    ASSERT_EQ(buffer->GetFormat(&read, sizeof(read), nullptr), AUDIO_OK);
    EXPECT_EQ(read.nChannels, c.channels);
    EXPECT_EQ(read.wBitsPerSample, c.bits);
  }
}

TEST_F(Win32AudioTest, WhatIsWrittenUnderALockIsWhatTheBufferHolds) {
  const uint32_t bytes = 4 * 4800;
  AudioBuffer* buffer = Keep(MakeBuffer(Pcm16(2, 48000), bytes));
  ASSERT_NE(buffer, nullptr);
  FillRamp(buffer, bytes, 3);
  const std::vector<uint8_t> all = ReadAll(buffer, bytes);
  ASSERT_EQ(all.size(), bytes);
  // Every 97th sample is checked, sample i being at byte 2 * i.
  for (uint32_t i = 0; i < bytes / 2; i += 97) {
    int16_t sample = 0;
    std::memcpy(&sample, &all[i * 2], 2);
    ASSERT_EQ(sample, static_cast<int16_t>(7 * i + 3)) << i;
  }
  // A part of the buffer locks as one region of the bytes asked.
  void* region = nullptr;
  uint32_t got = 0;
  // A 400-byte lock at offset 1000 must match the same bytes of the whole read.
  ASSERT_EQ(buffer->Lock(1000, 400, &region, &got, nullptr, nullptr, 0), AUDIO_OK);
  EXPECT_EQ(got, 400u);
  EXPECT_EQ(std::memcmp(region, &all[1000], 400), 0);
  EXPECT_EQ(buffer->Unlock(region, got, nullptr, 0), AUDIO_OK);
  // Without a pointer for the first region the lock is refused.
  EXPECT_EQ(buffer->Lock(0, 4, nullptr, &got, nullptr, nullptr, 0), AUDIO_ERR_INVALID);
}

TEST_F(Win32AudioTest, AOnceBufferPlaysToItsEndAndStopsByItself) {
  const uint32_t bytes = 4 * 9600;  // 200 ms of 48 kHz stereo
  AudioBuffer* buffer = Keep(MakeBuffer(Pcm16(2, 48000), bytes));
  ASSERT_NE(buffer, nullptr);
  FillRamp(buffer, bytes, 0);
  ASSERT_EQ(buffer->Play(0, 0, 0), AUDIO_OK);
  // Flags 0 play once: playing is set and looping is clear.
  EXPECT_EQ(Status(buffer) & (AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING), AUDIO_STATUS_PLAYING);
  uint32_t highest = 0;
  bool moved = false;
  const auto start = std::chrono::steady_clock::now();
  // The 5 s limit keeps a buffer that never stops from hanging the test; 200 ms of audio should
  // end long before.
  while ((Status(buffer) & AUDIO_STATUS_PLAYING) != 0 &&
         std::chrono::steady_clock::now() - start < 5s) {
    const uint32_t cursor = PlayCursor(buffer);
    // While playing, the cursor stays inside the buffer.
    ASSERT_LT(cursor, bytes);
    if (cursor > 0) moved = true;
    if (cursor > highest) highest = cursor;
    Sleep(5);
  }
  EXPECT_TRUE(moved) << "the play cursor never left the start";
  EXPECT_EQ(Status(buffer), 0u) << "the buffer did not stop at its end";
  // After stopping at its end, the cursor no longer reads at the highest position seen while
  // playing.
  EXPECT_LT(PlayCursor(buffer), highest) << "after its end the cursor reads lower";
}

TEST_F(Win32AudioTest, ALoopingBufferWrapsAndStopsOnlyWhenStopped) {
  const uint32_t bytes = 4 * 2400;  // 50 ms
  AudioBuffer* buffer = Keep(MakeBuffer(Pcm16(2, 48000), bytes));
  ASSERT_NE(buffer, nullptr);
  FillRamp(buffer, bytes, 0);
  ASSERT_EQ(buffer->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  EXPECT_EQ(Status(buffer), AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING);
  uint32_t previous = 0;
  int wraps = 0;
  const auto start = std::chrono::steady_clock::now();
  while (wraps < 2 && std::chrono::steady_clock::now() - start < 5s) {
    const uint32_t cursor = PlayCursor(buffer);
    // A reading lower than the last one means a wrap; polling every 3 ms against a 50 ms lap
    // catches each wrap unless the thread stalls for a whole lap.
    if (cursor < previous) ++wraps;
    previous = cursor;
    Sleep(3);
  }
  EXPECT_EQ(wraps, 2);
  EXPECT_EQ(Status(buffer), AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING);
  ASSERT_EQ(buffer->Stop(), AUDIO_OK);
  EXPECT_EQ(Status(buffer), 0u);
  const uint32_t stopped_at = PlayCursor(buffer);
  // 60 ms is longer than one lap, so a cursor still moving would read differently.
  Sleep(60);
  EXPECT_EQ(PlayCursor(buffer), stopped_at) << "a stopped buffer keeps its cursor";
  ASSERT_EQ(buffer->SetCurrentPosition(0), AUDIO_OK);
  EXPECT_EQ(PlayCursor(buffer), 0u);
}

TEST_F(Win32AudioTest, VolumePanAndFrequencyReadBackAndRefuseValuesOutOfRange) {
  AudioBuffer* buffer = Keep(MakeBuffer(Pcm16(2, 44100), 4 * 4410));
  ASSERT_NE(buffer, nullptr);
  int32_t value = 1;
  ASSERT_EQ(buffer->GetVolume(&value), AUDIO_OK);
  EXPECT_EQ(value, 0) << "a new buffer plays at full volume";
  ASSERT_EQ(buffer->GetPan(&value), AUDIO_OK);
  EXPECT_EQ(value, 0) << "a new buffer is centred";
  // Volume runs from -10000 to 0 in hundredths of a decibel, 0 being full volume, and each value
  // must read back exactly.
  for (int32_t volume : {-10000, -603, -9, 0}) {
    ASSERT_EQ(buffer->SetVolume(volume), AUDIO_OK);
    ASSERT_EQ(buffer->GetVolume(&value), AUDIO_OK);
    EXPECT_EQ(value, volume);
  }
  // Pan runs from -10000, full left, to 10000, full right.
  for (int32_t pan : {-10000, -1234, 0, 10000}) {
    ASSERT_EQ(buffer->SetPan(pan), AUDIO_OK);
    ASSERT_EQ(buffer->GetPan(&value), AUDIO_OK);
    EXPECT_EQ(value, pan);
  }
  // Values just past either end are refused: 1 above full volume, -10001 below the floor, 10001
  // beyond full right.
  EXPECT_NE(buffer->SetVolume(1), AUDIO_OK);
  EXPECT_NE(buffer->SetVolume(-10001), AUDIO_OK);
  EXPECT_NE(buffer->SetPan(10001), AUDIO_OK);
  ASSERT_EQ(buffer->GetPan(&value), AUDIO_OK);
  EXPECT_EQ(value, 10000) << "a refused pan leaves the last one";

  uint32_t hz = 0;
  // Ends on 44100, the buffer's own rate.
  for (uint32_t rate : {22050u, 96000u, 44100u}) {
    ASSERT_EQ(buffer->SetFrequency(rate), AUDIO_OK);
    ASSERT_EQ(buffer->GetFrequency(&hz), AUDIO_OK);
    EXPECT_EQ(hz, rate);
  }
  // A new volume takes effect on a playing buffer.
  ASSERT_EQ(buffer->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  ASSERT_EQ(buffer->SetVolume(-2000), AUDIO_OK);
  ASSERT_EQ(buffer->GetVolume(&value), AUDIO_OK);
  EXPECT_EQ(value, -2000);
  EXPECT_EQ(buffer->Stop(), AUDIO_OK);
}

TEST_F(Win32AudioTest, ADuplicateSharesTheDataButNotTheControlsAndOutlivesItsOriginal) {
  const uint32_t bytes = 4 * 4800;
  // Not kept: the test releases it itself and checks that Release returns 0.
  AudioBuffer* original = MakeBuffer(Pcm16(2, 48000), bytes);
  ASSERT_NE(original, nullptr);
  FillRamp(original, bytes, 11);
  AudioBuffer* copy = nullptr;
  ASSERT_EQ(Device()->DuplicateSoundBuffer(original, &copy), AUDIO_OK);
  ASSERT_NE(copy, nullptr);
  Keep(copy);
  // The copy sees the ramp written through the original.
  EXPECT_EQ(ReadAll(copy, bytes), ReadAll(original, bytes));

  ASSERT_EQ(copy->SetFrequency(24000), AUDIO_OK);
  ASSERT_EQ(copy->SetVolume(-500), AUDIO_OK);
  uint32_t hz = 0;
  int32_t volume = 1;
  // The copy's new rate and volume leave the original at 48000 Hz and full volume.
  original->GetFrequency(&hz);
  original->GetVolume(&volume);
  EXPECT_EQ(hz, 48000u);
  EXPECT_EQ(volume, 0);

  // Each has its own cursor.
  ASSERT_EQ(copy->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  EXPECT_TRUE(WaitFor([&] { return PlayCursor(copy) > 0; }, 2000ms));
  // The original has neither moved nor started while the copy plays.
  EXPECT_EQ(PlayCursor(original), 0u);
  EXPECT_EQ(Status(original), 0u);
  copy->Stop();

  const std::vector<uint8_t> before = ReadAll(original, bytes);
  // 0 means no reference to the original remains, yet its data must still read the same through
  // the copy.
  EXPECT_EQ(original->Release(), 0u);
  EXPECT_EQ(ReadAll(copy, bytes), before) << "the data stays while the copy shares it";

  AudioBuffer* none = reinterpret_cast<AudioBuffer*>(1);
  EXPECT_EQ(Device()->DuplicateSoundBuffer(nullptr, &none), AUDIO_ERR_INVALID);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Win32AudioTest, ReleasingAPlayingBufferEndsItsPlayback) {
  // One second of stereo; it is released while looping, so it is not kept.
  AudioBuffer* buffer = MakeBuffer(Pcm16(2, 48000), 4 * 48000);
  ASSERT_NE(buffer, nullptr);
  FillRamp(buffer, 4 * 48000, 0);
  ASSERT_EQ(buffer->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  EXPECT_EQ(buffer->Release(), 0u);
  // The device goes on; a new buffer plays.
  AudioBuffer* next = Keep(MakeBuffer(Pcm16(1, 48000), 2 * 4800));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Play(0, 0, 0), AUDIO_OK);
}

TEST_F(Win32AudioTest, TheLibraryIsLetGoOnlyWhenTheOutputHadTimeToPlayTheLastSample) {
  // The process ends right after the library is let go: what the mixer took last must
  // have been played by then, and the wait counts from that sample, not from the call.
  const uint32_t latency = OutputLatencyMilliseconds();
  // Without a latency figure the timing below has nothing to compare with.
  ASSERT_GT(latency, 0u) << "the output did not tell its latency";
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  ASSERT_NE(library, nullptr);
  const uint32_t bytes = 4 * 4800;  // 100 ms
  // Released by the test rather than kept, so nothing of it remains when the library is let go.
  AudioBuffer* buffer = MakeBuffer(Pcm16(2, 48000), bytes);
  ASSERT_NE(buffer, nullptr);
  FillRamp(buffer, bytes, 5);
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(buffer->Play(0, 0, 0), AUDIO_OK);
  Clock::time_point last_playing = Clock::now();
  while ((Status(buffer) & AUDIO_STATUS_PLAYING) != 0 &&
         Clock::now() - last_playing < 3s) {
    PlayCursor(buffer);
    // last_playing ends as the last moment the buffer was seen playing; the real end lies within
    // the following 2 ms poll.
    last_playing = Clock::now();
    Sleep(2);
  }
  // The buffer must have stopped by itself rather than run into the 3 s limit.
  ASSERT_EQ(Status(buffer), 0u);
  buffer->Release();
  // Late, as the player's poll may be.
  Sleep(30);
  AudioLibraryFree(library);
  const auto freed = Clock::now();
  const auto waited_from_last_play =
      std::chrono::duration_cast<std::chrono::milliseconds>(freed - last_playing).count();
  // The free must have waited at least the latency, counted from the last reading that saw the
  // buffer playing. The 30 ms already slept count toward it, and 2 ms of slack cover the polling
  // step.
  EXPECT_GE(waited_from_last_play, static_cast<int64_t>(latency) - 2);

  // Nothing has sounded since: letting go again does not wait for the output's latency.
  // (How little beyond it the first one waited is a speed figure, not this test's.)
  library = AudioLibraryLoad("DSOUND.DLL");
  const auto again = Clock::now();
  AudioLibraryFree(library);
  // A second free with nothing played returns in less than one latency.
  EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(latency));
}

// DirectSound plays on the system's default output only: the outputs are neither listed
// nor chosen, and the C API answers LUMRIX_ERROR_NOT_SUPPORTED for both.
TEST(Win32AudioOutputs, AreNeitherListedNorChosen) {
  AudioOutputList list;
  // The list starts filled so the test can see the call clear it.
  list.names.push_back("left from before");
  list.default_index = 0;
  EXPECT_EQ(AudioLibraryListOutputs(&list), AUDIO_ERR_GENERIC);
  EXPECT_TRUE(list.names.empty());
  // -1 stands for no default output.
  EXPECT_EQ(list.default_index, -1);
  EXPECT_EQ(AudioLibraryUseOutput("Speakers"), AUDIO_ERR_GENERIC);
  // A null name is accepted, while any named output is refused.
  EXPECT_EQ(AudioLibraryUseOutput(nullptr), AUDIO_OK);
}

}  // namespace
