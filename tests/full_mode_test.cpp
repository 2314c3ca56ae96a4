// The full mode, command family by command family: songs built with the XM
// writer, played tick by tick, and the period, volume and panning each tick
// leaves, as the tracker's documented behaviour has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "loader/song.h"
#include "loader/xm_loader.h"
#include "sequencer/clock.h"
#include "sequencer/commands.h"
#include "sequencer/full/full.h"
#include "sequencer/full/full_channel.h"
#include "sequencer/full/periods.h"
#include "sequencer/waveforms.h"
#include "synth/voice.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"

namespace {

constexpr std::uint8_t C4 = 49;  // period 4608 on the linear table, 1712 on the Amiga one
constexpr std::uint8_t D4 = 51;  // 4480
constexpr std::uint8_t OFF = NOTE_KEY_OFF;
constexpr std::uint8_t EXT = EFFECT_EXTENDED;

PatternCell Cell(std::uint8_t note, std::uint8_t instrument, std::uint8_t volumeColumn = 0, std::uint8_t effect = 0,
                 std::uint8_t parameter = 0) {
    return {note, instrument, volumeColumn, effect, parameter};
}
PatternCell Note(std::uint8_t effect = 0, std::uint8_t parameter = 0) { return Cell(C4, 1, 0, effect, parameter); }
PatternCell Effect(std::uint8_t effect, std::uint8_t parameter) { return Cell(0, 0, 0, effect, parameter); }
PatternCell Column(std::uint8_t volumeColumn) { return Cell(0, 0, volumeColumn); }

xm::SampleSpec LoopedSample(std::uint32_t length = 8) {
    xm::SampleSpec sample;
    for (std::uint32_t i = 0; i < length; ++i) sample.values.push_back(i % 2 ? 60 : -60);
    sample.loopType = LOOP_FORWARD;
    sample.loopLength = length;
    sample.volume = 40;
    sample.panning = 100;
    return sample;
}

enum class Probe { PERIOD, VOLUME, PANNING };

// One behaviour: channel 0's cells row after row at `speed` ticks a row, and
// what the probe reads after each tick.
struct TickCase {
    const char* name;
    std::vector<PatternCell> rows;
    Probe probe;
    std::vector<std::int32_t> expected;
    std::uint16_t speed = 3;
};

class FullModeTest : public testing::Test {
protected:
    // Loads a song in the full mode, releasing the one a previous case loaded.
    void Load(xm::SongSpec score) {
        if (loaded) ReleaseSong(&testSong);
        loaded = false;
        if (score.instruments.empty()) score.instruments.push_back(xm::SingleSampleInstrument(LoopedSample()));
        image = xm::WriteXm(score);
        ASSERT_EQ(LoadImage(image, PlayMode::FULL), 1);
        loaded = true;
        ResetTestPlayback(PlayMode::FULL);
    }
    // Each track's cells row after row in its own channel, at `speed` ticks
    // a row; without instruments, notes play one of LoopedSample.
    void LoadTracks(const std::vector<std::vector<PatternCell>>& tracks, std::uint16_t speed,
                    std::uint16_t flags = SONG_LINEAR_FREQUENCIES, std::vector<xm::InstrumentSpec> instruments = {}) {
        xm::SongSpec score;
        score.instruments = std::move(instruments);
        score.channels = static_cast<std::uint16_t>(tracks.size());
        score.speed = speed;
        score.flags = flags;
        xm::PatternSpec pattern;
        pattern.rows = 16;
        for (std::size_t c = 0; c < tracks.size(); ++c) {
            pattern.rows = static_cast<std::uint16_t>(std::max<std::size_t>(pattern.rows, tracks[c].size()));
            for (std::size_t r = 0; r < tracks[c].size(); ++r)
                xm::SetCell(pattern, score.channels, static_cast<int>(r), static_cast<int>(c), tracks[c][r]);
        }
        score.patterns.push_back(pattern);
        Load(score);
    }
    void LoadRows(const std::vector<PatternCell>& rows, std::uint16_t speed,
                  std::uint16_t flags = SONG_LINEAR_FREQUENCIES) {
        LoadTracks({rows}, speed, flags);
    }
    // A song of one note, on channel 0's first row, in the given instrument.
    void LoadNote(PatternCell note, const xm::InstrumentSpec& instrument) {
        xm::SongSpec score;
        score.channels = 1;
        xm::PatternSpec pattern;
        xm::SetCell(pattern, 1, 0, 0, note);
        score.patterns.push_back(pattern);
        score.instruments.push_back(instrument);
        Load(score);
    }
    void TearDown() override {
        if (loaded) ReleaseSong(&testSong);
    }

