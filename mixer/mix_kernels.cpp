// Chooses the mixer's kernels once, from what the processor reports.
#include "mixer/mix_kernels.h"

#if !defined(LUMRIX_MIXER_AVX2)
// Builds without the AVX2 file (not x86) have only the baseline.
const MixKernels* MixKernelsAvx2() { return nullptr; }
#endif

namespace {

bool ProcessorHasAvx2Fma() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace

const MixKernels& MixKernelsSelected() {
  static const MixKernels& chosen = [] () -> const MixKernels& {
    const MixKernels* avx2 = MixKernelsAvx2();
    if (avx2 && ProcessorHasAvx2Fma()) return *avx2;
    return MixKernelsSse2();
  }();
  return chosen;
}
