// The player as a whole process: what it plays, when it ends, and that it prints nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

using PlayerRun = testsupport::PlayerOutcome;  // out: with a terminal, all the terminal got

// A run that has not ended by then has hung.
constexpr auto kHangLimit = std::chrono::seconds(60);

// The player's environment: no display, so an about box goes to the terminal or nowhere,
// and the audio library's dummy output, which plays in real time without a sound card.
const std::map<std::string, std::string> kPlayerEnvironment = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "dummy"}};

// Runs the player with the arguments; stdin is empty, stdout and stderr are collected.
PlayerRun RunPlayer(const std::vector<std::string>& arguments) {
  return testsupport::RunProgram(LUMRIX_PLAYER_PATH, arguments, kPlayerEnvironment,
                                 std::chrono::duration<double>(kHangLimit).count());
}

// Runs the player on a terminal; once `prompt` has appeared, presses Enter.
PlayerRun RunPlayerOnTerminal(const std::vector<std::string>& arguments,
                              const std::string& prompt) {
  testsupport::ChildProcess player(LUMRIX_PLAYER_PATH, arguments, kPlayerEnvironment,
                                   testsupport::ChildStreams::kTerminal);
  bool pressed = false;
  return player.Finish(std::chrono::duration<double>(kHangLimit).count(),
                       [&](const std::string& out) {
                         if (!pressed && out.find(prompt) != std::string::npos) {
                           pressed = player.Type("\n");
                         }
                       });
}

class PlayerFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(LUMRIX_PLAYER_PATH, X_OK), 0)
        << "the player has not been built: " << LUMRIX_PLAYER_PATH;
  }
  void TearDown() override {
    for (const std::string& path : files_) std::remove(path.c_str());
  }
  // A file of the given bytes whose path holds spaces.
  std::string File(const std::string& suffix, const std::vector<uint8_t>& bytes) {
    files_.push_back(testdata::TempPath(" lumrix flow" + suffix));
    EXPECT_TRUE(testdata::WriteFile(files_.back(), bytes));
    return files_.back();
  }
  std::vector<std::string> files_;
};

void ExpectQuietExit(const PlayerRun& run) {
  EXPECT_TRUE(run.ended) << "the player did not end";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(PlayerFlowTest, NothingToPlayEndsQuietly) {
  const std::string missing = testdata::TempPath(" not there.ogg");
  const std::string garbage = File(".ogg", std::vector<uint8_t>(3000, 0x5A));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  // Without a display or a terminal the about box has nowhere to appear, so the runs
  // without an argument end at once as well.
  const Case cases[] = {
      {"no argument", {}},
      {"an empty argument", {""}},
      {"a missing file", {missing}},
      {"a missing file and more arguments", {missing, "extra", ""}},
      {"a file that is neither Ogg Vorbis nor WAVE", {garbage}},
      {"a directory", {"/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectQuietExit(RunPlayer(c.arguments));
  }
}

TEST_F(PlayerFlowTest, PlaysAFileToItsEndAndThenExits) {
  constexpr int kRate = 22050;
  constexpr size_t kFrames = kRate / 2;  // half a second
  const auto pcm = testdata::Sine(2, kRate, kFrames, 440.0);
  const auto ogg = testdata::EncodeVorbis(testdata::Sine(1, kRate, kFrames, 330.0), 1, kRate);
  ASSERT_FALSE(ogg.empty());
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"WAVE", {File(".wav", testdata::MakeWave16(pcm, 2, kRate))}},
      {"Ogg Vorbis, more arguments after it", {File(".ogg", ogg), "ignored", "\"also ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlayerRun run = RunPlayer(c.arguments);
    ExpectQuietExit(run);
    // A file that failed to load ends after one poll; a played one lasts its length.
    EXPECT_GE(run.seconds, 0.5);
  }
}

TEST_F(PlayerFlowTest, ASoundShorterThanOnePollStillEndsTheWait) {
  // It has played to its end before the first poll, so every reading of its position
  // is the same; the wait must notice that it no longer plays.
  for (size_t frames : {size_t{441}, size_t{1}}) {
    SCOPED_TRACE(frames);
    const auto pcm = testdata::Sine(1, 44100, frames, 1000.0);
    ExpectQuietExit(RunPlayer({File(".wav", testdata::MakeWave16(pcm, 1, 44100))}));
  }
}

TEST_F(PlayerFlowTest, WithoutAnArgumentTheAboutBoxIsShownUntilItIsClosed) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    SCOPED_TRACE(arguments.size());
    const PlayerRun run = RunPlayerOnTerminal(arguments, "lumrix-player FILE");
    EXPECT_TRUE(run.ended) << "the box was not shown or did not close: " << run.out;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("Lumrix_180K Player"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Ogg Vorbis"), std::string::npos) << run.out;
  }
  // With a path, nothing appears on the terminal.
  const PlayerRun run = RunPlayerOnTerminal({testdata::TempPath(" not there.wav")}, "never shown");
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace
