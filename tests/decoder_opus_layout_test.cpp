// Multichannel Ogg Opus (channel mapping family 1) decodes in the channel order of WAVE's
// channel mask, which the mixer's fold takes: a sound in one channel of the WAVE that
// opusenc encoded comes out of that channel alone. Tiny packets (2.5 ms) keep the length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/ogg_decoder.h"
#include "decoders/sndfile_decoder.h"
#include "tests/support/decoders.h"
#include "runtime/private_heap.h"
#include "tests/support/format_files.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = kRate / 2;

struct Case {
  int channels;
  const char* framesize;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.channels << " ch, " << c.framesize << " ms"; }

class OpusLayoutTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    testsupport::InstallEveryDecoder();
  }
};

TEST_P(OpusLayoutTest, EachChannelComesOutWhereItWentIn) {
  const Case& c = GetParam();
  const std::string in = testdata::TempPath(".wav"), out = testdata::TempPath(".opus");
  for (int sounding = 0; sounding < c.channels; ++sounding) {
    SCOPED_TRACE("channel " + std::to_string(sounding));
    std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * c.channels, 0);
    for (int i = 0; i < kFrames; ++i) {
      pcm[static_cast<size_t>(i) * c.channels + sounding] =
          static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * 440 * i / kRate));
    }
    testdata::WaveLayout layout;
    layout.channels = static_cast<uint16_t>(c.channels);
    layout.rate = kRate;
    layout.extensible = true;  // the default mask for the count: the usual surround layout
    ASSERT_TRUE(testdata::WriteFile(in, testdata::MakeWave(layout, testdata::PcmBytes(pcm))));
    ASSERT_TRUE(testsupport::RunQuiet(std::string("opusenc --quiet --bitrate 256 --framesize ") +
                                      c.framesize + " " + in + " " + out));
    DecoderHandle* h = DecoderOpen(out.c_str(), nullptr, 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DecoderChannels(h), c.channels);
    EXPECT_EQ(DecoderLength(h), kFrames);
    std::vector<int16_t> got(static_cast<size_t>(kFrames + 4096) * c.channels);
    const int32_t bytes = DecoderRead(h, got.data(), static_cast<int32_t>(got.size() * 2), 0, 0);
    EXPECT_EQ(bytes, kFrames * c.channels * 2) << "not the length that went in";
    std::vector<double> energy(static_cast<size_t>(c.channels), 0);
    for (int i = 0; i < bytes / 2; ++i) energy[static_cast<size_t>(i % c.channels)] += std::abs(got[static_cast<size_t>(i)]);
    // The low-frequency channel is coded narrow: the tone comes through weaker there, but
    // far above what leaks into any other channel.
    const double heard = energy[static_cast<size_t>(sounding)];
    EXPECT_GT(heard, 200.0 * kFrames) << "silent";
    for (int ch = 0; ch < c.channels; ++ch) {
      if (ch != sounding) {
        EXPECT_LT(energy[static_cast<size_t>(ch)] * 10, heard) << "sound in channel " << ch;
      }
    }
    DecoderClose(h);
  }
  unlink(in.c_str());
  unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Layouts, OpusLayoutTest,
                         ::testing::Values(Case{3, "20"}, Case{5, "20"}, Case{6, "2.5"},
                                           Case{7, "20"}, Case{8, "20"}));

}  // namespace

namespace {

class OpusDamageTest : public OpusLayoutTest {};

// An Ogg Opus stream with bytes flipped in its middle and its last page cut short (the
// library can then not tell its length) opens, and plays its intact start as the whole
// stream does.
TEST_F(OpusDamageTest, PlaysItsIntactPart) {
  const std::string in = testdata::TempPath(".wav"), out = testdata::TempPath(".opus");
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, 2 * kRate, 3);
  ASSERT_TRUE(testdata::WriteFile(in, testdata::MakeWave16(pcm, 2, kRate)));
  ASSERT_TRUE(testsupport::RunQuiet("opusenc --quiet --bitrate 32 " + in + " " + out));
  std::vector<uint8_t> file = testdata::ReadFile(out);
  ASSERT_GT(file.size(), 4000u);
  auto decode = [](const std::vector<uint8_t>& bytes, int32_t* length) {
    std::vector<int16_t> got;
    DecoderHandle* h = DecoderOpen(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    if (h == nullptr) return got;
    *length = DecoderLength(h);
    got.resize(static_cast<size_t>(4 * kRate));
    const int32_t n = DecoderRead(h, got.data(), static_cast<int32_t>(got.size() * 2), 0, 0);
    got.resize(n > 0 ? static_cast<size_t>(n) / 2 : 0);
    DecoderClose(h);
    return got;
  };
  int32_t whole_length = 0, damaged_length = 0;
  const std::vector<int16_t> whole = decode(file, &whole_length);
  ASSERT_EQ(whole_length, 2 * kRate);
  for (size_t i = file.size() * 2 / 3; i < file.size() * 2 / 3 + 300; i += 17) file[i] ^= 0x5A;
  file.resize(file.size() - 150);
  const std::vector<int16_t> damaged = decode(file, &damaged_length);
  ASSERT_GT(damaged_length, kRate / 2) << "the intact part is not played";
  EXPECT_EQ(damaged.size(), 2 * static_cast<size_t>(damaged_length)) << "not the length it tells";
  const size_t intact = static_cast<size_t>(kRate);  // the first second: well before the damage
  ASSERT_GE(damaged.size(), intact);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<long>(intact), damaged.begin()));
  unlink(in.c_str());
  unlink(out.c_str());
}

}  // namespace
