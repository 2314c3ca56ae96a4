// What the mixer's kernel sets share, one set to a file: the judge
// (kernels_judge.cpp), the portable set (kernels_portable.cpp) and the
// vector sets (kernels_avx2.cpp, kernels_avx512.cpp). The fast sets fall
// back on the judge's frames where their guard turns a frame down, and the
// vector sets finish their pieces with the portable loops. Internal to those
// files.
//
// The interpolated value s = a + (b - a) x w with w = (fraction >> 1) x 2^-31
// is N x 2^-31 for the integer N = a x 2^31 + (b - a) x (fraction >> 1),
// |N| < 2^48, formed exactly in 64-bit lanes. The fast sets fold the 2^-31
// into the gains (exact: a power of two), so the product P = N x gain' and
// the sum x = out + P are the only roundings before the one to single.
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/extended.h"
#include "synth/mixer_kernels.h"

constexpr double WEIGHT_UNIT = 0x1p-31;

// N, the interpolated value in units of 2^-31: exact in 64 bits.
template <typename Value>
std::int64_t ValueAt(const Value* data, std::int64_t position) {
    const Value* at = data + (position >> 32);
    const std::int32_t a = Widened(at[0]);
    return std::int64_t{a} * (std::int64_t{1} << 31) +
           std::int64_t{Widened(at[1]) - a} * (static_cast<std::uint32_t>(position) >> 1);
}

// The gain of frame `frame` of a ramp from start by step, in double: exact
// where RampToJudge has let the piece through.
inline double RampGain(float start, float step, int frame) { return start + frame * double{step}; }

// The guard's constants (its proof is in kernels_portable.cpp), for the
// portable loops and the AVX2 lanes.
constexpr std::int64_t WINDOW = 1 << 13;     // in units in the last place of the sum
constexpr std::int64_t MIDPOINT = 1 << 28;   // the 29 bits below single precision at a midpoint
constexpr std::int64_t BELOW_SINGLE = (1 << 29) - 1;
constexpr std::int64_t PAST_29_BITS = (1 << 24) - 1;  // mantissa bits of an N with more than 29 significant bits
constexpr double CANCELLATION = 0x1p12;

// The judge: the rare way out of the fast loops, kept out of line so that
// it takes no registers from them.
// One frame as defined: the value N x 2^-31 times each gain and added to the
// float there, each result rounded to 64 bits, the sum then to single.
[[gnu::noinline, gnu::cold]] void AddFrameExact(float* out, std::int64_t value, const Extended& left,
                                                const Extended& right);
template <typename Value>
[[gnu::noinline, gnu::cold]] void MixConstantJudge(MixPieceOf<Value>* piece, StereoGains gains);
template <typename Value>
[[gnu::noinline, gnu::cold]] void MixRampJudge(MixPieceOf<Value>* piece, const GainRamp& ramp);
void ConvertJudge(std::int16_t* out, const float* in, int count);

// The portable set, and its ramp from frame first of the piece's ramp on:
// for the vector kernels' last frames and the passes their guard rejects,
// once RampToJudge has let the piece through.
// Each for both widths of sample (made in kernels_portable.cpp).
template <typename Value>
void MixConstantPortable(MixPieceOf<Value>* piece, StereoGains gains);
template <typename Value>
void MixRampPortable(MixPieceOf<Value>* piece, const GainRamp& ramp);
template <typename Value>
void MixRampFrom(MixPieceOf<Value>* piece, const GainRamp& ramp, int first);
// A ramp piece whose gains are not all exact in double goes to the judge
// whole: true where it went.
template <typename Value>
bool RampToJudge(MixPieceOf<Value>* piece, const GainRamp& ramp);
void ConvertPortable(std::int16_t* out, const float* in, int count);

// Frames of a vector kernel's piece from frame `done` of its gains on, with
// the portable loops: what its passes do not finish or redo. The constant
// kernels' gains are a ramp of no steps.
template <bool RAMP, typename Value>
void MixWithPortable(MixPieceOf<Value>* piece, const GainRamp& gains, int done) {
    if constexpr (RAMP)
        MixRampFrom(piece, gains, done);
    else
        MixConstantPortable(piece, gains.start);
}

// A vector set's kernels, from its loop over a piece in passes of PASS
// frames (MIX_CONSTANT, MIX_RAMP). A piece shorter than a pass (a tick of
// one frame makes every piece one frame long) is done sooner by the portable
// loops than the vectors are set up; a ramp piece the vectors cannot do
// exactly goes to the judge first.
template <typename Value, int PASS, void (*MIX_CONSTANT)(MixPieceOf<Value>*, const GainRamp&)>
void MixConstantVector(MixPieceOf<Value>* piece, StereoGains gains) {
    if (piece->frames < PASS) return MixConstantPortable(piece, gains);
    MIX_CONSTANT(piece, {gains, {0.0f, 0.0f}});
}

template <typename Value, int PASS, void (*MIX_RAMP)(MixPieceOf<Value>*, const GainRamp&)>
void MixRampVector(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    if (piece->frames < PASS) return MixRampPortable(piece, ramp);
    if (RampToJudge(piece, ramp)) return;
    MIX_RAMP(piece, ramp);
}

#if ZIMLA_X86_KERNELS
// data[whole] in the low half and data[whole + 1] in the high half, in one
// load. Scalar loads: gathers are slow on processors that microcode them
// for security.
inline std::int32_t PairAt(const std::int16_t* data, std::int64_t position) {
    std::int32_t pair;
    std::memcpy(&pair, data + (position >> 32), sizeof pair);
    return pair;
}

// The same of an 8-bit sample in the low 16 bits; a vector set moves each
// byte to the top of its half with PAIR_BYTES, which widens both values.
inline std::int32_t PairAt(const std::int8_t* data, std::int64_t position) {
    std::uint16_t pair;
    std::memcpy(&pair, data + (position >> 32), sizeof pair);
    return pair;
}

// The byte shuffle of four such pairs in 32-bit lanes (a negative index
// gives a zero byte), for each 128-bit block.
#define ZIMLA_PAIR_BYTES -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13
#endif
