// A compact XM writer: builds song images in code, for the tests and the
// demo song generator. Fields default to a
// well-formed song; every field the loader reads can be set, so tests can
// also build malformed images.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "loader/song.h"

namespace xm {

struct SampleSpec {
    // Decoded values: -128..127 for 8-bit samples, -32768..32767 for 16-bit.
    std::vector<int> values{};
    bool is16Bit = false;
    std::uint8_t loopType = LOOP_NONE;  // bits 0 and 1 of the type byte
    std::uint32_t loopStart = 0;        // in values
    std::uint32_t loopLength = 0;       // in values
    std::uint8_t volume = 64;
    std::int8_t finetune = 0;
    std::uint8_t panning = 128;
    std::int8_t relativeNote = 0;
    // Written as the header's byte counts instead of those derived from values.
    std::optional<std::uint32_t> lengthBytes{}, loopStartBytes{}, loopLengthBytes{};
    // Written as the data instead of the delta-encoded values.
    std::optional<std::vector<std::uint8_t>> rawData{};
    std::string name = "sample";  // up to 22 bytes are written
};

struct InstrumentSpec {
    std::vector<SampleSpec> samples;
    std::uint8_t noteSampleMap[NOTE_MAP_SIZE] = {};
    std::vector<EnvelopePoint> volumeEnvelope;
    std::vector<EnvelopePoint> panningEnvelope;
    std::uint8_t volumeSustainPoint = 0, volumeLoopStart = 0, volumeLoopEnd = 0;
    std::uint8_t volumeEnvelopeType = 0, panningEnvelopeType = 0;
    std::uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
    std::uint16_t fadeout = 0;  // as stored in the file
    std::uint32_t headerSize = 263;                 // the usual size with samples
    std::optional<std::uint16_t> sampleCountField;  // overrides samples.size()
    std::optional<std::uint8_t> volumePointCountField;  // overrides volumeEnvelope.size()
    std::string name = "instrument";  // up to 22 bytes are written
};

struct PatternSpec {
    std::uint16_t rows = 64;
    std::vector<PatternCell> cells{};  // rows x channels, row after row; missing cells are empty
    bool fullCells = false;            // write unpacked 5-byte cells
    bool noData = false;               // packed size 0 and no cell bytes
    std::optional<std::vector<std::uint8_t>> rawData{};  // written as the packed data
    std::optional<std::uint16_t> packedSizeField{};      // overrides the packed data's size
    std::vector<std::uint8_t> headerExtra{};             // written after the usual 9 header bytes, and counted
    std::optional<std::uint32_t> headerLengthField{};    // overrides the header's stated length
};

struct SongSpec {
    std::string idText = "Extended Module: ";
    std::uint32_t headerSize = 276;
    std::uint16_t channels = 4;
    std::optional<std::uint16_t> songLength;  // default: orders.size()
    std::uint16_t restartPosition = 0;
    std::uint16_t flags = SONG_LINEAR_FREQUENCIES;
    std::uint16_t speed = 6;
    std::uint16_t bpm = 125;
    std::vector<std::uint8_t> orders = {0};
    std::vector<PatternSpec> patterns;
    std::vector<InstrumentSpec> instruments;
    std::optional<std::uint16_t> patternCountField;     // overrides patterns.size()
    std::optional<std::uint16_t> instrumentCountField;  // overrides instruments.size()
};

// A cell in a pattern's list: sets cell (row, channel) of a pattern with
// `channels` channels, growing the list as needed.
inline void SetCell(PatternSpec& pattern, int channels, int row, int channel, PatternCell cell) {
    std::size_t index = static_cast<std::size_t>(row) * channels + channel;
    if (pattern.cells.size() <= index) pattern.cells.resize(index + 1);
    pattern.cells[index] = cell;
}

// A cell's command bytes from their parts: the parameter of Exy (its
// sub-command and x) and a volume-column command (from 0x60 on) with its x.
constexpr std::uint8_t ExtendedParameter(std::uint8_t subCommand, int x) {
    return static_cast<std::uint8_t>(subCommand << 4 | x);
}
constexpr std::uint8_t VolumeCommand(std::uint8_t command, int x) { return static_cast<std::uint8_t>(command << 4 | x); }

// An instrument with one sample that every note plays.
inline InstrumentSpec SingleSampleInstrument(SampleSpec sample) {
    InstrumentSpec instrument;
    instrument.samples.push_back(std::move(sample));
    return instrument;
}

namespace detail {
inline void Put8(std::vector<std::uint8_t>& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
inline void Put16(std::vector<std::uint8_t>& out, unsigned v) { Put8(out, v & 0xff); Put8(out, (v >> 8) & 0xff); }
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) { Put16(out, v & 0xffff); Put16(out, v >> 16); }
inline void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) Put8(out, i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

inline std::vector<std::uint8_t> PackCells(const PatternSpec& pattern, int channels) {
    std::vector<std::uint8_t> out;
    std::size_t count = static_cast<std::size_t>(pattern.rows) * channels;
    for (std::size_t i = 0; i < count; ++i) {
        PatternCell c = i < pattern.cells.size() ? pattern.cells[i] : PatternCell{};
        if (pattern.fullCells) {
            out.insert(out.end(), {c.note, c.instrument, c.volumeColumn, c.effect, c.parameter});
            continue;
        }
        std::uint8_t mask = xmfile::CELL_PACKED;
        const std::uint8_t fields[xmfile::CELL_BYTES] = {c.note, c.instrument, c.volumeColumn, c.effect, c.parameter};
        for (int f = 0; f < xmfile::CELL_BYTES; ++f)
            if (fields[f]) mask |= static_cast<std::uint8_t>(1 << f);
        out.push_back(mask);
        for (int f = 0; f < xmfile::CELL_BYTES; ++f)
            if (fields[f]) out.push_back(fields[f]);
    }
    return out;
}

inline std::vector<std::uint8_t> SampleData(const SampleSpec& s) {
    if (s.rawData) return *s.rawData;
    std::vector<std::uint8_t> out;
    int previous = 0;
    for (int v : s.values) {
        int delta = v - previous;
        previous = v;
        if (s.is16Bit) Put16(out, static_cast<unsigned>(delta) & 0xffff);
        else Put8(out, static_cast<unsigned>(delta) & 0xff);
    }
    return out;
}
}  // namespace detail

inline std::vector<std::uint8_t> WriteXm(const SongSpec& song) {
    using namespace detail;
    std::vector<std::uint8_t> out;
    PutText(out, song.idText, xmfile::SONG_NAME);
    PutText(out, "zimla test", xmfile::SONG_NAME_BYTES);
    Put8(out, 0x1a);
    PutText(out, "zimla xm writer", xmfile::TRACKER_NAME_BYTES);
    Put16(out, 0x0104);
    Put32(out, song.headerSize);
    Put16(out, song.songLength.value_or(static_cast<std::uint16_t>(song.orders.size())));
    Put16(out, song.restartPosition);
    Put16(out, song.channels);
    Put16(out, song.patternCountField.value_or(static_cast<std::uint16_t>(song.patterns.size())));
    Put16(out, song.instrumentCountField.value_or(static_cast<std::uint16_t>(song.instruments.size())));
    Put16(out, song.flags);
    Put16(out, song.speed);
    Put16(out, song.bpm);
    for (int i = 0; i < ORDER_TABLE_SIZE; ++i) Put8(out, i < static_cast<int>(song.orders.size()) ? song.orders[i] : 0);
    // A header size other than 276 moves the first pattern; pad or cut to match.
    out.resize(xmfile::HEADER_SIZE + song.headerSize, 0);

    for (const PatternSpec& pattern : song.patterns) {
        std::vector<std::uint8_t> data = pattern.rawData ? *pattern.rawData
                                         : pattern.noData ? std::vector<std::uint8_t>{}
                                                          : PackCells(pattern, song.channels);
        Put32(out, pattern.headerLengthField.value_or(
                       static_cast<std::uint32_t>(xmfile::PATTERN_HEADER_BYTES + pattern.headerExtra.size())));
        Put8(out, 0);
        Put16(out, pattern.rows);
        Put16(out, pattern.packedSizeField.value_or(static_cast<std::uint16_t>(data.size())));
        out.insert(out.end(), pattern.headerExtra.begin(), pattern.headerExtra.end());
        out.insert(out.end(), data.begin(), data.end());
    }

    for (const InstrumentSpec& inst : song.instruments) {
        std::size_t start = out.size();
        Put32(out, inst.headerSize);
        PutText(out, inst.name, xmfile::INSTRUMENT_NAME_BYTES);
        Put8(out, 0);
        Put16(out, inst.sampleCountField.value_or(static_cast<std::uint16_t>(inst.samples.size())));
        Put32(out, xmfile::SAMPLE_HEADER_BYTES);
        for (std::uint8_t m : inst.noteSampleMap) Put8(out, m);
        for (const auto* envelope : {&inst.volumeEnvelope, &inst.panningEnvelope})
            for (int p = 0; p < ENVELOPE_POINTS; ++p) {
                EnvelopePoint point = p < static_cast<int>(envelope->size()) ? (*envelope)[p] : EnvelopePoint{};
                Put16(out, point.tick);
                Put16(out, point.value);
            }
        Put8(out, inst.volumePointCountField.value_or(static_cast<std::uint8_t>(inst.volumeEnvelope.size())));
        Put8(out, static_cast<unsigned>(inst.panningEnvelope.size()));
        Put8(out, inst.volumeSustainPoint);
        Put8(out, inst.volumeLoopStart);
        Put8(out, inst.volumeLoopEnd);
        Put8(out, 0);
        Put8(out, 0);
        Put8(out, 0);
        Put8(out, inst.volumeEnvelopeType);
        Put8(out, inst.panningEnvelopeType);
        Put8(out, inst.vibratoType);
        Put8(out, inst.vibratoSweep);
        Put8(out, inst.vibratoDepth);
        Put8(out, inst.vibratoRate);
        Put16(out, inst.fadeout);
        out.resize(start + inst.headerSize, 0);

        for (const SampleSpec& s : inst.samples) {
            std::uint32_t unit = s.is16Bit ? 2 : 1;
            Put32(out, s.lengthBytes.value_or(static_cast<std::uint32_t>(s.values.size()) * unit));
            Put32(out, s.loopStartBytes.value_or(s.loopStart * unit));
            Put32(out, s.loopLengthBytes.value_or(s.loopLength * unit));
            Put8(out, s.volume);
            Put8(out, static_cast<std::uint8_t>(s.finetune));
            Put8(out, (s.loopType & xmfile::SAMPLE_TYPE_LOOP) | (s.is16Bit ? xmfile::SAMPLE_TYPE_16_BIT : 0u));
            Put8(out, s.panning);
            Put8(out, static_cast<std::uint8_t>(s.relativeNote));
            Put8(out, 0);
            PutText(out, s.name, xmfile::SAMPLE_NAME_BYTES);
        }
        for (const SampleSpec& s : inst.samples) {
            std::vector<std::uint8_t> data = SampleData(s);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

}  // namespace xm
