// The AVX2 kernels: eight lanes with fused multiply-add. This file alone is compiled with
// -mavx2 -mfma; nothing here runs unless the processor reports both.
#include <immintrin.h>

#include "mixer/group_loop.h"
#include "mixer/mix_kernels.h"
#include "mixer/resample_loop.h"

namespace {

// The eight lanes of an accumulator as four doubles, so that summing them adds no
// rounding of its own at the level of the result.
inline __m256d Widen(__m256 p) {
  return _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(p)),
                       _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)));
}

// The products of a centre of taps in double (ResampleKernel::CenterRow) with the
// input from `p`, as four doubles: from the centre's ends towards its peak, in two sums.
inline __m256d CenterProducts(const double* c, const float* p) {
  constexpr uint32_t kLast = ResampleKernel::kCenterTaps - 4;
  __m256d w = _mm256_setzero_pd(), v = _mm256_setzero_pd();
#pragma GCC unroll 8
  for (uint32_t m = 0; m < ResampleKernel::kCenterTaps / 2; m += 4) {
    w = _mm256_fmadd_pd(_mm256_loadu_pd(c + m), _mm256_cvtps_pd(_mm_loadu_ps(p + m)), w);
    v = _mm256_fmadd_pd(_mm256_loadu_pd(c + kLast - m),
                        _mm256_cvtps_pd(_mm_loadu_ps(p + kLast - m)), v);
  }
  return _mm256_add_pd(w, v);
}

// The vector type of this file's groups (group_loop.h).
struct Lanes {
  using Reg = __m256;
  static constexpr uint32_t kLanes = 8;
  static Reg Zero() { return _mm256_setzero_ps(); }
  static Reg Load(const float* p) { return _mm256_load_ps(p); }
  static Reg Fma(Reg a, Reg b, Reg c) { return _mm256_fmadd_ps(a, b, c); }
  static void Keep(Reg& r) { __asm__("" : "+x"(r)); }
};

// The filter runs from both ends of the table towards its middle, where the largest
// coefficients sit: each accumulator takes its large terms last, so the many small ones
// are rounded while the sum is still small. The lanes are then summed in double. Together
// this keeps the arithmetic's noise close to that of the float result itself. Taps are a
// multiple of 16.
struct DotAvx2 {
  // From this length on (the filters of down-conversion) the two ends of a stereo pair
  // get an accumulator each: there are enough terms for their rounding to show, and
  // enough work to carry the longer sum at the end.
  static constexpr uint32_t kSplitTaps = 160;

  // Coefficients from one row of the table.
  struct RowTaps {
    const float* h;
    __m256 operator()(uint32_t m) const { return _mm256_loadu_ps(h + m); }
  };
  // Coefficients a fraction w of the way from row h0 to row h1.
  struct BlendTaps {
    const float* h0;
    const float* h1;
    __m256 w;
    __m256 operator()(uint32_t m) const {
      const __m256 a = _mm256_loadu_ps(h0 + m);
      return _mm256_fmadd_ps(w, _mm256_sub_ps(_mm256_loadu_ps(h1 + m), a), a);
    }
  };
  static RowTaps Row(const float* h) { return RowTaps{h}; }
  static CenteredTaps<RowTaps> Centered(const float* outer, const double* center, uint32_t at) {
    return CenteredTaps<RowTaps>{{outer}, center, at};
  }
  // Four doubles of partial sums with the products of the centre of `h`, if it has one
  // (CenteredTaps), from the plane x whose frame 0 meets the row's first tap.
  template <class Taps>
  static __m256d WithCenter(__m256d sums, const Taps& h, const float* x) {
    if constexpr (requires { h.c; }) {
      return _mm256_add_pd(sums, CenterProducts(h.c, x + h.at));
    } else {
      return sums;
    }
  }
  static BlendTaps Blend(const float* h0, const float* h1, float w) {
    return BlendTaps{h0, h1, _mm256_set1_ps(w)};
  }

