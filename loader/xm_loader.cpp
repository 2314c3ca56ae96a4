// The XM loader: one pass over the image through a data source,
// turning it into fixed-width records so that playback only indexes arrays.
//
// The loader trusts nothing in the file. Besides the format's own failures
// (ID text, more than 16 samples, allocation) it rejects a channel count the
// player cannot hold, and it bends every other out-of-range value into the
// model's limits, so that no later stage reads outside an array. Its cost is
// bounded by the image: counts that name more than the model can use are cut,
// a sample is never longer than the bytes left in the image, and cell
// decoding stops once the image is exhausted.
#include "loader/xm_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win32.h"
#include "player/source.h"

namespace {

using namespace xmfile;
constexpr int ADDED_PATTERN_ROWS = 64;

// Every read of the loader goes through here: bytes that a short source does
// not supply read as zero, never as what the buffer held before.
void ReadBytes(Source* source, void* buffer, std::int32_t count) {
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    source->ops->read(&source->state, buffer, count);
}

std::int32_t Tell(Source* source) { return source->ops->seek(&source->state, 0, 1); }

std::uint16_t Get16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

std::uint32_t Get32(const std::uint8_t* bytes) {
    return Get16(bytes) | static_cast<std::uint32_t>(Get16(bytes + 2)) << 16;
}

// Bytes between the read position and the end of the image.
std::int64_t BytesLeft(Source* source) {
    return std::max<std::int64_t>(0, std::int64_t{source->ops->size(&source->state)} - Tell(source));
}

// Absolute seek to a position the file computes; a position beyond the
// 32-bit range lies beyond the image anyway, where the source stops it.
void SeekTo(Source* source, std::int64_t position) {
    source->ops->seek(&source->state,
                      static_cast<std::int32_t>(std::min<std::int64_t>(position, std::numeric_limits<std::int32_t>::max())), 0);
}

// One packed or full cell, with the file's key-off note taken over and the
// values the model cannot index cleared.
void ReadCell(Source* source, PatternCell* cell) {
    std::uint8_t fields[CELL_BYTES] = {};
    std::uint8_t first;
    ReadBytes(source, &first, 1);
    if (first & CELL_PACKED) {
        for (int field = 0; field < CELL_BYTES; ++field)
            if (first >> field & 1) ReadBytes(source, &fields[field], 1);
    } else {
        fields[0] = first;
        ReadBytes(source, fields + 1, CELL_BYTES - 1);
    }
    std::uint8_t note = fields[0];
    if (note == FILE_NOTE_KEY_OFF) note = NOTE_KEY_OFF;
    else if (note > FILE_NOTE_KEY_OFF && note != NOTE_KEY_OFF) note = 0;  // beyond the note map
    *cell = {note, fields[1] > MAX_INSTRUMENTS ? std::uint8_t{0} : fields[1], fields[2], fields[3], fields[4]};
}

// One stored pattern. slot is null for a pattern beyond the slots the model
// keeps: its cells are read only to reach what follows. A pattern keeps at
// most 256 rows and at least one, so every slot has cells to index; the
// rows beyond 256 are read and dropped.
bool LoadPattern(Source* source, const Song* song, PatternSlot* slot, PatternHeaders headers) {
    const std::int32_t start = Tell(source);
    std::uint8_t header[PATTERN_HEADER_BYTES];
    ReadBytes(source, header, PATTERN_HEADER_BYTES);
    // A stated length shorter than the fields read leaves the cells after them.
    if (headers == PatternHeaders::STATED && Get32(header) > PATTERN_HEADER_BYTES)
        SeekTo(source, std::int64_t{start} + Get32(header));
    std::uint16_t rows = Get16(header + PATTERN_ROWS);
    std::uint16_t packedSize = Get16(header + PATTERN_PACKED_SIZE);
    std::int64_t keptCells = 0;
    if (slot) {
        slot->rowCount = static_cast<std::uint16_t>(std::clamp<int>(rows, 1, MAX_ROWS));
        slot->packedSize = packedSize;
        keptCells = std::int64_t{slot->rowCount} * song->channelCount;
        slot->cells = static_cast<PatternCell*>(LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(keptCells) * sizeof(PatternCell)));
        if (!slot->cells) return false;
    }
    if (packedSize == 0) return true;
    // packedSize bounds nothing: the cells take what they take. Past the end
    // of the image every cell would read as empty, which the array already is.
    std::int64_t cellCount = std::int64_t{rows} * song->channelCount;
    PatternCell dropped;
    for (std::int64_t i = 0; i < cellCount && BytesLeft(source) > 0; ++i) ReadCell(source, i < keptCells ? &slot->cells[i] : &dropped);
    return true;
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

// One sample header, and the block its data will fill. claimed counts the
// data bytes that the instrument's earlier samples take from the image.
bool LoadSampleHeader(Source* source, Sample** slot, std::int64_t* claimed) {
    std::uint8_t header[SAMPLE_HEADER_BYTES];
    ReadBytes(source, header, SAMPLE_HEADER_BYTES);
    Sample fields{};
    // The fields before the name land in the record's first fields.
    std::memcpy(&fields, header, SAMPLE_NAME);
    std::uint8_t type = header[SAMPLE_TYPE];
    fields.loopStart &= ~1u;
    fields.loopType = type & 3;
    fields.is16Bit = (type & SAMPLE_TYPE_16_BIT) != 0;
    // A sample cannot be longer than what the image still holds, so a
    // hostile length costs no more than the image's own size.
    fields.length = static_cast<std::uint32_t>(std::min<std::int64_t>(fields.length, std::max<std::int64_t>(0, BytesLeft(source) - *claimed)));
    if (fields.is16Bit) {
        fields.length >>= 1;
        fields.loopStart >>= 1;
        fields.loopLength >>= 1;
    }
    *claimed += std::int64_t{fields.length} << fields.is16Bit;
    // A loop reaching past the end is cut there; one that begins at or past
    // the end is left with no length, and so no loop.
    fields.loopLength = fields.loopStart < fields.length ? std::min(fields.loopLength, fields.length - fields.loopStart) : 0;
    if (fields.loopType == LOOP_NONE || fields.loopLength == 0) {
        fields.loopType = LOOP_NONE;
        fields.loopStart = 0;
        fields.loopLength = fields.length;
    }
    // Room for a zero before the data, the data, the guard and a zero after it.
    SIZE_T bytes = sizeof(Sample) + (SIZE_T{fields.length} + 3) * sizeof(std::int16_t);
    Sample* sample = static_cast<Sample*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!sample) return false;
    *slot = sample;
    fields.data = reinterpret_cast<std::int16_t*>(sample + 1) + 1;
    *sample = fields;
    return true;
}

