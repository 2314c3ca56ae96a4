// The in-memory song: fixed-width records filled by LoadXm. The song header
// and the instrument and sample headers are read straight from the file into
// these records, so their field order and widths are the file's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/xm_file.h"

constexpr std::uint8_t NOTE_KEY_OFF = 0xff;

constexpr std::uint8_t LOOP_NONE = 0;
constexpr std::uint8_t LOOP_FORWARD = 1;
constexpr std::uint8_t LOOP_PING_PONG = 2;

constexpr std::uint8_t ENVELOPE_ON = 1;
constexpr std::uint8_t ENVELOPE_SUSTAIN = 2;
constexpr std::uint8_t ENVELOPE_LOOP = 4;

constexpr std::uint16_t SONG_LINEAR_FREQUENCIES = 1;

constexpr int MAX_CHANNELS = 32;
constexpr int MAX_SAMPLES_PER_INSTRUMENT = 16;
constexpr int ENVELOPE_POINTS = 12;
constexpr int NOTE_MAP_SIZE = 96;
constexpr int ORDER_TABLE_SIZE = 256;

// One unpacked cell; all zero when empty.
struct PatternCell {
    std::uint8_t note;          // 0 none, 1..96 a note (1 lowest), NOTE_KEY_OFF
    std::uint8_t instrument;    // 0 none, 1..128 instrument number counted from 1
    std::uint8_t volumeColumn;  // volume-column byte as stored
    std::uint8_t effect;        // effect number as stored
    std::uint8_t parameter;     // effect parameter as stored
};
static_assert(sizeof(PatternCell) == 5);

struct PatternSlot {
    std::uint16_t rowCount;    // rows, 1..256; 64 for an added pattern
    std::uint16_t packedSize;  // packed bytes stated by the file; 0 = no stored cells
    PatternCell* cells;        // rowCount x channelCount cells, row after row
};

struct EnvelopePoint {
    std::uint16_t tick;   // ticks from the start of the note
    std::uint16_t value;  // level at this point, 0..64
};
static_assert(sizeof(EnvelopePoint) == 4);

struct Sample {
    std::uint32_t length;      // values in data before the guard value
    std::uint32_t loopStart;   // first value of the loop
    std::uint32_t loopLength;  // values in the loop; equals length when unlooped
    std::uint8_t volume;       // default volume, 0..64
    std::int8_t finetune;      // in 1/128 semitone, halved into period units
    std::uint8_t is16Bit;      // 1 when the file stored 16-bit values (loading only)
    std::uint8_t panning;      // default panning, 0..255, 128 centre
    std::int8_t relativeNote;  // semitones added to the played note
    std::uint8_t loopType;     // LOOP_NONE, LOOP_FORWARD, LOOP_PING_PONG, or 3
    // length values and the guard value, in data for a sample the file stored
    // in 16 bits, in data8 (data null) for one it stored in 8: kept at the
    // width it has, which the mixer reads as the value times 256. The block
    // around them holds one zero value before the first and one after the
    // guard, so the interpolation may touch either neighbour with a vanishing
    // weight and stay inside the block.
    std::int16_t* data;
    std::int8_t* data8;
};
// length .. loopType mirror the first 18 bytes of the file's sample header.
static_assert(offsetof(Sample, loopStart) == 4);
static_assert(offsetof(Sample, loopLength) == 8);
static_assert(offsetof(Sample, volume) == 12);
static_assert(offsetof(Sample, finetune) == 13);
static_assert(offsetof(Sample, is16Bit) == 14);
static_assert(offsetof(Sample, panning) == 15);
static_assert(offsetof(Sample, relativeNote) == 16);
static_assert(offsetof(Sample, loopType) == 17);

struct Instrument {
    std::uint32_t sampleCount;                       // 0..16
    Sample* samples[MAX_SAMPLES_PER_INSTRUMENT];     // from sampleCount on: &NullSample
    // From here to fadeout the record mirrors bytes 33..240 of the file's
    // instrument header, read in one piece.
    std::uint8_t noteSampleMap[NOTE_MAP_SIZE];       // sample slot for notes 1..96
    EnvelopePoint volumeEnvelope[ENVELOPE_POINTS];
    EnvelopePoint panningEnvelope[ENVELOPE_POINTS];
    std::uint8_t volumePointCount;
    std::uint8_t panningPointCount;
    std::uint8_t volumeSustainPoint;
    std::uint8_t volumeLoopStart;
    std::uint8_t volumeLoopEnd;
    std::uint8_t panningSustainPoint;
    std::uint8_t panningLoopStart;
    std::uint8_t panningLoopEnd;
    std::uint8_t volumeEnvelopeType;   // ENVELOPE_* bits; 0 when fewer than 2 points (1 in the full mode)
    std::uint8_t panningEnvelopeType;  // ENVELOPE_* bits; 0 when fewer than 2 points (1 in the full mode)
    std::uint8_t vibratoType;          // auto-vibrato waveform
    std::uint8_t vibratoSweep;         // ticks until full depth; 0 = at once
    std::uint8_t vibratoDepth;         // period units at full depth
    std::uint8_t vibratoRate;          // waveform positions per tick
    std::uint16_t fadeout;             // per tick from a fade volume of 65536; twice the file's
};
constexpr std::size_t INSTRUMENT_FILE_FIELDS_OFFSET = offsetof(Instrument, noteSampleMap);
constexpr std::size_t INSTRUMENT_FILE_FIELDS_SIZE = xmfile::INSTRUMENT_READ_BYTES - xmfile::INSTRUMENT_FIELDS;
static_assert(offsetof(Instrument, volumeEnvelope) - INSTRUMENT_FILE_FIELDS_OFFSET == 129 - 33);
static_assert(offsetof(Instrument, panningEnvelope) - INSTRUMENT_FILE_FIELDS_OFFSET == 177 - 33);
static_assert(offsetof(Instrument, volumePointCount) - INSTRUMENT_FILE_FIELDS_OFFSET ==
              xmfile::INSTRUMENT_VOLUME_POINTS - xmfile::INSTRUMENT_FIELDS);
