// Malformed and awkward inputs through the real player process: every one ends the run
// quietly (exit code 0, nothing printed, no sanitizer report) and quickly (no slower than
// the intact sound they are made from); what audio a damaged file still holds is played,
// and anything refused plays nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/format_files.h"
#include "tests/support/ogg_damage.h"
#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kHangSeconds = 20.0;  // a run still going then has hung and is killed

// Offsets in a WAVE image with a 16-byte format record.
constexpr size_t kFormatSize = 16, kChannels = 22, kRate = 24, kBlockAlign = 32, kBits = 34;

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A quarter of a second of a loud stereo tone.
std::vector<int16_t> Tone() { return testdata::Sine(2, 22050, 22050 / 4, 440.0, 0.7); }
Bytes Wave() { return testdata::MakeWave16(Tone(), 2, 22050); }
Bytes WaveWith(const std::function<void(Bytes&)>& change) {
  Bytes b = Wave();
  change(b);
  return b;
}
Bytes Ogg(int channels = 2, int rate = 22050, double seconds = 0.25, int serial = 1) {
  const auto pcm = testdata::Sine(channels, rate, static_cast<size_t>(rate * seconds), 440.0, 0.7);
  return testdata::EncodeVorbis(pcm, channels, rate, 0.4f, serial);
}
// Offset of the first Ogg page whose granule position is set: the first audio page.
size_t FirstAudioPage(const Bytes& ogg) {
  for (size_t i = 0; i + 14 <= ogg.size(); ++i) {
    if (ogg[i] == 'O' && ogg[i + 1] == 'g' && ogg[i + 2] == 'g' && ogg[i + 3] == 'S') {
      uint64_t granule = 0;
      for (int k = 0; k < 8; ++k) granule |= static_cast<uint64_t>(ogg[i + 6 + k]) << (8 * k);
      if (granule != 0 && granule != ~uint64_t{0}) return i;
    }
  }
  return ogg.size();
}
// A stereo 22050 Hz 16-bit layout, changed by `change`.
using Layout_ = testdata::WaveLayout&;
testdata::WaveLayout Layout(const std::function<void(testdata::WaveLayout&)>& change = nullptr) {
  testdata::WaveLayout layout;
  layout.channels = 2;
  layout.rate = 22050;
  if (change) change(layout);
  return layout;
}
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

enum class Audio { Silent, Plays, Any };

struct Case {
  const char* what;
  Bytes bytes;
  Audio audio;
};

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testdata::TempPath(".bad-input");
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testdata::WriteFile(path, bytes));
    return path;
  }

  testsupport::PlayerOutcome RunHeadless(const std::string& path, const std::string& capture) {
    return testsupport::RunProgram(LUMRIX_PLAYER_PATH, {path},
                                   {{"SDL_AUDIODRIVER", "disk"},
                                    {"SDL_DISKAUDIOFILE", capture},
                                    {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""}},
                                   kHangSeconds);
  }

  // How long the player takes, in this build on this machine now, to play the intact
  // quarter-second tone that the damaged files are made from: the slowest of three runs.
  // A damaged file holds no more sound than that, so its run takes no longer, give or take
  // what a busy machine adds (a run three times as long is no longer quick).
  double IntactRunSeconds() {
    if (intact_seconds_ > 0) return intact_seconds_;
    const std::string path = Write("intact.wav", Wave());
    const std::string capture = dir_ + "/intact.raw";
    for (int i = 0; i < 3; ++i) {
      const testsupport::PlayerOutcome run = RunHeadless(path, capture);
      EXPECT_TRUE(run.ended && run.exit_code == 0) << "the intact tone did not play";
      intact_seconds_ = std::max(intact_seconds_, run.seconds);
    }
    unlink(capture.c_str());
    return intact_seconds_;
  }

  // Plays `path` headless, its sound captured in a file, and checks the quiet, quick end.
  void ExpectQuietRun(const std::string& path, Audio audio) {
    const double intact = IntactRunSeconds();
    const std::string capture = dir_ + "/capture.raw";
    unlink(capture.c_str());
    const testsupport::PlayerOutcome run = RunHeadless(path, capture);
    EXPECT_TRUE(run.ended) << "hung";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.seconds, 3 * intact) << "the intact tone's run took " << intact << " s";
    if (audio == Audio::Plays) {
      EXPECT_TRUE(testsupport::FileHoldsNonZero(capture)) << "nothing played";
    } else if (audio == Audio::Silent) {
      EXPECT_FALSE(testsupport::FileHoldsNonZero(capture)) << "garbage played";
    }
  }

  std::string dir_;
  double intact_seconds_ = 0;
};

