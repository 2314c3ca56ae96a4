// The walk trusts nothing in the file: every position is worked out in 64
// bits from the one before, a count is never used to read more than the
// image holds (cell decoding stops where it ends, a sample's data is cut to
// what it still holds), and what lies past the end reads as zeros, so the
// walk's cost is bounded by the image and the declared counts.
#include "loader/xm_walk.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace xmfile;

struct Walk {
    const XmInput& input;
    XmWalk out;

    void Read(std::int64_t offset, void* buffer, std::int32_t count) const {
        input.read(input.context, offset, buffer, count);
    }
    // Marks the structure cut when the image ends before `end`.
    void Holds(std::int64_t end, XmPart part, int index) {
        out.reach = std::max(out.reach, end);
        if (out.cutInside == XmPart::NONE && input.reach(input.context, end) < end) {
            out.cutInside = part;
            out.cutIndex = index;
        }
    }
};

// The first structure, whatever the result; false when the header cannot be played.
bool WalkHeader(Walk* walk) {
    XmHeader& header = walk->out.header;
    walk->Read(0, header.bytes, SONG_HEADER_BYTES);
    walk->out.reach = SONG_HEADER_BYTES;
    header.headerSize = Get32(header.bytes + HEADER_SIZE);
    header.songLength = Get16(header.bytes + SONG_LENGTH);
    header.restartPosition = Get16(header.bytes + RESTART);
    header.channels = Get16(header.bytes + CHANNELS);
    header.patterns = Get16(header.bytes + PATTERNS);
    header.instruments = Get16(header.bytes + INSTRUMENTS);
    header.bpm = Get16(header.bytes + BPM);
    header.end = std::int64_t{HEADER_SIZE} + header.headerSize;
    if (Get32(header.bytes) != ID_TEXT_START) {
        walk->out.result = LoadResult::NOT_XM;
        return false;
    }
    // The header holds at least the fields up to the order table.
    walk->Holds(std::clamp<std::int64_t>(header.end, ORDER_TABLE, SONG_HEADER_BYTES), XmPart::HEADER, 0);
    if (header.channels == 0 || header.channels > MAX_CHANNELS) {
        // A channel count the image does not reach reads as 0: the image was cut.
        const bool cut = walk->input.reach(walk->input.context, CHANNELS + 2) < CHANNELS + 2;
        walk->out.result = cut ? LoadResult::CUT_SHORT : LoadResult::CHANNELS_OUT_OF_RANGE;
        walk->out.refusedCount = header.channels;
        return false;
    }
    return true;
}

// One pattern from `position`; returns where the next structure begins.
std::int64_t WalkPattern(Walk* walk, const XmVisitor& visitor, PatternHeaders headers, int index, std::int64_t position) {
    std::uint8_t bytes[PATTERN_HEADER_BYTES];
    walk->Read(position, bytes, PATTERN_HEADER_BYTES);
    XmPattern pattern{index, position, Get32(bytes + PATTERN_HEADER_LENGTH), Get16(bytes + PATTERN_ROWS),
                      Get16(bytes + PATTERN_PACKED_SIZE), 0, 0};
    walk->Holds(position + PATTERN_HEADER_BYTES, XmPart::PATTERN, index);
    // A stated length shorter than the fields read leaves the cells after them.
    const bool stated = headers == PatternHeaders::STATED && pattern.statedLength > PATTERN_HEADER_BYTES;
    pattern.cells = position + (stated ? pattern.statedLength : PATTERN_HEADER_BYTES);
    // The packed size bounds nothing: the cells take what they take, and
    // none are read once the image has ended.
    pattern.cellCount = pattern.packedSize ? std::int64_t{pattern.rows} * walk->out.header.channels : 0;
    if (visitor.pattern)
        if (const LoadResult result = visitor.pattern(visitor.context, pattern); result != LoadResult::LOADED) {
            walk->out.result = result;
            return position;
        }
    position = pattern.cells;
    std::int64_t i = 0;
    for (; i < pattern.cellCount && walk->input.reach(walk->input.context, position + 1) > position; ++i) {
        std::uint8_t bytes[1 + CELL_BYTES];  // a packed cell of all five fields is the longest
        walk->Read(position, bytes, 1 + CELL_BYTES);
        std::uint8_t fields[CELL_BYTES] = {};
        if (bytes[0] & CELL_PACKED) {
            for (int field = 0, next = 1; field < CELL_BYTES; ++field)
                if (bytes[0] >> field & 1) fields[field] = bytes[next++];
        } else {
            std::memcpy(fields, bytes, CELL_BYTES);
        }
        position += CellBytes(bytes[0]);
        if (visitor.cell) visitor.cell(visitor.context, pattern, i, fields);
    }
    walk->Holds(i < pattern.cellCount ? position + 1 : position, XmPart::PATTERN, index);
    return position;
}

