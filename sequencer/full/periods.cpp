// The linear table runs 4 period units per finetune step, 64 per semitone,
// with C-4 at 4608 playing 8363 Hz; its pitch doubles every 768 units. The
// Amiga table falls by the twelfth root of 2 per semitone from 1712 at C-4,
// and the frequency is 8363 x 1712 / period.
#include "sequencer/full/periods.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr std::int32_t AMIGA_C0 = 1712 * 16;     // period of note 0 at finetune 0
// Snapping knows the first eight octaves only: higher notes snap to B-7.
constexpr int SNAPPED_NOTES = 8 * 12;

std::int32_t AmigaPeriod(int index) {
    return static_cast<std::int32_t>(std::lrint(AMIGA_C0 * std::exp2(-(index - NOTE_STEPS) / 192.0)));
}

// The note at or just below period's pitch on the grid of a finetune.
int NoteAtOrBelow(bool linear, std::int32_t period, int finetune) {
    int note = 0;
    while (note < SNAPPED_NOTES - 1 && NoteGridPeriod(linear, note + 1, finetune) >= period) ++note;
    return note;
}

}  // namespace

namespace periods_detail {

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
    const double scale = static_cast<double>(C4_RATE) * 256 * 0x1p32 / TABLE_RATE;
    for (int r = 0; r < OCTAVE_UNITS; ++r)
        table[r] = static_cast<std::uint64_t>(std::llrint(scale * std::exp2(r / static_cast<double>(OCTAVE_UNITS))));
    return table;
}();

}  // namespace periods_detail

std::int32_t SnapPeriod(bool linear, std::int32_t period, int semitones, int finetune) {
    const int note = NoteAtOrBelow(linear, period, finetune);
    return NotePeriod(linear, std::min(PeriodIndex(note + semitones, finetune), SNAPPED_NOTES * NOTE_STEPS + NOTE_STEPS - 1));
}

std::int32_t NearestNotePeriod(bool linear, std::int32_t period, int finetune) {
    const int note = NoteAtOrBelow(linear, period, finetune);
    const std::int32_t below = NoteGridPeriod(linear, note, finetune);
    if (note == SNAPPED_NOTES - 1) return below;
    const std::int32_t above = NoteGridPeriod(linear, note + 1, finetune);
    return period - above < below - period ? above : below;
}