    static std::int32_t Read(Probe probe) {
        const FullChannel& channel = testPlayback.full.channels[0];
        switch (probe) {
            case Probe::PERIOD: return channel.outPeriod;
            case Probe::VOLUME: return channel.outVolume;
            default: return channel.panning;
        }
    }
    // Whether a new voice takes channel 0 on each of the next ticks: a start
    // takes a free voice, or the partner of a busy one.
    static std::vector<bool> VoiceStarts(std::size_t ticks) {
        std::vector<bool> starts;
        for (std::size_t t = 0; t < ticks; ++t) {
            const FullChannel& channel = testPlayback.full.channels[0];
            const Voice* before = channel.voice;
            const bool wasFresh = before->sample == nullptr;
            RunTick(&testPlayback);
            starts.push_back(channel.voice != before || (wasFresh && channel.voice->sample));
        }
        return starts;
    }
    std::vector<std::int32_t> Run(Probe probe, std::size_t ticks) {
        std::vector<std::int32_t> seen;
        for (std::size_t t = 0; t < ticks; ++t) {
            RunTick(&testPlayback);
            seen.push_back(Read(probe));
        }
        return seen;
    }
    void Check(const std::vector<TickCase>& cases, std::uint16_t flags = SONG_LINEAR_FREQUENCIES) {
        for (const TickCase& c : cases) {
            LoadRows(c.rows, c.speed, flags);
            EXPECT_EQ(Run(c.probe, c.expected.size()), c.expected) << c.name;
        }
    }

