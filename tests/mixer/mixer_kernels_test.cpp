// The mixer driven directly, with no device: a voice at the output's rate comes out bit
// for bit; every instruction set's kernel renders a resampled voice alike; the play
// cursor steps back by the latency the output reports. Links the mixer component alone.
#include <gtest/gtest.h>

#include <algorithm>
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

// The mix leaves the mixer held to full scale, a NaN as silence, everything within range
// as it is; blocks of every length, so that samples past the last whole vector of a
// block are held alike. (The reader already makes a NaN sample silence; a NaN reaches the
// end of the mix through the master gain.)
TEST(MixerKernelsTest, TheOutputIsHeldToFullScaleAndANaNIsSilence) {
  const float kValues[] = {0.25f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, std::nanf(""),
                           INFINITY, -INFINITY, 1e-30f, 0.999999f, -1.000001f, -0.0f};
  constexpr uint32_t kCount = sizeof(kValues) / sizeof(kValues[0]);
  const WaveFormat format = WaveFormatOf(WAVE_FORMAT_IEEE_FLOAT, 2, kOutputRate, 32);
  for (uint32_t frames = 1; frames <= 2 * kCount + 3; ++frames) {
    SCOPED_TRACE(frames);
    SoftwareMixer mixer(kOutputRate);
    auto data = std::make_shared<SampleData>();
    ASSERT_TRUE(AudioFormatParse(&format, &data->layout));
    data->frames = frames;
    data->bytes = frames * 8;
    data->data.reset(static_cast<uint8_t*>(std::calloc(data->bytes, 1)));
    std::vector<float> in(2 * frames);
    for (uint32_t i = 0; i < in.size(); ++i) in[i] = kValues[(i * 5 + frames) % kCount];
    std::memcpy(data->data.get(), in.data(), data->bytes);
    auto voice = std::make_shared<Voice>();
    voice->data = std::move(data);
    VoiceSetFrequency(&voice->state, kOutputRate, mixer.rate(), mixer.kernels());
    VoiceApplyLevels(&voice->state);
    voice->state.playing = true;
    voice->playing_hint.store(true);
    mixer.AddVoice(voice);
    std::vector<float> out(2 * frames, 7.0f);
    mixer.Render(out.data(), frames);
    for (uint32_t i = 0; i < in.size(); ++i) {
      const float v = 0.0f + in[i];  // the copy adds the sample to a silent block
      const float expected = std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, -1.0f), 1.0f);
      uint32_t got_bits = 0, expected_bits = 0;
      std::memcpy(&got_bits, &out[i], 4);
      std::memcpy(&expected_bits, &expected, 4);
      ASSERT_EQ(got_bits, expected_bits) << "sample " << i << " from " << in[i];
    }
    // A NaN master gain makes every sample of the next block NaN: all of them silence.
    voice->state.frame = 0;
    voice->state.playing = true;
    voice->playing_hint.store(true);
    VoiceEdited(voice.get(), kVoiceEditPosition);
    mixer.SetMasterGain(std::nanf(""));
    std::fill(out.begin(), out.end(), 7.0f);
    mixer.Render(out.data(), frames);
    for (uint32_t i = 0; i < out.size(); ++i) {
      uint32_t bits = 1;
      std::memcpy(&bits, &out[i], 4);
      ASSERT_EQ(bits, 0u) << "sample " << i << " under a NaN gain";
    }
  }
}

// Every set of kernels that this build has and this processor runs, the widest last.
std::vector<const MixKernels*> RunnableSets() {
  std::vector<const MixKernels*> sets = {&MixKernelsSse2()};
  if (MixKernelsAvx2() != nullptr && ProcessorRunsAvx2()) sets.push_back(MixKernelsAvx2());
  if (MixKernelsAvx512() != nullptr && ProcessorRunsAvx512()) sets.push_back(MixKernelsAvx512());
  return sets;
}

// The limiting step of every set gives the plain loop's bits, over every length up to a
// few vectors of the widest set (so that each set's tail runs) and at every offset.
TEST(MixerKernelsTest, EveryInstructionSetLimitsLikeThePlainLoop) {
  const float kValues[] = {0.25f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, std::nanf(""),
                           INFINITY, -INFINITY, 1e-30f, 0.999999f, -1.000001f, -0.0f};
  constexpr size_t kCount = sizeof(kValues) / sizeof(kValues[0]);
  for (const MixKernels* set : RunnableSets()) {
    for (size_t samples = 0; samples <= 3 * 16 + 3; ++samples) {
      std::vector<float> out(samples);
      for (size_t i = 0; i < samples; ++i) out[i] = kValues[(i * 7 + samples) % kCount];
      const std::vector<float> in = out;
      set->limit(out.data(), samples);
      for (size_t i = 0; i < samples; ++i) {
        const float expected = LimitSample(in[i]);
        uint32_t got_bits = 0, expected_bits = 0;
        std::memcpy(&got_bits, &out[i], 4);
        std::memcpy(&expected_bits, &expected, 4);
        ASSERT_EQ(got_bits, expected_bits)
            << set->name << ", " << samples << " samples, sample " << i << " from " << in[i];
      }
    }
  }
}

