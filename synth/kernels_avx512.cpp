// The AVX-512 set (F, DQ, VL and BW): eight frames per pass, with a guard of
// its own. Compiled on x86 for every processor, its routines marked for
// these instruction sets one by one rather than the file built with them,
// so that no inline routine of a shared header comes out of this file with
// AVX-512 instructions for a processor without them; chosen only where the
// processor has them.
//
// The guard rounds by direction, which the instructions choose one by one.
// The product and the sum rounded down, and again both rounded up, give
// doubles lo and hi with the exact sum X between them, and the judge's x'
// too: rounding to 64 bits lands between rounding down and up to 53 (a
// 53-bit number has 64 bits), and rounding is monotonic, so x' = RN64(out +
// RN64(P)) lies between RD53(out + RD53(P)) and RU53(out + RU53(P)). Where
// lo and hi round to the same float, so does every number between them, the
// judge's among them. This needs no window and no bound on cancellation, and
// any gain the judge holds exactly: exact sums (ties included) give lo = hi,
// and only a frame with a midpoint between lo and hi, a few units in the
// last place of the larger term apart, is redone. An exact cancellation
// gives -0 rounded down and +0 up, which differ in their bits, so it is
// redone as well. (The interpolated value N and the scaled gains are the
// other sets': synth/kernel_parts.h.)
#include "synth/kernel_parts.h"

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

#include <algorithm>
#include <cstdint>

#define ZIMLA_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

