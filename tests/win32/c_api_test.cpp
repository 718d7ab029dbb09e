// The engine's C API on Windows, used as a program uses it, over the system's DirectSound:
// starting and starting again, a whole sound from memory and a streamed one from a file
// played to their end events, pause, seek, pan, rate and volume, the calls this output
// cannot do, and failed loads and bad arguments with sounds loaded, which leave those
// sounds as they were; and the C example, built against the engine's DLL, playing a file.
// Waits are bounded so that a hang ends; no speed is asserted.
#include <gtest/gtest.h>
#include <lumrix/lumrix.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/win32/audio_device_env.h"
#include "tests/win32/process_start.h"
#include "tools/testdata/testdata.h"

namespace {

using namespace std::chrono_literals;
using win32test::WaitFor;

// Every test sound runs at this rate, so kRate frames is one second and kRate / 2 frames is 500
// ms.
constexpr int kRate = 48000;

// Makes a wave file's bytes from a 440 Hz sine of `frames` frames at kRate. The same vector can be
// loaded under several ids.
std::vector<uint8_t> Wave(int frames) {
  return testdata::MakeWave16(testdata::Sine(2, kRate, frames, 440.0), 2, kRate);
}

// Takes events until one of `type` for sound `id` comes, for at most `limit`.
bool WaitForEvent(int type, int32_t id, std::chrono::milliseconds limit) {
  // Each poll drains every queued event, so events of other types or ids are thrown away rather
  // than kept for a later wait. A match stops the drain and leaves the rest queued.
  return WaitFor(
      [&] {
        lumrix_event event{};
        while (lumrix_next_event(&event) == 1) {
          if (event.type == type && event.id == id) return true;
        }
        return false;
      },
      limit);
}

// Empties the queue so that an event wait sees only what the test itself caused.
void DropEvents() {
  lumrix_event event{};
  while (lumrix_next_event(&event) == 1) {
  }
}

class Win32CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start ends the test here with the engine's error text. The queue is drained
    // afterwards so the test begins with no events from the start.
    ASSERT_EQ(lumrix_init(), 1) << lumrix_error_string(lumrix_last_error());
    DropEvents();
  }
  // Shutting down after each test lets the next SetUp begin with no sounds, as the lifetime test
  // checks after a restart.
  void TearDown() override { lumrix_shutdown(); }
};

// This is a plain TEST, not a fixture test, because it must call the engine before any start and
// does its own init and shutdown, twice.
TEST(Win32CApiLifetime, CallsFailWhenNotStartedAndTheEngineStartsAgainAfterShutdown) {
  EXPECT_EQ(lumrix_version(), LUMRIX_VERSION);
  // Before any init, calls return 0 and set LUMRIX_ERROR_NOT_STARTED, and lumrix_last_error
  // already answers.
  EXPECT_EQ(lumrix_play(1, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  const std::vector<uint8_t> wave = Wave(kRate);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(lumrix_init(), 1) << lumrix_error_string(lumrix_last_error());
    EXPECT_EQ(lumrix_init(), 1) << "a second start while running gives the same answer";
    // In round 1 this shows that the sound loaded in round 0 did not outlive the shutdown.
    EXPECT_EQ(lumrix_position_ms(1), -1) << "a start begins with no sounds";
    ASSERT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 1);
    ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
    EXPECT_EQ(lumrix_is_playing(1), 1);
    lumrix_shutdown();
    // After shutdown, a sound that was looping reads as not playing, and the query itself reports
    // NOT_STARTED.
    EXPECT_EQ(lumrix_is_playing(1), 0);
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  }
}

