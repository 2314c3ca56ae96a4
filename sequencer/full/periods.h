// Periods and pitch for the full mode: the note table of the song's
// frequency table (linear or Amiga), snapping a period to the note grid,
// and the mixer step a period plays at.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "sequencer/lookups.h"

// Notes 0..119 (with the sample's relative note added) in 16 finetune steps
// each, from 16 steps below note 0.
constexpr int NOTE_STEPS = 16;
constexpr int PERIOD_TABLE_SIZE = 120 * NOTE_STEPS + NOTE_STEPS;
constexpr int PLAYABLE_NOTES = 120;

// Slides stop at these bounds (as 16-bit signed numbers).
constexpr std::int32_t LOWEST_PERIOD = 1;
constexpr std::int32_t HIGHEST_PERIOD = 31999;

// The table index of a note (0..119) at a finetune of -128..127.
constexpr int PeriodIndex(int note, int finetune) { return note * NOTE_STEPS + (finetune >> 3) + NOTE_STEPS; }

// The tables and constants of the routines below, which are inline: a tick
// of one frame plays a new note and pitch on every channel.
namespace periods_detail {
constexpr std::int32_t LINEAR_TOP = 7744;  // period at index 0
constexpr int OCTAVE_UNITS = 768;          // linear units per octave
// The tracker counts the pitch up from period 9216 (8363 / 64 Hz): whole
// octaves above it choose a shift, the rest a step within the top octave.
constexpr std::int32_t LINEAR_BASE = 12 * OCTAVE_UNITS;
constexpr int TOP_OCTAVE = 14;  // octaves above the base that play unshifted
constexpr std::uint64_t C4_RATE = 8363;
// The rate the linear table's steps are worked out for.
constexpr std::int32_t TABLE_RATE = 44100;
// 8363 x 1712 x 2^32: the Amiga step times the period and the output rate.
constexpr std::uint64_t AMIGA_STEP_PERIOD_RATE = C4_RATE * 1712 * (std::uint64_t{1} << 32);
extern const std::array<std::int32_t, PERIOD_TABLE_SIZE> amigaPeriods;
// The linear table's 32.32 steps within the top octave, at TABLE_RATE.
extern const std::array<std::uint64_t, OCTAVE_UNITS> linearSteps;
}  // namespace periods_detail

// The period at a table index, 0..PERIOD_TABLE_SIZE - 1.
inline std::int32_t NotePeriod(bool linear, int index) {
    index = std::clamp(index, 0, PERIOD_TABLE_SIZE - 1);
    return linear ? periods_detail::LINEAR_TOP - 4 * index : periods_detail::amigaPeriods[index];
}

// The period of a note (0..119) on the grid of a finetune (-128..127): the
// table's 16 steps a semitone, the finetune rounded down to a multiple of 8,
// as Fasttracker 2 plays it. A tone portamento aims here; arpeggio and
// glissando play the notes of the same grid.
inline std::int32_t NoteGridPeriod(bool linear, int note, int finetune) {
    return NotePeriod(linear, PeriodIndex(note, finetune));
}

// The period a note starts at: on the linear table finetune counts in half
// period units, as the format describes. The tracker starts it on the grid
// too, but the recordings of it the full mode is measured against are long
// samples tuned in half units (finetune -28 for 44,100 Hz), which on the grid
// play 0.2% slow and fall behind the pattern.
inline std::int32_t NoteFinetunePeriod(bool linear, int note, int finetune) {
    if (linear) return LinearNotePeriod(note, finetune);
    return NoteGridPeriod(false, note, finetune);
}

// The period of the note at or just below period's pitch at this finetune,
// moved by semitones; used by arpeggio, which plays whole notes. As in the
// tracker only the first eight octaves are known: pitches above them, and
// notes moved above them, give the top of the eighth.
std::int32_t SnapPeriod(bool linear, std::int32_t period, int semitones, int finetune);

// The period of the note nearest period's pitch at this finetune, of the
// same eight octaves; an exact half keeps the lower note. Glissando plays it.
std::int32_t NearestNotePeriod(bool linear, std::int32_t period, int finetune);

// The mixer's 32.32 step in samples per output frame for a period, at an
// output rate of `rate` frames a second.
inline std::uint64_t PeriodStep(bool linear, std::int32_t period, std::int32_t rate) {
    using namespace periods_detail;
    period = std::max(period, LOWEST_PERIOD);
    const auto perSecond = static_cast<std::uint64_t>(rate);
    if (!linear) return AMIGA_STEP_PERIOD_RATE / perSecond / static_cast<std::uint64_t>(period);
    // The tracker works from 9216 - period in 16 bits and shifts by a count
    // its processor takes modulo 32. So periods just past 9216 wrap round to
    // 85 octaves up, where the shift leaves them all but frozen, and every 32
    // octaves of period further the shift comes round to 0 again: a long
    // slide down passes through bursts of high pitches.
    const std::uint32_t inverse = static_cast<std::uint16_t>(LINEAR_BASE - period);
    const int shift = (TOP_OCTAVE - static_cast<int>(inverse / OCTAVE_UNITS)) & 31;
    // The table's step scaled to the rate, rounded to the nearest: the
    // integers give the same steps on every processor, and at TABLE_RATE
    // the table's own. The steps are below 2^39, the product below 2^55.
    const std::uint64_t step = (linearSteps[inverse % OCTAVE_UNITS] * TABLE_RATE + perSecond / 2) / perSecond;
    return step >> shift;
}
