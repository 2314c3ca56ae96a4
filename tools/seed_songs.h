// A handful of small songs that between them reach every part of the loader
// and the sequencer the player honours: looped and one-shot samples of both
// widths, several samples behind a note map, envelopes with sustain and loop,
// fadeout, auto-vibrato, key-off, pattern loop, note delay, tempo changes and
// every volume-column command. They seed the fuzzer and feed the soak test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/commands.h"
#include "tools/xm_writer.h"

namespace seeds {

using Image = std::vector<std::uint8_t>;

// Reproducible noise in -range..range-1, so a looped sample never repeats a block.
inline std::vector<int> Noise(int count, int range, std::uint32_t seed) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        values.push_back(static_cast<int>(seed >> 16) % (2 * range) - range);
    }
    return values;
}

inline xm::SampleSpec Looped(std::vector<int> values, bool is16Bit, std::uint8_t loopType) {
    xm::SampleSpec sample;
    sample.loopLength = static_cast<std::uint32_t>(values.size());
    sample.values = std::move(values);
    sample.is16Bit = is16Bit;
    sample.loopType = loopType;
    return sample;
}

inline std::uint8_t Note(int n) { return static_cast<std::uint8_t>(n); }

// One channel, one 8-bit looped wave, a few notes and a key-off.
inline Image Tone() {
    xm::SongSpec song;
    song.channels = 1;
    song.instruments.push_back(xm::SingleSampleInstrument(Looped({0, 60, 100, 60, 0, -60, -100, -60}, false, LOOP_FORWARD)));
    xm::PatternSpec pattern{.rows = 16};
    for (int row = 0; row < 12; row += 4) xm::SetCell(pattern, 1, row, 0, {Note(49 + row), 1, 0, 0, 0});
    xm::SetCell(pattern, 1, 14, 0, {NOTE_KEY_OFF, 0, 0, 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

// A 16-bit noise loop retriggered at changing pitches on two channels: no two
// blocks of its output are alike.
inline Image NoiseLoop() {
    xm::SongSpec song;
    song.channels = 2;
    song.instruments.push_back(xm::SingleSampleInstrument(Looped(Noise(997, 10000, 12345), true, LOOP_FORWARD)));
    xm::PatternSpec pattern;
    for (int row = 0; row < 64; ++row) xm::SetCell(pattern, 2, row, row % 2, {Note(40 + row % 13), 1, 0, 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

// Volume envelope with sustain and loop, fadeout and auto-vibrato, released
// by a key-off note and by the key-off effect.
inline Image Envelopes() {
    xm::InstrumentSpec pad = xm::SingleSampleInstrument(Looped(Noise(48, 100, 7), false, LOOP_PING_PONG));
    pad.volumeEnvelope = {{0, 0}, {4, 64}, {10, 40}, {16, 56}, {30, 0}};
    pad.volumeEnvelopeType = ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP;
    pad.volumeSustainPoint = 2;
    pad.volumeLoopStart = 2;
    pad.volumeLoopEnd = 3;
    pad.fadeout = 900;
    pad.vibratoType = 1;
    pad.vibratoSweep = 8;
    pad.vibratoDepth = 12;
    pad.vibratoRate = 20;
    xm::SongSpec song;
    song.channels = 2;
    song.speed = 3;
    song.instruments.push_back(pad);
    xm::PatternSpec pattern{.rows = 24};
    xm::SetCell(pattern, 2, 0, 0, {Note(37), 1, 0, 0, 0});
    xm::SetCell(pattern, 2, 2, 1, {Note(44), 1, 0, 0, 0});
    xm::SetCell(pattern, 2, 10, 0, {NOTE_KEY_OFF, 0, 0, 0, 0});
    xm::SetCell(pattern, 2, 12, 1, {0, 0, 0, EFFECT_KEY_OFF, 2});
    xm::SetCell(pattern, 2, 18, 0, {Note(49), 1, 0, 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

// Pattern loop, note delay, speed and tempo changes, tone portamento and the
// volume-column commands, over two patterns and a restart position.
inline Image Effects() {
    xm::SongSpec song;
    song.channels = 4;
    song.orders = {0, 1, 0};
    song.restartPosition = 1;
    song.instruments.push_back(xm::SingleSampleInstrument(Looped({0, 90, 127, 90, 0, -90, -128, -90}, false, LOOP_FORWARD)));
    xm::SampleSpec blip;
    blip.values = Noise(40, 120, 99);
    song.instruments.push_back(xm::SingleSampleInstrument(blip));
    xm::PatternSpec first{.rows = 16};
    using xm::VolumeCommand;
    const std::uint8_t volumeColumn[] = {VOLUME_SET_LOWEST + 32,
                                         VolumeCommand(VOLUME_SLIDE_DOWN, 5),
                                         VolumeCommand(VOLUME_SLIDE_UP, 5),
                                         VolumeCommand(VOLUME_FINE_SLIDE_DOWN, 5),
                                         VolumeCommand(VOLUME_FINE_SLIDE_UP, 5),
                                         VolumeCommand(VOLUME_SET_PANNING, 4),
                                         VolumeCommand(VOLUME_PANNING_SLIDE_LEFT, 3),
                                         VolumeCommand(VOLUME_PANNING_SLIDE_RIGHT, 3),
                                         VolumeCommand(VOLUME_TONE_PORTAMENTO, 2),
                                         VOLUME_SET_HIGHEST};
    for (int row = 0; row < 10; ++row)
        xm::SetCell(first, 4, row, 0, {Note(row % 3 ? 0 : 48 + row), 1, volumeColumn[row], 0, 0});
    xm::SetCell(first, 4, 0, 1, {Note(60), 2, 0, EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_PATTERN_LOOP, 0)});
    xm::SetCell(first, 4, 3, 1, {0, 0, 0, EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_PATTERN_LOOP, 2)});
    xm::SetCell(first, 4, 4, 2, {Note(52), 2, 0, EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_NOTE_DELAY, 2)});
    xm::SetCell(first, 4, 6, 2, {Note(55), 1, 0, EFFECT_TONE_PORTAMENTO, 0x10});
    xm::SetCell(first, 4, 8, 3, {0, 0, 0, EFFECT_SPEED_TEMPO, 3});
    xm::SetCell(first, 4, 9, 3, {0, 0, 0, EFFECT_SPEED_TEMPO, 144});
    xm::SetCell(first, 4, 11, 2, {Note(57), 2, 0, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 0x21});
    xm::PatternSpec second{.rows = 8, .fullCells = true};
    for (int row = 0; row < 8; ++row) xm::SetCell(second, 4, row, row % 4, {Note(30 + 5 * row), Note(1 + row % 2), 0, 0, 0});
    song.patterns = {first, second};
    return xm::WriteXm(song);
}

// Two instruments of several samples each, chosen by note through the note
// map, with relative notes, finetune and panning; one pattern without data,
// and a header longer than usual.
inline Image Samples() {
    xm::InstrumentSpec kit;
    kit.samples.push_back(Looped(Noise(64, 20000, 3), true, LOOP_PING_PONG));
    kit.samples.push_back(Looped(Noise(33, 90, 4), false, LOOP_FORWARD));
    kit.samples.back().loopStart = 10;
    kit.samples.back().loopLength = 20;
    xm::SampleSpec high;
    high.values = Noise(50, 15000, 5);
    high.is16Bit = true;
    high.finetune = -40;
    high.panning = 20;
    high.relativeNote = 12;
    kit.samples.push_back(high);
    for (int n = 0; n < NOTE_MAP_SIZE; ++n) kit.noteSampleMap[n] = static_cast<std::uint8_t>(n / 32);
    xm::InstrumentSpec silent;
    silent.headerSize = 29;
    xm::SongSpec song;
    song.headerSize = 300;
    song.channels = 3;
    song.orders = {0, 1};
    song.bpm = 200;
    song.instruments = {kit, silent};
    xm::PatternSpec notes{.rows = 12};
    for (int row = 0; row < 12; ++row) xm::SetCell(notes, 3, row, row % 3, {Note(10 + 8 * row), Note(1 + row % 3), 0, 0, 0});
    song.patterns = {notes, {.rows = 4, .noData = true}};
    return xm::WriteXm(song);
}

inline std::vector<std::pair<std::string, Image>> All() {
    return {{"tone", Tone()}, {"noise", NoiseLoop()}, {"envelopes", Envelopes()}, {"effects", Effects()}, {"samples", Samples()}};
}

}  // namespace seeds
