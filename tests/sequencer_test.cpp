// The song clock, row ticks and later ticks, driven through songs built with
// the XM writer and loaded as the player loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "loader/song.h"
#include "loader/xm_loader.h"
#include "sequencer/channel.h"
#include "sequencer/clock.h"
#include "sequencer/commands.h"
#include "sequencer/sequencer.h"
#include "synth/mixer_kernels.h"
#include "synth/voice.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"

namespace {

using xm::VolumeCommand;

constexpr std::uint8_t C4 = 49;  // cell note of C-4: real note 48, period 4608
constexpr std::uint8_t E4 = 53;

PatternCell Cell(std::uint8_t note, std::uint8_t instrument, std::uint8_t volumeColumn = 0, std::uint8_t effect = 0,
                 std::uint8_t parameter = 0) {
    return {note, instrument, volumeColumn, effect, parameter};
}
PatternCell Effect(std::uint8_t effect, std::uint8_t parameter) { return Cell(0, 0, 0, effect, parameter); }

xm::SampleSpec LoopedSample(std::uint8_t volume = 40, std::uint8_t panning = 128) {
    xm::SampleSpec sample;
    sample.values = {0, 40, 80, 40, 0, -40, -80, -40};
    sample.loopType = LOOP_FORWARD;
    sample.loopLength = 8;
    sample.volume = volume;
    sample.panning = panning;
    return sample;
}

// A song of one pattern per entry of `rows`, played in that order, with one
// looping instrument.
xm::SongSpec SongOf(std::vector<std::uint16_t> rows, std::uint16_t channels = 1) {
    xm::SongSpec score;
    score.channels = channels;
    score.orders.clear();
    for (std::size_t p = 0; p < rows.size(); ++p) {
        xm::PatternSpec pattern;
        pattern.rows = rows[p];
        score.patterns.push_back(pattern);
        score.orders.push_back(static_cast<std::uint8_t>(p));
    }
    score.instruments.push_back(xm::SingleSampleInstrument(LoopedSample()));
    return score;
}

class SequencerTest : public testing::Test {
protected:
    // Loads a song, releasing the one a previous case loaded.
    void Load(const xm::SongSpec& score) {
        if (loaded) ReleaseSong(&testSong);
        loaded = false;
        image = xm::WriteXm(score);
        ASSERT_EQ(LoadImage(image), 1);
        loaded = true;
        ResetTestPlayback();
    }
    void TearDown() override {
        if (loaded) ReleaseSong(&testSong);
    }

    // Plays whole rows through the clock (the rest of the current row first,
    // when it is under way) and lists the (order, row) of each.
    std::vector<std::pair<int, int>> PlayRows(int count) {
        std::vector<std::pair<int, int>> played;
        for (int n = 0; n < count; ++n) {
            do BeginTick(&testPlayback);
            while (testSong.tick != 0);
            played.emplace_back(testSong.order, testSong.row);
        }
        return played;
    }
    std::vector<int> PlayRowNumbers(int count) {
        std::vector<int> rows;
        for (auto [order, row] : PlayRows(count)) rows.push_back(row);
        return rows;
    }

