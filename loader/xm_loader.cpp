// The XM loader: one walk over the image through a data source (xm_walk.h),
// turning it into fixed-width records so that playback only indexes arrays.
//
// The loader trusts nothing in the file. Besides the format's own failures
// (ID text, more than 16 samples, allocation) it rejects a channel count the
// player cannot hold, and it bends every other out-of-range value into the
// model's limits, so that no later stage reads outside an array. Its cost is
// bounded by the image as the walk's is: counts that name more than the model
// can use are cut, and a sample is never longer than the walk found it.
#include "loader/xm_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/win32.h"
#include "player/source.h"

namespace {

using namespace xmfile;
constexpr int ADDED_PATTERN_ROWS = 64;

// The walk reads through the source; bytes that a short source does not
// supply read as zero, never as what the buffer held before.
void ReadAt(void* context, std::int64_t offset, void* buffer, std::int32_t count) {
    Source* source = static_cast<Source*>(context);
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    // A position beyond the 32-bit range lies beyond the image anyway.
    if (offset > std::numeric_limits<std::int32_t>::max()) return;
    source->ops->seek(&source->state, static_cast<std::int32_t>(offset), 0);
    source->ops->read(&source->state, buffer, count);
}

std::int64_t ReachOf(void* context, std::int64_t end) {
    const Source* source = static_cast<const Source*>(context);
    return std::min<std::int64_t>(end, source->ops->size(&source->state));
}

// What the walk fills.
struct Loading {
    Song* song;
    Source* source;
    OnePointEnvelopes onePoint;
    int stored;  // stored patterns kept in slots
    int needed;  // slots the order table names
};

// The header's values held to the model's limits, and the table block.
LoadResult TakeHeader(void* context, const XmHeader& header) {
    Loading* loading = static_cast<Loading*>(context);
    Song* song = loading->song;
    std::memcpy(song, header.bytes, SONG_FILE_HEADER_SIZE);
    // Until here the table pointers hold file bytes. Null pointers tell the
    // release pass that this load obtained no block.
    song->patterns = nullptr;
    song->instruments = nullptr;
    // Order position 0 is always played, and the order table has 256 entries.
    song->songLength = std::clamp<std::uint16_t>(song->songLength, 1, ORDER_TABLE_SIZE);
    if (song->restartPosition >= song->songLength) song->restartPosition = 0;
    loading->needed = 1 + *std::max_element(song->orderTable, song->orderTable + song->songLength);
    loading->stored = std::min<int>(header.patterns, MAX_STORED_PATTERNS);
    song->patternCount = static_cast<std::uint16_t>(std::max(loading->needed, loading->stored));
    song->instrumentCount = std::min<std::uint16_t>(song->instrumentCount, MAX_INSTRUMENTS);

    SIZE_T slotBytes = SIZE_T{song->patternCount} * sizeof(PatternSlot);
    void* table = LocalAlloc(LMEM_ZEROINIT, slotBytes + SIZE_T{song->instrumentCount} * sizeof(Instrument));
    if (!table) return LoadResult::NO_MEMORY;
    song->patterns = static_cast<PatternSlot*>(table);
    song->instruments = reinterpret_cast<Instrument*>(static_cast<std::uint8_t*>(table) + slotBytes);
    return LoadResult::LOADED;
}

// A stored pattern's slot. A pattern beyond the slots the model keeps is
// walked only to reach what follows. A pattern keeps at most 256 rows and at
// least one, so every slot has cells to index; the rows beyond 256 are
// walked and dropped.
LoadResult TakePattern(void* context, const XmPattern& pattern) {
    const Loading* loading = static_cast<const Loading*>(context);
    if (pattern.index >= loading->stored) return LoadResult::LOADED;
    PatternSlot* slot = &loading->song->patterns[pattern.index];
    slot->rowCount = static_cast<std::uint16_t>(std::clamp<int>(pattern.rows, 1, MAX_ROWS));
    slot->packedSize = pattern.packedSize;
    const SIZE_T cells = SIZE_T{slot->rowCount} * loading->song->channelCount;
    slot->cells = static_cast<PatternCell*>(LocalAlloc(LMEM_ZEROINIT, cells * sizeof(PatternCell)));
    return slot->cells ? LoadResult::LOADED : LoadResult::NO_MEMORY;
}

// One cell, with the file's key-off note taken over and the values the
// model cannot index cleared. Past the end of the image every cell would
// read as empty, which the slot already is.
void TakeCell(void* context, const XmPattern& pattern, std::int64_t index, const std::uint8_t fields[CELL_BYTES]) {
    const Loading* loading = static_cast<const Loading*>(context);
    const Song* song = loading->song;
    if (pattern.index >= loading->stored || index >= std::int64_t{song->patterns[pattern.index].rowCount} * song->channelCount)
        return;
    std::uint8_t note = fields[0];
    if (note == FILE_NOTE_KEY_OFF) note = NOTE_KEY_OFF;
    else if (note > FILE_NOTE_KEY_OFF && note != NOTE_KEY_OFF) note = 0;  // beyond the note map
    song->patterns[pattern.index].cells[index] = {note, fields[1] > MAX_INSTRUMENTS ? std::uint8_t{0} : fields[1],
                                                  fields[2], fields[3], fields[4]};
}

// The empty patterns that order entries name beyond the stored ones.
LoadResult AddPatterns(void* context, std::int64_t) {
    const Loading* loading = static_cast<const Loading*>(context);
    Song* song = loading->song;
    for (int p = loading->needed - 1; p >= loading->stored; --p) {
        PatternSlot* slot = &song->patterns[p];
        slot->rowCount = ADDED_PATTERN_ROWS;
        slot->cells = static_cast<PatternCell*>(
            LocalAlloc(LMEM_ZEROINIT, SIZE_T{ADDED_PATTERN_ROWS} * song->channelCount * sizeof(PatternCell)));
        if (!slot->cells) return LoadResult::NO_MEMORY;
    }
    return LoadResult::LOADED;
}

// The envelope reads only its first `count` points, so the count is held to
// the 12 that exist and a sustain or loop point outside them switches that
// feature off; so does a count below the fewest points an envelope needs.
void LimitEnvelope(std::uint8_t* count, std::uint8_t* type, std::uint8_t sustain, std::uint8_t loopStart,
                   std::uint8_t loopEnd, OnePointEnvelopes onePoint) {
    if (*count < (onePoint == OnePointEnvelopes::KEPT ? 1 : 2)) *type = 0;
    *count = std::min<std::uint8_t>(*count, ENVELOPE_POINTS);
    if (sustain >= *count) *type &= static_cast<std::uint8_t>(~ENVELOPE_SUSTAIN);
    if (loopStart >= *count || loopEnd >= *count) *type &= static_cast<std::uint8_t>(~ENVELOPE_LOOP);
}

// A sample's record, in the block its data will fill, from its header and
// the data bytes the walk found for it.
Sample* TakeSampleHeader(const XmSample& header) {
    Sample fields{};
    // The fields before the name land in the record's first fields.
    std::memcpy(&fields, header.header, SAMPLE_NAME);
    fields.loopStart &= ~1u;
    fields.loopType = header.type & SAMPLE_TYPE_LOOP;
    fields.is16Bit = (header.type & SAMPLE_TYPE_16_BIT) != 0;
    fields.length = header.heldBytes >> fields.is16Bit;
    if (fields.is16Bit) {
        fields.loopStart >>= 1;
        fields.loopLength >>= 1;
    }
    // A loop reaching past the end is cut there; one that begins at or past
    // the end is left with no length, and so no loop.
    fields.loopLength = fields.loopStart < fields.length ? std::min(fields.loopLength, fields.length - fields.loopStart) : 0;
    if (fields.loopType == LOOP_NONE || fields.loopLength == 0) {
        fields.loopType = LOOP_NONE;
        fields.loopStart = 0;
        fields.loopLength = fields.length;
    }
    // Room for a zero before the data, the data, the guard and a zero after it.
    const SIZE_T width = fields.is16Bit ? sizeof(std::int16_t) : sizeof(std::int8_t);
    SIZE_T bytes = sizeof(Sample) + (SIZE_T{fields.length} + 3) * width;
    Sample* sample = static_cast<Sample*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!sample) return nullptr;
    if (fields.is16Bit)
        fields.data = reinterpret_cast<std::int16_t*>(sample + 1) + 1;
    else
        fields.data8 = reinterpret_cast<std::int8_t*>(sample + 1) + 1;
    *sample = fields;
    return sample;
}

