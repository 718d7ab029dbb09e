// The sound engine over the system's DirectSound: start-up, loading a WAVE, playing it to
// its end, extra instances with the sound's controls, volumes and freeing, and a long Ogg
// Vorbis sound, decoded whole before its load returns.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "decoders/ogg_decoder.h"
#include "platform/process.h"
#include "runtime/instance_handle.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"
#include "tests/win32/audio_device_env.h"
#include "tools/testdata/testdata.h"

namespace {

using namespace std::chrono_literals;
using win32test::WaitFor;

class Win32SoundEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (instance_handle == nullptr) instance_handle = PlatformModuleHandle();
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
    SoundSystemInit();
  }
  void SetUp() override {
    ASSERT_EQ(sound_system_state, SoundSystemState::Ready) << "no DirectSound device";
  }
  void TearDown() override { SoundFree(OBJECT_ANY); }

  static void LoadWave(ObjectId id, int channels, int rate, size_t frames) {
    const auto pcm = testdata::Sine(channels, rate, frames, 440.0);
    const auto image = testdata::MakeWave16(pcm, channels, rate);
    ASSERT_NE(SoundLoadMemory(id, image.data(), static_cast<uint32_t>(image.size())), 0);
  }
  static SoundSlot* Slot(ObjectId id) {
    return static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
  }
};

TEST_F(Win32SoundEngineTest, ASecondInitKeepsTheDeviceAndTheTable) {
  AudioDevice* device = sound_device;
  ObjectTable* table = SoundTable;
  EXPECT_EQ(SoundSystemInit(), table);
  EXPECT_EQ(sound_device, device);
  EXPECT_EQ(sound_system_state, SoundSystemState::Ready);
}

TEST_F(Win32SoundEngineTest, AWaveLoadsWithItsFormatAndPlaysOnceToItsEnd) {
  LoadWave(1, 1, 48000, 9600);  // 200 ms mono
  SoundSlot* slot = Slot(1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->frequency, 48000u);
  EXPECT_EQ(slot->pan, 0);
  EXPECT_EQ(slot->volume, 0);
  EXPECT_EQ(SoundGetPosition(1), 0);

  ASSERT_EQ(SoundPlay(1, 0), 1);
  EXPECT_EQ(SoundIsPlaying(1), 1);
  int32_t highest = 0;
  const auto start = std::chrono::steady_clock::now();
  while (SoundIsPlaying(1) == 1 && std::chrono::steady_clock::now() - start < 5s) {
    const int32_t frames = SoundGetPosition(1);
    ASSERT_GE(frames, 0);
    ASSERT_LT(frames, 9600);
    // Milliseconds read between two frame readings lie between them (unless the sound
    // ended in between and the position dropped).
    const int32_t ms = SoundGetPosition(1, SOUND_POSITION_MS);
    const int32_t frames_after = SoundGetPosition(1);
    if (frames_after >= frames) {
      EXPECT_GE(ms, frames / 48);
      EXPECT_LE(ms, frames_after / 48);
    }
    if (frames > highest) highest = frames;
    Sleep(10);
  }
  EXPECT_EQ(SoundIsPlaying(1), 0);
  EXPECT_GT(highest, 0);
  EXPECT_LT(SoundGetPosition(1), highest) << "the position drops when the sound has ended";
}

TEST_F(Win32SoundEngineTest, TheFramePositionOfAnExtensibleWaveIsRead) {
  // 24-bit stereo in the extensible layout, as many system sound files are. The position
  // must read as frames while it plays: the player ends its wait at the first reading
  // that drops, and -1 would end it at once.
  testdata::WaveLayout layout;
  layout.channels = 2;
  layout.rate = 48000;
  layout.bits = 24;
  layout.extensible = true;
  const std::vector<uint8_t> data(6 * 24000, 0x11);  // 500 ms
  const auto image = testdata::MakeWave(layout, data);
  ASSERT_NE(SoundLoadMemory(4, image.data(), static_cast<uint32_t>(image.size())), 0);
  EXPECT_EQ(SoundGetPosition(4), 0);
  ASSERT_EQ(SoundPlay(4, 0), 1);
  EXPECT_TRUE(WaitFor([] { return SoundGetPosition(4) > 0; }, 2000ms));
  const int32_t frames = SoundGetPosition(4);
  EXPECT_GE(frames, 0);
  EXPECT_LT(frames, 24000);
  EXPECT_GE(SoundGetPosition(4, SOUND_POSITION_MS), 0);
}

