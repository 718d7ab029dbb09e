// The sound engine's lifecycle over a stepping device: a repeated init, and a shutdown
// while a streamed sound is being fed.
#include <chrono>
#include <thread>

#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::ThreadCount;

TEST(SoundSystem, RepeatedInitKeepsTableAndDevice) {
  soundtest::StartEngine();
  ObjectTable* table = SoundTable;
  AudioDevice* device = sound_device;
  AudioLibrary* library = sound_library;
  auto image = testdata::MakeWave16(testdata::Sine(2, 44100, 100, 440.0), 2, 44100);
  ASSERT_NE(SoundLoadMemory(3, image.data(), static_cast<uint32_t>(image.size())), 0);

  EXPECT_EQ(SoundSystemInit(), table);
  EXPECT_EQ(sound_device, device);
  EXPECT_EQ(sound_library, library);
  EXPECT_EQ(sound_system_state, SoundSystemState::Ready);
  EXPECT_NE(soundtest::Slot(3), nullptr);  // the earlier table's sounds are still there
  EXPECT_EQ(VolumeTable[50], 9397);
  SoundFree(OBJECT_ANY);
  EXPECT_EQ(soundtest::Slot(3), nullptr);
  SoundFree(3);  // holds nothing: nothing happens
}

// Shutdown frees every sound, a fed stream included, and returns only once the feeder
// has let go; afterwards nothing loads.
TEST(SoundSystem, ShutdownEndsFeedersAndClosesTheEngine) {
  soundtest::StartEngine();
  auto ogg = testdata::EncodeVorbis(testdata::Sine(2, 44100, 441000, 440.0), 2, 44100);
  ASSERT_NE(SoundLoadMemory(1, ogg.data(), static_cast<uint32_t>(ogg.size()), LOAD_STREAM), 0);
  ASSERT_NE(SoundLoadMemory(OBJECT_ANY, ogg.data(), static_cast<uint32_t>(ogg.size()),
                            LOAD_STREAM),
            0);
  SoundPlay(1, SOUND_PLAY_LOOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(soundtest::Slot(1)->feeder_running.load(), 1);
  const int fed = ThreadCount();

  SoundSystemShutdown();
  EXPECT_EQ(sound_system_state, SoundSystemState::Closed);
  EXPECT_EQ(soundtest::Slot(1), nullptr);
  // The feeder has let go; its thread is gone once the system has reaped it (waited for
  // with a bound, so that a thread that never ends fails rather than hangs).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadCount() != fed - 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ThreadCount(), fed - 1);  // the feeder is gone

  auto image = testdata::MakeWave16(testdata::Sine(2, 44100, 100, 440.0), 2, 44100);
  EXPECT_EQ(SoundLoadMemory(2, image.data(), static_cast<uint32_t>(image.size())), 0);
  EXPECT_EQ(SoundLoadMemory(OBJECT_ANY, ogg.data(), static_cast<uint32_t>(ogg.size())), 0);
  EXPECT_EQ(soundtest::Slot(2), nullptr);
  SoundSystemShutdown();  // a second one finds nothing to do
}

}  // namespace