  template <class Taps>
  static float One(const Taps& h, const float* x, uint32_t taps) {
    const uint32_t back = taps - 8;
    __m256 al = _mm256_setzero_ps(), ar = _mm256_setzero_ps();
    for (uint32_t m = 0; m < taps / 2; m += 8) {
      al = _mm256_fmadd_ps(h(m), _mm256_loadu_ps(x + m), al);
      ar = _mm256_fmadd_ps(h(back - m), _mm256_loadu_ps(x + back - m), ar);
    }
    const __m256d s = WithCenter(_mm256_add_pd(Widen(al), Widen(ar)), h, x);
    const __m128d t = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return static_cast<float>(_mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t))));
  }
  // The common filter length (every up-conversion) gets a copy of its own whose loops the
  // compiler unrolls; the sums are the same, term for term. (The fast setting's frames
  // come four at a time, from Four, but for the last few of a chunk.)
  template <class Taps>
  static void Two(const Taps& h, const float* x, const float* y, uint32_t taps, float* out_x,
                  float* out_y) {
    if (taps == kBaseTaps) {
      TwoOf<kBaseTaps>(h, x, y, taps, out_x, out_y);
    } else {
      TwoOf<0>(h, x, y, taps, out_x, out_y);
    }
  }
  // Two with `kTaps` taps, or `any_taps` when kTaps is 0.
  template <uint32_t kTaps, class Taps>
  static inline __attribute__((always_inline)) void TwoOf(const Taps& h, const float* x,
                                                          const float* y, uint32_t any_taps,
                                                          float* out_x, float* out_y) {
    const uint32_t taps = kTaps != 0 ? kTaps : any_taps;
    const uint32_t back = taps - 8;
    __m256d wx, wy;
    if (taps < kSplitTaps) {
      __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
      for (uint32_t m = 0; m < taps / 2; m += 8) {
        const __m256 cl = h(m), cr = h(back - m);
        a = _mm256_fmadd_ps(cl, _mm256_loadu_ps(x + m), a);
        b = _mm256_fmadd_ps(cl, _mm256_loadu_ps(y + m), b);
        a = _mm256_fmadd_ps(cr, _mm256_loadu_ps(x + back - m), a);
        b = _mm256_fmadd_ps(cr, _mm256_loadu_ps(y + back - m), b);
      }
      wx = Widen(a);
      wy = Widen(b);
    } else {
      __m256 al = _mm256_setzero_ps(), ar = _mm256_setzero_ps();
      __m256 bl = _mm256_setzero_ps(), br = _mm256_setzero_ps();
      for (uint32_t m = 0; m < taps / 2; m += 8) {
        const __m256 cl = h(m), cr = h(back - m);
        al = _mm256_fmadd_ps(cl, _mm256_loadu_ps(x + m), al);
        ar = _mm256_fmadd_ps(cr, _mm256_loadu_ps(x + back - m), ar);
        bl = _mm256_fmadd_ps(cl, _mm256_loadu_ps(y + m), bl);
        br = _mm256_fmadd_ps(cr, _mm256_loadu_ps(y + back - m), br);
      }
      wx = _mm256_add_pd(Widen(al), Widen(ar));
      wy = _mm256_add_pd(Widen(bl), Widen(br));
    }
    wx = WithCenter(wx, h, x);
    wy = WithCenter(wy, h, y);
    const __m256d t = _mm256_hadd_pd(wx, wy);  // x01 y01 x23 y23
    const __m128 f = _mm_cvtpd_ps(_mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1)));
    *out_x = _mm_cvtss_f32(f);
    *out_y = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  }

  // Four output frames of both sides at once (Convolve, FourFrames), for filters below
  // kFourTaps: eight accumulators, one a side of each frame, so that the frames' sums run
  // side by side rather than one after another. Up to that length one accumulator a side
  // is enough even where Two splits them, as the centre of the longest rows is summed in
  // double: converting 88.2 to 48 kHz (272 taps) keeps its aliases near -178 dB either way.
  static constexpr uint32_t kFourTaps = 320;
  static bool FourAtOnce(uint32_t taps) { return taps < kFourTaps; }

  // The fast setting's filters: each side's sixteen products summed in float; the eight
  // sums are reduced together and added to the output with the gains.
  template <class Taps>
  static void Short4(const Taps* h, const float* const* x, const float* const* y, float gl,
                     float gr, float* out) {
    static_assert(kFastTaps == 16);
    __m256 p[4];
    for (uint32_t j = 0; j < 4; ++j) {
      const __m256 c0 = h[j](0), c1 = h[j](8);
      const __m256 a = _mm256_fmadd_ps(c1, _mm256_loadu_ps(x[j] + 8),
                                       _mm256_mul_ps(c0, _mm256_loadu_ps(x[j])));
      const __m256 b = _mm256_fmadd_ps(c1, _mm256_loadu_ps(y[j] + 8),
                                       _mm256_mul_ps(c0, _mm256_loadu_ps(y[j])));
      p[j] = _mm256_hadd_ps(a, b);  // per half: a01 a23 b01 b23
    }
    const __m256 q0 = _mm256_hadd_ps(p[0], p[1]);  // per half: a0 b0 a1 b1 (partial)
    const __m256 q1 = _mm256_hadd_ps(p[2], p[3]);
    const __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(q0, q1, 0x20),
                                      _mm256_permute2f128_ps(q0, q1, 0x31));
    const __m256 gains = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    _mm256_storeu_ps(out, _mm256_fmadd_ps(sums, gains, _mm256_loadu_ps(out)));
  }

  // Longer filters (kTaps of them, or `any_taps` when kTaps is 0): each frame's sides summed
  // as Two sums them below kSplitTaps (one accumulator a side, from both ends of the row
  // towards its middle; its lanes and its centre in double), at every length.
  // kSame: the four frames read from the same input frame (FourFrames), whose blocks are
  // then loaded once for all four.
  template <uint32_t kTaps, bool kSame, class Taps>
  static inline __attribute__((always_inline)) void Long4(const Taps* h, const float* const* x,
                                                          const float* const* y,
                                                          uint32_t any_taps, float gl, float gr,
                                                          float* out) {
    const uint32_t taps = kTaps != 0 ? kTaps : any_taps;
    const uint32_t back = taps - 8;
    __m256 ax[4], ay[4];
    for (uint32_t j = 0; j < 4; ++j) ax[j] = ay[j] = _mm256_setzero_ps();
    const auto in_x = [&](uint32_t j) { return kSame ? x[0] : x[j]; };
    const auto in_y = [&](uint32_t j) { return kSame ? y[0] : y[j]; };
    for (uint32_t m = 0; m < taps / 2; m += 8) {
      for (uint32_t j = 0; j < 4; ++j) {
        const __m256 cl = h[j](m), cr = h[j](back - m);
        ax[j] = _mm256_fmadd_ps(cl, _mm256_loadu_ps(in_x(j) + m), ax[j]);
        ay[j] = _mm256_fmadd_ps(cl, _mm256_loadu_ps(in_y(j) + m), ay[j]);
        ax[j] = _mm256_fmadd_ps(cr, _mm256_loadu_ps(in_x(j) + back - m), ax[j]);
        ay[j] = _mm256_fmadd_ps(cr, _mm256_loadu_ps(in_y(j) + back - m), ay[j]);
      }
    }
    // Each frame's two sums as Two makes them, [x y] in double; two frames to a register.
    __m128d s[4];
    for (uint32_t j = 0; j < 4; ++j) {
      const __m256d wx = WithCenter(Widen(ax[j]), h[j], x[j]);
      const __m256d wy = WithCenter(Widen(ay[j]), h[j], y[j]);
      const __m256d t = _mm256_hadd_pd(wx, wy);  // x01 y01 x23 y23
      s[j] = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
    }
    const __m128 f01 = _mm256_cvtpd_ps(_mm256_set_m128d(s[1], s[0]));
    const __m128 f23 = _mm256_cvtpd_ps(_mm256_set_m128d(s[3], s[2]));
    const __m256 sums = _mm256_set_m128(f23, f01);
    const __m256 gains = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_mul_ps(sums, gains), _mm256_loadu_ps(out)));
  }

  // Up to this many output frames at once through a kernel of one phase (Group): with two
  // sides, their accumulators and the loads they share fill the sixteen registers.
  static constexpr uint32_t kGroupFrames = 4;

  // G output frames (2 or 4) at once through a kernel of one phase, all read from the same
  // aligned frame, as the AVX-512 set does (see there): each block of eight input frames is
  // loaded once for every frame of the group; the outer taps are summed in float from both
  // ends of the row towards its middle, the centre's products in double.
  template <uint32_t G, bool kStereo>
  static void Group(const float* row0, size_t row_stride, const double* center, size_t at,
                    size_t step, const float* x, const float* y, uint32_t span, float gl,
                    float gr, float* out) {
    static_assert(G % 2 == 0 && ResampleKernel::kCenterTaps % 8 == 0);
    // (Every loop over the group is unrolled, so that the accumulators live in registers.)
    __m256 ax[G], ay[G];
    GroupAccumulate<Lanes, G, kStereo>(row0, row_stride, x, y, span, ax, ay);
    // An accumulator's lanes and its frame's centre products, as four doubles. Without the
    // centre the lanes hold small sums, so the halves are added in float: that rounding lies
    // far below the result's own.
    const auto whole = [&](__m256 a, const float* p) {
      const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
      return _mm256_add_pd(_mm256_cvtps_pd(halves), CenterProducts(center, p));
    };
    GroupAddPairs<Lanes, G, kStereo>(whole, ax, ay, x, y, at, step, gl, gr, out);
  }
};

void MixConvertedAvx2(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  ResampleMix<DotAvx2>(voice, out, frames, scratch);
}

void FilterBusAvx2(const MixBus& bus, float* out, uint32_t frames) {
  FilterBus<DotAvx2>(bus, out, frames);
}

void LimitAvx2(float* out, size_t samples) {
  const __m256 low = _mm256_set1_ps(-1.0f), high = _mm256_set1_ps(1.0f);
  size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m256 x = _mm256_loadu_ps(out + i);
    const __m256 v = _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_EQ_OQ), x);  // NaN to +0
    _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_max_ps(v, low), high));
  }
  for (; i < samples; ++i) out[i] = LimitSample(out[i]);
}

}  // namespace

const MixKernels* MixKernelsAvx2() {
  static const MixKernels kernels{"avx2+fma", &MixConvertedAvx2, &FilterBusAvx2, &LimitAvx2};
  return &kernels;
}
