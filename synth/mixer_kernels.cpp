// The mixer's kernels: the judge, which works the defined extended-precision
// arithmetic out exactly, and the fast ones, in double precision with a
// guard that hands every frame (or group of frames) whose floats could come
// out differently back to the judge.
//
// The interpolated value s = a + (b - a) x w with w = (fraction >> 1) x 2^-31
// is N x 2^-31 for the integer N = a x 2^31 + (b - a) x (fraction >> 1),
// |N| < 2^48, formed exactly in 64-bit lanes. The 2^-31 is folded into the
// gains (exact: a power of two), so the product P = N x gain' and the sum
// x = out + P are the only roundings before the one to single.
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
// whole.
//
// The AVX-512 kernels guard by directed rounding, which their instructions
// choose one by one. The product and the sum rounded down, and again both
// rounded up, give doubles lo and hi with the exact sum X between them, and
// the judge's x' too: rounding to 64 bits lands between rounding down and up
// to 53 (a 53-bit number has 64 bits), and rounding is monotonic, so
// x' = RN64(out + RN64(P)) lies between RD53(out + RD53(P)) and
// RU53(out + RU53(P)). Where lo and hi round to the same float, so does
// every number between them, the judge's among them. This needs no window
// and no bound on cancellation, and any gain the judge holds exactly: exact
// sums (ties included) give lo = hi, and only a frame with a midpoint between
// lo and hi, a few units in the last place of the larger term apart, is
// redone. An exact cancellation gives -0 rounded down and +0 up, which
// differ in their bits, so it is redone as well.
#include "synth/mixer_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if ZIMLA_X86_KERNELS
// GCC 12's AVX-512 headers trip its own uninitialised-value warning in
// their placeholder vectors (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

std::atomic<std::uint64_t> mixGuardRedos{0};

namespace {

constexpr double WEIGHT_UNIT = 0x1p-31;
constexpr std::int64_t WINDOW = 1 << 13;     // in units in the last place of the sum
constexpr std::int64_t MIDPOINT = 1 << 28;   // the 29 bits below single precision at a midpoint
constexpr std::int64_t BELOW_SINGLE = (1 << 29) - 1;
constexpr std::int64_t PAST_29_BITS = (1 << 24) - 1;  // mantissa bits of an N with more than 29 significant bits
constexpr double CANCELLATION = 0x1p12;
// The widest span of bits a ramp's sums may have to be exact in double,
// with a factor of 2 to spare for the rounding of the bound itself.
constexpr double RAMP_SPAN = 0x1p52;

// N, the interpolated value in units of 2^-31: exact in 64 bits.
inline std::int64_t ValueAt(const std::int16_t* data, std::int64_t position) {
    const std::int16_t* at = data + (position >> 32);
    return std::int64_t{at[0]} * (std::int64_t{1} << 31) +
           std::int64_t{at[1] - at[0]} * (static_cast<std::uint32_t>(position) >> 1);
}

// One frame as defined: the value N x 2^-31 times each gain and added to the
// float there, each result rounded to 64 bits, the sum then to single.
[[gnu::noinline, gnu::cold]] void AddFrameExact(float* out, std::int64_t value, const Extended& left, const Extended& right) {
    const Extended v = ExtendedOf(value, -31);
    out[0] = FloatOf(Add(ExtendedOf(double{out[0]}), Multiply(v, left)));
    out[1] = FloatOf(Add(ExtendedOf(double{out[1]}), Multiply(v, right)));
}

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

}  // namespace

bool RampIsExact(float start, float step, int frames) {
    const double unit = std::min(LowestBit(start), LowestBit(step));
    return std::fabs(double{start}) + frames * std::fabs(double{step}) < RAMP_SPAN * unit;
}