TEST_F(Win32SoundEngineTest, InstancesTakeTheSoundsControlsAndVolumesFollowTheTable) {
  LoadWave(2, 2, 22050, 22050);
  SoundSlot* slot = Slot(2);
  ASSERT_NE(slot, nullptr);
  const intptr_t handle = SoundPlay(2, SOUND_PLAY_INSTANCE | SOUND_PLAY_LOOP, 50);
  ASSERT_NE(handle, 0);
  auto* instance = reinterpret_cast<SoundInstance*>(handle);
  int32_t volume = 1;
  uint32_t hz = 0;
  ASSERT_EQ(instance->buffer->GetVolume(&volume), AUDIO_OK);
  EXPECT_EQ(volume, -603);
  ASSERT_EQ(instance->buffer->GetFrequency(&hz), AUDIO_OK);
  EXPECT_EQ(hz, 22050u);
  EXPECT_TRUE(WaitFor([&] { return SoundGetPosition(2, SOUND_POSITION_FRAMES, handle) > 0; },
                      2000ms));
  EXPECT_EQ(SoundGetPosition(2), 0) << "the sound's own buffer has not moved";

  for (auto row : {std::pair{0, -10000}, {1, -4000}, {10, -2000}, {99, -9}, {100, 0}}) {
    SoundSetVolume(2, row.first, SOUND_INSTANCE_ALL);
    slot->buffer->GetVolume(&volume);
    EXPECT_EQ(volume, row.second) << row.first;
    instance->buffer->GetVolume(&volume);
    EXPECT_EQ(volume, row.second) << row.first;
  }
  SoundStop(2, handle);
  EXPECT_EQ(instance->playing, 0);
  EXPECT_EQ(SoundGetPosition(2, SOUND_POSITION_FRAMES, handle), 0);
}

TEST_F(Win32SoundEngineTest, FreeingEndsTheSoundAndItsInstances) {
  LoadWave(3, 2, 48000, 48000);
  ASSERT_EQ(SoundPlay(3, SOUND_PLAY_LOOP), 1);
  ASSERT_NE(SoundPlay(3, SOUND_PLAY_INSTANCE), 0);
  SoundFree(3);
  EXPECT_EQ(Slot(3), nullptr);
  EXPECT_EQ(SoundGetPosition(3), -1);
  EXPECT_EQ(SoundIsPlaying(3), 0);
  SoundFree(3);  // nothing left to free
}

// DirectSound cannot hold playback where the data ends, so a sound long enough to be
// decoded behind its playback on Linux is decoded whole here before the load returns.
TEST_F(Win32SoundEngineTest, ALongOggSoundIsWholeWhenItsLoadReturns) {
  OggDecoderInstall();
  const auto pcm = testdata::MusicLike(2, 44100, 3 * 44100 + 5, 3);
  const auto ogg = testdata::EncodeVorbis(pcm, 2, 44100);
  const testdata::VorbisDecoded reference = testdata::DecodeVorbis(ogg);
  ASSERT_TRUE(reference.ok);
  const std::vector<uint8_t> expected = testdata::PcmBytes(reference.links[0].pcm);
  ASSERT_NE(SoundLoadMemory(4, ogg.data(), static_cast<uint32_t>(ogg.size())), 0);
  ASSERT_NE(Slot(4), nullptr);
  EXPECT_EQ(Slot(4)->background_decode, nullptr);
  void* region = nullptr;
  uint32_t bytes = 0;
  ASSERT_EQ(Slot(4)->buffer->Lock(0, static_cast<uint32_t>(expected.size()), &region, &bytes,
                                  nullptr, nullptr, 0),
            AUDIO_OK);
  ASSERT_EQ(bytes, expected.size());
  EXPECT_EQ(std::memcmp(region, expected.data(), bytes), 0);
  Slot(4)->buffer->Unlock(region, bytes, nullptr, 0);
}

}  // namespace
