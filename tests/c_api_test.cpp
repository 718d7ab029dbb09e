// The C API over a stepping device: its main paths (load from memory and file, whole and
// streamed; play once, looped and as an instance; volume, position, stop, free), every
// bad argument, and the engine after shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "lumrix/lumrix.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/sound_system.h"
#include "tests/support/c_api_stepping.h"
#include "tests/support/capture.h"
#include "tests/support/format_files.h"
#include "tests/support/player_run.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 48000;

class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinuxAudioUseStepping(kRate);
    ASSERT_EQ(lumrix_init(), 1);
    wave_ = testdata::MakeWave16(testdata::Sine(2, kRate, kRate / 2, 440.0), 2, kRate);
  }
  void TearDown() override { lumrix_free(LUMRIX_ALL_SOUNDS); }

  // Renders `ms` milliseconds and returns the largest sample heard.
  static float Step(uint32_t ms) {
    std::vector<float> out(2 * static_cast<size_t>(kRate) * ms / 1000);
    LinuxAudioStep(out.data(), static_cast<uint32_t>(out.size() / 2));
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    return peak;
  }

  static void WaitForFeeder(int32_t id, uint64_t /*rendered*/) { capitest::WaitForFeeder(id); }

  // Loads the tone as sounds 0, 9 and LUMRIX_MAX_ID and plays them in a loop at 30 %.
  void PlayBystanders() {
    for (int32_t id : kBystanders) {
      ASSERT_EQ(lumrix_load_memory(id, wave_.data(), wave_.size(), 0), 1);
      lumrix_set_volume(id, 30);
      ASSERT_EQ(lumrix_play(id, LUMRIX_PLAY_LOOP), 1);
    }
    Step(20);  // anything still fading from before is gone
    bystander_peak_ = Step(50);
    ASSERT_GT(bystander_peak_, 0.1f);
    ASSERT_LT(bystander_peak_, 0.9f);  // not clipped, so that each sound counts
  }
  // The bystanders play on, each of them, as loud as before.
  void ExpectBystandersUntouched() {
    for (int32_t id : kBystanders) {
      EXPECT_EQ(lumrix_is_playing(id), 1) << id;
      EXPECT_GE(lumrix_position_ms(id), 0) << id;
    }
    EXPECT_NEAR(Step(50), bystander_peak_, bystander_peak_ * 0.02f);
    for (int32_t id : kBystanders) lumrix_stop(id);
    Step(10);
    EXPECT_EQ(Step(20), 0.0f);
    for (int32_t id : kBystanders) {
      lumrix_set_volume(id, 30);
      EXPECT_EQ(lumrix_play(id, 0), 1) << id;  // each still there to play again
    }
  }

  static constexpr int32_t kBystanders[] = {0, 9, LUMRIX_MAX_ID};
  std::vector<uint8_t> wave_;  // 0.5 s of a stereo tone at the output's rate
  float bystander_peak_ = 0.0f;
};

// An Ogg Vorbis image of `frames` stereo frames at the output's rate.
std::vector<uint8_t> VorbisAtOutputRate(size_t frames) {
  return testdata::EncodeVorbis(testdata::MusicLike(2, kRate, frames, 3), 2, kRate);
}

TEST_F(CApiTest, PlaysOnceToTheEndWithPositionInMilliseconds) {
  ASSERT_EQ(lumrix_load_memory(3, wave_.data(), wave_.size(), 0), 1);
  EXPECT_EQ(lumrix_position_ms(3), 0);
  ASSERT_EQ(lumrix_play(3, 0), 1);
  EXPECT_GT(Step(100), 0.3f);
  EXPECT_EQ(lumrix_position_ms(3), 100);
  EXPECT_EQ(lumrix_is_playing(3), 1);
  Step(450);
  EXPECT_EQ(lumrix_is_playing(3), 0);
  EXPECT_EQ(Step(50), 0.0f);
  lumrix_free(3);
  EXPECT_EQ(lumrix_position_ms(3), -1);
}

