// The built player as a process: the about box on a virtual display, the silent box
// without display or terminal, the quiet exit on files it cannot play, and the first
// argument alone (quoted, with spaces) choosing what is played.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::FindProgram;

// Output of a shell command (stderr dropped).
std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

using PlayerRun = testsupport::PlayerOutcome;

// Every run sends its sound to a file instead of a device, so that the tests are silent
// and can look at what was played.
std::map<std::string, std::string> QuietAudio(const std::string& sink) {
  return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sink}};
}

std::map<std::string, std::string> NoDisplay(const std::string& sink) {
  auto env = QuietAudio(sink);
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  return env;
}

// A 16-bit stereo tone of the given length.
std::string MakeTone(const std::string& path, double seconds) {
  const size_t frames = static_cast<size_t>(44100 * seconds);
  const auto pcm = testdata::Sine(2, 44100, frames, 440.0);
  EXPECT_TRUE(testdata::WriteFile(path, testdata::MakeWave16(pcm, 2, 44100)));
  return path;
}

class TempDir {
 public:
  TempDir() : path_(testdata::TempPath(" player dir")) { mkdir(path_.c_str(), 0700); }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---- On a virtual display ------------------------------------------------------------

class PlayerOnDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty() || FindProgram("xdotool").empty() || FindProgram("xwininfo").empty()) {
      skip_reason_ =
          "Xvfb, xdotool and xwininfo are needed for the display tests "
          "(Debian: xvfb xdotool x11-utils xfonts-base)";
      return;
    }
    skip_reason_ = "the virtual display (Xvfb) did not start";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    xvfb_pid_ = fork();
    if (xvfb_pid_ == 0) {
      close(pipe_fds[0]);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      const std::string fd = std::to_string(pipe_fds[1]);
      // The server picks a free display and writes its number to the pipe.
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (xvfb_pid_ > 0) {
      kill(xvfb_pid_, SIGTERM);
      waitpid(xvfb_pid_, nullptr, 0);
      xvfb_pid_ = -1;
    }
  }

  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << skip_reason_;
  }

  // The id of the top-level window with this title, or "" when there is none (yet).
  static std::string FindWindow(const std::string& title) {
    std::istringstream tree(Capture("DISPLAY=" + display_ + " xwininfo -root -tree"));
    std::string line;
    while (std::getline(tree, line)) {
      if (line.find("\"" + title + "\"") == std::string::npos) continue;
      std::istringstream fields(line);
      std::string id;
      fields >> id;
      if (id.rfind("0x", 0) == 0) return id;
    }
    return "";
  }

  static std::string display_;
  static std::string skip_reason_;
  static pid_t xvfb_pid_;
};

std::string PlayerOnDisplayTest::display_;
std::string PlayerOnDisplayTest::skip_reason_;
pid_t PlayerOnDisplayTest::xvfb_pid_ = -1;

TEST_F(PlayerOnDisplayTest, WithoutAPathShowsTheAboutBoxAndExitsWhenItIsClosed) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"no argument", {}},
      {"an empty argument", {""}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    const std::string sink = testdata::TempPath(".raw");
    auto env = QuietAudio(sink);
    env["DISPLAY"] = display_;
    env["WAYLAND_DISPLAY"] = "";
    // The virtual display has no session bus beside it: without an address the bus
    // library tries to start one through the display, and keeps memory it never frees.
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    testsupport::ChildProcess player(LUMRIX_PLAYER_PATH, args, env);
    std::string window;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (window.empty() && player.Running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      window = FindWindow("Lumrix_180K Player");
    }
    if (window.empty()) {
      const PlayerRun run = player.Finish(0);
      FAIL() << "no about box appeared; the player " << (run.ended ? "exited with " : "was killed ")
             << run.exit_code << " after " << run.seconds << " s; stdout \"" << run.out
             << "\" stderr \"" << run.err << "\"";
    }
    // The box waits for its button.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(player.Running());
    EXPECT_EQ(FindWindow("Lumrix_180K Player"), window);
    std::system(("DISPLAY=" + display_ + " xdotool key --window " + window +
                 " Return >/dev/null 2>&1").c_str());
    const PlayerRun run = player.Finish(20);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FindWindow("Lumrix_180K Player"), "");
    unlink(sink.c_str());
  }
}

// ---- Without a display -----------------------------------------------------------------