    std::vector<std::uint8_t> image;
    bool loaded = false;
};

// 2.5 s over the BPM at the output rate, truncated: 110250 / BPM at 44,100 Hz.
TEST(TempoTest, TickLengthIsTwoAndAHalfSecondsOverTheBpm) {
    const struct {
        std::int32_t rate;
        std::uint32_t bpm, frames;
    } cases[] = {{44100, 0, 110250},  {44100, 1, 110250},    {44100, 32, 3445}, {44100, 125, 882},
                 {44100, 249, 442},   {44100, 255, 432},     {44100, 110250, 1}, {44100, 110251, 0},
                 {48000, 125, 960},   {48000, 32, 3750},     {8000, 125, 160},  {11025, 125, 220},
                 {192000, 255, 1882}, {192000, 32768, 14}};
    for (auto c : cases) {
        Song song{};
        song.rate = c.rate;
        SetTempoBpm(&song, c.bpm);
        EXPECT_EQ(song.samplesPerTick, c.frames) << "bpm " << c.bpm << " at " << c.rate;
    }
}

TEST(ConversionTest, RoundsHalvesToEvenAndClipsBeforeConverting) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, std::int16_t> cases[] = {
        {0.5f, 0},         {1.5f, 2},          {-2.5f, -2},         {2.5f, 2},          {-0.5f, 0},
        {0.49f, 0},        {-1.51f, -2},       {32766.5f, 32766},   {32767.0f, 32767},  {32767.4f, 32767},
        {40000.0f, 32767}, {1e30f, 32767},     {inf, 32767},        {-32768.0f, -32768}, {-32768.6f, -32768},
        {-1e30f, -32768},  {-inf, -32768},     {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto [value, sample] : cases) EXPECT_EQ(ConvertSample(value), sample) << "value " << value;
}

// Every half-integer of the range and beyond with its neighbours, the ends,
// NaNs of both signs, infinities, zeros, subnormals and random bit patterns,
// in blocks of every length up to the vector width and past it, with every
// set of kernels the processor runs.
TEST(ConversionTest, TheBlockConversionEqualsTheSampleOne) {
    std::vector<float> floats;
    for (int twice = -2 * 33000 - 1; twice <= 2 * 33000 + 1; ++twice) {
        const float half = static_cast<float>(twice) / 2;
        floats.insert(floats.end(), {std::nextafter(half, -INFINITY), half, std::nextafter(half, INFINITY)});
    }
    for (std::uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7F800000u, 0xFF800000u,
                               0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu})
        floats.push_back(std::bit_cast<float>(bits));
    std::mt19937 random(13);
    for (int i = 0; i < 1 << 20; ++i) floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    std::vector<std::int16_t> samples(floats.size());
    for (const MixKernels* kernels : RunnableMixKernels()) {
        for (std::size_t count = 0; count <= 33; ++count) {
            kernels->convert(samples.data(), floats.data(), static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(samples[i], ConvertSample(floats[i])) << kernels->name << " " << floats[i];
        }
        kernels->convert(samples.data(), floats.data(), static_cast<int>(floats.size()));
        for (std::size_t i = 0; i < floats.size(); ++i)
            ASSERT_EQ(samples[i], ConvertSample(floats[i]))
                << kernels->name << " bits " << std::bit_cast<std::uint32_t>(floats[i]);
    }
}

TEST_F(SequencerTest, ResetPreparesChannelsVoicesAndClock) {
    xm::SongSpec score = SongOf({4}, 3);
    score.speed = 5;
    score.bpm = 32;
    Load(score);
    testPlayback.channels[7].volume = 9;
    ResetTestPlayback();
    for (int n = 0; n < MAX_CHANNELS; ++n)
        EXPECT_EQ(testPlayback.channels[n].voice, n < 3 ? &testPlayback.synth.voices[n] : nullptr) << "channel " << n;
    EXPECT_EQ(testPlayback.channels[7].volume, 0);
    EXPECT_EQ(testSong.speed, 5);
    EXPECT_EQ(testSong.globalVolume, 64);
    EXPECT_EQ(testSong.samplesPerTick, 3445u);
    EXPECT_EQ(testSong.samplesLeftInTick, 0u);
    EXPECT_EQ(testSong.pendingRow, -1);
    EXPECT_EQ(testSong.pendingOrder, -1);
    EXPECT_EQ(testPlayback.synth.voices[40].index, 40);
}

TEST_F(SequencerTest, HeaderBpmIsReadAsSigned16Bit) {
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {{0, 110250}, {125, 882}, {32767, 3}, {0x8000, 0},
                                                             {0xffff, 0}};
    for (auto [bpm, frames] : cases) {
        xm::SongSpec score = SongOf({4});
        score.bpm = bpm;
        Load(score);
        EXPECT_EQ(testSong.samplesPerTick, frames) << "bpm " << bpm;
    }
}

// A header tempo of 32,768 BPM or more gives ticks of no frames: each tick
// then lasts one frame, so a block holds 884 ticks and still ends.
TEST_F(SequencerTest, TickOfNoFramesLastsOneFrame) {
    xm::SongSpec score = SongOf({64});
    score.bpm = 0x9000;
    score.speed = 1;
    Load(score);
    RenderTestBlock();
    EXPECT_EQ(testSong.samplesLeftInTick, 0u);
    EXPECT_EQ(testSong.row, 883 % 64);  // ticks 0..883, one row each
}

// At 125 BPM a tick is 882 frames, two fewer than a block: each block ends
// two frames further into its last tick, and the clock keeps count of them.
TEST_F(SequencerTest, ClockStaysInStepWithTheFrames) {
    xm::SongSpec score = SongOf({64});
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
    score.instruments[0].samples[0].values = {0, 20000, 30000, 20000, 0, -20000, -30000, -20000};
    score.instruments[0].samples[0].is16Bit = true;
    Load(score);
    std::vector<std::int16_t> first;
    for (int block = 1; block <= 40; ++block) {
        std::vector<std::int16_t> mixed = RenderTestBlock();
        if (block == 1) first = mixed;
        const int ticksBegun = block + 1;
        ASSERT_EQ(testSong.samplesLeftInTick, 882u - 2 * block) << "block " << block;
        ASSERT_EQ(testSong.row, (ticksBegun - 1) / 6) << "block " << block;
        ASSERT_EQ(testSong.tick, ticksBegun % 6) << "block " << block;
    }
    // The note of row 0 sounds in the first block.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::int16_t s) { return s != 0; }));
}

// A song beyond the limits the loader enforces (more than 32 channels, no
// patterns, no orders) still plays, as empty rows on the 32 channels there are.
TEST(UnloadedSongTest, PlaysEmptyRowsOnAtMost32Channels) {
    testSong = Song{};
    testSong.channelCount = 40;
    testSong.defaultSpeed = 2;
    testSong.defaultBpm = 255;
    ResetTestPlayback();
    EXPECT_EQ(PlayedChannels(&testSong), MAX_CHANNELS);
    for (int n = 0; n < MAX_CHANNELS; ++n) EXPECT_EQ(testPlayback.channels[n].voice, &testPlayback.synth.voices[n]);
    for (int block = 0; block < 5; ++block) RenderTestBlock();
    EXPECT_EQ(testSong.order, 0);
    EXPECT_EQ(testSong.row, 0);
    testSong = Song{};
}

TEST_F(SequencerTest, SpeedZeroPlaysAsSpeedOne) {
    for (std::uint16_t speed : {0, 1}) {
        xm::SongSpec score = SongOf({8});
        score.speed = speed;
        Load(score);
        for (int row = 0; row < 5; ++row) {
            EXPECT_EQ(testSong.tick, 0);
            BeginTick(&testPlayback);
            EXPECT_EQ(testSong.row, row) << "speed " << speed;
        }
    }
}

TEST_F(SequencerTest, SpeedAndTempoEffects) {
    xm::SongSpec score = SongOf({8});
    xm::SetCell(score.patterns[0], 1, 0, 0, Effect(EFFECT_SPEED_TEMPO, 0x00));
    xm::SetCell(score.patterns[0], 1, 1, 0, Effect(EFFECT_SPEED_TEMPO, SPEED_TEMPO_LOWEST_BPM - 1));
    xm::SetCell(score.patterns[0], 1, 2, 0, Effect(EFFECT_SPEED_TEMPO, SPEED_TEMPO_LOWEST_BPM));
    xm::SetCell(score.patterns[0], 1, 3, 0, Effect(EFFECT_SPEED_TEMPO, 0xFF));
    Load(score);
    BeginTick(&testPlayback);
    EXPECT_EQ(testSong.speed, 0);
    EXPECT_EQ(testSong.tick, 0);  // the new speed already counts for its own row
    BeginTick(&testPlayback);
    EXPECT_EQ(testSong.speed, 31);
    EXPECT_EQ(testSong.tick, 1);
    EXPECT_EQ(PlayRowNumbers(2), (std::vector<int>{1, 2}));
    EXPECT_EQ(testSong.samplesPerTick, 3445u);
    EXPECT_EQ(testSong.speed, 31);
    EXPECT_EQ(PlayRowNumbers(1), std::vector<int>{3});
    EXPECT_EQ(testSong.samplesPerTick, 432u);
}

TEST_F(SequencerTest, TickLongerThanABlockCarriesOverAndIsProcessedOnce) {
    xm::SongSpec score = SongOf({8});
    score.bpm = 32;  // 3445 frames per tick
    Load(score);
    const std::pair<std::uint32_t, int> afterBlock[] = {{2561, 1}, {1677, 1}, {793, 1}, {3354, 2}, {2470, 2}};
    for (auto [left, tick] : afterBlock) {
        RenderTestBlock();
        EXPECT_EQ(testSong.samplesLeftInTick, left);
        EXPECT_EQ(testSong.tick, tick);  // the tick to be processed next
    }
}

TEST_F(SequencerTest, TickEndingAtTheBlockEndLeavesNothingOver) {
    xm::SongSpec score = SongOf({8});
    score.bpm = 249;  // 442 frames: two ticks fill a block exactly
    Load(score);
    RenderTestBlock();
    EXPECT_EQ(testSong.samplesLeftInTick, 0u);
    EXPECT_EQ(testSong.tick, 2);
    RenderTestBlock();
    EXPECT_EQ(testSong.samplesLeftInTick, 0u);
    EXPECT_EQ(testSong.tick, 4);
}

TEST_F(SequencerTest, MixBlockClearsTheMixItIsGiven) {
    Load(SongOf({8}));
    std::vector<float> mix(BLOCK_FRAMES * 2 + 1, 5000.0f);
    EXPECT_EQ(MixBlock(&testPlayback, mix.data()), BLOCK_FRAMES);
    EXPECT_TRUE(std::all_of(mix.begin(), mix.end() - 1, [](float s) { return s == 0; }));
    EXPECT_EQ(mix.back(), 5000.0f);  // and no more
}

TEST_F(SequencerTest, SongOfOneOrderRestartsAtRowZero) {
    xm::SongSpec score = SongOf({3});
    score.speed = 2;
    Load(score);
    EXPECT_EQ(PlayRowNumbers(7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(testSong.order, 0);
}

TEST_F(SequencerTest, LastOrderContinuesAtRestartPosition) {
    xm::SongSpec score = SongOf({1, 1, 1});
    score.speed = 1;
    score.restartPosition = 1;
    Load(score);
    std::vector<int> orders;
    for (auto [order, row] : PlayRows(7)) orders.push_back(order);
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 1, 2, 1, 2}));
}

