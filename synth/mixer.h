// The voice mixer: resamples every active voice into the float block.
#pragma once

#include <cstdint>

struct Synth;
struct Voice;

// Voice levels per unit gain: the compact mode's 255, and the full mode's
// 256 times finer steps, which quiet notes and slow envelopes need.
constexpr std::int32_t COMPACT_LEVEL_UNIT = 255;
constexpr std::int32_t FULL_LEVEL_UNIT = 255 * 256;

// Sets the level unit of the voices' targets and levels and the ramps'
// length at the output rate, for a song about to play.
void SetMixLevels(Synth* synth, std::int32_t levelsPerUnitGain, std::int32_t rate);

// A ping-pong loop's boundary, for the mixer and its tests: where a voice
// at the 32.32 position, moving backward or forward, lies once reflected at
// the boundary it crossed (loopEnd after moving forward, loopStart after
// moving backward, in whole samples) and, as often as it takes, at the other
// one, until it is inside the loop; and which way it then moves.
struct LoopReflection {
    std::int64_t position;
    bool backward;
};
LoopReflection ReflectIntoPingPongLoop(std::int64_t position, bool backward, std::int64_t loopStart,
                                       std::int64_t loopEnd);

// Works out the levels a voice's last ramp piece reached, where the mixer
// left them until needed (Voice::unsettledFrames).
void SettleLevels(const Synth* synth, Voice* voice);

// Adds frameCount frames of every active voice to destination (left, right
// interleaved) and advances the voices by as many frames; with a null
// destination only advances them, exactly as mixing would.
void MixVoices(Synth* synth, float* destination, int frameCount);
