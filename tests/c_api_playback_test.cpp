// The C API's playback controls over a stepping device: seek (exact to the frame, for
// every format, whole and streamed), length, pause and resume, pan, rate, fades and the
// master volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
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

class CApiPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinuxAudioUseStepping(kRate);
    ASSERT_EQ(lumrix_init(), 1);
  }
  void TearDown() override { lumrix_shutdown(); }

  // Renders `frames` frames (whole blocks) and appends them to `out`, feeding sound `id`
  // as real time would.
  static void Render(int32_t id, uint32_t frames, Output* out) {
    std::vector<float> block(2 * kBlock);
    for (uint32_t done = 0; done < frames; done += kBlock) {
      capitest::WaitForFeeder(id);
      LinuxAudioStep(block.data(), kBlock);
      out->insert(out->end(), block.begin(), block.end());
    }
  }
  static float Peak(const Output& out, size_t first_frame, size_t frames, int side) {
    float peak = 0.0f;
    for (size_t i = first_frame; i < first_frame + frames && 2 * i + 1 < out.size(); ++i) {
      peak = std::max(peak, std::fabs(out[2 * i + side]));
    }
    return peak;
  }
  // Output frames that differ between `a` from frame `a_first` and `b` from `b_first`.
  static size_t Differing(const Output& a, size_t a_first, const Output& b, size_t b_first,
                          size_t frames) {
    size_t differing = 0;
    for (size_t i = 0; i < 2 * frames; ++i) {
      const size_t ai = 2 * a_first + i, bi = 2 * b_first + i;
      if (ai >= a.size() || bi >= b.size() || a[ai] != b[bi]) ++differing;
    }
    return differing;
  }
};

struct Encoded {
  std::string name;
  std::vector<uint8_t> bytes;
};

// 0.5 s of music-like stereo at the output's rate in every format the engine decodes.
std::vector<Encoded> EveryFormat(const std::vector<int16_t>& pcm) {
  std::vector<Encoded> files = {{"Ogg Vorbis", testdata::EncodeVorbis(pcm, 2, kRate)},
                                {"PCM WAVE", testdata::MakeWave16(pcm, 2, kRate)}};
  using testsupport::Format;
  for (Format format : {Format::Flac, Format::OggFlac, Format::Opus, Format::Mp3,
                        Format::WaveMuLaw, Format::WaveALaw, Format::WaveImaAdpcm,
                        Format::WaveMsAdpcm, Format::Wave20In24}) {
    files.push_back({testsupport::FormatName(format),
                     testsupport::EncodeFormat(format, pcm, 2, kRate)});
  }
  return files;
}

// After a seek to frame N, the frames heard are the sound's frames from N, as a play from
// the start gave them: in every format, whole and streamed, forward and back. The first
// 2.5 ms after a streamed seek also hold the old place fading out (the ring restarts),
// so a stream is compared from there on.
TEST_F(CApiPlaybackTest, SeekIsExactToTheFrameInEveryFormatWholeAndStreamed) {
  constexpr size_t kFrames = kRate / 2;
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kFrames, 11);
  for (const Encoded& file : EveryFormat(pcm)) {
    SCOPED_TRACE(file.name);
    ASSERT_GT(file.bytes.size(), 100u) << "the encoder is missing";
    for (uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_LOAD_STREAM)}) {
      SCOPED_TRACE(flags);
      ASSERT_EQ(lumrix_load_memory(1, file.bytes.data(), file.bytes.size(), flags), 1);
      const int64_t length = lumrix_length_frames(1);
      ASSERT_GT(length, kFrames / 2);
      Output whole;
      ASSERT_EQ(lumrix_play(1, 0), 1);
      Render(1, static_cast<uint32_t>(length) + kBlock, &whole);
      EXPECT_EQ(lumrix_is_playing(1), 0);

      const size_t skip = flags != 0 ? kRate / 400 : 0;
      ASSERT_EQ(lumrix_play(1, 0), 1);
      Output played;
      Render(1, 4800, &played);
      for (int64_t target : {int64_t{9001}, int64_t{1234}, length - 2000}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(lumrix_seek_frames(1, target), 1);
        EXPECT_EQ(lumrix_position_ms(1), static_cast<int32_t>(target * 1000 / kRate));
        Output after;
        Render(1, 1920, &after);
        EXPECT_EQ(Differing(after, skip, whole, target + skip, 1920 - skip), 0u);
      }
      // And in milliseconds.
      ASSERT_EQ(lumrix_seek_ms(1, 250), 1);
      Output after;
      Render(1, 960, &after);
      EXPECT_EQ(Differing(after, skip, whole, kRate / 4 + skip, 960 - skip), 0u);
      lumrix_free(1);
      Render(1, 0, &after);
    }
  }
}

