// The C API over a stepping device: its main paths (load from memory and file, whole and
// streamed; play once, looped and as an instance; volume, position, stop, free), every
// bad argument, and the engine after shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumrix/lumrix.h"
#include "platform/linux/audio/stepping_audio.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 48000;

class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinuxAudioUseStepping(kRate);
    ASSERT_EQ(lumrix_init(), 1);
    wave_ = testdata::MakeWave16(testdata::Sine(2, kRate, kRate / 2, 440.0), 2, kRate);
  }

  // Renders `ms` milliseconds and returns the largest sample heard.
  static float Step(uint32_t ms) {
    std::vector<float> out(2 * static_cast<size_t>(kRate) * ms / 1000);
    LinuxAudioStep(out.data(), static_cast<uint32_t>(out.size() / 2));
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    return peak;
  }

  std::vector<uint8_t> wave_;  // 0.5 s of a stereo tone at the output's rate
};

TEST_F(CApiTest, PlaysOnceToTheEndWithPositionInMilliseconds) {
  ASSERT_EQ(lumrix_load_memory(3, wave_.data(), wave_.size(), 0), 1);
  EXPECT_EQ(lumrix_position_ms(3), 0);
  ASSERT_EQ(lumrix_play(3, 0), 1);
  EXPECT_GT(Step(100), 0.3f);
  EXPECT_EQ(lumrix_position_ms(3), 100);
  EXPECT_EQ(lumrix_is_playing(3), 1);
  Step(450);
  EXPECT_EQ(lumrix_is_playing(3), 0);
  EXPECT_EQ(Step(50), 0.0f);
  lumrix_free(3);
  EXPECT_EQ(lumrix_position_ms(3), -1);
}

TEST_F(CApiTest, LoopsInstancesVolumeAndStop) {
  ASSERT_EQ(lumrix_load_memory(1, wave_.data(), wave_.size(), 0), 1);
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
  Step(700);
  EXPECT_EQ(lumrix_is_playing(1), 1);  // looped past its end
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_INSTANCE), 1);
  const float both = Step(50);
  lumrix_set_volume(1, 0);
  Step(10);  // the change ramps over a few milliseconds
  EXPECT_LT(Step(50), both * 0.01f);
  lumrix_set_volume(1, 250);  // clamped to 100
  EXPECT_GT(Step(50), 0.3f);
  lumrix_stop(LUMRIX_ALL_SOUNDS);
  EXPECT_EQ(lumrix_is_playing(1), 0);
  Step(10);  // and a stop fades out
  EXPECT_EQ(Step(50), 0.0f);
}

TEST_F(CApiTest, LoadsFilesAndStreamsACopyOfTheImage) {
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kRate, 5);
  std::vector<uint8_t> ogg = testdata::EncodeVorbis(pcm, 2, kRate);
  const std::string path = ::testing::TempDir() + "c_api_test.ogg";
  testdata::WriteFile(path, ogg);
  EXPECT_EQ(lumrix_load_file(2, path.c_str(), 0), 1);
  EXPECT_EQ(lumrix_load_file(4, path.c_str(), LUMRIX_LOAD_STREAM), 1);
  ASSERT_EQ(lumrix_load_memory(5, ogg.data(), ogg.size(), LUMRIX_LOAD_STREAM), 1);
  ogg.assign(ogg.size(), 0);  // the caller's bytes may go as soon as the load returns
  ASSERT_EQ(lumrix_play(5, 0), 1);
  float peak = 0.0f;
  for (int i = 0; i < 20; ++i) peak = std::max(peak, Step(10));
  EXPECT_GT(peak, 0.05f);
  lumrix_free(LUMRIX_ALL_SOUNDS);
  EXPECT_EQ(lumrix_is_playing(5), 0);
  EXPECT_EQ(lumrix_load_file(2, (path + ".missing").c_str(), 0), 0);
}

TEST_F(CApiTest, BadArgumentsFailAndNothingCrashes) {
  const uint8_t text[] = "not a sound";
  struct Load {
    const char* what;
    int32_t id;
    const void* data;
    size_t bytes;
  };
  const Load loads[] = {
      {"null data", 0, nullptr, 100},
      {"no bytes", 0, wave_.data(), 0},
      {"negative bytes", 0, wave_.data(), static_cast<size_t>(-1)},
      // 8 GiB, or on 32-bit machines the largest size there is.
      {"over 4 GiB", 0, wave_.data(),
       static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 33, SIZE_MAX))},
      {"negative id", -2, wave_.data(), wave_.size()},
      {"every sound as a load id", LUMRIX_ALL_SOUNDS, wave_.data(), wave_.size()},
      {"id past the limit", LUMRIX_MAX_ID + 1, wave_.data(), wave_.size()},
      {"not a sound", 0, text, sizeof(text)},
  };
  for (const Load& load : loads) {
    EXPECT_EQ(lumrix_load_memory(load.id, load.data, load.bytes, 0), 0) << load.what;
  }
  EXPECT_EQ(lumrix_load_file(0, nullptr, 0), 0);
  EXPECT_EQ(lumrix_load_file(-5, "x.wav", 0), 0);
  for (int32_t id : {-7, -1, 9, LUMRIX_MAX_ID + 1, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(lumrix_play(id, 0), 0) << id;
    EXPECT_EQ(lumrix_position_ms(id), -1) << id;
    EXPECT_EQ(lumrix_is_playing(id), 0) << id;
    lumrix_stop(id);
    lumrix_set_volume(id, 50);
    lumrix_free(id);
  }
}

TEST_F(CApiTest, AfterShutdownEveryCallFails) {
  ASSERT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 1);
  lumrix_shutdown();
  EXPECT_EQ(lumrix_init(), 0);
  EXPECT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 0);
  EXPECT_EQ(lumrix_play(0, 0), 0);
  EXPECT_EQ(lumrix_position_ms(0), -1);
  EXPECT_EQ(lumrix_is_playing(0), 0);
  lumrix_stop(0);
  lumrix_free(0);
  lumrix_shutdown();
}

}  // namespace
