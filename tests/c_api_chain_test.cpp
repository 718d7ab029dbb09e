// lumrix_play_after over a stepping device: a sound armed behind another starts at the
// output frame after the other's last one, whole and streamed, at the output's rate or
// converted; and what becomes of the arming when the first play is cut short, paused or
// faded out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumrix/lumrix.h"
#include "platform/linux/audio/stepping_audio.h"
#include "tests/support/c_api_stepping.h"
#include "tests/support/format_files.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 480;  // 10 ms

using Output = std::vector<float>;  // interleaved stereo

// Stereo that never crosses zero (a tone over an offset), so that a converted sound's
// output is non-zero up to its last frame and exactly zero once it has stopped; the two
// sides differ, and a shift of one frame changes every sample.
std::vector<int16_t> OffsetTone(int rate, size_t frames, double hz) {
  std::vector<int16_t> pcm(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    pcm[2 * i] = static_cast<int16_t>(9000 + 6000 * std::sin(2 * M_PI * hz * t));
    pcm[2 * i + 1] = static_cast<int16_t>(-9000 + 5000 * std::sin(2 * M_PI * 1.7 * hz * t));
  }
  return pcm;
}

// A sound of `frames` frames at `rate`: a WAVE (loaded whole) or a streamed FLAC.
struct SoundFile {
  std::vector<uint8_t> bytes;
  uint32_t flags;
};
SoundFile MakeSound(int rate, size_t frames, double hz, bool stream) {
  const std::vector<int16_t> pcm = OffsetTone(rate, frames, hz);
  if (!stream) return {testdata::MakeWave16(pcm, 2, rate), 0};
  return {testsupport::EncodeFormat(testsupport::Format::Flac, pcm, 2, rate), LUMRIX_LOAD_STREAM};
}

// Frames up to and including the last one with a non-zero sample.
size_t SoundingFrames(const Output& out) {
  for (size_t i = out.size() / 2; i > 0; --i) {
    if (out[2 * i - 2] != 0.0f || out[2 * i - 1] != 0.0f) return i;
  }
  return 0;
}

class CApiChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinuxAudioUseStepping(kRate);
    ASSERT_EQ(lumrix_init(), 1);
  }
  void TearDown() override { lumrix_shutdown(); }

  void Load(int32_t id, const SoundFile& file) {
    ASSERT_EQ(lumrix_load_memory(id, file.bytes.data(), file.bytes.size(), file.flags), 1);
  }
  // Renders blocks, each once the streamed sounds among `ids` have their next ring half,
  // up to `limit` frames; with `ids`, only until none of them plays (and one block more).
  // The ENDED events come out as (block, id).
  static Output RenderOut(std::initializer_list<int32_t> ids, uint32_t limit,
                          std::vector<std::pair<size_t, int32_t>>* ended = nullptr) {
    Output out;
    std::vector<float> block(2 * kBlock);
    bool last = false;
    for (size_t b = 0; b * kBlock < limit; ++b) {
      for (int32_t id : ids) capitest::WaitForFeeder(id);
      LinuxAudioStep(block.data(), kBlock);
      out.insert(out.end(), block.begin(), block.end());
      lumrix_event event{};
      while (lumrix_next_event(&event) == 1) {
        if (ended != nullptr && event.type == LUMRIX_EVENT_ENDED) ended->push_back({b, event.id});
      }
      if (last) break;
      if (ids.size() != 0) {
        last = true;
        for (int32_t id : ids) last = last && lumrix_is_playing(id) == 0;
      }
    }
    return out;
  }
};