// The length is the decoder's, whole and streamed alike: the frames of a lossless file,
// and in milliseconds at the sound's own rate.
TEST_F(CApiPlaybackTest, LengthIsTheDecodersAndSeekingPastItFails) {
  constexpr size_t kFrames = 12345;
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kFrames, 5);
  const std::vector<uint8_t> flac =
      testsupport::EncodeFormat(testsupport::Format::Flac, pcm, 2, kRate);
  const std::vector<uint8_t> ogg = testdata::EncodeVorbis(pcm, 2, kRate);
  const std::vector<uint8_t> wave = testdata::MakeWave16(pcm, 2, kRate);
  for (const std::vector<uint8_t>* file : {&flac, &ogg, &wave}) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_LOAD_STREAM)}) {
      ASSERT_EQ(lumrix_load_memory(2, file->data(), file->size(), flags), 1);
      EXPECT_EQ(lumrix_length_frames(2), static_cast<int64_t>(kFrames));
      EXPECT_EQ(lumrix_length_ms(2), static_cast<int32_t>(kFrames * 1000 / kRate));
      EXPECT_EQ(lumrix_seek_frames(2, 100), 0);  // not playing
      EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_PLAYING);
      ASSERT_EQ(lumrix_play(2, 0), 1);
      EXPECT_EQ(lumrix_seek_frames(2, kFrames), 0);
      EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
      EXPECT_EQ(lumrix_seek_frames(2, -1), 0);
      EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
      EXPECT_EQ(lumrix_seek_ms(2, -1), 0);
      EXPECT_EQ(lumrix_seek_frames(2, kFrames - 1), 1);
    }
  }
  EXPECT_EQ(lumrix_length_frames(3), -1);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_SUCH_SOUND);
  EXPECT_EQ(lumrix_length_ms(3), -1);
}

// Pause holds the sound still where it is (silent, position kept, still "playing");
// resume goes on with exactly the next frames. Whole and streamed.
TEST_F(CApiPlaybackTest, PauseHoldsStillAndResumeGoesOnWithTheNextFrame) {
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kRate, 9);
  const std::vector<uint8_t> ogg = testdata::EncodeVorbis(pcm, 2, kRate);
  for (uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_LOAD_STREAM)}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(lumrix_load_memory(4, ogg.data(), ogg.size(), flags), 1);
    Output whole;
    ASSERT_EQ(lumrix_play(4, 0), 1);
    Render(4, kRate / 2, &whole);
    ASSERT_EQ(lumrix_play(4, 0), 1);
    Output out;
    Render(4, 9600, &out);
    ASSERT_EQ(lumrix_pause(4), 1);
    EXPECT_EQ(lumrix_is_playing(4), 1);
    const int32_t at = lumrix_position_ms(4);
    EXPECT_EQ(at, 200);
    Output paused;
    Render(4, 4800, &paused);
    EXPECT_EQ(Peak(paused, 240, 4560, 0), 0.0f);  // silent once the stop's fade is over
    EXPECT_EQ(lumrix_position_ms(4), at);
    ASSERT_EQ(lumrix_resume(4), 1);
    Output resumed;
    Render(4, 4800, &resumed);
    EXPECT_EQ(Differing(resumed, 0, whole, 9600, 4800), 0u);
    EXPECT_EQ(lumrix_position_ms(4), 300);
    // A stop ends the pause.
    ASSERT_EQ(lumrix_pause(4), 1);
    lumrix_stop(4);
    EXPECT_EQ(lumrix_is_playing(4), 0);
    EXPECT_EQ(lumrix_resume(4), 1);
    EXPECT_EQ(lumrix_is_playing(4), 0);
  }
}

