// Per-channel sequencer state and the selection of a channel's instrument
// and sample.
#pragma once

#include <cstdint>

#include "loader/song.h"

struct Voice;

// Update requests a channel collects during its tick for the voice update.
constexpr std::uint8_t UPDATE_PITCH = 0x01;
constexpr std::uint8_t UPDATE_VOLUME = 0x02;
constexpr std::uint8_t UPDATE_PANNING = 0x04;
constexpr std::uint8_t UPDATE_NEW_NOTE = 0x08;
// What a note delay withholds from the voice on the ticks before its note starts.
constexpr std::uint8_t UPDATE_ALL = UPDATE_PITCH | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_NEW_NOTE;

struct Channel {
    std::uint8_t note;           // last note taken, counted from 0; indexes noteSampleMap
    std::uint8_t flags;          // UPDATE_* requests of this tick
    std::uint8_t instrument;     // last instrument taken, counted from 0
    Voice* voice;                // the voice sounding this channel
    std::int32_t period;         // linear period; lower is higher, 64 per semitone
    std::int32_t volume;         // 0..64 (a sample default may be higher)
    std::int32_t periodDelta;    // this tick's pitch offset in period units; positive raises
    std::int32_t panning;        // 0..255, 128 centre; slides may leave the range
    std::int32_t volEnvTick;     // envelope time in ticks since the trigger
    std::int32_t volEnvPoint;    // envelope point being approached or held
    std::int32_t volEnvSlope;    // envelope change per tick, 16.16
    std::int32_t autoVibSweep;   // ticks since the trigger, capped at the sweep
    std::int32_t autoVibPos;     // vibrato waveform position, 0..255
    std::uint8_t keyOff;         // 1 once the note is released
    std::uint8_t volEnvDone;     // 1 once the envelope reached its last point
    std::int32_t volEnvValue;    // envelope level, 16.16
    std::int32_t volEnvOutput;   // envelope level, 0..64
    std::int32_t fadeoutVolume;  // 65536 full, falls after key-off
    std::int32_t notePeriod;     // period of the last note read from a cell
    std::int32_t loopRow;        // pattern-loop start row
    std::int32_t loopCount;      // pattern-loop passes still to play; 0 none
};

// The instrument and sample a channel's instrument and note select.
struct Selection {
    const Instrument* instrument;
    Sample* sample;
};
Selection SelectInstrument(const Song* song, const Channel* channel);

// Restarts the channel's instrument-driven state from a struck sample.
void TriggerInstrument(Channel* channel, const Sample* sample);
