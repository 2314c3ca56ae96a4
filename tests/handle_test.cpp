// Players behind handles: each independent of the others, at any rate, in
// 16-bit or float samples, playing as many passes as asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "player/handle.h"
#include "synth/mixer_kernels.h"
#include "tests/platform/test_hooks.h"
#include "tools/seed_songs.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

using Frames = std::vector<std::int16_t>;
using Image = std::vector<std::uint8_t>;

ZimlaSettings Settings(std::int32_t rate, std::int32_t mode, std::int32_t repeats = -1, std::int32_t separation = 0,
                       std::int32_t interpolation = ZIMLA_LINEAR) {
    return ZimlaSettings{.rate = rate, .mode = mode, .repeats = repeats, .separation = separation, .interpolation = interpolation};
}

ZimlaPlayer* Open(const Image& image, const ZimlaSettings& settings) {
    std::int32_t error = -1;
    ZimlaPlayer* player = ZimlaOpen(image.data(), image.size(), &settings, &error);
    EXPECT_NE(player, nullptr) << ZimlaErrorText(error);
    EXPECT_EQ(error, ZIMLA_OK);
    return player;
}

// `frames` frames of a lone player, in one call.
Frames Alone(const Image& image, const ZimlaSettings& settings, std::int32_t frames) {
    ZimlaPlayer* player = Open(image, settings);
    Frames out(static_cast<std::size_t>(frames) * 2);
    EXPECT_EQ(ZimlaRender(player, out.data(), frames), frames);
    ZimlaClose(player);
    return out;
}

// Every frame a player gives until its last pass ends, in calls of `call`
// frames; the frames of each call are counted in `calls`.
Frames ToTheEnd(ZimlaPlayer* player, std::int32_t call, std::vector<std::int32_t>* calls = nullptr) {
    Frames all;
    Frames piece(static_cast<std::size_t>(call) * 2);
    for (;;) {
        const std::int32_t n = ZimlaRender(player, piece.data(), call);
        if (calls) calls->push_back(n);
        all.insert(all.end(), piece.begin(), piece.begin() + n * 2);
        if (n == 0) return all;
    }
}

// A held note of a 32-value sine at C-4, 261 Hz, on one channel, for a
// pattern of 64 rows.
Image HeldSine() {
    std::vector<int> sine;
    for (int i = 0; i < 32; ++i) sine.push_back(static_cast<int>(std::lround(20000 * std::sin(i * 2 * M_PI / 32))));
    xm::SongSpec song;
    song.channels = 1;
    song.instruments.push_back(xm::SingleSampleInstrument(seeds::Looped(sine, true, LOOP_FORWARD)));
    xm::PatternSpec pattern;
    xm::SetCell(pattern, 1, 0, 0, {49, 1, 0, 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

// The left side's frequency over the frames: its rising zero crossings per second.
double FrequencyOf(const Frames& frames, std::int32_t rate) {
    int rising = 0;
    for (std::size_t i = 2; i < frames.size(); i += 2) rising += frames[i - 2] < 0 && frames[i] >= 0;
    return rising * static_cast<double>(rate) / static_cast<double>(frames.size() / 2);
}

TEST(PlayerHandle, TwoPlayersRenderedInTurnGiveEachItsOwnStream) {
    const Image first = seeds::NoiseLoop();
    const Image second = seeds::Effects();
    constexpr std::int32_t FRAMES = 30 * BLOCK_FRAMES + 123;
    for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL})
        for (std::int32_t rate : {44100, 48000}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << rate);
            const ZimlaSettings settings = Settings(rate, mode);
            const Frames firstAlone = Alone(first, settings, FRAMES);
            const Frames secondAlone = Alone(second, settings, FRAMES);
            ZimlaPlayer* a = Open(first, settings);
            ZimlaPlayer* b = Open(second, settings);
            Frames fromA(firstAlone.size()), fromB(secondAlone.size());
            // Uneven pieces, different for each player, crossing blocks.
            const std::int32_t piecesA[] = {1, 883, 885, 7, 2000};
            const std::int32_t piecesB[] = {500, 3, 1768, 64};
            for (std::int32_t doneA = 0, doneB = 0, call = 0; doneA < FRAMES || doneB < FRAMES; ++call) {
                const std::int32_t n = std::min(piecesA[call % 5], FRAMES - doneA);
                doneA += ZimlaRender(a, &fromA[doneA * 2], n);
                const std::int32_t m = std::min(piecesB[call % 4], FRAMES - doneB);
                doneB += ZimlaRender(b, &fromB[doneB * 2], m);
            }
            EXPECT_TRUE(fromA == firstAlone);
            EXPECT_TRUE(fromB == secondAlone);
            ZimlaClose(a);
            ZimlaClose(b);
        }
}

