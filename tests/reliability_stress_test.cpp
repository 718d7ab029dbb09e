// Concurrency stress over the stepping device, with a thread rendering the output all the
// time as the real device would: a streamed sound played, stopped, replayed, freed and
// reloaded while its feeder runs, and extra instances played and purged. Meant for the
// ThreadSanitizer build as much as for the plain one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/sleep.h"
#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::Slot;
using soundtest::ThreadCount;
using Clock = std::chrono::steady_clock;

// Waits (up to two seconds) until `done` holds; true when it did.
template <typename Condition>
bool WaitFor(Condition done) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Renders the stepping device's output on its own thread for as long as it lives.
class Renderer {
 public:
  Renderer() : thread_([this] {
    std::vector<float> out(2 * 256);
    while (!stop_.load()) {
      LinuxAudioStep(out.data(), 256);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }) {}
  ~Renderer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class StressTest : public soundtest::SoundTest {};

TEST_F(StressTest, StreamedSoundPlayStopReplayFreeReloadWhileFed) {
  // Half a second of stereo: the 64 KiB ring holds about a third of it, so the feeder has
  // work to do in the cycles that run long enough.
  const auto ogg = testdata::EncodeVorbis(testdata::MusicLike(2, 44100, 22050), 2, 44100);
  ASSERT_FALSE(ogg.empty());
  const uint32_t size = static_cast<uint32_t>(ogg.size());
  constexpr ObjectId kId = 7;

  Renderer renderer;
  // Taken with the renderer running: sanitizers start helper threads of their own with
  // the first thread a program makes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int baseline = ThreadCount();
  int peak_extra = 0;
  bool loaded = false;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    SCOPED_TRACE(cycle);
    if (!loaded || cycle % 5 == 0) {
      ASSERT_NE(SoundLoadMemory(kId, ogg.data(), size, LOAD_STREAM), 0);
      loaded = true;
    }
    SoundSlot* slot = Slot(kId);
    ASSERT_NE(slot, nullptr);
    SoundPlay(kId, (cycle & 1) ? SOUND_PLAY_LOOP : 0);  // gives 0 for a streamed sound
    EXPECT_EQ(slot->feeder_running.load(), 1);
    EXPECT_EQ(slot->playing.load(), 1);
    if (cycle % 7 == 0) PlatformSleep(12);  // long enough for the feeder to refill a half
    switch (cycle % 4) {
      case 0:
        SoundStop(kId);
        break;
      case 1:
        SoundPlay(kId, 0);  // replay: waits for the running feeder, starts a new one
        break;
      case 2:
        SoundFree(kId);
        loaded = false;
        break;
      case 3:
        SoundStop(kId);
        SoundPlay(kId, SOUND_PLAY_LOOP);
        break;
    }
    // At most the sound's feeder and one that has cleared its flag and is on its way out.
    peak_extra = std::max(peak_extra, ThreadCount() - baseline);
    if (loaded) {
      SoundStop(kId);
      slot = Slot(kId);
      ASSERT_NE(slot, nullptr);
      EXPECT_TRUE(WaitFor([&] { return slot->feeder_running.load() == 0; }));
      EXPECT_EQ(slot->playing.load(), 0);
      EXPECT_NE(slot->stream, nullptr);
    } else {
      EXPECT_EQ(Slot(kId), nullptr);
    }
    if (HasFailure()) break;
  }
  SoundFree(kId);
  EXPECT_LE(peak_extra, 2);
  // No feeder outlives its sound: the process is back to the threads it had before.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == baseline; }))
      << ThreadCount() << " threads, " << baseline << " before";
}

TEST_F(StressTest, InstancesPlayedAndPurged) {
  // 20 ms of mono: instances end on their own while the cycles run.
  const auto wave = testdata::MakeWave16(testdata::Sine(1, 44100, 882, 500.0), 1, 44100);
  constexpr ObjectId kId = 8;
  Renderer renderer;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle % 50 == 0) {
      ASSERT_NE(SoundLoadMemory(kId, wave.data(), static_cast<uint32_t>(wave.size())), 0);
    }
    SoundSlot* slot = Slot(kId);
    ASSERT_NE(slot, nullptr);
    intptr_t instances[3];
    for (intptr_t& instance : instances) {
      instance = SoundPlay(kId, SOUND_PLAY_INSTANCE | ((cycle & 3) == 0 ? SOUND_PLAY_LOOP : 0), 80);
      EXPECT_NE(instance, 0);
    }
    SoundSetVolume(kId, cycle % 101, instances[cycle % 3]);
    SoundGetPosition(kId, SOUND_POSITION_MS, instances[(cycle + 1) % 3]);
    if (cycle % 3 == 0) SoundStop(kId, instances[cycle % 3]);
    if (cycle % 5 == 0) SoundStop(kId, SOUND_INSTANCE_ALL);
    if (cycle % 11 == 0) SoundPurgeInstances(slot);
    if (cycle % 13 == 0) SoundFree(kId);
    if (HasFailure()) break;
    if (cycle % 50 == 49) {
      // At rest: everything stopped and purged leaves no instance behind.
      if (Slot(kId) == nullptr) continue;
      SoundStop(kId, SOUND_INSTANCE_ALL);
      SoundPurgeInstances(Slot(kId));
      EXPECT_EQ(Slot(kId)->instances.head, nullptr);
      EXPECT_EQ(Slot(kId)->playing.load(), 0);
    }
    if (Slot(kId) == nullptr) {
      ASSERT_NE(SoundLoadMemory(kId, wave.data(), static_cast<uint32_t>(wave.size())), 0);
    }
  }
  SoundFree(kId);
}

}  // namespace
