// What the tests of the playing thread share: a fixture that plays on the
// test device and checks that every test leaves the player idle, the offline
// render to compare the ring with, and a way to move the device's cursor and
// wait for the thread to act on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "loader/xm_loader.h"
#include "tests/platform/test_hooks.h"
#include "player/player.h"
#include "sequencer/clock.h"
#include "tests/test_source.h"
#include "zimla.h"

using Block = std::vector<std::int16_t>;
inline constexpr std::uint32_t BLOCK_BYTES = BLOCK_FRAMES * 4;

inline TestDevice& device() { return platformTestHooks.device; }

inline void* Start(const std::vector<std::uint8_t>& image) {
    return PlayerStart(image.data(), image.size(), SOURCE_MEMORY);
}

inline Block RingBlock(int b) {
    const std::int16_t* start = OutputRing + b * BLOCK_FRAMES * 2;
    return Block(start, start + BLOCK_FRAMES * 2);
}

// The block under the cursor at a 64-bit byte position.
inline int CursorBlock(std::uint64_t bytes) { return static_cast<int>(bytes / 4 % RING_FRAMES / BLOCK_FRAMES); }

// Blocks 0..count-1 of a song as the renderer produces them on its own.
inline std::vector<Block> OfflineBlocks(const std::vector<std::uint8_t>& image, int count,
                                        PlayMode mode = PlayMode::COMPACT) {
    EXPECT_EQ(LoadImage(image, mode), 1);
    ResetTestPlayback(mode);
    std::vector<Block> blocks;
    for (int b = 0; b < count; ++b) blocks.push_back(RenderTestBlock());
    ReleaseSong(&testSong);
    return blocks;
}

// Waits until the thread has read the play position and finished the pass
// that reading started: the first query from now sees the position as it is,
// the second begins only after its pass has ended.
inline void Settle() {
    int queries = device().positionQueries.load();
    while (device().positionQueries.load() < queries + 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Moves the play position and settles.
inline void MoveCursorAndSettle(std::uint32_t bytes) {
    device().bytesPlayed = bytes;
    Settle();
}

// A second for the last thread to end: a stopped thread may still be in its
// final pass on a loaded machine.
inline void ExpectIdle() {
    for (int i = 0; i < 1000 && RunningThreadCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(RunningThreadCount(), 0);
    EXPECT_EQ(device().openCount.load(), 0);
    EXPECT_EQ(LocalHeapBlockCount(), 0);
    EXPECT_EQ(threadsAlive.load(), 0);
}

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetPlatformTestHooks(); }
    void TearDown() override {
        PlayerStart(nullptr, 0, 0);
        ExpectIdle();
        ResetPlatformTestHooks();
    }
};
