// The AVX-512 kernels: sixteen lanes with fused multiply-add. This file alone is compiled
// with -mavx512f; nothing here runs unless the processor (and the operating system, which
// must save the wider registers) reports it.

// GCC 12's own AVX-512 intrinsics start some results from an "undefined" vector, which
// its flow analysis then reports as (possibly) uninitialised; the lanes are all written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "mixer/group_loop.h"
#include "mixer/mix_kernels.h"
#include "mixer/resample_loop.h"

namespace {

// The sixteen lanes of an accumulator as eight doubles, so that summing them adds no
// rounding of its own at the level of the result.
inline __m512d Widen(__m512 p) {
  const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(p), 1));
  return _mm512_add_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(p)), _mm512_cvtps_pd(high));
}

// Eight doubles folded to four.
inline __m256d Fold(__m512d v) {
  return _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
}

// The products of a centre of taps in double (ResampleKernel::CenterRow) with the
// input from `p`, as eight doubles: from the centre's ends towards its peak, in two sums.
inline __m512d CenterProducts(const double* c, const float* p) {
  constexpr uint32_t kLast = ResampleKernel::kCenterTaps - 8;
  __m512d w = _mm512_setzero_pd(), v = _mm512_setzero_pd();
#pragma GCC unroll 4
  for (uint32_t m = 0; m < ResampleKernel::kCenterTaps / 2; m += 8) {
    w = _mm512_fmadd_pd(_mm512_loadu_pd(c + m), _mm512_cvtps_pd(_mm256_loadu_ps(p + m)), w);
    v = _mm512_fmadd_pd(_mm512_loadu_pd(c + kLast - m),
                        _mm512_cvtps_pd(_mm256_loadu_ps(p + kLast - m)), v);
  }
  return _mm512_add_pd(w, v);
}

// The vector type of this file's groups (group_loop.h).
struct Lanes {
  using Reg = __m512;
  static constexpr uint32_t kLanes = 16;
  static Reg Zero() { return _mm512_setzero_ps(); }
  static Reg Load(const float* p) { return _mm512_load_ps(p); }
  static Reg Fma(Reg a, Reg b, Reg c) { return _mm512_fmadd_ps(a, b, c); }
  static void Keep(Reg& r) { __asm__("" : "+v"(r)); }
};

// As the other sets: the filter runs from both ends of the table towards its middle, where
// the largest coefficients sit, so that each accumulator takes its large terms last; the
// lanes are then summed in double. Taps are a multiple of 16: after the pairs of vectors
// from both ends, one vector may be left in the middle, and it is taken last.
struct DotAvx512 {
  // From this length on (the filters of down-conversion) the two ends of a stereo pair
  // get an accumulator each, as in the AVX2 set.
  static constexpr uint32_t kSplitTaps = 320;

  // Coefficients from one row of the table.
  struct RowTaps {
    const float* h;
    __m512 operator()(uint32_t m) const { return _mm512_loadu_ps(h + m); }
  };
  // Coefficients a fraction w of the way from row h0 to row h1.
  struct BlendTaps {
    const float* h0;
    const float* h1;
    __m512 w;
    __m512 operator()(uint32_t m) const {
      const __m512 a = _mm512_loadu_ps(h0 + m);
      return _mm512_fmadd_ps(w, _mm512_sub_ps(_mm512_loadu_ps(h1 + m), a), a);
    }
  };
  static RowTaps Row(const float* h) { return RowTaps{h}; }
  static CenteredTaps<RowTaps> Centered(const float* outer, const double* center, uint32_t at) {
    return CenteredTaps<RowTaps>{{outer}, center, at};
  }
  // Eight doubles of partial sums with the products of the centre of `h`, if it has one
  // (CenteredTaps), from the plane x whose frame 0 meets the row's first tap.
  template <class Taps>
  static __m512d WithCenter(__m512d sums, const Taps& h, const float* x) {
    if constexpr (requires { h.c; }) {
      return _mm512_add_pd(sums, CenterProducts(h.c, x + h.at));
    } else {
      return sums;
    }
  }
  static BlendTaps Blend(const float* h0, const float* h1, float w) {
    return BlendTaps{h0, h1, _mm512_set1_ps(w)};
  }

  template <class Taps>
  static float One(const Taps& h, const float* x, uint32_t taps) {
    __m512 al = _mm512_setzero_ps(), ar = _mm512_setzero_ps();
    uint32_t m = 0, b = taps - 16;
    for (; m + 16 <= b; m += 16, b -= 16) {
      al = _mm512_fmadd_ps(h(m), _mm512_loadu_ps(x + m), al);
      ar = _mm512_fmadd_ps(h(b), _mm512_loadu_ps(x + b), ar);
    }
    if (m == b) al = _mm512_fmadd_ps(h(m), _mm512_loadu_ps(x + m), al);
    const __m256d s = Fold(WithCenter(_mm512_add_pd(Widen(al), Widen(ar)), h, x));
    const __m128d t = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return static_cast<float>(_mm_cvtsd_f64(_mm_add_sd(t, _mm_unpackhi_pd(t, t))));
  }

