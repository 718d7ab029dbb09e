// The RIFF/WAVE walk: where it finds the format and the samples, and that it never reads
// outside the image. Every image is copied into a block of exactly its size, so that a read
// past the end shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/sound_internal.h"
#include "tools/testdata/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Parsed {
  std::unique_ptr<uint8_t[]> image;  // the exact-size copy that was parsed
  WaveParseResult result;
  WaveImage wave;
  int64_t data_offset;  // offset of the first sample byte in the image, -1 if none
};

Parsed Parse(const Bytes& image) {
  Parsed parsed{};
  parsed.image.reset(new uint8_t[image.empty() ? 1 : image.size()]);
  if (!image.empty()) std::memcpy(parsed.image.get(), image.data(), image.size());
  parsed.result = WaveImageParse(parsed.image.get(), image.size(), &parsed.wave);
  parsed.data_offset =
      parsed.result == WaveParseResult::Ok ? parsed.wave.data - parsed.image.get() : -1;
  return parsed;
}

Bytes Samples(size_t bytes) {
  Bytes data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

void Put32(Bytes& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

testdata::WaveChunk Chunk(const std::string& id, size_t bytes, bool pad = true) {
  return testdata::WaveChunk{id, Bytes(bytes, 'A'), pad};
}

// A wave layout from the defaults and a few changes.
testdata::WaveLayout Layout(const std::function<void(testdata::WaveLayout&)>& change = nullptr) {
  testdata::WaveLayout layout;
  if (change) change(layout);
  return layout;
}
using S = testdata::WaveLayout&;

// Images that load, and where their samples begin.
struct GoodCase {
  const char* name;
  testdata::WaveLayout layout;
  size_t data_bytes;
  int64_t data_offset;
};

TEST(WaveImage, FindsTheDataChunk) {
  const GoodCase cases[] = {
      {"16-byte format, data at once", Layout(), 400, 44},
      {"chunks before data", Layout([](S s) { s.before_data = {Chunk("LIST", 10), Chunk("fact", 4)}; }), 400,
       44 + 18 + 12},
      {"odd chunk padded", Layout([](S s) { s.before_data = {Chunk("junk", 7, true)}; }), 400, 44 + 16},
      {"odd chunk unpadded", Layout([](S s) { s.before_data = {Chunk("junk", 7, false)}; }), 400, 44 + 15},
      // The size of the second chunk (65 = 'A') makes both readings look like ids.
      {"odd chunk unpadded, then LIST",
       Layout([](S s) { s.before_data = {Chunk("junk", 5, false), Chunk("LIST", 65)}; }), 400, 44 + 13 + 74},
      {"odd chunk padded, then LIST",
       Layout([](S s) { s.before_data = {Chunk("junk", 5, true), Chunk("LIST", 65)}; }), 400, 44 + 14 + 74},
      {"odd format record padded",
       Layout([](S s) { s.with_cb_size = true, s.fmt_extra = {9}, s.pad_fmt = true; }), 400, 44 + 3 + 1},
      {"odd format record unpadded",
       Layout([](S s) { s.with_cb_size = true, s.fmt_extra = {9}, s.pad_fmt = false; }), 400, 44 + 3},
      {"extensible format", Layout([](S s) { s.extensible = true; }), 400, 44 + 24},
      {"chunks after data", Layout([](S s) { s.after_data = {Chunk("LIST", 9)}; }), 400, 44},
      {"odd data chunk", Layout([](S s) { s.channels = 1, s.bits = 8; }), 401, 44},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes samples = Samples(c.data_bytes);
    Parsed parsed = Parse(testdata::MakeWave(c.layout, samples));
    ASSERT_EQ(parsed.result, WaveParseResult::Ok);
    EXPECT_EQ(parsed.data_offset, c.data_offset);
    ASSERT_EQ(parsed.wave.data_bytes, c.data_bytes);
    EXPECT_EQ(0, std::memcmp(parsed.wave.data, samples.data(), c.data_bytes));
    EXPECT_EQ(parsed.wave.format.Format.nChannels, c.layout.channels);
    EXPECT_EQ(parsed.wave.format.Format.nSamplesPerSec, c.layout.rate);
  }
}

TEST(WaveImage, ImagesThatAreNotRiffGoToTheDecoders) {
  for (const Bytes& image : {Bytes{}, Bytes{'R', 'I', 'F'}, Bytes{'O', 'g', 'g', 'S', 0, 2}}) {
    EXPECT_EQ(Parse(image).result, WaveParseResult::NotRiff);
  }
}

// Broken and cut-off images fail; none of them may read past its end.
TEST(WaveImage, BrokenImagesFail) {
  const Bytes good = testdata::MakeWave16(std::vector<int16_t>(100, 1000), 2, 44100);
  ASSERT_EQ(good.size(), 44u + 200u);
  struct BadCase {
    const char* name;
    Bytes image;
  };
  std::vector<BadCase> cases;
  for (size_t cut : {4, 8, 12, 16, 19, 20, 35, 36, 40, 43}) {
    cases.push_back({"cut", Bytes(good.begin(), good.begin() + cut)});
  }
  Bytes no_fmt = good;
  std::memcpy(&no_fmt[12], "LIST", 4);
  cases.push_back({"no fmt at 12", no_fmt});
  Bytes small_format = good;
  Put32(small_format, 16, 14);
  cases.push_back({"format record of 14 bytes", small_format});
  Bytes huge_format = good;
  Put32(huge_format, 16, 1000);
  cases.push_back({"format record past the end", huge_format});
  Bytes no_data = good;
  std::memcpy(&no_data[36], "junk", 4);
  cases.push_back({"walk runs out without data", no_data});
  Bytes runaway = testdata::MakeWave(Layout([](S s) { s.before_data = {Chunk("junk", 8)}; }), Samples(16));
  Put32(runaway, 40, 0xFFFFFFF0u);
  cases.push_back({"chunk size past the end", runaway});
  Bytes odd_runaway = testdata::MakeWave(Layout([](S s) { s.before_data = {Chunk("junk", 8)}; }), Samples(16));
  Put32(odd_runaway, 40, 0xFFFFFFFFu);
  cases.push_back({"odd chunk size past the end", odd_runaway});
  Bytes at_end = testdata::MakeWave(Layout([](S s) { s.before_data = {Chunk("junk", 7, false)}; }), {});
  at_end.resize(at_end.size() - 8);  // the odd chunk ends the image
  cases.push_back({"odd chunk ends the image", at_end});

  for (const BadCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.image.size()));
    EXPECT_EQ(Parse(c.image).result, WaveParseResult::Invalid);
  }
}

