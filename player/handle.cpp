// Players behind handles: each song in a record of its own, from the heap
// when it opens and never again until it closes, so that rendering calls
// no allocator. A render call hands out what is left of the last mixed
// block before it mixes the next, so the stream does not depend on how the
// calls are split.
#include "player/handle.h"

#include <algorithm>
#include <new>

#include "platform/win32.h"
#include "player/source.h"
#include "synth/mixer_kernels.h"

namespace {

std::int32_t ErrorOf(LoadResult result) {
    switch (result) {
        case LoadResult::LOADED: return ZIMLA_OK;
        case LoadResult::NOT_XM: return ZIMLA_ERROR_NOT_XM;
        case LoadResult::CUT_SHORT: return ZIMLA_ERROR_CUT_SHORT;
        case LoadResult::CHANNELS_OUT_OF_RANGE:
        case LoadResult::TOO_MANY_SAMPLES: return ZIMLA_ERROR_OUT_OF_RANGE;
        case LoadResult::NO_MEMORY: return ZIMLA_ERROR_NO_MEMORY;
    }
    return ZIMLA_ERROR_NOT_XM;
}

// The frames the caller may take from the block now, after mixing the next
// one when the last is all handed out.
std::int32_t FramesReady(ZimlaPlayer* player) {
    if (player->taken == player->blockFrames && !player->playback.ended) {
        player->blockFrames = MixBlock(&player->playback, player->block);
        player->taken = 0;
    }
    return player->blockFrames - player->taken;
}

// Hands out up to `frames` frames, each stretch by `put` (out, first
// float, count of floats).
template <typename Sample, typename Put>
std::int32_t HandOut(ZimlaPlayer* player, Sample* out, std::int32_t frames, Put put) {
    if (player == nullptr || out == nullptr || frames <= 0) return 0;
    std::int32_t written = 0;
    while (written < frames) {
        const std::int32_t ready = FramesReady(player);
        if (ready == 0) break;
        const std::int32_t n = std::min(frames - written, ready);
        put(out + written * 2, &player->block[player->taken * 2], n * 2);
        written += n;
        player->taken += n;
    }
    return written;
}

}  // namespace

std::int32_t LoadPlayer(ZimlaPlayer* player, const void* source, std::uintptr_t context, std::int32_t kind,
                        PlayMode mode, std::int32_t rate, std::int32_t passes) {
    const LoadResult result = LoadFromSource(&player->playback.song, source, context, kind, mode);
    if (result != LoadResult::LOADED) {
        ReleaseSong(&player->playback.song);
        return ErrorOf(result);
    }
    RewindPlayer(player, mode, rate, passes);
    return ZIMLA_OK;
}

void RewindPlayer(ZimlaPlayer* player, PlayMode mode, std::int32_t rate, std::int32_t passes) {
    ResetPlayback(&player->playback, mode, rate, passes);
    player->blockFrames = 0;
    player->taken = 0;
}

void UnloadPlayer(ZimlaPlayer* player) { ReleaseSong(&player->playback.song); }

std::int32_t RenderFrames(ZimlaPlayer* player, std::int16_t* out, std::int32_t frames) {
    return HandOut(player, out, frames, [](std::int16_t* to, const float* from, int count) { ConvertBlock(to, from, count); });
}

std::int32_t RenderFramesFloat(ZimlaPlayer* player, float* out, std::int32_t frames) {
    // A power of two: the scaled floats convert back exactly.
    return HandOut(player, out, frames, [](float* to, const float* from, int count) {
        for (int i = 0; i < count; ++i) to[i] = from[i] * 0x1p-15f;
    });
}

ZimlaPlayer* ZimlaOpen(const void* image, std::uintptr_t size, const ZimlaSettings* settings, std::int32_t* error) {
    std::int32_t ignored = ZIMLA_OK;
    if (error == nullptr) error = &ignored;
    const ZimlaSettings chosen = settings ? *settings : ZimlaSettings{};
    const std::int32_t rate = chosen.rate == 0 ? DEFAULT_RATE : chosen.rate;
    if (rate < LOWEST_RATE || rate > HIGHEST_RATE || (chosen.mode != ZIMLA_FULL && chosen.mode != ZIMLA_COMPACT) ||
        chosen.repeats < -1) {
        *error = ZIMLA_ERROR_SETTINGS;
        return nullptr;
    }
    if (image == nullptr) {
        *error = ZIMLA_ERROR_NOT_XM;
        return nullptr;
    }
    if (size > 0x7fffffff) {
        *error = ZIMLA_ERROR_TOO_LARGE;
        return nullptr;
    }
    void* memory = LocalAlloc(LMEM_FIXED, sizeof(ZimlaPlayer));
    if (memory == nullptr) {
        *error = ZIMLA_ERROR_NO_MEMORY;
        return nullptr;
    }
    auto* player = new (memory) ZimlaPlayer{};
    const PlayMode mode = chosen.mode == ZIMLA_COMPACT ? PlayMode::COMPACT : PlayMode::FULL;
    *error = LoadPlayer(player, image, size, SOURCE_MEMORY, mode, rate, chosen.repeats);
    if (*error != ZIMLA_OK) {
        player->~ZimlaPlayer();
        LocalFree(memory);
        return nullptr;
    }
    return player;
}

std::int32_t ZimlaRender(ZimlaPlayer* player, std::int16_t* out, std::int32_t frames) {
    return RenderFrames(player, out, frames);
}

std::int32_t ZimlaRenderFloat(ZimlaPlayer* player, float* out, std::int32_t frames) {
    return RenderFramesFloat(player, out, frames);
}

void ZimlaPosition(const ZimlaPlayer* player, std::int32_t* order, std::int32_t* row) {
    const SongPosition position =
        player ? player->playback.position.load(std::memory_order_relaxed) : SongPosition{0, 0};
    if (order) *order = position.order;
    if (row) *row = position.row;
}

void ZimlaClose(ZimlaPlayer* player) {
    if (player == nullptr) return;
    UnloadPlayer(player);
    player->~ZimlaPlayer();
    LocalFree(player);
}

const char* ZimlaErrorText(std::int32_t error) {
    switch (error) {
        case ZIMLA_OK: return "no error";
        case ZIMLA_ERROR_NOT_XM: return "not an XM module";
        case ZIMLA_ERROR_CUT_SHORT: return "the module ends before anything in it plays";
        case ZIMLA_ERROR_OUT_OF_RANGE: return "the module holds a value the player cannot play (channels, samples)";
        case ZIMLA_ERROR_NO_MEMORY: return "not enough memory to load the module";
        case ZIMLA_ERROR_SETTINGS: return "a setting is out of range (rate 8000..192000, mode, repeats -1 or more)";
        case ZIMLA_ERROR_TOO_LARGE: return "the module is larger than 2 GB";
        default: return "unknown error";
    }
}