TEST_F(CApiTest, LoopsInstancesVolumeAndStop) {
  ASSERT_EQ(lumrix_load_memory(1, wave_.data(), wave_.size(), 0), 1);
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
  Step(700);
  EXPECT_EQ(lumrix_is_playing(1), 1);  // looped past its end
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_INSTANCE), 1);
  const float both = Step(50);
  lumrix_set_volume(1, 0);
  Step(10);  // the change ramps over a few milliseconds
  EXPECT_LT(Step(50), both * 0.01f);
  lumrix_set_volume(1, 250);  // clamped to 100
  EXPECT_GT(Step(50), 0.3f);
  lumrix_stop(LUMRIX_ALL_SOUNDS);
  EXPECT_EQ(lumrix_is_playing(1), 0);
  Step(10);  // and a stop fades out
  EXPECT_EQ(Step(50), 0.0f);
}

TEST_F(CApiTest, LoadsFilesAndStreamsACopyOfTheImage) {
  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kRate, 5);
  std::vector<uint8_t> ogg = testdata::EncodeVorbis(pcm, 2, kRate);
  const std::string path = ::testing::TempDir() + "c_api_test.ogg";
  testdata::WriteFile(path, ogg);
  EXPECT_EQ(lumrix_load_file(2, path.c_str(), 0), 1);
  EXPECT_EQ(lumrix_load_file(4, path.c_str(), LUMRIX_LOAD_STREAM), 1);
  ASSERT_EQ(lumrix_load_memory(5, ogg.data(), ogg.size(), LUMRIX_LOAD_STREAM), 1);
  ogg.assign(ogg.size(), 0);  // the caller's bytes may go as soon as the load returns
  ASSERT_EQ(lumrix_play(5, 0), 1);
  float peak = 0.0f;
  for (int i = 0; i < 20; ++i) peak = std::max(peak, Step(10));
  EXPECT_GT(peak, 0.05f);
  lumrix_free(LUMRIX_ALL_SOUNDS);
  EXPECT_EQ(lumrix_is_playing(5), 0);
  EXPECT_EQ(lumrix_load_file(2, (path + ".missing").c_str(), 0), 0);
}

// Streamed, once and in a loop: the position is the frame heard, in milliseconds, block
// by block, and a stream stops playing with the block that holds its last sample.
TEST_F(CApiTest, StreamedSoundsReportThePositionHeardAndEndWithTheirLastSample) {
  constexpr size_t kFrames = 40000;  // 0.83 s: ends inside a block and inside a ring half
  constexpr uint32_t kBlock = 480;   // 10 ms
  const std::vector<uint8_t> ogg = VorbisAtOutputRate(kFrames);
  ASSERT_EQ(testdata::DecodeVorbis(ogg).total_frames, static_cast<int64_t>(kFrames));
  ASSERT_EQ(lumrix_load_memory(2, ogg.data(), ogg.size(), LUMRIX_LOAD_STREAM), 1);
  std::vector<float> out(2 * kBlock);
  for (const uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_PLAY_LOOP)}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(lumrix_play(2, flags), 1);
    EXPECT_EQ(lumrix_position_ms(2), 0);
    const uint64_t total = flags != 0 ? 2 * kFrames + 3 * kBlock : kFrames + 3 * kBlock;
    for (uint64_t rendered = 0; rendered < total;) {
      WaitForFeeder(2, rendered);
      LinuxAudioStep(out.data(), kBlock);
      rendered += kBlock;
      const uint64_t heard = flags != 0 ? rendered % kFrames : std::min<uint64_t>(rendered, kFrames);
      ASSERT_EQ(lumrix_position_ms(2), static_cast<int32_t>(heard * 1000 / kRate)) << rendered;
      ASSERT_EQ(lumrix_is_playing(2), flags != 0 || rendered < kFrames ? 1 : 0) << rendered;
    }
  }
  lumrix_stop(2);
  EXPECT_EQ(lumrix_is_playing(2), 0);
  EXPECT_GE(lumrix_position_ms(2), 0);  // stopped, and still there
}

