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

inline float Sum4(Float4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

struct DotSse2 {
  static float One(const float* h, const float* x, uint32_t taps) {
    Float4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
    for (uint32_t m = 0; m < taps; m += 8) {
      a += Load4(h + m) * Load4(x + m);
      b += Load4(h + m + 4) * Load4(x + m + 4);
    }
    return Sum4(a + b);
  }
  static void Two(const float* h, const float* x, const float* y, uint32_t taps, float* out_x,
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
};

void MixConvertedSse2(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  ResampleMix<DotSse2>(voice, out, frames, scratch);
}

void FilterBusSse2(const MixBus& bus, float* out, uint32_t frames, float* row) {
  FilterBus<DotSse2>(bus, out, frames, row);
}

}  // namespace

const MixKernels& MixKernelsSse2() {
  static const MixKernels kernels{"sse2", &MixConvertedSse2, &FilterBusSse2};
  return kernels;
}