TEST_F(SequencerTest, PatternLoops) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> loops;  // (row, x of E6x) on channel 0
        std::vector<std::pair<int, int>> loops1;  // the same on channel 1
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"E60 on row 4, E62 on row 7", {{4, 0}, {7, 2}}, {},
         {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 8}},
        {"E62 without E60", {{3, 2}}, {}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4}},
        {"two channels loop on one row, the later channel sets the row",
         {{2, 1}},
         {{1, 0}, {2, 3}},
         {0, 1, 2, 1, 2, 1, 2, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        xm::SongSpec score = SongOf({16}, 2);
        score.speed = 2;
        for (auto [row, x] : c.loops)
            xm::SetCell(score.patterns[0], 2, row, 0, Effect(EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_PATTERN_LOOP, x)));
        for (auto [row, x] : c.loops1)
            xm::SetCell(score.patterns[0], 2, row, 1, Effect(EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_PATTERN_LOOP, x)));
        Load(score);
        EXPECT_EQ(PlayRowNumbers(static_cast<int>(c.rows.size())), c.rows) << c.name;
        EXPECT_EQ(testSong.order, 0) << c.name;
    }
}

// A loop start remembered in a longer pattern lies past the end of the
// pattern that jumps to it: the loop runs from that pattern's first row.
TEST_F(SequencerTest, LoopStartBeyondTheShorterPatternRunsFromItsTop) {
    xm::SongSpec score = SongOf({12, 6});
    score.speed = 1;
    xm::SetCell(score.patterns[0], 1, 10, 0, Effect(EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_PATTERN_LOOP, 0)));
    xm::SetCell(score.patterns[1], 1, 2, 0, Effect(EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_PATTERN_LOOP, 2)));
    Load(score);
    const auto played = PlayRows(12 + 9 + 4);
    std::vector<std::pair<int, int>> second(played.begin() + 12, played.end());
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {1, 1}, {1, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 0},
                                                       {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {0, 0}};
    EXPECT_EQ(second, expected);
}

