// The mixer's list of voices, which other threads change while the mixing thread reads
// it: a list grown past its first size and slots reused after removals mix exactly the
// voices they hold, and what leaves the list is freed by a list call, never by Render.
// Links the mixer component alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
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

}  // namespace
