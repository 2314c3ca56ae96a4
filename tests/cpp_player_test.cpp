// zimla.hpp: the C++ player gives the C interface's streams, owns its handle
// through every move, reports refusals as values, and its controls are the
// C interface's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/test_hooks.h"
#include "tools/seed_songs.h"
#include "zimla.h"
#include "zimla.hpp"

namespace {

using Image = std::vector<std::uint8_t>;

// The sample type picks the C entry point at compile time. With if constexpr the other branch is
// never instantiated; with a plain if, both calls would have to compile, and a float pointer does
// not convert to the 16-bit one. Both calls return the number of frames written.
template <typename Sample>
std::int32_t RenderC(ZimlaPlayer* player, Sample* out, std::int32_t frames) {
    if constexpr (std::is_same_v<Sample, float>) return ZimlaRenderFloat(player, out, frames);
    else return ZimlaRender(player, out, frames);
}

// `frames` frames and the position they reach, from a player of the C
// interface in one call.
template <typename Sample>
std::vector<Sample> FromC(const Image& image, const ZimlaSettings* settings, std::int32_t frames,
                          zimla::Position* reached = nullptr) {
    ZimlaPlayer* player = ZimlaOpen(image.data(), image.size(), settings, nullptr);
    EXPECT_NE(player, nullptr);
    // Two samples to a frame, left and right interleaved.
    std::vector<Sample> out(static_cast<std::size_t>(frames) * 2);
    // Cut to the frames actually rendered, so a song that ends early gives a shorter vector, and
    // comparing two results compares their lengths too.
    out.resize(static_cast<std::size_t>(RenderC(player, out.data(), frames)) * 2);
    // The position has to be read before the close, which ends the handle.
    if (reached) ZimlaPosition(player, &reached->order, &reached->row);
    ZimlaClose(player);
    return out;
}

// The frames up to `frames`, or to the end, in spans of uneven sizes
// crossing blocks, some of them odd, whose last sample is no frame.
template <typename Sample>
std::vector<Sample> InSpans(zimla::Player* player, std::int32_t frames) {
    // The extra sample leaves room for the guard below when a call reaches the very end: past is
    // then frames x 2, the last index.
    std::vector<Sample> all(static_cast<std::size_t>(frames) * 2 + 1);
    // Sizes in samples, not frames: 2 is one frame, 1767 is 883 frames and a sample over, 15 is 7
    // frames and a sample over. One round of six asks for 3840 frames.
    const std::size_t spans[] = {2, 1767, 1770, 15, 4001, 128};
    std::size_t done = 0;
    for (int call = 0; done < static_cast<std::size_t>(frames) * 2; ++call) {
        // The rest is always even, since done grows by whole frames, and no span is below 2, so
        // every call asks for at least one frame.
        const std::size_t size = std::min(spans[call % 6], static_cast<std::size_t>(frames) * 2 - done);
        // With done 2 and size 1767 this is 2 + 1767 - 1 = 1768, the odd last sample inside the
        // span. With an even size it is the first sample after the span.
        const std::size_t past = done + size - size % 2;  // the first sample the call may not write
        // The mark must survive the call. The next call starts at this index after a full render
        // and writes over it, so no mark stays in the frames returned.
        all[past] = Sample{7};
        const std::int32_t written = player->render(std::span<Sample>(&all[done], size));
        EXPECT_EQ(all[past], Sample{7}) << "a sample beyond the frames was written";
        done += static_cast<std::size_t>(written) * 2;
        // Fewer frames than asked means the song has ended; without this the loop would go on
        // asking for frames that never come.
        if (static_cast<std::size_t>(written) < size / 2) break;
    }
    // Drops the guard sample and whatever was never rendered, so the length can be compared with
    // that of FromC.
    all.resize(done);
    return all;
}

// Renders the same song twice, in one call through the C interface and in uneven spans through the
// C++ player, and expects the same samples, length and final position. It returns void because
// ASSERT_TRUE needs that; a failed open leaves this helper only, and the calling test goes on.
template <typename Sample>
void ExpectTheCStream(const Image& image, const zimla::Settings& settings, const ZimlaSettings* cSettings) {
    // 22157 frames: five rounds of the spans give 19200, four more calls 1776, and a last call is
    // shortened to 1181. At 8000 Hz a pass of 1.92 s is only 15360 frames, so there both sides
    // must stop early at the same frame.
    constexpr std::int32_t FRAMES = 25 * 884 + 57;
    zimla::Position reached;
    const std::vector<Sample> expected = FromC<Sample>(image, cSettings, FRAMES, &reached);
    zimla::Result<zimla::Player> opened = zimla::Player::open(image, settings);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(InSpans<Sample>(&*opened, FRAMES) == expected);
    EXPECT_EQ(opened->position(), reached);
}

// Each case states the same settings twice, once for each interface, and a change to one must be
// made to the other. The cases refer to the images and do not copy them.
TEST(CppPlayer, RendersTheCInterfacesStreams) {
    const Image noise = seeds::NoiseLoop();
    const Image tone = seeds::Tone();  // one pass: 1.92 s
    const struct {
        const char* what;
        const Image& image;
        zimla::Settings settings;
        ZimlaSettings c;
    } cases[] = {
        {"compact at 44100", noise, {44100, zimla::Mode::compact, zimla::forever}, {.rate = 44100, .mode = ZIMLA_COMPACT, .repeats = -1, .separation = 0, .interpolation = ZIMLA_LINEAR}},
        {"full at 48000", noise, {48000, zimla::Mode::full, zimla::forever}, {.rate = 48000, .mode = ZIMLA_FULL, .repeats = -1, .separation = 0, .interpolation = ZIMLA_LINEAR}},
        {"full at 8000 to the end of a pass", tone, {8000, zimla::Mode::full, 0}, {.rate = 8000, .mode = ZIMLA_FULL, .repeats = 0, .separation = 0, .interpolation = ZIMLA_LINEAR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectTheCStream<std::int16_t>(c.image, c.settings, &c.c);
        ExpectTheCStream<float>(c.image, c.settings, &c.c);
    }
    SCOPED_TRACE("default settings");
    // Empty braces on one side and a null pointer on the other: the C++ defaults must mean what
    // the C interface does without settings.
    ExpectTheCStream<std::int16_t>(tone, {}, nullptr);
}

TEST(CppPlayer, AcceptsImagesOfAnyByteType) {
    const Image image = seeds::Effects();
    const std::vector<char> chars(image.begin(), image.end());
    const std::string text(image.begin(), image.end());
    // A view of the image's own bytes, unlike the two copies above, so the image has to stay alive
    // while it is used.
    const auto bytes = std::as_bytes(std::span(image));
    const std::vector<std::int16_t> expected = FromC<std::int16_t>(image, nullptr, 5000);
    // All four players are open before the first one renders, so they must not disturb each other
    // either.
    zimla::Result<zimla::Player> players[] = {zimla::Player::open(image), zimla::Player::open(chars),
                                              zimla::Player::open(text), zimla::Player::open(bytes)};
    for (zimla::Result<zimla::Player>& opened : players) {
        ASSERT_TRUE(opened);
        std::vector<std::int16_t> out(expected.size());
        EXPECT_EQ(opened->render(out), 5000);
        EXPECT_TRUE(out == expected);
    }
}

TEST(CppPlayer, OpensAFileAsItsBytesAndSaysWhenItCannotReadOne) {
    const Image image = seeds::Effects();
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            ("zimla-cpp-player-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path path = directory / "effects.xm";
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the file is opened below. Binary mode keeps them from being translated as text.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

    zimla::Result<zimla::Player> opened = zimla::Player::open_file(path, {.rate = 22050});
    ASSERT_TRUE(opened);
    std::vector<float> out(2 * 3000);
    EXPECT_EQ(opened->render(out), 3000);
    // Only the rate was given above, so this spells out what the other C++ settings must default
    // to: full mode, no repeats, separation 0, linear interpolation.
    const ZimlaSettings c{.rate = 22050, .mode = ZIMLA_FULL, .repeats = 0, .separation = 0, .interpolation = ZIMLA_LINEAR};
    EXPECT_TRUE(out == FromC<float>(image, &c, 3000));

    // Two ways to fail: a path that does not exist, and one that exists but is a directory.
    for (const std::filesystem::path& unreadable : {directory / "missing.xm", directory}) {
        zimla::Result<zimla::Player> refused = zimla::Player::open_file(unreadable);
        ASSERT_FALSE(refused) << unreadable;
        EXPECT_EQ(refused.error(), zimla::Error::unreadable);
        EXPECT_STREQ(zimla::error_text(refused.error()), "the file cannot be read");
    }
    std::filesystem::remove_all(directory);
}

TEST(CppPlayer, RefusalsCarryTheCInterfacesCodesAndTexts) {
    const Image good = seeds::Tone();
    // 40 bytes keep the identifying text at the start of an XM file but end inside the header, so
    // the error is cut_short and not not_xm.
    const Image cut(good.begin(), good.begin() + 40);
    const std::string text = "not a song";
    // The images are views, so good, cut and text must outlive the table. The settings rows use a
    // good image and change a single field, so that field alone can cause the refusal.
    const struct {
        const char* what;
        std::span<const std::uint8_t> image;
        zimla::Settings settings;
        zimla::Error error;
    } cases[] = {
        {"another format", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {}, zimla::Error::not_xm},
        {"cut in the header", cut, {}, zimla::Error::cut_short},
        {"rate below 8000", good, {.rate = 7999}, zimla::Error::settings},
        {"unknown mode", good, {.mode = static_cast<zimla::Mode>(2)}, zimla::Error::settings},
        {"repeats below -1", good, {.repeats = -2}, zimla::Error::settings},
        {"separation below 0", good, {.separation = -1}, zimla::Error::settings},
        {"separation above 200", good, {.separation = 201}, zimla::Error::settings},
        {"unknown interpolation", good, {.interpolation = static_cast<zimla::Interpolation>(3)}, zimla::Error::settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zimla::Result<zimla::Player> refused = zimla::Player::open(c.image, c.settings);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
        // The cast works only while each zimla::Error here has the number of its C error code.
        EXPECT_STREQ(zimla::error_text(c.error), ZimlaErrorText(static_cast<std::int32_t>(c.error)));
    }
}

TEST(CppPlayer, MovesHandTheSongOnAndCloseWhatTheyReplace) {
    // The heap counts below are compared with exact values, so counting starts afresh, and the
    // reference stream is rendered and its player closed before the first count.
    ResetPlatformTestHooks();
    const Image image = seeds::NoiseLoop();
    const std::vector<std::int16_t> stream = FromC<std::int16_t>(image, nullptr, 3000);
    {
        zimla::Player first = *zimla::Player::open(image);
        // What one open player holds; every later count is measured against it.
        const long one = LocalHeapBlockCount();
        ASSERT_GT(one, 0);
        std::vector<std::int16_t> out(2 * 1000);
        ASSERT_EQ(first.render(out), 1000);

        // The moved-to player goes on where the moved-from one stopped; the
        // moved-from one holds nothing and renders nothing.
        zimla::Player second = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(first.handle(), nullptr);
        EXPECT_EQ(first.render(out), 0);
        EXPECT_EQ(first.position(), zimla::Position{});
        // A move hands over the handle, so it neither allocates nor frees.
        EXPECT_EQ(LocalHeapBlockCount(), one);
        ASSERT_EQ(second.render(out), 1000);
        // 2000 samples are the 1000 frames the first player has already given.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin() + 2000));

        zimla::Player third = *zimla::Player::open(seeds::Tone());
        const long two = LocalHeapBlockCount();
        third = std::move(second);  // the tone's player closes
        EXPECT_EQ(LocalHeapBlockCount(), one);
        auto& alias = third;
        // A move of the player into itself must keep the song open; it then goes on with frames
        // 2000 to 2999.
        third = std::move(alias);
        ASSERT_EQ(third.render(out), 1000);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), stream.begin() + 4000));

        second = zimla::Player();  // assigning an empty player closes nothing
        EXPECT_EQ(LocalHeapBlockCount(), one);
        // Shows that the tone's player did hold blocks, without which the count falling back to
        // one would prove nothing.
        EXPECT_GT(two, one);
    }
    // All the players are destroyed by now, the emptied ones too, and the song must have been
    // freed with them.
    EXPECT_EQ(LocalHeapBlockCount(), 0);
}

// Each control, on the C++ player and on a player of the C interface, gives
// the same answer, the same frames after it and the same state.
TEST(CppPlayer, ControlsAreTheCInterfaces) {
    const Image image = seeds::Effects();  // 4 channels, orders 0, 1, 0, restart at 1
    for (zimla::Mode mode : {zimla::Mode::compact, zimla::Mode::full}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const ZimlaSettings settings{.rate = 48000, .mode = static_cast<std::int32_t>(mode), .repeats = 1, .separation = 0, .interpolation = ZIMLA_LINEAR};
        ZimlaPlayer* c = ZimlaOpen(image.data(), image.size(), &settings, nullptr);
        zimla::Player cpp = *zimla::Player::open(image, {48000, mode, 1});
        ASSERT_TRUE(c && cpp);
        ASSERT_TRUE(cpp.duration());
        EXPECT_EQ(*cpp.duration(), ZimlaDuration(c));
        zimla::Position restart;
        ZimlaRestart(c, &restart.order, &restart.row);
        EXPECT_EQ(cpp.restart(), restart);

        // The steps build on each other: both players keep their state from step to step, so the
        // order matters. Answers are compared as int, a bool becoming 0 or 1; a control whose
        // answer is not compared yields 1 through the comma operator.
        const struct {
            const char* what;
            std::function<int(zimla::Player&)> cpp;
            std::function<int(ZimlaPlayer*)> c;
        } steps[] = {
            {"seek to 1.5 s", [](auto& p) { return p.seek(1.5); }, [](auto* p) { return ZimlaSeekTime(p, 1.5); }},
            {"mute channel 0", [](auto& p) { return p.mute(0), 1; }, [](auto* p) { return ZimlaMute(p, 0, 1), 1; }},
            {"seek to order 1, row 2", [](auto& p) { return p.seek(zimla::Position{1, 2}); },
             [](auto* p) { return ZimlaSeekOrder(p, 1, 2); }},
            {"hear channel 0", [](auto& p) { return p.mute(0, false), 1; }, [](auto* p) { return ZimlaMute(p, 0, 0), 1; }},
            {"queue order 2 at the pattern's end", [](auto& p) { return p.queue(2, zimla::When::pattern_end); },
             [](auto* p) { return ZimlaQueueOrder(p, 2, ZIMLA_PATTERN_END); }},
            {"queue order 0 at the next row", [](auto& p) { return p.queue(0); },
             [](auto* p) { return ZimlaQueueOrder(p, 0, ZIMLA_NEXT_ROW); }},
            {"queue an order past the song", [](auto& p) { return p.queue(3); },
             [](auto* p) { return ZimlaQueueOrder(p, 3, ZIMLA_NEXT_ROW); }},
            {"seek to a row the song does not have", [](auto& p) { return p.seek(zimla::Position{0, 16}); },
             [](auto* p) { return ZimlaSeekOrder(p, 0, 16); }},
            {"end with this pass", [](auto& p) { return p.set_repeats(0), 1; }, [](auto* p) { return ZimlaSetRepeats(p, 0), 1; }},
            {"seek past the end", [](auto& p) { return p.seek(3600.0); }, [](auto* p) { return ZimlaSeekTime(p, 3600); }},
            {"play on forever", [](auto& p) { return p.set_repeats(zimla::forever), 1; },
             [](auto* p) { return ZimlaSetRepeats(p, -1), 1; }},
            {"seek back to 0.25 s", [](auto& p) { return p.seek(0.25); }, [](auto* p) { return ZimlaSeekTime(p, 0.25); }},
        };
        std::vector<std::int16_t> fromCpp(2 * 4000), fromC(2 * 4000);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(step.cpp(cpp), step.c(c));
            EXPECT_EQ(cpp.render(fromCpp), ZimlaRender(c, fromC.data(), 4000));
            // Whole buffers are compared, even when fewer than 4000 frames came. The tail then
            // holds samples of earlier steps, equal on both sides as long as those steps agreed.
            EXPECT_TRUE(fromCpp == fromC);
            ZimlaState state;
            ZimlaGetState(c, &state);
            const zimla::State cppState = cpp.state();
            // A comparison of raw bytes, so the C++ state must match ZimlaState in layout as well
            // as in values.
            EXPECT_EQ(std::memcmp(&cppState, &state, sizeof state), 0);
        }
        // The C handle is closed by hand; the C++ player closes its own when it leaves the loop
        // body.
        ZimlaClose(c);
    }
}

TEST(CppPlayer, CellsAreTheSongsAndAPlayerWithoutASongAnswersNothing) {
    const Image image = seeds::Effects();
    zimla::Player player = *zimla::Player::open(image);
    // The arguments are pattern, row and channel, each counted from 0.
    const std::optional<zimla::Cell> cell = player.cell(0, 6, 2);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->note, 55);
    EXPECT_EQ(cell->instrument, 1);
    EXPECT_EQ(cell->effect, 0x03);
    EXPECT_EQ(cell->parameter, 0x10);
    // Each of these three goes one past a limit: pattern 0 has rows 0 to 15, the song has channels
    // 0 to 3 and patterns 0 and 1.
    EXPECT_FALSE(player.cell(0, 16, 0));
    EXPECT_FALSE(player.cell(0, 0, 4));
    EXPECT_FALSE(player.cell(2, 0, 0));

    zimla::Player none;
    EXPECT_FALSE(none.duration());
    EXPECT_FALSE(none.seek(1.0));
    EXPECT_FALSE(none.seek(zimla::Position{}));
    EXPECT_FALSE(none.queue(0));
    EXPECT_FALSE(none.cell(0, 0, 0));
    EXPECT_EQ(none.state().channels, 0);
    // These two return nothing to check; the test is that they can be called without a song.
    none.mute(0);
    none.set_repeats(0);
}

}  // namespace
