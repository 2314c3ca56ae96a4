// One song's playback: the loaded song with its clock, the channels, the
// voices, and the mode it plays in. Every routine of the sequencer takes it
// by pointer, so that any number of songs play at once, each in its own
// record.
#pragma once

#include <atomic>
#include <cstdint>

#include "loader/song.h"
#include "sequencer/channel.h"
#include "sequencer/full/full_channel.h"
#include "sequencer/mode.h"
#include "synth/voice.h"

// A song position, published whole: other threads read it while the
// rendering thread moves on. Aligned to its size, so that the atomic is one
// lock-free 64-bit access with every compiler (clang calls libatomic for a
// less aligned one).
struct alignas(8) SongPosition {
    std::int32_t order;
    std::int32_t row;
};

// Where a jump queued from outside the song is taken.
enum class QueuedAt : std::uint8_t { NEXT_ROW, PATTERN_END };

struct Playback {
    Song song;                       // the model and the clock's fields
    const ModeOps* mode;
    Channel channels[MAX_CHANNELS];  // the compact mode's channels
    FullPlayback full;               // the full mode's channels and row flow
    Synth synth;
    std::int32_t repeats;            // passes after the first, as set; -1 without end
    std::int32_t passesLeft;         // passes to play after the current one; -1 without end
    bool ended;                      // the last pass is over: nothing more is mixed
    std::int32_t queuedOrder;        // order to jump to at the boundary queuedAt names; -1 none
    QueuedAt queuedAt;
    // The song's position at the end of the last mixed block.
    std::atomic<SongPosition> position;
};
