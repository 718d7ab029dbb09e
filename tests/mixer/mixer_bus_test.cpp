// Converted voices that share a conversion are summed at their own rate and filtered once
// (mix_bus.h). What comes out must be the sum of the voices filtered one by one, and each
// voice must move on exactly as it would alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mixer/mix_bus.h"
#include "mixer/software_mixer.h"
#include "tests/mixer/tone_voice.h"

namespace {

constexpr uint32_t kOutputRate = 48000;

struct BusCase {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  bool looping;
  uint32_t voices;
  bool own_phases;  // every voice at another phase of the conversion: more than the buses
};

class MixerBusTest : public testing::TestWithParam<BusCase> {};

TEST_P(MixerBusTest, VoicesMixedTogetherEqualEachMixedAlone) {
  const BusCase& c = GetParam();
  SoftwareMixer mixer(kOutputRate);
  constexpr uint32_t kFrames = 9000;  // input frames per voice: some end, some loop
  std::vector<std::shared_ptr<Voice>> voices, alone;
  for (uint32_t v = 0; v < c.voices; ++v) {
    auto voice = ToneVoice(&mixer, c.rate, kFrames, c.looping, c.channels);
    ASSERT_NE(voice, nullptr);
    voice->state.frame = v * 1733 % kFrames;  // out of step; a few end during the run
    voice->state.volume = -static_cast<int32_t>(v) * 150;
    voice->state.pan = (static_cast<int32_t>(v) - 2) * 400;
    VoiceApplyLevels(&voice->state);
    if (c.own_phases) voice->state.phase = (v * 37 + 5) % voice->state.step.den;
    auto copy = std::make_shared<Voice>();
    copy->data = voice->data;
    copy->state = voice->state;
    copy->playing_hint.store(true);
    voices.push_back(voice);
    alone.push_back(copy);
    mixer.AddVoice(voice);
  }
  // Blocks of several sizes, one longer than the mixer's largest piece.
  const std::vector<uint32_t> blocks = {1000, 256, 2500, 37, 1024, 3000};
  MixScratch scratch(kOutputRate);
  for (uint32_t block : blocks) {
    std::vector<float> together(2 * block), expected(2 * block, 0.0f);
    mixer.Render(together.data(), block);
    for (const std::shared_ptr<Voice>& voice : alone) {
      std::lock_guard<std::mutex> lock(voice->data->mutex);
      VoiceMix(voice.get(), expected.data(), block, &scratch);
    }
    for (size_t i = 0; i < together.size(); ++i) {
      const float want = std::fmax(-1.0f, std::fmin(1.0f, expected[i]));
      ASSERT_NEAR(together[i], want, 2e-6f) << "block " << block << " sample " << i;
    }
    for (uint32_t v = 0; v < c.voices; ++v) {
      const VoiceState& a = voices[v]->state;
      const VoiceState& b = alone[v]->state;
      ASSERT_EQ(a.playing, b.playing) << v;
      ASSERT_EQ(a.frame, b.frame) << v;
      ASSERT_EQ(a.phase, b.phase) << v;
      ASSERT_EQ(a.since_start, b.since_start) << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, MixerBusTest,
    testing::Values(BusCase{"Stereo44100", 44100, 2, false, 6, false},
                    BusCase{"Stereo44100Looping", 44100, 2, true, 6, false},
                    BusCase{"Mono22050Looping", 22050, 1, true, 5, false},
                    BusCase{"Mono22050", 22050, 1, false, 5, false},
                    BusCase{"Stereo88200", 88200, 2, true, 4, false},
                    BusCase{"Stereo44101", 44101, 2, true, 4, false},
                    BusCase{"MorePhasesThanBuses", 44100, 2, true, MixBuses::kMaxBuses + 4, true},
                    BusCase{"Stereo96000AloneEach", 96000, 2, true, 3, false}),
    [](const testing::TestParamInfo<BusCase>& info) { return std::string(info.param.name); });

}  // namespace
