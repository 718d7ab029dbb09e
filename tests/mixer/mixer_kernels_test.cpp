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
  if (MixKernelsAvx2() != nullptr && ProcessorRunsAvx2()) sets.push_back(MixKernelsAvx2());
  if (MixKernelsAvx512() != nullptr && ProcessorRunsAvx512()) sets.push_back(MixKernelsAvx512());
  const MixKernels& selected = MixKernelsSelected();
  EXPECT_EQ(&selected, sets.back()) << selected.name;
  // Up- and down-conversion, an interpolated table, and the integer ratios whose frames
  // the widest set makes several at a time, as many as read from one aligned frame (at 144
  // kHz groups of four and two and single frames take turns); 2047 frames, so that the
  // last chunk is odd; each voice ends within the block.
  struct Case {
    uint32_t rate;
    uint16_t channels;
  };
  const Case cases[] = {{44100, 2}, {22050, 2},  {44101, 2},  {96000, 2},
                        {96000, 1}, {144000, 2}, {144000, 1}, {192000, 2}};
  std::vector<std::vector<float>> outputs;
  for (const Case& c : cases) {
    outputs.clear();
    for (const MixKernels* set : sets) {
      SoftwareMixer mixer(kOutputRate);
      auto voice = ToneVoice(&mixer, c.rate, c.rate / 30, false, c.channels);  // 1600 out
      MixScratch scratch(kOutputRate);
      std::vector<float> out(2 * 2047, 0.0f);
      std::lock_guard<std::mutex> lock(voice->data->mutex);
      set->mix_converted(voice.get(), out.data(), 2047, &scratch);
      EXPECT_FALSE(voice->state.playing) << set->name << " at " << c.rate;
      outputs.push_back(std::move(out));
    }
    for (size_t s = 1; s < outputs.size(); ++s) {
      for (size_t i = 0; i < outputs[0].size(); ++i) {
        ASSERT_NEAR(outputs[s][i], outputs[0][i], 2e-6f)
            << sets[s]->name << " at " << c.rate << ", " << c.channels << " channel(s), " << i;
      }
    }
    float peak = 0.0f;
    for (float v : outputs[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.3f) << c.rate;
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