// Rows the song does not hold play as one empty row each: a pattern without
// rows, an order entry naming no pattern slot.
TEST_F(SequencerTest, MissingRowsPlayAsOneEmptyRow) {
    xm::SongSpec score = SongOf({2, 2, 2});
    score.speed = 1;
    Load(score);
    testSong.patterns[1].rowCount = 0;
    testSong.orderTable[2] = 200;
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {0, 0}};
    EXPECT_EQ(PlayRows(5), expected);
}

TEST_F(SequencerTest, NotesInstrumentsAndPeriods) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        std::int8_t relativeNote, finetune;
        std::uint8_t note;
        std::int32_t period;
    };
    const Case cases[] = {
        {"C-4", SONG_LINEAR_FREQUENCIES, 0, 0, C4, 4608},
        {"finetune halved towards zero", SONG_LINEAR_FREQUENCIES, 0, -3, C4, 4609},
        {"relative note", SONG_LINEAR_FREQUENCIES, 12, 0, C4, 3840},
        {"real note wraps modulo 256", SONG_LINEAR_FREQUENCIES, -128, 0, 1, 7680 - 64 * 128},
        {"highest real note", SONG_LINEAR_FREQUENCIES, 127, 0, 96, 7680 - 64 * 222},
        {"song without the linear flag plays the linear table", 0, 0, 0, C4, 4608},
    };
    for (const Case& c : cases) {
        xm::SongSpec score = SongOf({4});
        score.flags = c.flags;
        score.instruments[0].samples[0].relativeNote = c.relativeNote;
        score.instruments[0].samples[0].finetune = c.finetune;
        xm::SetCell(score.patterns[0], 1, 0, 0, Cell(c.note, 1));
        Load(score);
        BeginTick(&testPlayback);
        EXPECT_EQ(testPlayback.channels[0].note, c.note - 1) << c.name;
        EXPECT_EQ(testPlayback.channels[0].notePeriod, c.period) << c.name;
        EXPECT_EQ(testPlayback.channels[0].period, c.period) << c.name;
        EXPECT_EQ(testPlayback.channels[0].voice->sample, testSong.instruments[0].samples[0]) << c.name;
    }
}

