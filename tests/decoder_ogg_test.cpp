// The Ogg Vorbis decoder against real libvorbisfile decodes of streams made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/ogg_decoder.h"
#include "runtime/private_heap.h"
#include "tests/support/descriptors.h"
#include "tests/support/ogg_damage.h"
#include "tools/testdata/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

Pcm ToPcm(const Bytes& bytes, size_t count) {
  Pcm pcm(count / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return pcm;
}

// libvorbisfile's own decode of every link, one after another.
Pcm Reference(const Bytes& image) {
  testdata::VorbisDecoded decoded = testdata::DecodeVorbis(image);
  Pcm all;
  for (const auto& link : decoded.links) all.insert(all.end(), link.pcm.begin(), link.pcm.end());
  return all;
}

Bytes Encode(int channels, int rate, size_t frames, int serial = 1, uint32_t seed = 7) {
  return testdata::EncodeVorbis(testdata::MusicLike(channels, rate, frames, seed), channels, rate,
                                0.4f, serial);
}

constexpr uint8_t kUntouched = 0xA5;

class OggDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(0, 0);
    OggDecoderInstall();
    OggDecoderInstall();  // a second install does nothing
  }

  void TearDown() override {
    for (DecoderHandle* h : open_) DecoderClose(h);
  }

  DecoderHandle* OpenMemory(const Bytes& image) {
    DecoderHandle* h = DecoderOpen(nullptr, image.data(), static_cast<uint32_t>(image.size()), 0);
    if (h) open_.push_back(h);
    return h;
  }

  void Close(DecoderHandle* h) {
    open_.erase(std::find(open_.begin(), open_.end(), h));
    DecoderClose(h);
  }

  // Reads into a buffer pre-filled with kUntouched; returns the buffer, count in *got.
  static Bytes Read(DecoderHandle* h, int32_t bytes, uint32_t flags, int32_t* got) {
    Bytes buffer(bytes > 0 ? bytes : 1, kUntouched);
    *got = DecoderRead(h, buffer.data(), bytes, 0, flags);
    return buffer;
  }

  std::vector<DecoderHandle*> open_;
};

TEST_F(OggDecoderTest, InstallRegistersOnce) {
  int found = 0;
  for (int i = 0; i < DecoderRegistry.count; ++i) found += DecoderRegistry.tables[i] == &OggDecoderOps;
  EXPECT_EQ(found, 1);
}

// Decoded PCM equals libvorbisfile's, sample for sample, and the stream's figures agree.
TEST_F(OggDecoderTest, DecodesExactlyWhatLibvorbisfileGives) {
  struct Case { int channels, rate; size_t frames; };
  const Case cases[] = {{1, 44100, 44117}, {2, 44100, 30001}, {6, 48000, 9999},
                        {3, 32000, 4097},  {2, 22050, 100},   {1, 8000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.rate << " Hz, " << c.frames);
    Bytes image = Encode(c.channels, c.rate, c.frames);
    ASSERT_FALSE(image.empty());
    Pcm expected = Reference(image);
    ASSERT_EQ(expected.size(), c.frames * c.channels);

    DecoderHandle* h = OpenMemory(image);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->file, nullptr);
    EXPECT_EQ(DecoderChannels(h), c.channels);
    EXPECT_EQ(DecoderRate(h), c.rate);
    EXPECT_EQ(DecoderLength(h), static_cast<int32_t>(c.frames));

    // As the loader asks: exactly 2 x channels x length, in one read.
    int32_t want = 2 * c.channels * DecoderLength(h);
    int32_t got = 0;
    Bytes out = Read(h, want, 0, &got);
    ASSERT_EQ(got, want);
    EXPECT_EQ(ToPcm(out, got), expected);
    // The stream is at its end now.
    Read(h, 4096, 0, &got);
    EXPECT_EQ(got, 0);
  }
}