// A load that fails over an id leaves its sound playing as it was, a sound streamed from
// a copy of the caller's image included.
TEST_F(CApiTest, AFailedLoadLeavesTheSoundOfItsIdAsItWas) {
  const uint8_t junk[] = "OggS but not a sound at all";
  const std::string missing = ::testing::TempDir() + "c_api_test_missing.ogg";
  const std::vector<uint8_t> ogg = VorbisAtOutputRate(kRate);
  ASSERT_EQ(lumrix_load_memory(1, wave_.data(), wave_.size(), 0), 1);
  std::vector<uint8_t> image = ogg;
  ASSERT_EQ(lumrix_load_memory(2, image.data(), image.size(), LUMRIX_LOAD_STREAM), 1);
  image.assign(image.size(), 0);
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
  ASSERT_EQ(lumrix_play(2, LUMRIX_PLAY_LOOP), 1);
  Step(100);
  for (int32_t id : {1, 2}) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(LUMRIX_LOAD_STREAM)}) {
      EXPECT_EQ(lumrix_load_memory(id, junk, sizeof(junk), flags), 0);
      EXPECT_EQ(lumrix_load_file(id, missing.c_str(), flags), 0);
    }
  }
  // The stream goes on from its copy: frame for frame what the decoder gives.
  const testdata::VorbisDecoded decoded = testdata::DecodeVorbis(ogg);
  lumrix_stop(LUMRIX_ALL_SOUNDS);
  Step(20);
  ASSERT_EQ(lumrix_play(2, 0), 1);
  std::vector<float> out(2 * 480);
  std::vector<int32_t> heard;
  for (uint64_t rendered = 0; rendered < 16000; rendered += 480) {
    WaitForFeeder(2, rendered);
    LinuxAudioStep(out.data(), 480);
    for (float v : out) heard.push_back(static_cast<int32_t>(std::lround(v * 32768.0f)));
  }
  size_t differing = 0;
  for (size_t i = 0; i < heard.size(); ++i) differing += heard[i] != decoded.links[0].pcm[i];
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(lumrix_is_playing(1), 0);
  EXPECT_EQ(lumrix_play(1, 0), 1);
}

// Bad ids and flags, with sounds loaded and playing: every call fails or does nothing,
// and the sounds play on untouched.
TEST_F(CApiTest, BadIdsAndFlagsLeaveLoadedSoundsUntouched) {
  PlayBystanders();
  for (int32_t id : {-7, -2, LUMRIX_MAX_ID + 1, INT32_MAX, INT32_MIN}) {
    lumrix_stop(id);
    lumrix_set_volume(id, 0);
    lumrix_free(id);
    EXPECT_EQ(lumrix_play(id, 0), 0) << id;
    EXPECT_EQ(lumrix_load_memory(id, wave_.data(), wave_.size(), 0), 0) << id;
  }
  // Every sound is no id to load, play or ask about.
  EXPECT_EQ(lumrix_play(LUMRIX_ALL_SOUNDS, 0), 0);
  EXPECT_EQ(lumrix_position_ms(LUMRIX_ALL_SOUNDS), -1);
  EXPECT_EQ(lumrix_is_playing(LUMRIX_ALL_SOUNDS), 0);
  EXPECT_EQ(lumrix_load_memory(LUMRIX_ALL_SOUNDS, wave_.data(), wave_.size(), 0), 0);
  // Flags the engine does not know fail the call, and touch nothing.
  for (uint32_t flags : {4u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(lumrix_play(9, flags), 0) << flags;
  }
  for (uint32_t flags : {2u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), flags), 0) << flags;
  }
  ExpectBystandersUntouched();
}

