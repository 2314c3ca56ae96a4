// Channel records and the rule that picks a channel's instrument and sample.
#include "sequencer/channel.h"

#include "sequencer/lookups.h"

Selection SelectInstrument(const Song* song, const Channel* channel) {
    if (channel->instrument >= song->instrumentCount) return {&NullInstrument, &NullSample};
    const Instrument* instrument = &song->instruments[channel->instrument];
    return {instrument, SampleForNote(instrument, channel->note)};
}

void TriggerInstrument(Channel* channel, const Sample* sample) {
    channel->volume = sample->volume;
    channel->panning = sample->panning;
    channel->volEnvOutput = 64;
    channel->fadeoutVolume = 65536;
    // volEnvValue is kept: until the first point is reached the envelope
    // carries on from the level the previous note left.
    channel->volEnvTick = 0;
    channel->volEnvPoint = 0;
    channel->volEnvSlope = 0;
    channel->autoVibSweep = 0;
    channel->autoVibPos = 0;
    channel->keyOff = 0;
    channel->volEnvDone = 0;
    channel->flags |= UPDATE_VOLUME | UPDATE_PANNING;
}
