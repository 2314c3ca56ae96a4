// A player: one song's playback and the block being handed out, behind the
// public ZimlaPlayer handle. The one-song form keeps one of these of its own.
#pragma once

#include <cstdint>

#include "sequencer/clock.h"
#include "zimla.h"

// What ZimlaGetState works its record out from, published after each block
// as words that other threads read while the player renders on, under a
// count that is odd while they change: the clock's fields, then for each
// channel played its cell's note and instrument and its voices' targets.
// The reader does the dividing, so that a block costs the player little.
enum PublishedWord : int {
    WORD_ORDER, WORD_PATTERN, WORD_ROW, WORD_TICK, WORD_SPEED, WORD_TICK_FRAMES, WORD_RATE, WORD_CHANNELS,
    WORD_QUEUED, WORD_LEVEL_UNIT, WORD_FRAMES_LOW, WORD_FRAMES_HIGH, WORD_CHANNEL_FIRST
};
enum ChannelWord : int { WORD_CELL, WORD_LEFT, WORD_RIGHT, CHANNEL_WORDS };
struct PublishedState {
    std::atomic<std::uint32_t> sequence;
    std::atomic<std::uint32_t> words[WORD_CHANNEL_FIRST + MAX_CHANNELS * CHANNEL_WORDS];
};

struct ZimlaPlayer {
    Playback playback;
    float block[BLOCK_FRAMES * 2];  // the last mixed block, in 16-bit sample units
    std::int32_t blockFrames;       // frames of the block that hold the song
    std::int32_t taken;             // frames of the block handed out
    std::int64_t blockStart;        // the stream's frame at the block's first
    // The stream is the one a player gives from the song's start (no
    // play-from-here since), so that a seek ahead goes on from where it is.
    bool fromStart;
    // One pass, measured when first asked for: its frames (-1: no end
    // within an hour) and where the next pass starts.
    bool measured;
    std::int64_t passFrames;
    std::int32_t restartOrder, restartRow;
    PublishedState state;
};

// The rate of a zero-filled settings record.
constexpr std::int32_t DEFAULT_RATE = 44100;
constexpr std::int32_t LOWEST_RATE = ZIMLA_LOWEST_RATE;
constexpr std::int32_t HIGHEST_RATE = ZIMLA_HIGHEST_RATE;

// Loads a song into player from a source as PlayerStart names it and makes
// it ready to render from its start, at `rate` in `mode`, with `repeats` passes
// after the first (-1: without end). Returns ZIMLA_OK, or the error, with
// nothing left allocated.
std::int32_t LoadPlayer(ZimlaPlayer* player, const void* source, std::uintptr_t context, std::int32_t kind,
                        PlayMode mode, std::int32_t rate, std::int32_t repeats);

// The player's song, from its start again, in the same settings.
void RewindPlayer(ZimlaPlayer* player, PlayMode mode, std::int32_t rate, std::int32_t repeats);

// Releases the player's song; the player holds none afterwards.
void UnloadPlayer(ZimlaPlayer* player);

// Publishes the player's state, as it stands after the block mixed last, into
// `published`; the player's own record is the one ZimlaGetState reads.
void PublishPlayerState(const ZimlaPlayer* player, PublishedState* published);

// Reads a published state as ZimlaGetState gives it, from any thread.
void ReadPublishedState(const PublishedState* published, ZimlaState* state);

// Writes the player's next frames as ZimlaRender and ZimlaRenderFloat do.
std::int32_t RenderFrames(ZimlaPlayer* player, std::int16_t* out, std::int32_t frames);
std::int32_t RenderFramesFloat(ZimlaPlayer* player, float* out, std::int32_t frames);
// The same stream as the mix itself, in 16-bit sample units: for the zimla
// command, which shapes and converts it.
std::int32_t RenderFramesMix(ZimlaPlayer* player, float* out, std::int32_t frames);
