// The player plays a real file to its end through SDL's disk output: the capture holds
// every sample of the sound, nothing cut, and the player exits soon after the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::AsStereo;
using testsupport::FindWhole;
using testsupport::ReadCapture;

// The output the Linux layer opens: float stereo at 48 kHz.
constexpr int kOutputRate = 48000;
// How long after the end of the sound the output may stay open.
constexpr double kEndSlackSeconds = 0.25;

// Runs the player on `sound` with SDL writing its output to `capture`.
testsupport::PlayerOutcome RunPlayer(const std::string& sound, const std::string& capture) {
  return testsupport::RunProgram(LUMRIX_PLAYER_PATH, {sound},
                                 {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}},
                                 120);
}

struct Case {
  const char* name;
  const char* suffix;
  int channels;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlayerPlaybackTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlayerPlaybackTest, PlaysTheWholeSoundAndExitsSoonAfterItsEnd) {
  const Case& c = GetParam();
  const size_t frames = kOutputRate * 3 / 2;
  std::vector<int16_t> source = testdata::MusicLike(c.channels, kOutputRate, frames, 7);
  Bytes file;
  std::vector<int16_t> expected;
  if (std::strcmp(c.suffix, ".ogg") == 0) {
    file = testdata::EncodeVorbis(source, c.channels, kOutputRate);
    testdata::VorbisDecoded decoded = testdata::DecodeVorbis(file);
    ASSERT_TRUE(decoded.ok);
    expected = decoded.links[0].pcm;
  } else {
    file = testdata::MakeWave16(source, c.channels, kOutputRate);
    expected = source;
  }
  ASSERT_EQ(expected.size(), frames * c.channels);
  const std::string sound = testdata::TempPath(c.suffix);
  const std::string capture = testdata::TempPath(".raw");
  ASSERT_TRUE(testdata::WriteFile(sound, file));

  const testsupport::PlayerOutcome run = RunPlayer(sound, capture);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  const std::vector<int32_t> output = ReadCapture(capture);
  const std::vector<int32_t> wanted = AsStereo(expected, c.channels);
  const int64_t at = FindWhole(output, wanted);
  ASSERT_GE(at, 0) << "the whole sound is not in the capture of " << output.size() / 2
                   << " frames";
  const double sound_seconds = static_cast<double>(frames) / kOutputRate;
  const double after_end = static_cast<double>(output.size() / 2 - at - frames) / kOutputRate;
  const double before = static_cast<double>(at) / kOutputRate;
  RecordProperty("capture_before_sound_ms", static_cast<int>(before * 1000));
  RecordProperty("capture_after_sound_ms", static_cast<int>(after_end * 1000));
  RecordProperty("run_ms", static_cast<int>(run.seconds * 1000));
  EXPECT_LE(after_end, kEndSlackSeconds) << "output open this long after the end";
  // The run: start-up, the sound, then the exit within the slack (start-up counted
  // generously for sanitizer builds).
  EXPECT_LE(run.seconds, before + sound_seconds + kEndSlackSeconds + 1.0);
  unlink(sound.c_str());
  unlink(capture.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerPlaybackTest,
                         ::testing::Values(Case{"OggStereo", ".ogg", 2},
                                           Case{"WaveStereo", ".wav", 2},
                                           Case{"WaveMono", ".wav", 1}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
