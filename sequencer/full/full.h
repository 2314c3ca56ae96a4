// The full mode: every XM command as Fasttracker 2 plays it, beside the
// compact routines and sharing their clock, channels, voices and mixer.
#pragma once

#include "loader/song.h"
#include "sequencer/playback.h"

// The full mode's tick: the row tick with its jumps, breaks, loops and
// delays, or a later tick, then the tick counter moves on. FULL_MODE's tick.
void BeginFullTick(Playback* playback);

// Whether the full mode plays an effect column command or a volume-column
// byte: every XM command Fasttracker 2 plays. The rest (the filter, E8x,
// EFx, letters XM does not define) the tracker ignores too.
bool FullModePlaysEffect(std::uint8_t effect, std::uint8_t parameter);
bool FullModePlaysVolumeCommand(std::uint8_t value);
