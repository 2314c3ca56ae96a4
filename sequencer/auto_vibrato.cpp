// The instrument auto-vibrato: a pitch offset per tick from a waveform, a
// depth, a rate and a sweep that fades the depth in.
#include <array>
#include <cmath>
#include <numbers>

#include "sequencer/sequencer.h"

namespace {

constexpr int WAVE_POSITIONS = 256;

// 64 x sin(p x pi / 128), rounded to nearest. Worked in long double, which
// keeps every value far enough from a half to round the same way anywhere.
const std::array<std::int8_t, WAVE_POSITIONS> sineTable = [] {
    std::array<std::int8_t, WAVE_POSITIONS> table{};
    for (int p = 0; p < WAVE_POSITIONS; ++p)
        table[p] = static_cast<std::int8_t>(std::lround(64.0L * std::sin(p * std::numbers::pi_v<long double> / 128)));
    return table;
}();

// Waveform value, -64..64, at position p (0..255).
int WaveValue(std::uint8_t type, int p) {
    switch (type) {
    case 0:
        return sineTable[p];
    case 1:
        return p < 128 ? 64 : -64;
    case 2:
        return (128 - ((p + 128) & 0xff)) >> 1;
    default:
        return (128 - ((128 - p) & 0xff)) >> 1;
    }
}

}  // namespace

void StepAutoVibrato(Channel* channel, const Instrument* instrument) {
    int d = instrument->vibratoDepth * WaveValue(instrument->vibratoType, channel->autoVibPos);
    if (instrument->vibratoSweep != 0) d = channel->autoVibSweep * d / instrument->vibratoSweep;
    channel->periodDelta += d >> 6;
    channel->autoVibSweep = std::min<std::int32_t>(channel->autoVibSweep + 1, instrument->vibratoSweep);
    channel->flags |= UPDATE_PITCH;
    channel->autoVibPos += instrument->vibratoRate;
    if (channel->autoVibPos >= WAVE_POSITIONS) channel->autoVibPos -= WAVE_POSITIONS;
}
