// Which kernel sets this processor runs. Each set has a file of its own:
// the judge (kernels_judge.cpp), the portable set (kernels_portable.cpp),
// AVX2 (kernels_avx2.cpp) and AVX-512 (kernels_avx512.cpp); what they share
// is in kernel_parts.h.
#include "synth/mixer_kernels.h"

#include <vector>

#if ZIMLA_X86_KERNELS

bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool ProcessorHasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

#endif  // ZIMLA_X86_KERNELS

std::vector<const MixKernels*> RunnableMixKernels() {
    std::vector<const MixKernels*> sets;
#if ZIMLA_X86_KERNELS
    if (ProcessorHasAvx512()) sets.push_back(&AVX512_KERNELS);
    if (ProcessorHasAvx2()) sets.push_back(&AVX2_KERNELS);
#endif
    sets.push_back(&PORTABLE_KERNELS);
    return sets;
}

const MixKernels& BestMixKernels() { return *RunnableMixKernels().front(); }