    std::vector<std::uint8_t> image;
    bool loaded = false;
};

TEST_F(FullModeTest, PitchCommands) {
    Check({
        {"1xx slides up by 4 x xx on later ticks, 100 takes the memory",
         {Note(EFFECT_PORTAMENTO_UP, 0x02), Effect(EFFECT_PORTAMENTO_UP, 0)}, Probe::PERIOD,
         {4608, 4600, 4592, 4592, 4584, 4576}},
        {"2xx slides down, with a memory of its own",
         {Note(EFFECT_PORTAMENTO_UP, 0x02), Effect(EFFECT_PORTAMENTO_DOWN, 0x01), Effect(EFFECT_PORTAMENTO_DOWN, 0)},
         Probe::PERIOD, {4608, 4600, 4592, 4592, 4596, 4600, 4600, 4604, 4608}},
        {"E1x and E2x slide once on the row tick; E10 takes E1x's memory",
         {Note(EXT, 0x13), Effect(EXT, 0x10), Effect(EXT, 0x21)}, Probe::PERIOD,
         {4596, 4596, 4596, 4584, 4584, 4584, 4588, 4588, 4588}},
        {"X1x and X2x slide by x once",
         {Note(EFFECT_EXTRA_FINE_PORTAMENTO, 0x13), Effect(EFFECT_EXTRA_FINE_PORTAMENTO, 0x10),
          Effect(EFFECT_EXTRA_FINE_PORTAMENTO, 0x25)},
         Probe::PERIOD, {4605, 4605, 4605, 4602, 4602, 4602, 4607, 4607, 4607}},
        {"3xx glides to the note at 4 x xx a tick and stops there",
         {Note(), Cell(D4, 0, 0, EFFECT_TONE_PORTAMENTO, 0x10), Effect(EFFECT_TONE_PORTAMENTO, 0)}, Probe::PERIOD,
         {4608, 4608, 4608, 4608, 4544, 4480, 4480, 4480, 4480}},
        {"the volume column's Fx glides at x x 64",
         {Note(), Cell(D4, 0, 0xF1), Column(0xF0)}, Probe::PERIOD,
         {4608, 4608, 4608, 4608, 4544, 4480, 4480, 4480, 4480}},
        {"E31 glissando moves the heard pitch in whole notes",
         {Cell(D4, 1, 0, EXT, 0x31), Cell(C4, 0, 0, EFFECT_TONE_PORTAMENTO, 0x08)}, Probe::PERIOD,
         {4480, 4480, 4480, 4480, 4544, 4544}},
        {"0xy at speed 3 plays y then x on the later ticks, and the note again after the row",
         {Note(EFFECT_ARPEGGIO, 0x47), Effect(0, 0)}, Probe::PERIOD, {4608, 4160, 4352, 4608, 4608, 4608}},
        {"4xy raises the period first, by sine x depth / 32",
         {Note(EFFECT_VIBRATO, 0x42), Effect(EFFECT_VIBRATO, 0)}, Probe::PERIOD, {4608, 4608, 4614, 4614, 4619, 4622}},
        {"the vibrato's pitch returns when the next row has another effect",
         {Note(EFFECT_VIBRATO, 0x82), Effect(EFFECT_VOLUME_SLIDE, 0)}, Probe::PERIOD, {4608, 4608, 4619, 4608, 4608, 4608}},
        {"E5x sets the finetune of the note beside it",
         {Note(EXT, 0x5F), Note(EXT, 0x58)}, Probe::PERIOD, {4552, 4552, 4552, 4608, 4608, 4608}},
    });
}

TEST_F(FullModeTest, TonePortamentoAimsAtTheNoteOnItsFinetunesGrid) {
    // C-4 starts with the finetune in half units; 3FF to D-4 arrives at D-4
    // with the finetune rounded down to a multiple of 8, in 4-unit steps.
    struct FinetuneCase {
        std::int8_t finetune;
        std::int32_t start, target;
    };
    const FinetuneCase cases[] = {
        {0, 4608, 4480}, {8, 4604, 4476}, {-28, 4622, 4496}, {127, 4545, 4420}, {-128, 4672, 4544},
    };
    for (const FinetuneCase& c : cases) {
        xm::SampleSpec sample = LoopedSample();
        sample.finetune = c.finetune;
        LoadTracks({{Note(), Cell(D4, 0, 0, EFFECT_TONE_PORTAMENTO, 0xFF)}}, 2, SONG_LINEAR_FREQUENCIES,
                   {xm::SingleSampleInstrument(sample)});
        EXPECT_EQ(Run(Probe::PERIOD, 4), (std::vector<std::int32_t>{c.start, c.start, c.start, c.target}))
            << int{c.finetune};
    }
}

TEST_F(FullModeTest, GlissandoPlaysTheNoteNearestTheSlidPeriod) {
    // 301 at speed 2 slides 4 units a row towards C-5; the heard note moves
    // up past each half semitone, an exact half (8 slides) keeping the lower
    // note, on the grid of the sample's finetune.
    struct GlissandoCase {
        std::int8_t finetune;
        std::vector<std::int32_t> heard;  // after each slide, in order of change
        std::vector<int> moves;           // slides after which the heard note changes
    };
    const GlissandoCase cases[] = {
        {0, {4608, 4544, 4480}, {9, 25}},
        {-64, {4640, 4576, 4512}, {9, 25}},
    };
    for (const GlissandoCase& c : cases) {
        std::vector<PatternCell> rows = {Cell(C4, 1, 0, EXT, 0x31), Cell(C4 + 12, 0, 0, EFFECT_TONE_PORTAMENTO, 0x01)};
        rows.resize(30, Effect(EFFECT_TONE_PORTAMENTO, 0));
        xm::SampleSpec sample = LoopedSample();
        sample.finetune = c.finetune;
        LoadTracks({rows}, 2, SONG_LINEAR_FREQUENCIES, {xm::SingleSampleInstrument(sample)});
        std::vector<std::int32_t> heard;
        std::vector<int> moves;
        Run(Probe::PERIOD, 3);  // the note's row and the row tick of the first slide
        for (int slide = 1; slide < 29; ++slide) {
            const std::int32_t period = Run(Probe::PERIOD, 2).front();
            if (heard.empty() || period != heard.back()) {
                if (!heard.empty()) moves.push_back(slide);
                heard.push_back(period);
            }
        }
        EXPECT_EQ(heard, c.heard) << int{c.finetune};
        EXPECT_EQ(moves, c.moves) << int{c.finetune};
    }
}

TEST_F(FullModeTest, AmigaPeriodsFollowTheTrackersTable) {
    Check({{"C-4 plays period 1712 and 1xx slides by 4 x xx", {Note(EFFECT_PORTAMENTO_UP, 0x10)}, Probe::PERIOD,
            {1712, 1648, 1584}},
           {"a tone portamento aims at D-4's Amiga period", {Note(), Cell(D4, 0, 0, EFFECT_TONE_PORTAMENTO, 0xFF)},
            Probe::PERIOD, {1712, 1712, 1712, 1712, 1525, 1525}}},
          0);
}

TEST_F(FullModeTest, VolumeCommands) {
    Check({
        {"Axy slides down by y or up by x on later ticks; A00 takes the memory",
         {Note(EFFECT_VOLUME_SLIDE, 0x02), Effect(EFFECT_VOLUME_SLIDE, 0), Effect(EFFECT_VOLUME_SLIDE, 0x30)},
         Probe::VOLUME, {40, 38, 36, 36, 34, 32, 32, 35, 38}},
        {"5xy and 6xy slide with Axy's memory",
         {Note(EFFECT_VOLUME_SLIDE, 0x01), Effect(EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE, 0),
          Effect(EFFECT_VIBRATO_VOLUME_SLIDE, 0)},
         Probe::VOLUME, {40, 39, 38, 38, 37, 36, 36, 35, 34}},
        {"Cxx sets the volume, held to 64", {Note(EFFECT_SET_VOLUME, 0x30), Effect(EFFECT_SET_VOLUME, 0x50)},
         Probe::VOLUME, {48, 48, 48, 64, 64, 64}},
        {"EAx and EBx act once, each with its own memory",
         {Note(EXT, 0xA4), Effect(EXT, 0xB3), Effect(EXT, 0xA0), Effect(EXT, 0xB0)}, Probe::VOLUME,
         {44, 44, 44, 41, 41, 41, 45, 45, 45, 42, 42, 42}},
        {"the volume column sets on the row tick and slides on later ticks",
         {Cell(C4, 1, 0x30), Column(0x62), Column(0x83), Column(0x71)}, Probe::VOLUME,
         {32, 32, 32, 32, 30, 28, 25, 25, 25, 25, 26, 27}},
        {"7xy swings the heard volume around the set one",
         {Note(EFFECT_TREMOLO, 0x44), Effect(EFFECT_TREMOLO, 0)}, Probe::VOLUME, {40, 40, 46, 46, 51, 54}},
        {"Txy sounds x + 1 ticks and is silent y + 1",
         {Note(EFFECT_TREMOR, 0x11), Effect(EFFECT_TREMOR, 0)}, Probe::VOLUME, {40, 40, 40, 0, 0, 0, 40, 40}, 4},
        {"ECx cuts on tick x", {Note(EXT, 0xC2)}, Probe::VOLUME, {40, 40, 0}},
        {"EC0 cuts on the row tick", {Note(EXT, 0xC0)}, Probe::VOLUME, {0, 0, 0}},
        {"a key-off without a volume envelope silences the note, and a volume brings it back",
         {Note(), Cell(OFF, 0), Effect(EFFECT_SET_VOLUME, 0x20)}, Probe::VOLUME, {40, 40, 40, 0, 0, 0, 32, 32, 32}},
        {"Kxx releases on tick xx", {Note(EFFECT_KEY_OFF, 0x02)}, Probe::VOLUME, {40, 40, 0}},
        {"an instrument without a note restores the sample's volume",
         {Note(EFFECT_SET_VOLUME, 0x10), Cell(0, 1)}, Probe::VOLUME, {16, 16, 16, 40, 40, 40}},
        {"Rxy retriggers every y ticks, changing the volume by x's table",
         {Note(EFFECT_MULTI_RETRIGGER, 0x22), Effect(EFFECT_MULTI_RETRIGGER, 0)}, Probe::VOLUME,
         {40, 38, 38, 36, 36, 34}},
    });
}

TEST_F(FullModeTest, PanningCommands) {
    Check({
        {"8xx sets the panning", {Note(EFFECT_SET_PANNING, 0xC0)}, Probe::PANNING, {192, 192, 192}},
        {"the volume column's Cx sets x x 16", {Cell(C4, 1, 0xC4)}, Probe::PANNING, {64, 64, 64}},
        {"Pxy slides right by x or left by y on later ticks, with a memory",
         {Note(EFFECT_PANNING_SLIDE, 0x20), Effect(EFFECT_PANNING_SLIDE, 0), Effect(EFFECT_PANNING_SLIDE, 0x05)},
         Probe::PANNING, {100, 102, 104, 104, 106, 108, 108, 103, 98}},
        {"the volume column's Dx and Ex slide within 0..255",
         {Cell(C4, 1, 0xC0), Column(0xD3), Column(0xCF), Column(0xE9)}, Probe::PANNING,
         {0, 0, 0, 0, 0, 0, 240, 240, 240, 240, 249, 255}},
        {"an instrument without a note restores the sample's panning",
         {Note(EFFECT_SET_PANNING, 0x10), Cell(0, 1)}, Probe::PANNING, {16, 16, 16, 100, 100, 100}},
    });
}

// Order and row of each row the clock plays, from the song's start.
std::vector<std::pair<int, int>> PlayedRows(int rows) {
    std::vector<std::pair<int, int>> played;
    for (int n = 0; n < rows; ++n) {
        RunTick(&testPlayback);
        played.emplace_back(testSong.order, testSong.row);
        while (testSong.tick != 0) RunTick(&testPlayback);
    }
    return played;
}

TEST_F(FullModeTest, PositionCommands) {
    struct FlowCase {
        const char* name;
        std::vector<std::pair<int, PatternCell>> cells;  // row, cell in channel 0 of pattern 0
        std::vector<std::pair<int, int>> played;         // order and row of each row played
        PatternCell second{};                            // channel 1's cell on row 1
    };
    const std::vector<FlowCase> cases = {
        {"Bxx goes to row 0 of order xx", {{1, Effect(EFFECT_POSITION_JUMP, 2)}}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}}},
        {"Dxx goes to the next order at the decimal row xx",
         {{0, Effect(EFFECT_PATTERN_BREAK, 0x12)}}, {{0, 0}, {1, 12}, {1, 13}}},
        {"Bxx and Dxx on one row: order xx at Dxx's row",
         {{1, Effect(EFFECT_POSITION_JUMP, 2)}}, {{0, 0}, {0, 1}, {2, 3}}, Effect(EFFECT_PATTERN_BREAK, 0x03)},
        {"E6x plays rows from E60 x more times",
         {{1, Effect(EXT, 0x60)}, {2, Effect(EXT, 0x62)}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}}},
        {"EEx plays its row x more times", {{1, Effect(EXT, 0xE2)}}, {{0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 2}}},
        {"a break past a pattern's end starts the next one from the top",
         {{0, Effect(EFFECT_PATTERN_BREAK, 0x40)}}, {{0, 0}, {1, 0}, {1, 1}}},
        {"Bxx past the song's end goes to the restart position",
         {{1, Effect(EFFECT_POSITION_JUMP, 9)}}, {{0, 0}, {0, 1}, {0, 0}}},
    };
    for (const FlowCase& c : cases) {
        xm::SongSpec score;
        score.channels = 2;
        score.orders = {0, 1, 1};
        xm::PatternSpec first;
        first.rows = 8;
        for (auto [row, cell] : c.cells) xm::SetCell(first, 2, row, 0, cell);
        xm::SetCell(first, 2, 1, 1, c.second);
        xm::PatternSpec second;
        second.rows = 32;
        score.patterns = {first, second};
        Load(score);
        EXPECT_EQ(PlayedRows(static_cast<int>(c.played.size())), c.played) << c.name;
    }
}

