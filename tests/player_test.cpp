// The playback spine on the test device: start and stop, the prefill, the
// streaming thread following the play cursor, and every failed start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/seed_songs.h"
#include "loader/xm_loader.h"
#include "platform/resources.h"
#include "tests/platform/test_hooks.h"
#include "player/player.h"
#include "player/transport.h"
#include "sequencer/clock.h"
#include "tests/player_fixture.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

// A song whose blocks all differ.
const std::vector<std::uint8_t> songImage = seeds::NoiseLoop();

// The same resource the demo would find, registered in this test program.
const ResourceEntry testResource{RESOURCE_TYPE_RCDATA, 7, 1033, songImage.data(),
                                 static_cast<DWORD>(songImage.size())};
const bool testResourceRegistered = RegisterResource(&testResource);

using PlayerTest = PlayerFixture;

// A seek is taken by the streaming thread at its next look at the cursor:
// the two blocks after the one being heard stay as they were, and the third
// starts the asked-for place; the ring is then rendered on from there up to
// the cursor, each block recording its stream frame and the seek it follows.
TEST_F(PlayerTest, ASeekStartsThePlaceAskedForThreeBlocksAfterTheCursor) {
    xm::SongSpec score;
    score.channels = 1;
    score.orders = {0, 1, 2};
    score.instruments.push_back(xm::SingleSampleInstrument(seeds::Looped(seeds::Noise(500, 100, 5), false, LOOP_FORWARD)));
    for (int p = 0; p < 3; ++p) {
        xm::PatternSpec pattern;
        pattern.rows = 16;
        xm::SetCell(pattern, 1, 0, 0, {static_cast<std::uint8_t>(40 + p), 1, 0, 0, 0});
        score.patterns.push_back(pattern);
    }
    std::vector<std::uint8_t> image = xm::WriteXm(score);
    ASSERT_NE(Start(image), nullptr);
    const std::uint32_t cursor = 10 * BLOCK_BYTES + 100;
    MoveCursorAndSettle(cursor);
    ASSERT_EQ(nextBlock.load(), 10);
    const Block before[2] = {RingBlock(11), RingBlock(12)};
    auto state = [](int block) {
        ZimlaState state;
        ReadPublishedState(&ringRecords[block].state, &state);
        return state;
    };
    // Rows of six ticks of 882 frames: order 2 starts 32 rows in.
    constexpr std::int64_t ORDER_2 = 32 * 6 * 882;
    struct Case {
        const char* what;
        std::int64_t seek;
        std::int64_t frame;  // the landing block's first frame
    } cases[] = {{"order 2", RowSeek(2, 0), ORDER_2}, {"a frame", 1000, 1000}, {"order 2 again", ORDER_2, ORDER_2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerSeek(c.seek);
        MoveCursorAndSettle(cursor);
        EXPECT_EQ(nextBlock.load(), 10);
        EXPECT_EQ(RingBlock(11), before[0]);
        EXPECT_EQ(RingBlock(12), before[1]);
        EXPECT_EQ(ringRecords[13].firstFrame.load(), c.frame);
        EXPECT_EQ(ringRecords[14].firstFrame.load(), c.frame + BLOCK_FRAMES);
        EXPECT_EQ(ringRecords[13].seek.load(), c.seek);
        if (c.frame == ORDER_2) {
            EXPECT_EQ(state(13).order, 2);
            EXPECT_EQ(state(13).row, 0);
            // A row lasts six blocks: the seventh after the seek plays row 1.
            EXPECT_EQ(state(19).row, 1);
            EXPECT_EQ(state(19).order, 2);
        }
    }
    // The landing block holds the frames a render from the start gives there.
    Block offline;
    for (const Block& block : OfflineBlocks(image, ORDER_2 / BLOCK_FRAMES + 2)) offline.insert(offline.end(), block.begin(), block.end());
    EXPECT_EQ(RingBlock(13), Block(offline.begin() + ORDER_2 * 2, offline.begin() + (ORDER_2 + BLOCK_FRAMES) * 2));
}

TEST_F(PlayerTest, PrefillHoldsTheFirstHundredBlocksAndNothingMoreUntilTheCursorLeavesBlockZero) {
    std::vector<Block> expected = OfflineBlocks(songImage, 101);
    ASSERT_NE(Start(songImage), nullptr);
    EXPECT_TRUE(device().playing.load());
    EXPECT_EQ(device().header.load(), &ringHeader);
    EXPECT_EQ(ringHeader.dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP), WHDR_BEGINLOOP | WHDR_ENDLOOP);
    EXPECT_EQ(ringHeader.dwBufferLength, static_cast<DWORD>(RING_BYTES));

    MoveCursorAndSettle(BLOCK_BYTES - 4);  // last frame of block 0
    EXPECT_EQ(nextBlock.load(), 0);
    for (int b = 0; b < RING_BLOCKS; ++b) ASSERT_EQ(RingBlock(b), expected[b]) << "block " << b;

    MoveCursorAndSettle(BLOCK_BYTES);  // first frame of block 1
    EXPECT_EQ(nextBlock.load(), 1);
    EXPECT_EQ(RingBlock(0), expected[100]);
    EXPECT_EQ(RingBlock(1), expected[1]);
}

