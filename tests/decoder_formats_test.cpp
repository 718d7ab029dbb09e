// The FLAC and libsndfile decoders against the libraries' own decodes of files made here
// by Debian's encoders: the same samples in file and memory mode, the length, looping
// reads that wrap to the first sample, and rewinds.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "tests/support/format_files.h"
#include "tools/testdata/testdata.h"

namespace {

using testsupport::Format;
using Pcm = std::vector<int16_t>;

struct Case {
  Format format;
  int channels;
  int rate;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << testsupport::FormatName(c.format) << " " << c.channels << " ch " << c.rate << " Hz";
}

Pcm ReadAll(DecoderHandle* h, int32_t bytes, uint32_t flags, int32_t* got) {
  Pcm out(static_cast<size_t>(bytes) / 2 + 1, 0);
  *got = DecoderRead(h, out.data(), bytes, 0, flags);
  out.resize(*got > 0 ? static_cast<size_t>(*got) / 2 : 0);
  return out;
}

class FormatDecoderTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    testsupport::InstallEveryDecoder();
  }
};

TEST_P(FormatDecoderTest, DecodesWhatTheLibraryDecodesInBothModesLoopsAndRewinds) {
  const Case& c = GetParam();
  const size_t frames = static_cast<size_t>(c.rate) * 13 / 10;
  const Pcm source = testdata::MusicLike(c.channels, c.rate, frames, 11);
  const std::vector<uint8_t> file = testsupport::EncodeFormat(c.format, source, c.channels, c.rate);
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  const std::string path = testdata::TempPath(".snd");
  ASSERT_TRUE(testdata::WriteFile(path, file));
  // The library does not know the vendor GUID at all: there the source is the reference.
  const testsupport::Decoded reference =
      c.format == Format::WaveOddGuid ? testsupport::Decoded{true, c.channels, c.rate, source}
                                      : testsupport::LibraryDecode(path);
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(reference.channels, c.channels);
  if (testsupport::FormatLossless(c.format)) {
    Pcm exact = source;
    if (c.format == Format::Wave12In16) {
      for (int16_t& s : exact) s = static_cast<int16_t>(s & ~0xF);
    }
    EXPECT_TRUE(reference.pcm == exact) << "the library's decode is not the source";
  }
  const int32_t ref_frames = static_cast<int32_t>(reference.pcm.size() / c.channels);
  if (c.format == Format::Mp3 || testsupport::FormatLossless(c.format)) {
    // MP3: the encoder's delay and padding, which its header records, are left out.
    EXPECT_EQ(ref_frames, static_cast<int32_t>(frames)) << "not the length that went in";
  }
  const int32_t frame_bytes = 2 * c.channels;

  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory mode" : "file mode");
    DecoderHandle* h = memory ? DecoderOpen(nullptr, file.data(), static_cast<uint32_t>(file.size()), 0)
                              : DecoderOpen(path.c_str(), nullptr, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->ops, &OggDecoderOps);
    EXPECT_EQ(DecoderChannels(h), c.channels);
    EXPECT_EQ(DecoderRate(h), reference.rate);
    if (c.format == Format::WaveMp3) {
      // MP3 inside WAVE declares a length the decode may fall short of.
      EXPECT_GE(DecoderLength(h), ref_frames);
    } else {
      EXPECT_EQ(DecoderLength(h), ref_frames);
    }

    int32_t got = 0;
    Pcm whole = ReadAll(h, (ref_frames + 4096) * frame_bytes, 0, &got);
    EXPECT_EQ(got, ref_frames * frame_bytes);
    EXPECT_TRUE(whole == reference.pcm) << "the decode differs from the library's";
    ReadAll(h, 4096, 0, &got);
    EXPECT_EQ(got, 0) << "data after the end";

    // A looping read goes on with the first sample right after the last one.
    ASSERT_EQ(DecoderRewind(h), 0);
    const int32_t extra = 3000;
    Pcm looped = ReadAll(h, (ref_frames + extra) * frame_bytes, DECODER_READ_LOOP, &got);
    ASSERT_EQ(got, (ref_frames + extra) * frame_bytes);
    EXPECT_TRUE(std::equal(reference.pcm.begin(), reference.pcm.end(), looped.begin()));
    EXPECT_TRUE(std::equal(reference.pcm.begin(), reference.pcm.begin() + extra * c.channels,
                           looped.begin() + reference.pcm.size()))
        << "the loop does not go on with the first samples";

    // A rewind in the middle starts again from the first sample; a request of less than
    // one frame gives nothing.
    ASSERT_EQ(DecoderRewind(h), 0);
    Pcm start = ReadAll(h, 1000 * frame_bytes, 0, &got);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), reference.pcm.begin()));
    EXPECT_EQ(DecoderRead(h, start.data(), frame_bytes - 1, 0, DECODER_READ_LOOP), 0);
    DecoderClose(h);
  }
  unlink(path.c_str());
}

// A sound shorter than a read, looped: one read holds many passes, each the same as the
// whole decode, and the next read goes on where the last one stopped.
TEST_P(FormatDecoderTest, AShortSoundLoopsManyTimesInOneRead) {
  const Case& c = GetParam();
  const size_t frames = 300;
  const Pcm source = testdata::MusicLike(c.channels, c.rate, frames, 5);
  const std::vector<uint8_t> file = testsupport::EncodeFormat(c.format, source, c.channels, c.rate);
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  DecoderHandle* h = DecoderOpen(nullptr, file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_NE(h, nullptr);
  const int32_t frame_bytes = 2 * c.channels;
  int32_t got = 0;
  const Pcm pass = ReadAll(h, 65536 * frame_bytes, 0, &got);
  ASSERT_GT(got, 0);
  ASSERT_EQ(DecoderRewind(h), 0);
  const int32_t first = 7 * got + 5 * frame_bytes, second = 3 * got;
  Pcm looped = ReadAll(h, first, DECODER_READ_LOOP, &got);
  ASSERT_EQ(got, first);
  const Pcm more = ReadAll(h, second, DECODER_READ_LOOP, &got);
  ASSERT_EQ(got, second);
  looped.insert(looped.end(), more.begin(), more.end());
  for (size_t i = 0; i < looped.size(); ++i) {
    ASSERT_EQ(looped[i], pass[i % pass.size()]) << "sample " << i;
  }
  DecoderClose(h);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatDecoderTest,
    ::testing::Values(Case{Format::Flac, 2, 44100}, Case{Format::Flac, 1, 48000},
                      Case{Format::OggFlac, 2, 48000}, Case{Format::Opus, 2, 48000},
                      Case{Format::Opus, 1, 44100}, Case{Format::Mp3, 2, 44100},
                      Case{Format::Mp3, 1, 48000}, Case{Format::WaveMuLaw, 2, 48000},
                      Case{Format::WaveALaw, 1, 22050}, Case{Format::WaveImaAdpcm, 2, 48000},
                      Case{Format::WaveMsAdpcm, 2, 44100}, Case{Format::WaveMp3, 2, 44100},
                      Case{Format::Wave12In16, 2, 48000}, Case{Format::Wave20In24, 2, 48000},
                      Case{Format::WaveOddGuid, 2, 48000}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(testsupport::FormatName(info.param.format)) + "_" +
             std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.rate);
    });

}  // namespace
