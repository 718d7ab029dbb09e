#include "mixer/sample_reader.h"

#include <algorithm>
#include <cstring>

namespace {

inline float Decode(SampleEncoding encoding, const uint8_t* p) {
  switch (encoding) {
    case SampleEncoding::kU8:
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case SampleEncoding::kS16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case SampleEncoding::kS24: {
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
      // silence and infinities are held to a finite bound.
      if (!(v <= 65536.0f && v >= -65536.0f)) v = v > 0.0f ? 65536.0f : (v < 0.0f ? -65536.0f : 0.0f);
      return v;
    }
  }
  return 0.0f;
}

template <SampleEncoding E>
void ReadRun(const SampleLayout& layout, const uint8_t* p, uint32_t count, float* left,
             float* right) {
  const uint32_t channels = layout.channels;
  const uint32_t bytes = layout.sample_bytes;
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

void Silence(uint32_t count, float* left, float* right) {
  std::memset(left, 0, count * sizeof(float));
  if (right) std::memset(right, 0, count * sizeof(float));
}

}  // namespace

void SampleRead(const SampleLayout& layout, const uint8_t* data, uint32_t frames, int64_t first,
                uint32_t count, bool looping, float* left, float* right) {
  if (layout.channels == 1) right = nullptr;
  while (count > 0) {
    uint32_t run;
    if (looping && frames > 0) {
      int64_t at = first % static_cast<int64_t>(frames);
      if (at < 0) at += frames;
      run = static_cast<uint32_t>(std::min<int64_t>(count, frames - at));
      ReadFrames(layout, data, static_cast<uint32_t>(at), run, left, right);
    } else if (first < 0) {
      run = static_cast<uint32_t>(std::min<int64_t>(count, -first));
      Silence(run, left, right);
    } else if (first >= frames) {
      run = count;
      Silence(run, left, right);
    } else {
      run = static_cast<uint32_t>(std::min<int64_t>(count, frames - first));
      ReadFrames(layout, data, static_cast<uint32_t>(first), run, left, right);
    }
    first += run;
    count -= run;
    left += run;
    if (right) right += run;
  }
}
