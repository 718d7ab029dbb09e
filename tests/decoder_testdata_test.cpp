// The test-data makers that every other test builds on: what they write must be exactly
// what their callers ask for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/testdata/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes& b, size_t at) {
  // The top byte is widened to uint32_t before its 24-bit shift so that a byte of 0x80 or more
  // does not shift into the sign bit of int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
std::string Id(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

TEST(TestData, PlainWaveLayout) {
  // Four samples in two channels are two frames, 8 bytes of data, giving 44 + 8 bytes in all.
  std::vector<int16_t> pcm = {1, -2, 0x1234, -32768};
  Bytes wav = testdata::MakeWave16(pcm, 2, 22050);
  ASSERT_EQ(wav.size(), 44u + 8u);
  EXPECT_EQ(Id(wav, 0), "RIFF");
  EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(Id(wav, 8), "WAVE");
  EXPECT_EQ(Id(wav, 12), "fmt ");
  EXPECT_EQ(Le32(wav, 16), 16u);
  EXPECT_EQ(Le16(wav, 20), 1);       // PCM
  EXPECT_EQ(Le16(wav, 22), 2);       // channels
  EXPECT_EQ(Le32(wav, 24), 22050u);  // rate
  // Byte rate is 22050 frames times 2 channels times 2 bytes.
  EXPECT_EQ(Le32(wav, 28), 22050u * 4);
  EXPECT_EQ(Le16(wav, 32), 4);
  EXPECT_EQ(Le16(wav, 34), 16);
  EXPECT_EQ(Id(wav, 36), "data");
  EXPECT_EQ(Le32(wav, 40), 8u);
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), testdata::PcmBytes(pcm));
  // The second sample sits at bytes 46 and 47: -2 is 0xFFFE, low byte first.
  EXPECT_EQ(wav[46], 0xFE);  // -2, little-endian
  EXPECT_EQ(wav[47], 0xFF);
}

TEST(TestData, WaveChunksPaddingAndOverrides) {
  testdata::WaveLayout layout;
  layout.channels = 1;
  layout.bits = 8;
  // The fmt body is 16 bytes, plus 2 for cbSize, plus the one extra byte: 19.
  layout.with_cb_size = true;
  layout.fmt_extra = {0xAB};  // fmt body of 19 bytes: odd
  layout.pad_fmt = false;
  layout.before_data = {{"LIST", {1, 2, 3}, true}, {"junk", {9}, false}};
  layout.pad_data = true;
  // data_size and riff_size are written as given, not computed from the 3 actual data bytes.
  layout.data_size = 1000;
  layout.riff_size = 7;
  Bytes wav = testdata::MakeWave(layout, {10, 20, 30});
  EXPECT_EQ(Le32(wav, 4), 7u);
  EXPECT_EQ(Le32(wav, 16), 19u);
  EXPECT_EQ(Le16(wav, 36), 1);     // cbSize
  EXPECT_EQ(wav[38], 0xAB);
  size_t at = 20 + 19;             // no pad after fmt
  EXPECT_EQ(Id(wav, at), "LIST");
  EXPECT_EQ(Le32(wav, at + 4), 3u);
  // LIST has an 8-byte header and a 3-byte body, and its third field asks for a pad byte, so it
  // takes 12 bytes.
  at += 8 + 3 + 1;                 // padded
  EXPECT_EQ(Id(wav, at), "junk");
  at += 8 + 1;                     // not padded
  EXPECT_EQ(Id(wav, at), "data");
  EXPECT_EQ(Le32(wav, at + 4), 1000u);
  // The data chunk is an 8-byte header, 3 bytes of data and one zero pad byte from pad_data.
  EXPECT_EQ(wav.size(), at + 8 + 3 + 1);
  EXPECT_EQ(wav.back(), 0);
}

TEST(TestData, ExtensibleWave) {
  testdata::WaveLayout layout;
  layout.extensible = true;
  layout.format_tag = 3;
  layout.channels = 6;
  layout.bits = 32;
  layout.rate = 48000;
  Bytes wav = testdata::MakeWave(layout, Bytes(24, 0));
  // 40 bytes of fmt body: 16, plus 2 for cbSize, plus the 22 that cbSize announces.
  EXPECT_EQ(Le32(wav, 16), 40u);
  EXPECT_EQ(Le16(wav, 20), 0xFFFE);
  // Block align is 6 channels times 4 bytes.
  EXPECT_EQ(Le16(wav, 32), 24);       // block align
  EXPECT_EQ(Le16(wav, 36), 22);       // cbSize
  EXPECT_EQ(Le16(wav, 38), 32);       // valid bits
  EXPECT_EQ(Le32(wav, 40), 0x3Fu);    // 5.1 mask
  // The sub-format's leading field carries format_tag, here 3.
  EXPECT_EQ(Le16(wav, 44), 3);        // sub-format: IEEE float
  // fmt begins at 20 and is 40 bytes long, so data starts at 60.
  EXPECT_EQ(Id(wav, 60), "data");
}