namespace {

// The judge is the rare way out of the fast loops: kept out of line, so that
// it takes no registers from them.
[[gnu::noinline, gnu::cold]] void MixConstantJudge(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                      float leftGain, float rightGain) {
    const Extended left = ExtendedOf(double{leftGain});
    const Extended right = ExtendedOf(double{rightGain});
    std::int64_t p = *position;
    for (; frames > 0; --frames, out += 2, p += step) AddFrameExact(out, ValueAt(data, p), left, right);
    *position = p;
}

[[gnu::noinline, gnu::cold]] void MixRampJudge(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                  float leftStart, float rightStart, float leftStep, float rightStep) {
    Extended left = ExtendedOf(double{leftStart});
    Extended right = ExtendedOf(double{rightStart});
    const Extended leftIncrement = ExtendedOf(double{leftStep});
    const Extended rightIncrement = ExtendedOf(double{rightStep});
    std::int64_t p = *position;
    for (; frames > 0; --frames, out += 2, p += step) {
        AddFrameExact(out, ValueAt(data, p), left, right);
        left = Add(left, leftIncrement);
        right = Add(right, rightIncrement);
    }
    *position = p;
}

// The portable loops leave a frame the guard turns down to these, which
// redo it with the judge and go on with the rest of the piece: no call
// inside the loops, so that a short piece (a tick of one frame) pays for no
// saved registers.
void RedoConstantFrame(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                       std::int64_t step, float leftGain, float rightGain);
void RedoRampFrame(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                   double left, double right, float leftStep, float rightStep);

void MixConstantPortable(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                         std::int64_t step, float leftGain, float rightGain) {
    const double left = leftGain * WEIGHT_UNIT;
    const double right = rightGain * WEIGHT_UNIT;
    std::int64_t p = *position;
    for (; frames > 0; --frames, out += 2, p += step) {
        if (AddFrameFast(out, static_cast<double>(ValueAt(data, p)), left, right, true)) continue;
        *position = p;
        return RedoConstantFrame(out, frames, data, position, step, leftGain, rightGain);
    }
    *position = p;
}

// Frames of a ramp whose gains start + i x step the caller has shown exact in
// double (RampToJudge over the whole piece): each frame in double with its
// own gain, or redone with the judge. The starts are the gains of the first
// of these frames, which need not be floats.
void MixRampExact(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                  double leftStart, double rightStart, float leftStep, float rightStep) {
    std::int64_t p = *position;
    for (int i = 0; i < frames; ++i, out += 2, p += step) {
        const double left = leftStart + i * double{leftStep};
        const double right = rightStart + i * double{rightStep};
        if (AddFrameFast(out, static_cast<double>(ValueAt(data, p)), left * WEIGHT_UNIT, right * WEIGHT_UNIT, false))
            continue;
        *position = p;
        return RedoRampFrame(out, frames - i, data, position, step, left, right, leftStep, rightStep);
    }
    *position = p;
}

[[gnu::noinline, gnu::cold]] void RedoConstantFrame(float* out, int frames, const std::int16_t* data,
                                                    std::int64_t* position, std::int64_t step, float leftGain,
                                                    float rightGain) {
    mixGuardRedos.fetch_add(1, std::memory_order_relaxed);
    AddFrameExact(out, ValueAt(data, *position), ExtendedOf(double{leftGain}), ExtendedOf(double{rightGain}));
    *position += step;
    MixConstantPortable(out + 2, frames - 1, data, position, step, leftGain, rightGain);
}

// The next frame's gains, one step on, are exact where they are used.
[[gnu::noinline, gnu::cold]] void RedoRampFrame(float* out, int frames, const std::int16_t* data,
                                                std::int64_t* position, std::int64_t step, double left, double right,
                                                float leftStep, float rightStep) {
    mixGuardRedos.fetch_add(1, std::memory_order_relaxed);
    AddFrameExact(out, ValueAt(data, *position), ExtendedOf(left), ExtendedOf(right));
    *position += step;
    MixRampExact(out + 2, frames - 1, data, position, step, left + leftStep, right + rightStep, leftStep, rightStep);
}

// A ramp piece whose gains, start + i x step for i = 0 .. frames - 1, are not
// all exact in double goes to the judge whole. A piece of one frame (every
// piece, at ticks of one frame) has the start as its only gain.
bool RampToJudge(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                 float leftStart, float rightStart, float leftStep, float rightStep) {
    if (frames == 1 ||
        (RampIsExact(leftStart, leftStep, frames - 1) && RampIsExact(rightStart, rightStep, frames - 1)))
        return false;
    mixGuardRedos.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
    MixRampJudge(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep);
    return true;
}

void MixRampPortable(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                     float leftStart, float rightStart, float leftStep, float rightStep) {
    if (RampToJudge(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep)) return;
    MixRampExact(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep);
}

}  // namespace

