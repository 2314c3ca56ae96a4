#include "sequencer/lookups.h"

#include <algorithm>
#include <cstddef>

namespace {
// Stands in for any row the song does not hold.
const PatternCell emptyRow[MAX_CHANNELS] = {};
}  // namespace

const PatternSlot* CurrentPattern(const Song* song) {
    if (song->order < 0 || song->order >= ORDER_TABLE_SIZE || !song->patterns) return nullptr;
    const std::uint8_t index = song->orderTable[song->order];
    if (index >= song->patternCount) return nullptr;
    return &song->patterns[index];
}

const PatternCell* CurrentRowCells(const Song* song) {
    const PatternSlot* pattern = CurrentPattern(song);
    if (!pattern || !pattern->cells || song->row < 0 || song->row >= pattern->rowCount) return emptyRow;
    return &pattern->cells[static_cast<std::size_t>(song->row) * song->channelCount];
}

int PlayedChannels(const Song* song) { return std::min<int>(song->channelCount, MAX_CHANNELS); }

int RowCount(const Song* song) {
    const PatternSlot* pattern = CurrentPattern(song);
    return pattern ? pattern->rowCount : 0;
}

void TakePendingPosition(Song* song) {
    if (song->pendingOrder >= 0) song->order = song->pendingOrder;
    if (song->pendingRow >= 0) song->row = song->pendingRow;
    song->pendingOrder = -1;
    song->pendingRow = -1;
    if (song->row >= RowCount(song)) song->row = 0;
}

Sample* SampleForNote(const Instrument* instrument, int note) {
    if (note < 0 || note >= NOTE_MAP_SIZE) return &NullSample;
    const std::uint8_t slot = instrument->noteSampleMap[note];
    // The stand-in instrument holds no samples at all.
    Sample* sample = slot < MAX_SAMPLES_PER_INSTRUMENT ? instrument->samples[slot] : nullptr;
    return sample ? sample : &NullSample;
}
