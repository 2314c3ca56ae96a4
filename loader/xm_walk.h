// One walk of an XM image: the rules by which its structures follow one
// another (the header, the patterns and their cells, the instruments, their
// sample headers and data), what each declares and where each lies. The
// loader fills the song model from the walk; the zimla command reads a file
// as far as the walk reaches and reports what the file declares, so all
// three take the file by the same rules.
#pragma once

#include <cstdint>

#include "loader/song.h"
#include "loader/xm_file.h"

// How a pattern header's stated length is taken: the compact player always
// reads the usual 9 bytes and goes on right after them; the full mode, as
// Fasttracker 2, goes on where the stated length ends.
enum class PatternHeaders : std::uint8_t { FIXED, STATED };

// What a load came to: a song, or why there is none.
enum class LoadResult : std::uint8_t {
    LOADED,
    NOT_XM,                 // no XM ID text at the start
    CUT_SHORT,              // the image ends inside the header, before anything plays
    CHANNELS_OUT_OF_RANGE,  // a channel count of 0 or above 32
    TOO_MANY_SAMPLES,       // an instrument with more than 16 samples
    NO_MEMORY,              // a block the song needs could not be obtained
};

// Where the walk reads the image. Offsets are the file's, in 64 bits, so a
// hostile size or length cannot wrap; bytes past the image's end read as 0.
struct XmInput {
    void* context;
    void (*read)(void* context, std::int64_t offset, void* buffer, std::int32_t count);
    // How far the image reaches towards `end`: end itself when it holds every
    // byte before it, else its size.
    std::int64_t (*reach)(void* context, std::int64_t end);
};

struct XmHeader {
    std::uint8_t bytes[xmfile::SONG_HEADER_BYTES];  // the file's first bytes, 0 past its end
    std::uint32_t headerSize;                       // as stated, counted from HEADER_SIZE
    std::uint16_t songLength, restartPosition, channels, patterns, instruments, bpm;  // as declared
    std::int64_t end;  // where the patterns begin
};

struct XmPattern {
    int index;                   // counted from 0, in file order
    std::int64_t offset;         // of its header
    std::uint32_t statedLength;  // the header's length field
    std::uint16_t rows, packedSize;
    std::int64_t cells;          // where its cells begin, after the header as the mode takes it
    std::int64_t cellCount;      // rows x channels; 0 when the packed size is 0
};

struct XmSample {
    std::int64_t offset;                               // of its header
    std::uint8_t header[xmfile::SAMPLE_HEADER_BYTES];  // as the file holds it
    std::uint32_t length, loopStart, loopLength;       // in bytes, as declared
    std::uint8_t type;
    std::uint32_t heldBytes;  // data bytes taken: the length, cut to what the image still holds, even for 16 bits
    std::int64_t data;        // where its data begins
};

struct XmInstrument {
    int index;            // counted from 0
    std::int64_t offset;  // of its header
    std::uint8_t header[xmfile::INSTRUMENT_READ_BYTES];  // its first bytes, whatever its stated size
    std::uint32_t headerSize;                            // as stated; the sample headers follow it
    std::uint16_t sampleCount;                           // 0..16
    XmSample samples[MAX_SAMPLES_PER_INSTRUMENT];        // the first sampleCount
};

// What the walk reports, each structure once, in file order. Every member
// may be null. A result other than LOADED ends the walk with that result.
struct XmVisitor {
    void* context;
    LoadResult (*header)(void* context, const XmHeader& header);     // a header the player can take
    LoadResult (*pattern)(void* context, const XmPattern& pattern);  // before its cells
    // Cell `index` of the pattern (row x channels + channel): note,
    // instrument, volume column, effect and parameter as stored, 0 where
    // a packed cell leaves one out.
    void (*cell)(void* context, const XmPattern& pattern, std::int64_t index, const std::uint8_t fields[xmfile::CELL_BYTES]);
    LoadResult (*patternsEnd)(void* context, std::int64_t offset);  // after the last pattern: the instruments begin
    LoadResult (*instrument)(void* context, const XmInstrument& instrument);  // its headers; its data follows
};

// The structure an image ends inside, where it is cut.
enum class XmPart : std::uint8_t { NONE, HEADER, PATTERN, INSTRUMENT_HEADER, SAMPLE_DATA };

struct XmWalk {
    LoadResult result;
    XmHeader header;           // as read, whatever the result
    XmPart cutInside;          // the first structure the image does not hold whole
    int cutIndex;              // that pattern or instrument, counted from 0
    int refusedInstrument;     // TOO_MANY_SAMPLES: the instrument, counted from 0
    std::uint32_t refusedCount;  // its declared sample count
    std::int64_t reach;        // the furthest byte the loader reads or asks about
};

// Walks the image from offset 0, pattern headers taken as given.
XmWalk WalkXm(const XmInput& input, PatternHeaders patternHeaders, const XmVisitor& visitor);