#if ZIMLA_X86_KERNELS

namespace {

// The bits of INTEGER_BIAS: an integer below 2^51 in magnitude added to
// them gives a double of INTEGER_BIAS plus the integer.
constexpr std::int64_t INTEGER_BIAS_BITS = 0x4338000000000000;

// data[whole] in the low half and data[whole + 1] in the high half, in one
// load. Scalar loads: gathers are slow on processors that microcode them
// for security.
inline std::int32_t PairAt(const std::int16_t* data, std::int64_t position) {
    std::int32_t pair;
    std::memcpy(&pair, data + (position >> 32), sizeof pair);
    return pair;
}

// The AVX-512 kernels' instruction sets: F, DQ, VL and BW.
#define ZIMLA_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

// Lanes whose sum and product are exact in double (all ones), from the
// prior, the value N, the product and the sum.
__attribute__((target("avx2"))) inline __m256i ExactLanes(__m256d prior, __m256d value, __m256d product,
                                                         __m256d sum) {
    const __m256i shortValue = _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_castpd_si256(value), _mm256_set1_epi64x(PAST_29_BITS)), _mm256_setzero_si256());
    const __m256d sumExact = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(sum, prior), product, _CMP_EQ_OQ),
                                           _mm256_cmp_pd(_mm256_sub_pd(sum, product), prior, _CMP_EQ_OQ));
    return _mm256_and_si256(shortValue, _mm256_castpd_si256(sumExact));
}

// The gain of frame `frame` of a ramp (exact, as RampIsExact showed for
// the piece) or the constant gain, scaled by 2^-31.
inline double ScaledGain(float start, float step, int frame) { return (start + frame * double{step}) * WEIGHT_UNIT; }

// The gains of frames first and first + 1 side by side (left, right, left,
// right).
__attribute__((target("avx2"))) inline __m256d GainPair(float leftStart, float rightStart, float leftStep,
                                                       float rightStep, int first) {
    return _mm256_setr_pd(ScaledGain(leftStart, leftStep, first), ScaledGain(rightStart, rightStep, first),
                          ScaledGain(leftStart, leftStep, first + 1), ScaledGain(rightStart, rightStep, first + 1));
}

// The gains of frames done, done + 1, ... of a piece, for the portable
// kernels that finish or redo what a vector pass does not.
void MixRest(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
             float leftStart, float rightStart, float leftStep, float rightStep, int done, bool ramp) {
    if (ramp)
        MixRampExact(out, frames, data, position, step, leftStart + done * double{leftStep},
                     rightStart + done * double{rightStep}, leftStep, rightStep);
    else
        MixConstantPortable(out, frames, data, position, step, leftStart, rightStart);
}

