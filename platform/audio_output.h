// The audio output's rates, and why the output could not be opened, for the
// programs that say so: the library itself prints nothing.
#pragma once

#include "zimla.h"

// Frames per second of the one-song form's output: 16-bit stereo, left first.
constexpr int OUTPUT_RATE = PLAYER_RATE;
// The rates an output may be opened at: those the player renders.
constexpr int LOWEST_OUTPUT_RATE = ZIMLA_LOWEST_RATE;
constexpr int HIGHEST_OUTPUT_RATE = ZIMLA_HIGHEST_RATE;

// The reason the last failed waveOutOpen gave, as one line of text; empty
// when no open has failed.
const char* AudioOutputError();
