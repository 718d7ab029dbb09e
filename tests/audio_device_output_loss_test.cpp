// The output goes away and comes back (the stepping output's fault on command): every
// voice, whole, looping (converted from another rate) and streamed, holds its frame while
// nothing is heard, the stream's feeder does not run ahead, and the samples after the
// return go on exactly from where they stopped. Through the C API the loss and the return
// are one OUTPUT_LOST and one OUTPUT_BACK event each, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "lumrix/lumrix.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/sound_system.h"
#include "tests/support/c_api_stepping.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 480;  // 10 ms
constexpr int32_t kWhole = 1, kLoop = 2, kStream = 3;
const int32_t kIds[] = {kWhole, kLoop, kStream};

using Output = std::vector<float>;  // interleaved stereo

class OutputLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinuxAudioUseStepping(kRate);
    ASSERT_EQ(lumrix_init(), 1);
    // 0.3 s at the output's rate, played once; 0.05 s at 32 kHz in a loop (converted);
    // 2 s streamed through the ring (several refills of its halves).
    whole_ = testdata::MakeWave16(testdata::MusicLike(2, kRate, kRate * 3 / 10, 1), 2, kRate);
    loop_ = testdata::MakeWave16(testdata::MusicLike(2, 32000, 1600, 2), 2, 32000);
    stream_ = testdata::MakeWave16(testdata::MusicLike(2, kRate, 2 * kRate, 3), 2, kRate);
  }
  void TearDown() override {
    LinuxAudioStepRecoverOutput();
    lumrix_shutdown();
  }

  void LoadAndPlayAll() {
    ASSERT_EQ(lumrix_load_memory(kWhole, whole_.data(), whole_.size(), 0), 1);
    ASSERT_EQ(lumrix_load_memory(kLoop, loop_.data(), loop_.size(), 0), 1);
    ASSERT_EQ(lumrix_load_memory(kStream, stream_.data(), stream_.size(), LUMRIX_LOAD_STREAM),
              1);
    for (int32_t id : kIds) lumrix_set_volume(id, 60);
    ASSERT_EQ(lumrix_play(kWhole, 0), 1);
    ASSERT_EQ(lumrix_play(kLoop, LUMRIX_PLAY_LOOP), 1);
    ASSERT_EQ(lumrix_play(kStream, 0), 1);
  }

  // Renders `blocks` blocks, each once the stream's feeder is a half ahead, as real time
  // would have it.
  static void Render(uint32_t blocks, Output* out) {
    std::vector<float> block(2 * kBlock);
    for (uint32_t i = 0; i < blocks; ++i) {
      if (lumrix_length_frames(kStream) > 0) capitest::WaitForFeeder(kStream);
      ASSERT_TRUE(LinuxAudioStep(block.data(), kBlock));
      out->insert(out->end(), block.begin(), block.end());
    }
  }

  static std::vector<int32_t> Positions() {
    std::vector<int32_t> positions;
    for (int32_t id : kIds) positions.push_back(lumrix_position_ms(id));
    return positions;
  }

  static std::vector<lumrix_event> TakeEvents() {
    std::vector<lumrix_event> events;
    lumrix_event event{};
    while (lumrix_next_event(&event) == 1) events.push_back(event);
    return events;
  }

  std::vector<uint8_t> whole_, loop_, stream_;
};