TEST_F(BadInputTest, DamagedFilesEndQuietlyAndPlayOnlyRealAudio) {
  const Bytes ogg = Ogg();
  ASSERT_FALSE(ogg.empty());
  const size_t audio_start = FirstAudioPage(ogg);
  // Long enough to span several pages, so that a cut in its middle leaves whole ones.
  const Bytes long_ogg = testdata::EncodeVorbis(testdata::MusicLike(2, 22050, 26460), 2, 22050);
  const size_t long_audio_start = FirstAudioPage(long_ogg);
  Bytes broken_books = ogg;
  ASSERT_TRUE(testsupport::BreakFirstCodebook(broken_books));
  ASSERT_LT(audio_start, ogg.size());

  const auto unknown_sub = Layout([](Layout_ w) {
    w.format_tag = 0x1234;
    w.extensible = true;
  });
  const auto odd_padded = Layout([](Layout_ w) { w.before_data = {{"junk", {1, 2, 3}, true}}; });
  const auto odd_unpadded = Layout([](Layout_ w) { w.before_data = {{"junk", {1, 2, 3}, false}}; });
  const auto odd_after_fmt = Layout([](Layout_ w) {
    w.with_cb_size = true;
    w.fmt_extra = {7};
    w.pad_fmt = false;
  });
  const auto huge_chunk = Layout([](Layout_ w) { w.before_data = {{"LIST", Text("INFO"), true}}; });
  Bytes huge_chunk_bytes = testdata::MakeWave(huge_chunk, testdata::PcmBytes(Tone()));
  Put32(huge_chunk_bytes, 36 + 4, 0xFFFFFFFFu);  // the LIST chunk right after the format

  const std::vector<Case> cases = {
      {"0-byte file", {}, Audio::Silent},
      {"RIFF alone", Text("RIFF"), Audio::Silent},
      {"RIFF without fmt",
       testdata::MakeWave(Layout([](Layout_ w) { w.before_fmt = {{"LIST", Text("INFO"), true}}; }),
                          testdata::PcmBytes(Tone())),
       Audio::Silent},
      {"RIFF header only", Cut(Wave(), 12), Audio::Silent},
      {"format record cut short", Cut(Wave(), 30), Audio::Silent},
      {"format size past the end", WaveWith([](Bytes& b) { Put32(b, kFormatSize, 0x7FFFFFF0u); }),
       Audio::Silent},
      {"format size 0xFFFFFFFF", WaveWith([](Bytes& b) { Put32(b, kFormatSize, 0xFFFFFFFFu); }),
       Audio::Silent},
      {"chunk size 0xFFFFFFFF", huge_chunk_bytes, Audio::Silent},
      {"no data chunk", Cut(Wave(), 36), Audio::Silent},
      {"data chunk header cut", Cut(Wave(), 40), Audio::Silent},
      {"data chunk past the end",
       testdata::MakeWave(Layout([](Layout_ w) { w.data_size = 0x7FFFFFF0; }),
                          testdata::PcmBytes(Tone())),
       Audio::Plays},
      {"data chunk size 0xFFFFFFFF, audio cut mid-frame",
       Cut(testdata::MakeWave(Layout([](Layout_ w) { w.data_size = 0xFFFFFFFF; }),
                              testdata::PcmBytes(Tone())),
           44 + 4001),
       Audio::Plays},
      {"odd-sized chunk, padded", testdata::MakeWave(odd_padded, testdata::PcmBytes(Tone())),
       Audio::Plays},
      {"odd-sized chunk, unpadded", testdata::MakeWave(odd_unpadded, testdata::PcmBytes(Tone())),
       Audio::Plays},
      {"odd-sized format record, unpadded",
       testdata::MakeWave(odd_after_fmt, testdata::PcmBytes(Tone())), Audio::Plays},
      {"zero channels", WaveWith([](Bytes& b) { Put16(b, kChannels, 0); }), Audio::Silent},
      {"65535 channels", WaveWith([](Bytes& b) { Put16(b, kChannels, 65535); }), Audio::Silent},
      {"sample rate 0", WaveWith([](Bytes& b) { Put32(b, kRate, 0); }), Audio::Silent},
      {"sample rate 4294967295", WaveWith([](Bytes& b) { Put32(b, kRate, 0xFFFFFFFFu); }),
       Audio::Silent},
      {"block align 0", WaveWith([](Bytes& b) { Put16(b, kBlockAlign, 0); }), Audio::Silent},
      {"bits per sample 0", WaveWith([](Bytes& b) { Put16(b, kBits, 0); }), Audio::Silent},
      {"bits per sample 7", WaveWith([](Bytes& b) { Put16(b, kBits, 7); }), Audio::Silent},
      {"extensible, unknown sub-format", testdata::MakeWave(unknown_sub, testdata::PcmBytes(Tone())),
       Audio::Silent},
      {"Ogg cut in the middle of its headers", Cut(ogg, audio_start / 2), Audio::Silent},
      {"Ogg cut right after its headers", Cut(ogg, audio_start), Audio::Silent},
      {"Ogg cut in the middle of its audio", Cut(long_ogg, long_audio_start + (long_ogg.size() - long_audio_start) / 2), Audio::Plays},
      {"Ogg whose codebooks the library cannot set up", broken_books, Audio::Silent},
      {"Ogg page of garbage", Text("OggS" + std::string(200, '\x7f')), Audio::Silent},
      {"chained Ogg whose links differ",
       testdata::Chain({Ogg(1, 11025, 0.2, 11), Ogg(2, 22050, 0.2, 12), Ogg(6, 8000, 0.1, 13)}),
       Audio::Any},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectQuietRun(Write("case" + std::to_string(n++) + ".snd", c.bytes), c.audio);
  }
}

