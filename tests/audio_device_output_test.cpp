// The real output through SDL: capture through SDL's disk driver, quiet failure
// without a sound card, and draining of what was mixed when the library is unloaded.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/linux/audio/audio_output.h"
#include "tests/support/audio_device_fixture.h"

using namespace audiotest;

namespace {

std::string TempPath(const char* name) {
  return std::string(LUMRIX_BINARY_DIR) + "/" + name + "_" + std::to_string(getpid());
}

// Runs `body` with stderr sent to a file; returns what was written there.
template <typename Body>
std::string CaptureStderr(Body body) {
  const std::string path = TempPath("stderr");
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

TEST(AudioOutput, DiskCaptureHoldsTheBufferBitExactAndWhole) {
  const std::string file = TempPath("capture.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "2", 1);  // about ten times real time
  LinuxAudioUseOutput();
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  ASSERT_NE(library, nullptr);
  AudioDevice* device = nullptr;
  ASSERT_EQ(AudioLibraryEntry(library, "DirectSoundCreate")(nullptr, &device, nullptr), AUDIO_OK);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, AUDIO_COOPERATIVE_PRIORITY), AUDIO_OK);
  // Half a second of stereo noise whose first sample is non-zero and whose last
  // frames are non-zero too, so a cut tail would show.
  std::vector<int16_t> s = Noise16(2 * 24000, 7);
  for (int16_t& v : s) if (v == 0) v = 1;
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 48000, 16);
  AudioBufferDesc desc = Desc(&f, static_cast<uint32_t>(s.size() * 2));
  AudioBuffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), AUDIO_OK);
  void* region = nullptr;
  uint32_t got = 0;
  ASSERT_EQ(b->Lock(0, desc.dwBufferBytes, &region, &got, nullptr, nullptr, 0), AUDIO_OK);
  std::memcpy(region, s.data(), got);
  ASSERT_EQ(b->Unlock(region, got, nullptr, 0), AUDIO_OK);
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  uint32_t status = AUDIO_STATUS_PLAYING;
  uint32_t last_cursor = 0;
  const auto start = std::chrono::steady_clock::now();
  while (status & AUDIO_STATUS_PLAYING) {
    uint32_t cursor = 0;
    ASSERT_EQ(b->GetCurrentPosition(&cursor, nullptr), AUDIO_OK);
    ASSERT_EQ(b->GetStatus(&status), AUDIO_OK);
    if (status & AUDIO_STATUS_PLAYING) {
      EXPECT_GE(cursor, last_cursor);
      EXPECT_EQ(cursor % 4, 0u);
      last_cursor = cursor;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // As the player does: the buffer has ended, so release it and unload at once.
  EXPECT_EQ(b->Release(), 0u);
  AudioLibraryFree(library);
  device->Release();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");

  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  std::vector<float> captured(raw.size() / sizeof(float));
  std::memcpy(captured.data(), raw.data(), captured.size() * sizeof(float));
  size_t first = 0;
  while (first < captured.size() && captured[first] == 0.0f) ++first;
  ASSERT_LT(first, captured.size()) << "nothing but silence captured";
  EXPECT_EQ(first % 2, 0u);
  ASSERT_GE(captured.size() - first, s.size()) << "the end was cut off";
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(captured[first + i], s[i] / 32768.0f) << i;
  for (size_t i = first + s.size(); i < captured.size(); ++i) ASSERT_EQ(captured[i], 0.0f);
}

// Under the sanitizers the first loading of the audio libraries alone takes seconds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kQuickly = std::chrono::seconds(10);
#else
constexpr auto kQuickly = std::chrono::milliseconds(200);
#endif

TEST(AudioOutput, NoSoundCardFailsQuicklyAndQuietly) {
  // SDL's own choice, ALSA without a card, PulseAudio without a server, a bad name.
  int failures = 0;
  for (const char* driver : {"", "alsa", "pulseaudio", "no-such-driver"}) {
    if (*driver) {
      setenv("SDL_AUDIODRIVER", driver, 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
    LinuxAudioUseOutput();
    int32_t result = AUDIO_ERR_GENERIC;
    AudioDevice* device = nullptr;
    // The quickest of three tries, so a busy machine's scheduling does not count.
    std::chrono::steady_clock::duration took = std::chrono::hours(1);
    const std::string printed = CaptureStderr([&] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
        ASSERT_NE(library, nullptr);
        const auto start = std::chrono::steady_clock::now();
        result = AudioLibraryEntry(library, "DirectSoundCreate")(nullptr, &device, nullptr);
        took = std::min(took, std::chrono::steady_clock::now() - start);
        if (result == AUDIO_OK) device->Release();
        AudioLibraryFree(library);
        if (result == AUDIO_OK) break;
      }
    });
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(printed, "") << driver;
    if (result == AUDIO_OK) continue;  // this machine has that output
    ++failures;
    EXPECT_EQ(device, nullptr);
    EXPECT_LT(took, kQuickly) << driver;
  }
  if (failures == 0) GTEST_SKIP() << "every driver found an output on this machine";
}

TEST(AudioOutput, LibraryAnswersOnlyItsOwnNames) {
  EXPECT_EQ(AudioLibraryLoad("OTHER.DLL"), nullptr);
  EXPECT_EQ(AudioLibraryLoad(nullptr), nullptr);
  AudioLibrary* library = AudioLibraryLoad("dsound.dll");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(AudioLibraryEntry(library, "DirectSoundCreate8"), nullptr);
  AudioDeviceCreateFn create = AudioLibraryEntry(library, "DirectSoundCreate");
  ASSERT_NE(create, nullptr);
  AudioDevice* device = nullptr;
  EXPECT_NE(create(nullptr, &device, &device), AUDIO_OK);  // no outer object
  EXPECT_NE(create(nullptr, nullptr, nullptr), AUDIO_OK);
  AudioLibraryFree(library);
}

}  // namespace

