// The mixer's constant-gain loop, once per instruction set. Every kernel
// gives the same floats as the extended-precision reference, which stays the
// judge and the path for processors without AVX2. Internal to the mixer,
// its tests and its benchmarks.
#pragma once

#include <cstdint>

// Adds frames frames of a voice with constant gains to out (left, right
// interleaved), starting at the 32.32 *position and moving by step per
// frame; leaves *position after the last frame. Assumes every read,
// data[whole] and data[whole + 1], lies inside the sample block (the piece
// was planned against the boundary).
using MixConstantKernel = void (*)(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                                   std::int64_t step, float leftGain, float rightGain);

// In extended precision, as the arithmetic is defined.
void MixConstantReference(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                          std::int64_t step, float leftGain, float rightGain);

// In double precision, guarded back to the reference wherever the two
// could round differently. Run only where the processor has the extension.
void MixConstantAvx2(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                     float leftGain, float rightGain);
void MixConstantAvx512(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                       std::int64_t step, float leftGain, float rightGain);
bool ProcessorHasAvx2();
bool ProcessorHasAvx512();  // F, DQ and VL

// The fastest kernel this processor runs: what MixVoices uses unless told
// otherwise.
MixConstantKernel BestMixConstantKernel();
void SetMixConstantKernel(MixConstantKernel kernel);

// Groups of frames that a fast kernel has redone with the reference since
// the program started.
extern std::uint64_t mixGuardRedos;
