// The portable set: the mix in double precision, with a guard that hands
// every frame whose floats could come out differently back to the judge.
// Runs on every processor; the conversion uses the vector unit that every
// processor of the family has (SSE2 on x86-64, NEON on 64-bit ARM).
//
// Why the guard is enough. Let X = out + s x gain exactly and x' the
// reference's extended sum. Each rounding is off by at most 2^-53 (double)
// or 2^-64 (extended) times the magnitude of its result, so
//   |x - X| <= 2^-53 (|P| + |x|),   |x' - X| <= 2^-64 (|P| + |x'|).
// Unless |P| > 2^12 |x| (a cancellation, redone), both are below
// 4100 units in the last place of x, as 2^-53 |x| is below one. Within the
// binade of x the single-precision midpoints are where the 29 bits below
// single precision read 2^28; the midpoints beyond the binade lie at least
// 2^27 units from x. So when those bits are more than WINDOW = 2^13 from
// 2^28, no midpoint lies between x, X and x', and all three round to the
// same float. Otherwise (a tie, a near-tie, a cancellation down to 0) the
// lanes are checked for exactness: a product of N with at most 29
// significant bits and a sum that subtracts back to both terms are exact in
// double, so x = X = x'. Any other lane has its group of frames redone with
// the judge. Float priors of any size are covered: nothing comes near the
// ends of the double range.
//
// Ramps. A ramp's gains start at a float and grow by a float step per frame,
// summed in extended precision. Where every partial sum start + i x step is
// exact in double (the operands' lowest set bits and the largest sum span at
// most 52 bits, checked for each piece), the extended sums are exact too, so
// both equal start + i x step: the gains are the same numbers, and the proof
// above holds for each frame with its own gain. The exactness test for ties
// needs a 24-bit gain, so ramping lanes that fail the window test are redone.
// The vector kernels move each lane's gain on by a pass's worth of steps,
// start + i x step to start + (i + 4 or 8) x step: an exact number, so the
// sum that reaches it is exact. Levels from 0 to 255 and steps between them
// span at most 40 bits; a piece that fails the check goes to the judge
// whole. (The AVX-512 kernels have a guard of their own: kernels_avx512.cpp.)
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "synth/kernel_parts.h"

#if ZIMLA_X86_KERNELS
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

// The widest span of bits a ramp's sums may have to be exact in double,
// with a factor of 2 to spare for the rounding of the bound itself.
constexpr double RAMP_SPAN = 0x1p52;

std::uint64_t BitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Whether one side's double sum rounds to the same float as the judge's (see
// the proof above); shortGain: the gain has at most 24 significant bits.
inline bool SideIsSound(double prior, double value, double product, double sum, bool shortGain) {
    const std::uint64_t window = (BitsOf(sum) + (WINDOW - MIDPOINT)) & BELOW_SINGLE;
    const bool cancels = std::fabs(product) > std::fabs(sum) * CANCELLATION;
    if (window > 2 * WINDOW && !cancels) return true;
    return shortGain && (BitsOf(value) & PAST_29_BITS) == 0 && sum - prior == product && sum - product == prior;
}

// Both sides of one frame in double with the gains scaled by 2^-31; false
// (and out untouched) where the judge has to do it.
inline bool AddFrameFast(float* out, double value, double left, double right, bool shortGains) {
    const double leftProduct = value * left;
    const double rightProduct = value * right;
    const double leftSum = out[0] + leftProduct;
    const double rightSum = out[1] + rightProduct;
    if (!SideIsSound(out[0], value, leftProduct, leftSum, shortGains) ||
        !SideIsSound(out[1], value, rightProduct, rightSum, shortGains))
        return false;
    out[0] = static_cast<float>(leftSum);
    out[1] = static_cast<float>(rightSum);
    return true;
}

// The value of the lowest set bit of a float, built as a double's bits (a
// float's powers of two are normal doubles); infinity for 0. The bits are
// copied rather than bit_cast: the web build's C++ library lacks it.
double LowestBit(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t field = bits >> 23 & 0xFF;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    if (field != 0) mantissa |= 0x800000;
    if (mantissa == 0) return INFINITY;
    const int power = static_cast<int>(field ? field : 1) - 150 + std::countr_zero(mantissa);
    const std::uint64_t powerBits = static_cast<std::uint64_t>(power + 1023) << 52;
    double result;
    std::memcpy(&result, &powerBits, sizeof result);
    return result;
}

// The portable loops leave the frame the guard turns down, frame `done` of
// the piece, to these, which redo it with the judge and go on with the rest
// of the piece: no call inside the loops but this tail call, so that a short
// piece (a tick of one frame) pays for no saved registers.
template <typename Value>
[[gnu::noinline, gnu::cold]] void RedoConstantFrame(MixPieceOf<Value>* piece, StereoGains gains, int done) {
    mixGuardRedos.fetch_add(1, std::memory_order_relaxed);
    float* out = piece->out + 2 * done;
    const std::int64_t p = piece->position + done * piece->step;
    AddFrameExact(out, ValueAt(piece->data, p), ExtendedOf(double{gains.left}), ExtendedOf(double{gains.right}));
    MixPieceOf<Value> rest = {out + 2, piece->data, p + piece->step, piece->step, piece->frames - done - 1};
    MixConstantPortable(&rest, gains);
    piece->position = rest.position;
}

// The piece's frames are those of the ramp from frame first on.
template <typename Value>
[[gnu::noinline, gnu::cold]] void RedoRampFrame(MixPieceOf<Value>* piece, const GainRamp& ramp, int first, int done) {
    mixGuardRedos.fetch_add(1, std::memory_order_relaxed);
    float* out = piece->out + 2 * done;
    const std::int64_t p = piece->position + done * piece->step;
    const int frame = first + done;
    AddFrameExact(out, ValueAt(piece->data, p), ExtendedOf(RampGain(ramp.start.left, ramp.step.left, frame)),
                  ExtendedOf(RampGain(ramp.start.right, ramp.step.right, frame)));
    MixPieceOf<Value> rest = {out + 2, piece->data, p + piece->step, piece->step, piece->frames - done - 1};
    MixRampFrom(&rest, ramp, frame + 1);
    piece->position = rest.position;
}

}  // namespace

