// The XM command set: the numbers a cell's effect byte and volume-column
// byte hold, named once for the sequencer, the tools and the tests.
#pragma once

#include <cstdint>

// Effect column: the effect byte; letters from G on count on from F.
constexpr std::uint8_t EFFECT_ARPEGGIO = 0x00;                      // 0xy
constexpr std::uint8_t EFFECT_PORTAMENTO_UP = 0x01;                 // 1xx
constexpr std::uint8_t EFFECT_PORTAMENTO_DOWN = 0x02;               // 2xx
constexpr std::uint8_t EFFECT_TONE_PORTAMENTO = 0x03;               // 3xx
constexpr std::uint8_t EFFECT_VIBRATO = 0x04;                       // 4xy
constexpr std::uint8_t EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE = 0x05;  // 5xy
constexpr std::uint8_t EFFECT_VIBRATO_VOLUME_SLIDE = 0x06;          // 6xy
constexpr std::uint8_t EFFECT_TREMOLO = 0x07;                       // 7xy
constexpr std::uint8_t EFFECT_SET_PANNING = 0x08;                   // 8xx
constexpr std::uint8_t EFFECT_SAMPLE_OFFSET = 0x09;                 // 9xx
constexpr std::uint8_t EFFECT_VOLUME_SLIDE = 0x0A;                  // Axy
constexpr std::uint8_t EFFECT_POSITION_JUMP = 0x0B;                 // Bxx
constexpr std::uint8_t EFFECT_SET_VOLUME = 0x0C;                    // Cxx
constexpr std::uint8_t EFFECT_PATTERN_BREAK = 0x0D;                 // Dxx
constexpr std::uint8_t EFFECT_EXTENDED = 0x0E;                      // Exy: sub-command x below
constexpr std::uint8_t EFFECT_SPEED_TEMPO = 0x0F;                   // Fxx
constexpr std::uint8_t EFFECT_GLOBAL_VOLUME = 0x10;                 // Gxx
constexpr std::uint8_t EFFECT_GLOBAL_VOLUME_SLIDE = 0x11;           // Hxy
constexpr std::uint8_t EFFECT_KEY_OFF = 0x14;                       // Kxx
constexpr std::uint8_t EFFECT_ENVELOPE_POSITION = 0x15;             // Lxx
constexpr std::uint8_t EFFECT_PANNING_SLIDE = 0x19;                 // Pxy
constexpr std::uint8_t EFFECT_MULTI_RETRIGGER = 0x1B;               // Rxy
constexpr std::uint8_t EFFECT_TREMOR = 0x1D;                        // Txy
constexpr std::uint8_t EFFECT_EXTRA_FINE_PORTAMENTO = 0x21;         // Xxy: 1 up, 2 down
constexpr std::uint8_t EFFECT_COUNT = 0x24;                         // effect bytes that have a letter (0..Z)

// Fxx below this sets the speed in ticks per row, from it the tempo in BPM.
constexpr std::uint8_t SPEED_TEMPO_LOWEST_BPM = 0x20;

// Sub-commands of Exy, the parameter's high nibble.
constexpr std::uint8_t EXTENDED_FILTER = 0x0;
constexpr std::uint8_t EXTENDED_FINE_PORTAMENTO_UP = 0x1;
constexpr std::uint8_t EXTENDED_FINE_PORTAMENTO_DOWN = 0x2;
constexpr std::uint8_t EXTENDED_GLISSANDO = 0x3;
constexpr std::uint8_t EXTENDED_VIBRATO_WAVEFORM = 0x4;
constexpr std::uint8_t EXTENDED_FINETUNE = 0x5;
constexpr std::uint8_t EXTENDED_PATTERN_LOOP = 0x6;
constexpr std::uint8_t EXTENDED_TREMOLO_WAVEFORM = 0x7;
constexpr std::uint8_t EXTENDED_SET_PANNING = 0x8;
constexpr std::uint8_t EXTENDED_RETRIGGER = 0x9;
constexpr std::uint8_t EXTENDED_FINE_VOLUME_UP = 0xA;
constexpr std::uint8_t EXTENDED_FINE_VOLUME_DOWN = 0xB;
constexpr std::uint8_t EXTENDED_NOTE_CUT = 0xC;
constexpr std::uint8_t EXTENDED_NOTE_DELAY = 0xD;
constexpr std::uint8_t EXTENDED_PATTERN_DELAY = 0xE;
constexpr std::uint8_t EXTENDED_INVERT_LOOP = 0xF;

// Sub-commands of Xxy.
constexpr std::uint8_t EXTRA_FINE_PORTAMENTO_UP = 0x1;
constexpr std::uint8_t EXTRA_FINE_PORTAMENTO_DOWN = 0x2;

// Volume column: 0x10..0x50 set the volume to the byte - 0x10; from 0x60
// on the high nibble is the command and the low nibble x its parameter.
constexpr std::uint8_t VOLUME_SET_LOWEST = 0x10;
constexpr std::uint8_t VOLUME_SET_HIGHEST = 0x50;
constexpr bool IsSetVolume(std::uint8_t volumeByte) {
    return volumeByte >= VOLUME_SET_LOWEST && volumeByte <= VOLUME_SET_HIGHEST;
}
constexpr std::uint8_t VOLUME_SLIDE_DOWN = 0x6;
constexpr std::uint8_t VOLUME_SLIDE_UP = 0x7;
constexpr std::uint8_t VOLUME_FINE_SLIDE_DOWN = 0x8;
constexpr std::uint8_t VOLUME_FINE_SLIDE_UP = 0x9;
constexpr std::uint8_t VOLUME_VIBRATO_SPEED = 0xA;
constexpr std::uint8_t VOLUME_VIBRATO = 0xB;  // sets the depth and vibrates
constexpr std::uint8_t VOLUME_SET_PANNING = 0xC;
constexpr std::uint8_t VOLUME_PANNING_SLIDE_LEFT = 0xD;
constexpr std::uint8_t VOLUME_PANNING_SLIDE_RIGHT = 0xE;
constexpr std::uint8_t VOLUME_TONE_PORTAMENTO = 0xF;

// The two parts of a parameter byte.
constexpr int HighNibble(std::uint8_t value) { return value >> 4; }
constexpr int LowNibble(std::uint8_t value) { return value & 0x0f; }
