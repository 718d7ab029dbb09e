// lumrix-play from outside: on a terminal of its own (a tmux pane, driven with send-keys and
// read with capture-pane) and with its output in pipes; what it plays is captured by SDL's
// disk output.
#include <gtest/gtest.h>
#include <lumrix/lumrix.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/format_files.h"
#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::PlayerOutcome;

// The output the Linux layer opens: float stereo at 48 kHz. Test sounds are made at that
// rate so that the capture holds their samples unchanged.
constexpr int kRate = 48000;

using testsupport::FindProgram;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A stereo 16-bit WAVE of music-like sound (never silent) at the output's rate.
std::vector<int16_t> WriteSound(const std::string& path, double seconds, uint32_t seed) {
  const auto frames = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, frames, seed);
  EXPECT_TRUE(testdata::WriteFile(path, testdata::MakeWave16(pcm, 2, kRate)));
  return pcm;
}

// A folder of its own for one test's files.
class Folder {
 public:
  Folder() : path_(testdata::TempPath("-play")) { mkdir(path_.c_str(), 0700); }
  ~Folder() {
    testsupport::RunProgram("/bin/rm", {"-rf", path_}, {}, 30);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A tmux server of the test's own, with one pane running a shell command.
class Tmux {
 public:
  Tmux(const std::string& tmux, const std::string& socket, const std::string& command)
      : tmux_(tmux), socket_(socket) {
    started_ = Run({"-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "12", command});
  }
  ~Tmux() {
    Run({"kill-server"});
    unlink(socket_.c_str());
  }
  bool started() const { return started_; }
  std::string Screen() {
    PlayerOutcome run = Outcome({"capture-pane", "-p"});
    return run.out;
  }
  // Whether the pane shows its cursor.
  bool CursorShown() {
    return Outcome({"display-message", "-p", "#{cursor_flag}"}).out.substr(0, 1) == "1";
  }
  bool Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Run(args);
  }
  // Waits up to `seconds` for the screen to answer `wanted`; returns the last screen seen.
  std::string WaitFor(const std::function<bool(const std::string&)>& wanted, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::string screen;
    do {
      screen = Screen();
      if (wanted(screen)) return screen;
      SleepMs(50);
    } while (Clock::now() < until);
    return screen;
  }

 private:
  PlayerOutcome Outcome(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_});
    return testsupport::RunProgram(tmux_, args, {{"TMUX", ""}}, 20);
  }
  bool Run(const std::vector<std::string>& args) { return Outcome(args).exit_code == 0; }

  std::string tmux_, socket_;
  bool started_ = false;
};

// What the pane runs: the terminal's settings saved before and after the player, the
// player's process id, and its exit status once it has ended. With `job_control` the shell
// runs it as a job: when Ctrl-Z stops it, the settings and the status at that moment are
// saved too, and the job is brought back with fg once the file "go" appears.
std::string PaneScript(const Folder& folder, const std::vector<std::string>& files,
                       bool job_control = false) {
  std::string args;
  for (const std::string& file : files) args += " '" + file + "'";
  std::string script = job_control ? "set -m\n" : "";
  script += "trap '' INT\n"  // Ctrl-C is for the player, not the shell around it
            "cd '" + folder.path() + "'\n"
            "stty -g > stty.before\n"
            "sh -c 'echo $$ > pid; exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=capture.raw "
            "\"$@\"' lumrix-play '" LUMRIX_PLAY_PATH "'" + args + "\n"
            "code=$?\n";
  if (job_control) {
    script += "stty -g > stty.stopped\n"
              "echo $code > stopped.part && mv stopped.part stopped\n"
              "while [ ! -e go ]; do sleep 0.05; done\n"
              "fg > /dev/null\n"
              "code=$?\n";
  }
  script += "stty -g > stty.after\n"
            "echo $code > status.part && mv status.part status\n"
            "exec sleep 600\n";
  return script;
}

// The player in a tmux pane; skips (and fails under CI) where tmux is missing.
class PlayInTerminal : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& files, bool job_control = false) {
    const std::string tmux = FindProgram("tmux");
    if (tmux.empty()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << "tmux is needed for the terminal tests (tools/packages/test.txt)";
      }
      GTEST_SKIP() << "SKIP: tmux is not installed";
    }
    ASSERT_TRUE(testdata::WriteFile(folder_ / "pane.sh", [&] {
      const std::string script = PaneScript(folder_, files, job_control);
      return std::vector<uint8_t>(script.begin(), script.end());
    }()));
    tmux_ = std::make_unique<Tmux>(tmux, folder_ / "tmux.socket", "sh '" + (folder_ / "pane.sh") + "'");
    ASSERT_TRUE(tmux_->started());
  }
  // The player's exit status, once the pane's script has recorded it in `file` (-1 if it
  // did not within `seconds`).
  int WaitForStatus(double seconds, const std::string& file = "status") {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      const std::string status = ReadText(folder_ / file);
      if (!status.empty()) return std::atoi(status.c_str());
      SleepMs(50);
    }
    return -1;
  }
  pid_t PlayerPid() { return static_cast<pid_t>(std::atoi(ReadText(folder_ / "pid").c_str())); }
  void ExpectTerminalRestored() {
    const std::string before = ReadText(folder_ / "stty.before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ReadText(folder_ / "stty.after"), before) << "the terminal's settings changed";
  }
  // The capture's frames so far, as stereo values.
  std::vector<int32_t> Capture() {
    std::vector<int32_t> capture = testsupport::ReadCapture(folder_ / "capture.raw");
    capture.resize(capture.size() / 2 * 2);
    return capture;
  }

  Folder folder_;
  std::unique_ptr<Tmux> tmux_;
};

