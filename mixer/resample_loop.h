#pragma once
// The inner loops of mixing at another rate than the output's: band-limited interpolation
// through a kernel. Each instruction set's kernel file instantiates them with its own dot
// products (a type with static One and Two over a source of coefficients, made by Dot::Row
// from one table row or by Dot::Blend between two), declared in that file's unnamed
// namespace so that every instantiation stays inside its file and is compiled with that
// file's flags only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "mixer/mix_bus.h"
#include "mixer/sample_reader.h"
#include "mixer/voice.h"

// Adds up to `n` output frames filtered from planes `l` and `r` (null: mono, the left plane
// feeds both sides), whose frame 0 is `taps / 2 - 1` frames before the position, with gains
// gl and gr. Starts at `phase` and moves on by `step` per output frame; stops early, before
// the output frame whose whole-frame offset reaches `limit`. Returns the frames made, with
// `phase` and `offset` (whole input frames moved through) where the next frame would start.
// With a kernel of one phase (ResampleKernel::Shifted) the planes must hold kShiftAlign
// more frames past the reach, and are fastest aligned; a bus never has such a kernel, as it
// takes only voices that move at most two frames per output frame.
// A row's outer taps (its centre zero), as a set's own type of taps of one row, and its
// centre in double from tap `at` (ResampleKernel::Outer or OuterRow, and
// CenterRow): what a set's Centered gives, for the sets that sum a centre in double.
template <class Row>
struct CenteredTaps : Row {
  const double* c;
  uint32_t at;
};

// Four output frames of both sides at once, added to out[0..8) with the gains, through a
// set that makes them so (Dot::FourAtOnce): the fast setting's 16 taps by Dot::Short4,
// longer rows by Dot::Long4, whose common length, and the frames that read the same input
// frame (converting up by a large ratio, five or more output frames fall between two input
// frames), are compiled apart.
template <class Dot, class Taps>
inline void FourFrames(const Taps* h, const float* const* x, const float* const* y,
                       uint32_t taps, float gl, float gr, float* out) {
  if (taps == kFastTaps) {
    Dot::Short4(h, x, y, gl, gr, out);
  } else if (taps == kBaseTaps && x[0] == x[3] && y[0] == y[3]) {
    Dot::template Long4<kBaseTaps, true>(h, x, y, taps, gl, gr, out);
  } else if (taps == kBaseTaps) {
    Dot::template Long4<kBaseTaps, false>(h, x, y, taps, gl, gr, out);
  } else {
    Dot::template Long4<0, false>(h, x, y, taps, gl, gr, out);
  }
}

