// What a program controls in a player: a pass's length, exact seeks, the
// passes to play, mutes, queued jumps, and the state it reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "sequencer/clock.h"
#include "sequencer/commands.h"
#include "tools/seed_songs.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

using Frames = std::vector<std::int16_t>;
using Image = std::vector<std::uint8_t>;

constexpr std::int32_t MODES[] = {ZIMLA_COMPACT, ZIMLA_FULL};

struct Opened {
    ZimlaPlayer* player;
    explicit Opened(const Image& image, std::int32_t rate, std::int32_t mode, std::int32_t repeats = -1,
                    std::int32_t separation = 0) {
        const ZimlaSettings settings{.rate = rate, .mode = mode, .repeats = repeats, .separation = separation,
                                     .interpolation = ZIMLA_LINEAR};
        player = ZimlaOpen(image.data(), image.size(), &settings, nullptr);
        EXPECT_NE(player, nullptr);
    }
    ~Opened() { ZimlaClose(player); }
    Frames Render(std::int32_t frames) const {
        Frames out(static_cast<std::size_t>(frames) * 2);
        out.resize(static_cast<std::size_t>(ZimlaRender(player, out.data(), frames)) * 2);
        return out;
    }
    // Every frame until the last pass ends.
    Frames ToTheEnd() const {
        Frames all;
        for (Frames piece = Render(1000); !piece.empty(); piece = Render(1000)) all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }
};

// Three orders whose position commands the full mode plays: a break into
// the next pattern's row 8, a pattern delay, a jump forward and a jump back
// to order 1, which ends the full mode's pass; the compact mode plays every
// row and restarts at order 1, the restart position. A held, enveloped note
// sounds throughout.
Image JumpSong() {
    xm::SongSpec song;
    song.channels = 2;
    song.orders = {0, 1, 2};
    song.restartPosition = 1;
    xm::InstrumentSpec pad = xm::SingleSampleInstrument(seeds::Looped(seeds::Noise(300, 20000, 7), true, LOOP_PING_PONG));
    pad.volumeEnvelope = {{0, 64}, {40, 20}, {80, 64}};
    pad.volumeEnvelopeType = ENVELOPE_ON | ENVELOPE_LOOP;
    pad.volumeLoopStart = 0;
    pad.volumeLoopEnd = 2;
    song.instruments.push_back(pad);
    xm::PatternSpec first{.rows = 16}, second{.rows = 16}, third{.rows = 8};
    xm::SetCell(first, 2, 0, 0, {49, 1, 0, 0, 0});
    xm::SetCell(first, 2, 5, 1, {0, 0, 0, EFFECT_PATTERN_BREAK, 0x08});
    xm::SetCell(second, 2, 9, 0, {56, 1, 0, 0, 0});
    xm::SetCell(second, 2, 10, 1, {0, 0, 0, EFFECT_EXTENDED, EXTENDED_PATTERN_DELAY << 4 | 2});
    xm::SetCell(second, 2, 12, 1, {0, 0, 0, EFFECT_POSITION_JUMP, 2});
    xm::SetCell(third, 2, 1, 0, {61, 1, 0, 0, 0});
    xm::SetCell(third, 2, 3, 1, {0, 0, 0, EFFECT_POSITION_JUMP, 1});
    song.patterns = {first, second, third};
    return xm::WriteXm(song);
}

struct NamedImage {
    const char* name;
    Image image;
};

std::vector<NamedImage> Songs() {
    return {{"effects", seeds::Effects()}, {"envelopes", seeds::Envelopes()}, {"jumps", JumpSong()}};
}

TEST(PlayerControls, DurationIsTheFramesOfOnePassAsPlayedOnce) {
    for (const auto& [name, image] : Songs())
        for (std::int32_t mode : MODES)
            for (std::int32_t rate : {44100, 48000}) {
                SCOPED_TRACE(testing::Message() << name << ", mode " << mode << ", " << rate);
                const Opened once(image, rate, mode, 0);
                const double frames = static_cast<double>(once.ToTheEnd().size() / 2);
                const Opened asked(image, rate, mode);
                ASSERT_GT(ZimlaDuration(asked.player), 0);
                EXPECT_EQ(std::llround(ZimlaDuration(asked.player) * rate), std::llround(frames));
            }
}

