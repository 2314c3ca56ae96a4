// The XM file layout: byte offsets in the song header, a pattern header, an
// instrument header and a sample header, the record sizes the loader reads,
// the packing of cells, and the limits past which nothing can be played. The
// loader, the XM writer (tools/xm_writer.h) and zimla read them from here;
// the model's records that receive file bytes whole (song.h) check their
// layout against the same numbers.
#pragma once

#include <bit>
#include <cstdint>

namespace xmfile {
constexpr std::uint32_t ID_TEXT_START = 'E' | 'x' << 8 | 't' << 16 | 'e' << 24;  // "Exte", little-endian
constexpr int SONG_NAME = 17, SONG_NAME_BYTES = 20;
constexpr int TRACKER_NAME = 38, TRACKER_NAME_BYTES = 20;
constexpr int HEADER_SIZE = 60;  // the header's stated size, counted from here
constexpr int SONG_LENGTH = 64, RESTART = 66, CHANNELS = 68, PATTERNS = 70, INSTRUMENTS = 72, BPM = 78, ORDER_TABLE = 80;
constexpr int SONG_HEADER_BYTES = 336;  // what the loader reads, whatever the stated size

constexpr int PATTERN_HEADER_LENGTH = 0, PATTERN_ROWS = 5, PATTERN_PACKED_SIZE = 7, PATTERN_HEADER_BYTES = 9;

constexpr int INSTRUMENT_HEADER_SIZE = 0, INSTRUMENT_NAME = 4, INSTRUMENT_NAME_BYTES = 22;
constexpr int INSTRUMENT_SAMPLES = 27;
constexpr int INSTRUMENT_HEAD_BYTES = 29;    // up to the sample count
constexpr int INSTRUMENT_FIELDS = 33;        // the note-sample map, then envelopes, vibrato and fadeout
constexpr int INSTRUMENT_READ_BYTES = 241;   // what the loader reads, whatever the stated size
constexpr int INSTRUMENT_VOLUME_POINTS = 225, INSTRUMENT_VOLUME_SUSTAIN = 227, INSTRUMENT_VOLUME_LOOP_START = 228,
              INSTRUMENT_VOLUME_LOOP_END = 229, INSTRUMENT_VOLUME_TYPE = 233;

constexpr int SAMPLE_LENGTH = 0, SAMPLE_LOOP_START = 4, SAMPLE_LOOP_LENGTH = 8, SAMPLE_TYPE = 14;
constexpr int SAMPLE_NAME = 18, SAMPLE_NAME_BYTES = 22, SAMPLE_HEADER_BYTES = 40;
constexpr std::uint8_t SAMPLE_TYPE_LOOP = 0x03;  // the loop type's bits: none, forward, ping-pong
constexpr std::uint8_t SAMPLE_TYPE_16_BIT = 0x10;

// A cell is five bytes (note, instrument, volume column, effect, parameter),
// or, when its first byte has CELL_PACKED set, that byte's low five bits say
// which of the five follow, in that order.
constexpr int CELL_BYTES = 5;
constexpr std::uint8_t CELL_PACKED = 0x80;
constexpr std::uint8_t CELL_FIELDS = 0x1f;
constexpr std::uint8_t FILE_NOTE_KEY_OFF = 97;

// The bytes a cell takes in the file, from its first byte.
constexpr int CellBytes(std::uint8_t first) {
    return first & CELL_PACKED ? 1 + std::popcount(static_cast<unsigned>(first & CELL_FIELDS)) : CELL_BYTES;
}

// Little-endian values of bytes read from the file.
constexpr std::uint16_t Get16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
constexpr std::uint32_t Get32(const std::uint8_t* bytes) {
    return Get16(bytes) | static_cast<std::uint32_t>(Get16(bytes + 2)) << 16;
}

constexpr int MAX_STORED_PATTERNS = 256;  // order entries are bytes: no entry names a later one
constexpr int MAX_INSTRUMENTS = 128;      // no cell names a later one
constexpr int MAX_ROWS = 256;
}  // namespace xmfile
