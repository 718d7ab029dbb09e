// The player plays a real file to its end through SDL's disk output: the capture holds
// every sample of the sound, nothing cut, and the player exits soon after the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture.h"
#include "tools/testdata/testdata.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testsupport::AsStereo;
using testsupport::FindWhole;
using testsupport::ReadCapture;

// The output the Linux layer opens: float stereo at 48 kHz.
constexpr int kOutputRate = 48000;
// How long after the end of the sound the output may stay open.
constexpr double kEndSlackSeconds = 0.25;

struct PlayerRun {
  int exit_code = -1;
  double seconds = 0;
  std::string printed;  // stdout and stderr together
};

std::string ReadText(const std::string& path) {
  Bytes bytes = testdata::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the player on `sound` with SDL writing its output to `capture`.
PlayerRun RunPlayer(const std::string& sound, const std::string& capture) {
  const std::string printed = testdata::TempPath(".txt");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "SDL_", 4) != 0) env_strings.push_back(*e);
  }
  env_strings.push_back("SDL_AUDIODRIVER=disk");
  env_strings.push_back("SDL_DISKAUDIOFILE=" + capture);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string player = LUMRIX_PLAYER_PATH;
  std::string argument = sound;
  char* argv[] = {player.data(), argument.data(), nullptr};

  PlayerRun run;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(printed.c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(126);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  const auto deadline = start + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.printed = ReadText(printed);
  unlink(printed.c_str());
  return run;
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

  PlayerRun run = RunPlayer(sound, capture);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.printed, "");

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