namespace {

// Frames per pass.
constexpr int PASS = 8;

// The gains of frames first .. first + 3 (left, right, left, right, ...),
// scaled by 2^-31.
ZIMLA_AVX512 inline __m512d GainQuad(const GainRamp& ramp, int first) {
    const double left = ramp.start.left, right = ramp.start.right, low = first, high = first + 1,
                 higher = first + 2, highest = first + 3;
    const float leftStep = ramp.step.left, rightStep = ramp.step.right;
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
template <typename Value>
struct PassConstants {
    const Value* data;
    std::int64_t step;
    bool windowed;
    __m512d gainAdvance;
    __m512i advance, wholeWords, differenceWeights;
};

template <typename Vector>
ZIMLA_AVX512 inline void Keep(Vector& value) {
    asm("" : "+v"(value));
}

// The values from data on that mask picks, as 16-bit words; 8-bit values
// widened as the other kernels read them.
ZIMLA_AVX512 inline __m512i WindowAt(const std::int16_t* data, __mmask32 mask) {
    return _mm512_maskz_loadu_epi16(mask, data);
}
ZIMLA_AVX512 inline __m512i WindowAt(const std::int8_t* data, __mmask32 mask) {
    return _mm512_slli_epi16(_mm512_cvtepi8_epi16(_mm256_maskz_loadu_epi8(mask, data)), 8);
}

// Eight pairs read by PairAt as the kernels take them.
ZIMLA_AVX512 inline __m256i WidenedPairs(__m256i pairs, const std::int16_t*) { return pairs; }
ZIMLA_AVX512 inline __m256i WidenedPairs(__m256i pairs, const std::int8_t*) {
    return _mm256_shuffle_epi8(pairs, _mm256_setr_epi8(ZIMLA_PAIR_BYTES, ZIMLA_PAIR_BYTES));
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
template <bool RAMP, bool PART, typename Value>
[[gnu::always_inline]] ZIMLA_AVX512 inline bool MixPass512(const PassConstants<Value>& constants, float* out, std::int64_t p,
                                                            int count, __m512i positions, const __m512d gains[2]) {
    // The floats of the pass's frames, for each half.
    const auto floats = static_cast<std::uint32_t>((std::uint64_t{1} << (2 * count)) - 1);
    const __mmask8 halves[2] = {static_cast<__mmask8>(PART ? floats : 0xFF),
                                static_cast<__mmask8>(PART ? floats >> 8 : 0xFF)};
    // data[whole] and data[whole + 1] in the low 32 bits of each lane.
    __m512i pairs;
    if (constants.windowed) {
        const std::int64_t span = (count - 1) * constants.step;
        const std::int64_t lowest = (p + std::min<std::int64_t>(span, 0)) >> 32;
        const auto values = static_cast<int>(((p + std::max<std::int64_t>(span, 0)) >> 32) - lowest) + 2;
        const __m512i window =
            WindowAt(constants.data + lowest, static_cast<__mmask32>((std::uint64_t{1} << values) - 1));
        // Words 0 and 1 of each lane pick the values at the lane's offset
        // from lowest and the next; the permutation reads the low 5 bits of
        // a word, so the low word of the whole part serves for the whole.
        const auto first = static_cast<std::uint16_t>(-lowest);
        const auto offsets =
            static_cast<std::int32_t>(first | std::uint32_t{static_cast<std::uint16_t>(first + 1)} << 16);
        const __m512i index =
            _mm512_add_epi16(_mm512_shuffle_epi8(positions, constants.wholeWords), _mm512_set1_epi32(offsets));
        pairs = _mm512_permutexvar_epi16(index, window);
    } else {
        const Value* data = constants.data;
        const std::int64_t step = constants.step;
        pairs = _mm512_cvtepu32_epi64(WidenedPairs(
            _mm256_setr_epi32(PairAt(data, p), PairAt(data, p + 4 * step), PairAt(data, p + step),
                              PairAt(data, p + 5 * step), PairAt(data, p + 2 * step), PairAt(data, p + 6 * step),
                              PairAt(data, p + 3 * step), PairAt(data, p + 7 * step)),
            data));
    }
    // N = a x 2^31 + (b - a) x (fraction >> 1): b - a from the word pair in
    // one multiply-add, a x 2^31 from a shifted to the top and back.
    const __m512i difference = _mm512_madd_epi16(pairs, constants.differenceWeights);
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
template <typename Value, bool RAMP>
ZIMLA_AVX512 void MixAvx512(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    const Value* data = piece->data;
    const std::int64_t step = piece->step;
    const int frames = piece->frames;
    float* out = piece->out;
    std::int64_t p = piece->position;
    PassConstants<Value> constants;
    constants.data = data;
    constants.step = step;
    constants.windowed = step < WINDOWED_STEP && step > -WINDOWED_STEP;
    const float leftStep = ramp.step.left, rightStep = ramp.step.right;
    constants.gainAdvance = _mm512_mul_pd(
        _mm512_setr_pd(leftStep, rightStep, leftStep, rightStep, leftStep, rightStep, leftStep, rightStep),
        _mm512_set1_pd(PASS * WEIGHT_UNIT));
    constants.advance = _mm512_set1_epi64(PASS * step);
    // Bytes 4 and 5 of each lane, the low word of the whole part, in words 0
    // to 3.
    constexpr std::int64_t EVEN_LANE = 0x0504050405040504, ODD_LANE = 0x0D0C0D0C0D0C0D0C;
    constants.wholeWords =
        _mm512_setr_epi64(EVEN_LANE, ODD_LANE, EVEN_LANE, ODD_LANE, EVEN_LANE, ODD_LANE, EVEN_LANE, ODD_LANE);
    // Word 0 of each lane times -1 plus word 1: b - a.
    constants.differenceWeights = _mm512_set1_epi64(0x1FFFF);
    Keep(constants.wholeWords);
    Keep(constants.differenceWeights);
    __m512d gains[2] = {GainQuad(ramp, 0), GainQuad(ramp, 4)};
    __m512i positions =
        _mm512_add_epi64(_mm512_set1_epi64(p), _mm512_mullo_epi64(_mm512_set1_epi64(step), PassOrder()));
    int done = 0;
    for (; frames - done >= PASS; done += PASS, out += 2 * PASS) {
        if (!MixPass512<RAMP, false>(constants, out, p, PASS, positions, gains)) {
            MixPieceOf<Value> pass = {out, data, p, step, PASS};
            MixWithPortable<RAMP>(&pass, ramp, done);
        }
        p += PASS * step;
        positions = _mm512_add_epi64(positions, constants.advance);
        if (RAMP)
            for (__m512d& gain : gains) gain = _mm512_add_pd(gain, constants.gainAdvance);
    }
    const int rest = frames - done;
    if (rest == 0) {
    } else if (constants.windowed && MixPass512<RAMP, true>(constants, out, p, rest, positions, gains)) {
        p += rest * step;
    } else {
        MixPieceOf<Value> last = {out, data, p, step, rest};
        MixWithPortable<RAMP>(&last, ramp, done);
        p = last.position;
    }
    piece->position = p;
}

// The AVX2 scheme (kernels_avx2.cpp) on sixteen floats. NaN gives the lowest
// value through the clamp and is zeroed by the masked conversion.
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
    _mm256_zeroupper();  // as in ConvertAvx2 (kernels_avx2.cpp)
    ConvertPortable(out + i, in + i, count - i);
}

}  // namespace

const MixKernels AVX512_KERNELS = {"AVX-512",
    MixConstantVector<std::int16_t, PASS, MixAvx512<std::int16_t, false>>,
    MixRampVector<std::int16_t, PASS, MixAvx512<std::int16_t, true>>,
    MixConstantVector<std::int8_t, PASS, MixAvx512<std::int8_t, false>>,
    MixRampVector<std::int8_t, PASS, MixAvx512<std::int8_t, true>>,
    ConvertAvx512};

#endif  // ZIMLA_X86_KERNELS