namespace {

// The null output plays in real time with no sound card: a 200 ms sound is heard through
// to its end in about that long, its cursor moving as it goes.
TEST(AudioOutput, TheNullOutputPlaysInRealTimeWithoutASoundCard) {
  LinuxAudioUseNull(48000);
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  ASSERT_NE(library, nullptr);
  AudioDevice* device = nullptr;
  ASSERT_EQ(AudioLibraryEntry(library, "DirectSoundCreate")(nullptr, &device, nullptr), AUDIO_OK);
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 48000, 16);
  AudioBufferDesc desc = Desc(&f, 9600 * 4);
  AudioBuffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), AUDIO_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  uint32_t status = AUDIO_STATUS_PLAYING;
  uint32_t cursor = 0, furthest = 0;
  while ((status & AUDIO_STATUS_PLAYING) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b->GetCurrentPosition(&cursor, nullptr);
    furthest = std::max(furthest, cursor);
    b->GetStatus(&status);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status & AUDIO_STATUS_PLAYING, 0u);
  EXPECT_GT(furthest, 9600u * 4 / 2);
  EXPECT_GE(took, std::chrono::milliseconds(150));
  b->Release();
  device->Release();
  AudioLibraryFree(library);
  LinuxAudioUseOutput();
}

// Whether an output keeps to real time, which decides whether the mix may wait for sample
// data still being decoded: SDL's disk driver does at its own pace (a block's duration
// between blocks) and does not when told to write faster; the null output always does,
// the stepping output never.
TEST(AudioOutput, OutputsSayWhetherTheyKeepToRealTime) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  const std::string file = TempPath("pace.raw");
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  struct Case {
    const char* delay;  // SDL_DISKAUDIODELAY in ms, null for SDL's own pace
    bool real_time;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"2", false}, Case{"0", false}, Case{"500", true}}) {
    SCOPED_TRACE(c.delay ? c.delay : "unset");
    if (c.delay) {
      setenv("SDL_DISKAUDIODELAY", c.delay, 1);
    } else {
      unsetenv("SDL_DISKAUDIODELAY");
    }
    std::shared_ptr<AudioOutput> output = AudioOutputOpenSdl();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->RealTime(), c.real_time);
    output.reset();
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  std::remove(file.c_str());
  EXPECT_TRUE(AudioOutputOpenNull(48000)->RealTime());
  EXPECT_FALSE(AudioOutputOpenStepping(48000)->RealTime());
}

}  // namespace
