// The mixer's list of voices, which other threads change while the mixing thread reads
// it: a list grown past its first size and slots reused after removals mix exactly the
// voices they hold, what leaves the list is freed by a list call, never by Render, and a
// voice whose lock another thread holds is not waited for.
// Links the mixer component alone.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mixer/software_mixer.h"
#include "tests/mixer/tone_voice.h"

namespace {

constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kBlock = 512;

std::vector<float> RenderBlock(SoftwareMixer* mixer) {
  std::vector<float> out(2 * kBlock);
  mixer->Render(out.data(), kBlock);
  return out;
}

TEST(MixerVoiceListTest, AGrownListAndReusedSlotsMixExactlyTheVoicesTheyHold) {
  SoftwareMixer one_mixer(kOutputRate), mixer(kOutputRate);
  // One voice alone gives the unit; every voice of the list is a copy of it, so the mix of
  // n of them is n units (quiet enough that no sum is clipped).
  const auto quiet = [&](SoftwareMixer* m) {
    auto voice = ToneVoice(m, kOutputRate, 4 * kBlock, true);
    voice->state.volume = -5000;
    VoiceApplyLevels(&voice->state);
    return voice;
  };
  one_mixer.AddVoice(quiet(&one_mixer));
  const auto expect_units = [](const std::vector<float>& out, const std::vector<float>& unit,
                               size_t n) {
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], n * unit[i], 1e-4) << n << " voices, sample " << i;
    }
  };
  std::vector<std::shared_ptr<Voice>> voices;
  for (int i = 0; i < 200; ++i) {  // past the first size of the list, three times over
    voices.push_back(quiet(&mixer));
    mixer.AddVoice(voices.back());
  }
  expect_units(RenderBlock(&mixer), RenderBlock(&one_mixer), 200);
  for (size_t i = 0; i < voices.size(); i += 2) mixer.RemoveVoice(voices[i].get());
  expect_units(RenderBlock(&mixer), RenderBlock(&one_mixer), 100);
  // New voices take the free slots; they start at the sound's start, in step with the unit
  // voice of a mixer of their own.
  SoftwareMixer fresh_mixer(kOutputRate);
  fresh_mixer.AddVoice(quiet(&fresh_mixer));
  SoftwareMixer reused(kOutputRate);
  for (int i = 0; i < 100; ++i) reused.AddVoice(quiet(&reused));
  std::vector<std::shared_ptr<Voice>> removed;
  for (int i = 0; i < 60; ++i) {
    removed.push_back(quiet(&reused));
    reused.AddVoice(removed.back());
  }
  for (const auto& voice : removed) reused.RemoveVoice(voice.get());
  for (int i = 0; i < 50; ++i) reused.AddVoice(quiet(&reused));
  expect_units(RenderBlock(&reused), RenderBlock(&fresh_mixer), 150);
}

