// Transport: what each ring block holds, and seeking and muting on the
// streaming thread through the one-song player's handle.
#include "player/transport.h"

#include <algorithm>

RingBlockRecord ringRecords[RING_BLOCKS];

namespace {
std::atomic<std::int64_t> seekRequest{NO_SEEK};
std::atomic<std::uint32_t> muteRequest{0};
// The seek taken last, recorded with every block rendered after it.
std::int64_t seekTaken = NO_SEEK;
// Blocks after the one being heard that may already be in the device's
// hands: the callback takes up to 1,024 frames past the reported position.
constexpr std::int32_t SEEK_LEAD_BLOCKS = 3;

void SetMutes(std::uint32_t channels) {
    for (int c = 0; c < MAX_CHANNELS; ++c) ZimlaMute(&songPlayer, c, static_cast<std::int32_t>(channels >> c & 1));
}
}  // namespace

void RenderRingBlock() {
    const std::int32_t block = nextBlock.load(std::memory_order_relaxed);
    RingBlockRecord* record = &ringRecords[block];
    record->firstFrame.store(songPlayer.blockStart + songPlayer.taken, std::memory_order_relaxed);
    record->seek.store(seekTaken, std::memory_order_relaxed);
    std::int16_t* out = &OutputRing[block * BLOCK_FRAMES * 2];
    // A player that repeats without end fills every block; one that ended
    // leaves silence.
    const std::int32_t written = RenderFrames(&songPlayer, out, BLOCK_FRAMES);
    std::fill(out + written * 2, out + BLOCK_FRAMES * 2, std::int16_t{0});
    PublishPlayerState(&songPlayer, &record->state);
    // Release: the streaming thread may read the index after the block is written.
    nextBlock.store(block + 1 == RING_BLOCKS ? 0 : block + 1, std::memory_order_release);
}

bool SeekPlayer(ZimlaPlayer* player, std::int64_t seek) {
    if (seek & ROW_SEEK)
        return ZimlaSeekOrder(player, static_cast<std::int32_t>(seek >> 16 & 0xFFFF),
                              static_cast<std::int32_t>(seek & 0xFFFF)) == 1;
    return ZimlaSeekTime(player, static_cast<double>(seek) / player->playback.song.rate) == 1;
}

bool TakeSeekNow(std::int64_t seek) {
    seekTaken = seek;
    return seek == NO_SEEK || SeekPlayer(&songPlayer, seek);
}

void PlayerSeek(std::int64_t seek) { seekRequest.store(seek); }

void PlayerMute(std::uint32_t channels) { muteRequest.store(channels); }

void ClearSeek() {
    seekRequest.store(NO_SEEK);
    muteRequest.store(0);
    seekTaken = NO_SEEK;
    SetMutes(0);
}

void TakeSeek(std::int32_t cursorBlock) {
    const std::int64_t seek = seekRequest.exchange(NO_SEEK);
    const std::uint32_t muted = muteRequest.load();
    const bool remix = muted != songPlayer.playback.synth.mutedChannels;
    if (seek == NO_SEEK && !remix) return;
    const std::int32_t landing = (cursorBlock + SEEK_LEAD_BLOCKS) % RING_BLOCKS;
    SetMutes(muted);
    if (seek != NO_SEEK) {
        TakeSeekNow(seek);
    } else if (songPlayer.fromStart) {
        // The frames the landing block held, now with the new mutes. After
        // a play-from-here the frames have no place in that stream, and the
        // mutes are heard from the blocks not yet rendered.
        ZimlaSeekTime(&songPlayer, static_cast<double>(ringRecords[landing].firstFrame.load(std::memory_order_relaxed)) /
                                       songPlayer.playback.song.rate);
    } else {
        return;
    }
    nextBlock.store(landing, std::memory_order_relaxed);
}