// Reads, widens and delta-decodes a sample's values and writes the values
// around them.
void LoadSampleData(Source* source, Sample* sample) {
    std::int16_t* data = sample->data;
    std::uint32_t length = sample->length;
    data[-1] = 0;
    if (sample->is16Bit) {
        ReadBytes(source, data, static_cast<std::int32_t>(length * 2));
    } else {
        ReadBytes(source, data, static_cast<std::int32_t>(length));
        // Byte k becomes value k's high byte. From the top down, no byte is
        // overwritten before it has moved.
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(data);
        for (std::uint32_t k = length; k-- > 0;) data[k] = static_cast<std::int16_t>(bytes[k] << 8);
    }
    std::uint16_t sum = 0;
    for (std::uint32_t k = 0; k < length; ++k) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(data[k]));
        data[k] = static_cast<std::int16_t>(sum);
    }
    // The value playback reaches after the last one; silence when it stops.
    switch (sample->loopType) {
        case LOOP_FORWARD: data[length] = data[sample->loopStart]; break;
        case LOOP_PING_PONG: data[length] = data[length - 1]; break;
        default: data[length] = 0; break;
    }
    data[length + 1] = 0;
}

LoadResult LoadInstrument(Source* source, Instrument* instrument, OnePointEnvelopes onePoint) {
    std::int32_t start = Tell(source);
    std::uint8_t head[INSTRUMENT_HEAD_BYTES];
    ReadBytes(source, head, INSTRUMENT_HEAD_BYTES);
    std::uint16_t sampleCount = Get16(head + INSTRUMENT_SAMPLES);
    if (sampleCount > MAX_SAMPLES_PER_INSTRUMENT) return LoadResult::TOO_MANY_SAMPLES;
    instrument->sampleCount = sampleCount;
    // Read also when the header is shorter (an instrument without samples);
    // the seek below moves back.
    std::uint8_t rest[INSTRUMENT_READ_BYTES - INSTRUMENT_HEAD_BYTES];
    ReadBytes(source, rest, INSTRUMENT_READ_BYTES - INSTRUMENT_HEAD_BYTES);
    std::memcpy(reinterpret_cast<std::uint8_t*>(instrument) + INSTRUMENT_FILE_FIELDS_OFFSET, rest + (INSTRUMENT_FIELDS - INSTRUMENT_HEAD_BYTES),
                INSTRUMENT_FILE_FIELDS_SIZE);
    SeekTo(source, std::int64_t{start} + Get32(head));
    instrument->fadeout = static_cast<std::uint16_t>(instrument->fadeout * 2);
    LimitEnvelope(&instrument->volumePointCount, &instrument->volumeEnvelopeType, instrument->volumeSustainPoint,
                  instrument->volumeLoopStart, instrument->volumeLoopEnd, onePoint);
    LimitEnvelope(&instrument->panningPointCount, &instrument->panningEnvelopeType, instrument->panningSustainPoint,
                  instrument->panningLoopStart, instrument->panningLoopEnd, onePoint);
    std::int64_t claimed = 0;
    for (std::uint32_t s = 0; s < sampleCount; ++s)
        if (!LoadSampleHeader(source, &instrument->samples[s], &claimed)) return LoadResult::NO_MEMORY;
    for (int s = sampleCount; s < MAX_SAMPLES_PER_INSTRUMENT; ++s) instrument->samples[s] = &NullSample;
    for (std::uint32_t s = 0; s < sampleCount; ++s) LoadSampleData(source, instrument->samples[s]);
    return LoadResult::LOADED;
}

}  // namespace

