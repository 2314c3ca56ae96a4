// The listening interpolations. A frame's value is the sum over the taps of
// sample value x weight, the weights in units of 2^-20 from a table of 4,097
// phases (the fraction's top 12 bits, rounded; the last phase is the next
// sample's first): an exact integer, below 2^40 in magnitude (16 taps of at
// most 2^15 x 2^20). The value x 2^-20 is exact in double; the gain of frame
// i is start + i x step (i x step exact, the sum rounded once), the product
// and the sum with the float there rounded once each, then to single. Every
// step is a basic operation of IEEE double in a fixed order, with no fused
// multiply-add (the build forbids contraction), so each processor gives the
// same floats; the tables are worked out by basic operations as well.
//
// What the sinc's design answers to: a sine of 40 samples a period read at
// every phase, where the linear reading is 47 units rms off (of 30,000), the
// cubic about 1. The error of a windowed sinc there is the window's ripple
// across the passband, which falls as the window's beta rises, while a
// higher beta widens the band the window leaves out at the top; eight taps
// cannot have both (at beta 6, 6.6 units off at 40 samples a period and
// 11 at 5), sixteen at beta 9 do (0.5 and 1.9). The phases' spacing is what
// remains at the higher pitches (a sine of 5 samples a period moves 0.9
// units rms between phases 4,096 to a sample apart), the weights' rounding
// (2^-20, each phase forced to add up to one so that a constant stays the
// same constant) well below it.
#include "synth/mixer_quality.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "synth/extended.h"
#include "synth/mixer.h"