TEST_F(CApiTest, BadArgumentsFailAndNothingCrashes) {
  const uint8_t text[] = "not a sound";
  struct Load {
    const char* what;
    int32_t id;
    const void* data;
    size_t bytes;
  };
  const Load loads[] = {
      {"null data", 0, nullptr, 100},
      {"no bytes", 0, wave_.data(), 0},
      {"negative bytes", 0, wave_.data(), static_cast<size_t>(-1)},
      // 8 GiB, or on 32-bit machines the largest size there is.
      {"over 4 GiB", 0, wave_.data(),
       static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 33, SIZE_MAX))},
      {"negative id", -2, wave_.data(), wave_.size()},
      {"every sound as a load id", LUMRIX_ALL_SOUNDS, wave_.data(), wave_.size()},
      {"id past the limit", LUMRIX_MAX_ID + 1, wave_.data(), wave_.size()},
      {"not a sound", 0, text, sizeof(text)},
  };
  for (const Load& load : loads) {
    EXPECT_EQ(lumrix_load_memory(load.id, load.data, load.bytes, 0), 0) << load.what;
  }
  EXPECT_EQ(lumrix_load_file(0, nullptr, 0), 0);
  EXPECT_EQ(lumrix_load_file(-5, "x.wav", 0), 0);
  for (int32_t id : {-7, -1, 9, LUMRIX_MAX_ID + 1, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(lumrix_play(id, 0), 0) << id;
    EXPECT_EQ(lumrix_position_ms(id), -1) << id;
    EXPECT_EQ(lumrix_is_playing(id), 0) << id;
    lumrix_stop(id);
    lumrix_set_volume(id, 50);
    lumrix_free(id);
  }
}

// After shutdown every call fails as not started; init opens the engine again, and where
// no device opens, it runs without one (loads fail for that reason).
TEST_F(CApiTest, AfterShutdownCallsFailAndInitStartsTheEngineAgain) {
  ASSERT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 1);
  ASSERT_EQ(lumrix_play(0, LUMRIX_PLAY_LOOP), 1);
  lumrix_shutdown();
  EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);
  EXPECT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  EXPECT_EQ(lumrix_play(0, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  EXPECT_EQ(lumrix_position_ms(0), -1);
  EXPECT_EQ(lumrix_is_playing(0), 0);
  lumrix_stop(0);
  lumrix_free(0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  lumrix_shutdown();
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);

  // No device: the engine starts without one.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  LinuxAudioUseOutput();
  EXPECT_EQ(lumrix_init(), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_DEVICE);
  EXPECT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_DEVICE);
  EXPECT_EQ(lumrix_play(0, 0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_SUCH_SOUND);
  lumrix_shutdown();

  // And with one again: the old sounds are gone, new ones play.
  LinuxAudioUseStepping(kRate);
  ASSERT_EQ(lumrix_init(), 1);
  EXPECT_EQ(lumrix_is_playing(0), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_SUCH_SOUND);
  ASSERT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 1);
  ASSERT_EQ(lumrix_play(0, 0), 1);
  EXPECT_GT(Step(100), 0.3f);
  EXPECT_EQ(lumrix_position_ms(0), 100);
}

