// The tick work on the channels: row ticks, later ticks, the volume
// envelope with fadeout, and the auto-vibrato.
#pragma once

#include <cstdint>

#include "loader/song.h"
#include "sequencer/channel.h"

// Row tick: reads the current row into the channels and updates the voices.
void ProcessRow(Song* song);

// Row-tick meaning of a cell's volume column.
void ApplyVolumeColumn(Channel* channel, std::uint8_t volumeByte);

// Every other tick of a row: slides, envelope, fadeout, note delay, vibrato.
void ProcessTick(Song* song);

// Advances the channel's volume envelope by one tick.
void StepEnvelope(Channel* channel, const Instrument* instrument);

// One tick of fadeout for a released note.
void StepFadeout(Channel* channel, const Instrument* instrument);

// Adds this tick's auto-vibrato offset to the channel's periodDelta.
void StepAutoVibrato(Channel* channel, const Instrument* instrument);