// Four frames per pass: one 64-bit lane per frame for the position and N,
// then two frames (left, right, left, right) per vector of doubles, in the
// layout of the block. A ramp's gains grow by four steps a pass, exactly, as
// every sum up to the piece's end is exact (the ramp kernel checks it first);
// a constant gain has 24 bits, which the exactness test of the ties needs.
// A pass the guard rejects, and the last frames, go through the portable
// kernels.
template <bool RAMP>
__attribute__((target("avx2"))) void MixAvx2(float* out, int frames, const std::int16_t* data,
                                             std::int64_t* position, std::int64_t step, float leftStart,
                                             float rightStart, float leftStep, float rightStep) {
    std::int64_t p = *position;
    __m256d gains[2] = {GainPair(leftStart, rightStart, leftStep, rightStep, 0),
                        GainPair(leftStart, rightStart, leftStep, rightStep, 2)};
    const __m256d gainAdvance = _mm256_mul_pd(_mm256_setr_pd(leftStep, rightStep, leftStep, rightStep),
                                              _mm256_set1_pd(4 * WEIGHT_UNIT));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d cancellation = _mm256_set1_pd(CANCELLATION);
    const __m256i allOnes = _mm256_set1_epi32(-1);
    // The window test on the low 32 bits of each lane; the high halves
    // always pass.
    const __m256i windowShift = _mm256_set1_epi64x(WINDOW - MIDPOINT);
    const __m256i belowSingle = _mm256_set1_epi64x(BELOW_SINGLE);
    const __m256i windowEdge = _mm256_set1_epi64x(std::int64_t{-1} << 32 | 2 * WINDOW);
    const __m256i biasBits = _mm256_set1_epi64x(INTEGER_BIAS_BITS);
    const __m256d bias = _mm256_set1_pd(INTEGER_BIAS);
    const __m256i advance = _mm256_set1_epi64x(4 * step);
    // The frames in the order 0, 2, 1, 3, as the AVX-512 kernels order
    // theirs: doubling the low or high value of each 128-bit block gives
    // frames 0 and 1 or 2 and 3 in the layout of the block.
    __m256i positions = _mm256_setr_epi64x(p, p + 2 * step, p + step, p + 3 * step);
    const __m128i differenceWeights = _mm_set1_epi32(0x1FFFF);
    int done = 0;
    for (; frames - done >= 4; done += 4, out += 8) {
        const __m128i pair = _mm_setr_epi32(PairAt(data, p), PairAt(data, p + 2 * step), PairAt(data, p + step),
                                            PairAt(data, p + 3 * step));
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(pair, 16), 16);
        // b - a in one multiply-add of the pair.
        const __m128i difference = _mm_madd_epi16(pair, differenceWeights);
        // The low half of each lane holds fraction >> 1, all mul_epi32 reads.
        const __m256i weighted =
            _mm256_mul_epi32(_mm256_cvtepi32_epi64(difference), _mm256_srli_epi32(positions, 1));
        const __m256i n = _mm256_add_epi64(_mm256_slli_epi64(_mm256_cvtepi32_epi64(a), 31), weighted);
        const __m256d value = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(n, biasBits)), bias);

        __m256d values[2], priors[2], products[2], sums[2];
        __m256i safe[2];
        for (int half = 0; half < 2; ++half) {
            values[half] = half ? _mm256_unpackhi_pd(value, value) : _mm256_unpacklo_pd(value, value);
            priors[half] = _mm256_cvtps_pd(_mm_loadu_ps(out + 4 * half));
            products[half] = _mm256_mul_pd(values[half], gains[half]);
            sums[half] = _mm256_add_pd(priors[half], products[half]);
            const __m256i window =
                _mm256_and_si256(_mm256_add_epi32(_mm256_castpd_si256(sums[half]), windowShift), belowSingle);
            const __m256d cancels =
                _mm256_cmp_pd(_mm256_and_pd(products[half], magnitude),
                              _mm256_mul_pd(_mm256_and_pd(sums[half], magnitude), cancellation), _CMP_GT_OQ);
            safe[half] =
                _mm256_andnot_si256(_mm256_castpd_si256(cancels), _mm256_cmpgt_epi32(window, windowEdge));
        }
        bool sound = _mm256_testc_si256(_mm256_and_si256(safe[0], safe[1]), allOnes);
        if (!RAMP && !sound) {
            for (int half = 0; half < 2; ++half)
                safe[half] =
                    _mm256_or_si256(safe[half], ExactLanes(priors[half], values[half], products[half], sums[half]));
            sound = _mm256_testc_si256(_mm256_and_si256(safe[0], safe[1]), allOnes);
        }
        if (sound) {
            _mm_storeu_ps(out, _mm256_cvtpd_ps(sums[0]));
            _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(sums[1]));
        } else {
            std::int64_t redone = p;
            MixRest(out, 4, data, &redone, step, leftStart, rightStart, leftStep, rightStep, done, RAMP);
        }
        p += 4 * step;
        positions = _mm256_add_epi64(positions, advance);
        if (RAMP)
            for (__m256d& gain : gains) gain = _mm256_add_pd(gain, gainAdvance);
    }
    MixRest(out, frames - done, data, &p, step, leftStart, rightStart, leftStep, rightStep, done, RAMP);
    *position = p;
}

