// The later ticks of a row: what runs on over time (envelope, fadeout,
// volume-column slides, note delay, auto-vibrato). No position, speed or
// tempo changes and no new notes from the cells here.
#include "sequencer/commands.h"
#include "sequencer/sequencer.h"
#include "synth/voice.h"

void ProcessTick(Playback* playback) {
    const Song* song = &playback->song;
    const PatternCell* cells = CurrentRowCells(song);
    const int count = PlayedChannels(song);
    for (int c = 0; c < count; ++c) {
        Channel* channel = &playback->channels[c];
        const PatternCell& cell = cells[c];
        const Selection selected = SelectInstrument(song, channel);
        channel->periodDelta = 0;
        channel->flags = 0;

        if ((selected.instrument->volumeEnvelopeType & ENVELOPE_ON) && !channel->volEnvDone)
            StepEnvelope(channel, selected.instrument);
        if (channel->keyOff) StepFadeout(channel, selected.instrument);

        // Later-tick slides limit only in the direction they move: a sample
        // default above 64 slides down to 0 without first dropping to 64.
        const int x = LowNibble(cell.volumeColumn);
        switch (HighNibble(cell.volumeColumn)) {
        case VOLUME_SLIDE_DOWN:
            channel->volume = std::max(channel->volume - x, 0);
            channel->flags |= UPDATE_VOLUME;
            break;
        case VOLUME_SLIDE_UP:
            channel->volume = std::min(channel->volume + x, 64);
            channel->flags |= UPDATE_VOLUME;
            break;
        case VOLUME_PANNING_SLIDE_LEFT:
        case VOLUME_PANNING_SLIDE_RIGHT:
            SlidePanning(channel, cell.volumeColumn);
            break;
        default:
            break;
        }

        if (IsNoteDelay(cell)) {
            if (song->tick == LowNibble(cell.parameter)) {
                // The delayed note starts now, and replaces whatever the steps
                // above did for the old one.
                TriggerInstrument(channel, selected.sample);
                channel->flags |= UPDATE_PITCH | UPDATE_NEW_NOTE;
                channel->period = channel->notePeriod;
                ApplyVolumeColumn(channel, cell.volumeColumn);
            } else {
                channel->flags &= ~UPDATE_ALL;
            }
        }

        StepAutoVibrato(channel, selected.instrument);
        UpdateVoice(&playback->synth, channel, selected.sample, song);
    }
}
