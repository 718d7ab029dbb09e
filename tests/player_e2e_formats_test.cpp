// The player plays every format it knows to the end, through SDL's disk output: the
// capture holds each sound whole, sample for sample as the library decodes it. A sound
// longer than a whole load may hold is streamed, and every one of its frames is heard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sound/sound_system.h"
#include "tests/support/capture.h"
#include "tests/support/format_files.h"
#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

using testsupport::AsStereo;
using testsupport::FindWhole;
using testsupport::Format;
using testsupport::ReadCapture;

// The output the Linux layer opens: float stereo at 48 kHz.
constexpr int kOutputRate = 48000;

// Runs the player on `sound` with its output captured to `capture`, `delay_ms` of pacing
// per output block (the block lasts about 21 ms in real time).
testsupport::PlayerOutcome Play(const std::string& sound, const std::string& capture,
                                int delay_ms, double timeout) {
  return testsupport::RunProgram(LUMRIX_PLAYER_PATH, {sound},
                                 {{"SDL_AUDIODRIVER", "disk"},
                                  {"SDL_DISKAUDIOFILE", capture},
                                  {"SDL_DISKAUDIODELAY", std::to_string(delay_ms)},
                                  {"DISPLAY", ""},
                                  {"WAYLAND_DISPLAY", ""}},
                                 timeout);
}

struct Case {
  Format format;
  int channels;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << testsupport::FormatName(c.format) << " " << c.channels << " ch";
}

class PlayerFormatsTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlayerFormatsTest, PlaysTheWholeSoundAsTheLibraryDecodesIt) {
  const Case& c = GetParam();
  const std::vector<int16_t> source =
      testdata::MusicLike(c.channels, kOutputRate, kOutputRate * 6 / 5, 5);
  const std::vector<uint8_t> file = testsupport::EncodeFormat(c.format, source, c.channels,
                                                              kOutputRate);
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  const std::string sound = testdata::TempPath(".snd"), capture = testdata::TempPath(".raw");
  ASSERT_TRUE(testdata::WriteFile(sound, file));
  testsupport::Decoded expected = testsupport::LibraryDecode(sound);
  if (c.format == Format::WaveOddGuid) expected = {true, c.channels, kOutputRate, source};
  ASSERT_TRUE(expected.ok);
  ASSERT_EQ(expected.rate, kOutputRate);
  ASSERT_FALSE(expected.pcm.empty());

  const testsupport::PlayerOutcome run = Play(sound, capture, 2, 60);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GE(FindWhole(ReadCapture(capture), AsStereo(expected.pcm, c.channels)), 0)
      << "the whole sound is not in the capture";
  unlink(sound.c_str());
  unlink(capture.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlayerFormatsTest,
    ::testing::Values(Case{Format::Flac, 2}, Case{Format::OggFlac, 1}, Case{Format::Opus, 2},
                      Case{Format::Mp3, 2}, Case{Format::Mp3, 1}, Case{Format::WaveMuLaw, 2},
                      Case{Format::WaveALaw, 2}, Case{Format::WaveImaAdpcm, 2},
                      Case{Format::WaveMsAdpcm, 1}, Case{Format::WaveMp3, 2},
                      Case{Format::Wave12In16, 2}, Case{Format::Wave20In24, 2},
                      Case{Format::WaveOddGuid, 2}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(testsupport::FormatName(info.param.format)) + "_" +
             std::to_string(info.param.channels) + "ch";
    });

// The value of frame i of the long sound's first channel: never zero, so that every frame
// can be told from silence and from its neighbours.
int16_t LongSample(int64_t i) {
  const int32_t v = static_cast<int32_t>((i * 7919) % 60001) - 30000;
  return static_cast<int16_t>(v == 0 ? 1 : v);
}

// Reads the capture's left side and follows the sound through it, frame by frame: from
// its first sounding frame on, every frame must be the sound's next one, and after its
// last only silence may follow. The right side holds the same as the left for a mono
// sound, and silence when only the front left channel sounds.
struct FrameCount {
  int64_t next = 0;        // frames heard in order
  int64_t wrong = 0;       // frames out of place (a gap, a repeat, a torn half, a cut)
  int64_t after = 0;       // sounding frames after the end
  int64_t right_side = 0;  // frames whose right side is not what it should be
};
FrameCount CountFrames(const std::string& capture, int64_t frames, bool mono) {
  FrameCount count;
  FILE* in = std::fopen(capture.c_str(), "rb");
  if (in == nullptr) return count;
  bool begun = false;
  float block[2 * 4096];
  size_t got;
  while ((got = std::fread(block, sizeof(float) * 2, 4096, in)) > 0) {
    for (size_t f = 0; f < got; ++f) {
      const int32_t left = static_cast<int32_t>(std::lround(block[2 * f] * 32768.0f));
      const int32_t right = static_cast<int32_t>(std::lround(block[2 * f + 1] * 32768.0f));
      count.right_side += right != (mono ? left : 0);
      if (!begun) {
        if (left == 0) continue;
        begun = true;
      }
      if (count.next < frames) {
        if (left != LongSample(count.next) && count.wrong++ < 5) {
          ADD_FAILURE() << "frame " << count.next << " holds " << left << ", not "
                        << LongSample(count.next);
        }
        ++count.next;
      } else {
        count.after += left != 0;
      }
    }
  }
  std::fclose(in);
  return count;
}

void ExpectEveryFrameInOrder(const std::string& capture, int64_t frames, bool mono) {
  const FrameCount count = CountFrames(capture, frames, mono);
  EXPECT_EQ(count.next, frames) << "frames heard";
  EXPECT_EQ(count.wrong, 0) << "frames out of place";
  EXPECT_EQ(count.after, 0) << "sound after the end";
  EXPECT_EQ(count.right_side, 0);
}

// Writes `frames` frames of `channels` channels, LongSample on the first and silence on
// the others, as a FLAC file; with `unknown_length` its header leaves the length out.
bool WriteLongFlac(const std::string& flac, int channels, int64_t frames, bool unknown_length) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels, 0);
  for (int64_t i = 0; i < frames; ++i) pcm[static_cast<size_t>(i) * channels] = LongSample(i);
  const std::string wave = testdata::TempPath(".wav");
  bool ok = testdata::WriteFile(wave, testdata::MakeWave16(pcm, channels, kOutputRate));
  pcm = {};
  ok = ok && testsupport::RunQuiet("flac -s -f -0 --channel-map=none -o '" + flac + "' '" +
                                   wave + "'");
  unlink(wave.c_str());
  if (ok && unknown_length) {
    // The total of frames: the low 36 bits from byte 21 of the stream information.
    std::vector<uint8_t> bytes = testdata::ReadFile(flac);
    if (bytes.size() < 26) return false;
    bytes[21] &= 0xF0;
    for (int i = 22; i < 26; ++i) bytes[i] = 0;
    ok = testdata::WriteFile(flac, bytes);
  }
  return ok;
}

