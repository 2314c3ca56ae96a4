// The command sets a song can be played with, and what each plays its own
// way: chosen once when a song starts, read through the table ever after.
#pragma once

#include <cstdint>

#include "loader/xm_loader.h"
#include "sequencer/commands.h"

struct Playback;

// The player's compact set, or every XM command as Fasttracker 2 plays it.
enum class PlayMode : std::uint8_t { COMPACT, FULL };

struct ModeOps {
    // Puts the mode's own state back to the song's start, after the shared reset.
    void (*reset)(Playback* playback);
    // Runs the sequencer for the tick that begins now (the row tick with its
    // jumps, or a later tick) and moves the tick counter on.
    void (*tick)(Playback* playback);
    // Whether the tick now due starts the song over, ending a pass: in the
    // compact mode the row after the last order; in the full mode a row the
    // pass has played already, reached by a jump back or the restart.
    bool (*passEnds)(const Playback* playback);
    // A jump made from outside the song (a seek): what the row being left
    // had set in motion is dropped.
    void (*dropRowFlow)(Playback* playback);
    std::int32_t levelUnit;               // voice levels per unit gain
    PatternHeaders patternHeaders;        // how the loader takes a pattern header's stated length
    OnePointEnvelopes onePointEnvelopes;  // whether the loader keeps an envelope of a single point
    bool Command::*plays;                 // the column of the command table that says what the mode plays
};

extern const ModeOps COMPACT_MODE;
extern const ModeOps FULL_MODE;

// The table of `mode`, from the modes the build has: both (sequencer/modes.cpp),
// or in the smallest demo's build the compact mode alone
// (sequencer/compact_only.cpp).
const ModeOps* ModeOpsOf(PlayMode mode);