// Every error code, each reached by a real cause, and recorded for the calling thread
// only; a call that succeeds records 0.
TEST_F(CApiTest, EveryFailureRecordsItsReason) {
  const std::string dir = ::testing::TempDir();
  const std::string missing = dir + "c_api_test_no_such_file.ogg";
  std::vector<uint8_t> noise(4096);
  uint32_t seed = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  noise[0] = 0x12;  // no signature by chance
  const std::string noise_path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(noise_path, noise));
  std::vector<uint8_t> flac = testsupport::EncodeFormat(
      testsupport::Format::Flac, testdata::Sine(2, kRate, kRate / 10, 440.0), 2, kRate);
  ASSERT_GT(flac.size(), 100u) << "the flac encoder is missing";
  flac.resize(30);  // cut inside the stream's first header
  const std::string flac_path = testdata::TempPath(".flac");
  ASSERT_TRUE(testdata::WriteFile(flac_path, flac));
  const std::vector<uint8_t> ogg = VorbisAtOutputRate(kRate / 10);
  ASSERT_EQ(lumrix_load_memory(7, ogg.data(), ogg.size(), LUMRIX_LOAD_STREAM), 1);

  struct Case {
    const char* cause;
    std::function<int()> call;  // the call's result: 0 when it failed
    int error;
  };
  const Case cases[] = {
      {"null path", [] { return lumrix_load_file(1, nullptr, 0); }, LUMRIX_ERROR_BAD_ARGUMENT},
      {"bad id", [] { return lumrix_play(-3, 0); }, LUMRIX_ERROR_BAD_ARGUMENT},
      {"unknown flag", [] { return lumrix_play(7, 8); }, LUMRIX_ERROR_BAD_ARGUMENT},
      {"nothing loaded", [] { return lumrix_play(2, 0); }, LUMRIX_ERROR_NO_SUCH_SOUND},
      {"unknown conversion", [] { return lumrix_set_conversion(7, 2); }, LUMRIX_ERROR_BAD_ARGUMENT},
      {"conversion of nothing", [] { return lumrix_set_conversion(2, LUMRIX_CONVERSION_FAST); },
       LUMRIX_ERROR_NO_SUCH_SOUND},
      {"position of nothing", [] { return lumrix_position_ms(2) + 1; }, LUMRIX_ERROR_NO_SUCH_SOUND},
      {"missing file", [&] { return lumrix_load_file(1, missing.c_str(), 0); },
       LUMRIX_ERROR_FILE_NOT_FOUND},
      {"missing file, streamed",
       [&] { return lumrix_load_file(1, missing.c_str(), LUMRIX_LOAD_STREAM); },
       LUMRIX_ERROR_FILE_NOT_FOUND},
      {"a directory", [&] { return lumrix_load_file(1, dir.c_str(), 0); },
       LUMRIX_ERROR_CANNOT_READ},
      {"random bytes named .ogg", [&] { return lumrix_load_file(1, noise_path.c_str(), 0); },
       LUMRIX_ERROR_UNKNOWN_FORMAT},
      {"random bytes, streamed",
       [&] { return lumrix_load_file(1, noise_path.c_str(), LUMRIX_LOAD_STREAM); },
       LUMRIX_ERROR_UNKNOWN_FORMAT},
      {"random bytes in memory",
       [&] { return lumrix_load_memory(1, noise.data(), noise.size(), 0); },
       LUMRIX_ERROR_UNKNOWN_FORMAT},
      {"truncated FLAC", [&] { return lumrix_load_file(1, flac_path.c_str(), 0); },
       LUMRIX_ERROR_DAMAGED_DATA},
      {"truncated FLAC in memory",
       [&] { return lumrix_load_memory(1, flac.data(), flac.size(), LUMRIX_LOAD_STREAM); },
       LUMRIX_ERROR_DAMAGED_DATA},
      {"an instance of a stream", [] { return lumrix_play(7, LUMRIX_PLAY_INSTANCE); },
       LUMRIX_ERROR_NOT_SUPPORTED},
  };
  std::set<std::string> texts;
  for (const Case& c : cases) {
    ASSERT_EQ(lumrix_load_memory(0, wave_.data(), wave_.size(), 0), 1);
    EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);
    EXPECT_EQ(c.call(), 0) << c.cause;
    EXPECT_EQ(lumrix_last_error(), c.error) << c.cause;
    // Another thread's calls have their own record.
    int other = -1;
    std::thread([&] { other = lumrix_last_error(); }).join();
    EXPECT_EQ(other, LUMRIX_OK) << c.cause;
    texts.insert(lumrix_error_string(c.error));
  }
  EXPECT_EQ(lumrix_is_playing(1), 0);  // none of the loads made a sound
  EXPECT_EQ(texts.size(), 7u);         // a text of its own for each code above
  std::set<std::string> all;
  for (int code = LUMRIX_OK; code <= LUMRIX_ERROR_NOT_PLAYING; ++code) {
    ASSERT_NE(lumrix_error_string(code), nullptr);
    all.insert(lumrix_error_string(code));
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(LUMRIX_ERROR_NOT_PLAYING + 1));
  EXPECT_STRNE(lumrix_error_string(-5), "");
  EXPECT_EQ(all.count(lumrix_error_string(999)), 0u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Out of memory: a streamed load from memory needs a copy of the image, and with the
// address space taken up but for 256 MiB, the copy cannot be had. The space is taken by
// reservations that hold no memory, not by a limit: under an emulator (qemu-user) a limit
// on the address space is accepted and not applied, where reservations are real.
TEST_F(CApiTest, ALoadWithoutMemoryForItsCopyFailsAsOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr size_t kImage = size_t{1} << 30;
        void* image = mmap(nullptr, kImage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
        if (image == MAP_FAILED) std::_Exit(3);
        constexpr size_t kLeft = size_t{256} << 20;
        void* left = mmap(nullptr, kLeft, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (left == MAP_FAILED) std::_Exit(4);
        // Everything else, in the largest pieces the space still has room for.
        size_t piece = sizeof(void*) == 8 ? size_t{1} << 40 : size_t{1} << 30;
        while (piece >= (size_t{64} << 10)) {
          if (mmap(nullptr, piece, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                   0) == MAP_FAILED) {
            piece /= 2;
          }
        }
        if (munmap(left, kLeft) != 0) std::_Exit(5);
        const int loaded = lumrix_load_memory(1, image, kImage, LUMRIX_LOAD_STREAM);
        std::_Exit(loaded == 0 && lumrix_last_error() == LUMRIX_ERROR_OUT_OF_MEMORY ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// The outputs, through SDL's disk driver (one output, which is its default) writing what
// is played to a file of the test's own.
class CApiOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = testdata::TempPath(".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
    LinuxAudioUseOutput();
  }
  void TearDown() override {
    lumrix_shutdown();
    unlink(capture_.c_str());
  }
  // The calling thread's list, as names; the default's index in `default_index`.
  static std::vector<std::string> List(int& default_index) {
    std::vector<std::string> names;
    default_index = -1;
    const int count = lumrix_output_count();
    EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);
    for (int i = 0; i < count; ++i) {
      const int length = lumrix_output_name(i, nullptr, 0);
      EXPECT_GE(length, 0) << i;
      std::string name(static_cast<size_t>(std::max(length, 0)) + 1, '?');
      EXPECT_EQ(lumrix_output_name(i, name.data(), name.size()), length) << i;
      EXPECT_EQ(name.back(), '\0') << i;
      name.pop_back();
      names.push_back(name);
      if (lumrix_output_is_default(i) == 1) {
        EXPECT_EQ(default_index, -1) << "a second default: " << name;
        default_index = i;
      }
    }
    return names;
  }

  std::string capture_;
};

// Listed before the engine starts, while it runs and after: the disk driver's one output,
// the default. Started on it by name, the engine plays there.
TEST_F(CApiOutputs, ListsTheDefaultOutputAndPlaysOnItByName) {
  int default_index = -1;
  const std::vector<std::string> names = List(default_index);
  ASSERT_GE(names.size(), 1u);
  ASSERT_GE(default_index, 0);
  EXPECT_EQ(names[static_cast<size_t>(default_index)], "System audio output device");

  ASSERT_EQ(lumrix_init_output(names[static_cast<size_t>(default_index)].c_str()), 1);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);
  // Started again on the same output (or the default): the same answer.
  EXPECT_EQ(lumrix_init_output(names[static_cast<size_t>(default_index)].c_str()), 1);
  EXPECT_EQ(lumrix_init(), 1);
  int running_default = -1;
  EXPECT_EQ(List(running_default), names);
  EXPECT_EQ(running_default, default_index);

  const std::vector<int16_t> pcm = testdata::MusicLike(2, kRate, kRate * 3 / 10, 11);
  const std::vector<uint8_t> wave = testdata::MakeWave16(pcm, 2, kRate);
  ASSERT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 1);
  ASSERT_EQ(lumrix_play(1, 0), 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lumrix_is_playing(1) == 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lumrix_shutdown();  // plays out what was mixed
  EXPECT_GE(testsupport::FindWhole(testsupport::ReadCapture(capture_),
                                   testsupport::AsStereo(pcm, 2)),
            0)
      << "the sound is not in the capture";
  EXPECT_EQ(List(default_index), names);  // and after shutdown
}

// A name of no output: the engine is not started, on that output or any other, and a
// later lumrix_init starts it on the default. A running engine is not moved to another
// output.
TEST_F(CApiOutputs, AnUnknownNameLeavesTheEngineNotStarted) {
  const std::vector<uint8_t> wave =
      testdata::MakeWave16(testdata::Sine(2, kRate, kRate / 10, 440.0), 2, kRate);
  for (const char* name : {"No Such Output", "", "System audio output device "}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    EXPECT_EQ(lumrix_init_output(name), 0);
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NO_DEVICE);
    EXPECT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 0);
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
    lumrix_shutdown();
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_STARTED);
  }
  EXPECT_FALSE(testsupport::FileHoldsNonZero(capture_));

  ASSERT_EQ(lumrix_init_output(nullptr), 1);  // the default, as lumrix_init
  ASSERT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 1);
  ASSERT_EQ(lumrix_play(1, LUMRIX_PLAY_LOOP), 1);
  EXPECT_EQ(lumrix_init_output("No Such Output"), 0);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lumrix_is_playing(1), 1);  // untouched
  lumrix_shutdown();
  EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);
}