TEST_F(SequencerTest, InstrumentWithoutNoteRetriggersWithoutRestartingTheVoice) {
    xm::SongSpec score = SongOf({4});
    score.speed = 1;
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1, VOLUME_SET_LOWEST + 16));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(0, 1));
    Load(score);
    BeginTick(&testPlayback);
    Voice* voice = testPlayback.channels[0].voice;
    EXPECT_EQ(testPlayback.channels[0].volume, 16);
    BeginTick(&testPlayback);
    EXPECT_EQ(testPlayback.channels[0].volume, 40);
    EXPECT_EQ(testPlayback.channels[0].voice, voice);
    EXPECT_EQ(testPlayback.channels[0].flags & UPDATE_NEW_NOTE, 0);
}

TEST_F(SequencerTest, TonePortamentoKeepsNoteInstrumentAndPeriod) {
    xm::SongSpec score = SongOf({4});
    score.speed = 1;
    score.instruments.push_back(xm::SingleSampleInstrument(LoopedSample(50)));
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1, VOLUME_SET_LOWEST + 16));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(E4, 2, 0, EFFECT_TONE_PORTAMENTO, 0x10));
    Load(score);
    BeginTick(&testPlayback);
    BeginTick(&testPlayback);
    EXPECT_EQ(testPlayback.channels[0].note, C4 - 1);
    EXPECT_EQ(testPlayback.channels[0].instrument, 0);
    EXPECT_EQ(testPlayback.channels[0].period, 4608);
    EXPECT_EQ(testPlayback.channels[0].notePeriod, 4608 - 4 * 64);
    EXPECT_EQ(testPlayback.channels[0].volume, 40);  // triggered with the channel's own sample
    // The note still restarts the current sample, on the partner voice.
    EXPECT_EQ(testPlayback.channels[0].voice, &testPlayback.synth.voices[32]);
    EXPECT_EQ(testPlayback.channels[0].voice->sample, testSong.instruments[0].samples[0]);
}

