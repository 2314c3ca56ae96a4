// The full mode's channel records and the small steps every effect uses.
#include "sequencer/full/full_channel.h"

#include <algorithm>

#include "sequencer/commands.h"
#include "sequencer/full/full_effects.h"
#include "sequencer/full/periods.h"

std::uint8_t Remembered(std::uint8_t* memory, std::uint8_t parameter) {
    if (parameter != 0) *memory = parameter;
    return *memory;
}

void MoveBasePeriod(FullChannel* channel, std::int32_t by) {
    // The tracker keeps the period in 16 bits and compares it signed, so a
    // slide down that steps past 32767 escapes the bound and wraps round.
    std::int32_t period = (channel->basePeriod + by) & 0xffff;
    const std::int16_t signedPeriod = static_cast<std::int16_t>(period);
    if (by < 0 && signedPeriod < LOWEST_PERIOD) period = LOWEST_PERIOD;
    if (by > 0 && signedPeriod > HIGHEST_PERIOD) period = HIGHEST_PERIOD;
    channel->basePeriod = period;
    channel->outPeriod = period;
}

void ApplyColumnVolumeOrPanning(FullChannel* channel, std::uint8_t volumeByte) {
    if (IsSetVolume(volumeByte))
        SetChannelVolume(channel, volumeByte - VOLUME_SET_LOWEST);
    else if (HighNibble(volumeByte) == VOLUME_SET_PANNING)
        channel->panning = LowNibble(volumeByte) << 4;
}
