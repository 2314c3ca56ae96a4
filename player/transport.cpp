// Transport: the clock of each ring block, and seeking on the streaming thread.
#include "player/transport.h"

#include <algorithm>

#include "synth/mixer_kernels.h"

std::atomic<BlockClock> ringClocks[RING_BLOCKS];

namespace {
// An order position asked for, or -1.
std::atomic<std::int32_t> seekRequest{-1};
// Blocks after the one being heard that may already be in the device's
// hands: the callback takes up to 1,024 frames past the reported position.
constexpr std::int32_t SEEK_LEAD_BLOCKS = 3;
}  // namespace

void RenderRingBlock() {
    const std::int32_t block = nextBlock.load(std::memory_order_relaxed);
    MixBlock(&songPlayer.playback, songPlayer.block);
    ConvertBlock(&OutputRing[block * BLOCK_FRAMES * 2], songPlayer.block, BLOCK_FRAMES * 2);
    const Song& song = songPlayer.playback.song;
    ringClocks[block].store({static_cast<std::uint8_t>(song.order),
                             static_cast<std::uint8_t>(std::clamp(song.speed, 0, 255)),
                             static_cast<std::uint16_t>(song.row), static_cast<std::uint16_t>(song.tick),
                             static_cast<std::uint16_t>(std::min<std::uint32_t>(song.samplesPerTick, 0xFFFF))},
                            std::memory_order_relaxed);
    // Release: the streaming thread may read the index after the block is written.
    nextBlock.store(block + 1 == RING_BLOCKS ? 0 : block + 1, std::memory_order_release);
}

void PlayerSeek(std::int32_t order) { seekRequest.store(std::max(order, 0)); }

void ClearSeek() { seekRequest.store(-1); }

void TakeSeek(std::int32_t cursorBlock) {
    const std::int32_t order = seekRequest.exchange(-1);
    if (order < 0) return;
    Playback* playback = &songPlayer.playback;
    SeekToOrder(playback, std::min<std::int32_t>(order, playback->song.songLength - 1));
    nextBlock.store((cursorBlock + SEEK_LEAD_BLOCKS) % RING_BLOCKS, std::memory_order_relaxed);
}