bool RampIsExact(float start, float step, int frames) {
    const double unit = std::min(LowestBit(start), LowestBit(step));
    return std::fabs(double{start}) + frames * std::fabs(double{step}) < RAMP_SPAN * unit;
}

template <typename Value>
void MixConstantPortable(MixPieceOf<Value>* piece, StereoGains gains) {
    const double left = gains.left * WEIGHT_UNIT;
    const double right = gains.right * WEIGHT_UNIT;
    const Value* data = piece->data;
    const std::int64_t step = piece->step;
    float* out = piece->out;
    std::int64_t p = piece->position;
    for (int frames = piece->frames; frames > 0; --frames, out += 2, p += step) {
        if (AddFrameFast(out, static_cast<double>(ValueAt(data, p)), left, right, true)) continue;
        return RedoConstantFrame(piece, gains, piece->frames - frames);
    }
    piece->position = p;
}

// Each frame in double with its own gain (exact, as RampToJudge showed for
// the whole piece), or redone with the judge.
template <typename Value>
void MixRampFrom(MixPieceOf<Value>* piece, const GainRamp& ramp, int first) {
    const Value* data = piece->data;
    const std::int64_t step = piece->step;
    const int frames = piece->frames;
    // In locals: the block's floats could alias the ramp's.
    const StereoGains start = ramp.start, gainStep = ramp.step;
    float* out = piece->out;
    std::int64_t p = piece->position;
    for (int i = 0; i < frames; ++i, out += 2, p += step) {
        const double left = RampGain(start.left, gainStep.left, first + i);
        const double right = RampGain(start.right, gainStep.right, first + i);
        if (AddFrameFast(out, static_cast<double>(ValueAt(data, p)), left * WEIGHT_UNIT, right * WEIGHT_UNIT, false))
            continue;
        return RedoRampFrame(piece, ramp, first, i);
    }
    piece->position = p;
}

// A piece of one frame (every piece, at ticks of one frame) has the start as
// its only gain.
template <typename Value>
bool RampToJudge(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    const int frames = piece->frames;
    if (frames == 1 || (RampIsExact(ramp.start.left, ramp.step.left, frames - 1) &&
                        RampIsExact(ramp.start.right, ramp.step.right, frames - 1)))
        return false;
    mixGuardRedos.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
    MixRampJudge(piece, ramp);
    return true;
}

template <typename Value>
void MixRampPortable(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    if (!RampToJudge(piece, ramp)) MixRampFrom(piece, ramp, 0);
}

template void MixConstantPortable(MixPiece*, StereoGains);
template void MixConstantPortable(MixPiece8*, StereoGains);
template void MixRampFrom(MixPiece*, const GainRamp&, int);
template void MixRampFrom(MixPiece8*, const GainRamp&, int);
template bool RampToJudge(MixPiece*, const GainRamp&);
template bool RampToJudge(MixPiece8*, const GainRamp&);
template void MixRampPortable(MixPiece*, const GainRamp&);
template void MixRampPortable(MixPiece8*, const GainRamp&);

// Eight at a time; conversion in the default rounding mode rounds halves to
// even as rint does, and the clamp keeps the values in range, so the
// saturating narrowing never saturates.
void ConvertPortable(std::int16_t* out, const float* in, int count) {
    int i = 0;
#if ZIMLA_X86_KERNELS
    // NaN is masked to 0 first.
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    for (; i + 8 <= count; i += 8) {
        __m128 low = _mm_loadu_ps(in + i);
        __m128 high = _mm_loadu_ps(in + i + 4);
        low = _mm_min_ps(_mm_max_ps(_mm_and_ps(low, _mm_cmpeq_ps(low, low)), lowest), highest);
        high = _mm_min_ps(_mm_max_ps(_mm_and_ps(high, _mm_cmpeq_ps(high, high)), lowest), highest);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(low), _mm_cvtps_epi32(high)));
    }
#elif defined(__aarch64__)
    // NEON's minimum and maximum keep NaN, and its conversion to nearest
    // makes NaN 0.
    const float32x4_t lowest = vdupq_n_f32(-32768.0f);
    const float32x4_t highest = vdupq_n_f32(32767.0f);
    for (; i + 8 <= count; i += 8) {
        const float32x4_t low = vminq_f32(vmaxq_f32(vld1q_f32(in + i), lowest), highest);
        const float32x4_t high = vminq_f32(vmaxq_f32(vld1q_f32(in + i + 4), lowest), highest);
        vst1q_s16(out + i, vcombine_s16(vqmovn_s32(vcvtnq_s32_f32(low)), vqmovn_s32(vcvtnq_s32_f32(high))));
    }
#endif
    ConvertJudge(out + i, in + i, count - i);
}

const MixKernels PORTABLE_KERNELS = {"portable", MixConstantPortable<std::int16_t>, MixRampPortable<std::int16_t>,
                                      MixConstantPortable<std::int8_t>, MixRampPortable<std::int8_t>, ConvertPortable};