  template <class Taps>
  static void Two(const Taps& h, const float* x, const float* y, uint32_t taps, float* out_x,
                  float* out_y) {
    __m512d wx, wy;
    uint32_t m = 0, b = taps - 16;
    if (taps < kSplitTaps) {
      __m512 ax = _mm512_setzero_ps(), ay = _mm512_setzero_ps();
      for (; m + 16 <= b; m += 16, b -= 16) {
        const __m512 cl = h(m), cr = h(b);
        ax = _mm512_fmadd_ps(cl, _mm512_loadu_ps(x + m), ax);
        ay = _mm512_fmadd_ps(cl, _mm512_loadu_ps(y + m), ay);
        ax = _mm512_fmadd_ps(cr, _mm512_loadu_ps(x + b), ax);
        ay = _mm512_fmadd_ps(cr, _mm512_loadu_ps(y + b), ay);
      }
      if (m == b) {
        const __m512 c = h(m);
        ax = _mm512_fmadd_ps(c, _mm512_loadu_ps(x + m), ax);
        ay = _mm512_fmadd_ps(c, _mm512_loadu_ps(y + m), ay);
      }
      wx = Widen(ax);
      wy = Widen(ay);
    } else {
      __m512 xl = _mm512_setzero_ps(), xr = _mm512_setzero_ps();
      __m512 yl = _mm512_setzero_ps(), yr = _mm512_setzero_ps();
      for (; m + 16 <= b; m += 16, b -= 16) {
        const __m512 cl = h(m), cr = h(b);
        xl = _mm512_fmadd_ps(cl, _mm512_loadu_ps(x + m), xl);
        xr = _mm512_fmadd_ps(cr, _mm512_loadu_ps(x + b), xr);
        yl = _mm512_fmadd_ps(cl, _mm512_loadu_ps(y + m), yl);
        yr = _mm512_fmadd_ps(cr, _mm512_loadu_ps(y + b), yr);
      }
      if (m == b) {
        const __m512 c = h(m);
        xl = _mm512_fmadd_ps(c, _mm512_loadu_ps(x + m), xl);
        yl = _mm512_fmadd_ps(c, _mm512_loadu_ps(y + m), yl);
      }
      wx = _mm512_add_pd(Widen(xl), Widen(xr));
      wy = _mm512_add_pd(Widen(yl), Widen(yr));
    }
    wx = WithCenter(wx, h, x);
    wy = WithCenter(wy, h, y);
    const __m256d t = _mm256_hadd_pd(Fold(wx), Fold(wy));  // x01 y01 x23 y23
    const __m128 f = _mm_cvtpd_ps(_mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1)));
    *out_x = _mm_cvtss_f32(f);
    *out_y = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  }
  // Four output frames of both sides at once (Convolve, FourFrames) for the fast setting's
  // filters and for every filter whose sides take one accumulator each (below kSplitTaps).
  static bool FourAtOnce(uint32_t taps) { return taps < kSplitTaps; }

  // The fast setting's filters, as the AVX2 set makes them: each side's sixteen products in
  // one register, summed in float, the eight sums of four frames reduced together.
  template <class Taps>
  static void Short4(const Taps* h, const float* const* x, const float* const* y, float gl,
                     float gr, float* out) {
    static_assert(kFastTaps == 16);
    // Each frame's two sides in one register: [x halves added | y halves added].
    __m512 t[4];
    for (uint32_t j = 0; j < 4; ++j) {
      const __m512 c = h[j](0);
      const __m512 a = _mm512_mul_ps(c, _mm512_loadu_ps(x[j]));
      const __m512 b = _mm512_mul_ps(c, _mm512_loadu_ps(y[j]));
      t[j] = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x44), _mm512_shuffle_f32x4(a, b, 0xEE));
    }
    // Quarters of four partial sums: [x0 y0 x1 y1] and [x2 y2 x3 y3].
    const __m512 u = _mm512_add_ps(_mm512_shuffle_f32x4(t[0], t[1], 0x88),
                                   _mm512_shuffle_f32x4(t[0], t[1], 0xDD));
    const __m512 v = _mm512_add_ps(_mm512_shuffle_f32x4(t[2], t[3], 0x88),
                                   _mm512_shuffle_f32x4(t[2], t[3], 0xDD));
    // Each quarter's four partials summed, then the eight sums gathered in frame order.
    const auto quarter_sums = [](__m512 w) {
      w = _mm512_add_ps(w, _mm512_permute_ps(w, 0x4E));  // (2 3 0 1)
      return _mm512_add_ps(w, _mm512_permute_ps(w, 0xB1));  // (1 0 3 2)
    };
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256 sums =
        _mm512_castps512_ps256(_mm512_permutex2var_ps(quarter_sums(u), order, quarter_sums(v)));
    const __m256 gains = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_mul_ps(sums, gains), _mm256_loadu_ps(out)));
  }

  // Longer filters (kTaps of them, or `any_taps` when kTaps is 0): each frame's sides summed
  // as Two sums them (one accumulator a side, from both ends of the row towards its middle),
  // and the eight accumulators' lanes reduced together in double.
  // kSame: the four frames read from the same input frame (FourFrames), so that each
  // block of input is loaded once for all four.
  template <uint32_t kTaps, bool kSame, class Taps>
  static inline __attribute__((always_inline)) void Long4(const Taps* h, const float* const* x,
                                                          const float* const* y,
                                                          uint32_t any_taps, float gl, float gr,
                                                          float* out) {
    const uint32_t taps = kTaps != 0 ? kTaps : any_taps;
    __m512 ax[4], ay[4];
    for (uint32_t j = 0; j < 4; ++j) ax[j] = ay[j] = _mm512_setzero_ps();
    const auto in_x = [&](uint32_t j) { return kSame ? x[0] : x[j]; };
    const auto in_y = [&](uint32_t j) { return kSame ? y[0] : y[j]; };
    uint32_t m = 0, b = taps - 16;
    for (; m + 16 <= b; m += 16, b -= 16) {
      for (uint32_t j = 0; j < 4; ++j) {
        const __m512 cl = h[j](m), cr = h[j](b);
        ax[j] = _mm512_fmadd_ps(cl, _mm512_loadu_ps(in_x(j) + m), ax[j]);
        ay[j] = _mm512_fmadd_ps(cl, _mm512_loadu_ps(in_y(j) + m), ay[j]);
        ax[j] = _mm512_fmadd_ps(cr, _mm512_loadu_ps(in_x(j) + b), ax[j]);
        ay[j] = _mm512_fmadd_ps(cr, _mm512_loadu_ps(in_y(j) + b), ay[j]);
      }
    }
    if (m == b) {
      for (uint32_t j = 0; j < 4; ++j) {
        const __m512 c = h[j](m);
        ax[j] = _mm512_fmadd_ps(c, _mm512_loadu_ps(in_x(j) + m), ax[j]);
        ay[j] = _mm512_fmadd_ps(c, _mm512_loadu_ps(in_y(j) + m), ay[j]);
      }
    }
    // Each frame's sides in one register of partial sums: [x: four | y: four].
    __m512d t[4];
    for (uint32_t j = 0; j < 4; ++j) {
      const __m512d wx = WithCenter(Widen(ax[j]), h[j], x[j]);
      const __m512d wy = WithCenter(Widen(ay[j]), h[j], y[j]);
      t[j] = _mm512_add_pd(_mm512_shuffle_f64x2(wx, wy, 0x44), _mm512_shuffle_f64x2(wx, wy, 0xEE));
    }
    // Quarters of two partial sums: [x0 y0 x1 y1] and [x2 y2 x3 y3]; each quarter summed,
    // then the eight sums gathered in frame order.
    const auto pairs = [](__m512d a, __m512d c) {
      const __m512d q =
          _mm512_add_pd(_mm512_shuffle_f64x2(a, c, 0x88), _mm512_shuffle_f64x2(a, c, 0xDD));
      return _mm512_add_pd(q, _mm512_permute_pd(q, 0x55));
    };
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256 sums = _mm512_cvtpd_ps(
        _mm512_permutex2var_pd(pairs(t[0], t[1]), order, pairs(t[2], t[3])));
    const __m256 gains = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_mul_ps(sums, gains), _mm256_loadu_ps(out)));
  }

  // Up to this many output frames at once through a kernel of one phase (Group).
  static constexpr uint32_t kGroupFrames = 8;

  // G output frames (2, 4 or 8) at once through a kernel of one phase, all read from the
  // same aligned frame: x and y (kStereo; otherwise x feeds both sides) are the planes from
  // there, frame g's outer row is `row0 + g * row_stride` (ResampleKernel::Outer at its
  // alignment) and its centre starts at x[at + g * step]. Each block of sixteen input frames
  // is loaded once and used for every frame of the group, so that the loop is bound by its
  // multiply-adds rather than by its loads. Each frame's accumulator takes the blocks from
  // both ends of the row in turns towards the middle, as One and Two do; its lanes are
  // summed in double, with the products of the centre. Adds the frames, times the gains, to
  // out[0..2G). `span` is a multiple of 16.
  template <uint32_t G, bool kStereo>
  static void Group(const float* row0, size_t row_stride, const double* center, size_t at,
                    size_t step, const float* x, const float* y, uint32_t span, float gl,
                    float gr, float* out) {
    static_assert(G % 2 == 0 && ResampleKernel::kCenterTaps % 16 == 0);
    // (Every loop over the group is unrolled, so that the accumulators live in registers.)
    __m512 ax[G], ay[G];
    GroupAccumulate<Lanes, G, kStereo>(row0, row_stride, x, y, span, ax, ay);
    // An accumulator's lanes and its frame's centre products, as eight doubles. Without the
    // centre the lanes hold small sums, so the halves are added in float: that rounding lies
    // far below the result's own.
    const auto whole8 = [&](__m512 a, const float* p) {
      const __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1));
      const __m256 halves = _mm256_add_ps(_mm512_castps512_ps256(a), high);
      return _mm512_add_pd(_mm512_cvtps_pd(halves), CenterProducts(center, p));
    };
    if constexpr (G == 8 && kStereo) {
      // All sixteen sums at once, by halving: each step adds pairs of lanes and packs the
      // results of two vectors into one, so that the sums of x0 y0 ... x7 y7 end in order.
      __m512d t[8];
#pragma GCC unroll 8
      for (uint32_t g = 0; g < 8; ++g) {
        const __m512d dx = whole8(ax[g], x + at + g * step);
        const __m512d dy = whole8(ay[g], y + at + g * step);
        // Four pairs of partial sums of x and y, one pair in each 128-bit lane.
        t[g] = _mm512_add_pd(_mm512_unpacklo_pd(dx, dy), _mm512_unpackhi_pd(dx, dy));
      }
      __m512d w[4];
#pragma GCC unroll 4
      for (uint32_t j = 0; j < 4; ++j) {  // two pairs each of frames 2j and 2j + 1
        w[j] = _mm512_add_pd(_mm512_shuffle_f64x2(t[2 * j], t[2 * j + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f64x2(t[2 * j], t[2 * j + 1], _MM_SHUFFLE(3, 1, 3, 1)));
      }
      __m256 f[2];
#pragma GCC unroll 2
      for (uint32_t k = 0; k < 2; ++k) {  // the sums of frames 4k to 4k + 3
        f[k] = _mm512_cvtpd_ps(
            _mm512_add_pd(_mm512_shuffle_f64x2(w[2 * k], w[2 * k + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_f64x2(w[2 * k], w[2 * k + 1], _MM_SHUFFLE(3, 1, 3, 1))));
      }
      const __m512 sums = _mm512_castpd_ps(_mm512_insertf64x4(
          _mm512_castpd256_pd512(_mm256_castps_pd(f[0])), _mm256_castps_pd(f[1]), 1));
      const __m512 gains = _mm512_castpd_ps(_mm512_set1_pd(_mm_cvtsd_f64(
          _mm_castps_pd(_mm_setr_ps(gl, gr, 0.0f, 0.0f)))));
      _mm512_storeu_ps(out, _mm512_fmadd_ps(sums, gains, _mm512_loadu_ps(out)));
      return;
    }
    const auto whole = [&](__m512 a, const float* p) { return Fold(whole8(a, p)); };
    GroupAddPairs<Lanes, G, kStereo>(whole, ax, ay, x, y, at, step, gl, gr, out);
  }
};

void MixConvertedAvx512(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  ResampleMix<DotAvx512>(voice, out, frames, scratch);
}

void FilterBusAvx512(const MixBus& bus, float* out, uint32_t frames) {
  FilterBus<DotAvx512>(bus, out, frames);
}

void LimitAvx512(float* out, size_t samples) {
  const __m512 low = _mm512_set1_ps(-1.0f), high = _mm512_set1_ps(1.0f);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m512 x = _mm512_loadu_ps(out + i);
    const __m512 v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_EQ_OQ), x);  // NaN to +0
    _mm512_storeu_ps(out + i, _mm512_min_ps(_mm512_max_ps(v, low), high));
  }
  for (; i < samples; ++i) out[i] = LimitSample(out[i]);
}

}  // namespace

const MixKernels* MixKernelsAvx512() {
  static const MixKernels kernels{"avx512f", &MixConvertedAvx512, &FilterBusAvx512, &LimitAvx512};
  return &kernels;
}
