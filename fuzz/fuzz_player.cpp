// Fuzz target: arbitrary bytes as a memory song on the test device. A start
// loads the song and renders its first 100 blocks on this thread; the stop
// ends the streaming thread, which has rendered nothing because the test
// device's cursor stays on block 0. The same bytes are then loaded again by
// hand and played on for a few hundred blocks, which reaches far more rows,
// envelopes and loops than the prefill and costs none of the streaming
// thread's 2 ms sleeps per block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader/xm_loader.h"
#include "tests/platform/test_hooks.h"
#include "player/player.h"
#include "player/source.h"
#include "sequencer/clock.h"
#include "synth/mixer_kernels.h"
#include "zimla.h"

namespace {

constexpr int PLAYED_BLOCKS = 300;

std::int16_t prefill[RING_FRAMES * 2];

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_player: %s\n", what);
    std::abort();
}

bool Idle() {
    return LocalHeapBlockCount() == 0 && platformTestHooks.device.openCount.load() == 0 && threadsAlive.load() == 0;
}

// Loads the image again and plays it from its first block. Blocks 0 to 99
// must come out as the start's prefill.
void PlayAgain(const std::uint8_t* data, std::size_t size) {
    static Playback playback;
    static float mix[BLOCK_FRAMES * 2];
    static std::int16_t blocks[RING_FRAMES * 2];
    Require(LoadFromSource(&playback.song, data, size, SOURCE_MEMORY, PlayMode::COMPACT) == LoadResult::LOADED,
            "a song that started does not load again");
    ResetPlayback(&playback, PlayMode::COMPACT, PLAYER_RATE, -1);
    for (int block = 0; block < PLAYED_BLOCKS; ++block) {
        MixBlock(&playback, mix);
        ConvertBlock(&blocks[block % RING_BLOCKS * BLOCK_FRAMES * 2], mix, BLOCK_FRAMES * 2);
        if (block == RING_BLOCKS - 1)
            Require(std::memcmp(prefill, blocks, sizeof prefill) == 0, "the prefill differs from the song's first blocks");
    }
    ReleaseSong(&playback.song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool started = PlayerStart(data, size, SOURCE_MEMORY) != nullptr;
    PlayerStart(nullptr, 0, 0);
    Require(Idle(), "a stop left memory, a device or a thread behind");
    if (started) {
        std::memcpy(prefill, OutputRing, sizeof prefill);
        PlayAgain(data, size);
        Require(LocalHeapBlockCount() == 0, "a released song left blocks on the local heap");
    }
    return 0;
}