TEST_F(OggDecoderTest, FileModeDecodesTheSameAndCloseClosesTheStream) {
  Bytes image = Encode(2, 44100, 20011, 3);
  std::string path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(path, image));
  int before = OpenDescriptorCount();
  DecoderHandle* h = DecoderOpen(path.c_str(), nullptr, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->file, nullptr);
  EXPECT_EQ(OpenDescriptorCount(), before + 1);
  EXPECT_EQ(DecoderLength(h), 20011);
  int32_t got = 0;
  Bytes out = Read(h, 1 << 20, 0, &got);
  EXPECT_EQ(got, 20011 * 4);
  EXPECT_EQ(ToPcm(out, got), Reference(image));
  EXPECT_NE(DecoderClose(h), 0);
  EXPECT_EQ(OpenDescriptorCount(), before);
  std::remove(path.c_str());
}

TEST_F(OggDecoderTest, RequestsOfNothingOrLessThanAFrame) {
  Bytes image = Encode(6, 44100, 5000);
  DecoderHandle* h = OpenMemory(image);
  ASSERT_NE(h, nullptr);
  int32_t got = -1;
  for (int32_t bytes : {0, -1, -4096, 1, 11}) {
    for (uint32_t flags : {0u, DECODER_READ_LOOP}) {
      Bytes out = Read(h, bytes, flags, &got);
      EXPECT_EQ(got, 0) << bytes << " bytes, flags " << flags;
      EXPECT_EQ(out[0], kUntouched);
    }
  }
  // A request that is not a whole number of frames gives whole frames and stops.
  Pcm expected = Reference(image);
  Bytes out = Read(h, 12 * 1000 + 7, 0, &got);
  EXPECT_EQ(got, 12 * 1000);
  EXPECT_EQ(ToPcm(out, got), Pcm(expected.begin(), expected.begin() + 6000));
  EXPECT_EQ(out[got], kUntouched);
  // The same with looping, across the end of the stream: 3 channels in a 32768-byte half.
  Bytes three = Encode(3, 22050, 2000);
  DecoderHandle* h3 = OpenMemory(three);
  ASSERT_NE(h3, nullptr);
  Read(h3, 32768, DECODER_READ_LOOP, &got);
  EXPECT_EQ(got, 32766);
}

TEST_F(OggDecoderTest, ShortStreamEndsOrLoops) {
  const size_t frames = 3001;
  Bytes image = Encode(2, 44100, frames);
  Pcm expected = Reference(image);
  const int32_t stream_bytes = static_cast<int32_t>(frames * 4);

  DecoderHandle* h = OpenMemory(image);
  ASSERT_NE(h, nullptr);
  int32_t got = 0;
  Bytes out = Read(h, 3 * stream_bytes, 0, &got);
  ASSERT_EQ(got, stream_bytes);
  EXPECT_EQ(ToPcm(out, got), expected);
  for (size_t i = got; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched) << "byte " << i;

  // Looping fills the whole request and goes on with the first sample of the stream.
  ASSERT_EQ(DecoderRewind(h), 0);
  const int32_t want = stream_bytes * 5 / 2 + 2;  // ends in the middle of the third pass
  out = Read(h, want, DECODER_READ_LOOP, &got);
  ASSERT_EQ(got, want);
  Pcm looped = ToPcm(out, got);
  for (size_t i = 0; i < looped.size(); ++i)
    ASSERT_EQ(looped[i], expected[i % expected.size()]) << "sample " << i;
  // The next looping read continues where the last one stopped.
  out = Read(h, 8, DECODER_READ_LOOP, &got);
  ASSERT_EQ(got, 8);
  Pcm next = ToPcm(out, got);
  for (size_t i = 0; i < next.size(); ++i)
    EXPECT_EQ(next[i], expected[(looped.size() + i) % expected.size()]);
}

