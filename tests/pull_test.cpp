// The pull interface: the frames a program pulls are the player's block
// stream however it splits them, the position follows the rendered blocks,
// PlayerLoad and PlayerStart each end the other's song, and bad arguments
// render nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/seed_songs.h"
#include "tests/platform/test_hooks.h"
#include "sequencer/clock.h"
#include "tests/player_fixture.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

using Frames = std::vector<std::int16_t>;
using PullTest = PlayerFixture;

// A song whose blocks all differ.
const std::vector<std::uint8_t> songImage = seeds::NoiseLoop();

// The blocks' stream, as one run of frames, rendered in the tests' own record.
Frames BlockStream(const std::vector<std::uint8_t>& image, int blocks, PlayMode mode = PlayMode::COMPACT) {
    Frames stream;
    for (const Block& block : OfflineBlocks(image, blocks, mode)) stream.insert(stream.end(), block.begin(), block.end());
    return stream;
}

// Pulls `total` frames in calls of the given sizes, taken in turn.
Frames Pull(std::int32_t total, const std::vector<std::int32_t>& sizes) {
    Frames out(static_cast<std::size_t>(total) * 2);
    std::int32_t done = 0;
    for (std::size_t call = 0; done < total; ++call) {
        std::int32_t n = std::min(sizes[call % sizes.size()], total - done);
        EXPECT_EQ(PlayerRender(out.data() + done * 2, n), n);
        done += n;
    }
    return out;
}

TEST_F(PullTest, AnySplitOfTheFramesIsTheBlockStream) {
    // Past the ring's end, so that the ring's wrap is crossed too.
    constexpr int BLOCKS = RING_BLOCKS + 20;
    const Frames expected = BlockStream(songImage, BLOCKS);
    const std::vector<std::int32_t> splits[] = {
        {1}, {BLOCK_FRAMES - 1}, {BLOCK_FRAMES}, {BLOCK_FRAMES + 1}, {7, 1000, 3, 2 * BLOCK_FRAMES}, {PLAYER_RATE}, {BLOCKS * BLOCK_FRAMES}};
    for (const std::vector<std::int32_t>& sizes : splits) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        ASSERT_EQ(PlayerLoad(songImage.data(), songImage.size(), 0), 1);
        EXPECT_TRUE(Pull(BLOCKS * BLOCK_FRAMES, sizes) == expected);
    }
}

TEST_F(PullTest, TheFullFlagPullsTheFullModesStream) {
    constexpr int BLOCKS = 30;
    const Frames expected = BlockStream(songImage, BLOCKS, PlayMode::FULL);
    ASSERT_EQ(PlayerLoad(songImage.data(), songImage.size(), PLAYER_FULL), 1);
    EXPECT_TRUE(Pull(BLOCKS * BLOCK_FRAMES, {1000}) == expected);
}

TEST_F(PullTest, PositionIsWhereTheLastPulledBlockEnds) {
    // Two orders of four rows, one tick of 882 frames per row (125 BPM, speed
    // 1): after n frames the blocks rendered end at ceil(n / 884) * 884 frames,
    // where the row last begun is the (that - 1) / 882-th.
    xm::SongSpec song;
    song.channels = 1;
    song.speed = 1;
    song.orders = {0, 1};
    song.patterns = {xm::PatternSpec{.rows = 4}, xm::PatternSpec{.rows = 4}};
    const std::vector<std::uint8_t> image = xm::WriteXm(song);
    struct Case {
        std::int32_t frames;  // pulled in all since the load
        std::int32_t order, row;
    };
    const Case cases[] = {{0, 0, 0},
                          {1, 0, 1},
                          {BLOCK_FRAMES, 0, 1},
                          {BLOCK_FRAMES + 1, 0, 2},
                          {4 * BLOCK_FRAMES, 1, 0},
                          {7 * BLOCK_FRAMES, 1, 3},
                          {8 * BLOCK_FRAMES, 0, 0}};  // the song has started over
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ASSERT_EQ(PlayerLoad(image.data(), image.size(), 0), 1);
        if (c.frames > 0) Pull(c.frames, {c.frames});
        std::int32_t order = -1, row = -1;
        PlayerPosition(&order, &row);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(row, c.row);
    }
}

TEST_F(PullTest, LoadEndsAStartedSongAndStartEndsALoadedOne) {
    const Frames expected = BlockStream(songImage, 1);
    ASSERT_NE(Start(songImage), nullptr);
    const long blocksOfOneSong = LocalHeapBlockCount();
    ASSERT_EQ(PlayerLoad(songImage.data(), songImage.size(), 0), 1);
    EXPECT_EQ(RunningThreadCount(), 0);
    EXPECT_EQ(device().openCount.load(), 0);
    EXPECT_FALSE(device().playing.load());
    EXPECT_EQ(LocalHeapBlockCount(), blocksOfOneSong);
    // The loaded song starts from its first row, not where the started one was.
    EXPECT_TRUE(Pull(BLOCK_FRAMES, {BLOCK_FRAMES}) == expected);

    ASSERT_NE(Start(songImage), nullptr);
    EXPECT_EQ(LocalHeapBlockCount(), blocksOfOneSong);
    std::int16_t frame[2];
    EXPECT_EQ(PlayerRender(frame, 1), 0);
}

TEST_F(PullTest, BadArgumentsLoadAndRenderNothing) {
    const Frames firstBlock = BlockStream(songImage, 1);
    const std::uint8_t garbage[] = "Not a module at all";
    struct Load {
        const char* name;
        const void* image;
        std::uintptr_t size;
        std::int32_t flags;
    };
    const Load refused[] = {
        {"no image", nullptr, 100, 0},
        {"the memory source kind as a flag", songImage.data(), songImage.size(), SOURCE_MEMORY},
        {"an unknown flag", songImage.data(), songImage.size(), PLAYER_FULL << 1},
        {"negative flags", songImage.data(), songImage.size(), -1},
        {"not a module", garbage, sizeof garbage, 0},
        {"an empty image", songImage.data(), 0, 0},
        {"an image beyond 2^31 - 1 bytes", songImage.data(), std::uintptr_t{1} << 31, 0},
    };
    std::int16_t out[BLOCK_FRAMES * 2];
    for (const Load& load : refused) {
        SCOPED_TRACE(load.name);
        ASSERT_EQ(PlayerLoad(songImage.data(), songImage.size(), 0), 1);  // replaced even by a refused load
        EXPECT_EQ(PlayerLoad(load.image, load.size, load.flags), 0);
        EXPECT_EQ(PlayerRender(out, BLOCK_FRAMES), 0);
        EXPECT_EQ(LocalHeapBlockCount(), 0);
    }

    ASSERT_EQ(PlayerLoad(songImage.data(), songImage.size(), 0), 1);
    EXPECT_EQ(PlayerRender(out, 0), 0);
    EXPECT_EQ(PlayerRender(out, -1), 0);
    EXPECT_EQ(PlayerRender(nullptr, 1), 0);
    PlayerPosition(nullptr, nullptr);
    // Nothing was rendered by the calls above: the stream still begins at its first frame.
    EXPECT_TRUE(Pull(BLOCK_FRAMES, {BLOCK_FRAMES}) == firstBlock);
    PlayerUnload();
    EXPECT_EQ(PlayerRender(out, BLOCK_FRAMES), 0);
    EXPECT_EQ(LocalHeapBlockCount(), 0);
    std::int32_t order = -1, row = -1;
    PlayerPosition(&order, &row);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(row, 0);
}

}  // namespace