TEST(PlayerControls, RestartIsWhereTheNextPassBegins) {
    const Image jumps = JumpSong();
    const struct {
        std::int32_t mode, order, row;
    } cases[] = {
        {ZIMLA_COMPACT, 1, 0},  // the restart position
        {ZIMLA_FULL, 1, 8},     // the jump back plays order 1's rows 0..7 first, which the break skipped
    };
    for (auto c : cases) {
        const Opened opened(jumps, 0, c.mode);
        std::int32_t order = -1, row = -1;
        ZimlaRestart(opened.player, &order, &row);
        EXPECT_EQ(order, c.order) << c.mode;
        EXPECT_EQ(row, c.row) << c.mode;
    }
    // A measure leaves the player where it was.
    const Opened measured(jumps, 0, ZIMLA_FULL);
    const Opened plain(jumps, 0, ZIMLA_FULL);
    measured.Render(12345);
    plain.Render(12345);
    ZimlaDuration(measured.player);
    EXPECT_TRUE(measured.Render(5000) == plain.Render(5000));
}

// After a seek to any frame, the player gives what continuous playback gives
// from that frame on: forward, backward, within a block, across passes.
TEST(PlayerControls, SeeksToATimeGiveTheContinuousStreamFromThere) {
    for (const auto& [name, image] : Songs())
        for (std::int32_t mode : MODES)
            for (std::int32_t rate : {44100, 48000}) {
                SCOPED_TRACE(testing::Message() << name << ", mode " << mode << ", " << rate);
                constexpr std::int32_t TOTAL = 20 * 48000, AFTER = 3000;
                const Frames continuous = Opened(image, rate, mode).Render(TOTAL);
                std::mt19937 random(static_cast<std::uint32_t>(rate + mode));
                std::vector<std::int64_t> targets = {0, 1, 883, 884, 885, 5000, 4000, 4000, TOTAL - AFTER};
                for (int i = 0; i < 12; ++i) targets.push_back(random() % (TOTAL - AFTER));
                const Opened seeking(image, rate, mode);
                for (std::int64_t target : targets) {
                    SCOPED_TRACE(target);
                    ASSERT_EQ(ZimlaSeekTime(seeking.player, static_cast<double>(target) / rate), 1);
                    const Frames after = seeking.Render(AFTER);
                    ASSERT_TRUE(std::equal(after.begin(), after.end(), continuous.begin() + target * 2));
                }
            }
}

TEST(PlayerControls, SeeksPastTheEndSaySoAndNothingPlays) {
    const Image jumps = JumpSong();
    for (std::int32_t mode : MODES) {
        const Opened once(jumps, 0, mode, 0);
        const double seconds = ZimlaDuration(once.player);
        ASSERT_GT(seconds, 0);
        EXPECT_EQ(ZimlaSeekTime(once.player, seconds - 0.001), 1);
        EXPECT_FALSE(once.Render(100).empty());
        EXPECT_EQ(ZimlaSeekTime(once.player, seconds + 1), 0);
        EXPECT_TRUE(once.Render(100).empty());
        EXPECT_EQ(ZimlaSeekTime(once.player, 1e300), 0);
        EXPECT_EQ(ZimlaSeekTime(once.player, -1), 0);
        EXPECT_EQ(ZimlaSeekTime(once.player, 0), 1);
        EXPECT_FALSE(once.Render(100).empty());
    }
}

TEST(PlayerControls, SeeksToARowStartWhereTheFirstPassReachesIt) {
    // Effects: order 0 is pattern 0 of 16 rows of 6 x 882 frames until its
    // row 8 changes the speed; rows 0..3 loop twice more (E60, E62), so row
    // 7 is first reached after 15 rows.
    const Image effects = seeds::Effects();
    const std::pair<std::int32_t, std::int32_t> rowStarts[] = {{7, 15}, {0, 0}, {3, 3}, {4, 12}};
    for (std::int32_t mode : MODES) {
        const Frames continuous = Opened(effects, 0, mode).Render(20 * 5292);
        const Opened seeking(effects, 0, mode);
        for (auto [row, rowsBefore] : rowStarts) {
            ASSERT_EQ(ZimlaSeekOrder(seeking.player, 0, row), 1);
            const Frames after = seeking.Render(4000);
            EXPECT_TRUE(std::equal(after.begin(), after.end(), continuous.begin() + rowsBefore * 5292 * 2))
                << mode << " row " << row;
        }
    }
    EXPECT_EQ(ZimlaSeekOrder(Opened(effects, 0, ZIMLA_FULL).player, 3, 0), 0);   // three orders
    EXPECT_EQ(ZimlaSeekOrder(Opened(effects, 0, ZIMLA_FULL).player, 1, 8), 0);   // pattern 1 has 8 rows
    EXPECT_EQ(ZimlaSeekOrder(Opened(effects, 0, ZIMLA_FULL).player, 0, -1), 0);
}