TEST_F(OggDecoderTest, RewindRestarts) {
  Bytes image = Encode(2, 44100, 20000);
  Pcm expected = Reference(image);
  DecoderHandle* h = OpenMemory(image);
  ASSERT_NE(h, nullptr);
  int32_t got = 0;
  Read(h, 30000, 0, &got);
  ASSERT_EQ(got, 30000);
  EXPECT_EQ(DecoderRewind(h), 0);
  Bytes out = Read(h, 4000, 0, &got);
  ASSERT_EQ(got, 4000);
  EXPECT_EQ(ToPcm(out, got), Pcm(expected.begin(), expected.begin() + 2000));
  // Rewinding at the very end works as well.
  Read(h, 1 << 20, 0, &got);
  EXPECT_EQ(DecoderRewind(h), 0);
  out = Read(h, 4000, 0, &got);
  EXPECT_EQ(ToPcm(out, got), Pcm(expected.begin(), expected.begin() + 2000));
}

// Every link of a chained file comes out, from the first sample of the first link.
TEST_F(OggDecoderTest, ChainedFileDeliversEveryLink) {
  std::vector<Bytes> links = {Encode(2, 44100, 5003, 101, 1), Encode(2, 44100, 7001, 102, 2),
                              Encode(2, 44100, 999, 103, 3)};
  Bytes image = testdata::Chain(links);
  Pcm expected;  // each link decoded on its own
  for (const Bytes& link : links) {
    Pcm pcm = Reference(link);
    expected.insert(expected.end(), pcm.begin(), pcm.end());
  }
  ASSERT_EQ(expected.size(), (5003u + 7001u + 999u) * 2);

  std::string path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(path, image));
  for (bool file_mode : {false, true}) {
    SCOPED_TRACE(file_mode ? "file mode" : "memory mode");
    DecoderHandle* h = file_mode ? DecoderOpen(path.c_str(), nullptr, 0, 0) : OpenMemory(image);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DecoderLength(h), 5003 + 7001 + 999);
    EXPECT_EQ(DecoderChannels(h), 2);
    EXPECT_EQ(DecoderRate(h), 44100);
    int32_t got = 0;
    Bytes out = Read(h, 4 * DecoderLength(h), 0, &got);
    ASSERT_EQ(got, 4 * DecoderLength(h));
    EXPECT_EQ(ToPcm(out, got), expected);
    // Looping wraps to the first link again, not to the current one.
    out = Read(h, 4 * 100, DECODER_READ_LOOP, &got);
    EXPECT_EQ(ToPcm(out, got), Pcm(expected.begin(), expected.begin() + 200));
    if (file_mode) DecoderClose(h);
  }
  std::remove(path.c_str());
}

