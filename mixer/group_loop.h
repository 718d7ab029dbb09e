#pragma once
// The shared steps of a group: several output frames of a kernel of one phase made at once
// (Group in the AVX2 and AVX-512 kernel files). As with resample_loop.h, each of those files
// instantiates them with a vector type of its own, declared in its unnamed namespace, so
// that every instantiation stays inside its file and is compiled with that file's flags
// only. Include only where AVX is enabled.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Sets ax[g] (and ay[g], kStereo) to the sums of the products of frame g's row,
// `row0 + g * row_stride`, with the planes x (and y), over `span` frames, a multiple of
// V::kLanes, in V::kLanes partial sums. The blocks of V::kLanes frames are taken from both
// ends of the row in turns towards its middle, where the largest terms sit; each block of
// input is loaded once for every frame of the group.
// V has Reg, kLanes, Zero, Load (aligned), Fma(a, b, c) = a * b + c, and Keep(Reg&), which
// makes the compiler hold a value in a register.
template <class V, uint32_t G, bool kStereo>
[[gnu::always_inline]] inline void GroupAccumulate(const float* row0, size_t row_stride,
                                                   const float* x, const float* y,
                                                   uint32_t span, typename V::Reg* ax,
                                                   typename V::Reg* ay) {
#pragma GCC unroll 8
  for (uint32_t g = 0; g < G; ++g) ax[g] = ay[g] = V::Zero();
  const auto block = [&](ptrdiff_t m) {
    const typename V::Reg vx = V::Load(x + m);
    const typename V::Reg vy = kStereo ? V::Load(y + m) : vx;
    // The rows are walked by one pointer stepping a row at a time: left to itself, the
    // compiler keeps a pointer per row and end, more than there are registers.
    const float* c = row0 + m;
#pragma GCC unroll 8
    for (uint32_t g = 0; g < G; ++g) {
      typename V::Reg h = V::Load(c);
      V::Keep(h);  // loaded once for both sides (the compiler would load it twice)
      ax[g] = V::Fma(h, vx, ax[g]);
      if (kStereo) ay[g] = V::Fma(h, vy, ay[g]);
      c += row_stride;
      __asm__("" : "+r"(c));
    }
  };
  constexpr ptrdiff_t kLanes = V::kLanes;
  ptrdiff_t m = 0, b = static_cast<ptrdiff_t>(span) - kLanes;
  for (; m < b; m += kLanes, b -= kLanes) {
    block(m);
    block(b);
  }
  if (m == b) block(m);
}

// Adds the G frames of a group to out[0..2G), two at a time, times the gains: `whole(a, p)`
// gives the four doubles that frame g's accumulator `a` adds up to, with the centre taken
// from the plane at p = x + at + g * step (or y).
template <class V, uint32_t G, bool kStereo, class Whole>
[[gnu::always_inline]] inline void GroupAddPairs(const Whole& whole, const typename V::Reg* ax,
                                                 const typename V::Reg* ay, const float* x,
                                                 const float* y, size_t at, size_t step,
                                                 float gl, float gr, float* out) {
  const __m128 gains = _mm_setr_ps(gl, gr, gl, gr);
#pragma GCC unroll 4
  for (uint32_t g = 0; g < G; g += 2) {
    const size_t at0 = at + g * step, at1 = at0 + step;
    const __m256d x0 = whole(ax[g], x + at0), x1 = whole(ax[g + 1], x + at1);
    const __m256d y0 = kStereo ? whole(ay[g], y + at0) : x0;
    const __m256d y1 = kStereo ? whole(ay[g + 1], y + at1) : x1;
    const __m256d t0 = _mm256_hadd_pd(x0, y0);  // x0 y0 x0 y0, the halves of each
    const __m256d t1 = _mm256_hadd_pd(x1, y1);
    const __m256d both = _mm256_add_pd(_mm256_permute2f128_pd(t0, t1, 0x20),
                                       _mm256_permute2f128_pd(t0, t1, 0x31));
    float* to = out + 2 * g;
    _mm_storeu_ps(to, _mm_add_ps(_mm_loadu_ps(to), _mm_mul_ps(_mm256_cvtpd_ps(both), gains)));
  }
}