// The gains of frames first .. first + 3 in the same layout.
ZIMLA_AVX512 inline __m512d GainQuad(float leftStart, float rightStart, float leftStep, float rightStep,
                                     int first) {
    const double left = leftStart, right = rightStart, low = first, high = first + 1, higher = first + 2,
                 highest = first + 3;
    const __m512d starts = _mm512_setr_pd(left, right, left, right, left, right, left, right);
    const __m512d steps = _mm512_setr_pd(leftStep, rightStep, leftStep, rightStep, leftStep, rightStep, leftStep,
                                         rightStep);
    const __m512d frames = _mm512_setr_pd(low, low, high, high, higher, higher, highest, highest);
    return _mm512_mul_pd(_mm512_add_pd(starts, _mm512_mul_pd(frames, steps)), _mm512_set1_pd(WEIGHT_UNIT));
}

// Steps below this many samples keep the eight frames of a pass, and the
// value after the last one, within 31 sample values, which one 32-value
// load covers.
constexpr std::int64_t WINDOWED_STEP = (std::int64_t{29} << 32) / 7;

// What the passes of an AVX-512 piece share. The compiler would rather
// build the constants again in every pass than keep them in registers, which
// costs a shuffle port that the pass needs; Keep makes it keep them.
struct Avx512Piece {
    const std::int16_t* data;
    std::int64_t step;
    bool windowed;
    __m512d gainAdvance;
    __m512i advance, wholeWords, differenceWeights;
};

template <typename Vector>
ZIMLA_AVX512 inline void Keep(Vector& value) {
    asm("" : "+v"(value));
}

// The lanes hold the frames of a pass in the order 0, 4, 1, 5, 2, 6, 3, 7:
// each 128-bit block holds frames k and k + 4, so that doubling the low or
// the high value of each block gives frames 0 to 3 or 4 to 7 in the layout
// of the block, left and right, without a shuffle across blocks.
ZIMLA_AVX512 inline __m512i PassOrder() { return _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7); }