// A streamed sound is heard frame by frame: a FLAC file that does not tell its length is
// streamed by the player, and every frame of its 40 seconds must be heard, in order, and
// nothing else. The output runs about twice as fast as real time, so without a clock: its
// blocks wait for the feeder's refills rather than play a half of the ring before it is
// written.
TEST(PlayerLongFileTest, AStreamedSoundIsHeardFrameByFrame) {
  constexpr int64_t kFrames = 40LL * kOutputRate;
  const std::string flac = testdata::TempPath(".flac"), capture = testdata::TempPath(".raw");
  ASSERT_TRUE(WriteLongFlac(flac, 1, kFrames, true));
  const testsupport::PlayerOutcome run = Play(flac, capture, 10, 120);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  ExpectEveryFrameInOrder(capture, kFrames, true);
  unlink(flac.c_str());
  unlink(capture.c_str());
}

// Eight channels at 48 kHz decode to 768,000 bytes a second, so 85 seconds lie beyond what
// a whole load holds: loaded whole, the sound would be cut after 4,000,000 frames. The
// player streams it instead, and the capture's left side, where the mixer puts the front
// left channel unchanged, holds every one of its 4,080,000 frames, in order, once, and
// nothing after it. A half of the 64 KiB ring lasts 43 ms here, and the output runs about
// ten times faster than real time: the feeder, polling every 10 ms, is often late, and
// the blocks wait for it. (The peak memory of such a playback is measured by
// bench/format_bench: about 10 MB for a 20-minute file.)
TEST(PlayerLongFileTest, ASoundBeyondTheWholeLoadCapIsStreamedAndEveryFrameHeard) {
  constexpr int kChannels = 8;
  constexpr int64_t kFrames = 85LL * kOutputRate;
  constexpr int64_t kCutFrames = static_cast<int64_t>(MAX_DECODED_BYTES) / (2 * kChannels);
  static_assert(kCutFrames < kFrames);
  const std::string flac = testdata::TempPath(".flac"), capture = testdata::TempPath(".raw");
  ASSERT_TRUE(WriteLongFlac(flac, kChannels, kFrames, false));
  // (About three minutes in a sanitized debug build on a busy machine: the cap is twice that.)
  const testsupport::PlayerOutcome run = Play(flac, capture, 2, 400);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  ExpectEveryFrameInOrder(capture, kFrames, false);
  unlink(flac.c_str());
  unlink(capture.c_str());
}

}  // namespace
