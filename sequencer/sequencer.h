// The tick work on the channels: row ticks, later ticks, the volume
// envelope with fadeout, and the auto-vibrato.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "loader/song.h"
#include "sequencer/channel.h"
#include "sequencer/lookups.h"
#include "sequencer/playback.h"

// Effect E, sub-command D: the cell's note starts on a later tick.
bool IsNoteDelay(const PatternCell& cell);

// Running sums that a malformed song can drive without end (a panning slide
// on every tick, an envelope segment that never reaches its next point) stop
// at the ends of the 32-bit range instead of overflowing.
constexpr std::int32_t SaturateInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Row tick: reads the current row into the channels and updates the voices.
void ProcessRow(Playback* playback);

// Row-tick meaning of a cell's volume column.
void ApplyVolumeColumn(Channel* channel, std::uint8_t volumeByte);

// Volume-column panning slide (VOLUME_PANNING_SLIDE_LEFT or _RIGHT in the
// byte's high nibble), on the row tick and later ticks alike. The stored
// panning is not limited (the voice update limits what it uses), so a slide
// back needs as many steps as went past the edge.
void SlidePanning(Channel* channel, std::uint8_t volumeByte);

// Every other tick of a row: slides, envelope, fadeout, note delay, vibrato.
void ProcessTick(Playback* playback);

// Advances the channel's volume envelope by one tick.
void StepEnvelope(Channel* channel, const Instrument* instrument);

// One tick of fadeout for a released note.
void StepFadeout(Channel* channel, const Instrument* instrument);

// Adds this tick's auto-vibrato offset to the channel's periodDelta.
void StepAutoVibrato(Channel* channel, const Instrument* instrument);
