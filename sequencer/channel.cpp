// Channel records and the rule that picks a channel's instrument and sample.
#include "sequencer/channel.h"

Channel channels[MAX_CHANNELS];

Selection SelectInstrument(const Song* song, const Channel* channel) {
    if (channel->instrument >= song->instrumentCount) return {&NullInstrument, &NullSample};
    const Instrument* instrument = &song->instruments[channel->instrument];
    // The note map covers notes 1..96 only; any other note plays nothing.
    if (channel->note >= NOTE_MAP_SIZE) return {instrument, &NullSample};
    const std::uint8_t slot = instrument->noteSampleMap[channel->note];
    if (slot >= MAX_SAMPLES_PER_INSTRUMENT) return {instrument, &NullSample};
    return {instrument, instrument->samples[slot]};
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
