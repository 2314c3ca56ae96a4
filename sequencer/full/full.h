// The full mode: every XM command as Fasttracker 2 plays it, beside the
// compact routines and sharing their clock, channels, voices and mixer.
#pragma once

#include "loader/song.h"
#include "sequencer/playback.h"

// The full mode's tick: the row tick with its jumps, breaks, loops and
// delays, or a later tick, then the tick counter moves on. FULL_MODE's tick.
void BeginFullTick(Playback* playback);