TEST_F(FullModeTest, NoteDelayRetriggerAndOffsetStartTheVoiceOnTheirTick) {
    struct TriggerCase {
        const char* name;
        PatternCell cell;
        std::vector<bool> starts;  // a new voice takes the channel on this tick
    };
    const std::vector<TriggerCase> cases = {
        {"a plain note starts on the row tick", Note(), {true, false, false, false}},
        {"EDx starts it on tick x", Note(EXT, 0xD2), {false, false, true, false}},
        {"EDx at or past the speed never starts it", Note(EXT, 0xD5), {false, false, false, false}},
        {"E9x starts it again every x ticks", Note(EXT, 0x92), {true, false, true, false}},
    };
    for (const TriggerCase& c : cases) {
        LoadRows({c.cell}, 4);
        EXPECT_EQ(VoiceStarts(c.starts.size()), c.starts) << c.name;
    }
}

TEST_F(FullModeTest, MultiRetriggerCountsTheRowTickAsTheTrackerDoes) {
    // Rxy counts every tick of its row; on the row tick an instrument number
    // (but beside a key-off) clears the count first, and a set volume in the
    // volume column keeps that tick from counting, except on the row tick of
    // a pattern delay's repeat. The ticks each row retriggers on, as
    // recordings of Fasttracker 2 have them.
    constexpr bool X = true, _ = false;
    struct RetriggerCase {
        const char* name;
        std::uint16_t speed;
        std::vector<std::vector<PatternCell>> tracks;
        std::vector<bool> starts;  // the note's start and every retrigger
    };
    const std::vector<RetriggerCase> cases = {
        {"R03 retriggers a note's row at tick 2, then a key-off beside an instrument at 1, "
         "then a row with v50 and R04 at 2",
         4,
         {{Note(EFFECT_MULTI_RETRIGGER, 0x03), Cell(OFF, 1, 0, EFFECT_MULTI_RETRIGGER, 0x03),
           Cell(0, 0, 0x50, EFFECT_MULTI_RETRIGGER, 0x04)}},
         {X, _, X, _, /**/ _, X, _, _, /**/ _, _, X, _}},
        {"R82 at speed 6 retriggers at ticks 1, 3 and 5 of every row",
         6,
         {{Note(EFFECT_MULTI_RETRIGGER, 0x82), Effect(EFFECT_MULTI_RETRIGGER, 0x82)}},
         {X, X, _, X, _, X, /**/ _, X, _, X, _, X}},
        {"an instrument number without a note clears the count",
         4,
         {{Note(EFFECT_MULTI_RETRIGGER, 0x03), Cell(0, 1, 0, EFFECT_MULTI_RETRIGGER, 0x03)}},
         {X, _, X, _, /**/ _, _, X, _}},
        {"a set volume keeps the row tick from counting, but not on a pattern delay's repeat",
         3,
         {{Note(EFFECT_MULTI_RETRIGGER, 0x02), Cell(0, 0, 0x30, EFFECT_MULTI_RETRIGGER, 0x02)},
          {Effect(0, 0), Effect(EXT, 0xE1)}},
         {X, X, _, /**/ _, X, _, /**/ X, _, X}},
    };
    for (const RetriggerCase& c : cases) {
        LoadTracks(c.tracks, c.speed);
        EXPECT_EQ(VoiceStarts(c.starts.size()), c.starts) << c.name;
    }
}