// The box cannot be shown, so nothing waits for it to be closed: the run ends by itself
// (within the bound that ends a hang).
TEST(PlayerWithoutDisplayTest, WithNeitherDisplayNorTerminalTheAboutBoxReturnsAtOnce) {
  const std::string sink = testdata::TempPath(".raw");
  const auto run = testsupport::RunProgram(LUMRIX_PLAYER_PATH, {}, NoDisplay(sink), 20);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  unlink(sink.c_str());
}

// How long a run of the player takes that waits for nothing: the about box that returns
// at once (a negative figure when that run failed).
double RunWithoutWaiting() {
  const std::string sink = testdata::TempPath(".raw");
  const auto run = testsupport::RunProgram(LUMRIX_PLAYER_PATH, {}, NoDisplay(sink), 20);
  unlink(sink.c_str());
  return run.ended && run.exit_code == 0 ? run.seconds : -1.0;
}

TEST(PlayerWithoutDisplayTest, AFileItCannotPlayEndsTheRunQuietlyAfterOneWait) {
  TempDir dir;
  const std::string empty = dir.path() + "/empty.ogg";
  const std::string text = dir.path() + "/notes.txt";
  ASSERT_TRUE(testdata::WriteFile(empty, {}));
  const std::string words = "This is not a sound.\n";
  ASSERT_TRUE(testdata::WriteFile(text, std::vector<uint8_t>(words.begin(), words.end())));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a missing file", dir.path() + "/missing.ogg"},
      {"a directory", dir.path()},
      {"an empty file", empty},
      {"a text file", text},
  };
  // Start-up and shutdown take their own time, more so in an instrumented build or on a
  // busy machine: the one 96 ms wait is what a failed run takes beyond a run that does not
  // wait at all. Each failed run is paired with such a run started right after it, so that
  // a busy moment weighs on both sides of a pair, and the wait is the median of five pairs.
  constexpr int kPairs = 5;
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    std::vector<double> waits;
    for (int pair = 0; pair < kPairs; ++pair) {
      const std::string sink = testdata::TempPath(".raw");
      const auto run = testsupport::RunProgram(LUMRIX_PLAYER_PATH, {path}, NoDisplay(sink), 20);
      EXPECT_TRUE(run.ended);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      EXPECT_GE(run.seconds, 0.080);
      EXPECT_FALSE(testsupport::FileHoldsNonZero(sink));
      unlink(sink.c_str());
      const double quick = RunWithoutWaiting();
      ASSERT_GE(quick, 0.0) << "the run without a file failed";
      waits.push_back(run.seconds - quick);
    }
    std::sort(waits.begin(), waits.end());
    const double wait = waits[kPairs / 2];
    EXPECT_LE(wait, 0.300) << "median of " << kPairs << " pairs";
    EXPECT_GE(wait, 0.050) << "median of " << kPairs << " pairs";
  }
}

TEST(PlayerWithoutDisplayTest, OnlyTheFirstArgumentIsPlayed) {
  TempDir dir;
  const std::string tone = MakeTone(dir.path() + "/tone.wav", 1.0);

  // The tone first: arguments after it change nothing.
  double played = 0;
  {
    const std::string sink = testdata::TempPath(".raw");
    const auto run = testsupport::RunProgram(
        LUMRIX_PLAYER_PATH, {tone, dir.path() + "/missing.wav", ""}, NoDisplay(sink), 20);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_GE(run.seconds, 0.9);
    EXPECT_TRUE(testsupport::FileHoldsNonZero(sink));
    played = run.seconds;
    unlink(sink.c_str());
  }
  // A missing first path: the tone after it is not played, nor waited for (the run ends
  // sooner than the run above, which played the one-second tone).
  {
    const std::string sink = testdata::TempPath(".raw");
    const auto run = testsupport::RunProgram(
        LUMRIX_PLAYER_PATH, {dir.path() + "/missing.wav", tone}, NoDisplay(sink), 20);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_LT(run.seconds, played - 0.5) << "the run that played the tone took " << played << " s";
    EXPECT_FALSE(testsupport::FileHoldsNonZero(sink));
    unlink(sink.c_str());
  }
}

TEST(PlayerWithoutDisplayTest, APathWithSpacesIsTakenWhole) {
  TempDir dir;  // its name holds a space too
  const std::string tone = MakeTone(dir.path() + "/a tone with spaces.wav", 0.5);
  const std::string sink = testdata::TempPath(".raw");
  const auto run = testsupport::RunProgram(LUMRIX_PLAYER_PATH, {tone}, NoDisplay(sink), 20);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_GE(run.seconds, 0.4);
  EXPECT_TRUE(testsupport::FileHoldsNonZero(sink));
  unlink(sink.c_str());
}

}  // namespace