TEST(TestData, VorbisEncodesAreDeterministicAndDecodeToTheirFigures) {
  for (int channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    auto pcm = testdata::MusicLike(channels, 32000, 3001, 5);
    Bytes a = testdata::EncodeVorbis(pcm, channels, 32000, 0.3f, 77 + channels);
    // The same samples, quality and serial give byte-identical output.
    EXPECT_EQ(a, testdata::EncodeVorbis(pcm, channels, 32000, 0.3f, 77 + channels));
    ASSERT_GT(a.size(), 28u);
    EXPECT_EQ(Id(a, 0), "OggS");
    // The Ogg page header holds the serial number at offset 14.
    EXPECT_EQ(Le32(a, 14), static_cast<uint32_t>(77 + channels));  // serial number
    testdata::VorbisDecoded d = testdata::DecodeVorbis(a);
    ASSERT_TRUE(d.ok);
    // The decode returns exactly the 3001 frames given, not a count rounded to the codec's blocks.
    EXPECT_EQ(d.total_frames, 3001);
    ASSERT_EQ(d.links.size(), 1u);
    EXPECT_EQ(d.links[0].channels, channels);
    EXPECT_EQ(d.links[0].rate, 32000);
    EXPECT_EQ(d.links[0].pcm.size(), 3001u * channels);
  }
  EXPECT_NE(testdata::MusicLike(2, 44100, 100, 1), testdata::MusicLike(2, 44100, 100, 2));
  // Zero channels or a zero rate produce no stream at all.
  EXPECT_TRUE(testdata::EncodeVorbis({1, 2}, 0, 44100).empty());
  EXPECT_TRUE(testdata::EncodeVorbis({1, 2}, 2, 0).empty());
}

TEST(TestData, ChainsDecodeLinkByLink) {
  Bytes first = testdata::EncodeVorbis(testdata::Sine(2, 44100, 1500, 440.0), 2, 44100, 0.4f, 1);
  Bytes second = testdata::EncodeVorbisFloat(testdata::SineFloat(1, 22050, 900, 330.0), 1, 22050,
                                             0.4f, 2);
  testdata::VorbisDecoded d = testdata::DecodeVorbis(testdata::Chain({first, second}));
  ASSERT_TRUE(d.ok);
  // 1500 frames in the first link and 900 in the second make 2400; the first link's 3000 samples
  // are 1500 stereo frames.
  EXPECT_EQ(d.total_frames, 2400);
  ASSERT_EQ(d.links.size(), 2u);
  EXPECT_EQ(d.links[0].pcm.size(), 3000u);
  EXPECT_EQ(d.links[1].channels, 1);
  EXPECT_EQ(d.links[1].rate, 22050);
  EXPECT_EQ(d.links[1].pcm.size(), 900u);
  // Bytes that are not an Ogg stream decode with ok false.
  EXPECT_FALSE(testdata::DecodeVorbis(Bytes(100, 7)).ok);
}

TEST(TestData, FilesRoundTrip) {
  std::string path = testdata::TempPath(".bin");
  // Each call gives a new name, so tests writing temporary files do not collide.
  EXPECT_NE(path, testdata::TempPath(".bin"));
  Bytes bytes = {0, 1, 2, 255};
  ASSERT_TRUE(testdata::WriteFile(path, bytes));
  EXPECT_EQ(testdata::ReadFile(path), bytes);
  // Writing nothing truncates the file to empty.
  ASSERT_TRUE(testdata::WriteFile(path, {}));
  EXPECT_TRUE(testdata::ReadFile(path).empty());
  std::remove(path.c_str());
  // The parent directories do not exist, since the file was just removed, and WriteFile reports
  // false rather than creating them.
  EXPECT_FALSE(testdata::WriteFile(path + "/not-a-directory/x", bytes));
}

}  // namespace