struct Pair {
  const char* name;
  int first_rate;
  bool first_stream;
  int second_rate;
  bool second_stream;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class CApiChainPairs : public CApiChainTest, public ::testing::WithParamInterface<Pair> {};

// The chained output is the first sound's output alone up to its last frame, then at once
// the second's output alone: the same frames, none between, none overlapping. At the
// output's rate both are the files' own samples exactly; a converted sound matches its
// output alone to within the rounding of how its blocks are filtered.
TEST_P(CApiChainPairs, SecondStartsAtTheFrameAfterTheFirstsLast) {
  const Pair& p = GetParam();
  constexpr size_t kFirst = 40007, kSecond = 20011;  // past a ring's wrap; ends inside a block
  Load(1, MakeSound(p.first_rate, kFirst, 440.0, p.first_stream));
  Load(2, MakeSound(p.second_rate, kSecond, 620.0, p.second_stream));

  ASSERT_EQ(lumrix_play(1, 0), 1);
  const Output first = RenderOut({1}, 4 * kRate);
  ASSERT_EQ(lumrix_play(2, 0), 1);
  const Output second = RenderOut({2}, 4 * kRate);
  const size_t first_frames = SoundingFrames(first);
  const size_t second_frames = SoundingFrames(second);
  if (p.first_rate == kRate) {
    EXPECT_EQ(first_frames, kFirst);
  }
  if (p.second_rate == kRate) {
    EXPECT_EQ(second_frames, kSecond);
  }
  ASSERT_GT(first_frames, kBlock);
  ASSERT_GT(second_frames, kBlock);

  ASSERT_EQ(lumrix_play(1, 0), 1);
  ASSERT_EQ(lumrix_play_after(2, 1, 0), 1);
  EXPECT_EQ(lumrix_is_playing(2), 0);  // armed, not playing
  std::vector<std::pair<size_t, int32_t>> ended;
  const Output chained = RenderOut({1, 2}, 8 * kRate, &ended);
  ASSERT_GE(chained.size(), 2 * (first_frames + second_frames));

  // The first: exactly its output alone.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 2 * first_frames, chained.begin()));
  // The second from the next frame on.
  const float tolerance = p.second_rate == kRate ? 0.0f : 2e-5f;
  size_t worst = 0;
  float worst_error = 0.0f;
  for (size_t i = 0; i < 2 * second_frames; ++i) {
    const float error = std::fabs(chained[2 * first_frames + i] - second[i]);
    if (error > worst_error) {
      worst_error = error;
      worst = i / 2;
    }
  }
  EXPECT_LE(worst_error, tolerance) << "at the second's frame " << worst;
  // A frame later or earlier would not pass for it.
  float shifted = 0.0f;
  for (size_t i = 0; i < 2 * kBlock; ++i) {
    shifted = std::max(shifted, std::fabs(chained[2 * (first_frames + 1) + i] - second[i]));
  }
  EXPECT_GT(shifted, 100 * tolerance + 1e-3f);
  // Nothing after it.
  EXPECT_EQ(SoundingFrames(chained), first_frames + second_frames);

  // One end each, the first's in the block of its last frame, the second's after it.
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0], std::make_pair((first_frames - 1) / kBlock, int32_t{1}));
  EXPECT_EQ(ended[1].second, 2);
  EXPECT_EQ(ended[1].first, (first_frames + second_frames - 1) / kBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CApiChainPairs,
    ::testing::Values(Pair{"WholeWhole", kRate, false, kRate, false},
                      Pair{"WholeStream", kRate, false, kRate, true},
                      Pair{"StreamWhole", kRate, true, kRate, false},
                      Pair{"StreamStream", kRate, true, kRate, true},
                      Pair{"Whole44100Whole", 44100, false, kRate, false},
                      Pair{"StreamStream32000", kRate, true, 32000, true},
                      Pair{"Whole22050Stream44100", 22050, false, 44100, true}),
    [](const ::testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

// The calls that cannot arm say why, and leave the sound as it was.
TEST_F(CApiChainTest, ArmingFailsWithAReason) {
  const SoundFile a = MakeSound(kRate, 4800, 440.0, false);
  const SoundFile s = MakeSound(kRate, 4800, 440.0, true);
  Load(1, a);
  Load(2, a);
  Load(3, s);
  EXPECT_EQ(lumrix_play_after(2, 1, 0), 0);  // 1 is not playing
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_PLAYING);
  ASSERT_EQ(lumrix_play(1, 0), 1);
  EXPECT_EQ(lumrix_play_after(1, 1, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(lumrix_play_after(2, 1, 4), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(lumrix_play_after(2, -1, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(lumrix_play_after(2, 1, LUMRIX_PLAY_INSTANCE), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lumrix_play_after(4, 1, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_SUCH_SOUND);
  EXPECT_EQ(lumrix_play_after(2, 4, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_SUCH_SOUND);
  // A sound only armed is not a play to arm behind.
  ASSERT_EQ(lumrix_play_after(3, 1, 0), 1);
  EXPECT_EQ(lumrix_play_after(2, 3, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_PLAYING);
  lumrix_shutdown();
  EXPECT_EQ(lumrix_play_after(2, 1, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  ASSERT_EQ(lumrix_init(), 1);
}

// A stop, a new play, a free, a new load or a fade-out of no length of the first sound
// cuts its play short: the armed sound stays stopped and silent, and gives no event. A stop of the armed sound, or
// a play of it, ends the arming.
TEST_F(CApiChainTest, CutShortTheArmedSoundStaysStopped) {
  const SoundFile first = MakeSound(kRate, 4000, 440.0, false);
  for (uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_LOAD_STREAM)}) {
    const SoundFile second = MakeSound(kRate, 4000, 620.0, flags != 0);
    for (int cut = 0; cut < 7; ++cut) {
      SCOPED_TRACE(std::to_string(flags) + " cut " + std::to_string(cut));
      Load(1, first);
      Load(2, second);
      ASSERT_EQ(lumrix_play(1, 0), 1);
      ASSERT_EQ(lumrix_play_after(2, 1, 0), 1);
      RenderOut({1}, kBlock);
      switch (cut) {
        case 0: lumrix_stop(1); break;
        case 1: ASSERT_EQ(lumrix_play(1, 0), 1); break;
        case 2: lumrix_free(1); break;
        case 3: Load(1, first); break;
        case 4: lumrix_stop(2); break;
        case 5: lumrix_stop(LUMRIX_ALL_SOUNDS); break;
        case 6: ASSERT_EQ(lumrix_fade(1, 0, 0, LUMRIX_FADE_STOP), 1); break;
      }
      EXPECT_EQ(lumrix_is_playing(2), 0);
      std::vector<std::pair<size_t, int32_t>> ended;
      const Output out = RenderOut({}, 8000, &ended);
      for (const auto& e : ended) EXPECT_NE(e.second, 2);
      EXPECT_EQ(lumrix_is_playing(2), 0);
      if (cut == 1 || cut == 4) {
        // The first plays (on, or again) to its end, and nothing after it.
        EXPECT_EQ(SoundingFrames(out), cut == 1 ? 4000u : 4000u - kBlock);
      } else {
        // Only the stop's fade of the first: silent after 2.5 ms.
        EXPECT_EQ(SoundingFrames(Output(out.begin() + 2 * kBlock, out.end())), 0u);
      }
      lumrix_stop(LUMRIX_ALL_SOUNDS);
      RenderOut({}, kBlock);
    }
  }
  // Played at once, the armed sound plays from now on, and the first's end does not
  // start it again.
  Load(1, first);
  Load(2, MakeSound(kRate, 20000, 620.0, false));
  ASSERT_EQ(lumrix_play(1, 0), 1);
  ASSERT_EQ(lumrix_play_after(2, 1, 0), 1);
  ASSERT_EQ(lumrix_play(2, 0), 1);
  RenderOut({1}, 6000);
  EXPECT_GE(lumrix_position_ms(2), 4000 * 1000 / kRate);
}

// A paused first sound keeps the arming: it is armed behind the pause, and the second
// starts at the frame after the first's last once it has played on. A fade that stops
// ends the first's play where it reaches silence, and the second starts there.
TEST_F(CApiChainTest, PausedAndFadedPlaysStartTheArmedSoundAtTheirEnd) {
  constexpr size_t kFirst = 9000;
  const std::vector<int16_t> second_pcm = OffsetTone(kRate, 3000, 620.0);
  Load(1, MakeSound(kRate, kFirst, 440.0, false));
  ASSERT_EQ(lumrix_load_memory(2, testdata::MakeWave16(second_pcm, 2, kRate).data(),
                               testdata::MakeWave16(second_pcm, 2, kRate).size(), 0),
            1);
  const auto second_at = [&](const Output& out, size_t from) {
    for (size_t i = 0; i < second_pcm.size(); ++i) {
      if (out[2 * from + i] != second_pcm[i] / 32768.0f) return false;
    }
    return SoundingFrames(out) == from + second_pcm.size() / 2;
  };

  ASSERT_EQ(lumrix_play(1, 0), 1);
  Output out = RenderOut({1}, 2 * kBlock);
  ASSERT_EQ(lumrix_pause(1), 1);
  const Output paused = RenderOut({}, 4 * kBlock);
  ASSERT_EQ(lumrix_play_after(2, 1, 0), 1);
  const Output armed = RenderOut({}, 4 * kBlock);
  EXPECT_EQ(SoundingFrames(armed), 0u);
  ASSERT_EQ(lumrix_resume(1), 1);
  out = RenderOut({1, 2}, 2 * kRate);
  EXPECT_TRUE(second_at(out, kFirst - 2 * kBlock)) << "the second does not follow the first";

  // A loop faded out over 20 ms with a stop: the second comes in at the fade's end.
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
  RenderOut({}, 2 * kBlock);
  ASSERT_EQ(lumrix_play_after(2, 1, 0), 1);
  ASSERT_EQ(lumrix_fade(1, 0, 20, LUMRIX_FADE_STOP), 1);
  out = RenderOut({1, 2}, 2 * kRate);
  EXPECT_TRUE(second_at(out, kRate / 50)) << "the second does not follow the fade";
}

// Arming, stopping, freeing and loading from one thread while another renders: every
// arming succeeds or finds the first sound ended, and the engine holds together.
TEST_F(CApiChainTest, ArmingWhileTheMixRuns) {
  LinuxAudioStepLikeAClock(true);
  const SoundFile whole = MakeSound(kRate, 700, 440.0, false);
  const SoundFile streamed = MakeSound(kRate, 3000, 620.0, true);
  Load(1, whole);
  Load(2, whole);
  Load(3, streamed);
  std::atomic<bool> done{false};
  std::thread mixer([&] {
    std::vector<float> block(2 * 256);
    while (!done.load()) LinuxAudioStep(block.data(), 256);
  });
  int armed = 0, ended = 0;
  for (int i = 0; i < 200; ++i) {
    const int32_t first = 1 + i % 2, second = i % 3 == 0 ? 3 : 2 - i % 2;
    if (lumrix_play(first, 0) != 1) continue;
    if (lumrix_play_after(second, first, i % 5 == 0 ? LUMRIX_PLAY_LOOP : 0) == 1) {
      ++armed;
    } else {
      EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_PLAYING) << i;
      ++ended;
    }
    switch (i % 7) {
      case 0: lumrix_stop(first); break;
      case 1: lumrix_free(first); Load(first, whole); break;
      case 2: std::this_thread::sleep_for(std::chrono::milliseconds(3)); break;
      case 3: lumrix_stop(LUMRIX_ALL_SOUNDS); break;
      default: break;
    }
    lumrix_event event{};
    while (lumrix_next_event(&event) == 1) {
    }
  }
  done.store(true);
  mixer.join();
  EXPECT_GT(armed, 0);
  RecordProperty("armed", armed);
  RecordProperty("first_had_ended", ended);
}

}  // namespace
