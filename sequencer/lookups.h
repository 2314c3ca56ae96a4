// Where the song stands in its own data (the pattern and the row cells at the
// current order and row, the channels played) and the rules both modes read
// the song by: the next row's position, a note's sample, a note's period.
// Both modes' row and tick routines and the clock read the song through
// these.
#pragma once

#include "loader/song.h"

// The pattern slot the current order names, or null when the order position
// or its entry lies outside the song.
const PatternSlot* CurrentPattern(const Song* song);

// The cells of the current row, one per channel. A row the song does not
// hold (no such pattern, no such row, a pattern without cells) reads as an
// empty row.
const PatternCell* CurrentRowCells(const Song* song);

// Channels the sequencer plays: channelCount, at most the 32 it has.
int PlayedChannels(const Song* song);

// Rows in the current pattern; 0 where the song holds none.
int RowCount(const Song* song);

// On a row tick: the order and row a jump, a break or the previous row left
// pending become the current ones; a row past the end of its pattern (a loop
// start remembered in a longer pattern, a break into a shorter one) is the
// pattern's first.
void TakePendingPosition(Song* song);

// The sample an instrument plays for a note counted from 0: the note map
// covers notes 0..95, and a slot past the instrument's samples, or any other
// note, plays nothing.
Sample* SampleForNote(const Instrument* instrument, int note);

// The linear period of a note counted from 0 at a finetune in 1/128
// semitone: 64 units per semitone, C-4 at 4608.
constexpr std::int32_t LinearNotePeriod(int note, int finetune) { return 7680 - 64 * note - finetune / 2; }