TEST_F(Win32CApiTest, AWholeSoundPausesSeeksTakesItsControlsAndEndsWithItsEvent) {
  const std::vector<uint8_t> wave = Wave(kRate / 2);  // 500 ms
  ASSERT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 1);
  // kRate / 2 is 24000 frames, which is 500 ms at 48 kHz.
  EXPECT_EQ(lumrix_length_frames(1), kRate / 2);
  EXPECT_EQ(lumrix_length_ms(1), 500);
  EXPECT_EQ(lumrix_position_ms(1), 0);
  ASSERT_EQ(lumrix_play(1, 0), 1);
  EXPECT_TRUE(WaitFor([] { return lumrix_position_ms(1) > 0; }, 2000ms));

  // Paused: still counted as playing, and the position holds.
  ASSERT_EQ(lumrix_pause(1), 1);
  EXPECT_EQ(lumrix_is_playing(1), 1);
  // The position is read after the pause, and a paused sound must keep exactly this value.
  const int32_t held = lumrix_position_ms(1);
  Sleep(100);
  EXPECT_EQ(lumrix_position_ms(1), held) << "the position ran on while paused";
  ASSERT_EQ(lumrix_seek_ms(1, 100), 1);
  // The sound is still paused, so the position stays put after the seek and stands within 25 ms
  // past 100.
  EXPECT_GE(lumrix_position_ms(1), 100);
  EXPECT_LE(lumrix_position_ms(1), 125);
  // 500 ms is the full length of this sound, so it is one past the last playable position.
  EXPECT_EQ(lumrix_seek_ms(1, 500), 0) << "the end is no place to seek to";
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);

  EXPECT_EQ(lumrix_set_pan(1, -50), 1);
  EXPECT_EQ(lumrix_set_rate(1, 1.5), 1);
  EXPECT_EQ(lumrix_set_rate(1, 10000.0), 0) << "beyond the highest rate";
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  // lumrix_set_volume's return value is not checked; success is read from the error being
  // LUMRIX_OK.
  lumrix_set_volume(1, 80);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);

  // What DirectSound cannot do (fades, play-after, the primary buffer's volume) fails as
  // not supported and leaves the sound as it was.
  ASSERT_EQ(lumrix_load_memory(2, wave.data(), wave.size(), 0), 1);
  EXPECT_EQ(lumrix_fade(1, 0, 100, LUMRIX_FADE_STOP), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lumrix_play_after(2, 1, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lumrix_set_master_volume(50), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lumrix_is_playing(1), 1);
  // Sound 2 was only loaded, and the refused play_after did not start it.
  EXPECT_EQ(lumrix_is_playing(2), 0);
  EXPECT_EQ(lumrix_init_output("Speakers"), 0) << "outputs are not chosen by name here";
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lumrix_is_playing(1), 1) << "a refused output left the engine as it was";

  // Resuming from 100 ms leaves about 400 ms to play, well inside the 5 s wait for the end event.
  ASSERT_EQ(lumrix_resume(1), 1);
  EXPECT_TRUE(WaitForEvent(LUMRIX_EVENT_ENDED, 1, 5000ms)) << "no end event";
  EXPECT_EQ(lumrix_is_playing(1), 0);
  EXPECT_EQ(lumrix_position_ms(1), 0) << "an ended sound stands at its start";
}

TEST_F(Win32CApiTest, AStreamedFileSeeksAndEndsWithItsEvent) {
  char folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "lumrix-c-api-stream.ogg";
  // 2 s of stereo (2 * kRate frames) is encoded to Vorbis and written to the temp folder, so the
  // stream is read from a file.
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, 2 * kRate, 5);  // 2 s
  ASSERT_TRUE(testdata::WriteFile(path, testdata::EncodeVorbis(pcm, 2, kRate)));
  ASSERT_EQ(lumrix_load_file(3, path.c_str(), LUMRIX_LOAD_STREAM), 1)
      << lumrix_error_string(lumrix_last_error());
  // The stream's full length, 96000 frames, is known as soon as it is loaded.
  EXPECT_EQ(lumrix_length_frames(3), 2 * kRate);
  EXPECT_EQ(lumrix_play(3, LUMRIX_PLAY_INSTANCE), 0) << "no instances of a stream";
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(lumrix_play(3, 0), 1);
  EXPECT_TRUE(WaitFor([] { return lumrix_position_ms(3) > 0; }, 2000ms));
  // Seeking to 1500 ms leaves 500 ms, so the end event comes soon. A position under 2000 shows the
  // stream has not ended yet.
  ASSERT_EQ(lumrix_seek_ms(3, 1500), 1);
  const int32_t after_seek = lumrix_position_ms(3);
  EXPECT_GE(after_seek, 1500);
  EXPECT_LT(after_seek, 2000);
  EXPECT_TRUE(WaitForEvent(LUMRIX_EVENT_ENDED, 3, 5000ms)) << "no end event";
  EXPECT_EQ(lumrix_is_playing(3), 0);
  lumrix_free(3);
  // After lumrix_free, id 3 answers -1, like an id that was never loaded.
  EXPECT_EQ(lumrix_position_ms(3), -1);
  std::remove(path.c_str());
}

