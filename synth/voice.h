// Voices: sounding instances of samples, and the update that carries a
// channel's requests into its voice.
#pragma once

#include <algorithm>
#include <cstdint>

#include "loader/song.h"

struct Channel;

constexpr int VOICE_COUNT = 64;  // channel n owns voices n and n + 32

struct Voice {
    std::int32_t index;          // own number in Synth::voices
    std::int32_t volume;         // 0..128; 0 once released
    // 0..255, 255 fully left, as the compact mode has always played it (the
    // file's panning is 0 fully left); the full mode sets the targets itself,
    // from the file's panning, and leaves pan alone.
    std::int32_t pan;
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
    // The mixer's guess at the steps of a turn of the voice's loop, less one,
    // and the frames it has played since the last boundary: only a guess,
    // which it checks (mixer.cpp, Stepping).
    std::int64_t fewestSteps;
    std::int32_t framesIntoTurn;
    // The pitch the step was last worked out for, 4608 - period + period
    // delta, while stepFromPitch is set: an unchanged pitch keeps its step
    // without the exponential, which a tick of one frame cannot afford.
    std::int64_t stepPitch;
    bool stepFromPitch;
    // Synth::widening as the compact mode last worked the targets out with.
    std::int32_t targetWidening;
};

// How the mixer reads a sample between its values: linearly, as the tracker
// does (the player's own bytes), or, for listening, by a four-point cubic or
// a sixteen-point windowed sinc (synth/mixer_quality.h).
enum class Interpolation : std::uint8_t { LINEAR, CUBIC, SINC };

// One song's voices and what the mixer needs to play them at its output
// rate and level unit.
struct Synth {
    Voice voices[VOICE_COUNT];
    // The mixer's piece arithmetic keeps only the low 8 bits of the whole
    // step, so steps stay below 256 samples per frame: the 32.32 step of
    // 256 x rate - 1 Hz.
    std::uint64_t highestStep;
    std::int32_t rampFrames;   // frames a level ramp takes
    // Bit n: channel n's voices (n and n + 32) are heard at level 0. Kept
    // when the voices are reset, so that a mute holds across seeks.
    std::uint32_t mutedChannels;
    // The stereo separation less 100 percent: -100 plays every voice in the
    // centre, 0 as the song pans it, 100 twice as far from the centre (held
    // at the sides). Kept, as the interpolation is, when the voices are
    // reset; a zeroed record plays as written, linearly.
    std::int32_t widening;
    Interpolation interpolation;
    float levelToGain;         // the gain of one level
    double gainToLevels;       // its reciprocal, in double
    float levelToRampStep;     // a ramp's gain change per frame for each level it moves
};

// The frames a level ramp takes at an output rate: 128 at 44,100 Hz, and
// the same 2.9 ms at any other, so that a note's attack and a volume change
// sound alike whatever the rate.
constexpr std::int32_t RampFramesAt(std::int32_t rate) {
    return static_cast<std::int32_t>((std::int64_t{128} * rate + 22050) / 44100);
}

// Puts every voice back to its start state, for output at `rate` frames a
// second.
void ResetVoices(Synth* synth, std::int32_t rate);

// The frequency in Hz of a pitch sixtyFourths 64ths of a semitone above
// period 4608 (8363 Hz): 13.375 x 2^(semitones / 12) x 8363 / 13.375 rounded
// halves to even, as extended precision gives it on every processor, held to
// 100 .. 256 x 44,100 - 1 Hz (the voice update holds it to the rate's
// range). The twelfth is the single-precision 0.0833333358.
std::int64_t FrequencyOfPitch(std::int64_t sixtyFourths);

// Starts the sample from its beginning on the sounding voice, or on its
// partner while the sounding one, still busy, fades out; the levels ramp in
// from silence. Returns the voice that now sounds.
Voice* StartNote(Synth* synth, Voice** sounding, Sample* sample);

// Sets the voice's 32.32 step per output frame, held to the steps the mixer
// plays exactly (2^-24 up to the synth's highest step). Inline: a tick of
// one frame sets every voice's step in every frame.
inline void SetVoiceStep(const Synth* synth, Voice* voice, std::uint64_t step) {
    // The mixer plans pieces with the step in 2^-24 sample units; below one
    // such unit (0.0026 Hz) it would plan with a stand-in.
    constexpr std::uint64_t lowest = std::uint64_t{1} << 8;
    step = std::clamp(step, lowest, synth->highestStep);
    voice->stepFromPitch = false;
    voice->stepInteger = static_cast<std::uint32_t>(step >> 32);
    voice->stepFraction = static_cast<std::uint32_t>(step);
}

// Carries the channel's update requests of this tick into its voice.
void UpdateVoice(Synth* synth, Channel* channel, Sample* sample, const Song* song);
