// Reads an XM song image through the active data source into the song model.
#pragma once

#include "loader/song.h"

// Fills song from the active source. Returns 1 when the song is loaded and 0
// when it is not; after a failure ReleaseSong frees what was obtained.
int LoadXm(Song* song);

// Frees every block a load obtained (all of a loaded song, or the part of a
// failed load), and leaves the song empty.
void ReleaseSong(Song* song);
