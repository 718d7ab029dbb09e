// The AVX2 kernels: eight lanes with fused multiply-add. This file alone is compiled with
// -mavx2 -mfma; nothing here runs unless the processor reports both.
#include <immintrin.h>

#include "mixer/mix_kernels.h"
#include "mixer/resample_loop.h"

namespace {

inline float Sum8(__m256 v) {
  const __m128 q = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 d = _mm_add_ps(q, _mm_movehl_ps(q, q));
  return _mm_cvtss_f32(_mm_add_ss(d, _mm_shuffle_ps(d, d, 1)));
}

struct DotAvx2 {
  static float One(const float* h, const float* x, uint32_t taps) {
    __m256 a = _mm256_setzero_ps();
    for (uint32_t m = 0; m < taps; m += 8) {
      a = _mm256_fmadd_ps(_mm256_loadu_ps(h + m), _mm256_loadu_ps(x + m), a);
    }
    return Sum8(a);
  }
  static void Two(const float* h, const float* x, const float* y, uint32_t taps, float* out_x,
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
};

void MixConvertedAvx2(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  ResampleMix<DotAvx2>(voice, out, frames, scratch);
}

void FilterBusAvx2(const MixBus& bus, float* out, uint32_t frames, float* row) {
  FilterBus<DotAvx2>(bus, out, frames, row);
}

}  // namespace

const MixKernels* MixKernelsAvx2() {
  static const MixKernels kernels{"avx2+fma", &MixConvertedAvx2, &FilterBusAvx2};
  return &kernels;
}