TEST_F(FullModeTest, SampleOffsetStartsAtXxTimes256AndPastTheEndStopsTheNote) {
    xm::SongSpec score;
    score.channels = 1;
    xm::PatternSpec pattern;
    xm::SetCell(pattern, 1, 0, 0, Note(EFFECT_SAMPLE_OFFSET, 0x02));
    xm::SetCell(pattern, 1, 1, 0, Note(EFFECT_SAMPLE_OFFSET, 0));
    xm::SetCell(pattern, 1, 2, 0, Note(EFFECT_SAMPLE_OFFSET, 0x04));
    score.patterns.push_back(pattern);
    score.instruments.push_back(xm::SingleSampleInstrument(LoopedSample(1000)));
    Load(score);
    RunTick(&testPlayback);
    EXPECT_EQ(testPlayback.full.channels[0].voice->position, 512);
    for (int t = 0; t < 6; ++t) RunTick(&testPlayback);
    EXPECT_EQ(testPlayback.full.channels[0].voice->position, 512) << "900 takes the memory";
    for (int t = 0; t < 6; ++t) RunTick(&testPlayback);
    EXPECT_EQ(testPlayback.full.channels[0].voice->sample, nullptr) << "offset 1024 lies past the 1000 values";
}

TEST_F(FullModeTest, VolumeEnvelopeHoldsAtSustainUntilTheKeyOffThenFades) {
    xm::SongSpec score;
    score.channels = 1;
    score.speed = 2;
    xm::PatternSpec pattern;
    xm::SetCell(pattern, 1, 0, 0, Note());
    xm::SetCell(pattern, 1, 2, 0, Cell(OFF, 0));
    score.patterns.push_back(pattern);
    xm::InstrumentSpec instrument = xm::SingleSampleInstrument(LoopedSample());
    instrument.volumeEnvelope = {{0, 64}, {2, 32}, {4, 0}};
    instrument.volumeEnvelopeType = ENVELOPE_ON | ENVELOPE_SUSTAIN;
    instrument.volumeSustainPoint = 1;
    instrument.fadeout = 0x800;
    score.instruments.push_back(instrument);
    Load(score);
    std::vector<std::int32_t> levels, fadeouts;
    for (int t = 0; t < 8; ++t) {
        RunTick(&testPlayback);
        levels.push_back(testPlayback.full.channels[0].volumeEnvelope.value >> 8);
        fadeouts.push_back(testPlayback.full.channels[0].fadeout);
    }
    EXPECT_EQ(levels, (std::vector<std::int32_t>{64, 48, 32, 32, 32, 16, 0, 0}));
    EXPECT_EQ(fadeouts, (std::vector<std::int32_t>{65536, 65536, 65536, 65536, 61440, 57344, 53248, 49152}));
}