TEST_F(SequencerTest, VolumeColumnOnRowAndLaterTicks) {
    struct Case {
        std::uint8_t volumeColumn;
        std::uint8_t sampleVolume;
        std::int32_t volume[6];   // after the row tick and each of the 5 later ticks
        std::int32_t panning[6];
    };
    const Case cases[] = {
        {0, 40, {40, 40, 40, 40, 40, 40}, {128, 128, 128, 128, 128, 128}},
        {VOLUME_SET_LOWEST, 40, {0, 0, 0, 0, 0, 0}, {128, 128, 128, 128, 128, 128}},
        {VOLUME_SET_HIGHEST, 40, {64, 64, 64, 64, 64, 64}, {128, 128, 128, 128, 128, 128}},
        {VOLUME_SET_HIGHEST + 1, 40, {40, 40, 40, 40, 40, 40}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_SLIDE_DOWN, 5), 64, {59, 54, 49, 44, 39, 34}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_SLIDE_DOWN, 15), 40, {25, 10, 0, 0, 0, 0}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_SLIDE_DOWN, 5), 80, {64, 59, 54, 49, 44, 39}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_SLIDE_UP, 5), 40, {45, 50, 55, 60, 64, 64}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_FINE_SLIDE_DOWN, 5), 64, {59, 59, 59, 59, 59, 59}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_FINE_SLIDE_UP, 5), 62, {64, 64, 64, 64, 64, 64}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_FINE_SLIDE_UP, 5), 80, {64, 64, 64, 64, 64, 64}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_VIBRATO_SPEED, 5), 40, {40, 40, 40, 40, 40, 40}, {128, 128, 128, 128, 128, 128}},
        {VolumeCommand(VOLUME_SET_PANNING, 3), 40, {40, 40, 40, 40, 40, 40}, {48, 48, 48, 48, 48, 48}},
        {VolumeCommand(VOLUME_PANNING_SLIDE_LEFT, 3), 40, {40, 40, 40, 40, 40, 40}, {125, 122, 119, 116, 113, 110}},
        {VolumeCommand(VOLUME_PANNING_SLIDE_RIGHT, 3), 40, {40, 40, 40, 40, 40, 40}, {131, 134, 137, 140, 143, 146}},
    };
    for (const Case& c : cases) {
        xm::SongSpec score = SongOf({4});
        score.instruments[0].samples[0].volume = c.sampleVolume;
        xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1, c.volumeColumn));
        Load(score);
        for (int tick = 0; tick < 6; ++tick) {
            BeginTick(&testPlayback);
            EXPECT_EQ(testPlayback.channels[0].volume, c.volume[tick]) << std::hex << int{c.volumeColumn} << " tick " << tick;
            EXPECT_EQ(testPlayback.channels[0].panning, c.panning[tick]) << std::hex << int{c.volumeColumn} << " tick " << tick;
        }
    }
}

TEST_F(SequencerTest, VolumeColumnToneportamentoChangesPitchWithoutRestart) {
    xm::SongSpec score = SongOf({4});
    score.speed = 1;
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(E4, 0, VolumeCommand(VOLUME_TONE_PORTAMENTO, 0)));
    Load(score);
    BeginTick(&testPlayback);
    BeginTick(&testPlayback);
    EXPECT_EQ(testPlayback.channels[0].period, 4608 - 4 * 64);
    EXPECT_EQ(testPlayback.channels[0].voice, &testPlayback.synth.voices[0]);
}

// A later-tick slide down limits only at 0: a volume above 64 that a note
// delay kept from the row tick's limit slides on from where it is.
TEST_F(SequencerTest, LaterTickSlideDownFromAbove64StopsOnlyAtZero) {
    xm::SongSpec score = SongOf({4});
    score.instruments[0].samples[0].volume = 80;
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(0, 0, VolumeCommand(VOLUME_SLIDE_DOWN, 2), EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_NOTE_DELAY, 9)));
    Load(score);
    PlayRows(1);
    std::vector<std::int32_t> volumes;
    for (int tick = 0; tick < 6; ++tick) {
        BeginTick(&testPlayback);
        volumes.push_back(testPlayback.channels[0].volume);
    }
    EXPECT_EQ(volumes, (std::vector<std::int32_t>{80, 78, 76, 74, 72, 70}));
}

