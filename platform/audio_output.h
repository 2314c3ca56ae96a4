// The audio output's rate, which every stream the player renders has, and
// why the output could not be opened, for the programs that say so: the
// library itself prints nothing.
#pragma once

#include "zimla.h"

// Frames per second of the output: 16-bit stereo, left first.
constexpr int OUTPUT_RATE = PLAYER_RATE;

// The reason the last failed waveOutOpen gave, as one line of text; empty
// when no open has failed.
const char* AudioOutputError();