TEST(PlayerHandle, PlayersOnSeveralThreadsAtOnceGiveTheirLoneStreams) {
    const Image songs[] = {seeds::NoiseLoop(), seeds::Effects(), seeds::Envelopes(), seeds::Samples()};
    constexpr std::int32_t FRAMES = 100 * BLOCK_FRAMES;
    constexpr int THREADS = 8;
    std::vector<ZimlaSettings> settings;
    std::vector<Frames> expected;
    for (int t = 0; t < THREADS; ++t) {
        settings.push_back(Settings(t % 3 == 0 ? 48000 : 44100, t % 2 ? ZIMLA_FULL : ZIMLA_COMPACT));
        expected.push_back(Alone(songs[t % 4], settings.back(), FRAMES));
    }
    std::vector<Frames> rendered(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            ZimlaPlayer* player = ZimlaOpen(songs[t % 4].data(), songs[t % 4].size(), &settings[t], nullptr);
            if (!player) return;
            rendered[t].resize(static_cast<std::size_t>(FRAMES) * 2);
            for (std::int32_t done = 0; done < FRAMES; done += 441)
                ZimlaRender(player, &rendered[t][done * 2], std::min(441, FRAMES - done));
            ZimlaClose(player);
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_TRUE(rendered[t] == expected[t]) << "thread " << t;
}

TEST(PlayerHandle, CompactAt44100IsTheOneSongStream) {
    const Image image = seeds::Effects();
    constexpr std::int32_t FRAMES = 120 * BLOCK_FRAMES;
    ASSERT_EQ(PlayerLoad(image.data(), image.size(), 0), 1);
    Frames oneSong(FRAMES * 2);
    ASSERT_EQ(PlayerRender(oneSong.data(), FRAMES), FRAMES);
    PlayerUnload();
    EXPECT_TRUE(Alone(image, Settings(0, ZIMLA_COMPACT), FRAMES) == oneSong);
}

TEST(PlayerHandle, FloatsAreTheMixThatConvertsToThe16BitStream) {
    const Image image = seeds::Effects();
    constexpr std::int32_t FRAMES = 40 * BLOCK_FRAMES;
    for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL}) {
        const ZimlaSettings settings = Settings(48000, mode);
        const Frames expected = Alone(image, settings, FRAMES);
        ZimlaPlayer* player = Open(image, settings);
        std::vector<float> floats(FRAMES * 2);
        ASSERT_EQ(ZimlaRenderFloat(player, floats.data(), FRAMES), FRAMES);
        ZimlaClose(player);
        float peak = 0;
        for (float& value : floats) {
            peak = std::max(peak, std::fabs(value));
            value *= 32768;
        }
        Frames converted(FRAMES * 2);
        ConvertBlock(converted.data(), floats.data(), FRAMES * 2);
        EXPECT_TRUE(converted == expected) << "mode " << mode;
        EXPECT_GT(peak, 0.01f);
    }
}

// An overdriven mix stays beyond full scale in floats and clips in 16 bits.
TEST(PlayerHandle, FloatsKeepWhatGoesBeyondFullScale) {
    xm::SongSpec song;
    song.channels = 8;
    song.instruments.push_back(xm::SingleSampleInstrument(seeds::Looped({32767, 32767, -32768, -32768}, true, LOOP_FORWARD)));
    xm::PatternSpec pattern;
    for (int c = 0; c < 8; ++c) xm::SetCell(pattern, 8, 0, c, {49, 1, 0, 0, 0});
    song.patterns.push_back(pattern);
    const Image image = xm::WriteXm(song);
    ZimlaPlayer* player = Open(image, Settings(0, ZIMLA_COMPACT));
    std::vector<float> floats(BLOCK_FRAMES * 2 * 4);
    ASSERT_EQ(ZimlaRenderFloat(player, floats.data(), BLOCK_FRAMES * 4), BLOCK_FRAMES * 4);
    ZimlaClose(player);
    EXPECT_GT(*std::max_element(floats.begin(), floats.end()), 1.5f);
}