TEST_F(FullModeTest, AnEnvelopeOfOnePointPlaysAsAFlatOneAtItsLevel) {
    // An enveloped instrument's key-off releases the note into its fadeout,
    // whatever the envelope's points: one point at 32 sounds as a level of 32
    // that holds through the key-off (without a fadeout) or fades after it,
    // as two points at 32 do, where an instrument without an envelope is cut.
    struct EnvelopeCase {
        std::uint8_t type;
        std::uint16_t fadeout;
        std::uint16_t panningType;
    };
    const EnvelopeCase cases[] = {
        {ENVELOPE_ON, 0, 0},
        {ENVELOPE_ON | ENVELOPE_SUSTAIN, 0, 0},
        {ENVELOPE_ON, 0x400, 0},
        {ENVELOPE_ON, 0, ENVELOPE_ON},  // and a panning envelope of one point pans there
    };
    for (const EnvelopeCase& c : cases) {
        std::vector<std::pair<std::int32_t, std::int32_t>> levels[2];
        for (int points = 1; points <= 2; ++points) {
            xm::InstrumentSpec instrument = xm::SingleSampleInstrument(LoopedSample());
            instrument.volumeEnvelope.assign(points, {0, 32});
            instrument.volumeEnvelope.back().tick = static_cast<std::uint16_t>(10 * (points - 1));
            instrument.volumeEnvelopeType = c.type;
            instrument.fadeout = c.fadeout;
            instrument.panningEnvelope.assign(points, {0, 8});
            instrument.panningEnvelope.back().tick = static_cast<std::uint16_t>(10 * (points - 1));
            instrument.panningEnvelopeType = static_cast<std::uint8_t>(c.panningType);
            LoadTracks({{Note(), Cell(OFF, 0)}}, 3, SONG_LINEAR_FREQUENCIES, {instrument});
            for (int t = 0; t < 9; ++t) {
                RunTick(&testPlayback);
                const Voice* voice = testPlayback.full.channels[0].voice;
                levels[points - 1].emplace_back(voice->leftTarget, voice->rightTarget);
            }
        }
        EXPECT_EQ(levels[0], levels[1]) << int{c.type} << " " << c.fadeout << " " << c.panningType;
        EXPECT_GT(levels[0].back().first, 0) << "the key-off on tick 3 does not cut the note";
    }
}

