// The voice mixer: resamples every active voice into the float block.
#pragma once

constexpr int RAMP_FRAMES = 128;

// Adds frameCount frames of every active voice to destination (left, right
// interleaved) and advances the voices by as many frames.
void MixVoices(float* destination, int frameCount);
