// Voices: sounding instances of samples, and the update that carries a
// channel's requests into its voice.
#pragma once

#include <algorithm>
#include <cstdint>

#include "loader/song.h"
#include "platform/audio_output.h"

struct Channel;

constexpr int VOICE_COUNT = 64;  // channel n owns voices n and n + 32

struct Voice {
    std::int32_t index;          // own number in VoicePool
    std::int32_t volume;         // 0..128; 0 once released
    std::int32_t pan;            // 0..255; 255 is fully left
    Sample* sample;              // null: free
    std::int32_t leftTarget;     // level the left side is to reach, volume x pan / 255
    std::int32_t rightTarget;    // volume x (255 - pan) / 255
    std::int32_t position;       // whole part of the 32.32 position in data
    std::uint32_t fraction;      // fractional part, 2^-32 units
    std::uint32_t stepFraction;  // fractional part of the 32.32 step per frame
    std::uint32_t stepInteger;   // whole part of the step
    std::int32_t direction;      // 0 forward, 1 backward
    std::int32_t leftRampTarget;   // leftTarget as the mixer last took it over
    std::int32_t rightRampTarget;  // rightTarget as the mixer last took it over
    std::int32_t leftLevel;      // level heard now, same scale as the targets
    std::int32_t rightLevel;
    float leftRampStep;          // gain change per ramp frame
    float rightRampStep;
    std::int32_t rampFrames;     // frames left in the ramp; 0 none
    // Frames of the last ramp piece whose end levels are not worked out yet:
    // the levels are still those it started from (SettleLevels). At ticks
    // of one frame a released voice is overwritten by its partner's copy
    // before its levels are read again, so they are worked out when needed.
    std::int32_t unsettledFrames;
    // The pitch the step was last worked out for, 4608 - period + period
    // delta, while stepFromPitch is set: an unchanged pitch keeps its step
    // without the exponential, which a tick of one frame cannot afford.
    std::int64_t stepPitch;
    bool stepFromPitch;
};

extern Voice VoicePool[VOICE_COUNT];

// Puts every voice back to its start state.
void ResetVoices();

// The frequency in Hz, within the playable range, of a pitch sixtyFourths
// 64ths of a semitone above period 4608 (8363 Hz): 13.375 x 2^(semitones /
// 12) x 8363 / 13.375 rounded halves to even, as extended precision gives it
// on every processor. The twelfth is the single-precision 0.0833333358.
std::int64_t FrequencyOfPitch(std::int64_t sixtyFourths);

// Starts the sample from its beginning on the sounding voice, or on its
// partner while the sounding one, still busy, fades out; the levels ramp in
// from silence. Returns the voice that now sounds.
Voice* StartNote(Voice** sounding, Sample* sample);

// The mixer's piece arithmetic keeps only the low 8 bits of the whole step,
// so steps must stay below 256 samples per frame: 256 x OUTPUT_RATE - 1 Hz.
constexpr std::int64_t HIGHEST_FREQUENCY = 256 * OUTPUT_RATE - 1;

// Sets the voice's 32.32 step per output frame, held to the steps the mixer
// plays exactly (2^-24 up to just below 256 samples a frame). Inline: a tick
// of one frame sets every voice's step in every frame.
inline void SetVoiceStep(Voice* voice, std::uint64_t step) {
    // The mixer plans pieces with the step in 2^-24 sample units; below one
    // such unit (0.0026 Hz) it would plan with a stand-in.
    constexpr std::uint64_t lowest = std::uint64_t{1} << 8;
    constexpr std::uint64_t highest = (std::uint64_t{HIGHEST_FREQUENCY / OUTPUT_RATE} << 32) +
                                      ((HIGHEST_FREQUENCY % OUTPUT_RATE) << 32) / OUTPUT_RATE;
    step = std::clamp(step, lowest, highest);
    voice->stepFromPitch = false;
    voice->stepInteger = static_cast<std::uint32_t>(step >> 32);
    voice->stepFraction = static_cast<std::uint32_t>(step);
}

// Carries the channel's update requests of this tick into its voice.
void UpdateVoice(Channel* channel, Sample* sample, const Song* song);
