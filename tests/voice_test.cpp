// The voice pool and the voice update: pitch, volume and panning steps, and
// the move to the partner voice on a new note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "loader/song.h"
#include "platform/audio_output.h"
#include "sequencer/channel.h"
#include "synth/voice.h"
#include "tests/same_voice.h"
#include "tests/test_source.h"

namespace {

class VoiceUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestSynth();
        song.globalVolume = 64;
        song.flags = SONG_LINEAR_FREQUENCIES;
        song.rate = PLAYER_RATE;
        channel.voice = &testPlayback.synth.voices[3];
        channel.period = 4608;
        channel.volume = 64;
        channel.volEnvOutput = 64;
        channel.fadeoutVolume = 65536;
        channel.panning = 128;
    }
    void Update(std::uint8_t flags, Sample* played = &looping) {
        channel.flags = flags;
        UpdateVoice(&testPlayback.synth, &channel, played, &song);
    }
    // Only their addresses matter here.
    static inline Sample looping{};
    static inline Sample other{};
    Song song{};
    Channel channel{};
};

// The 32.32 step of a whole frequency: hertz / PLAYER_RATE, truncated.
std::uint64_t StepOf(std::int64_t hertz) {
    return std::uint64_t(hertz / PLAYER_RATE) << 32 | std::uint64_t(((hertz % PLAYER_RATE) << 32) / PLAYER_RATE);
}

std::uint64_t StepOf(const Voice& voice) { return std::uint64_t{voice.stepInteger} << 32 | voice.stepFraction; }

TEST(VoicePool, ResetGivesEveryVoiceItsNumberAndAStepOfOne) {
    Sample sample{};
    testPlayback.synth.voices[7].sample = &sample;
    testPlayback.synth.voices[7].volume = 99;
    testPlayback.synth.voices[7].leftRampStep = 0.5f;
    ResetTestSynth();
    for (int number = 0; number < VOICE_COUNT; ++number) {
        Voice expected{};
        expected.index = number;
        expected.stepInteger = 1;
        SCOPED_TRACE(number);
        ExpectSameVoice(testPlayback.synth.voices[number], expected);
    }
}

TEST_F(VoiceUpdate, PeriodOf4608Plays8363Hz) {
    Update(UPDATE_PITCH);
    EXPECT_EQ(testPlayback.synth.voices[3].stepInteger, 0u);
    EXPECT_EQ(testPlayback.synth.voices[3].stepFraction, 814485521u);
}

struct PitchCase {
    std::int32_t period;
    std::int32_t periodDelta;
    std::int64_t hertz;
};

class PitchStep : public VoiceUpdate, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PitchStep, GivesTheStepOfTheRoundedFrequency) {
    channel.period = GetParam().period;
    channel.periodDelta = GetParam().periodDelta;
    Update(UPDATE_PITCH);
    EXPECT_EQ(StepOf(testPlayback.synth.voices[3]), StepOf(GetParam().hertz));
}

INSTANTIATE_TEST_SUITE_P(
    Periods, PitchStep,
    ::testing::Values(PitchCase{4608, 0, 8363}, PitchCase{3840, 0, 16726}, PitchCase{5376, 0, 4182},
                      PitchCase{7680, 0, 523}, PitchCase{1600, 0, 126298},
                      // A positive delta raises the pitch; period 0 itself counts as none.
                      PitchCase{4672, 64, 8363}, PitchCase{100, 100, 535232},
                      PitchCase{9518, 0, 100},      // 99.497 Hz, raised to the floor
                      PitchCase{INT32_MAX, 0, 100}, // the exponential underflows to 0
                      PitchCase{-3000, 0, 8024918},
                      // From 256 samples per frame the mixer's piece arithmetic
                      // breaks: the frequency stops one hertz below.
                      PitchCase{-3378, 0, 11287657}, PitchCase{-3379, 0, 11289599}, PitchCase{-4000, 0, 11289599},
                      PitchCase{INT32_MIN, INT32_MAX, 11289599}));

TEST_F(VoiceUpdate, SongsWithoutLinearFlagUseTheLinearFormula) {
    song.flags = 0;
    channel.period = 3840;
    Update(UPDATE_PITCH);
    EXPECT_EQ(StepOf(testPlayback.synth.voices[3]), StepOf(16726));
}

TEST_F(VoiceUpdate, ZeroPeriodClearsThePitchRequestAndKeepsTheStep) {
    testPlayback.synth.voices[3].stepInteger = 2;
    testPlayback.synth.voices[3].stepFraction = 12345;
    channel.period = 10;
    channel.periodDelta = -10;
    Update(UPDATE_PITCH | UPDATE_VOLUME);
    EXPECT_EQ(channel.flags, UPDATE_VOLUME);
    EXPECT_EQ(testPlayback.synth.voices[3].stepInteger, 2u);
    EXPECT_EQ(testPlayback.synth.voices[3].stepFraction, 12345u);
}