// A data chunk that claims more than the image holds gives what is there, in whole frames.
TEST(WaveImage, DataChunkPastTheEndKeepsWholeFrames) {
  struct Case {
    size_t present;
    uint32_t declared;
    uint32_t expected;
  };
  for (const Case& c : {Case{101, 400, 100}, Case{400, 0xFFFFFFFFu, 400}, Case{3, 8, 0}}) {
    SCOPED_TRACE(c.present);
    Bytes image = testdata::MakeWave(Layout([&](S s) { s.data_size = c.declared; }), Samples(c.present));
    image.resize(44 + c.present);
    Parsed parsed = Parse(image);
    ASSERT_EQ(parsed.result, WaveParseResult::Ok);
    EXPECT_EQ(parsed.wave.data_bytes, c.expected);
  }
}

// The device gets a copy of the format record that claims no bytes the record lacks.
TEST(WaveImage, FormatCopyNeverClaimsMoreThanTheRecord) {
  Bytes samples = Samples(64);
  // 18-byte record whose cbSize claims an extensible tail that is not there.
  Bytes lying = testdata::MakeWave(Layout([](S s) { s.with_cb_size = true; }), samples);
  lying[20] = 0xFE;
  lying[21] = 0xFF;
  lying[36] = 22;
  Parsed parsed = Parse(lying);
  ASSERT_EQ(parsed.result, WaveParseResult::Ok);
  EXPECT_EQ(parsed.wave.format.Format.cbSize, 0);
  EXPECT_EQ(parsed.wave.format.dwChannelMask, 0u);

  Parsed sixteen = Parse(testdata::MakeWave(Layout(), samples));
  ASSERT_EQ(sixteen.result, WaveParseResult::Ok);
  EXPECT_EQ(sixteen.wave.format.Format.cbSize, 0);

  Parsed extensible = Parse(testdata::MakeWave(Layout([](S s) { s.channels = 6, s.extensible = true; }), samples));
  ASSERT_EQ(extensible.result, WaveParseResult::Ok);
  EXPECT_EQ(extensible.wave.format.Format.cbSize, 22);
  EXPECT_EQ(extensible.wave.format.dwChannelMask, 0x3Fu);
  EXPECT_EQ(extensible.wave.format.SubFormat[0], 1);
}

}  // namespace
