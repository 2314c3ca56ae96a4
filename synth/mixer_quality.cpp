// The listening interpolations. A frame's value is the sum over the taps of
// sample value x weight, the weights in units of 2^-14 from a table of 1,025
// phases (the fraction's top 10 bits, rounded; the last phase is the next
// sample's first): an exact integer, below 2^31 as each phase's weights
// add up to 2^14 with at most 1.5 x 2^14 in magnitude. The value x 2^-14 is
// exact in double; the gain of frame i is start + i x step (i x step exact,
// the sum rounded once), the product and the sum with the float there
// rounded once each, then to single. Every step is a basic operation of
// IEEE double in a fixed order, with no fused multiply-add (the build
// forbids contraction), so each processor gives the same floats; the tables
// are worked out by basic operations as well.
#include "synth/mixer_quality.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "synth/extended.h"
#include "synth/mixer.h"

namespace {

constexpr int PHASE_BITS = 10;
constexpr int PHASES = 1 << PHASE_BITS;
constexpr int WEIGHT_BITS = 14;
constexpr std::int32_t WEIGHT_ONE = 1 << WEIGHT_BITS;
constexpr double WEIGHT_UNIT = 1.0 / WEIGHT_ONE;

// Each row: the weights of the taps for one phase, the first tap `before`
// samples before the whole position.
template <int TAPS>
using WeightTable = std::array<std::array<std::int16_t, TAPS>, PHASES + 1>;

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

// The modified Bessel function I0 by its series, for the Kaiser window.
double BesselI0(double x) {
    const double quarter = x * x / 4;
    double term = 1, sum = 1;
    for (int k = 1; k <= 40; ++k) {
        term = term * quarter / (k * k);
        sum += term;
    }
    return sum;
}

// The Catmull-Rom spline's weight at a distance from the position.
double CubicWeight(double distance) {
    const double x = std::fabs(distance);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// sinc under a Kaiser window as wide as the taps. Beta 6 keeps what leaks
// past the source's Nyquist frequency below -60 dB while the passband stays
// flat to about 0.8 of it.
constexpr double SINC_HALF_WIDTH = 4;
constexpr double KAISER_BETA = 6;
double SincWeight(double distance) {
    const double x = distance / SINC_HALF_WIDTH;
    if (std::fabs(x) >= 1) return 0;
    const double window = BesselI0(KAISER_BETA * std::sqrt(1 - x * x)) / BesselI0(KAISER_BETA);
    return distance == 0 ? window : SinPi(distance) / (PI * distance) * window;
}

// The weights rounded to 2^-14, the nearest tap taking what the rounding
// left over, so that each phase adds up to exactly one: a constant stays
// the same constant.
template <int TAPS>
WeightTable<TAPS> TableOf(double (*weight)(double)) {
    constexpr int before = TAPS / 2 - 1;
    WeightTable<TAPS> table{};
    for (int phase = 0; phase <= PHASES; ++phase) {
        const double t = static_cast<double>(phase) / PHASES;
        std::int32_t sum = 0;
        for (int k = 0; k < TAPS; ++k) {
            const auto w = static_cast<std::int32_t>(RoundToInteger(weight(k - before - t) * WEIGHT_ONE));
            table[phase][k] = static_cast<std::int16_t>(w);
            sum += w;
        }
        const int nearest = before + (2 * phase >= PHASES ? 1 : 0);
        table[phase][nearest] = static_cast<std::int16_t>(table[phase][nearest] + WEIGHT_ONE - sum);
    }
    return table;
}

const WeightTable<4> CUBIC_WEIGHTS = TableOf<4>(CubicWeight);
const WeightTable<8> SINC_WEIGHTS = TableOf<8>(SincWeight);

// The value a tap at sample index `index` reads: the sample's own between
// `low` and `limit`, else what the voice hears on the other side: the
// loop's other end for a forward loop; for a ping-pong loop the mirror
// image about each end, as positions reflect (S - k is heard as S + k,
// E + k as E - k, and E itself as the value before it, as the linear path's
// guard has it); silence before the start and after the end of a sample
// that does not loop.
std::int32_t TapAt(const TapSource& source, std::int64_t index, std::int64_t low, std::int64_t limit) {
    const bool after = index >= limit;
    if (!after && index >= low) return source.data[index];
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
    return source.data[index];
}

// The frames, with a table of TAPS weights a phase. The taps of most frames
// lie within the values the voice hears as they are: read straight.
template <int TAPS>
void MixTaps(const WeightTable<TAPS>& table, const TapSource& source, float* out, int frames,
             std::int64_t* position, std::int64_t step, float leftStart, float rightStart, float leftStep,
             float rightStep) {
    constexpr int before = TAPS / 2 - 1;
    constexpr int phaseShift = 32 - PHASE_BITS;
    // A voice inside its loop hears the loop on both sides (the values
    // before it are those of its first pass only); past the boundary its
    // piece runs to, the other side of that.
    const std::int64_t whole = *position >> 32;
    const std::int64_t low = source.loopType != LOOP_NONE && whole >= source.loopStart ? source.loopStart : 0;
    const std::int64_t limit = whole < source.loopEnd ? source.loopEnd : source.length;
    std::int64_t p = *position;
    for (int i = 0; i < frames; ++i, out += 2, p += step) {
        const std::int64_t first = (p >> 32) - before;
        const auto phase = static_cast<std::uint32_t>(
            (std::uint64_t{static_cast<std::uint32_t>(p)} + (std::uint64_t{1} << (phaseShift - 1))) >> phaseShift);
        const std::array<std::int16_t, TAPS>& weights = table[phase];
        std::int32_t sum = 0;
        if (first >= low && first + TAPS <= limit) {
            const std::int16_t* at = source.data + first;
            for (int k = 0; k < TAPS; ++k) sum += std::int32_t{at[k]} * weights[k];
        } else {
            for (int k = 0; k < TAPS; ++k) sum += TapAt(source, first + k, low, limit) * weights[k];
        }
        const double value = sum * WEIGHT_UNIT;
        const double left = leftStart + i * double{leftStep};
        const double right = rightStart + i * double{rightStep};
        out[0] = static_cast<float>(out[0] + value * left);
        out[1] = static_cast<float>(out[1] + value * right);
    }
    *position = p;
}

}  // namespace

void MixInterpolated(Interpolation kind, const TapSource& source, float* out, int frames, std::int64_t* position,
                     std::int64_t step, float leftStart, float rightStart, float leftStep, float rightStep) {
    if (kind == Interpolation::SINC)
        MixTaps<8>(SINC_WEIGHTS, source, out, frames, position, step, leftStart, rightStart, leftStep, rightStep);
    else
        MixTaps<4>(CUBIC_WEIGHTS, source, out, frames, position, step, leftStart, rightStart, leftStep, rightStep);
}
