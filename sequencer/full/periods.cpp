// The linear table runs 4 period units per finetune step, 64 per semitone,
// with C-4 at 4608 playing 8363 Hz; its pitch doubles every 768 units. The
// Amiga table falls by the twelfth root of 2 per semitone from 1712 at C-4,
// and the frequency is 8363 x 1712 / period.
#include "sequencer/full/periods.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sequencer/clock.h"

namespace {

constexpr std::int32_t LINEAR_TOP = 7744;        // period at index 0
constexpr std::int32_t AMIGA_C0 = 1712 * 16;     // period of note 0 at finetune 0
constexpr int OCTAVE_UNITS = 768;                // linear units per octave
// The tracker counts the pitch up from period 9216 (8363 / 64 Hz): whole
// octaves above it choose a shift, the rest a step within the top octave.
constexpr std::int32_t LINEAR_BASE = 12 * OCTAVE_UNITS;
constexpr int TOP_OCTAVE = 14;                   // octaves above the base that play unshifted
// Snapping knows the first eight octaves only: higher notes snap to B-7.
constexpr int SNAPPED_NOTES = 8 * 12;
constexpr std::uint64_t C4_RATE = 8363;

std::int32_t AmigaPeriod(int index) {
    return static_cast<std::int32_t>(std::lrint(AMIGA_C0 * std::exp2(-(index - NOTE_STEPS) / 192.0)));
}

const std::array<std::int32_t, PERIOD_TABLE_SIZE> amigaPeriods = [] {
    std::array<std::int32_t, PERIOD_TABLE_SIZE> table{};
    for (int i = 0; i < PERIOD_TABLE_SIZE; ++i) table[i] = AmigaPeriod(i);
    return table;
}();

// The linear table's step within the top octave: 8363 Hz x 256 x 2^(r / 768)
// as a 32.32 step, for r = 0..767. Worked in double:
// every entry lies far from a half (checked by a test), so each rounds
// alike on every processor.
const std::array<std::uint64_t, OCTAVE_UNITS> linearSteps = [] {
    std::array<std::uint64_t, OCTAVE_UNITS> table{};
    const double scale = static_cast<double>(C4_RATE) * 256 * 0x1p32 / OUTPUT_RATE;
    for (int r = 0; r < OCTAVE_UNITS; ++r)
        table[r] = static_cast<std::uint64_t>(std::llrint(scale * std::exp2(r / static_cast<double>(OCTAVE_UNITS))));
    return table;
}();

// 8363 x 1712 x 2^32 / 44,100: the Amiga step times the period.
constexpr std::uint64_t AMIGA_STEP_PERIOD = C4_RATE * 1712 * (std::uint64_t{1} << 32) / OUTPUT_RATE;

}  // namespace

std::int32_t NotePeriod(bool linear, int index) {
    index = std::clamp(index, 0, PERIOD_TABLE_SIZE - 1);
    return linear ? LINEAR_TOP - 4 * index : amigaPeriods[index];
}

std::int32_t NoteFinetunePeriod(bool linear, int note, int finetune) {
    if (linear) return 7680 - 64 * note - finetune / 2;
    return NotePeriod(false, PeriodIndex(note, finetune));
}

std::int32_t SnapPeriod(bool linear, std::int32_t period, int semitones, int finetune) {
    const int offset = (finetune >> 3) + NOTE_STEPS;
    int note = 0;
    while (note < SNAPPED_NOTES - 1 && NotePeriod(linear, (note + 1) * NOTE_STEPS + offset) >= period) ++note;
    return NotePeriod(linear, std::min((note + semitones) * NOTE_STEPS + offset, SNAPPED_NOTES * NOTE_STEPS + NOTE_STEPS - 1));
}

std::uint64_t PeriodStep(bool linear, std::int32_t period) {
    period = std::max(period, LOWEST_PERIOD);
    if (!linear) return AMIGA_STEP_PERIOD / static_cast<std::uint64_t>(period);
    // The tracker works from 9216 - period in 16 bits and shifts by a count
    // its processor takes modulo 32. So periods just past 9216 wrap round to
    // 85 octaves up, where the shift leaves them all but frozen, and every 32
    // octaves of period further the shift comes round to 0 again: a long
    // slide down passes through bursts of high pitches.
    const std::uint32_t inverse = static_cast<std::uint16_t>(LINEAR_BASE - period);
    const int shift = (TOP_OCTAVE - static_cast<int>(inverse / OCTAVE_UNITS)) & 31;
    return linearSteps[inverse % OCTAVE_UNITS] >> shift;
}
