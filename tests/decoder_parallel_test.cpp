// The whole decode shared among threads: the same bytes as the sequential read, the handle
// left where the sequential read leaves it, and the sequential way wherever sameness
// cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/ogg_decoder.h"
#include "decoders/ogg_parallel_decode.h"
#include "runtime/private_heap.h"
#include "tests/support/ogg_damage.h"
#include "tools/testdata/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xA5;

Bytes Encode(int channels, int rate, size_t frames, int serial = 1, uint32_t seed = 3) {
  return testdata::EncodeVorbis(testdata::MusicLike(channels, rate, frames, seed), channels, rate,
                                0.4f, serial);
}

// libvorbisfile's own decode of every link, one after another, as bytes.
Bytes Reference(const Bytes& image) {
  Bytes all;
  for (const auto& link : testdata::DecodeVorbis(image).links) {
    Bytes part = testdata::PcmBytes(link.pcm);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The same stream with `shift` added to the granule position of every audio page, as in a
// stream cut out of a longer broadcast: it no longer starts at position 0.
Bytes ShiftGranules(Bytes ogg, int64_t shift) {
  size_t at = 0;
  while (at + 27 <= ogg.size() && std::memcmp(&ogg[at], "OggS", 4) == 0) {
    uint8_t* page = &ogg[at];
    size_t bytes = 27 + page[26];
    if (at + bytes > ogg.size()) break;
    for (int s = 0; s < page[26]; ++s) bytes += page[27 + s];
    if (at + bytes > ogg.size()) break;
    int64_t granule;
    std::memcpy(&granule, page + 6, 8);
    if (granule > 0) {
      granule += shift;
      std::memcpy(page + 6, &granule, 8);
      const uint32_t crc = testsupport::OggPageCrc(page, bytes);
      std::memcpy(page + 22, &crc, 4);
    }
    at += bytes;
  }
  return ogg;
}

struct ReadResult {
  Bytes buffer;  // the whole destination, pre-filled with kUntouched
  int32_t got;
};

ReadResult Read(DecoderHandle* h, int32_t bytes, uint32_t flags = 0) {
  ReadResult r{Bytes(static_cast<size_t>(bytes > 0 ? bytes : 1), kUntouched), 0};
  r.got = DecoderRead(h, r.buffer.data(), bytes, 0, flags);
  return r;
}

class ParallelDecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(0, 0);
    OggDecoderInstall();
  }
  void TearDown() override { OggParallelSetThreads(0); }

  static DecoderHandle* OpenMemory(const Bytes& image) {
    return DecoderOpen(nullptr, image.data(), static_cast<uint32_t>(image.size()), 0);
  }

  // One read of `bytes` from a fresh handle with the given thread setting, followed by one
  // more read of `after` bytes (with `after_flags`) to show where the handle was left.
  struct Run {
    ReadResult first;
    ReadResult next;
    bool parallel;  // the first read was served in parallel
  };
  static Run Decode(const Bytes& image, unsigned threads, int32_t bytes, int32_t after,
                    uint32_t after_flags = 0) {
    OggParallelSetThreads(threads);
    DecoderHandle* h = OpenMemory(image);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    const uint64_t served = OggParallelReadsServed();
    Run run;
    run.first = Read(h, bytes);
    run.parallel = OggParallelReadsServed() != served;
    OggParallelSetThreads(1);
    run.next = Read(h, after, after_flags);
    DecoderClose(h);
    return run;
  }
};