TEST(FrequencyOfPitch, IsAnOctaveFor768SixtyFourthsAndStaysInThePlayableRange) {
    EXPECT_EQ(FrequencyOfPitch(0), 8363);
    // The single-precision twelfth is a hair long, so an octave is a hair
    // more than twice.
    EXPECT_EQ(FrequencyOfPitch(768), 16726);
    EXPECT_EQ(FrequencyOfPitch(-768), 4182);
    EXPECT_EQ(FrequencyOfPitch(-1152), 2957);  // 8363 / 2^1.5
    EXPECT_EQ(FrequencyOfPitch(-std::int64_t{1} << 33), 100);
    EXPECT_EQ(FrequencyOfPitch(std::int64_t{1} << 33), 256 * PLAYER_RATE - 1);
}

#if LDBL_MANT_DIG == 64
// The frequency as x87 extended arithmetic gives it, which defines it.
std::int64_t ExtendedFrequency(std::int64_t sixtyFourths) {
    long double t = sixtyFourths * (1.0L / 64) * 0.0833333358f;
    long double octaves = std::rint(t);
    int scale = static_cast<int>(std::clamp(octaves, -32768.0L, 32768.0L));
    long double hertz = std::rint(std::scalbn(std::exp2(t - octaves), scale) * 13.375L * 625.27106f);
    return hertz < 100 ? 100 : hertz > 256 * PLAYER_RATE - 1 ? 256 * PLAYER_RATE - 1 : static_cast<std::int64_t>(hertz);
}
#endif

// Every pitch from far below the lowest frequency to far above the highest,
// and then sparse ones out to the ends of what a period and its offset give.
TEST(FrequencyOfPitch, EqualsTheExtendedPrecisionFormulaEverywhere) {
#if LDBL_MANT_DIG == 64
    for (std::int64_t k = -20000; k <= 20000; ++k) ASSERT_EQ(FrequencyOfPitch(k), ExtendedFrequency(k)) << k;
    for (std::int64_t k = -(std::int64_t{1} << 33); k <= std::int64_t{1} << 33; k += 999983)
        ASSERT_EQ(FrequencyOfPitch(k), ExtendedFrequency(k)) << k;
#else
    GTEST_SKIP() << "long double is not the x87 format here";
#endif
}

struct VolumeCase {
    std::int32_t volume, envelope, fadeout, global;
    std::int32_t expected;
};

