// Reads an XM song image through a data source into the song model.
#pragma once

#include "loader/song.h"

struct Source;

// How a pattern header's stated length is taken: the compact player always
// reads the usual 9 bytes and goes on right after them; the full mode, as
// Fasttracker 2, goes on where the stated length ends.
enum class PatternHeaders : std::uint8_t { FIXED, STATED };

// How an envelope of a single point is taken: the compact player's
// envelopes need two points and switch one of a single point off; the full
// mode keeps it on, a level that holds, so that a key-off releases the note
// into its fadeout as for any enveloped instrument.
enum class OnePointEnvelopes : std::uint8_t { OFF, KEPT };

// What a load came to: a song, or why there is none.
enum class LoadResult : std::uint8_t {
    LOADED,
    NOT_XM,                 // no XM ID text at the start
    CUT_SHORT,              // the image ends inside the header, before anything plays
    CHANNELS_OUT_OF_RANGE,  // a channel count of 0 or above 32
    TOO_MANY_SAMPLES,       // an instrument with more than 16 samples
    NO_MEMORY,              // a block the song needs could not be obtained
};

// Fills song from the source, which is read from its current position.
// After a failure ReleaseSong frees what was obtained.
LoadResult LoadXm(Song* song, Source* source, PatternHeaders patternHeaders = PatternHeaders::FIXED,
                  OnePointEnvelopes onePointEnvelopes = OnePointEnvelopes::OFF);

// Frees every block a load obtained (all of a loaded song, or the part of a
// failed load), and leaves the song empty.
void ReleaseSong(Song* song);
