// The volume envelope (16.16 line segments through up to 12 points, with
// sustain and loop) and the fadeout of released notes.
#include "sequencer/sequencer.h"

namespace {

// A point index the instrument does not hold (only a loop start at or past
// the point count leads there): the envelope ends at the level it has.
void EndAtCurrentLevel(Channel* channel) {
    channel->volEnvOutput = channel->volEnvValue >> 16;
    channel->volEnvDone = 1;
}

}  // namespace

void StepEnvelope(Channel* channel, const Instrument* instrument) {
    channel->flags |= UPDATE_VOLUME;
    const EnvelopePoint* points = instrument->volumeEnvelope;
    const int count = std::min<int>(instrument->volumePointCount, ENVELOPE_POINTS);
    const std::uint8_t type = instrument->volumeEnvelopeType;
    int p = channel->volEnvPoint;
    if (p >= count) {
        EndAtCurrentLevel(channel);
        return;
    }

    if (channel->volEnvTick != points[p].tick) {
        // Between points. With point ticks that do not increase the next
        // point is never met and the line runs on; it stops at the 32-bit
        // limits rather than wrap.
        channel->volEnvValue = SaturateInt32(std::int64_t{channel->volEnvValue} + channel->volEnvSlope);
        channel->volEnvOutput = channel->volEnvValue >> 16;
        channel->volEnvTick = SaturateInt32(std::int64_t{channel->volEnvTick} + 1);
        return;
    }

    // The loop test comes first: the loop end's own value is never output.
    if ((type & ENVELOPE_LOOP) && p == instrument->volumeLoopEnd) {
        p = instrument->volumeLoopStart;
        channel->volEnvPoint = p;
        if (p >= count) {
            EndAtCurrentLevel(channel);
            return;
        }
        channel->volEnvTick = points[p].tick;
    }
    channel->volEnvOutput = points[p].value;
    if (p == count - 1) {
        channel->volEnvDone = 1;
        return;
    }
    if ((type & ENVELOPE_SUSTAIN) && p == instrument->volumeSustainPoint && !channel->keyOff) return;

    // Next segment. Worked in 64 bits: point values are 16-bit, so a value
    // of 32768 or more would not fit 16.16 in 32 bits.
    const EnvelopePoint& from = points[p];
    const EnvelopePoint& to = points[p + 1];
    const int span = to.tick - from.tick;
    const std::int64_t rise = (std::int64_t{to.value} - from.value) * 65536;
    channel->volEnvSlope = span == 0 ? 0 : SaturateInt32(rise / span);
    channel->volEnvValue = SaturateInt32(std::int64_t{from.value} * 65536);
    channel->volEnvPoint = p + 1;
    channel->volEnvTick += 1;  // equals a 16-bit point tick here, so it cannot overflow
}

void StepFadeout(Channel* channel, const Instrument* instrument) {
    channel->fadeoutVolume = std::max(channel->fadeoutVolume - instrument->fadeout, 0);
    channel->flags |= UPDATE_VOLUME;
}
