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

// What each mode plays: one row per command, with the name zimla info gives
// it where a mode does not play it. A command a mode does not play leaves
// the cell as if the column were empty.
struct Command {
    std::uint8_t lowest, highest;  // the effect byte, the sub-command or the volume-column byte, lowest to highest
    const char* name;
    bool compact;  // the compact mode plays it
    bool full;     // the full mode plays it (every command Fasttracker 2 plays)
};

// The effect column by effect byte; tone portamento in the compact mode
// plays only in that the note and instrument stay.
inline constexpr Command EFFECT_COMMANDS[] = {
    {EFFECT_ARPEGGIO, EFFECT_ARPEGGIO, "arpeggio", false, true},
    {EFFECT_PORTAMENTO_UP, EFFECT_PORTAMENTO_UP, "portamento up", false, true},
    {EFFECT_PORTAMENTO_DOWN, EFFECT_PORTAMENTO_DOWN, "portamento down", false, true},
    {EFFECT_TONE_PORTAMENTO, EFFECT_TONE_PORTAMENTO, "tone portamento: pitch slide not played", false, true},
    {EFFECT_VIBRATO, EFFECT_VIBRATO, "vibrato", false, true},
    {EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE,
     "tone portamento + volume slide: neither slide played", false, true},
    {EFFECT_VIBRATO_VOLUME_SLIDE, EFFECT_VIBRATO_VOLUME_SLIDE, "vibrato + volume slide", false, true},
    {EFFECT_TREMOLO, EFFECT_TREMOLO, "tremolo", false, true},
    {EFFECT_SET_PANNING, EFFECT_SET_PANNING, "set panning", false, true},
    {EFFECT_SAMPLE_OFFSET, EFFECT_SAMPLE_OFFSET, "sample offset", false, true},
    {EFFECT_VOLUME_SLIDE, EFFECT_VOLUME_SLIDE, "volume slide", false, true},
    {EFFECT_POSITION_JUMP, EFFECT_POSITION_JUMP, "position jump", false, true},
    {EFFECT_SET_VOLUME, EFFECT_SET_VOLUME, "set volume", false, true},
    {EFFECT_PATTERN_BREAK, EFFECT_PATTERN_BREAK, "pattern break", false, true},
    {EFFECT_EXTENDED, EFFECT_EXTENDED, "extended", true, true},  // by sub-command, below
    {EFFECT_SPEED_TEMPO, EFFECT_SPEED_TEMPO, "set speed or tempo", true, true},
    {EFFECT_GLOBAL_VOLUME, EFFECT_GLOBAL_VOLUME, "set global volume", false, true},
    {EFFECT_GLOBAL_VOLUME_SLIDE, EFFECT_GLOBAL_VOLUME_SLIDE, "global volume slide", false, true},
    {EFFECT_KEY_OFF, EFFECT_KEY_OFF, "key off", true, true},
    {EFFECT_ENVELOPE_POSITION, EFFECT_ENVELOPE_POSITION, "set envelope position", false, true},
    {EFFECT_PANNING_SLIDE, EFFECT_PANNING_SLIDE, "panning slide", false, true},
    {EFFECT_MULTI_RETRIGGER, EFFECT_MULTI_RETRIGGER, "multi retrigger", false, true},
    {EFFECT_TREMOR, EFFECT_TREMOR, "tremor", false, true},
    {EFFECT_EXTRA_FINE_PORTAMENTO, EFFECT_EXTRA_FINE_PORTAMENTO, "extra fine portamento", false, true},  // X1x and X2x
};

// The sub-commands of Exy, by the parameter's high nibble.
inline constexpr Command EXTENDED_COMMANDS[] = {
    {EXTENDED_FILTER, EXTENDED_FILTER, "filter", false, false},
    {EXTENDED_FINE_PORTAMENTO_UP, EXTENDED_FINE_PORTAMENTO_UP, "fine portamento up", false, true},
    {EXTENDED_FINE_PORTAMENTO_DOWN, EXTENDED_FINE_PORTAMENTO_DOWN, "fine portamento down", false, true},
    {EXTENDED_GLISSANDO, EXTENDED_GLISSANDO, "glissando control", false, true},
    {EXTENDED_VIBRATO_WAVEFORM, EXTENDED_VIBRATO_WAVEFORM, "vibrato control", false, true},
    {EXTENDED_FINETUNE, EXTENDED_FINETUNE, "set finetune", false, true},
    {EXTENDED_PATTERN_LOOP, EXTENDED_PATTERN_LOOP, "pattern loop", true, true},
    {EXTENDED_TREMOLO_WAVEFORM, EXTENDED_TREMOLO_WAVEFORM, "tremolo control", false, true},
    {EXTENDED_SET_PANNING, EXTENDED_SET_PANNING, "set panning (coarse)", false, false},
    {EXTENDED_RETRIGGER, EXTENDED_RETRIGGER, "retrigger note", false, true},
    {EXTENDED_FINE_VOLUME_UP, EXTENDED_FINE_VOLUME_UP, "fine volume slide up", false, true},
    {EXTENDED_FINE_VOLUME_DOWN, EXTENDED_FINE_VOLUME_DOWN, "fine volume slide down", false, true},
    {EXTENDED_NOTE_CUT, EXTENDED_NOTE_CUT, "note cut", false, true},
    {EXTENDED_NOTE_DELAY, EXTENDED_NOTE_DELAY, "note delay", true, true},
    {EXTENDED_PATTERN_DELAY, EXTENDED_PATTERN_DELAY, "pattern delay", false, true},
    {EXTENDED_INVERT_LOOP, EXTENDED_INVERT_LOOP, "invert loop", false, false},
};

