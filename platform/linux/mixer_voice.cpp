#include "platform/linux/mixer_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "platform/linux/sample_reader.h"

namespace {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline float Sum4(Float4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

inline float Dot(const float* h, const float* x, uint32_t taps) {
  Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
  for (uint32_t m = 0; m < taps; m += 8) {
    a += Load4(h + m) * Load4(x + m);
    b += Load4(h + m + 4) * Load4(x + m + 4);
  }
  return Sum4(a + b);
}

inline void Dot2(const float* h, const float* x, const float* y, uint32_t taps, float* out_x,
                 float* out_y) {
  Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0}, c = {0, 0, 0, 0}, d = {0, 0, 0, 0};
  for (uint32_t m = 0; m < taps; m += 8) {
    const Float4 h0 = Load4(h + m), h1 = Load4(h + m + 4);
    a += h0 * Load4(x + m);
    b += h1 * Load4(x + m + 4);
    c += h0 * Load4(y + m);
    d += h1 * Load4(y + m + 4);
  }
  *out_x = Sum4(a + b);
  *out_y = Sum4(c + d);
}

float Attenuation(int32_t hundredths_db) {
  if (hundredths_db <= -10000) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

void Stop(VoiceState* s, Voice* voice) {
  s->playing = false;
  s->frame = 0;
  s->phase = 0;
  voice->playing_hint.store(false, std::memory_order_relaxed);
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
        Stop(s, voice);
      }
    }
  }
  s->last_advance = advance;
  s->since_start += advance;
}

// Frames at another rate: band-limited interpolation through the voice's kernel.
void MixConverted(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  const SampleData& d = *voice->data;
  const ResampleKernel& k = *s->kernel;
  const uint32_t taps = k.taps;
  const bool stereo = d.layout.channels != 1;
  const float gl = s->gain_left, gr = s->gain_right;
  const uint64_t den = s->step.den, whole = s->step.whole, rem = s->step.remainder;
  float* row = scratch->row.get();
  uint64_t advance = 0;
  while (frames > 0 && s->playing) {
    const uint32_t n = std::min(frames, MixScratch::kChunk);
    // The last output of this chunk reads up to `last` frames past the position.
    const uint64_t last = whole * (n - 1) + (s->phase + rem * (n - 1)) / den;
    const uint32_t count = static_cast<uint32_t>(last) + taps;
    if (count > scratch->capacity) {  // cannot happen within the frequency limits
      Stop(s, voice);
      break;
    }
    const int64_t first = static_cast<int64_t>(s->frame) - (taps / 2 - 1);
    float* l = scratch->left.get();
    float* r = scratch->right.get();
    SampleRead(d.layout, d.data.get(), d.frames, first, count, s->looping, l, stereo ? r : nullptr);
    uint64_t offset = 0;  // whole frames moved since the chunk began
    uint64_t phase = s->phase;
    uint32_t i = 0;
    for (; i < n; ++i) {
      if (!s->looping && s->frame + offset >= d.frames) break;
      const float* h;
      if (k.exact) {
        h = k.Row(static_cast<uint32_t>(phase));
      } else {
        const uint32_t at = static_cast<uint32_t>(phase >> 24);
        const float w = static_cast<float>(phase & 0xFFFFFF) * (1.0f / 16777216.0f);
        const float* h0 = k.Row(at);
        const float* h1 = k.Row(at + 1);
        for (uint32_t m = 0; m < taps; ++m) row[m] = h0[m] + w * (h1[m] - h0[m]);
        h = row;
      }
      float yl, yr;
      if (stereo) {
        Dot2(h, l + offset, r + offset, taps, &yl, &yr);
      } else {
        yl = yr = Dot(h, l + offset, taps);
      }
      out[2 * i] += yl * gl;
      out[2 * i + 1] += yr * gr;
      phase += rem;
      offset += whole;
      if (phase >= den) {
        phase -= den;
        offset += 1;
      }
    }
    advance += offset;
    s->phase = phase;
    const uint64_t next = s->frame + offset;
    if (i < n) {  // the end of a non-looping voice
      Stop(s, voice);
      break;
    }
    if (next >= d.frames) {
      if (s->looping) {
        s->frame = static_cast<uint32_t>(next % d.frames);
      } else {
        Stop(s, voice);
        break;
      }
    } else {
      s->frame = static_cast<uint32_t>(next);
    }
    out += 2 * n;
    frames -= n;
  }
  s->last_advance = static_cast<uint32_t>(std::min<uint64_t>(advance, UINT32_MAX));
  s->since_start += advance;
}

}  // namespace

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
                       ResampleKernelCache* kernels) {
  const ResampleStep old = s->step;
  s->frequency = frequency;
  if (frequency == output_rate) {
    s->kernel.reset();
    s->step = ResampleStep{1, 0, 1, true};
    s->phase = 0;
    return;
  }
  s->kernel = kernels->Get(frequency, output_rate);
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
    MixConverted(voice, out, frames, scratch);
  } else {
    MixDirect(voice, out, frames, scratch);
  }
  return true;
}