// Every link of a chain plays. A link of another channel count or rate is converted to
// the first link's layout: channels by the mixer's fold and spread weights (a mono link on
// both sides of a stereo stream, the pair averaged into a mono one, six channels folded
// with the centre and surrounds at -3 dB), the rate by the band-limited resampler, its
// length the converted frames. A link that cannot be converted (more than eight channels)
// ends the stream there. Links in the first layout come through bit for bit.
TEST_F(OggDecoderTest, ChainedLinksOfOtherLayoutsAreConvertedToTheFirstLinks) {
  enum class Expect { Same, Spread, Average, Fold, Resampled, Ends };
  struct Case { const char* name; int first_channels, channels, rate; Expect expect; };
  const Case cases[] = {
      {"same layout", 2, 2, 44100, Expect::Same},
      {"mono link in stereo", 2, 1, 44100, Expect::Spread},
      {"stereo link in mono", 1, 2, 44100, Expect::Average},
      {"six channels in stereo", 2, 6, 44100, Expect::Fold},
      {"other rate", 2, 2, 22050, Expect::Resampled},
      {"mono at another rate", 2, 1, 32000, Expect::Resampled},
      {"ten channels", 2, 10, 44100, Expect::Ends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.first_channels;
    Bytes first = Encode(n, 44100, 4001, 201, 1);
    Bytes second = Encode(n, 44100, 3000, 202, 2);
    Bytes other = Encode(c.channels, c.rate, 6000, 203, 3);
    Bytes last = Encode(n, 44100, 2000, 204, 4);
    ASSERT_FALSE(other.empty());
    Bytes image = testdata::Chain({first, second, other, last});
    Pcm head = Reference(first);
    Pcm tail = Reference(second);
    head.insert(head.end(), tail.begin(), tail.end());
    const Pcm other_pcm = Reference(other), last_pcm = Reference(last);
    const int64_t other_frames =
        c.expect == Expect::Ends ? 0 : (6000LL * 44100 + c.rate / 2) / c.rate;
    const int64_t frames = c.expect == Expect::Ends ? 7001 : 7001 + other_frames + 2000;

    DecoderHandle* h = OpenMemory(image);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DecoderChannels(h), n);
    EXPECT_EQ(DecoderRate(h), 44100);
    EXPECT_EQ(DecoderLength(h), frames);
    int32_t got = 0;
    Bytes out = Read(h, static_cast<int32_t>(2 * n * (frames + 5000)), 0, &got);
    ASSERT_EQ(got, 2 * n * frames);
    const Pcm pcm = ToPcm(out, got);
    for (size_t i = got; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched) << "byte " << i;
    EXPECT_TRUE(std::equal(head.begin(), head.end(), pcm.begin())) << "leading links changed";
    if (c.expect != Expect::Ends) {
      EXPECT_TRUE(std::equal(last_pcm.begin(), last_pcm.end(), pcm.end() - last_pcm.size()))
          << "the last link changed or moved";
    }
    const Pcm converted(pcm.begin() + head.size(), pcm.begin() + head.size() + other_frames * n);
    int mismatches = 0;
    for (int64_t i = 0; i < other_frames && c.expect != Expect::Resampled; ++i) {
      const int16_t* in = other_pcm.data() + i * c.channels;
      const int16_t* o = converted.data() + i * n;
      int want[2] = {0, 0};
      switch (c.expect) {
        case Expect::Same: want[0] = in[0]; want[1] = in[1]; break;
        case Expect::Spread: want[0] = want[1] = in[0]; break;
        case Expect::Average: want[0] = static_cast<int>(std::lrint(0.5 * (in[0] + in[1]))); break;
        default: {
          // Six channels as the mixer reads any six-channel PCM: FL FR FC LFE BL BR.
          const double m3 = 0.70710678;
          want[0] = static_cast<int>(std::lrint(in[0] + m3 * in[2] + m3 * in[4]));
          want[1] = static_cast<int>(std::lrint(in[1] + m3 * in[2] + m3 * in[5]));
          want[0] = std::clamp(want[0], -32768, 32767);
          want[1] = std::clamp(want[1], -32768, 32767);
        }
      }
      for (int k = 0; k < n; ++k) mismatches += std::abs(o[k] - want[k]) > 1;
    }
    EXPECT_EQ(mismatches, 0);
    if (c.expect == Expect::Resampled) {
      // Band-limited rate conversion keeps the loudness of the link.
      double in_energy = 0, out_energy = 0;
      for (int16_t v : other_pcm) in_energy += double(v) * v;
      for (int16_t v : converted) out_energy += double(v) * v;
      const double in_rms = std::sqrt(in_energy / other_pcm.size());
      const double out_rms = std::sqrt(out_energy / converted.size());
      EXPECT_NEAR(out_rms / in_rms, 1.0, 0.1);
    }
    Read(h, 4096, 0, &got);
    EXPECT_EQ(got, 0);

    // Looping wraps at the same place, and the second pass is the same as the first.
    ASSERT_EQ(DecoderRewind(h), 0);
    out = Read(h, static_cast<int32_t>(2 * n * frames * 2), DECODER_READ_LOOP, &got);
    ASSERT_EQ(got, 2 * n * frames * 2);
    Pcm looped = ToPcm(out, got);
    EXPECT_TRUE(Pcm(looped.begin(), looped.begin() + pcm.size()) == pcm);
    EXPECT_TRUE(Pcm(looped.begin() + pcm.size(), looped.end()) == pcm);
  }
}

