// Transport for a program that plays through PlayerStart and shows what is
// heard: what each ring block holds, and the seeks and mutes that the
// streaming thread takes.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/player.h"

// What a ring block holds, written when the block is rendered and read by
// other threads while the streaming thread renders on: the stream frame of
// its first frame, the seek taken last before it, and the state at its end.
struct RingBlockRecord {
    std::atomic<std::int64_t> firstFrame;
    std::atomic<std::int64_t> seek;
    PublishedState state;
};

// The records, indexed as the ring is.
extern RingBlockRecord ringRecords[RING_BLOCKS];

// A seek for the streaming thread: a frame of the stream a player gives from
// the song's start (0 or more, as ZimlaSeekTime goes there), or an order and
// row as RowSeek packs them (as ZimlaSeekOrder goes there); NO_SEEK for none.
constexpr std::int64_t NO_SEEK = -1;
constexpr std::int64_t ROW_SEEK = std::int64_t{1} << 62;
constexpr std::int64_t RowSeek(std::int32_t order, std::int32_t row) {
    return ROW_SEEK | std::int64_t{order & 0xFFFF} << 16 | (row & 0xFFFF);
}

// Moves `player` as `seek` (not NO_SEEK) asks; false when it names a place
// the song does not have (the player is then where it was, or at its end).
bool SeekPlayer(ZimlaPlayer* player, std::int64_t seek);

// Renders ring block nextBlock of the one-song player, records what it holds
// and moves nextBlock on.
void RenderRingBlock();

// Moves the one-song player as `seek` asks (NO_SEEK: where it is), as
// SeekPlayer does, and records it with the blocks rendered after.
bool TakeSeekNow(std::int64_t seek);

// Asks the streaming thread to play on from `seek`, the last call winning.
// The thread renders it from the third block after the one being heard, so
// it is heard within about 60 ms. Thread-safe.
void PlayerSeek(std::int64_t seek);

// Asks the streaming thread to silence the channels whose bits are set
// (bit 0: channel 0) and let the others be heard, from the same block a seek
// would start at: the blocks after it are rendered again from their frames.
// Thread-safe.
void PlayerMute(std::uint32_t channels);

// Called by the streaming thread with the block being heard: takes the seek
// and the mutes asked for, and then renders from the new position on.
void TakeSeek(std::int32_t cursorBlock);

// Forgets the seek and the mutes asked for before a start.
void ClearSeek();