// One pass of up to eight frames from p, whose positions and gains the
// lanes hold; count below 8 masks the lanes beyond the piece off. Adds the
// frames to out and returns true, or leaves out as it was where the guard
// rejects the pass.
template <bool RAMP, bool PART>
[[gnu::always_inline]] ZIMLA_AVX512 inline bool MixPass512(const Avx512Piece& piece, float* out, std::int64_t p,
                                                            int count, __m512i positions, const __m512d gains[2]) {
    // The floats of the pass's frames, for each half.
    const auto floats = static_cast<std::uint32_t>((std::uint64_t{1} << (2 * count)) - 1);
    const __mmask8 halves[2] = {static_cast<__mmask8>(PART ? floats : 0xFF),
                                static_cast<__mmask8>(PART ? floats >> 8 : 0xFF)};
    // data[whole] and data[whole + 1] in the low 32 bits of each lane.
    __m512i pairs;
    if (piece.windowed) {
        const std::int64_t span = (count - 1) * piece.step;
        const std::int64_t lowest = (p + std::min<std::int64_t>(span, 0)) >> 32;
        const auto values = static_cast<int>(((p + std::max<std::int64_t>(span, 0)) >> 32) - lowest) + 2;
        const __m512i window = _mm512_maskz_loadu_epi16(static_cast<__mmask32>((std::uint64_t{1} << values) - 1),
                                                        piece.data + lowest);
        // Words 0 and 1 of each lane pick the values at the lane's offset
        // from lowest and the next; the permutation reads the low 5 bits of
        // a word, so the low word of the whole part serves for the whole.
        const auto first = static_cast<std::uint16_t>(-lowest);
        const auto offsets =
            static_cast<std::int32_t>(first | std::uint32_t{static_cast<std::uint16_t>(first + 1)} << 16);
        const __m512i index =
            _mm512_add_epi16(_mm512_shuffle_epi8(positions, piece.wholeWords), _mm512_set1_epi32(offsets));
        pairs = _mm512_permutexvar_epi16(index, window);
    } else {
        const std::int16_t* data = piece.data;
        const std::int64_t step = piece.step;
        pairs = _mm512_cvtepu32_epi64(_mm256_setr_epi32(
            PairAt(data, p), PairAt(data, p + 4 * step), PairAt(data, p + step), PairAt(data, p + 5 * step),
            PairAt(data, p + 2 * step), PairAt(data, p + 6 * step), PairAt(data, p + 3 * step),
            PairAt(data, p + 7 * step)));
    }
    // N = a x 2^31 + (b - a) x (fraction >> 1): b - a from the word pair in
    // one multiply-add, a x 2^31 from a shifted to the top and back.
    const __m512i difference = _mm512_madd_epi16(pairs, piece.differenceWeights);
    const __m512i weighted = _mm512_mul_epi32(difference, _mm512_srli_epi32(positions, 1));
    const __m512d value =
        _mm512_cvtepi64_pd(_mm512_add_epi64(_mm512_srai_epi64(_mm512_slli_epi64(pairs, 48), 17), weighted));

    // Each side rounded down and up: where the two give the same float, so
    // does the judge (see above).
    __m256 results[2];
    __mmask8 unsafe = 0;
    for (int half = 0; half < 2; ++half) {
        const __m512d values = half ? _mm512_unpackhi_pd(value, value) : _mm512_unpacklo_pd(value, value);
        const __m512d prior = _mm512_cvtps_pd(PART ? _mm256_maskz_loadu_ps(halves[half], out + 8 * half)
                                                  : _mm256_loadu_ps(out + 8 * half));
        const __m512d low = _mm512_add_round_pd(
            prior, _mm512_mul_round_pd(values, gains[half], _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
            _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d high = _mm512_add_round_pd(
            prior, _mm512_mul_round_pd(values, gains[half], _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC),
            _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        results[half] = _mm512_cvtpd_ps(low);
        unsafe |= _mm256_mask_cmpneq_epi32_mask(halves[half], _mm256_castps_si256(results[half]),
                                                _mm256_castps_si256(_mm512_cvtpd_ps(high)));
    }
    if (unsafe) return false;
    for (int half = 0; half < 2; ++half) {
        if (PART)
            _mm256_mask_storeu_ps(out + 8 * half, halves[half], results[half]);
        else
            _mm256_storeu_ps(out + 8 * half, results[half]);
    }
    return true;
}

// Eight frames per pass, the same scheme with twice the lanes. The sample
// values are read in one masked load of the 32 values from the lowest
// position on (masked to those the pass reads, so that nothing past the
// sample is touched) and picked out by a permutation, or for larger steps
// one pair at a time. With the one load, the last frames of a piece run as a
// pass of their own with the lanes beyond them masked off.
template <bool RAMP>
ZIMLA_AVX512 void MixAvx512(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                            std::int64_t step, float leftStart, float rightStart, float leftStep, float rightStep) {
    std::int64_t p = *position;
    Avx512Piece piece;
    piece.data = data;
    piece.step = step;
    piece.windowed = step < WINDOWED_STEP && step > -WINDOWED_STEP;
    piece.gainAdvance = _mm512_mul_pd(
        _mm512_setr_pd(leftStep, rightStep, leftStep, rightStep, leftStep, rightStep, leftStep, rightStep),
        _mm512_set1_pd(8 * WEIGHT_UNIT));
    piece.advance = _mm512_set1_epi64(8 * step);
    // Bytes 4 and 5 of each lane, the low word of the whole part, in words 0
    // to 3.
    constexpr std::int64_t EVEN_LANE = 0x0504050405040504, ODD_LANE = 0x0D0C0D0C0D0C0D0C;
    piece.wholeWords =
        _mm512_setr_epi64(EVEN_LANE, ODD_LANE, EVEN_LANE, ODD_LANE, EVEN_LANE, ODD_LANE, EVEN_LANE, ODD_LANE);
    // Word 0 of each lane times -1 plus word 1: b - a.
    piece.differenceWeights = _mm512_set1_epi64(0x1FFFF);
    Keep(piece.wholeWords);
    Keep(piece.differenceWeights);
    __m512d gains[2] = {GainQuad(leftStart, rightStart, leftStep, rightStep, 0),
                        GainQuad(leftStart, rightStart, leftStep, rightStep, 4)};
    __m512i positions =
        _mm512_add_epi64(_mm512_set1_epi64(p), _mm512_mullo_epi64(_mm512_set1_epi64(step), PassOrder()));
    int done = 0;
    for (; frames - done >= 8; done += 8, out += 16) {
        if (!MixPass512<RAMP, false>(piece, out, p, 8, positions, gains)) {
            std::int64_t redone = p;
            MixRest(out, 8, data, &redone, step, leftStart, rightStart, leftStep, rightStep, done, RAMP);
        }
        p += 8 * step;
        positions = _mm512_add_epi64(positions, piece.advance);
        if (RAMP)
            for (__m512d& gain : gains) gain = _mm512_add_pd(gain, piece.gainAdvance);
    }
    const int rest = frames - done;
    if (rest == 0) {
    } else if (piece.windowed && MixPass512<RAMP, true>(piece, out, p, rest, positions, gains)) {
        p += rest * step;
    } else {
        MixRest(out, rest, data, &p, step, leftStart, rightStart, leftStep, rightStep, done, RAMP);
    }
    *position = p;
}

// Frames per pass of each vector kernel. A piece shorter than a pass (a tick
// of one frame makes every piece one frame long) is done sooner by the
// portable loops than the vectors are set up.
constexpr int AVX2_PASS = 4;
constexpr int AVX512_PASS = 8;

void MixConstantAvx2(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                     float leftGain, float rightGain) {
    if (frames < AVX2_PASS) return MixConstantPortable(out, frames, data, position, step, leftGain, rightGain);
    MixAvx2<false>(out, frames, data, position, step, leftGain, rightGain, 0.0f, 0.0f);
}

void MixRampAvx2(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                 float leftStart, float rightStart, float leftStep, float rightStep) {
    if (frames < AVX2_PASS)
        return MixRampPortable(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep);
    if (RampToJudge(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep)) return;
    MixAvx2<true>(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep);
}

void MixConstantAvx512(float* out, int frames, const std::int16_t* data, std::int64_t* position,
                       std::int64_t step, float leftGain, float rightGain) {
    if (frames < AVX512_PASS) return MixConstantPortable(out, frames, data, position, step, leftGain, rightGain);
    MixAvx512<false>(out, frames, data, position, step, leftGain, rightGain, 0.0f, 0.0f);
}

void MixRampAvx512(float* out, int frames, const std::int16_t* data, std::int64_t* position, std::int64_t step,
                   float leftStart, float rightStart, float leftStep, float rightStep) {
    if (frames < AVX512_PASS)
        return MixRampPortable(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep);
    if (RampToJudge(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep)) return;
    MixAvx512<true>(out, frames, data, position, step, leftStart, rightStart, leftStep, rightStep);
}

}  // namespace

#endif  // ZIMLA_X86_KERNELS

namespace {

// The extended gain after frames steps of a ramp from start.
Extended RampGainAfter(float start, float step, int frames) {
    if (RampIsExact(start, step, frames)) return ExtendedOf(start + frames * double{step});
    Extended gain = ExtendedOf(double{start});
    const Extended increment = ExtendedOf(double{step});
    for (; frames > 0; --frames) gain = Add(gain, increment);
    return gain;
}

}  // namespace

std::int32_t RampLevelJudge(float start, float step, int frames, float levelGain) {
    const Extended gain = RampGainAfter(start, step, frames);
    return static_cast<std::int32_t>(IntegerOf(Divide(gain, ExtendedOf(double{levelGain}))));
}

std::int16_t ConvertSample(float value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::int16_t>(std::rint(std::clamp(value, -32768.0f, 32767.0f)));
}

// The conversions take eight or sixteen at a time. Conversion in the
// default rounding mode rounds halves to even as rint does, and the clamp
// keeps the values in range, so the saturating narrowing never saturates.

namespace {

void ConvertJudge(std::int16_t* out, const float* in, int count) {
    for (int i = 0; i < count; ++i) out[i] = ConvertSample(in[i]);
}

void ConvertPortable(std::int16_t* out, const float* in, int count) {
    int i = 0;
#if ZIMLA_X86_KERNELS
    // SSE2, which every x86-64 processor has. NaN is masked to 0 first.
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

#if ZIMLA_X86_KERNELS

// The SSE2 scheme on sixteen floats; the narrowing packs within each half
// of the vector, which the permutation puts in order.
__attribute__((target("avx2"))) void ConvertAvx2(std::int16_t* out, const float* in, int count) {
    const __m256 lowest = _mm256_set1_ps(-32768.0f);
    const __m256 highest = _mm256_set1_ps(32767.0f);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256 low = _mm256_loadu_ps(in + i);
        __m256 high = _mm256_loadu_ps(in + i + 8);
        low = _mm256_min_ps(_mm256_max_ps(_mm256_and_ps(low, _mm256_cmp_ps(low, low, _CMP_ORD_Q)), lowest), highest);
        high = _mm256_min_ps(_mm256_max_ps(_mm256_and_ps(high, _mm256_cmp_ps(high, high, _CMP_ORD_Q)), lowest), highest);
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(low), _mm256_cvtps_epi32(high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    // The compiler leaves the upper halves of the vectors dirty on its jump
    // into the portable code, and every SSE instruction after it would pay
    // for them (the mixer and sequencer of the next block three times slower).
    _mm256_zeroupper();
    ConvertPortable(out + i, in + i, count - i);
}

// NaN gives the lowest value through the clamp and is zeroed by the masked
// conversion.
ZIMLA_AVX512 void ConvertAvx512(std::int16_t* out, const float* in, int count) {
    const __m512 lowest = _mm512_set1_ps(-32768.0f);
    const __m512 highest = _mm512_set1_ps(32767.0f);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 value = _mm512_loadu_ps(in + i);
        const __m512 clamped = _mm512_min_ps(_mm512_max_ps(value, lowest), highest);
        const __m512i whole = _mm512_maskz_cvtps_epi32(_mm512_cmp_ps_mask(value, value, _CMP_ORD_Q), clamped);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtsepi32_epi16(whole));
    }
    _mm256_zeroupper();  // as in ConvertAvx2
    ConvertPortable(out + i, in + i, count - i);
}

#endif  // ZIMLA_X86_KERNELS

}  // namespace

#if ZIMLA_X86_KERNELS

const MixKernels AVX2_KERNELS = {"AVX2", MixConstantAvx2, MixRampAvx2, ConvertAvx2};
const MixKernels AVX512_KERNELS = {"AVX-512", MixConstantAvx512, MixRampAvx512, ConvertAvx512};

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

const MixKernels JUDGE_KERNELS = {"judge", MixConstantJudge, MixRampJudge, ConvertJudge};
const MixKernels PORTABLE_KERNELS = {"portable", MixConstantPortable, MixRampPortable, ConvertPortable};

std::vector<const MixKernels*> RunnableMixKernels() {
    std::vector<const MixKernels*> sets;
#if ZIMLA_X86_KERNELS
    if (ProcessorHasAvx512()) sets.push_back(&AVX512_KERNELS);
    if (ProcessorHasAvx2()) sets.push_back(&AVX2_KERNELS);
#endif
    sets.push_back(&PORTABLE_KERNELS);
    return sets;
}

const MixKernels& BestMixKernels() {
#if ZIMLA_X86_KERNELS
    if (ProcessorHasAvx512()) return AVX512_KERNELS;
    if (ProcessorHasAvx2()) return AVX2_KERNELS;
#endif
    return PORTABLE_KERNELS;
}