namespace {

constexpr int PHASE_BITS = 12;
constexpr int PHASES = 1 << PHASE_BITS;
constexpr int WEIGHT_BITS = 20;
constexpr std::int32_t WEIGHT_ONE = 1 << WEIGHT_BITS;
constexpr double WEIGHT_UNIT = 1.0 / WEIGHT_ONE;

// Each row: the weights of the taps for one phase, the first tap `before`
// samples before the whole position.
template <int TAPS>
using WeightTable = std::array<std::array<std::int32_t, TAPS>, PHASES + 1>;

constexpr double PI = 3.141592653589793;

// sin(pi x) from a series on the nearest half period, so that every
// processor rounds it alike (the C library's sine differs between systems).
double SinPi(double x) {
    const double whole = RoundToInteger(x);
    const double y = PI * (x - whole);  // |y| <= pi / 2
    const double y2 = y * y;
    double term = y, sum = y;
    for (int k = 1; k <= 12; ++k) {
        term = -term * y2 / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return std::fmod(whole, 2.0) == 0 ? sum : -sum;
}

// The modified Bessel function I0 by its series, for the Kaiser window (its
// terms past the 40th are below 2^-100 of the sum for arguments up to 9).
double BesselI0(double x) {
    const double quarter = x * x / 4;
    double term = 1, sum = 1;
    for (int k = 1; k <= 40; ++k) {
        term = term * quarter / (k * k);
        sum += term;
    }
    return sum;
}

constexpr int CUBIC_TAPS = 4;
// The Catmull-Rom spline's weight at a distance from the position.
double CubicWeight(double distance) {
    const double x = std::fabs(distance);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// sinc under a Kaiser window as wide as the taps. Beta 9 keeps the ripple
// and what leaks past the source's Nyquist frequency near -90 dB, flat
// within that to about 0.6 of it.
constexpr int SINC_TAPS = 16;
constexpr double KAISER_BETA = 9;
double SincWeight(double distance) {
    const double x = distance / (SINC_TAPS / 2);
    if (std::fabs(x) >= 1) return 0;
    const double window = BesselI0(KAISER_BETA * std::sqrt(1 - x * x)) / BesselI0(KAISER_BETA);
    return distance == 0 ? window : SinPi(distance) / (PI * distance) * window;
}

// The weights rounded to 2^-20, the nearest tap taking what the rounding
// left over, so that each phase adds up to exactly one.
template <int TAPS>
void Fill(WeightTable<TAPS>* table, double (*weight)(double)) {
    constexpr int before = TAPS / 2 - 1;
    for (int phase = 0; phase <= PHASES; ++phase) {
        const double t = static_cast<double>(phase) / PHASES;
        std::array<std::int32_t, TAPS>& row = (*table)[phase];
        std::int32_t sum = 0;
        for (int k = 0; k < TAPS; ++k) {
            row[k] = static_cast<std::int32_t>(RoundToInteger(weight(k - before - t) * WEIGHT_ONE));
            sum += row[k];
        }
        row[before + (2 * phase >= PHASES ? 1 : 0)] += WEIGHT_ONE - sum;
    }
}

// A kind's table, worked out on its first use (a few milliseconds; the
// setters ask for it before a song mixes) and only then: the sinc's takes
// a quarter of a megabyte.
template <int TAPS, double (*WEIGHT)(double)>
const WeightTable<TAPS>& Weights() {
    static WeightTable<TAPS> table;
    static const bool filled = (Fill<TAPS>(&table, WEIGHT), true);
    (void)filled;
    return table;
}

// The value a tap at sample index `index` reads: the sample's own between
// `low` and `limit`, else what the voice hears on the other side: the
// loop's other end for a forward loop; for a ping-pong loop the mirror
// image about each end, as positions reflect (S - k is heard as S + k,
// E + k as E - k, and E itself as the value before it, as the linear path's
// guard has it); silence before the start and after the end of a sample
// that does not loop.
template <typename Value>
std::int32_t TapAt(const TapSource<Value>& source, std::int64_t index, std::int64_t low, std::int64_t limit) {
    const bool after = index >= limit;
    if (!after && index >= low) return Widened(source.data[index]);
    const std::int64_t loopLength = source.loopEnd - source.loopStart;
    switch (source.loopType) {
        case LOOP_FORWARD:
            index += after ? -((index - source.loopEnd) / loopLength + 1) * loopLength
                           : ((source.loopStart - 1 - index) / loopLength + 1) * loopLength;
            break;
        case LOOP_PING_PONG: {
            // A round trip is two loop lengths; its second half runs back.
            const std::int64_t trip = ((index - source.loopStart) % (2 * loopLength) + 2 * loopLength) % (2 * loopLength);
            index = trip <= loopLength ? source.loopStart + trip : source.loopStart + 2 * loopLength - trip;
            if (index == source.loopEnd) --index;
            break;
        }
        default: return 0;
    }
    return Widened(source.data[index]);
}

// The frames, with a table of TAPS weights a phase. The taps of most frames
// lie within the values the voice hears as they are: read straight.
template <int TAPS, typename Value>
void MixTaps(const WeightTable<TAPS>& table, const TapSource<Value>& source, MixPieceOf<Value>* piece,
             const GainRamp& ramp) {
    constexpr int before = TAPS / 2 - 1;
    constexpr int phaseShift = 32 - PHASE_BITS;
    // A voice inside its loop hears the loop on both sides (the values
    // before it are those of its first pass only); past the boundary its
    // piece runs to, the other side of that.
    const std::int64_t whole = piece->position >> 32;
    const std::int64_t low = source.loopType != LOOP_NONE && whole >= source.loopStart ? source.loopStart : 0;
    const std::int64_t limit = whole < source.loopEnd ? source.loopEnd : source.length;
    // The piece and the gains in locals: the block's floats could alias them.
    const std::int64_t step = piece->step;
    const int frames = piece->frames;
    const double leftStart = ramp.start.left, rightStart = ramp.start.right;
    const double leftStep = ramp.step.left, rightStep = ramp.step.right;
    float* out = piece->out;
    std::int64_t p = piece->position;
    for (int i = 0; i < frames; ++i, out += 2, p += step) {
        const std::int64_t first = (p >> 32) - before;
        const auto phase = static_cast<std::uint32_t>(
            (std::uint64_t{static_cast<std::uint32_t>(p)} + (std::uint64_t{1} << (phaseShift - 1))) >> phaseShift);
        const std::array<std::int32_t, TAPS>& weights = table[phase];
        std::int64_t sum = 0;
        if (first >= low && first + TAPS <= limit) {
            const Value* at = source.data + first;
            for (int k = 0; k < TAPS; ++k) sum += std::int64_t{Widened(at[k])} * weights[k];
        } else {
            for (int k = 0; k < TAPS; ++k) sum += std::int64_t{TapAt(source, first + k, low, limit)} * weights[k];
        }
        const double value = static_cast<double>(sum) * WEIGHT_UNIT;
        const double left = leftStart + i * leftStep;
        const double right = rightStart + i * rightStep;
        out[0] = static_cast<float>(out[0] + value * left);
        out[1] = static_cast<float>(out[1] + value * right);
    }
    piece->position = p;
}

}  // namespace

void PrepareInterpolation(Interpolation kind) {
    if (kind == Interpolation::SINC) Weights<SINC_TAPS, SincWeight>();
    if (kind == Interpolation::CUBIC) Weights<CUBIC_TAPS, CubicWeight>();
}

template <typename Value>
void MixInterpolated(Interpolation kind, const TapSource<Value>& source, MixPieceOf<Value>* piece,
                     const GainRamp& ramp) {
    if (kind == Interpolation::SINC)
        MixTaps<SINC_TAPS>(Weights<SINC_TAPS, SincWeight>(), source, piece, ramp);
    else
        MixTaps<CUBIC_TAPS>(Weights<CUBIC_TAPS, CubicWeight>(), source, piece, ramp);
}

template void MixInterpolated(Interpolation, const TapSource<std::int16_t>&, MixPiece*, const GainRamp&);
template void MixInterpolated(Interpolation, const TapSource<std::int8_t>&, MixPiece8*, const GainRamp&);