// Split decodes give exactly the sequential bytes, touch nothing past them, and leave the
// handle at the same place: at the end of a whole stream, or right after a capped read.
TEST_F(ParallelDecodeTest, SameBytesAndSamePlaceAsTheSequentialRead) {
  struct Case {
    const char* name;
    int channels, rate;
    std::vector<size_t> links;  // frames of each chained link
    unsigned threads;
    int64_t cap;  // bytes asked for; -1 for the whole stream
    int64_t granule_shift = 0;  // added to the granule positions of every link
    bool loud = false;          // full-scale tones, so that the decoded samples clip
  };
  const Case cases[] = {
      {"mono, odd length", 1, 22050, {100003}, 2, -1},
      {"stereo, three segments", 2, 44100, {131071}, 3, -1},
      {"six channels, four segments", 6, 48000, {70001}, 4, -1},
      {"chained stereo, segments across links", 2, 44100, {40000, 17, 52111, 33333}, 4, -1},
      {"chained mono, more threads than the cap", 1, 32000, {50001, 60001}, 64, -1},
      {"stereo, capped mid-stream", 2, 44100, {131071}, 3, 4 * 90001},
      {"six channels, cap not a whole frame", 6, 48000, {70001}, 2, 12 * 50000 + 7},
      {"mono, request beyond the stream", 1, 22050, {100003}, 2, 2 * 100003 + 4096},
      {"stereo starting at a later granule position", 2, 44100, {90001}, 3, -1, 123457},
      {"chain of links starting at later positions", 1, 44100, {40001, 50001}, 4, -1, 99999},
      {"stereo at full scale, clipping", 2, 44100, {70001}, 2, -1, 0, true},
      {"mono at full scale, clipping", 1, 48000, {70001}, 3, -1, 0, true},
      {"three channels at full scale, clipping", 3, 32000, {50001}, 2, -1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> links;
    for (size_t i = 0; i < c.links.size(); ++i) {
      const int serial = static_cast<int>(i + 1);
      Bytes link = c.loud ? testdata::EncodeVorbis(testdata::Sine(c.channels, c.rate, c.links[i],
                                                                  997.0, 1.0),
                                                   c.channels, c.rate, 0.4f, serial)
                          : Encode(c.channels, c.rate, c.links[i], serial,
                                   static_cast<uint32_t>(i + 5));
      links.push_back(ShiftGranules(std::move(link), c.granule_shift));
      ASSERT_FALSE(links.back().empty());
    }
    const Bytes image = links.size() == 1 ? links[0] : testdata::Chain(links);
    const Bytes reference = Reference(image);
    size_t frames = 0;
    for (size_t f : c.links) frames += f;
    if (c.granule_shift == 0) {
      ASSERT_EQ(reference.size(), 2 * c.channels * frames);
    }
    ASSERT_GT(reference.size(), 0u);

    const int32_t whole = static_cast<int32_t>(reference.size());
    const int32_t bytes = c.cap < 0 ? whole : static_cast<int32_t>(c.cap);
    const int32_t rest = whole + 8192;
    const Run sequential = Decode(image, 1, bytes, rest);
    const Run parallel = Decode(image, c.threads, bytes, rest);
    EXPECT_FALSE(sequential.parallel);
    EXPECT_TRUE(parallel.parallel);

    const int32_t frame_bytes = 2 * c.channels;
    const int32_t expected = std::min(bytes / frame_bytes * frame_bytes, whole);
    EXPECT_EQ(sequential.first.got, expected);
    EXPECT_EQ(parallel.first.got, expected);
    EXPECT_TRUE(parallel.first.buffer == sequential.first.buffer);  // bytes past `got` too
    EXPECT_TRUE(std::equal(parallel.first.buffer.begin(),
                           parallel.first.buffer.begin() + expected, reference.begin()));
    if (c.loud) {
      // The decoded tone overshoots full scale: some samples were clipped.
      size_t clipped = 0;
      for (size_t i = 0; i + 1 < reference.size(); i += 2) {
        const int16_t v = static_cast<int16_t>(reference[i] | reference[i + 1] << 8);
        clipped += v == 32767 || v == -32768;
      }
      EXPECT_GT(clipped, 0u);
    }

    // The next read continues right after the delivered bytes, or finds the end.
    EXPECT_EQ(parallel.next.got, whole - expected);
    EXPECT_EQ(parallel.next.got, sequential.next.got);
    EXPECT_TRUE(parallel.next.buffer == sequential.next.buffer);
    EXPECT_TRUE(std::equal(parallel.next.buffer.begin(),
                           parallel.next.buffer.begin() + parallel.next.got,
                           reference.begin() + expected));
  }
}

// After a whole split decode, a looping read wraps around to the first sample, as it does
// after the sequential read.
TEST_F(ParallelDecodeTest, LoopingReadAfterTheEndStartsOver) {
  const Bytes image = Encode(2, 44100, 80001);
  const Bytes reference = Reference(image);
  const int32_t whole = static_cast<int32_t>(reference.size());
  const Run parallel = Decode(image, 2, whole, 65536, DECODER_READ_LOOP);
  ASSERT_TRUE(parallel.parallel);
  ASSERT_EQ(parallel.next.got, 65536);
  EXPECT_TRUE(std::equal(parallel.next.buffer.begin(), parallel.next.buffer.end(),
                         reference.begin()));
}

// Reads that must stay sequential give the sequential bytes without any split.
TEST_F(ParallelDecodeTest, SequentialWhereASplitCannotBeProven) {
  const Bytes mono = Encode(1, 44100, 60000, 1);
  const Bytes stereo = Encode(2, 44100, 60000, 2);
  const Bytes mixed = testdata::Chain({mono, stereo});  // links of different layouts
  const Bytes tiny = Encode(2, 44100, 2 * OGG_PARALLEL_MIN_SEGMENT_FRAMES - 1);
  const Bytes long_stereo = Encode(2, 44100, 120000);
  const std::string path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(path, long_stereo));

  struct Case {
    const char* name;
    const Bytes* image;
    bool file_mode;
    int32_t first;  // a small read made before the large one (0: none)
    uint32_t flags;
  };
  const Case cases[] = {
      {"links of different layouts", &mixed, false, 0, 0},
      {"too short to split", &tiny, false, 0, 0},
      {"file mode", &long_stereo, true, 0, 0},
      {"looping read", &long_stereo, false, 0, DECODER_READ_LOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadResult> results;
    for (unsigned threads : {1u, 4u}) {
      OggParallelSetThreads(threads);
      DecoderHandle* h = c.file_mode ? DecoderOpen(path.c_str(), nullptr, 0, 0)
                                     : OpenMemory(*c.image);
      ASSERT_NE(h, nullptr);
      if (c.first > 0) {
        EXPECT_EQ(Read(h, c.first).got, c.first);
      }
      const uint64_t served = OggParallelReadsServed();
      results.push_back(Read(h, 2 * DecoderChannels(h) * DecoderLength(h), c.flags));
      EXPECT_EQ(OggParallelReadsServed(), served);
      DecoderClose(h);
    }
    EXPECT_GT(results[0].got, 0);
    EXPECT_EQ(results[1].got, results[0].got);
    EXPECT_TRUE(results[1].buffer == results[0].buffer);
  }
  unlink(path.c_str());
}

// Damaged data inside a segment: the read is redone sequentially from the start, so the
// result is the sequential one, whichever way it came about.
TEST_F(ParallelDecodeTest, DamagedStreamsDecodeAsTheSequentialReadDoes) {
  const Bytes clean = Encode(2, 44100, 150000);
  std::vector<size_t> pages;
  for (size_t i = 0; i + 27 <= clean.size(); ++i) {
    if (std::memcmp(&clean[i], "OggS", 4) == 0) pages.push_back(i);
  }
  ASSERT_GE(pages.size(), 12u);
  for (size_t which : {pages.size() / 4, pages.size() / 2, pages.size() - 3}) {
    SCOPED_TRACE(which);
    Bytes image = clean;
    image[pages[which] + 27 + image[pages[which] + 26] + 10] ^= 0x55;
    const int32_t bytes = 4 * 150000;
    const Run sequential = Decode(image, 1, bytes, 8192);
    const Run parallel = Decode(image, 3, bytes, 8192);
    // Only the delivered bytes are compared: a split attempt that gave up may have written
    // past them (the loader fills that part with silence).
    ASSERT_EQ(parallel.first.got, sequential.first.got);
    EXPECT_TRUE(std::equal(parallel.first.buffer.begin(),
                           parallel.first.buffer.begin() + parallel.first.got,
                           sequential.first.buffer.begin()));
    EXPECT_EQ(parallel.next.got, sequential.next.got);
  }
}

// A stream read piece by piece, as a long sound is decoded behind its playback: a small
// first read, then pieces that grow. Reads that begin where an earlier one ended are split
// too, and every piece holds the sequential bytes, damaged streams included (a split that
// meets the damage goes back to where its read began and decodes from there in order).
TEST_F(ParallelDecodeTest, PieceByPieceReadsGiveTheSequentialBytes) {
  const Bytes clean = Encode(2, 44100, 300001);
  std::vector<size_t> pages;
  for (size_t i = 0; i + 27 <= clean.size(); ++i) {
    if (std::memcmp(&clean[i], "OggS", 4) == 0) pages.push_back(i);
  }
  ASSERT_GE(pages.size(), 12u);
  auto damaged = [&](size_t which) {
    Bytes image = clean;
    image[pages[which] + 27 + image[pages[which] + 26] + 10] ^= 0x55;
    return image;
  };
  struct Case {
    const char* name;
    Bytes image;
    bool split;  // some piece is served in parallel
  };
  const Case cases[] = {
      {"clean stereo", clean, true},
      {"chained", testdata::Chain({Encode(1, 32000, 50001, 1), Encode(1, 32000, 90001, 2)}), true},
      {"damaged in a late piece", damaged(pages.size() - 4), true},
      {"damaged in the middle", damaged(pages.size() / 2), true},
      {"damaged in the first piece", damaged(3), false},  // samples lost: never split
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> outputs;
    bool any_split = false;
    for (unsigned threads : {1u, 3u}) {
      OggParallelSetThreads(threads);
      DecoderHandle* h = OpenMemory(c.image);
      ASSERT_NE(h, nullptr);
      const int32_t frame_bytes = 2 * DecoderChannels(h);
      Bytes all;
      int32_t piece = 11025 * frame_bytes;
      for (;;) {
        const uint64_t served = OggParallelReadsServed();
        ReadResult r = Read(h, piece);
        any_split |= threads > 1 && OggParallelReadsServed() != served;
        all.insert(all.end(), r.buffer.begin(), r.buffer.begin() + r.got);
        if (r.got < piece) break;
        piece = std::min(piece * 2, 131072 * frame_bytes);
      }
      DecoderClose(h);
      outputs.push_back(std::move(all));
    }
    EXPECT_GT(outputs[0].size(), 0u);
    EXPECT_EQ(outputs[1].size(), outputs[0].size());
    EXPECT_TRUE(outputs[1] == outputs[0]);
    EXPECT_EQ(any_split, c.split);
  }
}

}  // namespace
