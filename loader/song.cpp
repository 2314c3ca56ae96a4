// The stand-ins for what a song lacks.
#include "loader/song.h"

const Instrument NullInstrument{};

namespace {
// NullSample's guard value with a zero on either side: the mixer's
// interpolation may touch the neighbours of the value it stands on.
std::int16_t nullSampleValues[3];
}  // namespace

Sample NullSample{0, 0, 0, 0, 0, 0, 0, 0, LOOP_NONE, nullSampleValues + 1, nullptr};

void SongNameOf(const std::uint8_t* image, std::size_t size, char name[SONG_NAME_SIZE + 1]) {
    std::size_t length = 0;
    for (std::size_t i = SONG_NAME_OFFSET; i < SONG_NAME_OFFSET + SONG_NAME_SIZE && i < size && image[i] != 0; ++i)
        name[length++] = image[i] >= 0x20 && image[i] < 0x7f ? static_cast<char>(image[i]) : '?';
    while (length > 0 && name[length - 1] == ' ') --length;
    name[length] = 0;
}
