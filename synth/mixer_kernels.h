// The mixer's inner loops and the conversion of the mixed block. The mix is
// defined by extended-precision arithmetic (a 64-bit significand); the judge
// works it out exactly in integers (synth/extended.h) and every faster kernel
// gives the same floats, which the tests check. Each set is a file of its
// own (synth/kernels_*.cpp); this header is what the mixer, its tests and
// its benchmarks see of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/extended.h"

// The vector kernels exist only where the processor family has them.
#if defined(__x86_64__) || defined(__i386__)
#define ZIMLA_X86_KERNELS 1
#else
#define ZIMLA_X86_KERNELS 0
#endif

// A piece of one voice for a kernel: frames frames added to out (left, right
// interleaved) from the 32.32 position on, moving by step per frame; the
// kernel leaves position after the last frame. Every read, data[whole] and
// data[whole + 1], lies inside the sample block (the piece was planned
// against the boundary). The values are a sample's 16-bit ones or its 8-bit
// ones, which every kernel reads as the value times 256: the 16-bit value
// the file's 8 bits stand for, so the two widths mix to the same floats.
template <typename Value>
struct MixPieceOf {
    float* out;
    const Value* data;
    std::int64_t position;
    std::int64_t step;  // negative for a voice playing backward
    int frames;
};
using MixPiece = MixPieceOf<std::int16_t>;
using MixPiece8 = MixPieceOf<std::int8_t>;

// A sample value as the kernels read it.
inline std::int32_t Widened(std::int16_t value) { return value; }
inline std::int32_t Widened(std::int8_t value) { return value * 256; }

// A voice's gains on the two sides of the block.
struct StereoGains {
    float left;
    float right;
};

// Ramping gains: frame i is heard at start + i x step on each side, the gain
// summed frame by frame in extended precision.
struct GainRamp {
    StereoGains start;
    StereoGains step;
};

template <typename Value>
using MixConstantKernel = void (*)(MixPieceOf<Value>* piece, StereoGains gains);
template <typename Value>
using MixRampKernel = void (*)(MixPieceOf<Value>* piece, const GainRamp& ramp);

// Converts count mixed floats to 16-bit samples as ConvertSample does.
using ConvertKernel = void (*)(std::int16_t* out, const float* in, int count);

struct MixKernels {
    const char* name;
    MixConstantKernel<std::int16_t> constant;
    MixRampKernel<std::int16_t> ramp;
    MixConstantKernel<std::int8_t> constant8;  // the same for 8-bit samples
    MixRampKernel<std::int8_t> ramp8;
    ConvertKernel convert;
};

// Exactly as defined, frame by frame: slow, the judge of the others.
extern const MixKernels JUDGE_KERNELS;
// In double precision, guarded back to the judge wherever the two could
// round apart. Runs on every processor.
extern const MixKernels PORTABLE_KERNELS;
#if ZIMLA_X86_KERNELS
// The portable scheme in vector lanes, the AVX-512 set with a guard of its
// own (each sum rounded down and up); only where the processor has them.
extern const MixKernels AVX2_KERNELS;
extern const MixKernels AVX512_KERNELS;
bool ProcessorHasAvx2();
bool ProcessorHasAvx512();  // F, DQ, VL and BW
#endif

// The fastest kernels this processor runs: what MixVoices uses unless told
// otherwise. Chosen in mixer_kernels.cpp; the smallest demo's build has the
// portable set alone (portable_only.cpp).
const MixKernels& BestMixKernels();
// Every set this processor runs but the judge, fastest first.
std::vector<const MixKernels*> RunnableMixKernels();
void SetMixKernels(const MixKernels& kernels);

// Whether start + i x step is exact in double for every i up to frames, so
// that the ramp's extended sums are exactly those numbers.
bool RampIsExact(float start, float step, int frames);
// The level a ramp reaches after frames steps from the gain start: the gain
// reached over levelGain, the gain of level 1, rounded to extended precision
// and then to an integer, halves to even. The judge works it out exactly;
// RampLevel in double, with levelsPerGain = 1 / levelGain in double, where
// the quotient is clear enough of a half that both roundings give the same
// integer, else as the judge.
std::int32_t RampLevelJudge(float start, float step, int frames, float levelGain);

// The double quotient q and the judge's Q, against R, the largest partial
// sum of the ramp in levels (the first or the last, as the sums run on a
// line): the product frames x step (at most 2R in levels) and the sum are
// each rounded by 2^-53 of themselves, the reciprocal and the quotient as
// well, so q lies within 5 x 2^-53 R of the exact quotient; each extended
// sum is within 2^-64 R of its exact one and the division adds 2^-64 R, so
// Q lies within (frames + 1) x 2^-64 R of it. Where q is that much less
// than a half from an integer, Q is less than a half from the same integer,
// and both round to it. The margin taken, 2^-50 + frames x 2^-63 in units
// of R, covers both with room for its own roundings. Large or invalid values
// (a q of 2^51 or more among them) fail the test and go to the judge.
// Inline: the mixer works out two levels for every ramp piece, and a tick of
// one frame makes every piece one frame long.
inline std::int32_t RampLevel(float start, float step, int frames, float levelGain, double levelsPerGain) {
    const double quotient = (start + frames * double{step}) * levelsPerGain;
    const double reach = std::max(std::fabs(start * levelsPerGain), std::fabs(quotient));
    const double nearest = RoundToInteger(quotient);
    if (std::fabs(quotient - nearest) < 0.5 - reach * (0x1p-50 + frames * 0x1p-63))
        return static_cast<std::int32_t>(static_cast<std::int64_t>(nearest));
    return RampLevelJudge(start, step, frames, levelGain);
}

// Frames that a fast kernel has redone with the judge since the program
// started, by every player on every thread: what the tests and benchmarks
// read to see how often the guard turns frames down. Nothing in the player
// reads it and no interface reports it; a relaxed atomic add on the rare
// path only, so players on several threads count without a race and the
// fast path pays nothing.
extern std::atomic<std::uint64_t> mixGuardRedos;

// The mixed float to a 16-bit sample: clamped first, so whatever the mix
// holds (overdriven sums, infinities) lands in the 16-bit range; halves
// round to even; NaN gives silence.
std::int16_t ConvertSample(float value);
// ConvertSample on count floats, with the kernels MixVoices uses.
void ConvertBlock(std::int16_t* out, const float* in, int count);