// Found by fuzzing: points whose ticks do not increase put the envelope
// position far before the segment, where the value worked out from the
// step overflowed. It stays within the envelope's range.
TEST_F(FullModeTest, EnvelopePositionBeforeADecreasingPointStaysInRange) {
    xm::InstrumentSpec instrument = xm::SingleSampleInstrument(LoopedSample());
    instrument.volumeEnvelope = {{65281, 255}, {65282, 0}};
    instrument.volumeEnvelopeType = ENVELOPE_ON;
    LoadNote(Note(EFFECT_ENVELOPE_POSITION, 0), instrument);
    for (int t = 0; t < 3; ++t) {
        RunTick(&testPlayback);
        EXPECT_GE(testPlayback.full.channels[0].volumeEnvelope.value, 0) << t;
        EXPECT_LE(testPlayback.full.channels[0].volumeEnvelope.value, 64 << 8) << t;
    }
}

TEST_F(FullModeTest, PanningEnvelopeSwingsWithinTheRoomTheChannelPanningLeaves) {
    xm::InstrumentSpec instrument = xm::SingleSampleInstrument(LoopedSample());
    instrument.panningEnvelope = {{0, 64}, {1, 0}};
    instrument.panningEnvelopeType = ENVELOPE_ON;
    LoadNote(Note(EFFECT_SET_PANNING, 0xC0), instrument);
    // Panning 192 leaves 64 either way: envelope 64 pans to 255 (held there),
    // 0 to 128.
    RunTick(&testPlayback);
    const Voice* voice = testPlayback.full.channels[0].voice;
    EXPECT_NEAR(static_cast<double>(voice->rightTarget) / voice->leftTarget, std::sqrt(255.0), 0.01);
    RunTick(&testPlayback);
    EXPECT_EQ(voice->rightTarget, voice->leftTarget);
}

TEST_F(FullModeTest, PanLawCountsEachSidesShareIn256ths) {
    // Each side's level at a panning set by 8xx, against a side's level at
    // the centre: the square root of twice its share.
    struct PanCase {
        std::uint8_t panning;
        double left, right;
    };
    const PanCase cases[] = {
        {128, 1, 1},
        {0, std::sqrt(2.0), 0},
        {240, std::sqrt(2.0 * 16 / 256), std::sqrt(2.0 * 240 / 256)},  // the left at a quarter of full
        {255, std::sqrt(2.0 / 256), std::sqrt(2.0 * 255 / 256)},       // never fully right
    };
    double centre = 0;
    for (const PanCase& c : cases) {
        LoadRows({Note(EFFECT_SET_PANNING, c.panning)}, 3);
        RunTick(&testPlayback);
        const Voice* voice = testPlayback.full.channels[0].voice;
        if (c.panning == 128) centre = voice->leftTarget;
        EXPECT_NEAR(voice->leftTarget / centre, c.left, 1e-4) << int{c.panning};
        EXPECT_NEAR(voice->rightTarget / centre, c.right, 1e-4) << int{c.panning};
    }
}

TEST_F(FullModeTest, ASeekDropsWhatTheRowItLeavesHadSetInMotion) {
    xm::SongSpec score;
    score.channels = 1;
    score.orders = {0, 1};
    xm::PatternSpec first, second;
    xm::SetCell(first, 1, 0, 0, Effect(EXT, 0xE3));
    score.patterns = {first, second};
    Load(score);
    RunTick(&testPlayback);  // row 0 asks for three repeats
    SeekToOrder(&testPlayback, 1);
    EXPECT_EQ(PlayedRows(2), (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}));
}

