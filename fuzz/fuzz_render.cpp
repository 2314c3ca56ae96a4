// Fast fuzz target: arbitrary bytes loaded as a memory song and rendered
// block by block on this thread, with no device and no streaming thread. The
// input's last byte, most often sample data, chooses the playback mode (bit
// 0) and whether the song's start is pulled again (bit 1, in calls of a
// length the other bits give), which must give the same frames; the byte
// before it chooses the output rate, and the one before that the
// interpolation and the stereo separation (at 44,100 Hz linear and as
// written, as the one-song form plays). At 44,100 Hz the start is pulled
// through the one-song form (PlayerLoad, PlayerRender), at the other rates
// through a player handle, 16-bit and float calls in turn: both forms hand
// out one player's blocks, so one pull reaches what two would. A few blocks
// at the song's own tempo, then ticks of a few frames carry it through many
// rows and orders in little mixing. Two passes are played, so that a pass
// starts again and the last one ends; nothing is rendered past that end.
// The render may not allocate, and once the song is released nothing may
// stay allocated.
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
constexpr int FAST_BLOCKS = 5;   // then up to 275 ticks of FAST_TICK_FRAMES frames
constexpr std::uint32_t FAST_TICK_FRAMES = 16;
constexpr int TEMPO_FRAMES = TEMPO_BLOCKS * BLOCK_FRAMES;

// Passes after the first.
constexpr std::int32_t REPEATS = 1;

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

// Returns the frames of the tempo blocks, fewer once the last pass ended.
int Play(PlayMode mode, std::int32_t rate) {
    Song* song = &playback.song;
    ResetPlayback(&playback, mode, rate, REPEATS);
    int frames = 0;
    for (int block = 0; block < TEMPO_BLOCKS; ++block) {
        const int mixed = MixBlock(&playback, mix);
        ConvertBlock(&rendered[block * BLOCK_FRAMES * 2], mix, BLOCK_FRAMES * 2);
        frames += mixed;
        if (mixed < BLOCK_FRAMES) return frames;
    }
    for (int block = 0; block < FAST_BLOCKS; ++block) {
        // Tempo commands set the tick length again; it is held short here.
        song->samplesPerTick = FAST_TICK_FRAMES;
        if (song->samplesLeftInTick > FAST_TICK_FRAMES) song->samplesLeftInTick = FAST_TICK_FRAMES;
        if (MixBlock(&playback, mix) < BLOCK_FRAMES) break;
    }
    return frames;
}

// Pulls the song's start again, in calls of callFrames frames, and compares
// it with the block render's first `frames` frames (fewer than TEMPO_FRAMES
// where the last pass ended). PlayerLoad repeats without end, so its frames
// are compared up to there; a handle plays as many passes as the block
// render and must end where it ended.
// Each input's interpolation and stereo separation in percent.
struct Sound {
    std::int32_t interpolation;
    std::int32_t separation;
};

void Pull(const std::uint8_t* data, std::size_t size, PlayMode mode, std::int32_t rate, Sound sound, int callFrames,
          int frames) {
    if (rate == PLAYER_RATE) {
        Require(PlayerLoad(data, size, mode == PlayMode::FULL ? PLAYER_FULL : 0) == 1, "PlayerLoad refuses a loadable song");
        for (int done = 0; done < frames; done += callFrames) {
            const int asked = std::min(callFrames, frames - done);
            Require(PlayerRender(&pulled[done * 2], asked) == asked, "PlayerRender wrote fewer frames than asked");
        }
        PlayerUnload();
        Require(std::memcmp(pulled, rendered, frames * sizeof pulled[0] * 2) == 0, "PlayerRender differs from the block render");
        return;
    }
    const ZimlaSettings settings{.rate = rate, .mode = mode == PlayMode::FULL ? ZIMLA_FULL : ZIMLA_COMPACT, .repeats = REPEATS,
                                 .separation = 0, .interpolation = ZIMLA_LINEAR};
    std::int32_t error = -1;
    ZimlaPlayer* player = ZimlaOpen(data, size, &settings, &error);
    Require(player != nullptr && error == ZIMLA_OK, "ZimlaOpen refuses a loadable song");
    Require(ZimlaSetInterpolation(player, sound.interpolation) == ZIMLA_OK && ZimlaSetSeparation(player, sound.separation) == ZIMLA_OK,
            "a player refuses a sound option in range");
    bool floats = false;
    for (int done = 0; done < TEMPO_FRAMES; done += callFrames, floats = !floats) {
        const int asked = std::min(callFrames, TEMPO_FRAMES - done);
        const int expected = std::clamp(frames - done, 0, asked);
        if (floats) {
            Require(ZimlaRenderFloat(player, &pulledFloats[done * 2], asked) == expected,
                    "ZimlaRenderFloat wrote other than the frames left");
            for (int i = done * 2; i < (done + expected) * 2; ++i) pulledFloats[i] *= 32768.0f;
            ConvertBlock(&pulled[done * 2], &pulledFloats[done * 2], expected * 2);
        } else {
            Require(ZimlaRender(player, &pulled[done * 2], asked) == expected, "ZimlaRender wrote other than the frames left");
        }
        if (expected < asked) break;
    }
    ZimlaClose(player);
    Require(std::memcmp(pulled, rendered, frames * sizeof pulled[0] * 2) == 0, "a player handle differs from the block render");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t choice = size ? data[size - 1] : 0;
    const PlayMode mode = choice & 1 ? PlayMode::FULL : PlayMode::COMPACT;
    const std::int32_t rate = RATES[(size > 1 ? data[size - 2] : 0) % std::size(RATES)];
    const std::uint8_t soundChoice = size > 2 && rate != PLAYER_RATE ? data[size - 3] : 0;
    // Steps of 7 percent modulo 201 reach 0, 100 (choice 0) and 200.
    const Sound sound{soundChoice % 3, (100 + soundChoice * 7) % (ZIMLA_WIDEST_SEPARATION + 1)};
    // The synth keeps both across loads and resets: they are set for every input.
    playback.synth.interpolation = static_cast<Interpolation>(sound.interpolation);
    playback.synth.widening = sound.separation - 100;
    const bool loaded = LoadFromSource(&playback.song, data, size, SOURCE_MEMORY, mode) == LoadResult::LOADED;
    int frames = 0;
    if (loaded) {
        const long allocations = platformTestHooks.allocationCount.load();
        frames = Play(mode, rate);
        Require(platformTestHooks.allocationCount.load() == allocations, "the render allocated");
    }
    ReleaseSong(&playback.song);
    Require(LocalHeapBlockCount() == 0, "a released song left blocks on the local heap");
    if (loaded && choice & 2) {
        Pull(data, size, mode, rate, sound, 1 + (choice >> 2) * 13, frames);
        Require(LocalHeapBlockCount() == 0, "closing a player left blocks on the local heap");
    }
    return 0;
}