TEST_F(PlayerTest, AHeldUpThreadRendersTheBlocksBehindTheCursorInRingOrderAcrossTheWrap) {
    std::vector<Block> expected = OfflineBlocks(songImage, 205);
    ASSERT_NE(Start(songImage), nullptr);
    MoveCursorAndSettle(97 * BLOCK_BYTES);
    EXPECT_EQ(nextBlock.load(), 97);
    // Five blocks further on, in the next pass of the ring: 97, 98, 99, 0, 1.
    MoveCursorAndSettle(RING_BYTES + 2 * BLOCK_BYTES);
    EXPECT_EQ(nextBlock.load(), 2);
    for (int b = 2; b < 97; ++b) EXPECT_EQ(RingBlock(b), expected[100 + b]) << "block " << b;
    EXPECT_EQ(RingBlock(97), expected[197]);
    EXPECT_EQ(RingBlock(99), expected[199]);
    EXPECT_EQ(RingBlock(0), expected[200]);
    EXPECT_EQ(RingBlock(1), expected[201]);
    EXPECT_EQ(RingBlock(2), expected[102]);
}

TEST_F(PlayerTest, AStopDuringACatchUpTakesEffectAfterThatPass) {
    std::vector<Block> expected = OfflineBlocks(songImage, 199);
    ASSERT_NE(Start(songImage), nullptr);
    int queries = device().positionQueries.load();
    device().bytesPlayed = 99 * BLOCK_BYTES;
    while (device().positionQueries.load() <= queries) std::this_thread::sleep_for(std::chrono::microseconds(100));
    PlayerStart(nullptr, 0, 0);  // the thread is now in a pass of 99 blocks
    EXPECT_EQ(RingBlock(98), expected[198]);
    EXPECT_EQ(nextBlock.load(), 0);
}

TEST_F(PlayerTest, TheCursorBlockStaysRightAcrossThe32BitPositionWrap) {
    ASSERT_NE(Start(songImage), nullptr);
    std::uint64_t total = 0;
    for (std::uint64_t bytes : {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) - 1000, (std::uint64_t{1} << 32) + 50000,
                                (std::uint64_t{1} << 32) + 400000}) {
        total = bytes;
        MoveCursorAndSettle(static_cast<std::uint32_t>(bytes));
        EXPECT_EQ(nextBlock.load(), CursorBlock(total)) << bytes;
    }
}

TEST_F(PlayerTest, AnUnreadablePositionKeepsTheThreadPollingWithoutSpinningAndAStopStillEndsIt) {
    ASSERT_NE(Start(songImage), nullptr);
    device().failPosition = true;
    device().bytesPlayed = 50 * BLOCK_BYTES;
    int before = device().positionQueries.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int queries = device().positionQueries.load() - before;
    EXPECT_GT(queries, 5);
    EXPECT_LT(queries, 60);  // one query per 2 ms sleep at most
    EXPECT_EQ(nextBlock.load(), 0);
}

TEST_F(PlayerTest, StartWhilePlayingEndsTheOldSongCompletelyFirst) {
    std::vector<Block> expected = OfflineBlocks(songImage, 100);
    void* first = Start(songImage);
    ASSERT_NE(first, nullptr);
    MoveCursorAndSettle(10 * BLOCK_BYTES);
    long blocksOfOneSong = LocalHeapBlockCount();
    void* second = Start(songImage);
    EXPECT_EQ(second, first);
    EXPECT_EQ(device().openCount.load(), 1);
    EXPECT_EQ(device().opensTotal.load(), 2);
    EXPECT_EQ(LocalHeapBlockCount(), blocksOfOneSong);
    // The new song starts from its first row: the ring holds its first
    // blocks, and the new thread, which finds the play position at the ring's
    // start again, leaves them there.
    Settle();
    EXPECT_EQ(nextBlock.load(), 0);
    for (int b = 0; b < RING_BLOCKS; ++b) ASSERT_EQ(RingBlock(b), expected[b]) << "block " << b;
}

