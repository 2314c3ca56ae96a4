// The one-song form of the pull interface: the player's handles over the
// one player it shares with PlayerStart, at 44,100 Hz, repeating without end.
#include "player/player.h"
#include "zimla.h"

namespace {
bool loaded = false;  // songPlayer holds a song that PlayerLoad loaded
}  // namespace

std::int32_t PlayerLoad(const void* image, std::uintptr_t size, std::int32_t flags) {
    PlayerStop();
    PlayerUnload();
    if (image == nullptr || (flags & ~PLAYER_FULL) != 0) return 0;
    const PlayMode mode = flags & PLAYER_FULL ? PlayMode::FULL : PlayMode::COMPACT;
    if (LoadPlayer(&songPlayer, image, size, SOURCE_MEMORY, mode, PLAYER_RATE, -1) != ZIMLA_OK) return 0;
    loaded = true;
    return 1;
}

std::int32_t PlayerRender(std::int16_t* out, std::int32_t frames) {
    if (!loaded) return 0;
    return RenderFrames(&songPlayer, out, frames);
}

void PlayerPosition(std::int32_t* order, std::int32_t* row) { ZimlaPosition(&songPlayer, order, row); }

void PlayerUnload() {
    if (!loaded) return;
    loaded = false;
    UnloadPlayer(&songPlayer);
    nextBlock.store(0);
    songPlayer.playback.position.store({0, 0}, std::memory_order_relaxed);
}
