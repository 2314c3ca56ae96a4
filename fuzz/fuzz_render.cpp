// Fast fuzz target: arbitrary bytes loaded as a memory song and rendered
// block by block on this thread, with no device and no streaming thread. The
// input's last byte, most often sample data, chooses the playback mode (bit
// 0) and whether the song's start is pulled again through a player handle
// (bit 1, in calls of a length the other bits give, 16-bit and float calls
// in turn), which must give the same frames; the byte before it chooses the
// output rate. At 44,100 Hz the one-song form (PlayerLoad, PlayerRender)
// pulls it as well. A few blocks at the song's own tempo, then ticks of a
// few frames carry it through many rows and orders in little mixing. The
// render may not allocate, and once the song is released nothing may stay
// allocated.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "loader/xm_loader.h"
#include "tests/platform/test_hooks.h"
#include "player/handle.h"
#include "player/source.h"
#include "sequencer/clock.h"
#include "synth/mixer_kernels.h"
#include "zimla.h"

namespace {

constexpr int TEMPO_BLOCKS = 3;  // 60 ms at the song's own tempo
constexpr int FAST_BLOCKS = 5;   // then 275 ticks of FAST_TICK_FRAMES frames
constexpr std::uint32_t FAST_TICK_FRAMES = 16;
constexpr int TEMPO_FRAMES = TEMPO_BLOCKS * BLOCK_FRAMES;

constexpr std::int32_t RATES[] = {44100, 48000, 8000, 22050, 96000, 192000, 11025, 32000};

Playback playback;
float mix[BLOCK_FRAMES * 2];
std::int16_t rendered[TEMPO_FRAMES * 2];
std::int16_t pulled[TEMPO_FRAMES * 2];
float pulledFloats[TEMPO_FRAMES * 2];

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_render: %s\n", what);
    std::abort();
}

void Play(PlayMode mode, std::int32_t rate) {
    Song* song = &playback.song;
    ResetPlayback(&playback, mode, rate, -1);
    for (int block = 0; block < TEMPO_BLOCKS; ++block) {
        MixBlock(&playback, mix);
        ConvertBlock(&rendered[block * BLOCK_FRAMES * 2], mix, BLOCK_FRAMES * 2);
    }
    for (int block = 0; block < FAST_BLOCKS; ++block) {
        // Tempo commands set the tick length again; it is held short here.
        song->samplesPerTick = FAST_TICK_FRAMES;
        if (song->samplesLeftInTick > FAST_TICK_FRAMES) song->samplesLeftInTick = FAST_TICK_FRAMES;
        MixBlock(&playback, mix);
    }
}

// The song's start through a player handle, in calls of callFrames frames,
// 16-bit and float in turn, and at 44,100 Hz through PlayerLoad and
// PlayerRender as well.
void Pull(const std::uint8_t* data, std::size_t size, PlayMode mode, std::int32_t rate, int callFrames) {
    const ZimlaSettings settings{rate, mode == PlayMode::FULL ? ZIMLA_FULL : ZIMLA_COMPACT, -1};
    std::int32_t error = -1;
    ZimlaPlayer* player = ZimlaOpen(data, size, &settings, &error);
    Require(player != nullptr && error == ZIMLA_OK, "ZimlaOpen refuses a loadable song");
    bool floats = false;
    for (int done = 0; done < TEMPO_FRAMES; done += callFrames, floats = !floats) {
        const int frames = std::min(callFrames, TEMPO_FRAMES - done);
        if (floats) {
            Require(ZimlaRenderFloat(player, &pulledFloats[done * 2], frames) == frames, "ZimlaRenderFloat wrote fewer frames than asked");
            for (int i = done * 2; i < (done + frames) * 2; ++i) pulledFloats[i] *= 32768.0f;
            ConvertBlock(&pulled[done * 2], &pulledFloats[done * 2], frames * 2);
        } else {
            Require(ZimlaRender(player, &pulled[done * 2], frames) == frames, "ZimlaRender wrote fewer frames than asked");
        }
    }
    ZimlaClose(player);
    Require(std::memcmp(pulled, rendered, sizeof pulled) == 0, "a player handle differs from the block render");
    if (rate != PLAYER_RATE) return;
    Require(PlayerLoad(data, size, mode == PlayMode::FULL ? PLAYER_FULL : 0) == 1, "PlayerLoad refuses a loadable song");
    for (int done = 0; done < TEMPO_FRAMES; done += callFrames) {
        const int frames = std::min(callFrames, TEMPO_FRAMES - done);
        Require(PlayerRender(&pulled[done * 2], frames) == frames, "PlayerRender wrote fewer frames than asked");
    }
    Require(std::memcmp(pulled, rendered, sizeof pulled) == 0, "PlayerRender differs from the block render");
    PlayerUnload();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t choice = size ? data[size - 1] : 0;
    const PlayMode mode = choice & 1 ? PlayMode::FULL : PlayMode::COMPACT;
    const std::int32_t rate = RATES[(size > 1 ? data[size - 2] : 0) % std::size(RATES)];
    const bool loaded = LoadFromSource(&playback.song, data, size, SOURCE_MEMORY, mode) == LoadResult::LOADED;
    if (loaded) {
        const long allocations = platformTestHooks.allocationCount.load();
        Play(mode, rate);
        Require(platformTestHooks.allocationCount.load() == allocations, "the render allocated");
    }
    ReleaseSong(&playback.song);
    Require(LocalHeapBlockCount() == 0, "a released song left blocks on the local heap");
    if (loaded && choice & 2) {
        Pull(data, size, mode, rate, 1 + (choice >> 2) * 13);
        Require(LocalHeapBlockCount() == 0, "closing a player left blocks on the local heap");
    }
    return 0;
}
