// The record the tests play their songs in, and the steps they take with it:
// loading an image as PlayerStart loads a memory image, resetting it as a
// player starts, and rendering its blocks as the one-song player does.
#pragma once

#include <cstdint>
#include <vector>

#include "player/source.h"
#include "sequencer/clock.h"
#include "synth/mixer.h"
#include "synth/mixer_kernels.h"
#include "zimla.h"

inline Playback testPlayback;
inline Song& testSong = testPlayback.song;

// The test record's voices back to their start, with the compact mode's
// levels at 44,100 Hz.
inline Synth* ResetTestSynth(std::int32_t levelUnit = COMPACT_LEVEL_UNIT) {
    ResetVoices(&testPlayback.synth, PLAYER_RATE);
    SetMixLevels(&testPlayback.synth, levelUnit, PLAYER_RATE);
    return &testPlayback.synth;
}

inline int LoadImage(const std::vector<std::uint8_t>& image, PlayMode mode = PlayMode::COMPACT) {
    return LoadFromSource(&testSong, image.data(), image.size(), SOURCE_MEMORY, mode) == LoadResult::LOADED ? 1 : 0;
}

// As the one-song form starts a loaded song: 44,100 Hz, repeating without end.
inline void ResetTestPlayback(PlayMode mode = PlayMode::COMPACT, std::int32_t rate = PLAYER_RATE) {
    ResetPlayback(&testPlayback, mode, rate, -1);
}

// The next block of the test song in 16-bit samples, and its mix before the
// conversion.
inline std::vector<std::int16_t> RenderTestBlock(std::vector<float>* mixed = nullptr) {
    std::vector<float> mix(BLOCK_FRAMES * 2);
    MixBlock(&testPlayback, mix.data());
    std::vector<std::int16_t> block(BLOCK_FRAMES * 2);
    ConvertBlock(block.data(), mix.data(), BLOCK_FRAMES * 2);
    if (mixed) *mixed = mix;
    return block;
}