// Bad indexes and buffers fail as bad arguments and write nothing past the buffer; each
// thread reads the list it made itself.
TEST_F(CApiOutputs, BadIndexesAndBuffersFailAndEachThreadKeepsItsList) {
  std::thread([] {
    // No list yet on this thread.
    EXPECT_EQ(lumrix_output_name(0, nullptr, 0), -1);
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(lumrix_output_is_default(0), 0);
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT);
  }).join();
  const int count = lumrix_output_count();
  ASSERT_GE(count, 1);
  const int length = lumrix_output_name(0, nullptr, 0);
  ASSERT_GT(length, 0);
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  struct Case {
    const char* what;
    int index;
    char* buffer;
    size_t size;
  };
  const Case cases[] = {
      {"negative index", -1, buffer, sizeof(buffer)},
      {"index past the list", count, buffer, sizeof(buffer)},
      {"largest index", INT32_MAX, buffer, sizeof(buffer)},
      {"null buffer with a size", 0, nullptr, 100},
      {"no room for the NUL", 0, buffer, static_cast<size_t>(std::min(length, 7))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumrix_output_name(c.index, c.buffer, c.size), -1) << c.what;
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT) << c.what;
  }
  EXPECT_EQ(buffer[0], '\0');  // a name cut short is not handed out
  EXPECT_EQ(buffer[7], 'x');
  for (int index : {-1, count, INT32_MIN}) {
    EXPECT_EQ(lumrix_output_is_default(index), 0) << index;
    EXPECT_EQ(lumrix_last_error(), LUMRIX_ERROR_BAD_ARGUMENT) << index;
  }
  // Another thread's listing leaves this thread's list as it was.
  std::thread([] { EXPECT_GE(lumrix_output_count(), 1); }).join();
  EXPECT_EQ(lumrix_output_name(0, nullptr, 0), length);
  EXPECT_EQ(lumrix_last_error(), LUMRIX_OK);
}

TEST(CApiVersion, MatchesTheProject) {
  EXPECT_EQ(LUMRIX_VERSION_MAJOR, LUMRIX_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(LUMRIX_VERSION_MINOR, LUMRIX_PROJECT_VERSION_MINOR);
  EXPECT_EQ(LUMRIX_VERSION_PATCH, LUMRIX_PROJECT_VERSION_PATCH);
  EXPECT_EQ(lumrix_version(), LUMRIX_PROJECT_VERSION_MAJOR * 10000 +
                                  LUMRIX_PROJECT_VERSION_MINOR * 100 +
                                  LUMRIX_PROJECT_VERSION_PATCH);
  EXPECT_GT(lumrix_version(), 0);
}

}  // namespace
