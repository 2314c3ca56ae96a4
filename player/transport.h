// Transport for a program that plays through PlayerStart and shows what is
// heard: the song clock as it stood at the end of each ring block, and a
// jump to another order that the streaming thread takes.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/player.h"

// The song clock at the end of a rendered ring block, read whole by other
// threads while the streaming thread renders on. Aligned to its size, so
// that the atomic is lock-free under clang too (as for SongPosition).
struct alignas(8) BlockClock {
    std::uint8_t order;           // order position
    std::uint8_t speed;           // ticks per row, at most 255 shown
    std::uint16_t row;            // row within the pattern
    std::uint16_t tick;           // tick within the row
    std::uint16_t framesPerTick;  // at most 65535 shown
};
static_assert(sizeof(BlockClock) == 8);

// The clock after each ring block, indexed as the ring is.
extern std::atomic<BlockClock> ringClocks[RING_BLOCKS];

// Renders ring block nextBlock of the one-song player, records its clock and
// moves nextBlock on.
void RenderRingBlock();

// Asks the streaming thread to play order position `order` (held within the
// song) from its first row. The thread renders it from the third block after
// the one being heard, so it is heard within about 60 ms. Thread-safe.
void PlayerSeek(std::int32_t order);

// Called by the streaming thread with the block being heard: takes a seek
// that was asked for, and then renders from the new position on.
void TakeSeek(std::int32_t cursorBlock);

// Forgets a seek asked for before a start.
void ClearSeek();