TEST(PlayerControls, ARowThePassNeverReachesPlaysFromThereOnSilentChannels) {
    // The full mode breaks from order 0's row 5 to order 1's row 8: order 0's
    // rows 6..15 and order 1's rows 0..7 are never played.
    const Opened player(JumpSong(), 0, ZIMLA_FULL);
    ASSERT_EQ(ZimlaSeekOrder(player.player, 0, 10), 1);
    const Frames first = player.Render(BLOCK_FRAMES);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](std::int16_t s) { return s == 0; }));
    player.Render(10 * 5292);
    ZimlaState state;
    ZimlaGetState(player.player, &state);
    EXPECT_EQ(state.order, 1);  // on from order 0's last row as any row goes on
    // Order 1's row 2, which the break skips, and its row 9 starts a note.
    EXPECT_EQ(ZimlaSeekOrder(player.player, 1, 2), 1);
    const Frames later = player.Render(8 * 5292);
    EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](std::int16_t s) { return s != 0; }));
}

TEST(PlayerControls, SetRepeatsEndsCleanlyOrPlaysOnAfterTheEnd) {
    const Image tone = seeds::Tone();  // one pass: 16 rows of 6 ticks of 882 frames
    constexpr std::size_t PASS = 16 * 6 * 882;
    for (std::int32_t mode : MODES) {
        const Opened endless(tone, 0, mode);
        const Frames reference = endless.Render(3 * PASS);
        const Opened player(tone, 0, mode);
        Frames all = player.Render(PASS + PASS / 2);
        ZimlaSetRepeats(player.player, 0);  // end with the pass under way
        const Frames rest = player.ToTheEnd();
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_EQ(all.size() / 2, 2 * PASS) << mode;
        EXPECT_TRUE(std::equal(all.begin(), all.end(), reference.begin())) << mode;
        ZimlaSetRepeats(player.player, -1);  // an ended player goes on
        EXPECT_FALSE(player.Render(100).empty()) << mode;
    }
}

TEST(PlayerControls, TheChannelsRenderedAloneAddUpToTheMix) {
    const Image effects = seeds::Effects();
    constexpr std::int32_t FRAMES = 4 * 44100;
    for (std::int32_t mode : MODES) {
        auto floats = [&](std::uint32_t heard) {
            const Opened opened(effects, 0, mode);
            for (int c = 0; c < 4; ++c) ZimlaMute(opened.player, c, !(heard >> c & 1));
            std::vector<float> out(FRAMES * 2);
            ZimlaRenderFloat(opened.player, out.data(), FRAMES);
            return out;
        };
        const std::vector<float> mix = floats(0xf);
        std::vector<float> sum(mix.size());
        for (int c = 0; c < 4; ++c) {
            const std::vector<float> stem = floats(1u << c);
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += stem[i];
        }
        double largest = 0, louder = 0;
        for (std::size_t i = 0; i < mix.size(); ++i) {
            largest = std::max(largest, std::fabs(double{sum[i]} - mix[i]));
            louder = std::max(louder, std::fabs(double{mix[i]}));
        }
        EXPECT_GT(louder, 0.05) << mode;
        EXPECT_LT(largest, 0.5 / 32768) << mode;  // within half a 16-bit step
        const std::vector<float> none = floats(0);
        EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float s) { return s == 0; }));
    }
}

TEST(PlayerControls, AMutedChannelPlaysOnUnheard) {
    const Image effects = seeds::Effects();
    const Opened plain(effects, 0, ZIMLA_FULL);
    const Opened muted(effects, 0, ZIMLA_FULL);
    for (int c = 0; c < 4; ++c) ZimlaMute(muted.player, c, 1);
    plain.Render(30000);
    const Frames silent = muted.Render(30000);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](std::int16_t s) { return s == 0; }));
    for (int c = 0; c < 4; ++c) ZimlaMute(muted.player, c, 0);
    // Once the ramps back in are over, the two are the same song.
    muted.Render(BLOCK_FRAMES);
    plain.Render(BLOCK_FRAMES);
    EXPECT_TRUE(muted.Render(20000) == plain.Render(20000));
}

