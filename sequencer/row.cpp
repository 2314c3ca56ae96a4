// The row tick: takes the row's notes and instruments into the channels and
// interprets the volume column and the row-time effects.
#include <cstddef>

#include "sequencer/clock.h"
#include "sequencer/commands.h"
#include "sequencer/sequencer.h"
#include "synth/voice.h"

namespace {

std::int32_t LimitVolume(std::int32_t volume) { return std::clamp(volume, 0, 64); }

void PatternLoop(Song* song, Channel* channel, int count) {
    if (count == 0) {
        channel->loopRow = song->row;
        return;
    }
    if (channel->loopCount == 0) channel->loopCount = count;
    else channel->loopCount -= 1;
    if (channel->loopCount != 0) song->pendingRow = channel->loopRow;
}

}  // namespace

bool IsNoteDelay(const PatternCell& cell) {
    return cell.effect == EFFECT_EXTENDED && HighNibble(cell.parameter) == EXTENDED_NOTE_DELAY;
}

void SlidePanning(Channel* channel, std::uint8_t volumeByte) {
    const int x = LowNibble(volumeByte);
    const int amount = HighNibble(volumeByte) == VOLUME_PANNING_SLIDE_LEFT ? -x : x;
    channel->panning = SaturateInt32(std::int64_t{channel->panning} + amount);
    channel->flags |= UPDATE_PANNING;
}

void ApplyVolumeColumn(Channel* channel, std::uint8_t volumeByte) {
    const int x = LowNibble(volumeByte);
    if (volumeByte >= VOLUME_SET_LOWEST && volumeByte <= VOLUME_SET_HIGHEST)
        channel->volume = volumeByte - VOLUME_SET_LOWEST;
    switch (HighNibble(volumeByte)) {
    case VOLUME_SLIDE_DOWN:
    case VOLUME_FINE_SLIDE_DOWN:
        channel->volume = LimitVolume(channel->volume - x);
        break;
    case VOLUME_SLIDE_UP:
    case VOLUME_FINE_SLIDE_UP:
        channel->volume = LimitVolume(channel->volume + x);
        break;
    case VOLUME_SET_PANNING:
        channel->panning = x * 16;
        channel->flags |= UPDATE_PANNING;
        break;
    case VOLUME_PANNING_SLIDE_LEFT:
    case VOLUME_PANNING_SLIDE_RIGHT:
        SlidePanning(channel, volumeByte);
        break;
    case VOLUME_TONE_PORTAMENTO:
        // Tone portamento: a note in the same cell changes pitch only.
        channel->flags &= ~UPDATE_NEW_NOTE;
        break;
    default:
        break;
    }
}

void ProcessRow(Playback* playback) {
    Song* song = &playback->song;
    song->pendingOrder = -1;
    song->pendingRow = -1;
    const PatternCell* cells = CurrentRowCells(song);
    const int count = PlayedChannels(song);
    for (int c = 0; c < count; ++c) {
        Channel* channel = &playback->channels[c];
        const PatternCell& cell = cells[c];
        const bool portamento =
            cell.effect == EFFECT_TONE_PORTAMENTO || cell.effect == EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE;
        const bool hasNote = cell.note != 0 && cell.note != NOTE_KEY_OFF;

        if (!portamento) {
            if (cell.instrument != 0) channel->instrument = cell.instrument - 1;
            if (hasNote) channel->note = cell.note - 1;
        }
        const Selection selected = SelectInstrument(song, channel);

        // A note delay puts these back: the row tick must not be heard.
        const std::int32_t period = channel->period;
        const std::int32_t volume = channel->volume;
        const std::int32_t panning = channel->panning;
        channel->flags = 0;

        if (hasNote) {
            // Songs without the linear-frequency flag are played with the
            // linear table too: it is the only one the player has.
            const std::uint8_t realNote = static_cast<std::uint8_t>(cell.note - 1 + selected.sample->relativeNote);
            channel->notePeriod = LinearNotePeriod(realNote, selected.sample->finetune);
            if (!portamento) channel->period = channel->notePeriod;
            channel->flags |= UPDATE_NEW_NOTE;
        }
        channel->periodDelta = 0;
        channel->flags |= UPDATE_PITCH | UPDATE_VOLUME;

        if (cell.instrument != 0) TriggerInstrument(channel, selected.sample);
        ApplyVolumeColumn(channel, cell.volumeColumn);
        if (cell.note == NOTE_KEY_OFF || cell.effect == EFFECT_KEY_OFF) channel->keyOff = 1;

        if (selected.instrument->volumeEnvelopeType & ENVELOPE_ON) {
            if (!channel->volEnvDone) StepEnvelope(channel, selected.instrument);
        } else if (channel->keyOff) {
            channel->volEnvOutput = 0;  // without an envelope a release cuts the note
        }
        if (channel->keyOff) StepFadeout(channel, selected.instrument);

        if (cell.effect == EFFECT_EXTENDED && HighNibble(cell.parameter) == EXTENDED_PATTERN_LOOP) {
            PatternLoop(song, channel, LowNibble(cell.parameter));
        } else if (IsNoteDelay(cell)) {
            channel->flags &= ~UPDATE_ALL;
            channel->period = period;
            channel->volume = volume;
            channel->panning = panning;
        } else if (cell.effect == EFFECT_SPEED_TEMPO) {
            if (cell.parameter < SPEED_TEMPO_LOWEST_BPM) song->speed = cell.parameter;
            else SetTempoBpm(song, cell.parameter);
        }

        StepAutoVibrato(channel, selected.instrument);
        UpdateVoice(&playback->synth, channel, selected.sample, song);
    }
}