// The mix with a loss after 0.15 s (halfway through the whole sound, in the stream's
// first ring half) and one after 0.9 s (the whole sound over, the stream in a later
// half) is, once the silent stretches are taken out, the same to the last bit as the mix
// without any.
TEST_F(OutputLossTest, EveryVoiceHoldsItsFrameAndGoesOnExactlyFromIt) {
  constexpr uint32_t kBlocks = 150;  // 1.5 s
  Output reference;
  LoadAndPlayAll();
  Render(kBlocks, &reference);
  for (int32_t id : kIds) lumrix_stop(id);

  LoadAndPlayAll();
  Output heard;
  Render(15, &heard);
  for (uint32_t until : {90u, kBlocks}) {
    SCOPED_TRACE(until);
    const std::vector<int32_t> before = Positions();
    SoundSlot* stream = static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, kStream));
    ASSERT_NE(stream, nullptr);
    const uint64_t delivered = stream->stream_delivered.load();
    std::vector<int> playing;
    for (int32_t id : kIds) playing.push_back(lumrix_is_playing(id));
    EXPECT_EQ(playing[2], 1);

    ASSERT_TRUE(LinuxAudioStepLoseOutput());
    EXPECT_FALSE(LinuxAudioStepLoseOutput()) << "lost twice";
    // Nothing is heard and nothing moves, however long the output stays away: the feeder
    // polls the ring's cursor every few milliseconds meanwhile.
    Output silent;
    for (int i = 0; i < 20; ++i) {
      Render(1, &silent);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (float sample : silent) ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(Positions(), before);
    EXPECT_EQ(stream->stream_delivered.load(), delivered) << "the feeder ran ahead";
    for (size_t i = 0; i < playing.size(); ++i) {
      EXPECT_EQ(lumrix_is_playing(kIds[i]), playing[i]) << kIds[i];
    }

    ASSERT_TRUE(LinuxAudioStepRecoverOutput());
    const size_t from = heard.size() / 2;
    Render(until - static_cast<uint32_t>(from / kBlock), &heard);
    ASSERT_EQ(heard.size(), 2 * static_cast<size_t>(until) * kBlock);
    size_t differing = 0, first_differing = SIZE_MAX;
    for (size_t i = 2 * from; i < heard.size(); ++i) {
      if (heard[i] != reference[i]) {
        ++differing;
        first_differing = std::min(first_differing, i / 2);
      }
    }
    EXPECT_EQ(differing, 0u) << "from output frame " << first_differing << ", resumed at "
                             << from;
  }
  EXPECT_EQ(lumrix_is_playing(kWhole), 0);
  EXPECT_EQ(lumrix_is_playing(kLoop), 1);
}

// Each loss gives OUTPUT_LOST and each return OUTPUT_BACK, id -1, in order; a loss and a
// return between two looks give both; an ENDED of the same interval follows them.
TEST_F(OutputLossTest, LossAndReturnAreEventsInOrder) {
  EXPECT_TRUE(TakeEvents().empty());
  ASSERT_TRUE(LinuxAudioStepLoseOutput());
  std::vector<lumrix_event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, LUMRIX_EVENT_OUTPUT_LOST);
  EXPECT_EQ(events[0].id, -1);
  EXPECT_TRUE(TakeEvents().empty());
  ASSERT_TRUE(LinuxAudioStepRecoverOutput());
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, LUMRIX_EVENT_OUTPUT_BACK);
  EXPECT_EQ(events[0].id, -1);

  // Twice over between two looks, with a play that ends after the return.
  ASSERT_EQ(lumrix_load_memory(kWhole, whole_.data(), whole_.size(), 0), 1);
  ASSERT_EQ(lumrix_play(kWhole, 0), 1);
  Output out;
  Render(10, &out);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(LinuxAudioStepLoseOutput());
    Render(5, &out);
    ASSERT_TRUE(LinuxAudioStepRecoverOutput());
  }
  Render(25, &out);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 5u);
  const int expected[] = {LUMRIX_EVENT_OUTPUT_LOST, LUMRIX_EVENT_OUTPUT_BACK,
                          LUMRIX_EVENT_OUTPUT_LOST, LUMRIX_EVENT_OUTPUT_BACK,
                          LUMRIX_EVENT_ENDED};
  const int32_t ids[] = {-1, -1, -1, -1, kWhole};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].type, expected[i]) << i;
    EXPECT_EQ(events[i].id, ids[i]) << i;
  }
  // A new engine starts with its output there, and tells nothing of the old one's.
  ASSERT_TRUE(LinuxAudioStepLoseOutput());
  lumrix_shutdown();
  ASSERT_EQ(lumrix_init(), 1);
  EXPECT_TRUE(TakeEvents().empty());
}

}  // namespace