// The volume column by byte. The tracker takes the bytes below the volumes
// as nothing, those between the volumes and the commands not at all.
inline constexpr Command VOLUME_COMMANDS[] = {
    {0x00, 0x00, "nothing", true, true},
    {0x01, VOLUME_SET_LOWEST - 1, "not a volume command", false, true},
    {VOLUME_SET_LOWEST, VOLUME_SET_HIGHEST, "set volume", true, true},
    {VOLUME_SET_HIGHEST + 1, (VOLUME_SLIDE_DOWN << 4) - 1, "not a volume command", false, false},
    {VOLUME_SLIDE_DOWN << 4, VOLUME_SLIDE_DOWN << 4 | 0xf, "volume slide down", true, true},
    {VOLUME_SLIDE_UP << 4, VOLUME_SLIDE_UP << 4 | 0xf, "volume slide up", true, true},
    {VOLUME_FINE_SLIDE_DOWN << 4, VOLUME_FINE_SLIDE_DOWN << 4 | 0xf, "fine volume slide down", true, true},
    {VOLUME_FINE_SLIDE_UP << 4, VOLUME_FINE_SLIDE_UP << 4 | 0xf, "fine volume slide up", true, true},
    {VOLUME_VIBRATO_SPEED << 4, VOLUME_VIBRATO_SPEED << 4 | 0xf, "set vibrato speed", false, true},
    {VOLUME_VIBRATO << 4, VOLUME_VIBRATO << 4 | 0xf, "vibrato", false, true},
    {VOLUME_SET_PANNING << 4, VOLUME_SET_PANNING << 4 | 0xf, "set panning", true, true},
    {VOLUME_PANNING_SLIDE_LEFT << 4, VOLUME_PANNING_SLIDE_LEFT << 4 | 0xf, "panning slide left", true, true},
    {VOLUME_PANNING_SLIDE_RIGHT << 4, VOLUME_PANNING_SLIDE_RIGHT << 4 | 0xf, "panning slide right", true, true},
    {VOLUME_TONE_PORTAMENTO << 4, 0xff, "tone portamento: pitch slide not played", false, true},
};

// What no mode plays: an empty effect (arpeggio without notes), a letter XM
// does not define, the Xxy sub-commands beyond 1 and 2.
inline constexpr Command NO_EFFECT = {0, 0, "no effect", true, true};
inline constexpr Command UNDEFINED_EFFECT = {0, 0xff, "not an XM effect", false, false};
inline constexpr Command UNDEFINED_EXTRA_FINE = {0, 0xf, "extra fine portamento", false, false};

constexpr const Command& CommandIn(const auto& table, std::uint8_t value, const Command& otherwise) {
    for (const Command& command : table)
        if (value >= command.lowest && value <= command.highest) return command;
    return otherwise;
}

// The command of an effect byte and its parameter: Exy by its sub-command,
// Xxy played only as X1x and X2x.
constexpr const Command& EffectCommand(std::uint8_t effect, std::uint8_t parameter) {
    if (effect == EFFECT_ARPEGGIO && parameter == 0) return NO_EFFECT;
    if (effect == EFFECT_EXTENDED) return CommandIn(EXTENDED_COMMANDS, static_cast<std::uint8_t>(HighNibble(parameter)), UNDEFINED_EFFECT);
    const Command& command = CommandIn(EFFECT_COMMANDS, effect, UNDEFINED_EFFECT);
    if (effect == EFFECT_EXTRA_FINE_PORTAMENTO && HighNibble(parameter) != EXTRA_FINE_PORTAMENTO_UP &&
        HighNibble(parameter) != EXTRA_FINE_PORTAMENTO_DOWN)
        return UNDEFINED_EXTRA_FINE;
    return command;
}

constexpr const Command& VolumeCommand(std::uint8_t volumeByte) { return CommandIn(VOLUME_COMMANDS, volumeByte, NO_EFFECT); }
