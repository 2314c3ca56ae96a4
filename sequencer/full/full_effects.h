// The routines the full mode's row tick and later ticks share: starting and
// releasing notes, and the effects that run on both kinds of tick.
#pragma once

#include <algorithm>

#include "loader/song.h"
#include "sequencer/full/full_channel.h"

constexpr std::int32_t VOLUME_MAX = 64;
constexpr std::int32_t PANNING_RIGHT = 255;

// A parameter of 0 takes the remembered one; any other is remembered.
std::uint8_t Remembered(std::uint8_t* memory, std::uint8_t parameter);

// Sets the volume, held to 0..64, as the note's base and heard volume.
inline void SetChannelVolume(FullChannel* channel, std::int32_t volume) {
    channel->baseVolume = std::clamp(volume, 0, VOLUME_MAX);
    channel->outVolume = channel->baseVolume;
}

// Slides the base period up to the slide bounds; the heard pitch follows.
void MoveBasePeriod(FullChannel* channel, std::int32_t by);

// A volume-column set volume or set panning, which note delays and
// retriggers apply again; the other commands are left alone.
void ApplyColumnVolumeOrPanning(FullChannel* channel, std::uint8_t volumeByte);

// Starts a note as the tracker does for a cell's note (1..96; 0 retriggers
// the current one): selects the instrument's sample, sets the period, the
// sample's defaults and finetune, and requests the trigger. A note the
// table does not hold leaves everything as it was.
void StartFullNote(const Song* song, FullChannel* channel, int note, std::uint8_t effect, std::uint8_t parameter);

// An instrument number: the current sample's volume and panning again.
void ResetVolumes(FullChannel* channel);

// An instrument number with a note: envelopes, fadeout, auto-vibrato and
// the vibrato and tremolo positions start over.
void RestartInstrument(FullChannel* channel);

// A key-off: releases the envelopes; without a volume envelope the note is
// silenced at once.
void ReleaseNote(FullChannel* channel);

// Effects of the later ticks, also run by the volume column.
void Vibrato(FullChannel* channel);
void TonePortamento(const Song* song, FullChannel* channel);
void SlideVolume(FullChannel* channel, std::uint8_t parameter);
void MultiRetrigger(const Song* song, FullChannel* channel, std::uint8_t parameter);

// Row tick and later ticks of the full mode, channel by channel.
void FullRowTick(Song* song, FullPlayback* full);
void FullLaterTick(Song* song, FullPlayback* full);

// Whether the song uses the linear frequency table.
inline bool LinearPeriods(const Song* song) { return song->flags & SONG_LINEAR_FREQUENCIES; }