LoadResult LoadXm(Song* song, Source* source, PatternHeaders patternHeaders, OnePointEnvelopes onePointEnvelopes) {
    ReadBytes(source, song, SONG_FILE_HEADER_SIZE);
    bool isXm = std::memcmp(song, "Exte", 4) == 0;
    // Until here the table pointers hold file bytes. Null pointers tell the
    // release pass that this load obtained no block.
    song->patterns = nullptr;
    song->instruments = nullptr;
    if (!isXm) return LoadResult::NOT_XM;
    if (song->channelCount == 0 || song->channelCount > MAX_CHANNELS) {
        // A channel count the image does not reach reads as 0: the image was cut.
        const bool cut = source->ops->size(&source->state) < std::int64_t{offsetof(Song, channelCount) + sizeof song->channelCount};
        return cut ? LoadResult::CUT_SHORT : LoadResult::CHANNELS_OUT_OF_RANGE;
    }
    SeekTo(source, std::int64_t{SONG_HEADER_AREA_SIZE} + song->samplesPerTick);

    // Order position 0 is always played, and the order table has 256 entries.
    song->songLength = std::clamp<std::uint16_t>(song->songLength, 1, ORDER_TABLE_SIZE);
    if (song->restartPosition >= song->songLength) song->restartPosition = 0;
    int needed = 1 + *std::max_element(song->orderTable, song->orderTable + song->songLength);
    int storedInFile = song->patternCount;
    int stored = std::min(storedInFile, MAX_STORED_PATTERNS);
    song->patternCount = static_cast<std::uint16_t>(std::max(needed, stored));
    song->instrumentCount = std::min<std::uint16_t>(song->instrumentCount, MAX_INSTRUMENTS);

    SIZE_T slotBytes = SIZE_T{song->patternCount} * sizeof(PatternSlot);
    void* table = LocalAlloc(LMEM_ZEROINIT, slotBytes + SIZE_T{song->instrumentCount} * sizeof(Instrument));
    if (!table) return LoadResult::NO_MEMORY;
    song->patterns = static_cast<PatternSlot*>(table);
    song->instruments = reinterpret_cast<Instrument*>(static_cast<std::uint8_t*>(table) + slotBytes);

    for (int p = 0; p < storedInFile; ++p)
        if (!LoadPattern(source, song, p < stored ? &song->patterns[p] : nullptr, patternHeaders))
            return LoadResult::NO_MEMORY;
    for (int p = needed - 1; p >= stored; --p) {
        PatternSlot* slot = &song->patterns[p];
        slot->rowCount = ADDED_PATTERN_ROWS;
        slot->cells = static_cast<PatternCell*>(
            LocalAlloc(LMEM_ZEROINIT, SIZE_T{ADDED_PATTERN_ROWS} * song->channelCount * sizeof(PatternCell)));
        if (!slot->cells) return LoadResult::NO_MEMORY;
    }
    // flags stay as read; songs without linear frequencies play linearly.
    for (int i = 0; i < song->instrumentCount; ++i)
        if (const LoadResult result = LoadInstrument(source, &song->instruments[i], onePointEnvelopes);
            result != LoadResult::LOADED)
            return result;
    return LoadResult::LOADED;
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