// The elapsed seconds on the status line of `name`, or -1 when the line is not there.
int ElapsedSeconds(const std::string& screen, const std::string& name) {
  std::smatch match;
  const std::regex line(name + R"(  (\d+):(\d\d) / \d+:\d\d \[[#-]{20}\]  vol \d+%)");
  if (!std::regex_search(screen, match, line)) return -1;
  return std::stoi(match[1]) * 60 + std::stoi(match[2]);
}

bool AllZero(const std::vector<int32_t>& capture, size_t from, size_t to) {
  for (size_t i = from; i < to && i < capture.size(); ++i) {
    if (capture[i] != 0) return false;
  }
  return true;
}

TEST_F(PlayInTerminal, StatusLinePauseSeekVolumeNextPreviousAndQuit) {
  WriteSound(folder_ / "first.wav", 20, 3);
  WriteSound(folder_ / "second.wav", 20, 4);
  Start({"first.wav", "second.wav"});
  if (IsSkipped() || HasFatalFailure()) return;

  // The status line: the name, the time played and the length, the bar, the volume.
  std::string screen = tmux_->WaitFor(
      [](const std::string& s) { return ElapsedSeconds(s, "first.wav") >= 0; }, 15);
  ASSERT_GE(ElapsedSeconds(screen, "first.wav"), 0) << screen;
  EXPECT_NE(screen.find(" / 0:20 ["), std::string::npos) << screen;
  EXPECT_NE(screen.find("vol 100%"), std::string::npos) << screen;

  // Pause: the output goes on, silent; the line says so.
  ASSERT_TRUE(tmux_->Keys({"Space"}));
  screen = tmux_->WaitFor([](const std::string& s) { return s.find("(paused)") != std::string::npos; }, 5);
  EXPECT_NE(screen.find("(paused)"), std::string::npos) << screen;
  SleepMs(300);  // what was already on its way out
  const size_t paused_from = Capture().size();
  SleepMs(700);
  std::vector<int32_t> capture = Capture();
  EXPECT_GT(capture.size(), paused_from + kRate / 2) << "the output did not run on while paused";
  EXPECT_TRUE(AllZero(capture, paused_from, capture.size())) << "sound came while paused";
  const int paused_at = ElapsedSeconds(tmux_->Screen(), "first.wav");

  // Resume: the sound goes on from there.
  ASSERT_TRUE(tmux_->Keys({"Space"}));
  screen = tmux_->WaitFor([](const std::string& s) { return s.find("(paused)") == std::string::npos; }, 5);
  SleepMs(300);
  const size_t resumed_from = Capture().size();
  SleepMs(500);
  capture = Capture();
  EXPECT_FALSE(AllZero(capture, resumed_from, capture.size())) << "no sound after resuming";
  EXPECT_LE(ElapsedSeconds(screen, "first.wav"), paused_at + 1) << screen;

  // Seek: two steps forward are ten seconds on, one back five seconds back.
  const int before_seek = ElapsedSeconds(tmux_->Screen(), "first.wav");
  ASSERT_TRUE(tmux_->Keys({"Right", "Right"}));
  screen = tmux_->WaitFor(
      [&](const std::string& s) { return ElapsedSeconds(s, "first.wav") >= before_seek + 10; }, 5);
  const int after_forward = ElapsedSeconds(screen, "first.wav");
  EXPECT_GE(after_forward, before_seek + 10) << screen;
  EXPECT_LE(after_forward, before_seek + 12) << screen;
  ASSERT_TRUE(tmux_->Keys({"Left"}));
  screen = tmux_->WaitFor(
      [&](const std::string& s) { return ElapsedSeconds(s, "first.wav") <= after_forward - 4; }, 5);
  EXPECT_LE(ElapsedSeconds(screen, "first.wav"), after_forward - 4) << screen;
  EXPECT_GE(ElapsedSeconds(screen, "first.wav"), after_forward - 6) << screen;

  // Volume down and up.
  ASSERT_TRUE(tmux_->Keys({"Down", "Down", "Up"}));
  screen = tmux_->WaitFor([](const std::string& s) { return s.find("vol 95%") != std::string::npos; }, 5);
  EXPECT_NE(screen.find("vol 95%"), std::string::npos) << screen;

  // Next: the second file from its start.
  ASSERT_TRUE(tmux_->Keys({"n"}));
  screen = tmux_->WaitFor(
      [](const std::string& s) { return ElapsedSeconds(s, "second.wav") >= 0; }, 5);
  EXPECT_GE(ElapsedSeconds(screen, "second.wav"), 0) << screen;
  EXPECT_LE(ElapsedSeconds(screen, "second.wav"), 1) << screen;
  EXPECT_EQ(screen.find("first.wav"), std::string::npos) << "one line, rewritten:\n" << screen;

  // Previous, early in a file: the first file again from its start.
  ASSERT_TRUE(tmux_->Keys({"p"}));
  screen = tmux_->WaitFor(
      [](const std::string& s) { return ElapsedSeconds(s, "first.wav") >= 0; }, 5);
  EXPECT_GE(ElapsedSeconds(screen, "first.wav"), 0) << screen;
  EXPECT_LE(ElapsedSeconds(screen, "first.wav"), 1) << screen;

  // Quit: at once, exit status 0, the terminal as it was.
  ASSERT_TRUE(tmux_->Keys({"q"}));
  EXPECT_EQ(WaitForStatus(5), 0);
  ExpectTerminalRestored();
}

