// Points the data source at a song image held by the test, as PlayerStart
// does for a memory image.
#pragma once

#include <cstdint>
#include <vector>

#include "player/source.h"

inline void UseMemorySource(const std::vector<std::uint8_t>& image) {
    sourceState.size = static_cast<std::int32_t>(image.size());
    sourceState.position = 0;
    sourceState.context = image.size();
    activeSource = memorySourceOps;
    activeSource.open(image.data());
}
