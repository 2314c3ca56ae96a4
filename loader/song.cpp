// The one song the player holds, and the stand-ins for what a song lacks.
#include "loader/song.h"

Song currentSong;

const Instrument NullInstrument{};

namespace {
// NullSample's guard value with a zero on either side: the mixer's
// interpolation may touch the neighbours of the value it stands on.
std::int16_t nullSampleValues[3];
}  // namespace

Sample NullSample{0, 0, 0, 0, 0, 0, 0, 0, LOOP_NONE, nullSampleValues + 1};