TEST(MixerVoiceListTest, WhatLeavesTheListIsFreedByAListCallNotByRender) {
  SoftwareMixer mixer(kOutputRate);
  // A voice removed while no Render is under way is freed by the removal itself.
  auto voice = ToneVoice(&mixer, 44100, 4 * kBlock);
  std::weak_ptr<Voice> removed = voice;
  mixer.AddVoice(voice);
  RenderBlock(&mixer);
  mixer.RemoveVoice(voice.get());
  voice.reset();
  EXPECT_TRUE(removed.expired());

  // A fade that goes silent is dropped from the mix by Render, but freed only by the next
  // list call: the mixing thread frees nothing.
  auto source = ToneVoice(&mixer, 44100, 20 * kBlock);
  mixer.AddVoice(source);
  RenderBlock(&mixer);
  std::shared_ptr<Voice> fade;
  {
    std::lock_guard<std::mutex> lock(source->data->mutex);
    fade = VoiceFadeOut(*source, kBlock / 2);
  }
  ASSERT_NE(fade, nullptr);
  std::weak_ptr<Voice> faded = fade;
  mixer.RemoveVoice(source.get());
  mixer.AddFade(fade);
  fade.reset();
  EXPECT_TRUE(mixer.FadesPending());
  RenderBlock(&mixer);
  RenderBlock(&mixer);
  EXPECT_FALSE(mixer.FadesPending());
  EXPECT_FALSE(faded.expired());
  mixer.Collect();
  EXPECT_TRUE(faded.expired());
  // The removed source went with it; nothing sounds now.
  const std::vector<float> out = RenderBlock(&mixer);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

// Holds a mutex on a thread of its own (a buffer call in the middle of a change) until
// destroyed, having done `change` with it held.
class HeldElsewhere {
 public:
  HeldElsewhere(std::mutex* mutex, std::function<void()> change = {})
      : thread_([this, mutex, change] {
          std::unique_lock<std::mutex> held(*mutex);
          if (change) change();
          std::unique_lock<std::mutex> lock(signal_);
          holding_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        }) {
    std::unique_lock<std::mutex> lock(signal_);
    changed_.wait(lock, [this] { return holding_; });
  }
  ~HeldElsewhere() {
    {
      std::lock_guard<std::mutex> lock(signal_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex signal_;
  std::condition_variable changed_;
  bool holding_ = false, released_ = false;
  std::thread thread_;
};

void ExpectSum(const std::vector<float>& out, const std::vector<float>& a,
               const std::vector<float>& b) {
  for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], a[i] + b[i]) << "sample " << i;
}

TEST(MixerVoiceListTest, AVoiceWhoseLockIsHeldElsewherePlaysOnAndTakesTheChangeNextBlock) {
  // A clocked mix never waits for a voice's mutex. A converted voice whose mutex another
  // thread holds through a block, while it silences the voice, plays on for that block as
  // it stood; the next block takes the change where the voice has got to.
  SoftwareMixer mixer(kOutputRate), held_alone(kOutputRate), other_alone(kOutputRate);
  auto held = ToneVoice(&mixer, 44100, 20 * kBlock);
  auto other = ToneVoice(&mixer, kOutputRate, 20 * kBlock);
  mixer.AddVoice(held);
  mixer.AddVoice(other);
  auto alone = ToneVoice(&held_alone, 44100, 20 * kBlock);
  held_alone.AddVoice(alone);
  other_alone.AddVoice(ToneVoice(&other_alone, kOutputRate, 20 * kBlock));
  const std::vector<float> silence(2 * kBlock, 0.0f);
  ExpectSum(RenderBlock(&mixer), RenderBlock(&held_alone), RenderBlock(&other_alone));
  const uint32_t frame = held->state.frame;
  std::vector<float> out;
  {
    HeldElsewhere busy(&held->data->mutex, [&] {
      held->state.volume = -10000;
      VoiceApplyLevels(&held->state);
      VoiceEdited(held.get(), kVoiceEditLevels);
    });
    out = RenderBlock(&mixer);
    EXPECT_EQ(held->state.frame, frame);  // what the mixer did is put back with the mutex
  }
  ExpectSum(out, RenderBlock(&held_alone), RenderBlock(&other_alone));
  ExpectSum(RenderBlock(&mixer), silence, RenderBlock(&other_alone));
  RenderBlock(&held_alone);
  EXPECT_EQ(held->state.frame, alone->state.frame);
  EXPECT_EQ(held->state.phase, alone->state.phase);

  // A change of its conversion made while the mutex is held replaces the kernel the copy
  // borrowed: the copy is not mixed then, and the voice holds still for the block instead.
  {
    HeldElsewhere busy(&held->data->mutex, [&] {
      VoiceSetFrequency(&held->state, 22050, kOutputRate, mixer.kernels());
      held->kernel_epoch.fetch_add(1);
      VoiceEdited(held.get(), kVoiceEditRate);
    });
    ExpectSum(RenderBlock(&mixer), silence, RenderBlock(&other_alone));
  }
  EXPECT_EQ(held->held_pending.load(), kBlock);  // heard as a hold by the position
  RenderBlock(&mixer);
  EXPECT_EQ(held->held_pending.load(), 0u);

  // A voice armed behind one that ends within a block whose start finds the armed voice's
  // mutex busy starts at the beginning of the next block instead.
  SoftwareMixer chain(kOutputRate), armed_alone(kOutputRate), first_alone(kOutputRate);
  auto first = ToneVoice(&chain, kOutputRate, kBlock / 2);
  auto armed = ToneVoice(&chain, kOutputRate, 4 * kBlock);
  armed->state.playing = false;
  armed->playing_hint.store(false);
  armed->state.armed = true;
  armed->armed_hint.store(true);
  armed->after_serial.store(first->serial);
  chain.AddVoice(first);
  chain.AddVoice(armed);
  first_alone.AddVoice(ToneVoice(&first_alone, kOutputRate, kBlock / 2));
  armed_alone.AddVoice(ToneVoice(&armed_alone, kOutputRate, 4 * kBlock));
  {
    HeldElsewhere busy(&armed->data->mutex);
    out = RenderBlock(&chain);
  }
  ExpectSum(out, RenderBlock(&first_alone), silence);
  EXPECT_TRUE(armed->armed_hint.load());
  ExpectSum(RenderBlock(&chain), RenderBlock(&armed_alone), silence);
  EXPECT_FALSE(armed->state.armed);
}

}  // namespace