// Sets the granule position of the last page of the stream `serial` and puts its checksum
// right again: the length the library reads for that link.
void SetLastGranule(Bytes& image, uint32_t serial, uint64_t granule) {
  size_t last = image.size();
  for (size_t at = 0; at + 27 <= image.size();) {
    const size_t header = 27 + image[at + 26];
    size_t body = 0;
    for (size_t i = 0; i < image[at + 26]; ++i) body += image[at + 27 + i];
    uint32_t page_serial = 0;
    for (int k = 0; k < 4; ++k) page_serial |= static_cast<uint32_t>(image[at + 14 + k]) << (8 * k);
    if (page_serial == serial) last = at;
    at += header + body;
  }
  ASSERT_LT(last, image.size()) << "no page of stream " << serial;
  for (int k = 0; k < 8; ++k) image[last + 6 + k] = static_cast<uint8_t>(granule >> (8 * k));
  testsupport::RepairOggChecksums(image);
}

// A damaged page may declare any length for its link. However large the declared lengths,
// the stream's length stays within what a length can hold, the intact links come out as
// they are, and reads end.
TEST_F(OggDecoderTest, DeclaredLinkLengthsPastAnyBoundAreHeld) {
  struct Case { const char* name; int other_rate; std::vector<uint32_t> damaged; uint64_t granule; };
  const Case cases[] = {
      {"a link at another rate", 22050, {302}, 0x0500000000000000},
      {"two links in the first layout", 44100, {302, 303}, 0x7000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes first = Encode(2, 44100, 4001, 301, 1);
    Bytes image = testdata::Chain({first, Encode(2, c.other_rate, 40000, 302, 2),
                                   Encode(2, 44100, 40000, 303, 3)});
    for (uint32_t serial : c.damaged) SetLastGranule(image, serial, c.granule);
    DecoderHandle* h = OpenMemory(image);
    if (h == nullptr) continue;  // refusing the file is as good
    EXPECT_GE(DecoderLength(h), 0);
    const Pcm head = Reference(first);
    const int32_t want = 4 * 400000;
    int32_t got = 0;
    const Bytes out = Read(h, want, 0, &got);
    EXPECT_LT(got, want);
    ASSERT_GE(static_cast<size_t>(got), head.size() * 2);
    const Pcm pcm = ToPcm(out, head.size() * 2);
    EXPECT_TRUE(pcm == head) << "the intact first link changed";
  }
}

// Writes an image into a FIFO from another thread, so that the library sees a stream it
// cannot seek: no length can be known and chained links are only met while reading.
class FifoWriter {
 public:
  explicit FifoWriter(const Bytes& image) : image_(image) {
    path_ = testdata::TempPath(".fifo");
    ok_ = mkfifo(path_.c_str(), 0600) == 0;
    if (ok_) thread_ = std::thread([this] { Write(); });
  }
  ~FifoWriter() {
    if (thread_.joinable()) {
      // A writer still waiting for a reader is let go: it meets a reader that leaves.
      int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      thread_.join();
    }
    std::remove(path_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  void Write() {
    int fd = open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < image_.size()) {
      ssize_t n = write(fd, image_.data() + done, image_.size() - done);
      if (n <= 0) break;  // the reader went away
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  Bytes image_;
  std::string path_;
  bool ok_ = false;
  std::thread thread_;
};

TEST_F(OggDecoderTest, UnseekableStreamReportsNoLengthAndStopsAtAnotherLayout) {
  std::signal(SIGPIPE, SIG_IGN);
  Bytes first = Encode(2, 44100, 6007, 301, 1);
  Bytes other = Encode(1, 22050, 6000, 302, 2);
  FifoWriter fifo(testdata::Chain({first, other}));
  ASSERT_TRUE(fifo.ok());
  DecoderHandle* h = DecoderOpen(fifo.path().c_str(), nullptr, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DecoderLength(h), 0);
  EXPECT_EQ(DecoderChannels(h), 2);
  int32_t got = 0;
  Bytes out = Read(h, 1 << 20, 0, &got);
  EXPECT_EQ(got, 6007 * 4);
  EXPECT_EQ(ToPcm(out, got), Reference(first));
  // Such a stream cannot wrap around: a looping read ends instead of spinning.
  EXPECT_LT(DecoderRewind(h), 0);
  Read(h, 1 << 16, DECODER_READ_LOOP, &got);
  EXPECT_EQ(got, 0);
  DecoderClose(h);
}

TEST_F(OggDecoderTest, StreamWithoutSamplesDoesNotSpinWhenLooping) {
  Bytes image = testdata::EncodeVorbis({}, 2, 44100);
  ASSERT_FALSE(image.empty());
  DecoderHandle* h = OpenMemory(image);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DecoderLength(h), 0);
  int32_t got = -1;
  Read(h, 65536, DECODER_READ_LOOP, &got);
  EXPECT_EQ(got, 0);
  Read(h, 65536, 0, &got);
  EXPECT_EQ(got, 0);
}

// Damaged data: whatever the library makes of it, reads end and stay inside the request.
TEST_F(OggDecoderTest, DamagedStreamsEndReads) {
  Bytes good = Encode(2, 44100, 30000, 5);
  struct Damage { const char* name; size_t from, to; uint8_t fill; };
  const Damage damages[] = {{"zeros in the middle", good.size() / 3, good.size() / 2, 0x00},
                            {"noise to the end", good.size() / 2, good.size(), 0x5B},
                            {"cut short", good.size() * 2 / 3, good.size(), 0}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes image = good;
    if (std::string(d.name) == "cut short") {
      image.resize(d.from);
    } else {
      for (size_t i = d.from; i < d.to; ++i) image[i] = static_cast<uint8_t>(d.fill + i * 31 * (d.fill != 0));
    }
    DecoderHandle* h = OpenMemory(image);
    if (!h) continue;
    for (uint32_t flags : {0u, DECODER_READ_LOOP}) {
      const int32_t want = 4 * 100000;
      int32_t got = -1;
      Bytes out = Read(h, want, flags, &got);
      EXPECT_GE(got, 0);
      EXPECT_LE(got, want);
      EXPECT_EQ(got % 4, 0);
      if (flags == 0) {
        EXPECT_LT(got, want);
      }
      DecoderRewind(h);
    }
  }
}

// Rewrites one byte of an Ogg page and puts its checksum right again.
void PatchPage(Bytes& image, size_t page_start, size_t offset_in_body, uint8_t value) {
  ogg_page page;
  page.header = image.data() + page_start;
  page.header_len = 27 + image[page_start + 26];
  page.body = page.header + page.header_len;
  long body = 0;
  for (int i = 0; i < image[page_start + 26]; ++i) body += image[page_start + 27 + i];
  page.body_len = body;
  page.body[offset_in_body] = value;
  ogg_page_checksum_set(&page);
}

TEST_F(OggDecoderTest, RefusesWhatIsNotPlayableVorbisWithNothingLeftAllocated) {
  // A heap with room for exactly one handle: a refused open that kept its handle would make
  // the open of a good stream afterwards fail.
  HeapHandle saved = PrivateHeap;
  PrivateHeap = PlatformHeapCreate(0, sizeof(OggDecoderHandle));
  ASSERT_NE(PrivateHeap, nullptr);

  Bytes good = Encode(2, 44100, 2000);
  // The identification packet is the body of the first page: "\x01vorbis", version (4),
  // channels (1), rate (4).
  auto with = [&](size_t offset, std::vector<uint8_t> values) {
    Bytes image = good;
    for (size_t i = 0; i < values.size(); ++i) PatchPage(image, 0, offset + i, values[i]);
    return image;
  };
  const struct { const char* name; Bytes image; } refused[] = {
      {"RIFF/WAVE", testdata::MakeWave16(testdata::Sine(2, 44100, 2000, 440.0), 2, 44100)},
      {"empty", {}},
      {"text", Bytes(5000, 'x')},
      {"headers only", Bytes(good.begin(), good.begin() + 60)},
      {"zero channels", with(11, {0})},
      {"zero rate", with(12, {0, 0, 0, 0})},
      {"rate beyond 31 bits", with(12, {0, 0, 0, 0x80})},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(DecoderOpen(nullptr, r.image.data(), static_cast<uint32_t>(r.image.size()), 0),
                nullptr);
  }
  // The same refusals in file mode leave no stream open either.
  std::string path = testdata::TempPath(".wav");
  ASSERT_TRUE(testdata::WriteFile(path, refused[0].image));
  int before = OpenDescriptorCount();
  EXPECT_EQ(DecoderOpen(path.c_str(), nullptr, 0, 0), nullptr);
  ASSERT_TRUE(testdata::WriteFile(path, refused[6].image));
  EXPECT_EQ(DecoderOpen(path.c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(OpenDescriptorCount(), before);
  std::remove(path.c_str());

  DecoderHandle* h = DecoderOpen(nullptr, good.data(), static_cast<uint32_t>(good.size()), 0);
  EXPECT_NE(h, nullptr);
  if (h) {
    EXPECT_NE(DecoderClose(h), 0);
  }

  PlatformHeapDestroy(PrivateHeap);
  PrivateHeap = saved;
}

TEST_F(OggDecoderTest, MemoryCallbacksStayInsideTheImage) {
  const uint8_t image[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  OggDecoderHandle reader{};
  reader.memory = {image, 0, sizeof image};
  uint8_t out[32];
  std::memset(out, kUntouched, sizeof out);

  EXPECT_EQ(MemoryRead(out, 1, 4, &reader), 4u);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(MemoryTell(&reader), 4);
  EXPECT_EQ(MemoryRead(out, 1, 32, &reader), 6u);  // only what is left
  EXPECT_EQ(out[5], 9);
  EXPECT_EQ(out[6], kUntouched);
  std::memset(out, kUntouched, sizeof out);
  EXPECT_EQ(MemoryRead(out, 1, 32, &reader), 0u);  // at the end

  struct Seek { ogg_int64_t offset; int whence; };
  const Seek beyond[] = {{11, SEEK_SET}, {5, SEEK_END}, {0x7FFFFFF0, SEEK_CUR}, {-1, SEEK_SET},
                         {0x100000000LL + 20, SEEK_SET}};
  for (const Seek& s : beyond) {
    reader.memory.position = 3;
    EXPECT_EQ(MemorySeek(&reader, s.offset, s.whence), 0);
    EXPECT_EQ(MemoryRead(out, 1, 32, &reader), 0u) << s.offset << " from " << s.whence;
    EXPECT_EQ(out[0], kUntouched);
  }
  EXPECT_EQ(MemorySeek(&reader, -3, SEEK_END), 0);
  EXPECT_EQ(MemoryTell(&reader), 7);
  EXPECT_EQ(MemoryRead(out, 1, 32, &reader), 3u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(MemorySeek(&reader, 2, 99), 0);  // an unknown origin changes nothing
  EXPECT_EQ(MemoryTell(&reader), 10);
  EXPECT_EQ(MemoryClose(&reader), 0);
  EXPECT_EQ(MemoryTell(&reader), 0);
}

}  // namespace

namespace {

// A link the library cannot set up decoding for ends the stream where it begins; what
// came before it is the stream's intact part, and every rewind plays that part again
// (before, the first error left nothing to play after a rewind).
TEST_F(OggDecoderTest, AfterADecodeErrorARewindPlaysTheIntactPartAgain) {
  Bytes good = Encode(2, 44100, 5000, 301, 1);
  Bytes broken = Encode(2, 44100, 5000, 302, 2);
  ASSERT_TRUE(testsupport::BreakFirstCodebook(broken));
  Bytes image = testdata::Chain({good, broken});
  const Pcm expected = Reference(good);
  DecoderHandle* h = OpenMemory(image);
  ASSERT_NE(h, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    int32_t got = 0;
    // In ring-sized pieces, as a streamed sound reads.
    Pcm all;
    for (int piece = 0; piece < 64; ++piece) {
      Bytes out = Read(h, 32768, 0, &got);
      if (got <= 0) break;
      Pcm part = ToPcm(out, got);
      all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, expected);
    ASSERT_EQ(DecoderRewind(h), 0);
  }
}

}  // namespace