TEST_F(SequencerTest, PanningSlidesCountPastTheEdges) {
    xm::SongSpec score = SongOf({4});
    score.instruments[0].samples[0].panning = 250;
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1, VolumeCommand(VOLUME_PANNING_SLIDE_RIGHT, 15)));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(0, 0, VolumeCommand(VOLUME_PANNING_SLIDE_LEFT, 15)));
    xm::SetCell(score.patterns[0], 1, 2, 0, Cell(0, 0, VolumeCommand(VOLUME_SET_PANNING, 0)));
    xm::SetCell(score.patterns[0], 1, 3, 0, Cell(0, 0, VolumeCommand(VOLUME_PANNING_SLIDE_LEFT, 4)));
    Load(score);
    const std::int32_t expected[4][6] = {{265, 280, 295, 310, 325, 340},
                                         {325, 310, 295, 280, 265, 250},
                                         {0, 0, 0, 0, 0, 0},
                                         {-4, -8, -12, -16, -20, -24}};
    for (int row = 0; row < 4; ++row)
        for (int tick = 0; tick < 6; ++tick) {
            BeginTick(&testPlayback);
            EXPECT_EQ(testPlayback.channels[0].panning, expected[row][tick]) << "row " << row << " tick " << tick;
        }
}

TEST(PanningSlideTest, SaturatesAtThe32BitLimits) {
    Channel channel{};
    channel.panning = std::numeric_limits<std::int32_t>::max() - 3;
    SlidePanning(&channel, VolumeCommand(VOLUME_PANNING_SLIDE_RIGHT, 15));
    EXPECT_EQ(channel.panning, std::numeric_limits<std::int32_t>::max());
    channel.panning = std::numeric_limits<std::int32_t>::min() + 2;
    SlidePanning(&channel, VolumeCommand(VOLUME_PANNING_SLIDE_LEFT, 15));
    EXPECT_EQ(channel.panning, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(channel.flags, UPDATE_PANNING);
}

TEST_F(SequencerTest, NoteDelay) {
    struct Case {
        const char* name;
        std::uint8_t delay;  // x of EDx
        std::uint8_t speed;
        int startTick;  // -1: the note does not start in its row
    };
    const Case cases[] = {
        {"ED3", 3, 6, 3}, {"ED0", 0, 6, -1}, {"ED6 at speed 6", 6, 6, -1},
        {"EDF at speed 6", 15, 6, -1}, {"ED3 at speed 1", 3, 1, -1},
    };
    for (const Case& c : cases) {
        xm::SongSpec score = SongOf({4});
        score.speed = c.speed;
        xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1, VOLUME_SET_LOWEST + 32, EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_NOTE_DELAY, c.delay)));
        Load(score);
        for (int tick = 0; tick < c.speed; ++tick) {
            BeginTick(&testPlayback);
            const bool started = c.startTick >= 0 && tick >= c.startTick;
            EXPECT_EQ(testPlayback.channels[0].voice->sample != nullptr, started) << c.name << " tick " << tick;
            EXPECT_EQ(testPlayback.channels[0].period, started ? 4608 : 0) << c.name << " tick " << tick;
            EXPECT_EQ(testPlayback.channels[0].volume, started ? 32 : 0) << c.name << " tick " << tick;
        }
        // What the row did apart from the sound stays: note, instrument, period to come.
        EXPECT_EQ(testPlayback.channels[0].note, C4 - 1) << c.name;
        EXPECT_EQ(testPlayback.channels[0].notePeriod, 4608) << c.name;
    }
}

TEST_F(SequencerTest, NoteDelayWithoutNoteRestartsTheCurrentNote) {
    xm::SongSpec score = SongOf({4});
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
    xm::SetCell(score.patterns[0], 1, 1, 0, Effect(EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_NOTE_DELAY, 2)));
    Load(score);
    PlayRows(1);
    testPlayback.channels[0].volume = 20;
    std::vector<Voice*> voices;
    for (int tick = 0; tick < 4; ++tick) {
        BeginTick(&testPlayback);
        voices.push_back(testPlayback.channels[0].voice);
    }
    EXPECT_EQ(voices, (std::vector<Voice*>{&testPlayback.synth.voices[0], &testPlayback.synth.voices[0], &testPlayback.synth.voices[32], &testPlayback.synth.voices[32]}));
    EXPECT_EQ(testPlayback.channels[0].volume, 40);  // the trigger came with it
    EXPECT_EQ(testPlayback.channels[0].period, 4608);
}