// Damaged files of the formats the player decodes beyond Ogg Vorbis and PCM WAVE: each
// fails to load, or plays the part that is intact, quietly and quickly.
TEST_F(BadInputTest, DamagedFilesOfTheOtherFormatsEndQuietly) {
  using testsupport::Format;
  const std::vector<int16_t> tone = testdata::Sine(2, 44100, 44100 / 2, 440.0, 0.7);
  auto make = [&](Format format) {
    Bytes b = testsupport::EncodeFormat(format, tone, 2, 44100);
    EXPECT_FALSE(b.empty()) << testsupport::FormatName(format);
    return b;
  };
  const Bytes flac = make(Format::Flac), opus = make(Format::Opus), mp3 = make(Format::Mp3);
  const Bytes ima = make(Format::WaveImaAdpcm), mulaw = make(Format::WaveMuLaw);
  const Bytes ms = make(Format::WaveMsAdpcm);
  ASSERT_GT(flac.size(), 1000u);
  ASSERT_GT(opus.size(), 100u);
  auto with = [](Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
  };
  // STREAMINFO of a native FLAC file begins at byte 8: the rate's 20 bits at 18, the
  // total of frames in the low 36 bits from 21, the audio's MD5 sum at 26.
  auto flac_rate_zero = [](Bytes& b) { b[18] = 0; b[19] = 0; b[20] &= 0x0F; };
  auto flac_huge_length = [](Bytes& b) { b[21] |= 0x0F; for (int i = 22; i < 26; ++i) b[i] = 0xFF; };
  auto flac_wrong_md5 = [](Bytes& b) { b[30] ^= 0x5A; };
  auto flac_bad_frames = [](Bytes& b) { for (size_t i = b.size() / 2; i < b.size() / 2 + 40; ++i) b[i] ^= 0xFF; };
  // OpusHead sits at byte 28 of the first page: its channel count at 37, the input
  // rate at 40. The page checksum is made right again so that the header is read.
  auto opus_head = [](size_t at, uint8_t value) {
    return [at, value](Bytes& b) {
      for (size_t i = at; i < at + (at == 40 ? 4 : 1); ++i) b[i] = value;
      testsupport::RepairOggChecksums(b);
    };
  };
  Bytes id3_only = Text("ID3");
  for (uint8_t v : {3, 0, 0, 0, 0, 0x07, 0x68}) id3_only.push_back(v);  // 1000 bytes of tag
  id3_only.resize(id3_only.size() + 1000, 0);

  const std::vector<Case> cases = {
      {"FLAC cut in half", Cut(flac, flac.size() / 2), Audio::Plays},
      {"FLAC cut inside its header", Cut(flac, 20), Audio::Silent},
      {"FLAC with sample rate 0", with(flac, flac_rate_zero), Audio::Silent},
      {"FLAC declaring 2^36 frames", with(flac, flac_huge_length), Audio::Plays},
      {"FLAC with a wrong MD5 sum", with(flac, flac_wrong_md5), Audio::Plays},
      {"FLAC with frames failing their checksums", with(flac, flac_bad_frames), Audio::Plays},
      {"FLAC marker and garbage", Text("fLaC" + std::string(300, '\x55')), Audio::Silent},
      {"Opus cut in half", Cut(opus, opus.size() / 2), Audio::Plays},
      {"Opus with zero channels", with(opus, opus_head(37, 0)), Audio::Silent},
      {"Opus with input rate 4294967295", with(opus, opus_head(40, 0xFF)), Audio::Any},
      {"MP3 that is only an ID3 tag", id3_only, Audio::Silent},
      {"MP3 cut in half", Cut(mp3, mp3.size() / 2), Audio::Plays},
      {"MP3 of garbage frames", Text(std::string(4000, '\xFF')), Audio::Any},
      {"IMA ADPCM WAVE cut in half", Cut(ima, ima.size() / 2), Audio::Plays},
      {"IMA ADPCM WAVE with zero channels", with(ima, [](Bytes& b) { Put16(b, kChannels, 0); }),
       Audio::Silent},
      {"IMA ADPCM WAVE with sample rate 4294967295",
       with(ima, [](Bytes& b) { Put32(b, kRate, 0xFFFFFFFFu); }), Audio::Silent},
      {"MS ADPCM WAVE with block align 0", with(ms, [](Bytes& b) { Put16(b, kBlockAlign, 0); }),
       Audio::Any},
      {"mu-law WAVE declaring 0xFFFFFFF0 data bytes",
       with(mulaw, [](Bytes& b) {
         for (size_t i = 12; i + 8 <= b.size(); ++i) {
           if (std::memcmp(b.data() + i, "data", 4) == 0) {
             Put32(b, i + 4, 0xFFFFFFF0u);
             break;
           }
         }
       }),
       Audio::Plays},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectQuietRun(Write("format" + std::to_string(n++) + ".snd", c.bytes), c.audio);
  }
}

