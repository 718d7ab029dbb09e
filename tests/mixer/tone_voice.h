#pragma once
// Voices for the tests that drive the mixer without a device: stereo 16-bit sample data
// of a tone, never silent, already playing.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "mixer/software_mixer.h"

// `frames` frames at `rate` Hz: interleaved samples 3000 + 9000 sin(0.013 i), so the two
// sides differ and no frame is silent; set to the mixer's output and playing.
inline std::shared_ptr<Voice> ToneVoice(SoftwareMixer* mixer, uint32_t rate, uint32_t frames,
                                        bool looping = false, uint16_t channels = 2) {
  const WaveFormat format = WaveFormatOf(WAVE_FORMAT_PCM, channels, rate, 16);
  auto data = std::make_shared<SampleData>();
  if (!AudioFormatParse(&format, &data->layout)) return nullptr;
  data->frames = frames;
  data->bytes = frames * 2 * channels;
  data->data.reset(static_cast<uint8_t*>(std::calloc(data->bytes, 1)));
  auto* pcm = reinterpret_cast<int16_t*>(data->data.get());
  for (uint32_t i = 0; i < channels * frames; ++i) {
    pcm[i] = static_cast<int16_t>(3000 + 9000 * std::sin(i * 0.013));
  }
  auto voice = std::make_shared<Voice>();
  voice->data = std::move(data);
  VoiceSetFrequency(&voice->state, rate, mixer->rate(), mixer->kernels());
  VoiceApplyLevels(&voice->state);
  voice->state.playing = true;
  voice->state.looping = looping;
  voice->playing_hint.store(true);
  return voice;
}