TEST(PlayerHandle, OtherRatesPlayAtTheSamePitchAndPace) {
    const Image sine = HeldSine();
    const Image tone = seeds::Tone();
    for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const double at44100 = FrequencyOf(Alone(sine, Settings(44100, mode), 44100), 44100);
        EXPECT_NEAR(at44100, 8363.0 / 32, 1.5);
        for (std::int32_t rate : {8000, 22050, 48000, 96000, 192000}) {
            SCOPED_TRACE(rate);
            EXPECT_NEAR(FrequencyOf(Alone(sine, Settings(rate, mode), rate), rate), at44100, 1.5);
            // 16 rows of 6 ticks at 125 BPM: 1.92 s at every rate, to a
            // tick's rounding.
            ZimlaPlayer* player = Open(tone, Settings(rate, mode, 0));
            const double seconds = static_cast<double>(ToTheEnd(player, 1000).size() / 2) / rate;
            ZimlaClose(player);
            EXPECT_NEAR(seconds, 1.92, 96.0 / rate);
        }
    }
}

TEST(PlayerHandle, RepeatsPlayThatManyPassesThenFewerFramesThenNone) {
    const Image tone = seeds::Tone();  // 16 rows of 6 ticks of 882 frames
    constexpr std::size_t PASS = 16 * 6 * 882;
    for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL})
        for (std::int32_t repeats : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", repeats " << repeats);
            ZimlaPlayer* player = Open(tone, Settings(0, mode, repeats));
            std::vector<std::int32_t> calls;
            const Frames all = ToTheEnd(player, 1000, &calls);
            EXPECT_EQ(all.size() / 2, PASS * (repeats + 1));
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[calls.size() - 2], static_cast<std::int32_t>(PASS * (repeats + 1) % 1000));
            EXPECT_EQ(calls.back(), 0);
            Frames more(200);
            EXPECT_EQ(ZimlaRender(player, more.data(), 100), 0);
            EXPECT_EQ(ZimlaRenderFloat(player, reinterpret_cast<float*>(more.data()), 50), 0);
            ZimlaClose(player);
            // The passes are the stream without end, cut at the last pass's end.
            const Frames endless = Alone(tone, Settings(0, mode), static_cast<std::int32_t>(all.size() / 2));
            EXPECT_TRUE(all == endless);
        }
}