// Reads and delta-decodes a sample's values, of either width, and writes
// the values around them.
template <typename Value>
void TakeValues(Source* source, const Sample& sample, Value* data, std::int64_t offset) {
    using Unsigned = std::make_unsigned_t<Value>;
    const std::uint32_t length = sample.length;
    data[-1] = 0;
    ReadAt(source, offset, data, static_cast<std::int32_t>(length * sizeof(Value)));
    Unsigned sum = 0;
    for (std::uint32_t k = 0; k < length; ++k) {
        sum = static_cast<Unsigned>(sum + static_cast<Unsigned>(data[k]));
        data[k] = static_cast<Value>(sum);
    }
    // The value playback reaches after the last one; silence when it stops.
    switch (sample.loopType) {
        case LOOP_FORWARD: data[length] = data[sample.loopStart]; break;
        case LOOP_PING_PONG: data[length] = data[length - 1]; break;
        default: data[length] = 0; break;
    }
    data[length + 1] = 0;
}

void TakeSampleData(Source* source, Sample* sample, std::int64_t offset) {
    if (sample->is16Bit)
        TakeValues(source, *sample, sample->data, offset);
    else
        TakeValues(source, *sample, sample->data8, offset);
}

LoadResult TakeInstrument(void* context, const XmInstrument& header) {
    const Loading* loading = static_cast<const Loading*>(context);
    Instrument* instrument = &loading->song->instruments[header.index];
    instrument->sampleCount = header.sampleCount;
    std::memcpy(reinterpret_cast<std::uint8_t*>(instrument) + INSTRUMENT_FILE_FIELDS_OFFSET, header.header + INSTRUMENT_FIELDS,
                INSTRUMENT_FILE_FIELDS_SIZE);
    instrument->fadeout = static_cast<std::uint16_t>(instrument->fadeout * 2);
    LimitEnvelope(&instrument->volumePointCount, &instrument->volumeEnvelopeType, instrument->volumeSustainPoint,
                  instrument->volumeLoopStart, instrument->volumeLoopEnd, loading->onePoint);
    LimitEnvelope(&instrument->panningPointCount, &instrument->panningEnvelopeType, instrument->panningSustainPoint,
                  instrument->panningLoopStart, instrument->panningLoopEnd, loading->onePoint);
    for (int s = 0; s < header.sampleCount; ++s)
        if (!(instrument->samples[s] = TakeSampleHeader(header.samples[s]))) return LoadResult::NO_MEMORY;
    for (int s = header.sampleCount; s < MAX_SAMPLES_PER_INSTRUMENT; ++s) instrument->samples[s] = &NullSample;
    for (int s = 0; s < header.sampleCount; ++s) TakeSampleData(loading->source, instrument->samples[s], header.samples[s].data);
    return LoadResult::LOADED;
}

}  // namespace

XmInput InputOf(Source* source) { return {source, ReadAt, ReachOf}; }

XmWalk LoadXm(Song* song, Source* source, PatternHeaders patternHeaders, OnePointEnvelopes onePointEnvelopes) {
    // A refused header leaves no block to free.
    song->patterns = nullptr;
    song->instruments = nullptr;
    Loading loading{song, source, onePointEnvelopes, 0, 0};
    const XmVisitor visitor{&loading, TakeHeader, TakePattern, TakeCell, AddPatterns, TakeInstrument};
    // flags stay as read; songs without linear frequencies play linearly.
    return WalkXm(InputOf(source), patternHeaders, visitor);
}

void ReleaseSong(Song* song) {
    if (!song->patterns) return;
    for (int i = 0; i < song->instrumentCount; ++i) {
        const Instrument& instrument = song->instruments[i];
        for (std::uint32_t s = 0; s < instrument.sampleCount; ++s) LocalFree(instrument.samples[s]);
    }
    for (int p = 0; p < song->patternCount; ++p) LocalFree(song->patterns[p].cells);
    // The table block last: the loops above read it.
    LocalFree(song->patterns);
    song->patterns = nullptr;
    song->instruments = nullptr;
}
