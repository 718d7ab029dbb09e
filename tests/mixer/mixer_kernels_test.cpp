// The mixer driven directly, with no device: a voice at the output's rate comes out bit
// for bit; every instruction set's kernel renders a resampled voice alike; the play
// cursor steps back by the latency the output reports. Links the mixer component alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "mixer/mix_kernels.h"
#include "mixer/software_mixer.h"
#include "tests/mixer/tone_voice.h"

namespace {

constexpr uint32_t kOutputRate = 48000;

TEST(MixerKernelsTest, AVoiceAtTheOutputRateComesOutBitExact) {
  SoftwareMixer mixer(kOutputRate);
  auto voice = ToneVoice(&mixer, kOutputRate, 1000);
  mixer.AddVoice(voice);
  std::vector<float> out(2 * 1200);
  EXPECT_TRUE(mixer.Render(out.data(), 1200));
  const auto* pcm = reinterpret_cast<const int16_t*>(voice->data->data.get());
  for (uint32_t i = 0; i < 2 * 1000; ++i) ASSERT_EQ(out[i], pcm[i] / 32768.0f) << i;
  for (uint32_t i = 2 * 1000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_FALSE(voice->state.playing);
}

TEST(MixerKernelsTest, EveryInstructionSetRendersAResampledVoiceAlike) {
  std::vector<const MixKernels*> sets = {&MixKernelsSse2()};
  if (MixKernelsAvx2() != nullptr) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      sets.push_back(MixKernelsAvx2());
    }
  }
  const MixKernels& selected = MixKernelsSelected();
  EXPECT_EQ(&selected, sets.back()) << selected.name;
  std::vector<std::vector<float>> outputs;
  for (uint32_t rate : {44100u, 22050u, 96000u, 44101u}) {
    outputs.clear();
    for (const MixKernels* set : sets) {
      SoftwareMixer mixer(kOutputRate);
      auto voice = ToneVoice(&mixer, rate, 4000);
      MixScratch scratch(kOutputRate);
      std::vector<float> out(2 * 2048, 0.0f);
      std::lock_guard<std::mutex> lock(voice->data->mutex);
      set->mix_converted(voice.get(), out.data(), 2048, &scratch);
      outputs.push_back(std::move(out));
    }
    for (size_t s = 1; s < outputs.size(); ++s) {
      for (size_t i = 0; i < outputs[0].size(); ++i) {
        ASSERT_NEAR(outputs[s][i], outputs[0][i], 2e-6f) << sets[s]->name << " at " << rate;
      }
    }
    float peak = 0.0f;
    for (float v : outputs[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.3f) << rate;
  }
}

TEST(MixerKernelsTest, ThePlayCursorStandsBackByTheOutputsLatency) {
  SoftwareMixer mixer(kOutputRate);
  auto direct = ToneVoice(&mixer, kOutputRate, 48000);
  auto converted = ToneVoice(&mixer, 24000, 48000);
  mixer.AddVoice(direct);
  mixer.AddVoice(converted);
  std::vector<float> out(2 * 4800);
  mixer.Render(out.data(), 4800);
  std::lock_guard<std::mutex> lock_direct(direct->data->mutex);
  EXPECT_EQ(mixer.PlayFrame(direct->state, 48000, 0), 4800u);
  EXPECT_EQ(mixer.PlayFrame(direct->state, 48000, 480), 4320u);
  EXPECT_EQ(mixer.PlayFrame(direct->state, 48000, 100000), 0u);  // never before the start
  std::lock_guard<std::mutex> lock_converted(converted->data->mutex);
  const uint32_t reach = VoiceReach(converted->state);
  EXPECT_EQ(mixer.PlayFrame(converted->state, 48000, 0), 2400u - reach);
  EXPECT_EQ(mixer.PlayFrame(converted->state, 48000, 480), 2400u - reach - 240u);
}

}  // namespace