TEST_F(SequencerTest, KeyOff) {
    struct Case {
        const char* name;
        PatternCell cell;
        bool envelope;
        std::int32_t volEnvOutput[2];  // on the release tick and the tick after
    };
    // The envelope (0, 64), (2, 32), (10, 0) holds at its sustain point 1
    // until released; released on that point it starts the last segment at
    // once. Retriggered by the cell's instrument it starts over from point 0
    // and does not stop at the sustain point.
    const Case cases[] = {
        {"key-off without instrument, with envelope", Cell(NOTE_KEY_OFF, 0), true, {32, 28}},
        {"key-off with instrument, with envelope", Cell(NOTE_KEY_OFF, 1), true, {64, 48}},
        {"key-off without instrument, without envelope", Cell(NOTE_KEY_OFF, 0), false, {0, 0}},
        {"key-off with instrument, without envelope", Cell(NOTE_KEY_OFF, 1), false, {0, 0}},
        {"effect 14 releases whatever its parameter", Effect(EFFECT_KEY_OFF, 0x37), false, {0, 0}},
    };
    for (const Case& c : cases) {
        xm::SongSpec score = SongOf({8});
        score.speed = 1;
        xm::InstrumentSpec& instrument = score.instruments[0];
        instrument.fadeout = 100;  // 200 per tick
        if (c.envelope) {
            instrument.volumeEnvelope = {{0, 64}, {2, 32}, {10, 0}};
            instrument.volumeEnvelopeType = ENVELOPE_ON | ENVELOPE_SUSTAIN;
            instrument.volumeSustainPoint = 1;
        }
        xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
        xm::SetCell(score.patterns[0], 1, 4, 0, c.cell);
        Load(score);
        PlayRows(4);
        EXPECT_EQ(testPlayback.channels[0].volEnvOutput, c.envelope ? 32 : 64) << c.name;
        EXPECT_EQ(testPlayback.channels[0].keyOff, 0) << c.name;
        for (int tick = 0; tick < 2; ++tick) {
            BeginTick(&testPlayback);
            EXPECT_EQ(testPlayback.channels[0].keyOff, 1) << c.name;
            EXPECT_EQ(testPlayback.channels[0].volEnvOutput, c.volEnvOutput[tick]) << c.name << " tick " << tick;
            EXPECT_EQ(testPlayback.channels[0].fadeoutVolume, 65536 - 200 * (tick + 1)) << c.name << " tick " << tick;
        }
    }
}

// A file fadeout of 128 is stored as 256 and takes a released note from
// full to silence in 256 ticks, row tick and later ticks alike.
TEST_F(SequencerTest, FadeoutRunsOnEveryTickAfterRelease) {
    xm::SongSpec score = SongOf({64});
    score.instruments[0].fadeout = 128;
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(NOTE_KEY_OFF, 0));
    Load(score);
    PlayRows(1);
    for (int tick = 0; tick < 255; ++tick) BeginTick(&testPlayback);
    EXPECT_EQ(testPlayback.channels[0].fadeoutVolume, 256);
    BeginTick(&testPlayback);
    EXPECT_EQ(testPlayback.channels[0].fadeoutVolume, 0);
    BeginTick(&testPlayback);
    EXPECT_EQ(testPlayback.channels[0].fadeoutVolume, 0);
}

// The envelope's first step for a row-tick note comes on the trigger's own
// tick; for a delayed note on the tick after its start.
TEST_F(SequencerTest, EnvelopeStepsFromTheTriggerTick) {
    xm::SongSpec score = SongOf({4});
    score.instruments[0].volumeEnvelope = {{0, 64}, {10, 0}};
    score.instruments[0].volumeEnvelopeType = ENVELOPE_ON;
    xm::SetCell(score.patterns[0], 1, 0, 0, Cell(C4, 1));
    xm::SetCell(score.patterns[0], 1, 1, 0, Cell(C4, 1, 0, EFFECT_EXTENDED, xm::ExtendedParameter(EXTENDED_NOTE_DELAY, 2)));
    Load(score);
    std::vector<std::int32_t> outputs;
    for (int tick = 0; tick < 12; ++tick) {
        BeginTick(&testPlayback);
        outputs.push_back(testPlayback.channels[0].volEnvOutput);
    }
    // Row 0: 64, 57, ... On row 1 the row tick's trigger restarts the
    // envelope unheard (the delay withholds the volume); the delayed note
    // starts at 64 on tick 2, then steps 64, 57, 51.
    EXPECT_EQ(outputs, (std::vector<std::int32_t>{64, 57, 51, 44, 38, 32, 64, 57, 64, 64, 57, 51}));
}

}  // namespace