TEST_F(BadInputTest, PathsThatAreNotPlayableFilesEndQuickly) {
  // A FIFO with no writer: opening it for reading would wait for one forever.
  const std::string fifo = dir_ + "/fifo.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A file nobody may read. Root reads it anyway; then it must play like any other.
  const std::string locked = Write("locked.wav", Wave());
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    std::string path;
    Audio audio;
  } cases[] = {
      {"a directory", dir_, Audio::Silent},
      {"a FIFO without a writer", fifo, Audio::Silent},
      {"an unreadable file", locked, root ? Audio::Plays : Audio::Silent},
      {"a path of 5,000 characters", dir_ + "/" + std::string(5000, 'x'), Audio::Silent},
      {"a path of 5,000 characters through directories",
       dir_ + "/" + [] {
         std::string p;
         while (p.size() < 5000) p += "dddddddddd/../";
         return p + "locked.wav";
       }(),
       Audio::Any},
      {"/dev/zero", "/dev/zero", Audio::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectQuietRun(c.path, c.audio);
  }
}

// Without an output the sound cannot play, and the run ends after one poll rather than
// waiting for the sound: here a minute long, three times the bound that ends a hang, and
// the run ends sooner than one that plays a quarter of a second with an output.
TEST_F(BadInputTest, WithoutAnAudioOutputAPlayableFileEndsTheRunAtOnce) {
  const double intact = IntactRunSeconds();
  static_assert(kHangSeconds < 60.0);
  const std::string path = Write(
      "minute.wav", testdata::MakeWave16(testdata::Sine(1, 8000, 60 * 8000, 440.0, 0.7), 1, 8000));
  for (const char* driver : {"none", "no-such-driver"}) {
    SCOPED_TRACE(driver);
    const testsupport::PlayerOutcome run = testsupport::RunProgram(
        LUMRIX_PLAYER_PATH, {path},
        {{"SDL_AUDIODRIVER", driver}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, kHangSeconds);
    EXPECT_TRUE(run.ended) << "waited for the sound";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.seconds, intact) << "the intact tone's run with an output took " << intact
                                   << " s";
  }
}

}  // namespace