TEST(PlayerHandle, EachRefusalGivesItsReasonAndNoPlayer) {
    const Image good = seeds::Tone();
    xm::SongSpec wide;
    wide.channels = 33;
    xm::SongSpec crowded;
    crowded.channels = 1;
    crowded.instruments.emplace_back();
    crowded.instruments[0].sampleCountField = 17;
    Image notXm = good;
    notXm[0] = 'X';
    const Image cut(good.begin(), good.begin() + 40);
    const struct {
        const char* what;
        const void* image;
        std::uintptr_t size;
        ZimlaSettings settings;
        std::int32_t error;
    } cases[] = {
        {"rate below 8000", good.data(), good.size(), Settings(7999, ZIMLA_FULL), ZIMLA_ERROR_SETTINGS},
        {"rate above 192000", good.data(), good.size(), Settings(192001, ZIMLA_FULL), ZIMLA_ERROR_SETTINGS},
        {"negative rate", good.data(), good.size(), Settings(-44100, ZIMLA_FULL), ZIMLA_ERROR_SETTINGS},
        {"unknown mode", good.data(), good.size(), Settings(0, 2), ZIMLA_ERROR_SETTINGS},
        {"repeats below -1", good.data(), good.size(), Settings(0, ZIMLA_FULL, -2), ZIMLA_ERROR_SETTINGS},
        {"separation below mono", good.data(), good.size(), Settings(0, ZIMLA_FULL, -1, -2), ZIMLA_ERROR_SETTINGS},
        {"separation above 200", good.data(), good.size(), Settings(0, ZIMLA_FULL, -1, 201), ZIMLA_ERROR_SETTINGS},
        {"unknown interpolation", good.data(), good.size(), Settings(0, ZIMLA_FULL, -1, 0, 3), ZIMLA_ERROR_SETTINGS},
        {"negative interpolation", good.data(), good.size(), Settings(0, ZIMLA_FULL, -1, 0, -1), ZIMLA_ERROR_SETTINGS},
        {"no image", nullptr, 100, Settings(0, ZIMLA_FULL), ZIMLA_ERROR_NOT_XM},
        {"empty image", good.data(), 0, Settings(0, ZIMLA_FULL), ZIMLA_ERROR_NOT_XM},
        {"another format", notXm.data(), notXm.size(), Settings(0, ZIMLA_FULL), ZIMLA_ERROR_NOT_XM},
        {"cut in the header", cut.data(), cut.size(), Settings(0, ZIMLA_FULL), ZIMLA_ERROR_CUT_SHORT},
        {"33 channels", nullptr, 0, Settings(0, ZIMLA_COMPACT), ZIMLA_ERROR_OUT_OF_RANGE},
        {"17 samples", nullptr, 0, Settings(0, ZIMLA_FULL), ZIMLA_ERROR_OUT_OF_RANGE},
        {"2 GB", good.data(), std::uintptr_t{0x80000000u}, Settings(0, ZIMLA_FULL), ZIMLA_ERROR_TOO_LARGE},
    };
    const Image wideImage = xm::WriteXm(wide);
    const Image crowdedImage = xm::WriteXm(crowded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const Image* built = what == "33 channels" ? &wideImage : what == "17 samples" ? &crowdedImage : nullptr;
        std::int32_t error = ZIMLA_OK;
        ZimlaPlayer* player = built ? ZimlaOpen(built->data(), built->size(), &c.settings, &error)
                                    : ZimlaOpen(c.image, c.size, &c.settings, &error);
        EXPECT_EQ(player, nullptr);
        EXPECT_EQ(error, c.error) << ZimlaErrorText(error);
        EXPECT_EQ(LocalHeapBlockCount(), 0);
    }
    // Every code has its own line; the error pointer may be null.
    for (std::int32_t code = ZIMLA_OK; code <= ZIMLA_ERROR_TOO_LARGE; ++code)
        for (std::int32_t other = ZIMLA_OK; other < code; ++other)
            EXPECT_STRNE(ZimlaErrorText(code), ZimlaErrorText(other));
    EXPECT_EQ(ZimlaOpen(nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(PlayerHandle, NullSettingsMeanOnePassOfTheFullModeAt44100) {
    const Image tone = seeds::Tone();
    ZimlaPlayer* defaults = ZimlaOpen(tone.data(), tone.size(), nullptr, nullptr);
    ASSERT_NE(defaults, nullptr);
    const Frames all = ToTheEnd(defaults, 4096);
    ZimlaClose(defaults);
    EXPECT_TRUE(all == Alone(tone, Settings(44100, ZIMLA_FULL), static_cast<std::int32_t>(all.size() / 2)));
    EXPECT_EQ(all.size() / 2, 16u * 6 * 882);
}

TEST(PlayerHandle, RenderingMakesNoHeapCallAndClosingFreesEverything) {
    ResetPlatformTestHooks();
    const Image image = seeds::Envelopes();
    for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL}) {
        const ZimlaSettings settings = Settings(96000, mode);
        ZimlaPlayer* player = Open(image, settings);
        Frames out(1000 * 2);
        std::vector<float> floats(1000 * 2);
        const long before = platformTestHooks.allocationCount.load();
        for (int call = 0; call < 200; ++call) {
            ZimlaRender(player, out.data(), 1000);
            ZimlaRenderFloat(player, floats.data(), 1000);
        }
        EXPECT_EQ(platformTestHooks.allocationCount.load(), before);
        ZimlaClose(player);
        EXPECT_EQ(LocalHeapBlockCount(), 0);
    }
    ZimlaClose(nullptr);
}

TEST(PlayerHandle, PositionFollowsTheFramesWritten) {
    const Image tone = seeds::Tone();
    ZimlaPlayer* player = Open(tone, Settings(0, ZIMLA_COMPACT));
    std::int32_t order = -1, row = -1;
    ZimlaPosition(player, &order, &row);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(row, 0);
    Frames out(6 * 882 * 2 * 5);
    // Into row 4: the block that holds the last frame ends before row 5.
    ZimlaRender(player, out.data(), 6 * 882 * 4 + 100);
    ZimlaPosition(player, &order, nullptr);
    ZimlaPosition(player, nullptr, &row);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(row, 4);
    ZimlaClose(player);
}

}  // namespace