template <class Dot>
uint32_t Convolve(const ResampleKernel& k, const ResampleStep& step, const float* l,
                  const float* r, float gl, float gr, uint32_t n, uint64_t limit, float* out,
                  uint64_t* phase_io, uint64_t* offset_io) {
  const uint32_t taps = k.taps;
  const uint64_t den = step.den, whole = step.whole, rem = step.remainder;
  uint64_t phase = *phase_io;
  uint64_t offset = *offset_io;
  uint32_t i = 0;
  // The rows of exact phases, and those of a kernel of one phase at alignment s. Where the
  // set sums a centre in double (Dot::Centered, a type of taps of its own), the rows that
  // have one are split into their outer taps and their centre.
  constexpr bool kCentered = requires { Dot::Centered(nullptr, nullptr, 0); };
  const bool center_rows = kCentered && k.HasOuterRows();
  const auto exact_row = [&](uint64_t p) { return Dot::Row(k.Row(static_cast<uint32_t>(p))); };
  const auto centered_row = [&](uint64_t p) {
    const uint32_t row = static_cast<uint32_t>(p);
    if constexpr (kCentered) {
      return Dot::Centered(k.OuterRow(row), k.CenterRow(row), k.CenterAt());
    } else {
      return Dot::Row(k.Row(row));
    }
  };
  const auto shifted_row = [&](uint64_t s) {
    const uint32_t at = static_cast<uint32_t>(s);
    if constexpr (kCentered) {
      return Dot::Centered(k.Outer(at), k.CenterRow(0), at + k.CenterAt());
    } else {
      return Dot::Row(k.Shifted(at));
    }
  };
  // One frame of both sides (a mono plane feeds both) from planes read at `at`.
  const auto one_frame = [&](const auto& h, size_t at, uint32_t length, float* yl, float* yr) {
    if (r != nullptr) {
      Dot::Two(h, l + at, r + at, length, yl, yr);
    } else {
      *yl = *yr = Dot::One(h, l + at, length);
    }
  };
  if constexpr (requires { Dot::kGroupFrames; }) {
    if (k.shifted != nullptr && whole > 0) {
      // A kernel of one phase: frames that read from the same aligned frame, made a group
      // at a time (as many as fit in the alignment, the chunk and the sound: 8, 4, 2 or 1).
      const uint32_t span = k.Span();
      const size_t stride = static_cast<size_t>(whole) * span;
      while (i < n && offset < limit) {
        const uint64_t s = offset % kShiftAlign;
        const uint64_t fit = std::min<uint64_t>({(kShiftAlign - 1 - s) / whole + 1, n - i,
                                                 (limit - offset - 1) / whole + 1});
        const float* row0 = k.Outer(static_cast<uint32_t>(s));
        const size_t at = s + k.CenterAt();
        const float* x = l + offset - s;
        const float* y = r != nullptr ? r + offset - s : nullptr;
        const auto group = [&]<uint32_t G>() {
          if (y != nullptr) {
            Dot::template Group<G, true>(row0, stride, k.CenterRow(0), at, whole, x, y, span, gl,
                                         gr, out + 2 * i);
          } else {
            Dot::template Group<G, false>(row0, stride, k.CenterRow(0), at, whole, x, y, span, gl,
                                          gr, out + 2 * i);
          }
          return G;
        };
        uint32_t g = 0;
        if constexpr (Dot::kGroupFrames >= 8) {
          if (fit >= 8) g = group.template operator()<8>();
        }
        if (g == 0 && fit >= 4) g = group.template operator()<4>();
        if (g == 0 && fit >= 2) g = group.template operator()<2>();
        if (g == 0) {
          float yl, yr;
          one_frame(shifted_row(s), offset - s, span, &yl, &yr);
          out[2 * i] += yl * gl;
          out[2 * i + 1] += yr * gr;
          g = 1;
        }
        offset += whole * g;
        i += g;
      }
    }
  }
  if constexpr (requires { Dot::FourAtOnce(taps); }) {
    if (k.shifted == nullptr && Dot::FourAtOnce(taps)) {
      // Four output frames at once, whose sums are reduced together (where the set makes
      // frames so for this length). Frames past the stop are left to the loop below.
      const auto frames_at = [&]<class Taps>(auto row_of) {
        while (i + 4 <= n) {
          Taps h[4];
          const float* x[4];
          const float* y[4];
          uint64_t p = phase, o = offset;
          for (uint32_t j = 0; j < 4; ++j) {
            h[j] = row_of(p);
            x[j] = l + o;
            y[j] = r != nullptr ? r + o : l + o;
            // (Without a branch: where the carries fall is no pattern a predictor learns.)
            p += rem;
            const bool carry = p >= den;
            p -= carry ? den : 0;
            o += whole + (carry ? 1 : 0);
          }
          // The fourth frame must lie before the stop (the first three then do).
          if (static_cast<uint64_t>(x[3] - l) >= limit) break;
          FourFrames<Dot>(h, x, y, taps, gl, gr, out + 2 * i);
          phase = p;
          offset = o;
          i += 4;
        }
      };
      if (k.exact && center_rows) {
        frames_at.template operator()<decltype(centered_row(0))>(centered_row);
      } else if (k.exact) {
        frames_at.template operator()<decltype(exact_row(0))>(exact_row);
      } else {
        frames_at.template operator()<decltype(Dot::Blend(nullptr, nullptr, 0.0f))>(
            [&](uint64_t p) {
              return Dot::Blend(k.Row(static_cast<uint32_t>(p >> 24)),
                                k.Row(static_cast<uint32_t>(p >> 24) + 1),
                                static_cast<float>(p & 0xFFFFFF) * (1.0f / 16777216.0f));
            });
      }
    }
  }
  for (; i < n; ++i) {
    if (offset >= limit) break;
    float yl, yr;
    if (k.shifted != nullptr) {
      // One phase: the row at the input's alignment, read from an aligned frame.
      const uint64_t s = offset % kShiftAlign;
      one_frame(shifted_row(s), offset - s, k.Span(), &yl, &yr);
    } else if (k.exact && center_rows) {
      one_frame(centered_row(phase), offset, taps, &yl, &yr);
    } else if (k.exact) {
      one_frame(exact_row(phase), offset, taps, &yl, &yr);
    } else {
      // Between two rows of the table, interpolated as the coefficients are used.
      const uint32_t at = static_cast<uint32_t>(phase >> 24);
      const float w = static_cast<float>(phase & 0xFFFFFF) * (1.0f / 16777216.0f);
      one_frame(Dot::Blend(k.Row(at), k.Row(at + 1), w), offset, taps, &yl, &yr);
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
  *phase_io = phase;
  *offset_io = offset;
  return i;
}

template <class Dot>
void ResampleMix(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  const SampleData& d = *voice->data;
  const ResampleKernel& k = *s->kernel;
  const uint32_t taps = k.taps;
  const bool stereo = d.layout.channels != 1;
  const uint64_t den = s->step.den, whole = s->step.whole, rem = s->step.remainder;
  uint64_t advance = 0;
  uint32_t made_total = 0;  // output frames made before the voice stopped
  int64_t held_first = 0;  // the frames the planes hold from the last chunk
  uint32_t held_count = 0;
  while (frames > 0 && s->playing) {
    const uint32_t n = std::min(frames, MixScratch::kChunk);
    // The last output of this chunk reads up to `last` frames past the position.
    const uint64_t last = whole * (n - 1) + (s->phase + rem * (n - 1)) / den;
    // A kernel of one phase reads on to the next aligned frame (ResampleKernel::Shifted).
    const uint32_t count = static_cast<uint32_t>(last) + taps + (k.shifted ? kShiftAlign : 0);
    if (count > scratch->capacity) {  // cannot happen within the frequency limits
      VoiceStopAtEnd(s, voice);
      break;
    }
    const int64_t first = static_cast<int64_t>(s->frame) - (taps / 2 - 1);
    float* l = scratch->left;
    float* r = scratch->right;
    // The filter's reach overlaps the frames the last chunk read: those are moved to the
    // front rather than read and converted again. (Not after a loop's wrap, where the
    // position moved back.)
    uint32_t kept = 0;
    if (first >= held_first && first < held_first + held_count) {
      const uint32_t from = static_cast<uint32_t>(first - held_first);
      kept = std::min(held_count - from, count);
      std::memmove(l, l + from, kept * sizeof(float));
      if (stereo) std::memmove(r, r + from, kept * sizeof(float));
    }
    VoiceSampleRead(d, first + kept, count - kept, s->looping, l + kept,
                    stereo ? r + kept : nullptr);
    held_first = first;
    held_count = count;
    // The next chunk reads on from here: asked for now, those bytes arrive from memory while
    // this chunk is filtered. (A hint only, and only within the sound's bytes.)
    const uint64_t read_end = static_cast<uint64_t>(std::max<int64_t>(first + count, 0)) *
                              d.layout.block_align;
    const uint64_t ahead = std::min<uint64_t>(read_end + static_cast<uint64_t>(last) *
                                                           d.layout.block_align, d.bytes);
    for (uint64_t at = read_end; at < ahead; at += 64) __builtin_prefetch(d.data.get() + at);
    // A sound that does not loop ends at its last frame, a ring's at its stop mark.
    const uint64_t limit = s->looping ? VoiceFramesToMark(d, *s) : d.frames - s->frame;
    uint64_t offset = 0;  // whole frames moved since the chunk began
    uint64_t phase = s->phase;
    const uint32_t made = Convolve<Dot>(k, s->step, l, stereo ? r : nullptr, s->gain_left,
                                        s->gain_right, n, limit, out, &phase, &offset);
    advance += offset;
    made_total += made;
    s->phase = phase;
    const uint64_t next = s->frame + offset;
    if (made < n || offset >= limit) {  // the end of a non-looping voice, or the stop mark
      if (s->looping) {
        VoiceStopAtMark(s, voice);
      } else {
        VoiceStopAtEnd(s, voice);
      }
      break;
    }
    if (next >= d.frames) {
      if (s->looping) {
        s->frame = static_cast<uint32_t>(next % d.frames);
        voice->data->ring_wrapped.store(true, std::memory_order_relaxed);  // (read by a ring's next chunk: UnreadyLoopLead)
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
  s->mixed_frames = made_total;
}

// Filters the sum a bus holds (MixBus) into `frames` frames of `out`, at unity gain: the
// gains were applied as the voices were added.
template <class Dot>
void FilterBus(const MixBus& bus, float* out, uint32_t frames) {
  uint64_t phase = bus.phase, offset = 0;
  Convolve<Dot>(*bus.kernel, bus.step, bus.left.get(), bus.right.get(), 1.0f, 1.0f, frames,
                UINT64_MAX, out, &phase, &offset);
}
