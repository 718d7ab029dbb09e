// Whole decodes at load time: decoded straight into the new buffer, split over threads or
// not, with the sound the id held playing on until the new buffer is full.
#include <vector>

#include "decoders/ogg_parallel_decode.h"
#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::BufferBytes;
using soundtest::BufferSizeIs;
using soundtest::IsPlaying;
using soundtest::Slot;
using Bytes = std::vector<uint8_t>;

class SoundLoadParallelTest : public soundtest::SoundTest {
 protected:
  void TearDown() override {
    OggParallelSetThreads(0);
    soundtest::SoundTest::TearDown();
  }
};

TEST_F(SoundLoadParallelTest, LongOggLoadsTheReferencePcmOverAPlayingSound) {
  const size_t frames = 3 * 44100 + 7;
  const Bytes ogg = testdata::EncodeVorbis(testdata::MusicLike(2, 44100, frames, 11), 2, 44100);
  const testdata::VorbisDecoded reference = testdata::DecodeVorbis(ogg);
  ASSERT_TRUE(reference.ok);
  const Bytes expected = testdata::PcmBytes(reference.links[0].pcm);
  ASSERT_EQ(expected.size(), 4 * frames);
  const Bytes earlier = testdata::MakeWave16(testdata::Sine(1, 22050, 22050, 300.0), 1, 22050);

  for (unsigned threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(threads);
    OggParallelSetThreads(threads);
    ASSERT_NE(SoundLoadMemory(3, earlier.data(), static_cast<uint32_t>(earlier.size())), 0);
    AudioBuffer* old_buffer = Slot(3)->buffer;
    ASSERT_EQ(SoundPlay(3, SOUND_PLAY_LOOP), 1);

    const uint64_t served = OggParallelReadsServed();
    ASSERT_NE(SoundLoadMemory(3, ogg.data(), static_cast<uint32_t>(ogg.size())), 0);
    ASSERT_NE(Slot(3)->buffer, old_buffer);
    ASSERT_TRUE(BufferSizeIs(Slot(3)->buffer, static_cast<uint32_t>(expected.size())));
    // The buffer's bytes are handed out once the decode behind the sound is through.
    EXPECT_TRUE(BufferBytes(Slot(3)->buffer, static_cast<uint32_t>(expected.size())) == expected);
    if (threads > 1) {
      EXPECT_GE(OggParallelReadsServed() - served, 1u);
    } else {
      EXPECT_EQ(OggParallelReadsServed(), served);
    }
    EXPECT_FALSE(IsPlaying(Slot(3)->buffer));

    // A load the device refuses afterwards leaves the new sound as it is.
    const Bytes nine = testdata::EncodeVorbis(testdata::Sine(9, 44100, 70000, 500.0), 9, 44100);
    if (!nine.empty()) {
      AudioBuffer* loaded = Slot(3)->buffer;
      EXPECT_EQ(SoundLoadMemory(3, nine.data(), static_cast<uint32_t>(nine.size())), 0);
      EXPECT_EQ(Slot(3)->buffer, loaded);
    }
  }
}

}  // namespace
