// A voice over sample data that is still being filled (a long sound decoded behind its
// playback): the mixer never reads past the frames marked ready. By default (an output
// with a clock) Render never waits: the voice holds still for a block whose data is not
// there and goes on exactly where it stood; with WaitForData (no clock) Render waits, and
// the output is what the whole data gives. Links the mixer component alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "mixer/software_mixer.h"
#include "tests/mixer/tone_voice.h"

namespace {

constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kFrames = 30000;

struct Case {
  const char* name;
  uint32_t rate;  // the voice's: the output's (copied as it is) or another (converted)
  bool looping;
};
const Case kCases[] = {
    {"at the output rate", kOutputRate, false},
    {"converted from 44.1 kHz", 44100, false},
    {"converted and looping", 44100, true},
};

// The data comes in steps, slower than the voice plays: the voice holds still (silent,
// its position unmoved) for each block whose data is not there, and what it plays when
// it goes on is, block for block, what the same voice over whole data plays.
TEST(MixerReadyDataTest, WithAClockAVoiceHoldsStillAndGoesOnWhereItStood) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SoftwareMixer whole_mixer(kOutputRate), mixer(kOutputRate);
    auto whole = ToneVoice(&whole_mixer, c.rate, kFrames, c.looping);
    auto voice = ToneVoice(&mixer, c.rate, kFrames, c.looping);
    // Started a little way in, where what a converted loop reads lies ahead (see below).
    whole->state.frame = voice->state.frame = 2000;
    whole_mixer.AddVoice(whole);
    mixer.AddVoice(voice);
    std::vector<float> expected(2 * kBlock), out(2 * kBlock);
    uint32_t ready = 0, held = 0, played = 0;
    voice->data->ready_frames.store(ready);
    while (played < 40) {
      const uint32_t before = voice->state.frame;
      const bool audible = mixer.Render(out.data(), kBlock);
      {
        std::lock_guard<std::mutex> lock(voice->data->mutex);
        // A fade of the voice (a stop now) copies only frames that are ready.
        const auto fade = VoiceFadeOut(*voice, 4 * kBlock);
        if (fade && ready < kFrames) {
          EXPECT_LE(voice->state.frame - fade->state.frame + fade->data->frames, ready);
        }
      }
      if (!audible) {
        ++held;
        EXPECT_EQ(voice->state.frame, before) << "held where it stood";
        EXPECT_TRUE(voice->state.playing);
        for (float v : out) ASSERT_EQ(v, 0.0f);
      } else {
        ++played;
        whole_mixer.Render(expected.data(), kBlock);
        ASSERT_EQ(out, expected) << "block " << played;
      }
      // Every third block brings two blocks' worth of data, until the data is whole.
      if ((held + played) % 3 == 0) {
        ready += 2 * kBlock;
        voice->data->ready_frames.store(ready >= kFrames ? UINT32_MAX : ready);
      }
      if (!c.looping && !voice->state.playing) break;
    }
    EXPECT_GT(held, 5u);
    EXPECT_GT(played, 10u);
  }
}

// With a clock, a converted loop started at its first frame does not wait for the
// buffer's end, which its filter reaches into before the start (and which is decoded
// last): it plays at once, reading silence there.
TEST(MixerReadyDataTest, WithAClockALoopDoesNotWaitForTheBuffersEnd) {
  SoftwareMixer mixer(kOutputRate);
  auto voice = ToneVoice(&mixer, 44100, kFrames, true);
  voice->data->ready_frames.store(4 * kBlock);
  mixer.AddVoice(voice);
  std::vector<float> out(2 * kBlock);
  EXPECT_TRUE(mixer.Render(out.data(), kBlock));
  EXPECT_GT(voice->state.frame, 0u);
}

// Without a clock, Render waits for data being written meanwhile on another thread, and
// the output is exactly the whole data's.
TEST(MixerReadyDataTest, WithoutAClockRenderWaitsForTheData) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SoftwareMixer whole_mixer(kOutputRate), mixer(kOutputRate);
    mixer.WaitForData(true);
    auto whole = ToneVoice(&whole_mixer, c.rate, kFrames, c.looping);
    auto voice = ToneVoice(&mixer, c.rate, kFrames, c.looping);
    whole_mixer.AddVoice(whole);
    mixer.AddVoice(voice);
    // The writer fills the data afresh in steps behind the mix.
    auto* pcm = voice->data->data.get();
    std::vector<uint8_t> source(pcm, pcm + voice->data->bytes);
    std::fill(pcm, pcm + voice->data->bytes, 0);
    voice->data->ready_frames.store(0);
    std::thread writer([&] {
      for (uint32_t at = 0; at < kFrames; at += 700) {
        const uint32_t n = std::min(700u, kFrames - at);
        std::copy(source.begin() + 4 * at, source.begin() + 4 * (at + n), pcm + 4 * at);
        voice->data->ready_frames.store(at + n >= kFrames ? UINT32_MAX : at + n,
                                        std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    std::vector<float> expected(2 * kBlock), out(2 * kBlock);
    for (int block = 0; block < 40; ++block) {
      mixer.Render(out.data(), kBlock);
      whole_mixer.Render(expected.data(), kBlock);
      ASSERT_EQ(out, expected) << "block " << block;
    }
    writer.join();
  }
}

}  // namespace