// The row heard after each row of 6 x 882 frames, with a jump queued on row
// 3 of a song of three 16-row orders.
std::vector<std::pair<int, int>> RowsHeardWithAJumpQueued(std::int32_t when, std::int32_t order) {
    xm::SongSpec song;
    song.channels = 1;
    song.orders = {0, 0, 0};
    song.patterns = {xm::PatternSpec{.rows = 16}};
    const Image image = xm::WriteXm(song);
    const Opened player(image, 0, ZIMLA_FULL);
    std::vector<std::pair<int, int>> rows;
    for (int row = 0; row < 24; ++row) {
        // To just inside the next row, where the block that holds the last
        // frame ends before the row after.
        player.Render(row == 0 ? 100 : 5292);
        ZimlaState state;
        ZimlaGetState(player.player, &state);
        rows.emplace_back(state.order, state.row);
        if (row == 3) {
            EXPECT_EQ(ZimlaQueueOrder(player.player, order, when), 1);
        }
    }
    return rows;
}

TEST(PlayerControls, QueuedJumpsLandOnTheBoundaryAsked) {
    const auto nextRow = RowsHeardWithAJumpQueued(ZIMLA_NEXT_ROW, 2);
    EXPECT_EQ(nextRow[3], std::make_pair(0, 3));
    EXPECT_EQ(nextRow[4], std::make_pair(2, 0));
    EXPECT_EQ(nextRow[5], std::make_pair(2, 1));
    const auto patternEnd = RowsHeardWithAJumpQueued(ZIMLA_PATTERN_END, 2);
    EXPECT_EQ(patternEnd[15], std::make_pair(0, 15));
    EXPECT_EQ(patternEnd[16], std::make_pair(2, 0));
    // The last call wins, and a negative order drops the jump.
    const auto dropped = RowsHeardWithAJumpQueued(ZIMLA_NEXT_ROW, -1);
    EXPECT_EQ(dropped[16], std::make_pair(1, 0));
    ZimlaPlayer* none = nullptr;
    EXPECT_EQ(ZimlaQueueOrder(none, 0, ZIMLA_NEXT_ROW), 0);
    const Opened player(seeds::Effects(), 0, ZIMLA_FULL);
    EXPECT_EQ(ZimlaQueueOrder(player.player, 3, ZIMLA_NEXT_ROW), 0);
    EXPECT_EQ(ZimlaQueueOrder(player.player, 1, 7), 0);
    player.Render(1);
    EXPECT_EQ(ZimlaQueueOrder(player.player, 1, ZIMLA_PATTERN_END), 1);
    ZimlaState state;
    ZimlaGetState(player.player, &state);
    EXPECT_EQ(state.queuedOrder, -1);  // published with the next block
    player.Render(BLOCK_FRAMES);
    ZimlaGetState(player.player, &state);
    EXPECT_EQ(state.queuedOrder, 1);
}

TEST(PlayerControls, StateTellsTheRowTheTempoAndEachChannel) {
    const Opened player(seeds::Effects(), 48000, ZIMLA_FULL);
    player.Render(100);
    ZimlaState state;
    ZimlaGetState(player.player, &state);
    EXPECT_EQ(state.order, 0);
    EXPECT_EQ(state.pattern, 0);
    EXPECT_EQ(state.row, 0);
    EXPECT_EQ(state.speed, 6);
    EXPECT_EQ(state.bpm, 125);
    EXPECT_EQ(state.channels, 4);
    EXPECT_DOUBLE_EQ(state.seconds, 884.0 / 48000);
    EXPECT_EQ(state.channel[0].note, 48);
    EXPECT_EQ(state.channel[0].instrument, 1);
    EXPECT_EQ(state.channel[1].note, 60);
    EXPECT_GT(state.channel[0].volume, 0);
    EXPECT_LE(state.channel[0].volume, 64);
    EXPECT_EQ(state.channel[3].volume, 0);
    ZimlaMute(player.player, 0, 1);
    player.Render(2000);
    ZimlaGetState(player.player, &state);
    EXPECT_EQ(state.channel[0].volume, 0);
    ZimlaCell cell;
    ASSERT_EQ(ZimlaGetCell(player.player, 0, 4, 2, &cell), 1);
    EXPECT_EQ(cell.note, 52);
    EXPECT_EQ(cell.instrument, 2);
    EXPECT_EQ(cell.effect, EFFECT_EXTENDED);
    EXPECT_EQ(cell.parameter, 0xD2);
    EXPECT_EQ(ZimlaGetCell(player.player, 1, 8, 0, &cell), 0);
    EXPECT_EQ(ZimlaGetCell(player.player, 0, 0, 4, &cell), 0);
    EXPECT_EQ(ZimlaGetCell(player.player, 2, 0, 0, &cell), 0);
}

