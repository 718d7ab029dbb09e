/*
 * Decodes frames of a sound buffer's integer or float samples into float planes, either writing
 * them (SampleRead) or adding them with gains (SampleAdd). ForEachRun splits a requested span,
 * which may start before frame 0 or run past the end, into runs inside the buffer (wrapping when
 * looping) and runs outside it; SampleRead fills the outside runs with silence, while SampleAdd
 * skips them. Each run switches once on the encoding to a template instantiation, so the
 * per-sample loops know the encoding at compile time. More than two channels are folded to stereo
 * with the layout's weights.
 */
#include "mixer/sample_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// Each integer encoding is scaled to [-1, 1): a 16-bit -32768 gives -1.0, and 32767 gives just
// under 1.
inline float Decode(SampleEncoding encoding, const uint8_t* p) {
  switch (encoding) {
    case SampleEncoding::kU8:
      // 8-bit samples are unsigned, with 128 as silence: byte 0 gives -1.0, and 255 gives 127/128.
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case SampleEncoding::kS16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case SampleEncoding::kS24: {
      // The three bytes fill the top of a 32-bit word, and the arithmetic shift right by 8
      // sign-extends them: bytes 00 00 80 give -8388608, so -1.0.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                             static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >> 8;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case SampleEncoding::kS32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    case SampleEncoding::kF32: {
      float v;
      std::memcpy(&v, p, 4);
      // Float data is taken as it stands, except values no mix could use: NaN is
      // silence and infinities are held to a finite bound. (Written without branches, so
      // that the loops reading runs of samples become vector code.)
      v = v == v ? v : 0.0f;
      // The bound is ±65536; finite values inside it pass unchanged.
      return std::min(std::max(v, -65536.0f), 65536.0f);
    }
  }
  return 0.0f;
}

// Bytes per sample of each encoding (the layout's sample_bytes, known at compile time).
constexpr uint32_t Bytes(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kU8: return 1;
    case SampleEncoding::kS16: return 2;
    case SampleEncoding::kS24: return 3;
    case SampleEncoding::kS32: return 4;
    case SampleEncoding::kF32: return 4;
  }
  return 1;
}

// Writes count frames from p: mono to left only, stereo split into both planes, and wider frames
// as weighted sums of every channel into both. Each frame moves p on by bytes * channels, which
// AudioFormatParse makes equal to block_align.
template <SampleEncoding E>
void ReadRun(const SampleLayout& layout, const uint8_t* p, uint32_t count, float* left,
             float* right) {
  const uint32_t channels = layout.channels;
  constexpr uint32_t bytes = Bytes(E);
  // Mono never writes right, so right may be null here.
  if (channels == 1) {
    for (uint32_t i = 0; i < count; ++i, p += bytes) left[i] = Decode(E, p);
  } else if (channels == 2) {
    for (uint32_t i = 0; i < count; ++i, p += 2 * bytes) {
      left[i] = Decode(E, p);
      right[i] = Decode(E, p + bytes);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      float l = 0.0f, r = 0.0f;
      for (uint32_t c = 0; c < channels; ++c, p += bytes) {
        const float v = Decode(E, p);
        l += v * layout.left[c];
        r += v * layout.right[c];
      }
      left[i] = l;
      right[i] = r;
    }
  }
}

// first must be a frame inside the buffer; it is widened to size_t before the multiply, so the
// byte offset does not wrap in 32 bits.
void ReadFrames(const SampleLayout& layout, const uint8_t* data, uint32_t first, uint32_t count,
                float* left, float* right) {
  const uint8_t* p = data + static_cast<size_t>(first) * layout.block_align;
  switch (layout.encoding) {
    case SampleEncoding::kU8: ReadRun<SampleEncoding::kU8>(layout, p, count, left, right); break;
    case SampleEncoding::kS16: ReadRun<SampleEncoding::kS16>(layout, p, count, left, right); break;
    case SampleEncoding::kS24: ReadRun<SampleEncoding::kS24>(layout, p, count, left, right); break;
    case SampleEncoding::kS32: ReadRun<SampleEncoding::kS32>(layout, p, count, left, right); break;
    case SampleEncoding::kF32: ReadRun<SampleEncoding::kF32>(layout, p, count, left, right); break;
  }
}

// The scale that takes an encoding's integer value to [-1, 1).
constexpr float Scale(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kU8: return 1.0f / 128.0f;
    case SampleEncoding::kS16: return 1.0f / 32768.0f;
    case SampleEncoding::kS24: return 1.0f / 8388608.0f;
    case SampleEncoding::kS32: return 1.0f / 2147483648.0f;
    case SampleEncoding::kF32: return 1.0f;
  }
  return 1.0f;
}

// An 8- or 16-bit sample as Decode reads it, before its scale.
template <SampleEncoding E>
inline float Unscaled(const uint8_t* p) {
  if constexpr (E == SampleEncoding::kU8) {
    return static_cast<float>(static_cast<int>(p[0]) - 128);
  } else {
    static_assert(E == SampleEncoding::kS16);
    int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v);
  }
}

