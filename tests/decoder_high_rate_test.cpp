// WAVE files above the rates the device takes (352.8 and 384 kHz, 32-bit PCM in an
// EXTENSIBLE record) are converted at load to half their rate, and play whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/ogg_decoder.h"
#include "decoders/sndfile_decoder.h"
#include "tests/support/decoders.h"
#include "runtime/private_heap.h"
#include "tests/support/capture.h"
#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFrequency = 1000.0;
constexpr double kAmplitude = 0.5;

struct Case {
  uint32_t rate;
  uint32_t converted;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.rate << " Hz"; }

// `frames` (one second unless given) of a 1 kHz sine, left, and its inverse, right, as
// 32-bit PCM.
std::vector<uint8_t> HighRateWave(uint32_t rate, uint32_t frames = 0) {
  if (frames == 0) frames = rate;
  testdata::WaveLayout layout;
  layout.channels = 2;
  layout.rate = rate;
  layout.bits = 32;
  layout.extensible = true;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < frames; ++i) {
    const double v = kAmplitude * std::sin(2 * kPi * kFrequency * i / rate);
    for (double s : {v, -v}) {
      const int32_t sample = static_cast<int32_t>(std::lround(s * 2147483647.0));
      for (int b = 0; b < 4; ++b) data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(sample) >> (8 * b)));
    }
  }
  return testdata::MakeWave(layout, data);
}

class HighRateTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    testsupport::InstallEveryDecoder();
  }
};

TEST_P(HighRateTest, DecodesAtHalfTheRateTheWholeSound) {
  const Case& c = GetParam();
  const std::vector<uint8_t> file = HighRateWave(c.rate);
  const std::string path = testdata::TempPath(".wav");
  ASSERT_TRUE(testdata::WriteFile(path, file));
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    DecoderHandle* h = memory ? DecoderOpen(nullptr, file.data(), static_cast<uint32_t>(file.size()), 0)
                              : DecoderOpen(path.c_str(), nullptr, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DecoderRate(h), static_cast<int32_t>(c.converted));
    EXPECT_EQ(DecoderChannels(h), 2);
    EXPECT_EQ(DecoderLength(h), static_cast<int32_t>(c.converted));
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int16_t> pcm(2 * c.converted + 8192);
      const int32_t got = DecoderRead(h, pcm.data(), static_cast<int32_t>(pcm.size() * 2), 0, 0);
      ASSERT_EQ(got, static_cast<int32_t>(4 * c.converted)) << "pass " << pass;
      // The sine as it should be at the new rate, away from the edges the filter rings at.
      double signal = 0, noise = 0;
      for (uint32_t i = 1000; i + 1000 < c.converted; ++i) {
        const double want = kAmplitude * 32767 * std::sin(2 * kPi * kFrequency * i / c.converted);
        signal += 2 * want * want;
        noise += (pcm[2 * i] - want) * (pcm[2 * i] - want) + (pcm[2 * i + 1] + want) * (pcm[2 * i + 1] + want);
      }
      EXPECT_GT(10 * std::log10(signal / noise), 60.0) << "pass " << pass;
      ASSERT_EQ(DecoderRewind(h), 0);
    }
    // A looping read wraps to the first frame: two and a half passes in one read.
    std::vector<int16_t> first(2 * c.converted), looped(5 * c.converted);
    ASSERT_EQ(DecoderRead(h, first.data(), static_cast<int32_t>(first.size() * 2), 0, 0),
              static_cast<int32_t>(first.size() * 2));
    ASSERT_EQ(DecoderRewind(h), 0);
    ASSERT_EQ(DecoderRead(h, looped.data(), static_cast<int32_t>(looped.size() * 2), 0, DECODER_READ_LOOP),
              static_cast<int32_t>(looped.size() * 2));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), looped.begin() + static_cast<long>(first.size())));
    size_t mismatch = first.size();
    for (size_t i = 0; i < first.size() / 2; ++i) {
      if (first[i] != looped[2 * first.size() + i]) {
        mismatch = i;
        break;
      }
    }
    EXPECT_EQ(mismatch, first.size()) << "the third pass differs from its sample "
                                      << mismatch << ": " << first[mismatch] << " against "
                                      << looped[2 * first.size() + mismatch];
    DecoderClose(h);
  }

  // Through the player: a second of sound, not silence.
  const std::string capture = testdata::TempPath(".raw");
  const testsupport::PlayerOutcome run = testsupport::RunProgram(
      LUMRIX_PLAYER_PATH, {path},
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}, {"SDL_DISKAUDIODELAY", "2"},
       {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
      60);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<int32_t> out = testsupport::ReadCapture(capture);
  int64_t first = -1, last = -1;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    if (std::abs(out[i]) > 100) {
      if (first < 0) first = static_cast<int64_t>(i / 2);
      last = static_cast<int64_t>(i / 2);
    }
  }
  ASSERT_GE(first, 0) << "played silent";
  EXPECT_NEAR(static_cast<double>(last - first), 48000.0, 480.0) << "not a second of sound";
  unlink(capture.c_str());
  unlink(path.c_str());
}

// A sound of a few frames looped over thousands of passes, in one read and in reads that
// end inside a pass: every pass is the first one again, and a rewind starts from the first
// frame. (Its passes are copied once it has been converted whole, rather than converted
// again, through the wrapped decoder and the resampler, for every one.)
TEST(HighRateShortTest, ATinySoundLoopsPassForPass) {
  testsupport::InstallEveryDecoder();
  const std::vector<uint8_t> file = HighRateWave(535313, 41);  // converted at an uneven ratio
  for (int32_t chunk : {48000, 13}) {
    SCOPED_TRACE(testing::Message() << "reads of " << chunk << " frames");
    DecoderHandle* h = DecoderOpen(nullptr, file.data(), static_cast<uint32_t>(file.size()), 0);
    ASSERT_NE(h, nullptr);
    const int32_t length = DecoderLength(h);
    ASSERT_GT(length, 0);
    std::vector<int16_t> first(2 * static_cast<size_t>(length) + 64);
    ASSERT_EQ(DecoderRead(h, first.data(), static_cast<int32_t>(first.size() * 2), 0, 0),
              4 * length);
    ASSERT_EQ(DecoderRewind(h), 0);
    std::vector<int16_t> looped(2 * 48000);
    for (size_t at = 0; at < looped.size(); at += 2 * static_cast<size_t>(chunk)) {
      const int32_t frames = std::min<int32_t>(chunk, static_cast<int32_t>((looped.size() - at) / 2));
      ASSERT_EQ(DecoderRead(h, looped.data() + at, 4 * frames, 0, DECODER_READ_LOOP), 4 * frames);
    }
    for (size_t i = 0; i < looped.size(); ++i) {
      ASSERT_EQ(looped[i], first[i % (2 * static_cast<size_t>(length))]) << "sample " << i;
    }
    ASSERT_EQ(DecoderRewind(h), 0);
    std::vector<int16_t> again(first.size());
    ASSERT_EQ(DecoderRead(h, again.data(), static_cast<int32_t>(again.size() * 2), 0, 0),
              4 * length);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 2 * length, again.begin()));
    DecoderClose(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, HighRateTest,
                         ::testing::Values(Case{384000, 192000}, Case{352800, 176400},
                                           Case{768000, 192000}));

}  // namespace
