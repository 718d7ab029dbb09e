// Ogg Vorbis images whose headers parse but from which the library cannot set up
// decoding: every way the engine reads them (whole, streamed, looped, replayed) ends
// without a crash and without a sample of output.
#include <gtest/gtest.h>

#include "tests/support/sound_test_env.h"
#include "tests/support/ogg_damage.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::Slot;

class DamagedStreamTest : public soundtest::SoundTest {
 protected:
  void SetUp() override {
    soundtest::SoundTest::SetUp();
    // Long enough that a whole decode is split over several threads where it can be.
    image_ = testdata::EncodeVorbis(testdata::MusicLike(2, 44100, 88200), 2, 44100);
    ASSERT_FALSE(image_.empty());
    ASSERT_TRUE(testsupport::BreakFirstCodebook(image_));
  }
  uint32_t size() const { return static_cast<uint32_t>(image_.size()); }
  std::vector<uint8_t> image_;
};

TEST_F(DamagedStreamTest, WholeDecodeGivesNothingPlayable) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The headers are intact, so the load succeeds; what it decodes is silence.
    ASSERT_NE(SoundLoadMemory(1, image_.data(), size()), 0) << "attempt " << attempt;
    SoundPlay(1, 0);
    for (float sample : soundtest::Render(4096)) ASSERT_EQ(sample, 0.0f);
    SoundFree(1);
  }
}

TEST_F(DamagedStreamTest, StreamedReadsStopForGoodEvenWhenLoopedAndReplayed) {
  ASSERT_NE(SoundLoadMemory(2, image_.data(), size(), LOAD_STREAM), 0);
  SoundSlot* slot = Slot(2);
  ASSERT_NE(slot, nullptr);
  // Refills as the feeder makes them, with the loop bit that rewinds at the end.
  slot->stream_flags = DECODER_READ_LOOP;
  for (int refill = 0; refill < 8; ++refill) {
    EXPECT_EQ(StreamRefill(slot, (refill & 1) ? slot->stream_buffer_bytes / 2 : 0), 0);
  }
  for (int play = 0; play < 3; ++play) {
    SoundPlay(2, SOUND_PLAY_LOOP);
    for (float sample : soundtest::Render(2048)) ASSERT_EQ(sample, 0.0f);
  }
  SoundFree(2);
}

}  // namespace