// Ctrl-Z stops the player with the terminal given back to the shell as it was (echo, line
// mode, the cursor); fg brings it back in key mode (q quits without Enter), playing on.
TEST_F(PlayInTerminal, CtrlZGivesTheTerminalBackAndFgPlaysOn) {
  WriteSound(folder_ / "sound.wav", 20, 6);
  Start({"sound.wav"}, true);
  if (IsSkipped() || HasFatalFailure()) return;
  std::string screen = tmux_->WaitFor(
      [](const std::string& s) { return ElapsedSeconds(s, "sound.wav") >= 0; }, 15);
  ASSERT_GE(ElapsedSeconds(screen, "sound.wav"), 0) << screen;
  ASSERT_FALSE(tmux_->CursorShown());

  ASSERT_TRUE(tmux_->Keys({"C-z"}));
  // The shell reports a job stopped by a signal as 128 + the signal.
  ASSERT_EQ(WaitForStatus(5, "stopped"), 128 + SIGTSTP) << tmux_->Screen();
  EXPECT_EQ(ReadText(folder_ / "stty.stopped"), ReadText(folder_ / "stty.before"))
      << "the terminal was left in the player's key mode while it was stopped";
  EXPECT_TRUE(tmux_->CursorShown()) << "the cursor stayed hidden while the player was stopped";
  const size_t stopped_at = Capture().size();
  SleepMs(400);
  EXPECT_EQ(Capture().size(), stopped_at) << "the player ran on while stopped";

  ASSERT_TRUE(testdata::WriteFile(folder_ / "go", {}));
  // Played on: the capture grows with sound again.
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Capture().size() < stopped_at + kRate && Clock::now() < until) SleepMs(50);
  std::vector<int32_t> capture = Capture();
  ASSERT_GE(capture.size(), stopped_at + kRate) << "no sound after fg";
  EXPECT_FALSE(AllZero(capture, stopped_at, capture.size())) << "silence after fg";
  screen = tmux_->WaitFor([&](const std::string&) { return !tmux_->CursorShown(); }, 5);
  EXPECT_FALSE(tmux_->CursorShown()) << "the cursor came back after fg";

  ASSERT_TRUE(tmux_->Keys({"q"}));
  EXPECT_EQ(WaitForStatus(5), 0) << "q without Enter did not end the player: key mode is gone";
  ExpectTerminalRestored();
}