TEST_F(FullModeTest, PassEndsAtTheFirstRowPlayedAgain) {
    xm::SongSpec score;
    score.channels = 1;
    score.orders = {0, 1};
    xm::PatternSpec first;
    first.rows = 4;
    xm::SetCell(first, 1, 1, 0, Effect(EXT, 0x61));  // loops rows 0..1 once: not a new pass
    xm::PatternSpec second;
    second.rows = 4;
    xm::SetCell(second, 1, 2, 0, Effect(EFFECT_POSITION_JUMP, 0));  // back to the start
    score.patterns = {first, second};
    Load(score);
    int rows = 0;
    while (!RestartDue(&testPlayback) && rows < 100) {
        do RunTick(&testPlayback);
        while (testSong.tick != 0);
        ++rows;
    }
    EXPECT_EQ(rows, 4 + 2 + 3) << "two rows looped, four, then three of the second pattern";
}

TEST(FullPeriodTest, StepsDoubleEvery768LinearUnits) {
    const std::uint64_t c4 = PeriodStep(true, 4608, PLAYER_RATE);
    EXPECT_NEAR(static_cast<double>(c4) / 0x1p32, 8363.0 / PLAYER_RATE, 1e-9);
    EXPECT_NEAR(static_cast<double>(PeriodStep(true, 4608 - 768, PLAYER_RATE)) / c4, 2.0, 1e-8);
    EXPECT_NEAR(static_cast<double>(PeriodStep(true, 4608 + 768, PLAYER_RATE)) / c4, 0.5, 1e-8);
    EXPECT_EQ(PeriodStep(true, 65536 + 4608, PLAYER_RATE), c4) << "periods count modulo 2^16";
    EXPECT_NEAR(static_cast<double>(PeriodStep(false, 1712, PLAYER_RATE)) / 0x1p32, 8363.0 / PLAYER_RATE, 1e-9);
    EXPECT_EQ(NotePeriod(false, PeriodIndex(48, 0)), 1712);
    EXPECT_EQ(NotePeriod(true, PeriodIndex(48, 0)), 4608);
}

TEST(FullPeriodTest, LinearStepsPastTheTableAsTheTrackerPlaysThem) {
    // Samples per output frame that the tracker's own recording of a slide
    // far past the table plays at these periods (0: frozen), as closely as
    // the recording tells them: slow ones to a few percent.
    struct Point {
        std::int32_t period;
        double step;
        double tolerance;  // relative
    };
    const Point points[] = {
        {1, 12.1259, 0.001},     // the top of a slide up: 8363 x 2^(4607 / 768) Hz
        {9216, 0.00290, 0.05},   // the lowest pitch in reach of 16 bits: 8363 / 64 Hz
        {9303, 0, 0},            // just past it the difference wraps to 85 octaves up: frozen
        {13824, 0, 0},           // 79 octaves up, shifted by 31: frozen
        {14336, 77.08, 0.001},   // 78 octaves up, unshifted: the top of a burst of high pitches
        {14848, 48.54, 0.001},   // falling through the burst
        {26108, 0.00193, 0.05},  // 64 octaves up plays as the lowest octave again
        {39139, 62.80, 0.001},   // 32 octaves on, the next burst
        {63619, 68.49, 0.001},   // the burst after, which a slide past 32767 reaches
    };
    for (const Point& point : points) {
        const double step = static_cast<double>(PeriodStep(true, point.period, PLAYER_RATE)) / 0x1p32;
        if (point.step == 0) EXPECT_LT(step, 1e-5) << "period " << point.period;
        else EXPECT_NEAR(step, point.step, point.step * point.tolerance) << "period " << point.period;
    }
}

TEST(FullPeriodTest, LinearStepTableLiesFarFromHalves) {
    // The table is worked out in double; no entry may lie where another
    // processor's last-bit difference could round it the other way.
    for (int r = 0; r < 768; ++r) {
        const long double exact = 8363.0L * 256 * 0x1p32L / PLAYER_RATE * std::exp2(r / 768.0L);
        const long double fraction = exact - std::floor(exact);
        EXPECT_GT(std::fabs(fraction - 0.5L), 1e-6L) << "entry " << r;
    }
}

TEST(WaveformTest, SineTableRoundsFarFromHalves) {
    for (int p = 0; p < WAVE_POSITIONS; ++p) {
        const double exact = 64.0 * std::sin(p * 3.14159265358979323846 / 128);
        EXPECT_GT(std::fabs(std::fabs(exact - std::trunc(exact)) - 0.5), 0.008) << "position " << p;
        EXPECT_EQ(SineWave(static_cast<std::uint8_t>(p)), std::lround(exact)) << "position " << p;
    }
}

}  // namespace
