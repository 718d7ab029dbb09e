#pragma once
// The inner loop of mixing a voice at another rate than the output's: band-limited
// interpolation through the voice's kernel. Each instruction set's kernel file
// instantiates it with its own dot products (a type with static One and Two), declared in
// that file's unnamed namespace so that every instantiation stays inside its file and is
// compiled with that file's flags only.
#include <algorithm>
#include <cstdint>
#include "mixer/sample_reader.h"
#include "mixer/voice.h"

template <class Dot>
void ResampleMix(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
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
      VoiceStopAtEnd(s, voice);
      break;
    }
    const int64_t first = static_cast<int64_t>(s->frame) - (taps / 2 - 1);
    float* l = scratch->left.get();
    float* r = scratch->right.get();
    VoiceSampleRead(d, first, count, s->looping, l, stereo ? r : nullptr);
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
        Dot::Two(h, l + offset, r + offset, taps, &yl, &yr);
      } else {
        yl = yr = Dot::One(h, l + offset, taps);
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
      VoiceStopAtEnd(s, voice);
      break;
    }
    if (next >= d.frames) {
      if (s->looping) {
        s->frame = static_cast<uint32_t>(next % d.frames);
      } else {
        VoiceStopAtEnd(s, voice);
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