TEST(PlayerControls, StateIsReadWholeFromAnotherThreadWhileThePlayerRenders) {
    const Opened player(seeds::Effects(), 0, ZIMLA_COMPACT);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        double last = 0;
        while (!done.load()) {
            ZimlaState state;
            ZimlaGetState(player.player, &state);
            // Fields of one publication: the time only grows, every row is real.
            EXPECT_GE(state.seconds, last);
            EXPECT_TRUE(state.row >= 0 && state.row < 16);
            EXPECT_TRUE(state.channels == 4 || state.seconds == 0);
            last = state.seconds;
        }
    });
    for (int call = 0; call < 400; ++call) player.Render(441);
    done.store(true);
    reader.join();
}

// Two channels, each a held note of a constant looped sample, panned by the
// volume column (which both modes play) to nibble x 16: `first` on the
// first channel, `second` on the second.
Image PannedSong(std::uint8_t first, std::uint8_t second) {
    xm::SongSpec song;
    song.channels = 2;
    song.orders = {0};
    song.instruments.push_back(xm::SingleSampleInstrument(seeds::Looped(std::vector<int>(64, 12000), true, LOOP_FORWARD)));
    xm::PatternSpec pattern{.rows = 64};
    xm::SetCell(pattern, 2, 0, 0, {49, 1, static_cast<std::uint8_t>(VOLUME_SET_PANNING << 4 | first), 0, 0});
    xm::SetCell(pattern, 2, 0, 1, {56, 1, static_cast<std::uint8_t>(VOLUME_SET_PANNING << 4 | second), 0, 0});
    song.patterns = {pattern};
    return xm::WriteXm(song);
}

TEST(SoundOptions, NoSeparationPlaysBothSidesAlike) {
    for (std::int32_t mode : MODES) {
        SCOPED_TRACE(mode);
        const Frames wide = Opened(PannedSong(0, 15), 44100, mode).Render(20000);
        const Frames mono = Opened(PannedSong(0, 15), 44100, mode, -1, ZIMLA_MONO).Render(20000);
        bool alike = true, wideAlike = true;
        for (std::size_t i = 0; i + 1 < mono.size(); i += 2) {
            alike = alike && mono[i] == mono[i + 1];
            wideAlike = wideAlike && wide[i] == wide[i + 1];
        }
        EXPECT_TRUE(alike);
        EXPECT_FALSE(wideAlike);
    }
}

// Twice the separation doubles the distance from the centre, held at the
// sides: seven eighths of the way to one side, or more, is then all the way.
TEST(SoundOptions, TwiceTheSeparationTakesMostOfTheWayToTheSide) {
    for (std::int32_t mode : MODES) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Opened(PannedSong(2, 1), 44100, mode, -1, 200).Render(20000),
                  Opened(PannedSong(0, 0), 44100, mode).Render(20000));
    }
}

// Channels of a constant sample panned to one side made mono while they
// play: the left side moves to its new level through a ramp, with no step
// larger than a few hundredths of the change; out-of-range values change
// nothing.
TEST(SoundOptions, ASeparationChangedWhilePlayingRampsWithoutAClick) {
    for (std::int32_t mode : MODES) {
        SCOPED_TRACE(mode);
        const Opened opened(PannedSong(15, 15), 44100, mode);
        const Frames before = opened.Render(4410);
        EXPECT_EQ(ZimlaSetSeparation(opened.player, -1), ZIMLA_ERROR_SETTINGS);
        EXPECT_EQ(ZimlaSetSeparation(opened.player, 201), ZIMLA_ERROR_SETTINGS);
        EXPECT_EQ(ZimlaSetInterpolation(opened.player, 3), ZIMLA_ERROR_SETTINGS);
        EXPECT_EQ(ZimlaSetSeparation(opened.player, 0), ZIMLA_OK);
        const Frames after = opened.Render(8820);
        const int from = before[before.size() - 2], to = after[after.size() - 2];
        EXPECT_GT(std::abs(to - from), from / 4);
        int largestStep = std::abs(after[0] - from);
        for (std::size_t i = 2; i < after.size(); i += 2) largestStep = std::max(largestStep, std::abs(after[i] - after[i - 2]));
        EXPECT_LE(largestStep, std::abs(from - to) / 50);
    }
    EXPECT_EQ(ZimlaSetSeparation(nullptr, 100), ZIMLA_ERROR_SETTINGS);
    EXPECT_EQ(ZimlaSetInterpolation(nullptr, ZIMLA_LINEAR), ZIMLA_ERROR_SETTINGS);
}

}  // namespace