static_assert(offsetof(Instrument, volumeSustainPoint) - INSTRUMENT_FILE_FIELDS_OFFSET ==
              xmfile::INSTRUMENT_VOLUME_SUSTAIN - xmfile::INSTRUMENT_FIELDS);
static_assert(offsetof(Instrument, volumeLoopStart) - INSTRUMENT_FILE_FIELDS_OFFSET ==
              xmfile::INSTRUMENT_VOLUME_LOOP_START - xmfile::INSTRUMENT_FIELDS);
static_assert(offsetof(Instrument, volumeLoopEnd) - INSTRUMENT_FILE_FIELDS_OFFSET ==
              xmfile::INSTRUMENT_VOLUME_LOOP_END - xmfile::INSTRUMENT_FIELDS);
static_assert(offsetof(Instrument, volumeEnvelopeType) - INSTRUMENT_FILE_FIELDS_OFFSET ==
              xmfile::INSTRUMENT_VOLUME_TYPE - xmfile::INSTRUMENT_FIELDS);
static_assert(offsetof(Instrument, vibratoType) - INSTRUMENT_FILE_FIELDS_OFFSET == 235 - 33);
static_assert(offsetof(Instrument, fadeout) - INSTRUMENT_FILE_FIELDS_OFFSET == 239 - 33);
static_assert(offsetof(Instrument, fadeout) + sizeof(std::uint16_t) - INSTRUMENT_FILE_FIELDS_OFFSET ==
              INSTRUMENT_FILE_FIELDS_SIZE);

constexpr std::size_t SONG_HEADER_AREA_SIZE = xmfile::HEADER_SIZE;
constexpr std::size_t SONG_NAME_OFFSET = xmfile::SONG_NAME;  // in the header area, after the ID text
constexpr std::size_t SONG_NAME_SIZE = xmfile::SONG_NAME_BYTES;
constexpr std::size_t SONG_FILE_HEADER_SIZE = xmfile::SONG_HEADER_BYTES;  // file bytes 0..335 land in the record

struct Song {
    // Header area: receives the file's first 60 bytes (ID text, name, tracker
    // name, version); once the ID text is tested it holds the fields below.
    PatternSlot* patterns;    // patternCount slots (start of the table block)
    Instrument* instruments;  // instrumentCount records, right after the slots
    std::uint32_t samplesLeftInTick;  // frames left in the current tick; 0 = next tick due
    std::int32_t globalVolume;        // song volume factor, 64
    std::int32_t tick;                // tick within the row; 0 is the row tick
    std::int32_t speed;               // ticks per row
    std::int32_t row;                 // current row
    std::int32_t order;               // current order position
    std::int32_t pendingRow;          // row to take at the next row tick; -1 none
    std::int32_t pendingOrder;        // order to take at the next row tick; -1 none
    std::int32_t rate;                // output frames per second
    std::uint8_t headerAreaRest[SONG_HEADER_AREA_SIZE - 2 * sizeof(void*) - 9 * sizeof(std::int32_t)];
    // From here on the record mirrors file bytes 60..335.
    std::uint32_t samplesPerTick;     // while loading: the file's header size; then frames per tick
    std::uint16_t songLength;         // order entries played, 1..256
    std::uint16_t restartPosition;    // order position after the last one
    std::uint16_t channelCount;       // cells per row, 1..32
    std::uint16_t patternCount;       // pattern slots, raised to cover every played order entry
    std::uint16_t instrumentCount;
    std::uint16_t flags;              // SONG_LINEAR_FREQUENCIES
    std::uint16_t defaultSpeed;       // ticks per row at start
    std::uint16_t defaultBpm;         // beats per minute at start
    std::uint8_t orderTable[ORDER_TABLE_SIZE];  // pattern for each order position
};
static_assert(offsetof(Song, samplesPerTick) == 60);
static_assert(offsetof(Song, songLength) == 64);
static_assert(offsetof(Song, restartPosition) == 66);
static_assert(offsetof(Song, channelCount) == 68);
static_assert(offsetof(Song, patternCount) == 70);
static_assert(offsetof(Song, instrumentCount) == 72);
static_assert(offsetof(Song, flags) == 74);
static_assert(offsetof(Song, defaultSpeed) == 76);
static_assert(offsetof(Song, defaultBpm) == 78);
static_assert(offsetof(Song, orderTable) == 80);
static_assert(sizeof(Song) == SONG_FILE_HEADER_SIZE);

// Stand-ins for a missing instrument or sample: all zero, never written or freed.
extern const Instrument NullInstrument;
extern Sample NullSample;

// The song name of an XM image of `size` bytes, as it can be shown: up to
// the first zero byte, trailing spaces dropped, anything unprintable as '?'.
// The loader does not keep the name, so it is read from the image.
void SongNameOf(const std::uint8_t* image, std::size_t size, char name[SONG_NAME_SIZE + 1]);
