// Chooses the mixer's kernels once, from what the processor reports.
#include "mixer/mix_kernels.h"

// Builds without a set's file (not x86; AVX-512 not on Windows) do without it.
#if !defined(LUMRIX_MIXER_AVX2)
const MixKernels* MixKernelsAvx2() { return nullptr; }
#endif
#if !defined(LUMRIX_MIXER_AVX512)
const MixKernels* MixKernelsAvx512() { return nullptr; }
#endif

bool ProcessorRunsAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool ProcessorRunsAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's check includes the operating system's saving of the wider registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

const MixKernels& MixKernelsSelected() {
  static const MixKernels& chosen = [] () -> const MixKernels& {
    const MixKernels* avx512 = MixKernelsAvx512();
    if (avx512 && ProcessorRunsAvx512()) return *avx512;
    const MixKernels* avx2 = MixKernelsAvx2();
    if (avx2 && ProcessorRunsAvx2()) return *avx2;
    return MixKernelsSse2();
  }();
  return chosen;
}
