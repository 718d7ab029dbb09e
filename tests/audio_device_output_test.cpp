// The real output through SDL: capture through SDL's disk driver, quiet failure
// without a sound card, and draining of what was mixed when the library is unloaded.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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

// A device lost under a playing output: SDL's disk driver gives up its device when a write
// fails, here at a file size limit. The output notices within a few blocks of the failed
// write and opens a device again (the file anew) that plays on.
TEST(AudioOutput, LostDiskOutputIsNoticedWithinBlocksAndOpenedAgain) {
  const std::string file = TempPath("lost.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");
  // A write past the limit fails with EFBIG instead of ending the process; the limit and
  // the signal's handling are put back however the test ends.
  struct Restore {
    struct sigaction action {};
    rlimit limit{};
    ~Restore() {
      setrlimit(RLIMIT_FSIZE, &limit);
      sigaction(SIGXFSZ, &action, nullptr);
    }
  } saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved.limit), 0);
  const rlimit saved_limit = saved.limit;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved.action);
  constexpr off_t kLimit = 48000 * 8 / 4;  // a quarter of a second of the capture
  rlimit limit = saved_limit;
  limit.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto size = [&] {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_size : off_t{-1};
  };

  std::shared_ptr<AudioOutput> output = AudioOutputOpenSdl();
  ASSERT_TRUE(output);
  auto mixer = std::make_shared<SoftwareMixer>(output->rate());
  output->Start(mixer);
  const auto start = std::chrono::steady_clock::now();
  auto full = start;
  while (size() < kLimit && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    full = std::chrono::steady_clock::now();
  }
  ASSERT_EQ(size(), kLimit);
  while (output->Changes() == 0 && std::chrono::steady_clock::now() - full < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto noticed = std::chrono::steady_clock::now() - full;
  ASSERT_EQ(output->Changes(), 1u);
  // The write that failed ends the block SDL holds; the next block's callback finds the
  // device stopped. Within three blocks of 21 ms, with room for a busy machine.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(noticed, std::chrono::milliseconds(500));
#else
  EXPECT_LT(noticed, std::chrono::milliseconds(80));
#endif
  // Room again: the next open starts the file afresh and plays.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  const auto lost = std::chrono::steady_clock::now();
  while (output->Changes() == 1 && std::chrono::steady_clock::now() - lost < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(output->Changes(), 2u);
  // Reopened after the first wait (50 ms) and the open.
  EXPECT_LT(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(1000));
  const off_t reopened = size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(size(), reopened);
  EXPECT_EQ(output->Changes(), 2u);
  output->Close();
  output.reset();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  std::remove(file.c_str());
}

// A device that stops asking for blocks is taken as lost once the stall limit (1 s) has
// passed since its last block, and not much later: here SDL's disk driver is told to wait
// three seconds between blocks.
TEST(AudioOutput, StalledDiskOutputIsLostAfterTheStallLimit) {
  const std::string file = TempPath("stall.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "3000", 1);
  std::shared_ptr<AudioOutput> output = AudioOutputOpenSdl();
  ASSERT_TRUE(output);
  output->Start(std::make_shared<SoftwareMixer>(output->rate()));
  auto size = [&] {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_size : off_t{-1};
  };
  const auto start = std::chrono::steady_clock::now();
  while (size() <= 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(size(), 0);
  const auto written = std::chrono::steady_clock::now();
  while (output->Changes() == 0 && std::chrono::steady_clock::now() - written < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto lost = std::chrono::steady_clock::now() - written;
  EXPECT_NE(output->Changes(), 0u);
  EXPECT_GT(lost, std::chrono::milliseconds(950));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(lost, std::chrono::milliseconds(1500));
#else
  EXPECT_LT(lost, std::chrono::milliseconds(1100));
#endif
  output->Close();
  output.reset();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  std::remove(file.c_str());
}

}  // namespace
