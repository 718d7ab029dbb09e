/*
 * Adds one voice's sound into an interleaved stereo float buffer, on top of what is already there.
 * VoiceMix takes the direct path, a plain copy with gains, when no resampling kernel is set;
 * otherwise it takes the converting path. That path's loop is built twice from one include: with
 * four-lane dot products, and on x86 also with AVX2/FMA eight-lane ones, chosen at run time.
 * VoiceSetFrequency picks the path by setting or clearing the kernel and step, and
 * VoiceApplyLevels turns volume and pan into the gains both paths use.
 */
#include "platform/linux/mixer_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "platform/linux/sample_reader.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__i386__) && !defined(__SSE__)
// Without SSE (i386's baseline) GCC notes that vector values change the calling
// convention; these helpers never leave this file, so no caller sees it.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// A GCC vector of four floats; its arithmetic works lane by lane.
typedef float Float4 __attribute__((vector_size(16)));

// memcpy lets p be unaligned without breaking aliasing rules.
inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline float Sum4(Float4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// taps is consumed eight at a time, so it must be a multiple of 8. The two accumulators are added
// only at the end.
inline float Dot(const float* h, const float* x, uint32_t taps) {
  Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
  for (uint32_t m = 0; m < taps; m += 8) {
    a += Load4(h + m) * Load4(x + m);
    b += Load4(h + m + 4) * Load4(x + m + 4);
  }
  return Sum4(a + b);
}

// Applies one kernel row to two channels, loading each coefficient once for both.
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

// Hundredths of a decibel: gain = 10^(v/2000), so -600 gives about 0.501. Values at or below
// -10000 give exactly 0, and positive values are clamped to 1.
float Attenuation(int32_t hundredths_db) {
  if (hundredths_db <= -10000) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

// Rewinds the voice so a later play starts at frame 0.
void VoiceStopAtEnd(VoiceState* s, Voice* voice) {
  s->playing = false;
  s->frame = 0;
  s->phase = 0;
  voice->playing_hint.store(false, std::memory_order_relaxed);
}

// Frames at the output rate: copied with gains only, so 0 dB is bit-exact.
void MixDirect(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  const SampleData& d = *voice->data;
  // For mono data, r aliases l, so both channels get the same sample.
  const bool stereo = d.layout.channels != 1;
  const float gl = s->gain_left, gr = s->gain_right;
  uint32_t advance = 0;
  while (frames > 0 && s->playing) {
    uint32_t n = std::min(frames, MixScratch::kChunk);
    // A non-looping chunk is clipped to the frames left, so frame never passes d.frames.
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
    // With 1000 frames, frame 900 and a 256-frame looping chunk, frame goes to 1156 and wraps to
    // 156.
    if (s->frame >= d.frames) {
      if (s->looping) {
        s->frame %= d.frames;
      } else {
        VoiceStopAtEnd(s, voice);
      }
    }
  }
  // last_advance holds only this call's source frames; since_start keeps the running total.
  s->last_advance = advance;
  s->since_start += advance;
}

#define MIX_CONVERTED_NAME MixConvertedSse
#define MIX_DOT Dot
#define MIX_DOT2 Dot2
#include "platform/linux/mix_converted_loop.inc"
#undef MIX_CONVERTED_NAME
#undef MIX_DOT
#undef MIX_DOT2

#if defined(__x86_64__) || defined(__i386__)
// The same loop with eight lanes and fused multiply-add where the processor has them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
// Adds the high and low halves, then pairs, then the last two lanes.
inline float Sum8(__m256 v) {
  const __m128 q = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 d = _mm_add_ps(q, _mm_movehl_ps(q, q));
  return _mm_cvtss_f32(_mm_add_ss(d, _mm_shuffle_ps(d, d, 1)));
}

// One fused multiply-add accumulator; taps must again be a multiple of 8.
inline float DotAvx2(const float* h, const float* x, uint32_t taps) {
  __m256 a = _mm256_setzero_ps();
  for (uint32_t m = 0; m < taps; m += 8) {
    a = _mm256_fmadd_ps(_mm256_loadu_ps(h + m), _mm256_loadu_ps(x + m), a);
  }
  return Sum8(a);
}

inline void Dot2Avx2(const float* h, const float* x, const float* y, uint32_t taps, float* out_x,
                     float* out_y) {
  __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
  for (uint32_t m = 0; m < taps; m += 8) {
    const __m256 c = _mm256_loadu_ps(h + m);
    a = _mm256_fmadd_ps(c, _mm256_loadu_ps(x + m), a);
    b = _mm256_fmadd_ps(c, _mm256_loadu_ps(y + m), b);
  }
  *out_x = Sum8(a);
  *out_y = Sum8(b);
}

#define MIX_CONVERTED_NAME MixConvertedAvx2
#define MIX_DOT DotAvx2
#define MIX_DOT2 Dot2Avx2
#include "platform/linux/mix_converted_loop.inc"
#undef MIX_CONVERTED_NAME
#undef MIX_DOT
#undef MIX_DOT2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The processor is checked once; static initialisation keeps that thread-safe.
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

void MixConverted(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  if (HasAvx2()) {
    MixConvertedAvx2(voice, out, frames, scratch);
  } else {
    MixConvertedSse(voice, out, frames, scratch);
  }
}
#else
void MixConverted(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  MixConvertedSse(voice, out, frames, scratch);
}
#endif

}  // namespace

// max_ratio is the ceiling of the source frames per output frame. A chunk needs up to kChunk *
// (max_ratio + 1) of them, plus kMaxTaps for the filter's reach. A maximum twice the output rate
// gives 3 * kChunk + kMaxTaps + 8. The 8 spare floats in each array let eight-lane loads run past
// the end.
MixScratch::MixScratch(uint32_t output_rate) {
  const uint64_t max_ratio = (AUDIO_MAX_FREQUENCY + output_rate - 1) / output_rate;
  capacity = static_cast<uint32_t>(kChunk * (max_ratio + 1) + kMaxTaps + 8);
  left.reset(new float[capacity + 8]());
  right.reset(new float[capacity + 8]());
  row.reset(new float[kMaxTaps + 8]());
}

// A positive pan lowers the left channel and a negative one the right. At volume 0 and pan 600,
// left is about 0.501 and right is 1.
void VoiceApplyLevels(VoiceState* s) {
  const float gain = Attenuation(s->volume);
  s->gain_left = gain * (s->pan > 0 ? Attenuation(-s->pan) : 1.0f);
  s->gain_right = gain * (s->pan < 0 ? Attenuation(s->pan) : 1.0f);
}

// Equal rates clear the kernel, so VoiceMix uses the direct path, and restart the phase. Otherwise
// the phase is rescaled from the old denominator to the new one, keeping its fraction and staying
// below den. For example, 3 of 4 becomes 7 of 10.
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

// Half the filter's taps: how many source frames it reads on each side. 0 on the direct path.
uint32_t VoiceReach(const VoiceState& s) { return s.kernel ? s.kernel->taps / 2 : 0; }

// False when nothing is mixed (stopped, released or empty data), with last_advance zeroed.
// Refusing empty data keeps MixDirect from taking a modulo by zero.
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