TEST(MixerKernelsTest, EveryInstructionSetRendersAResampledVoiceAlike) {
  const std::vector<const MixKernels*> sets = RunnableSets();
  const MixKernels& selected = MixKernelsSelected();
  EXPECT_EQ(&selected, sets.back()) << selected.name;
  // Up- and down-conversion (8 kHz: six output frames to each input frame, which the
  // widest set makes four at a time from one load of input; 88.2 kHz: rows of many phases
  // whose centre the sets sum in double; 52 kHz: a length of many phases that the widest
  // set makes four frames at a time by its loop for any length), an interpolated table,
  // and the integer ratios whose frames the widest set makes several at a time, as many as
  // read from one aligned frame (at 144 kHz groups of four and two and single frames take
  // turns); 2047 frames, so that the last chunk is odd; each voice ends within the block.
  // The fast setting's short filters too, which the wider sets make four frames at a time.
  struct Case {
    uint32_t rate;
    uint16_t channels;
    ResampleQuality quality = ResampleQuality::High;
  };
  constexpr ResampleQuality kFast = ResampleQuality::Fast;
  const Case cases[] = {{44100, 2},        {22050, 2},        {44101, 2},       {96000, 2},
                        {96000, 1},        {144000, 2},       {144000, 1},      {192000, 2},
                        {88200, 2},        {88200, 1},        {8000, 2},        {8000, 1},
                        {52000, 2},
                        {44100, 2, kFast}, {11025, 1, kFast}, {44101, 2, kFast}, {96000, 2, kFast}};
  std::vector<std::vector<float>> outputs;
  for (const Case& c : cases) {
    outputs.clear();
    for (const MixKernels* set : sets) {
      SoftwareMixer mixer(kOutputRate);
      auto voice = ToneVoice(&mixer, c.rate, c.rate / 30, false, c.channels);  // 1600 out
      voice->state.quality = c.quality;
      VoiceSetFrequency(&voice->state, c.rate, kOutputRate, mixer.kernels());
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
            << sets[s]->name << " at " << c.rate << ", " << c.channels << " channel(s), "
            << (c.quality == kFast ? "fast, " : "") << i;
      }
    }
    float peak = 0.0f;
    for (float v : outputs[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.3f) << c.rate;
  }
}

// Tones above the output's band fold back no further than float output itself can show,
// in every set: the down-conversion window is shaped for about 170 dB, and the centre of
// each row, its largest products, is summed in double (one phase at 96 kHz, in groups and
// single frames; 80 phases at 88.2 kHz). A float tone, so that the input's own rounding
// lies far below; the alias is measured by a Hann-windowed projection on its frequency,
// past the filter's start and end.
TEST(MixerKernelsTest, EveryInstructionSetKeepsDownConvertedAliasesAtTheFloatFloor) {
  constexpr double kAliasFloorDb = -165.0;
  struct Case { uint32_t rate; uint16_t channels; double hz; };
  const Case cases[] = {{96000, 2, 25000}, {96000, 1, 33000}, {88200, 2, 25000}, {88200, 1, 40000}};
  for (const MixKernels* set : RunnableSets()) {
    for (const Case& c : cases) {
      SoftwareMixer mixer(kOutputRate);
      const uint32_t frames = c.rate / 4;
      const WaveFormat format = WaveFormatOf(WAVE_FORMAT_IEEE_FLOAT, c.channels, c.rate, 32);
      auto data = std::make_shared<SampleData>();
      ASSERT_TRUE(AudioFormatParse(&format, &data->layout));
      data->frames = frames;
      data->bytes = frames * 4 * c.channels;
      data->data.reset(static_cast<uint8_t*>(std::calloc(data->bytes, 1)));
      auto* samples = reinterpret_cast<float*>(data->data.get());
      for (uint32_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * c.hz * i / c.rate));
        for (uint16_t k = 0; k < c.channels; ++k) samples[i * c.channels + k] = v;
      }
      auto voice = std::make_shared<Voice>();
      voice->data = std::move(data);
      VoiceSetFrequency(&voice->state, c.rate, kOutputRate, mixer.kernels());
      VoiceApplyLevels(&voice->state);
      voice->state.playing = true;
      const uint32_t out_frames = kOutputRate / 4 - 64;
      MixScratch scratch(kOutputRate);
      std::vector<float> out(2 * out_frames, 0.0f);
      {
        std::lock_guard<std::mutex> lock(voice->data->mutex);
        set->mix_converted(voice.get(), out.data(), out_frames, &scratch);
      }
      const double w = 2 * M_PI * (kOutputRate - c.hz) / kOutputRate;
      double re = 0, im = 0, weight = 0;
      for (uint32_t n = 400; n + 400 < out_frames; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (n - 400) / (out_frames - 800));
        re += hann * out[2 * n] * std::cos(w * n);
        im += hann * out[2 * n] * std::sin(w * n);
        weight += hann;
      }
      const double alias_db = 20 * std::log10(2 * std::hypot(re, im) / weight / 0.5 + 1e-300);
      EXPECT_LT(alias_db, kAliasFloorDb)
          << set->name << ", " << c.rate << " Hz, " << c.channels << " channel(s), tone " << c.hz;
    }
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
