// Reads an XM song image through a data source into the song model.
#pragma once

#include "loader/song.h"
#include "loader/xm_walk.h"

struct Source;

// How an envelope of a single point is taken: the compact player's
// envelopes need two points and switch one of a single point off; the full
// mode keeps it on, a level that holds, so that a key-off releases the note
// into its fadeout as for any enveloped instrument.
enum class OnePointEnvelopes : std::uint8_t { OFF, KEPT };

// The walk's input over a source: its image from offset 0.
XmInput InputOf(Source* source);

// Fills song from the image the source holds; the walk's report says what
// the load came to (its result) and where a cut image ends.
// After a failure ReleaseSong frees what was obtained.
XmWalk LoadXm(Song* song, Source* source, PatternHeaders patternHeaders = PatternHeaders::FIXED,
                  OnePointEnvelopes onePointEnvelopes = OnePointEnvelopes::OFF);

// Frees every block a load obtained (all of a loaded song, or the part of a
// failed load), and leaves the song empty.
void ReleaseSong(Song* song);
