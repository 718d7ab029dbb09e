// Loading and freeing, over and over: static WAVE and Ogg Vorbis sounds, streamed ones
// (played, so that a feeder runs), and loads that fail. In the AddressSanitizer build the
// leak checker runs when this program ends; any block lost along the way fails it.
#include <gtest/gtest.h>

#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::Slot;

class LeakTest : public soundtest::SoundTest {};

TEST_F(LeakTest, TenThousandLoadFreeCyclesOfTinySounds) {
  const auto wave = testdata::MakeWave16(testdata::Sine(1, 8000, 16, 500.0), 1, 8000);
  const auto ogg = testdata::EncodeVorbis(testdata::Sine(1, 8000, 64, 500.0), 1, 8000, 0.0f);
  ASSERT_FALSE(ogg.empty());
  auto broken = ogg;
  broken.resize(broken.size() / 2);
  const std::vector<uint8_t> garbage(64, 0x5A);
  for (int cycle = 0; cycle < 10000; ++cycle) {
    const ObjectId id = (cycle & 1) ? 3 : OBJECT_ANY;
    intptr_t loaded = 0;
    switch (cycle % 5) {
      case 0:
        loaded = SoundLoadMemory(id, wave.data(), static_cast<uint32_t>(wave.size()));
        break;
      case 1:
        loaded = SoundLoadMemory(id, ogg.data(), static_cast<uint32_t>(ogg.size()));
        break;
      case 2:
        loaded = SoundLoadMemory(id, ogg.data(), static_cast<uint32_t>(ogg.size()), LOAD_STREAM);
        break;
      case 3:  // loads that fail give back all they took
        EXPECT_EQ(SoundLoadMemory(id, broken.data(), static_cast<uint32_t>(broken.size()),
                                  LOAD_STREAM),
                  0);
        EXPECT_EQ(SoundLoadMemory(id, garbage.data(), static_cast<uint32_t>(garbage.size())), 0);
        continue;
      case 4:
        loaded = SoundLoadMemory(id, wave.data(), static_cast<uint32_t>(wave.size()));
        if (loaded != 0) SoundPlay(id == OBJECT_ANY ? loaded : id, SOUND_PLAY_INSTANCE);
        break;
    }
    ASSERT_NE(loaded, 0) << "cycle " << cycle;
    const ObjectId sound = id == OBJECT_ANY ? loaded : id;
    if (cycle % 5 == 2) SoundPlay(sound, 0);  // a feeder runs; freeing waits for it
    SoundFree(sound);
    ASSERT_EQ(Slot(sound), nullptr);
  }
}

}  // namespace