// One instrument from `position`, its sample headers and data; returns
// where the next one begins.
std::int64_t WalkInstrument(Walk* walk, const XmVisitor& visitor, XmInstrument* instrument, std::int64_t position) {
    const int index = instrument->index;
    instrument->offset = position;
    walk->Read(position, instrument->header, INSTRUMENT_READ_BYTES);
    walk->out.reach = std::max(walk->out.reach, position + INSTRUMENT_READ_BYTES);
    walk->Holds(position + INSTRUMENT_HEAD_BYTES, XmPart::INSTRUMENT_HEADER, index);
    const std::uint16_t samples = Get16(instrument->header + INSTRUMENT_SAMPLES);
    if (samples > MAX_SAMPLES_PER_INSTRUMENT) {
        walk->out.result = LoadResult::TOO_MANY_SAMPLES;
        walk->out.refusedInstrument = index;
        walk->out.refusedCount = samples;
        return position;
    }
    instrument->sampleCount = samples;
    instrument->headerSize = Get32(instrument->header + INSTRUMENT_HEADER_SIZE);
    // The sample headers follow the stated size, whatever was read.
    position += instrument->headerSize;
    // A sample cannot be longer than what the image still holds after the
    // earlier samples' data, so a hostile length costs no more than the
    // image's own size.
    std::int64_t held = 0, declared = 0;
    for (int s = 0; s < samples; ++s) {
        XmSample& sample = instrument->samples[s];
        sample.offset = position;
        walk->Read(position, sample.header, SAMPLE_HEADER_BYTES);
        position += SAMPLE_HEADER_BYTES;
        sample.length = Get32(sample.header + SAMPLE_LENGTH);
        sample.loopStart = Get32(sample.header + SAMPLE_LOOP_START);
        sample.loopLength = Get32(sample.header + SAMPLE_LOOP_LENGTH);
        sample.type = sample.header[SAMPLE_TYPE];
        const std::uint32_t whole = sample.type & SAMPLE_TYPE_16_BIT ? ~1u : ~0u;  // 16-bit data in whole values
        const std::int64_t wanted = position + held + sample.length;
        const std::int64_t left = walk->input.reach(walk->input.context, wanted) - position - held;
        sample.heldBytes = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, sample.length)) & whole;
        held += sample.heldBytes;
        declared += sample.length & whole;
    }
    for (int s = 0, data = 0; s < samples; data += instrument->samples[s++].heldBytes)
        instrument->samples[s].data = position + data;
    if (samples > 0) {
        walk->Holds(position, XmPart::INSTRUMENT_HEADER, index);
        walk->Holds(position + declared, XmPart::SAMPLE_DATA, index);
    }
    if (visitor.instrument)
        if (const LoadResult result = visitor.instrument(visitor.context, *instrument); result != LoadResult::LOADED)
            walk->out.result = result;
    return position + held;
}

}  // namespace

XmWalk WalkXm(const XmInput& input, PatternHeaders patternHeaders, const XmVisitor& visitor) {
    Walk walk{input, {}};
    walk.out.result = LoadResult::LOADED;
    walk.out.refusedInstrument = -1;
    if (!WalkHeader(&walk)) return walk.out;
    const XmHeader& header = walk.out.header;
    if (visitor.header)
        if ((walk.out.result = visitor.header(visitor.context, header)) != LoadResult::LOADED) return walk.out;
    std::int64_t position = header.end;
    for (int p = 0; p < header.patterns && walk.out.result == LoadResult::LOADED; ++p)
        position = WalkPattern(&walk, visitor, patternHeaders, p, position);
    if (visitor.patternsEnd && walk.out.result == LoadResult::LOADED)
        walk.out.result = visitor.patternsEnd(visitor.context, position);
    const int instruments = std::min<int>(header.instruments, MAX_INSTRUMENTS);
    XmInstrument instrument;
    for (int i = 0; i < instruments && walk.out.result == LoadResult::LOADED; ++i) {
        instrument.index = i;
        position = WalkInstrument(&walk, visitor, &instrument, position);
    }
    walk.out.reach = std::max(walk.out.reach, position);
    return walk.out;
}
