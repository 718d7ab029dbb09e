// MP3 streams as real files have them, each decoded as libmpg123 decodes the file on its
// own (open, read to the end: what its command-line player writes): tags of every ID3v2
// version before the audio, stray bytes and a lone frame of another rate before the first
// frame, low rates, and a stream cut short after its encoder's header.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// An MP3 of `frames` frames of music-like sound made by lame at `rate`.
Bytes Lame(int channels, int rate, size_t frames) {
  const Pcm pcm = testdata::MusicLike(channels, rate, frames, 7);
  const std::string in = testdata::TempPath(".wav"), out = testdata::TempPath(".mp3");
  Bytes result;
  if (testdata::WriteFile(in, testdata::MakeWave16(pcm, channels, rate)) &&
      testsupport::RunQuiet("lame --quiet -V 4 " + in + " " + out)) {
    result = testdata::ReadFile(out);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return result;
}

void Syncsafe(Bytes* b, uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) b->push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
}
void Be32(Bytes* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}

// An ID3v2.2 tag: three-letter frame names, 24-bit sizes.
Bytes Id3v22() {
  Bytes frames;
  for (const char* text : {"TT2", "TP1", "TAL"}) {
    frames.insert(frames.end(), text, text + 3);
    const std::string value = std::string("\0a title", 8);
    frames.push_back(0);
    frames.push_back(0);
    frames.push_back(static_cast<uint8_t>(value.size()));
    frames.insert(frames.end(), value.begin(), value.end());
  }
  Bytes tag = {'I', 'D', '3', 2, 0, 0};
  Syncsafe(&tag, static_cast<uint32_t>(frames.size()));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

// An ID3v2.3 (or 2.4) tag whose frames are flagged compressed, encrypted and grouped: their
// bodies are bytes no reader can take for text, among them what looks like MPEG sync.
Bytes Id3v2FlaggedFrames(int version) {
  Bytes frames;
  const uint16_t flags[3] = {0x0080, 0x0040, 0x0020};  // v2.3: compressed, encrypted, grouped
  const uint16_t flags24[3] = {0x0008, 0x0004, 0x0040};
  const char* names[3] = {"APIC", "PRIV", "TXXX"};
  for (int i = 0; i < 3; ++i) {
    Bytes body;
    if (i == 0) Be32(&body, 4000);  // compressed: the size before compression first
    for (int k = 0; k < 300; ++k) body.push_back(static_cast<uint8_t>(k % 3 == 0 ? 0xFF : 0xE0 + k));
    frames.insert(frames.end(), names[i], names[i] + 4);
    if (version == 4) Syncsafe(&frames, static_cast<uint32_t>(body.size()));
    else Be32(&frames, static_cast<uint32_t>(body.size()));
    const uint16_t f = version == 4 ? flags24[i] : flags[i];
    frames.push_back(static_cast<uint8_t>(f >> 8));
    frames.push_back(static_cast<uint8_t>(f));
    frames.insert(frames.end(), body.begin(), body.end());
  }
  Bytes tag = {'I', 'D', '3', static_cast<uint8_t>(version), 0, 0};
  Syncsafe(&tag, static_cast<uint32_t>(frames.size()));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

// Bytes before the first frame as damaged files have them: stray bytes, a frame header
// whose rate differs from the stream's with a body of noise, and a header cut short.
Bytes Junk(const Bytes& mp3) {
  Bytes junk;
  for (int i = 0; i < 777; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
  const uint8_t other_rate[4] = {0xFF, 0xFB, static_cast<uint8_t>((mp3[2] & 0xF3) ^ 0x04), mp3[3]};
  junk.insert(junk.end(), other_rate, other_rate + 4);
  for (int i = 0; i < 300; ++i) junk.push_back(static_cast<uint8_t>(i * 13));
  junk.push_back(0xFF);
  junk.push_back(0xFB);
  return junk;
}

// What libmpg123 decodes from the file on its own, 16-bit at the stream's first layout.
struct Reference {
  long rate = 0;
  int channels = 0;
  Pcm pcm;
};
Reference LibraryDecode(const std::string& path) {
  Reference ref;
  mpg123_handle* mpg = mpg123_new(nullptr, nullptr);
  int encoding = 0;
  mpg123_param(mpg, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  if (mpg123_open(mpg, path.c_str()) == MPG123_OK &&
      mpg123_getformat(mpg, &ref.rate, &ref.channels, &encoding) == MPG123_OK) {
    mpg123_format_none(mpg);
    mpg123_format(mpg, ref.rate, ref.channels, MPG123_ENC_SIGNED_16);
    std::vector<unsigned char> block(1 << 16);
    for (;;) {
      size_t got = 0;
      const int result = mpg123_read(mpg, block.data(), block.size(), &got);
      const auto* samples = reinterpret_cast<const int16_t*>(block.data());
      ref.pcm.insert(ref.pcm.end(), samples, samples + got / 2);
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
  }
  mpg123_close(mpg);
  mpg123_delete(mpg);
  return ref;
}

struct Case {
  const char* name;
  int channels;
  int rate;
  size_t frames;
  int tag;          // 0: none, 2, 3, 4: an ID3v2 tag of that version
  bool junk;        // stray bytes and a frame of another rate before the first frame
  size_t cut_to;    // the file cut to this many bytes (0: whole)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Mp3StreamTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    testsupport::InstallEveryDecoder();
  }
};

TEST_P(Mp3StreamTest, DecodesWhatTheLibraryDecodesFromTheFile) {
  const Case& c = GetParam();
  const Bytes mp3 = Lame(c.channels, c.rate, c.frames);
  ASSERT_GT(mp3.size(), 1000u) << "lame failed";
  Bytes file;
  if (c.tag == 2) file = Id3v22();
  if (c.tag == 3 || c.tag == 4) file = Id3v2FlaggedFrames(c.tag);
  if (c.junk) {
    const Bytes junk = Junk(mp3);
    file.insert(file.end(), junk.begin(), junk.end());
  }
  file.insert(file.end(), mp3.begin(), mp3.end());
  if (c.cut_to > 0) file.resize(c.cut_to);
  const std::string path = testdata::TempPath(".mp3");
  ASSERT_TRUE(testdata::WriteFile(path, file));
  const Reference ref = LibraryDecode(path);
  ASSERT_EQ(ref.rate, c.rate);
  ASSERT_EQ(ref.channels, c.channels);
  ASSERT_GT(ref.pcm.size(), static_cast<size_t>(c.rate / 10));

  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    DecoderHandle* h = memory ? DecoderOpen(nullptr, file.data(), static_cast<uint32_t>(file.size()), 0)
                              : DecoderOpen(path.c_str(), nullptr, 0, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DecoderRate(h), c.rate);
    EXPECT_EQ(DecoderChannels(h), c.channels);
    EXPECT_EQ(DecoderLength(h), static_cast<int32_t>(ref.pcm.size() / c.channels));
    for (int pass = 0; pass < 2; ++pass) {
      Pcm got(ref.pcm.size() + 4096);
      const int32_t bytes = DecoderRead(h, got.data(), static_cast<int32_t>(got.size() * 2), 0, 0);
      got.resize(bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0);
      size_t first_diff = got.size();
      int max_diff = 0;
      for (size_t i = 0; i < got.size() && i < ref.pcm.size(); ++i) {
        const int d = std::abs(got[i] - ref.pcm[i]);
        if (d > 0 && first_diff == got.size()) first_diff = i;
        max_diff = std::max(max_diff, d);
      }
      EXPECT_TRUE(got == ref.pcm) << "pass " << pass << ": " << got.size() / c.channels
                                  << " frames against " << ref.pcm.size() / c.channels
                                  << ", first difference at sample " << first_diff
                                  << ", largest " << max_diff;
      ASSERT_EQ(DecoderRewind(h), 0);
    }
    DecoderClose(h);
  }
  unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mp3StreamTest,
    ::testing::Values(Case{"id3v22_tag_22050_mono", 1, 22050, 30000, 2, false, 0},
                      Case{"id3v23_flagged_frames_32000_stereo", 2, 32000, 40000, 3, false, 0},
                      Case{"id3v24_flagged_frames_and_junk", 2, 32000, 40000, 4, true, 0},
                      Case{"junk_and_other_rate_frame_first", 2, 44100, 50000, 0, true, 0},
                      Case{"mono_11025", 1, 11025, 30000, 0, false, 0},
                      Case{"mpeg2_22050_stereo_tagged", 2, 22050, 40000, 3, false, 0},
                      Case{"cut_short_after_its_header_22050", 1, 22050, 60000, 0, false, 6000}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