TEST_F(PlayerTest, StopOnlyCallsReturnNullAndASecondStopReturnsAtOnce) {
    EXPECT_EQ(PlayerStart(nullptr, 0, 0), nullptr);
    ASSERT_NE(Start(songImage), nullptr);
    EXPECT_EQ(PlayerStart(nullptr, 0, 0), nullptr);
    ExpectIdle();
    // With no thread alive the stop asks none to end, so it waits for none:
    // it returns before its first sleep. (A bound on the time taken failed
    // under qemu on a busy machine.)
    const std::int32_t requests = stopRequest.load();
    const int opens = device().opensTotal.load();
    EXPECT_EQ(PlayerStart(nullptr, 0, 0), nullptr);
    EXPECT_EQ(stopRequest.load(), requests);
    EXPECT_EQ(device().opensTotal.load(), opens);
    ExpectIdle();
}

TEST_F(PlayerTest, ResourceKindsBelowOneLoadFromTheModuleAndKindTwoFailsAfterStopping) {
    HMODULE module = GetModuleHandleA(nullptr);
    for (std::int32_t kind : {0, -1, -1000}) {
        EXPECT_NE(PlayerStart(MAKEINTRESOURCEA(7), reinterpret_cast<std::uintptr_t>(module), kind), nullptr) << kind;
        EXPECT_EQ(songPlayer.playback.song.channelCount, 2);
    }
    int opens = device().opensTotal.load();
    EXPECT_EQ(PlayerStart(songImage.data(), songImage.size(), 2), nullptr);
    EXPECT_EQ(device().opensTotal.load(), opens);
    ExpectIdle();
    EXPECT_EQ(PlayerStart(MAKEINTRESOURCEA(8), reinterpret_cast<std::uintptr_t>(module), SOURCE_RESOURCE), nullptr);
}

TEST_F(PlayerTest, TheFullFlagBesideEitherSourceKindPlaysTheFullMode) {
    const std::vector<std::uint8_t> effects = seeds::Effects();
    const std::vector<Block> full = OfflineBlocks(effects, RING_BLOCKS, PlayMode::FULL);
    ASSERT_NE(full, OfflineBlocks(effects, RING_BLOCKS)) << "the song must sound different in the two modes";
    ASSERT_NE(PlayerStart(effects.data(), effects.size(), SOURCE_MEMORY | PLAYER_FULL), nullptr);
    for (int b = 0; b < RING_BLOCKS; ++b) ASSERT_EQ(RingBlock(b), full[b]) << "block " << b;

    HMODULE module = GetModuleHandleA(nullptr);
    EXPECT_NE(PlayerStart(MAKEINTRESOURCEA(7), reinterpret_cast<std::uintptr_t>(module), SOURCE_RESOURCE | PLAYER_FULL),
              nullptr);
    EXPECT_EQ(PlayerStart(effects.data(), effects.size(), 2 | PLAYER_FULL), nullptr);
    ExpectIdle();
}

TEST_F(PlayerTest, AStopRightAfterAStartEndsTheThreadThatHasNotBegunYet) {
    platformTestHooks.threadStartDelayMs = 30;
    ASSERT_NE(Start(songImage), nullptr);
    EXPECT_EQ(threadsAlive.load(), 1);
    PlayerStart(nullptr, 0, 0);
    EXPECT_EQ(threadsAlive.load(), 0);
}

// Every way a start can fail leaves the player idle, with nothing open or allocated.
struct FailedStart {
    const char* name;
    void (*arrange)();
};

const FailedStart failedStarts[] = {
    {"device open", [] { device().failOpen = true; }},
    {"prepare", [] { device().failPrepare = true; }},
    {"write", [] { device().failWrite = true; }},
    {"thread creation", [] { platformTestHooks.failThreadCreation = true; }},
    {"table allocation", [] { platformTestHooks.failAllocationNumber = 1; }},
    {"sample allocation", [] { platformTestHooks.failAllocationNumber = 3; }},
};

TEST_F(PlayerTest, EveryFailedStartReturnsNullAndLeavesThePlayerIdle) {
    for (const FailedStart& failure : failedStarts) {
        SCOPED_TRACE(failure.name);
        ASSERT_NE(Start(songImage), nullptr);  // a song playing before the failed start is stopped
        ResetPlatformTestHooks();
        failure.arrange();
        EXPECT_EQ(Start(songImage), nullptr);
        ExpectIdle();
        EXPECT_FALSE(device().playing.load());
        ResetPlatformTestHooks();
    }
    const std::uint8_t garbage[] = "Not a module at all";
    EXPECT_EQ(PlayerStart(garbage, sizeof garbage, SOURCE_MEMORY), nullptr);
    ExpectIdle();
}

}  // namespace
