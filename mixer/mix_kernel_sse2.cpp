// The baseline kernels: the filter's dot products on four-lane vectors, which the
// compiler maps to SSE2 on x86-64 and to what the target has elsewhere.
#include <cstring>
#include "mixer/mix_kernels.h"
#include "mixer/resample_loop.h"

namespace {

#if defined(__i386__) && !defined(__SSE__)
// Without SSE (i386's baseline) GCC notes that vector values change the calling
// convention; these helpers never leave this file, so no caller sees it.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// The lanes of four accumulators summed in double, so that the sum adds no rounding of its
// own at the level of the result.
inline double SumWide(Float4 a, Float4 b, Float4 c, Float4 d) {
  double lanes[4];
  for (int i = 0; i < 4; ++i) {
    lanes[i] = (static_cast<double>(a[i]) + static_cast<double>(b[i])) +
               (static_cast<double>(c[i]) + static_cast<double>(d[i]));
  }
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The filter runs from both ends of the table towards its middle, where the largest
// coefficients sit: each accumulator takes its large terms last, so the many small ones
// are rounded while the sum is still small; the lanes are then summed in double. Taps are
// a multiple of 16.
struct DotSse2 {
  // Coefficients from one row of the table.
  struct RowTaps {
    const float* h;
    Float4 operator()(uint32_t m) const { return Load4(h + m); }
  };
  // Coefficients a fraction w of the way from row h0 to row h1.
  struct BlendTaps {
    const float* h0;
    const float* h1;
    Float4 w;
    Float4 operator()(uint32_t m) const {
      const Float4 a = Load4(h0 + m);
      return a + w * (Load4(h1 + m) - a);
    }
  };
  static RowTaps Row(const float* h) { return RowTaps{h}; }
  static CenteredTaps<RowTaps> Centered(const float* outer, const double* center, uint32_t at) {
    return CenteredTaps<RowTaps>{{outer}, center, at};
  }
  static BlendTaps Blend(const float* h0, const float* h1, float w) {
    return BlendTaps{h0, h1, Float4{w, w, w, w}};
  }
  // The products of the centre of `h` (0 but for CenteredTaps) with the plane x whose
  // frame 0 meets the row's first tap, in double: from the centre's ends towards its peak,
  // in two sums.
  template <class Taps>
  static double CenterSum(const Taps& h, const float* x) {
    if constexpr (requires { h.c; }) {
      constexpr uint32_t kLast = ResampleKernel::kCenterTaps - 1;
      const float* p = x + h.at;
      double w = 0.0, v = 0.0;
      for (uint32_t m = 0; m < ResampleKernel::kCenterTaps / 2; ++m) {
        w += h.c[m] * static_cast<double>(p[m]);
        v += h.c[kLast - m] * static_cast<double>(p[kLast - m]);
      }
      return w + v;
    } else {
      return 0.0;
    }
  }

  template <class Taps>
  static float One(const Taps& h, const float* x, uint32_t taps) {
    const uint32_t back = taps - 8;
    Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0}, c = {0, 0, 0, 0}, d = {0, 0, 0, 0};
    for (uint32_t m = 0; m < taps / 2; m += 8) {
      a += h(m) * Load4(x + m);
      b += h(m + 4) * Load4(x + m + 4);
      c += h(back - m) * Load4(x + back - m);
      d += h(back - m + 4) * Load4(x + back - m + 4);
    }
    return static_cast<float>(SumWide(a, b, c, d) + CenterSum(h, x));
  }
  template <class Taps>
  static void Two(const Taps& h, const float* x, const float* y, uint32_t taps, float* out_x,
                  float* out_y) {
    const uint32_t back = taps - 8;
    Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0}, c = {0, 0, 0, 0}, d = {0, 0, 0, 0};
    Float4 e = {0, 0, 0, 0}, f = {0, 0, 0, 0}, g = {0, 0, 0, 0}, k = {0, 0, 0, 0};
    for (uint32_t m = 0; m < taps / 2; m += 8) {
      const Float4 h0 = h(m), h1 = h(m + 4);
      const Float4 h2 = h(back - m), h3 = h(back - m + 4);
      a += h0 * Load4(x + m);
      b += h1 * Load4(x + m + 4);
      c += h2 * Load4(x + back - m);
      d += h3 * Load4(x + back - m + 4);
      e += h0 * Load4(y + m);
      f += h1 * Load4(y + m + 4);
      g += h2 * Load4(y + back - m);
      k += h3 * Load4(y + back - m + 4);
    }
    *out_x = static_cast<float>(SumWide(a, b, c, d) + CenterSum(h, x));
    *out_y = static_cast<float>(SumWide(e, f, g, k) + CenterSum(h, y));
  }
};

void MixConvertedSse2(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  ResampleMix<DotSse2>(voice, out, frames, scratch);
}

void FilterBusSse2(const MixBus& bus, float* out, uint32_t frames) {
  FilterBus<DotSse2>(bus, out, frames);
}

// Four at a time, written out: an optimiser that does not vectorise loops of unknown
// length (GCC at -O2) leaves the plain loop scalar. A NaN compares unequal to itself.
void LimitSse2(float* out, size_t samples) {
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Float4 low = {-1.0f, -1.0f, -1.0f, -1.0f}, high = {1.0f, 1.0f, 1.0f, 1.0f};
  size_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    Float4 v = Load4(out + i);
    v = v == v ? v : zero;
    v = v < low ? low : v;
    v = v > high ? high : v;
    std::memcpy(out + i, &v, sizeof(v));
  }
  for (; i < samples; ++i) out[i] = LimitSample(out[i]);
}

}  // namespace

const MixKernels& MixKernelsSse2() {
  static const MixKernels kernels{"sse2", &MixConvertedSse2, &FilterBusSse2, &LimitSse2};
  return kernels;
}