// Adds count frames, times the gains, into both planes; a mono frame adds to both sides.
template <SampleEncoding E>
void AddRun(const SampleLayout& layout, const uint8_t* p, uint32_t count, float gl, float gr,
            float* left, float* right) {
  const uint32_t channels = layout.channels;
  if constexpr (E == SampleEncoding::kU8 || E == SampleEncoding::kS16) {
    // The common case in a mix of many voices: the gains and the scale in one product.
    constexpr uint32_t bytes = Bytes(E);
    // Each side's gain is folded into the scale: for 16-bit at gain 0.5, sl = 0.5 / 32768, so
    // sample 16384 adds 0.25.
    const float sl = gl * Scale(E), sr = gr * Scale(E);
    if (channels == 1) {
      for (uint32_t i = 0; i < count; ++i, p += bytes) {
        const float v = Unscaled<E>(p);
        left[i] += v * sl;
        right[i] += v * sr;
      }
      return;
    }
    if (channels == 2) {
      for (uint32_t i = 0; i < count; ++i, p += 2 * bytes) {
        left[i] += Unscaled<E>(p) * sl;
        right[i] += Unscaled<E>(p + bytes) * sr;
      }
      return;
    }
  }
  // Wider samples and folded channels: read as SampleRead reads, then add.
  float l[64], r[64];
  // Other encodings and folds decode up to 64 frames at a time into stack buffers through ReadRun,
  // then add them with the gains; for mono, r is never written and l feeds both sides.
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(count - done, 64);
    // The source moves on by block_align for each frame already added.
    ReadRun<E>(layout, p + static_cast<size_t>(done) * layout.block_align, n, l, r);
    const float* rr = channels == 1 ? l : r;
    for (uint32_t i = 0; i < n; ++i) {
      left[done + i] += l[i] * gl;
      right[done + i] += rr[i] * gr;
    }
    done += n;
  }
}

void AddFrames(const SampleLayout& layout, const uint8_t* data, uint32_t first, uint32_t count,
               float gl, float gr, float* left, float* right) {
  const uint8_t* p = data + static_cast<size_t>(first) * layout.block_align;
  switch (layout.encoding) {
    case SampleEncoding::kU8: AddRun<SampleEncoding::kU8>(layout, p, count, gl, gr, left, right); break;
    case SampleEncoding::kS16: AddRun<SampleEncoding::kS16>(layout, p, count, gl, gr, left, right); break;
    case SampleEncoding::kS24: AddRun<SampleEncoding::kS24>(layout, p, count, gl, gr, left, right); break;
    case SampleEncoding::kS32: AddRun<SampleEncoding::kS32>(layout, p, count, gl, gr, left, right); break;
    case SampleEncoding::kF32: AddRun<SampleEncoding::kF32>(layout, p, count, gl, gr, left, right); break;
  }
}

// Splits frames [first, first + count) into runs inside the buffer (wrapping around it when
// `looping`) and runs of silence outside it, and hands each to `inside(at, run, offset)` or
// `outside(run, offset)`, `offset` counting from `first`.
template <class Inside, class Outside>
void ForEachRun(uint32_t frames, int64_t first, uint32_t count, bool looping, Inside inside,
                Outside outside) {
  // Each pass hands on one run and moves first on by it, so a looping span that crosses the end
  // becomes several inside runs.
  uint32_t offset = 0;
  while (count > 0) {
    uint32_t run;
    // A looping buffer of zero frames falls through to the cases below, which put its whole span
    // outside.
    if (looping && frames > 0) {
      // C++ % keeps the sign of first, so a negative start is moved into [0, frames): first -3
      // with 100 frames gives at 97 and a run of 3, and the next pass starts at frame 0.
      int64_t at = first % static_cast<int64_t>(frames);
      if (at < 0) at += frames;
      run = static_cast<uint32_t>(std::min<int64_t>(count, frames - at));
      inside(static_cast<uint32_t>(at), run, offset);
    } else if (first < 0) {
      run = static_cast<uint32_t>(std::min<int64_t>(count, -first));
      outside(run, offset);
    } else if (first >= frames) {
      run = count;
      outside(run, offset);
    } else {
      run = static_cast<uint32_t>(std::min<int64_t>(count, frames - first));
      inside(static_cast<uint32_t>(first), run, offset);
    }
    first += run;
    count -= run;
    offset += run;
  }
}

// right may be null, as it is for mono reads.
void Silence(uint32_t count, float* left, float* right) {
  std::memset(left, 0, count * sizeof(float));
  if (right) std::memset(right, 0, count * sizeof(float));
}

}  // namespace

void SampleRead(const SampleLayout& layout, const uint8_t* data, uint32_t frames, int64_t first,
                uint32_t count, bool looping, float* left, float* right) {
  // Mono decodes into left only; a right plane that is passed in is left unchanged.
  if (layout.channels == 1) right = nullptr;
  ForEachRun(
      frames, first, count, looping,
      [&](uint32_t at, uint32_t run, uint32_t offset) {
        ReadFrames(layout, data, at, run, left + offset, right ? right + offset : nullptr);
      },
      [&](uint32_t run, uint32_t offset) {
        Silence(run, left + offset, right ? right + offset : nullptr);
      });
}

void SampleAdd(const SampleLayout& layout, const uint8_t* data, uint32_t frames, int64_t first,
               uint32_t count, bool looping, float gain_left, float gain_right, float* left,
               float* right) {
  // Outside runs add nothing, so frames outside a non-looping buffer leave the planes unchanged.
  ForEachRun(
      frames, first, count, looping,
      [&](uint32_t at, uint32_t run, uint32_t offset) {
        // Unlike SampleRead, this writes both planes for every layout, so right must be a plane
        // here.
        AddFrames(layout, data, at, run, gain_left, gain_right, left + offset, right + offset);
      },
      [](uint32_t, uint32_t) {});
}
