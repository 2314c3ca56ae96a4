// The interpolations for listening, beside the linear one the tracker plays:
// a four-point cubic and a sixteen-point windowed sinc. Each frame's value is
// an integer sum of sample values times fixed-point weights, and the gains
// go on in double in a fixed order, so that every processor and every
// kernel set gives the same floats. Internal to the mixer and its tests.
#pragma once

#include <cstdint>

#include "synth/mixer_kernels.h"
#include "synth/voice.h"

// The sample as the taps see it beyond the piece being mixed: its values and
// the part the voice plays (as the mixer's region holds it, the loop within
// the values), so that a tap past a boundary reads the value the voice hears
// on the other side of it. 8-bit values are read as the kernels read them.
template <typename Value>
struct TapSource {
    const Value* data;
    std::int64_t length;     // values in data; no tap reads outside 0 .. length - 1
    std::int64_t loopStart;
    std::int64_t loopEnd;    // at most length
    std::uint8_t loopType;   // LOOP_FORWARD, LOOP_PING_PONG or LOOP_NONE (silence past the end)
};

// Works out the weights of an interpolation, once, so that the first block
// mixed with it does not (a few milliseconds for the sinc).
void PrepareInterpolation(Interpolation kind);

// Adds the piece's frames of a voice as the kernels of mixer_kernels.h do,
// with the ramp's gains (steps of 0 for constant gains), reading the values
// through source; leaves the piece's position after the last frame. Assumes
// the piece stays on one side of the boundary the mixer planned it against;
// reads nothing outside the sample's values, whatever the position.
template <typename Value>
void MixInterpolated(Interpolation kind, const TapSource<Value>& source, MixPieceOf<Value>* piece,
                     const GainRamp& ramp);

