// The AVX2 set: the portable set's scheme and guard (kernels_portable.cpp)
// in vector lanes, four frames per pass. Compiled on x86 for every
// processor, its routines marked for AVX2 one by one rather than the file
// built with -mavx2, so that no inline routine of a shared header comes out
// of this file with AVX2 instructions for a processor without them; chosen
// only where the processor has AVX2.
#include "synth/kernel_parts.h"

#if ZIMLA_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#define ZIMLA_AVX2 __attribute__((target("avx2")))

namespace {

// The bits of INTEGER_BIAS: an integer below 2^51 in magnitude added to
// them gives a double of INTEGER_BIAS plus the integer.
constexpr std::int64_t INTEGER_BIAS_BITS = 0x4338000000000000;

// Frames per pass.
constexpr int PASS = 4;

// Lanes whose sum and product are exact in double (all ones), from the
// prior, the value N, the product and the sum.
ZIMLA_AVX2 inline __m256i ExactLanes(__m256d prior, __m256d value, __m256d product, __m256d sum) {
    const __m256i shortValue = _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_castpd_si256(value), _mm256_set1_epi64x(PAST_29_BITS)), _mm256_setzero_si256());
    const __m256d sumExact = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(sum, prior), product, _CMP_EQ_OQ),
                                           _mm256_cmp_pd(_mm256_sub_pd(sum, product), prior, _CMP_EQ_OQ));
    return _mm256_and_si256(shortValue, _mm256_castpd_si256(sumExact));
}

// The gains of frames first and first + 1 side by side (left, right, left,
// right), scaled by 2^-31.
ZIMLA_AVX2 inline __m256d GainPair(const GainRamp& ramp, int first) {
    const StereoGains& start = ramp.start;
    const StereoGains& step = ramp.step;
    const __m256d gains =
        _mm256_setr_pd(RampGain(start.left, step.left, first), RampGain(start.right, step.right, first),
                       RampGain(start.left, step.left, first + 1), RampGain(start.right, step.right, first + 1));
    return _mm256_mul_pd(gains, _mm256_set1_pd(WEIGHT_UNIT));
}

// Four pairs read by PairAt as the kernels take them.
ZIMLA_AVX2 inline __m128i WidenedPairs(__m128i pairs, const std::int16_t*) { return pairs; }
ZIMLA_AVX2 inline __m128i WidenedPairs(__m128i pairs, const std::int8_t*) {
    return _mm_shuffle_epi8(pairs, _mm_setr_epi8(ZIMLA_PAIR_BYTES));
}

// Four frames per pass: one 64-bit lane per frame for the position and N,
// then two frames (left, right, left, right) per vector of doubles, in the
// layout of the block. A ramp's gains grow by four steps a pass, exactly, as
// every sum up to the piece's end is exact (the ramp kernel checks it first);
// a constant gain has 24 bits, which the exactness test of the ties needs.
// A pass the guard rejects, and the last frames, go through the portable
// kernels.
template <typename Value, bool RAMP>
ZIMLA_AVX2 void MixAvx2(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    const Value* data = piece->data;
    const std::int64_t step = piece->step;
    const int frames = piece->frames;
    float* out = piece->out;
    std::int64_t p = piece->position;
    __m256d gains[2] = {GainPair(ramp, 0), GainPair(ramp, 2)};
    const StereoGains& gainStep = ramp.step;
    const __m256d gainAdvance = _mm256_mul_pd(
        _mm256_setr_pd(gainStep.left, gainStep.right, gainStep.left, gainStep.right), _mm256_set1_pd(PASS * WEIGHT_UNIT));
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
    for (; frames - done >= PASS; done += PASS, out += 2 * PASS) {
        const __m128i pair = WidenedPairs(_mm_setr_epi32(PairAt(data, p), PairAt(data, p + 2 * step),
                                                         PairAt(data, p + step), PairAt(data, p + 3 * step)),
                                          data);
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
            MixPieceOf<Value> pass = {out, data, p, step, PASS};
            MixWithPortable<RAMP>(&pass, ramp, done);
        }
        p += PASS * step;
        positions = _mm256_add_epi64(positions, advance);
        if (RAMP)
            for (__m256d& gain : gains) gain = _mm256_add_pd(gain, gainAdvance);
    }
    MixPieceOf<Value> rest = {out, data, p, step, frames - done};
    MixWithPortable<RAMP>(&rest, ramp, done);
    piece->position = rest.position;
}

// The portable set's conversion (kernels_portable.cpp) on sixteen floats;
// the narrowing packs within each half of the vector, which the permutation
// puts in order.
ZIMLA_AVX2 void ConvertAvx2(std::int16_t* out, const float* in, int count) {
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

}  // namespace

const MixKernels AVX2_KERNELS = {"AVX2",
    MixConstantVector<std::int16_t, PASS, MixAvx2<std::int16_t, false>>,
    MixRampVector<std::int16_t, PASS, MixAvx2<std::int16_t, true>>,
    MixConstantVector<std::int8_t, PASS, MixAvx2<std::int8_t, false>>,
    MixRampVector<std::int8_t, PASS, MixAvx2<std::int8_t, true>>,
    ConvertAvx2};

#endif  // ZIMLA_X86_KERNELS
