// The kernel set of the smallest demo's build, which leaves the vector sets
// out: the portable set, which every processor runs, with no processor check.
// The bytes are those of every other build, as every set mixes the judge's
// floats; only the speed differs, and the demo plays in real time.
#include "synth/mixer_kernels.h"

const MixKernels& BestMixKernels() { return PORTABLE_KERNELS; }