struct Ending {
  const char* name;
  int signal;
  bool by_key;  // Ctrl-C typed on the terminal, or the signal sent to the player
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class PlayEndedBySignal : public PlayInTerminal, public ::testing::WithParamInterface<Ending> {};

TEST_P(PlayEndedBySignal, RestoresTheTerminal) {
  const Ending& e = GetParam();
  WriteSound(folder_ / "sound.wav", 20, 5);
  Start({"sound.wav"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string screen = tmux_->WaitFor(
      [](const std::string& s) { return ElapsedSeconds(s, "sound.wav") >= 0; }, 15);
  ASSERT_GE(ElapsedSeconds(screen, "sound.wav"), 0) << screen;
  if (e.by_key) {
    ASSERT_TRUE(tmux_->Keys({"C-c"}));
  } else {
    const pid_t pid = PlayerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, e.signal), 0);
  }
  // The shell reports a program ended by a signal as 128 + the signal.
  EXPECT_EQ(WaitForStatus(5), 128 + e.signal);
  ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, PlayEndedBySignal,
                         ::testing::Values(Ending{"CtrlC", SIGINT, true},
                                           Ending{"Term", SIGTERM, false},
                                           Ending{"Hangup", SIGHUP, false}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

// The player with its output in pipes, playing through the disk output into `capture`.
PlayerOutcome RunPlay(const std::vector<std::string>& args, const std::string& capture) {
  return testsupport::RunProgram(LUMRIX_PLAY_PATH, args,
                                 {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}}, 60);
}

TEST(PlayFromPipes, FileThatCannotPlayIsNamedAndTheOthersPlay) {
  Folder folder;
  const std::vector<int16_t> first = WriteSound(folder / "first.wav", 0.4, 6);
  const std::vector<int16_t> second = WriteSound(folder / "second.wav", 0.4, 7);
  const std::string missing = folder / "missing.wav";
  const PlayerOutcome run =
      RunPlay({folder / "first.wav", missing, folder / "second.wav"}, folder / "capture.raw");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "lumrix-play: " + missing + ": " +
                         lumrix_error_string(LUMRIX_ERROR_FILE_NOT_FOUND) + "\n");
  // Not a terminal: nothing but the result.
  EXPECT_EQ(run.out, "played 2 of 3 files\n");
  const std::vector<int32_t> capture = testsupport::ReadCapture(folder / "capture.raw");
  const int64_t first_at = testsupport::FindWhole(capture, testsupport::AsStereo(first, 2));
  const int64_t second_at = testsupport::FindWhole(capture, testsupport::AsStereo(second, 2));
  EXPECT_GE(first_at, 0);
  EXPECT_GT(second_at, first_at);
}

// Two files of one format and rate back to back, WAVE (loaded whole) and FLAC (streamed):
// the second follows the first in full with not one frame between them, as the engine
// starts it at the first one's end. (The player arms it as soon as the first plays, so
// the first lasts a second: time enough on a busy machine.)
TEST(PlayFromPipes, NextFileFollowsWithoutAGap) {
  for (const char* extension : {".wav", ".flac"}) {
    SCOPED_TRACE(extension);
    Folder folder;
    const std::vector<int16_t> first = testdata::MusicLike(2, kRate, kRate, 8);
    const std::vector<int16_t> second = testdata::MusicLike(2, kRate, kRate / 2, 9);
    const bool flac = std::string(extension) == ".flac";
    for (const auto& [name, pcm] : {std::pair{"first", &first}, std::pair{"second", &second}}) {
      ASSERT_TRUE(testdata::WriteFile(
          folder / (std::string(name) + extension),
          flac ? testsupport::EncodeFormat(testsupport::Format::Flac, *pcm, 2, kRate)
               : testdata::MakeWave16(*pcm, 2, kRate)));
    }
    const PlayerOutcome run =
        RunPlay({folder / (std::string("first") + extension), folder / (std::string("second") + extension)},
                folder / "capture.raw");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<int32_t> capture = testsupport::ReadCapture(folder / "capture.raw");
    const int64_t first_at = testsupport::FindWhole(capture, testsupport::AsStereo(first, 2));
    const int64_t second_at = testsupport::FindWhole(capture, testsupport::AsStereo(second, 2));
    ASSERT_GE(first_at, 0);
    ASSERT_GE(second_at, 0);
    const int64_t first_end = first_at + static_cast<int64_t>(first.size() / 2);
    const int64_t gap = second_at - first_end;
    RecordProperty(std::string("gap_frames") + extension, static_cast<int>(gap));
    std::printf("gap between the %s files: %lld frames\n", extension, static_cast<long long>(gap));
    EXPECT_EQ(gap, 0) << "frames between the files (negative: they overlap)";
  }
}

// The outputs: SDL's disk driver has one, its default, listed on one line; the player plays
// on it by name, and refuses a name of no output without playing anything.
TEST(PlayFromPipes, ListsTheOutputsAndPlaysOnTheOneNamed) {
  Folder folder;
  const PlayerOutcome listed = RunPlay({"--list-devices"}, folder / "listed.raw");
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "* System audio output device\n");
  EXPECT_EQ(listed.err, "");

