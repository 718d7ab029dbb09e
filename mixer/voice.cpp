#include "mixer/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "mixer/mix_kernels.h"
#include "mixer/sample_reader.h"


namespace {

float Attenuation(int32_t hundredths_db) {
  if (hundredths_db <= -10000) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}


// Frames at the output rate: copied with gains only, so 0 dB is bit-exact.
void MixDirect(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  const SampleData& d = *voice->data;
  const bool stereo = d.layout.channels != 1;
  const float gl = s->gain_left, gr = s->gain_right;
  uint32_t advance = 0;
  while (frames > 0 && s->playing) {
    uint32_t n = std::min(frames, MixScratch::kChunk);
    if (!s->looping) n = std::min(n, d.frames - s->frame);
    float* l = scratch->left.get();
    float* r = stereo ? scratch->right.get() : l;
    SampleRead(d.layout, d.data.get(), d.frames, s->frame, n, s->looping, l, r);
    for (uint32_t i = 0; i < n; ++i) {
      out[2 * i] += l[i] * gl;
      out[2 * i + 1] += r[i] * gr;
    }
    out += 2 * n;
    frames -= n;
    advance += n;
    s->frame += n;
    if (s->frame >= d.frames) {
      if (s->looping) {
        s->frame %= d.frames;
      } else {
        VoiceStopAtEnd(s, voice);
      }
    }
  }
  s->last_advance = advance;
  s->since_start += advance;
}

}  // namespace

void VoiceStopAtEnd(VoiceState* s, Voice* voice) {
  s->playing = false;
  s->frame = 0;
  s->phase = 0;
  voice->playing_hint.store(false, std::memory_order_relaxed);
}

MixScratch::MixScratch(uint32_t output_rate) {
  const uint64_t max_ratio = (AUDIO_MAX_FREQUENCY + output_rate - 1) / output_rate;
  capacity = static_cast<uint32_t>(kChunk * (max_ratio + 1) + kMaxTaps + 8);
  left.reset(new float[capacity + 8]());
  right.reset(new float[capacity + 8]());
  row.reset(new float[kMaxTaps + 8]());
}

void VoiceApplyLevels(VoiceState* s) {
  const float gain = Attenuation(s->volume);
  s->gain_left = gain * (s->pan > 0 ? Attenuation(-s->pan) : 1.0f);
  s->gain_right = gain * (s->pan < 0 ? Attenuation(s->pan) : 1.0f);
}

void VoiceSetFrequency(VoiceState* s, uint32_t frequency, uint32_t output_rate,
                       ResampleKernelCache* kernels, std::shared_ptr<const ResampleKernel> ready) {
  const ResampleStep old = s->step;
  s->frequency = frequency;
  if (frequency == output_rate) {
    s->kernel.reset();
    s->step = ResampleStep{1, 0, 1, true};
    s->phase = 0;
    return;
  }
  s->kernel = ready ? std::move(ready) : kernels->Get(frequency, output_rate);
  s->step = ResampleStepFor(frequency, output_rate);
  const double fraction = static_cast<double>(s->phase) / static_cast<double>(old.den);
  s->phase = std::min<uint64_t>(static_cast<uint64_t>(fraction * static_cast<double>(s->step.den)),
                                s->step.den - 1);
}

uint32_t VoiceReach(const VoiceState& s) { return s.kernel ? s.kernel->taps / 2 : 0; }

bool VoiceMix(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  if (!s->playing || s->released || voice->data->frames == 0) {
    s->last_advance = 0;
    return false;
  }
  if (s->kernel) {
    MixKernelsSelected().mix_converted(voice, out, frames, scratch);
  } else {
    MixDirect(voice, out, frames, scratch);
  }
  return true;
}
