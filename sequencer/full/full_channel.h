// The full mode's channel and song state: what Fasttracker 2 keeps for each
// channel (the note's pitch, volume and panning at their several stages,
// every effect's memory, envelopes, auto-vibrato) and for the song (jumps,
// breaks, pattern delays).
#pragma once

#include <cstdint>

#include "loader/song.h"

struct Voice;

// Requests a channel collects during a tick for its voice.
constexpr std::uint8_t REQUEST_TRIGGER = 0x01;  // start the sample at startOffset

constexpr std::int32_t FADEOUT_START = 65536;  // the loader's fadeout steps are on this scale

// Envelope state, for the volume and the panning envelope alike.
struct EnvelopeState {
    std::int32_t tick;   // ticks since the trigger, 16-bit as in the tracker; 65535 just before the first
    std::int32_t point;  // point being approached or held
    std::int32_t value;  // level, 8 fractional bits: 0..64 x 256
    std::int32_t step;   // change per tick, same scale
};

struct FullChannel {
    Voice* voice;                    // the voice sounding this channel
    const Instrument* instrument;    // instrument of the last note started; NullInstrument before one
    Sample* sample;                  // sample of the last note started; NullSample before one
    std::uint8_t instrumentNumber;   // last instrument number read, 1..128; 0 none yet
    std::uint8_t requests;           // FULL_* of this tick

    // The row's cell, kept for the later ticks of the row.
    PatternCell cell;

    // Pitch, in the song's period units (linear: 64 per semitone; Amiga:
    // the tracker's periods, 1712 for C-4); lower is higher.
    std::int8_t relativeNote;     // of the current sample
    std::int8_t finetune;         // of the current sample or from E5x, -128..127
    std::int32_t basePeriod;      // the note's period as slides leave it
    std::int32_t outPeriod;       // after arpeggio, vibrato and glissando
    std::int32_t targetPeriod;    // where tone portamento glides
    std::uint8_t portaDirection;  // 0 there, 1 up in period, 2 down in period
    std::uint32_t startOffset;    // sample value the next trigger starts at

    // Volume 0..64 and panning 0..255 (0 full left, 255 full right).
    std::int32_t baseVolume;      // as set and slid
    std::int32_t outVolume;       // after tremolo, tremor, cuts
    std::int32_t panning;
    std::int32_t sampleVolume;    // defaults of the current sample, restored by an instrument number
    std::int32_t samplePanning;

    // Effect memories, as the parameters were given.
    std::uint8_t portaUpMemory, portaDownMemory;          // 1xx, 2xx
    std::int32_t tonePortaSpeed;                          // 3xx x 4 or volume column Fx x 64
    std::uint8_t vibratoSpeed, vibratoDepth;              // 4xy: speed x 4, depth
    std::uint8_t vibratoPosition;                         // 0..255, the sign in the top bit
    std::uint8_t tremoloSpeed, tremoloDepth, tremoloPosition;
    std::uint8_t waveControl;                             // E4x low nibble, E7x high nibble
    std::uint8_t glissando;                               // E3x
    std::uint8_t volumeSlideMemory;                       // Axy, shared by 5xy and 6xy
    std::uint8_t fineUpMemory, fineDownMemory;            // E1x, E2x
    std::uint8_t extraFineUpMemory, extraFineDownMemory;  // X1x, X2x
    std::uint8_t fineVolumeUpMemory, fineVolumeDownMemory;  // EAx, EBx
    std::uint8_t globalSlideMemory;                       // Hxy
    std::uint8_t panSlideMemory;                          // Pxy
    std::uint8_t offsetMemory;                            // 9xx
    std::uint8_t retrigInterval, retrigVolume;            // Rxy: y and x
    std::uint8_t retrigCount;                             // ticks since the last retrigger
    std::uint8_t tremorMemory;                            // Txy
    std::uint8_t tremorState;                             // top bit: sounding; low bits: ticks left

    // Pattern loop (E6x).
    std::int32_t loopRow;
    std::int32_t loopCount;

    // Envelopes, fadeout and auto-vibrato of the instrument.
    bool sustained;                 // the note is held: not released by a key-off
    EnvelopeState volumeEnvelope;
    EnvelopeState panningEnvelope;
    std::int32_t fadeout;           // FADEOUT_START, falls after the release
    std::int32_t fadeoutSpeed;
    std::uint8_t autoVibPosition;
    std::int32_t autoVibDepth;      // depth now, 8 fractional bits
    std::int32_t autoVibSweep;      // depth added per tick; 0 once full
};

// The song-wide state of the full mode beside the shared clock fields.
struct FullSong {
    std::int32_t breakRow;        // row the next pattern starts at (Dxx, or left by a loop)
    std::int32_t jumpOrder;       // Bxx: the order the next row is in; -1 the next one
    bool jump;                    // Bxx or Dxx: the next row is in another order
    bool loopJump;                // E6x: the next row is breakRow of this pattern
    std::int32_t patternDelay;    // EEx of this row: repeats to add
    std::int32_t delayRepeats;    // repeats of this row still to play
    bool repeatedRow;             // the row tick now is a repeat of a delayed row
    bool passEnds;                // the next row was played before in this pass
};

// The full mode's part of a song's playback.
struct FullPlayback {
    FullChannel channels[MAX_CHANNELS];
    FullSong flow;
    // The rows this pass has played, one bit per order position and row, so
    // that a jump back to one of them ends the pass.
    std::uint64_t playedRows[ORDER_TABLE_SIZE * xmfile::MAX_ROWS / 64];
};