  const std::vector<int16_t> pcm = WriteSound(folder / "sound.wav", 0.3, 12);
  const PlayerOutcome named = RunPlay(
      {"--device", "System audio output device", folder / "sound.wav"}, folder / "named.raw");
  EXPECT_EQ(named.exit_code, 0);
  EXPECT_EQ(named.err, "");
  EXPECT_GE(testsupport::FindWhole(testsupport::ReadCapture(folder / "named.raw"),
                                   testsupport::AsStereo(pcm, 2)),
            0);

  const PlayerOutcome unknown =
      RunPlay({"--device=No Such Output", folder / "sound.wav"}, folder / "unknown.raw");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, std::string("lumrix-play: sound output 'No Such Output': ") +
                             lumrix_error_string(LUMRIX_ERROR_NO_DEVICE) + "\n");
  EXPECT_FALSE(testsupport::FileHoldsNonZero(folder / "unknown.raw")) << "it played";
}

TEST(PlayFromPipes, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--volume", "101", "a.wav"}, {"--volume"}, {"--start", "1:75", "a.wav"},
      {"--no-such-option", "a.wav"}, {"--quiet"}, {"--device"}, {"--list-devices=x"}};
  for (const std::vector<std::string>& args : cases) {
    std::string joined;
    for (const std::string& arg : args) joined += " " + arg;
    SCOPED_TRACE("lumrix-play" + joined);
    const std::string capture = testdata::TempPath(".raw");
    const PlayerOutcome run = RunPlay(args, capture);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("lumrix-play: ", 0), 0u) << run.err;
    EXPECT_FALSE(testsupport::FileHoldsNonZero(capture)) << "it played";
    unlink(capture.c_str());
  }
}

}  // namespace