class VolumeStep : public VoiceUpdate, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeStep, RoundsTheScaledProductHalvesToEven) {
    channel.volume = GetParam().volume;
    channel.volEnvOutput = GetParam().envelope;
    channel.fadeoutVolume = GetParam().fadeout;
    song.globalVolume = GetParam().global;
    Update(UPDATE_VOLUME);
    EXPECT_EQ(testPlayback.synth.voices[3].volume, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Products, VolumeStep,
                         ::testing::Values(VolumeCase{64, 64, 65536, 64, 128},  // 127.5
                                           VolumeCase{63, 64, 65536, 64, 126}, VolumeCase{32, 64, 65536, 64, 64},
                                           VolumeCase{1, 64, 65536, 64, 2}, VolumeCase{64, 32, 32768, 64, 32},
                                           VolumeCase{64, 64, 1, 64, 0},
                                           VolumeCase{80, 64, 65536, 64, 159},   // not limited
                                           VolumeCase{96, 64, 65536, 128, 382},  // 382.5
                                           VolumeCase{64, -64, 65536, 64, -128},  // an envelope run on below 0
                                           VolumeCase{255, 65535, 65536, 64, 520192}  // the largest product
                                           ));

struct TargetCase {
    std::int32_t volume;  // channel volume; full envelope and fadeout
    std::int32_t panning;
    std::int32_t pan, left, right;
};

class Targets : public VoiceUpdate, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(Targets, SplitTheVolumeByPanningWith255FullyLeft) {
    channel.volume = GetParam().volume;
    channel.panning = GetParam().panning;
    Update(UPDATE_VOLUME | UPDATE_PANNING);
    EXPECT_EQ(testPlayback.synth.voices[3].pan, GetParam().pan);
    EXPECT_EQ(testPlayback.synth.voices[3].leftTarget, GetParam().left);
    EXPECT_EQ(testPlayback.synth.voices[3].rightTarget, GetParam().right);
}

INSTANTIATE_TEST_SUITE_P(Panning, Targets,
                         ::testing::Values(TargetCase{64, 128, 128, 64, 63}, TargetCase{64, 255, 255, 128, 0},
                                           TargetCase{64, 0, 0, 0, 128}, TargetCase{1, 128, 128, 1, 0},
                                           TargetCase{64, 300, 255, 128, 0}, TargetCase{64, -20, 0, 0, 128}));

TEST_F(VoiceUpdate, EachRequestRecomputesTheTargetsFromTheStoredOtherHalf) {
    Update(UPDATE_VOLUME | UPDATE_PANNING);
    channel.volume = 32;  // V 64
    channel.panning = 0;  // ignored: no panning request
    Update(UPDATE_VOLUME);
    EXPECT_EQ(testPlayback.synth.voices[3].leftTarget, 32);
    EXPECT_EQ(testPlayback.synth.voices[3].rightTarget, 31);
    channel.volume = 64;  // ignored: no volume request
    channel.panning = 255;
    Update(UPDATE_PANNING);
    EXPECT_EQ(testPlayback.synth.voices[3].volume, 64);
    EXPECT_EQ(testPlayback.synth.voices[3].leftTarget, 64);
    EXPECT_EQ(testPlayback.synth.voices[3].rightTarget, 0);
}

TEST_F(VoiceUpdate, RequestsNotSetLeaveTheVoiceAlone) {
    Update(UPDATE_VOLUME | UPDATE_PANNING | UPDATE_PITCH);
    Voice before = testPlayback.synth.voices[3];
    channel.volume = 1;
    channel.panning = 0;
    channel.period = 100;
    Update(0);
    ExpectSameVoice(testPlayback.synth.voices[3], before);
}

TEST_F(VoiceUpdate, NewNotesAlternateBetweenChannel3sTwoVoices) {
    const std::uint8_t note = UPDATE_NEW_NOTE | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_PITCH;
    Update(note, &looping);
    ASSERT_EQ(channel.voice, &testPlayback.synth.voices[3]);
    EXPECT_EQ(testPlayback.synth.voices[3].sample, &looping);
    EXPECT_EQ(testPlayback.synth.voices[3].leftTarget, 64);
    EXPECT_EQ(testPlayback.synth.voices[3].rightTarget, 63);
    // As the mixer would leave it after a while.
    testPlayback.synth.voices[3].position = 17;
    testPlayback.synth.voices[3].fraction = 5;
    testPlayback.synth.voices[3].leftLevel = testPlayback.synth.voices[3].leftRampTarget = 64;
    testPlayback.synth.voices[3].rightLevel = testPlayback.synth.voices[3].rightRampTarget = 63;

    channel.period = 3840;
    Update(note, &other);
    ASSERT_EQ(channel.voice, &testPlayback.synth.voices[35]);
    const Voice& released = testPlayback.synth.voices[3];
    EXPECT_EQ(released.sample, &looping);
    EXPECT_EQ(released.position, 17);
    EXPECT_EQ(released.fraction, 5u);
    EXPECT_EQ(released.volume, 0);
    EXPECT_EQ(released.leftTarget, 0);
    EXPECT_EQ(released.rightTarget, 0);
    EXPECT_EQ(released.leftLevel, 64);
    EXPECT_EQ(released.rightLevel, 63);
    EXPECT_EQ(StepOf(released), StepOf(8363));
    const Voice& started = testPlayback.synth.voices[35];
    EXPECT_EQ(started.index, 35);
    EXPECT_EQ(started.sample, &other);
    EXPECT_EQ(started.position, 0);
    EXPECT_EQ(started.fraction, 0u);
    EXPECT_EQ(started.direction, 0);
    EXPECT_EQ(started.leftLevel, 0);
    EXPECT_EQ(started.rightLevel, 0);
    EXPECT_EQ(started.rampFrames, 0);
    EXPECT_EQ(started.leftTarget, 64);
    EXPECT_EQ(started.rightTarget, 63);
    EXPECT_EQ(StepOf(started), StepOf(16726));

    // A note with no requests but the note itself takes the rest over from
    // the copy of voice 35.
    testPlayback.synth.voices[35].direction = 1;
    Update(UPDATE_NEW_NOTE, &looping);
    ASSERT_EQ(channel.voice, &testPlayback.synth.voices[3]);
    EXPECT_EQ(testPlayback.synth.voices[3].index, 3);
    EXPECT_EQ(testPlayback.synth.voices[3].sample, &looping);
    EXPECT_EQ(testPlayback.synth.voices[3].position, 0);
    EXPECT_EQ(testPlayback.synth.voices[3].direction, 0);
    EXPECT_EQ(testPlayback.synth.voices[3].leftTarget, 64);
    EXPECT_EQ(StepOf(testPlayback.synth.voices[3]), StepOf(16726));
    EXPECT_EQ(testPlayback.synth.voices[35].leftTarget, 0);
    EXPECT_EQ(testPlayback.synth.voices[35].sample, &other);
}

TEST_F(VoiceUpdate, ANoteOnAFreedVoiceStaysOnIt) {
    Update(UPDATE_NEW_NOTE | UPDATE_VOLUME);
    testPlayback.synth.voices[3].sample = nullptr;  // the mixer ended it
    Update(UPDATE_NEW_NOTE, &other);
    EXPECT_EQ(channel.voice, &testPlayback.synth.voices[3]);
    EXPECT_EQ(testPlayback.synth.voices[3].sample, &other);
    EXPECT_EQ(testPlayback.synth.voices[35].sample, nullptr);
}

TEST_F(VoiceUpdate, AVoiceAtVolume0StillCountsAsSounding) {
    channel.volume = 0;
    Update(UPDATE_NEW_NOTE | UPDATE_VOLUME);
    Update(UPDATE_NEW_NOTE, &other);
    EXPECT_EQ(channel.voice, &testPlayback.synth.voices[35]);
}

}  // namespace