TEST_F(Win32CApiTest, FailedLoadsAndBadArgumentsLeaveTheLoadedSoundsAlone) {
  const std::vector<uint8_t> wave = Wave(kRate);
  ASSERT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 1);
  ASSERT_EQ(lumrix_load_memory(2, wave.data(), wave.size(), 0), 1);
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
  // 4096 bytes of 0x5a, which no decoder accepts.
  const std::vector<uint8_t> junk(4096, 0x5a);
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  // Each call must fail with its own error code. The loads aimed at ids 1 and 2 show that a failed
  // load over an id keeps the sound already stored there.
  const Case cases[] = {
      {"bytes no decoder knows over id 1",
       [&] { return lumrix_load_memory(1, junk.data(), junk.size(), 0); },
       LUMRIX_ERROR_UNKNOWN_FORMAT},
      {"a missing file over id 2",
       [] { return lumrix_load_file(2, "C:\\lumrix-no-such-folder\\none.ogg", 0); },
       LUMRIX_ERROR_FILE_NOT_FOUND},
      {"null data over id 2", [] { return lumrix_load_memory(2, nullptr, 16, 0); },
       LUMRIX_ERROR_BAD_ARGUMENT},
      {"an unknown load flag over id 2",
       [&] { return lumrix_load_memory(2, wave.data(), wave.size(), 0x80); },
       LUMRIX_ERROR_BAD_ARGUMENT},
      {"a negative id", [] { return lumrix_play(-5, 0); }, LUMRIX_ERROR_BAD_ARGUMENT},
      {"an id past the last", [] { return lumrix_play(LUMRIX_MAX_ID + 1, 0); },
       LUMRIX_ERROR_BAD_ARGUMENT},
      {"an unknown play flag", [] { return lumrix_play(2, 0x80); }, LUMRIX_ERROR_BAD_ARGUMENT},
      {"an id with no sound", [] { return lumrix_play(7, 0); }, LUMRIX_ERROR_NO_SUCH_SOUND},
      {"a seek of a stopped sound", [] { return lumrix_seek_ms(2, 10); },
       LUMRIX_ERROR_NOT_PLAYING},
      {"a negative fade time", [] { return lumrix_fade(1, 50, -1, 0); },
       LUMRIX_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(lumrix_last_error(), c.error) << lumrix_error_string(lumrix_last_error());
    // After every failure, sound 1 is still looping, and sound 2 is still loaded and stopped; both
    // are still kRate frames long.
    EXPECT_EQ(lumrix_is_playing(1), 1);
    EXPECT_EQ(lumrix_length_frames(1), kRate);
    EXPECT_EQ(lumrix_is_playing(2), 0);
    EXPECT_EQ(lumrix_length_frames(2), kRate);
  }
  // And both still play.
  ASSERT_EQ(lumrix_play(2, 0), 1);
  // Both positions moving past 0 show that the two sounds still play after all the refused calls.
  EXPECT_TRUE(WaitFor([] { return lumrix_position_ms(2) > 0 && lumrix_position_ms(1) > 0; },
                      2000ms));
}

// Runs the C example (lumrix-example-play.exe, linked to lumrix.dll, both beside this
// program) with `argument`; its exit code, or -1 when it did not start or end in time.
int RunExample(const std::string& argument) {
  char self[MAX_PATH] = {};
  // This gives the path of the running test program. The folder keeps its trailing separator (+1
  // past the last one), so the example's name is appended directly.
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder(self, length);
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  // The program path and the argument are each quoted, so a folder containing spaces still stays a
  // single argument.
  const std::string line = "\"" + folder + "lumrix-example-play.exe\" \"" + argument + "\"";
  PROCESS_INFORMATION process = {};
  DWORD error = 0;
  if (!win32test::StartProcess(line, &process, &error)) return -1;
  // The example gets at most 30 s. If it has not ended by then, it is terminated and -1 is
  // returned, so a hung example fails the test instead of blocking it.
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  DWORD code = 0;
  // The exit code is read before any termination, but it is used only when the process ended on
  // its own.
  GetExitCodeProcess(process.hProcess, &code);
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended ? static_cast<int>(code) : -1;
}

TEST(Win32CApiDll, TheExampleBuiltAgainstTheDllPlaysAFileAndRefusesAMissingOne) {
  char folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "lumrix-c-api-example.wav";
  ASSERT_TRUE(testdata::WriteFile(path, Wave(kRate / 4)));
  // The example exits with 0 after playing the file and with 1 for a file that does not exist.
  EXPECT_EQ(RunExample(path), 0);
  EXPECT_EQ(RunExample(std::string(folder) + "lumrix-no-such-file.wav"), 1);
  std::remove(path.c_str());
}

}  // namespace