// Pan at either end silences the far side; rate 2 ends the sound in half the time, to the
// block; a fade falls block by block and is silent (and, told so, stopped) at its end;
// the master volume scales everything within a block.
TEST_F(CApiPlaybackTest, PanRateFadeAndMasterVolume) {
  constexpr size_t kFrames = kRate / 2;
  const std::vector<uint8_t> tone =
      testdata::MakeWave16(testdata::Sine(2, kRate, kFrames, 440.0), 2, kRate);
  ASSERT_EQ(lumrix_load_memory(5, tone.data(), tone.size(), 0), 1);
  for (int32_t pan : {-100, 100}) {
    ASSERT_EQ(lumrix_set_pan(5, pan), 1);
    ASSERT_EQ(lumrix_play(5, LUMRIX_PLAY_LOOP), 1);
    Output out;
    Render(5, 4800, &out);
    const int far = pan < 0 ? 1 : 0;
    EXPECT_EQ(Peak(out, 0, 4800, far), 0.0f) << pan;
    EXPECT_GT(Peak(out, 0, 4800, 1 - far), 0.3f) << pan;
    lumrix_stop(5);
    Render(5, kBlock, &out);  // the stop's fade
  }
  ASSERT_EQ(lumrix_set_pan(5, 0), 1);

  // Rate 2 over a sound played once, through the fast conversion: it ends in the block
  // holding output frame kFrames / 2.
  ASSERT_EQ(lumrix_set_conversion(5, LUMRIX_CONVERSION_FAST), 1);
  ASSERT_EQ(lumrix_play(5, 0), 1);
  ASSERT_EQ(lumrix_set_rate(5, 2.0), 1);
  Output fast;
  uint32_t rendered = 0;
  while (lumrix_is_playing(5) == 1 && rendered < kFrames) {
    Render(5, kBlock, &fast);
    rendered += kBlock;
  }
  EXPECT_GE(rendered, kFrames / 2);
  EXPECT_LT(rendered, kFrames / 2 + kBlock);
  EXPECT_EQ(lumrix_set_rate(5, 0.0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(lumrix_set_rate(5, 5.0), 0);  // 240 kHz, past what the device takes
  ASSERT_EQ(lumrix_set_rate(5, 1.0), 1);
  ASSERT_EQ(lumrix_set_conversion(5, LUMRIX_CONVERSION_HIGH), 1);

  // A fade to silence over 200 ms, stopping at its end.
  ASSERT_EQ(lumrix_play(5, LUMRIX_PLAY_LOOP), 1);
  Output fade;
  Render(5, 4800, &fade);
  ASSERT_EQ(lumrix_fade(5, 0, 200, LUMRIX_FADE_STOP), 1);
  Render(5, 14400, &fade);
  float last = Peak(fade, 0, 4800, 0);
  EXPECT_GT(last, 0.3f);
  for (size_t block = 10; block < 30; ++block) {
    const float peak = Peak(fade, block * kBlock, kBlock, 0);
    EXPECT_LE(peak, last) << block;
    last = peak;
  }
  EXPECT_GT(Peak(fade, 10 * kBlock, kBlock, 0), 0.3f);  // starts from the full level
  EXPECT_EQ(Peak(fade, 10 * kBlock + 9600, 4800, 0), 0.0f);
  EXPECT_EQ(lumrix_is_playing(5), 0);
  EXPECT_EQ(lumrix_fade(5, 50, -1, 0), 0);
  EXPECT_EQ(lumrix_fade(5, 50, 10, 2), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);

  // The master volume: full, then a quarter of the gain (-12 dB), then silence.
  lumrix_set_volume(5, 100);
  ASSERT_EQ(lumrix_play(5, LUMRIX_PLAY_LOOP), 1);
  Output master;
  Render(5, 4800, &master);
  const float full = Peak(master, 0, 4800, 0);
  ASSERT_EQ(lumrix_set_master_volume(25), 1);
  Render(5, 4800, &master);
  ASSERT_EQ(lumrix_set_master_volume(0), 1);
  Render(5, 4800, &master);
  EXPECT_NEAR(Peak(master, 4800 + kBlock, 4800 - kBlock, 0), full * 0.25f, full * 0.02f);
  EXPECT_EQ(Peak(master, 9600 + kBlock, 4800 - kBlock, 0), 0.0f);
  ASSERT_EQ(lumrix_set_master_volume(100), 1);
}

// One ENDED event per play that runs out, from the block holding its last sample on:
// whole and streamed sounds, and instances; stops, replays and loops give none.
TEST_F(CApiPlaybackTest, EveryPlayThatRunsOutGivesOneEndedEvent) {
  constexpr size_t kFrames = 10000;  // ends inside a block
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kFrames, 4);
  const std::vector<uint8_t> wave = testdata::MakeWave16(pcm, 2, kRate);
  const std::vector<uint8_t> ogg = testdata::EncodeVorbis(pcm, 2, kRate);
  lumrix_event event{};
  EXPECT_EQ(lumrix_next_event(nullptr), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(lumrix_next_event(&event), 0);
  for (uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_LOAD_STREAM)}) {
    SCOPED_TRACE(flags);
    const std::vector<uint8_t>& file = flags != 0 ? ogg : wave;
    ASSERT_EQ(lumrix_load_memory(6, file.data(), file.size(), flags), 1);
    ASSERT_EQ(lumrix_play(6, 0), 1);
    const int plays = flags != 0 ? 1 : 3;
    for (int i = 1; i < plays; ++i) ASSERT_EQ(lumrix_play(6, LUMRIX_PLAY_INSTANCE), 1);
    Output out;
    for (uint32_t rendered = kBlock; rendered <= kFrames + 2 * kBlock; rendered += kBlock) {
      Render(6, kBlock, &out);
      int ended = 0;
      while (lumrix_next_event(&event) == 1) {
        EXPECT_EQ(event.type, LUMRIX_EVENT_ENDED);
        EXPECT_EQ(event.id, 6);
        ++ended;
      }
      // Nothing before the block holding the last sample; every play's end in it.
      const bool last_block = rendered >= kFrames && rendered < kFrames + kBlock;
      EXPECT_EQ(ended, last_block ? plays : 0) << rendered;
    }
    // A stop, a replay and a loop end nothing.
    ASSERT_EQ(lumrix_play(6, 0), 1);
    Render(6, 4800, &out);
    ASSERT_EQ(lumrix_play(6, LUMRIX_PLAY_LOOP), 1);
    Render(6, 4800, &out);
    lumrix_stop(6);
    Render(6, 4800 * 3, &out);
    EXPECT_EQ(lumrix_next_event(&event), 0);
  }
  // A fade that stops ends its play.
  ASSERT_EQ(lumrix_play(6, LUMRIX_PLAY_LOOP), 1);
  ASSERT_EQ(lumrix_fade(6, 0, 50, LUMRIX_FADE_STOP), 1);
  Output out;
  Render(6, 4800, &out);
  ASSERT_EQ(lumrix_next_event(&event), 1);
  EXPECT_EQ(event.id, 6);
  EXPECT_EQ(lumrix_next_event(&event), 0);
}

}  // namespace
