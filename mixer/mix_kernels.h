#pragma once
// The mixer's per-instruction-set kernels. Each set lives in a file of its own, compiled
// with that set's flags (mix_kernel_sse2.cpp, mix_kernel_avx2.cpp, mix_kernel_avx512.cpp);
// the best set this processor runs is chosen once, at the first mix.
#include <cstddef>
#include <cstdint>
#include "mixer/voice.h"

struct MixBus;

using MixConvertedFn = void (*)(Voice* voice, float* out, uint32_t frames, MixScratch* scratch);
using FilterBusFn = void (*)(const MixBus& bus, float* out, uint32_t frames);
using LimitFn = void (*)(float* out, size_t samples);

struct MixKernels {
  const char* name;
  // Adds `frames` output frames of a voice that plays at another rate than the output
  // (it has a kernel), advancing it. Call with data->mutex held.
  MixConvertedFn mix_converted;
  // Adds `frames` output frames of the filtered sum of a bus (mix_bus.h) at unity gain.
  FilterBusFn filter_bus;
  // Holds each of `samples` samples to [-1, 1], a NaN as +0: the mix's last step. Every
  // set gives the same bits as the plain loop, LimitSample.
  LimitFn limit;
};

// One sample of the limiting step, without branches, so that it becomes vector code.
inline float LimitSample(float v) {
  v = v == v ? v : 0.0f;
  v = v < -1.0f ? -1.0f : v;
  return v > 1.0f ? 1.0f : v;
}

// The baseline: four-lane vectors (SSE2 on x86-64; plain code where there is none).
const MixKernels& MixKernelsSse2();
// Eight lanes with fused multiply-add; null where the build has no such file (not x86).
const MixKernels* MixKernelsAvx2();
// Sixteen lanes (AVX-512F); null where the build has no such file (not x86, or Windows).
const MixKernels* MixKernelsAvx512();
// Whether this processor, and the operating system, run each of the sets above.
bool ProcessorRunsAvx2();
bool ProcessorRunsAvx512();
// The set used by the mixer: the widest of AVX-512, AVX2+FMA and the baseline that the
// build and the processor have. Chosen on the first call.
const MixKernels& MixKernelsSelected();
