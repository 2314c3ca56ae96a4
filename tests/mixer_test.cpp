// The voice mixer: interpolation, level ramps, piece planning against the
// sample boundary, loops and the end of a voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "loader/song.h"
#include "sequencer/channel.h"
#include "synth/extended.h"
#include "synth/mixer.h"
#include "synth/voice.h"
#include "tests/digest.h"
#include "tests/same_voice.h"
#include "tests/test_source.h"
#include "tools/seed_songs.h"
#include "zimla.h"

namespace {

constexpr std::uint64_t ONE = std::uint64_t{1} << 32;  // one sample in 32.32
constexpr float SENTINEL = 0.5f;

// A sample in the loader's block layout, sized exactly so that the address
// sanitizer sees any read outside it: a zero, the values, the guard, a zero.
struct TestSample {
    TestSample(std::vector<int> values, std::uint8_t loopType, std::uint32_t loopStart, std::uint32_t loopLength)
        : block(values.size() + 3) {
        for (std::size_t i = 0; i < values.size(); ++i) block[i + 1] = static_cast<std::int16_t>(values[i]);
        sample.length = static_cast<std::uint32_t>(values.size());
        sample.loopStart = loopStart;
        sample.loopLength = loopLength;
        sample.loopType = loopType;
        sample.data = block.data() + 1;
        // The guard repeats the value playback reaches after the last one;
        // 0 for samples that end there.
        if (loopType == LOOP_FORWARD && loopStart < sample.length) sample.data[sample.length] = sample.data[loopStart];
        if (loopType == LOOP_PING_PONG && sample.length > 0) sample.data[sample.length] = sample.data[sample.length - 1];
    }
    std::vector<std::int16_t> block;
    Sample sample{};
};

// Distinct nonzero values, so that every frame a voice plays changes a float.
std::vector<int> Ramp(int count) {
    std::vector<int> values(count);
    for (int i = 0; i < count; ++i) values[i] = 1000 + 37 * i;
    return values;
}

// A voice at position whole + fraction, levels already at the targets.
Voice* Settle(int number, Sample* sample, std::int32_t whole, std::uint32_t fraction, std::uint64_t step,
              std::int32_t left = 64, std::int32_t right = 63) {
    Voice* voice = &testPlayback.synth.voices[number];
    voice->sample = sample;
    voice->position = whole;
    voice->fraction = fraction;
    voice->stepInteger = static_cast<std::uint32_t>(step >> 32);
    voice->stepFraction = static_cast<std::uint32_t>(step);
    voice->leftTarget = voice->leftRampTarget = voice->leftLevel = left;
    voice->rightTarget = voice->rightRampTarget = voice->rightLevel = right;
    return voice;
}

class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestSynth();
        buffer.assign(2 * 1000, SENTINEL);
    }
    // Frames up to and including the last one the mix changed.
    int FramesChanged() const {
        int last = -1;
        for (int frame = 0; frame < 1000; ++frame)
            if (buffer[2 * frame] != SENTINEL || buffer[2 * frame + 1] != SENTINEL) last = frame;
        return last + 1;
    }
    std::vector<float> buffer;
};

// The interpolated value at an exact position, written out from the
// definition: the weight is the fraction's top 31 bits, and the value
// a + (b - a) x weight is exact in extended precision.
Extended ValueAt(const Sample& sample, std::int64_t position) {
    std::int64_t whole = position >> 32;
    std::int64_t a = sample.data[whole];
    std::int64_t b = sample.data[whole + 1];
    return ExtendedOf(a * (std::int64_t{1} << 31) + (b - a) * (static_cast<std::uint32_t>(position) >> 1), -31);
}

// prior + value x gain, each step rounded in extended precision, the sum
// then to single.
float Mixed(float prior, const Extended& value, const Extended& gain) {
    return FloatOf(Add(ExtendedOf(double{prior}), Multiply(value, gain)));
}

TEST_F(Mixer, NoActiveVoiceLeavesTheFloatsAlone) {
    MixVoices(&testPlayback.synth, buffer.data(), 884);
    EXPECT_EQ(FramesChanged(), 0);
}

TEST_F(Mixer, NullSampleEndsAtOnceWithoutAddingAnything) {
    Voice* voice = Settle(5, &NullSample, 0, 0, ONE);
    MixVoices(&testPlayback.synth, buffer.data(), 100);
    EXPECT_EQ(FramesChanged(), 0);
    EXPECT_EQ(voice->sample, nullptr);
}

struct BoundaryCase {
    const char* name;
    int length;
    std::uint8_t loopType;
    std::uint32_t loopStart, loopLength;
    std::int32_t position;
    std::uint32_t fraction;
    std::int32_t direction;
    std::uint64_t step;
    int frames;
    // Afterwards:
    int framesAdded;
    bool active;
    std::int32_t endPosition;
    std::uint32_t endFraction;
    std::int32_t endDirection;
};

class Boundary : public Mixer, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(Boundary, PlaysUpToItAndLoopsOrEnds) {
    const BoundaryCase& c = GetParam();
    TestSample sample(Ramp(c.length), c.loopType, c.loopStart, c.loopLength);
    Voice* voice = Settle(9, &sample.sample, c.position, c.fraction, c.step);
    voice->direction = c.direction;
    MixVoices(&testPlayback.synth, buffer.data(), c.frames);
    EXPECT_EQ(FramesChanged(), c.framesAdded);
    EXPECT_EQ(voice->sample != nullptr, c.active);
    EXPECT_EQ(voice->position, c.endPosition);
    EXPECT_EQ(voice->fraction, c.endFraction);
    EXPECT_EQ(voice->direction, c.endDirection);
}

constexpr std::uint64_t POINT_8 = 0xCCCCCCCC;  // 0.8, truncated

INSTANTIATE_TEST_SUITE_P(
    Cases, Boundary,
    ::testing::Values(
        // 20 / 0.5625 = 35.6: 36 frames, the last at 19.6875 against the guard.
        BoundaryCase{"Unlooped20ValuesAtStep0_5625", 20, LOOP_NONE, 0, 20, 0, 0, 0, 0x90000000, 100, 36, false, 0, 0, 0},
        // A reduced step of 0 would divide by zero: 97391 stands in, so
        // 2^24 / 97391 gives 173 frames, though the voice moves far less.
        BoundaryCase{"TinyStepUsesTheSubstituteReducedStep", 20, LOOP_NONE, 0, 20, 19, 0, 0, 100, 200, 173, false, 0, 0,
                     0},
        BoundaryCase{"LoopType3EndsAtItsLoopEnd", 20, 3, 4, 10, 0, 0, 0, ONE, 20, 14, false, 0, 0, 0},
        // 39.5 + 0.8 passes 40 by 0.3 and goes on at 8.3.
        BoundaryCase{"ForwardLoopCarriesTheOvershoot", 48, LOOP_FORWARD, 8, 32, 39, 0x80000000, 0, POINT_8, 1, 1, true, 8,
                     static_cast<std::uint32_t>(0x80000000 + POINT_8), 0},
        BoundaryCase{"ForwardLoopShorterThanTheStep", 12, LOOP_FORWARD, 8, 2, 9, 0, 0, 5 * ONE, 1, 1, true, 8, 0, 0},
        // 29 + 1.25 passes 30 by 0.25: back from 29.75 - 2^-32.
        BoundaryCase{"PingPongReflectsAtTheEnd", 40, LOOP_PING_PONG, 10, 20, 29, 0, 0, ONE + ONE / 4, 1, 1, true, 29,
                     0xBFFFFFFF, 1},
        // 11 - 1.5 passes 10 by 0.5: forward from 10.5 - 2^-32.
        BoundaryCase{"PingPongReflectsAtTheStart", 40, LOOP_PING_PONG, 10, 20, 11, 0, 1, ONE + ONE / 2, 1, 1, true, 10,
                     0x7FFFFFFF, 0},
        // 11 + 5 = 16, reflected at 12, at 10 and at 12 again.
        BoundaryCase{"PingPongReflectsUntilInsideTheLoop", 14, LOOP_PING_PONG, 10, 2, 11, 0, 0, 5 * ONE, 1, 1, true, 11,
                     0xFFFFFFFF, 1},
        BoundaryCase{"BackwardWholeStepKeepsTheFraction", 40, LOOP_PING_PONG, 10, 20, 25, 123, 1, 2 * ONE, 3, 3, true,
                     19, 123, 1},
        // Back from exactly 1 reaches the loop start 0 and reflects to
        // -2^-32; the next frame weighs the zero before data[0] by 2^-31.
        BoundaryCase{"ReflectionBelowLoopStart0ReadsTheZeroBeforeTheData", 20, LOOP_PING_PONG, 0, 20, 1, 0, 1, ONE, 2,
                     2, true, 0, 0xFFFFFFFF, 0},
        // A previous piece left the voice a hair past the boundary unnoticed.
        BoundaryCase{"HairPastTheLoopEndWrapsAtOnce", 48, LOOP_FORWARD, 8, 32, 40, 5, 0, ONE, 1, 1, true, 9, 5, 0},
        BoundaryCase{"HairPastTheEndOfAnUnloopedSampleEndsAtOnce", 20, LOOP_NONE, 0, 20, 20, 5, 0, ONE, 10, 0, false,
                     0, 0, 0},
        // Samples breaking the model's limits: nothing is read outside them.
        BoundaryCase{"LoopBeyondTheSampleIsCutAtItsEnd", 20, LOOP_FORWARD, 10, 100, 18, 0, 0, ONE, 5, 5, true, 13, 0,
                     0},
        BoundaryCase{"ForwardLoopOfLength0EndsInsteadOfSpinning", 20, LOOP_FORWARD, 5, 0, 0, 0, 0, ONE, 10, 5, false, 0,
                     0, 0},
        BoundaryCase{"PingPongLoopOfLength0EndsInsteadOfSpinning", 20, LOOP_PING_PONG, 5, 0, 0, 0, 0, ONE, 10, 5,
                     false, 0, 0, 0},
        BoundaryCase{"LoopStartingPastTheSampleEndsAtItsEnd", 20, LOOP_PING_PONG, 30, 10, 17, 0, 0, ONE, 10, 3, false,
                     0, 0, 0},
        BoundaryCase{"PositionPastTheSampleEndsTheVoice", 20, LOOP_FORWARD, 0, 20, 50, 0, 0, ONE, 10, 0, false, 0, 0,
                     0},
        BoundaryCase{"PositionBeforeTheBlockEndsTheVoice", 20, LOOP_FORWARD, 0, 20, -5, 0, 0, ONE, 10, 0, false, 0, 0,
                     0},
        BoundaryCase{"BackwardPastTheSampleEndsTheVoice", 20, LOOP_PING_PONG, 0, 20, 21, 0, 1, ONE, 10, 0, false, 0, 0,
                     1}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

TEST_F(Mixer, ConstantGainsMatchAReferenceWorkedOutFrameByFrame) {
    TestSample sample({3, -700, 12000, -32768, 32767, 5, 9, -1, 250, 0, 0, 0, 0, 0, 0, 0}, LOOP_NONE, 0, 16);
    Settle(0, &sample.sample, 2, 0x40000000, ONE * 3 / 4);  // from 2.25, step 0.75
    for (int i = 0; i < 24; ++i) buffer[i] = 0.1f * static_cast<float>(i);
    std::vector<float> before(buffer.begin(), buffer.begin() + 24);
    MixVoices(&testPlayback.synth, buffer.data(), 12);
    const Extended left = ExtendedOf(double{64 * (1.0f / 255)});
    const Extended right = ExtendedOf(double{63 * (1.0f / 255)});
    for (int frame = 0; frame < 12; ++frame) {
        // Quarters are exact in 32.32, so the position is plain arithmetic.
        std::int64_t position = static_cast<std::int64_t>((2.25 + 0.75 * frame) * 4) * (ONE / 4);
        const Extended value = ValueAt(sample.sample, position);
        EXPECT_EQ(buffer[2 * frame], Mixed(before[2 * frame], value, left)) << frame;
        EXPECT_EQ(buffer[2 * frame + 1], Mixed(before[2 * frame + 1], value, right)) << frame;
    }
}

TEST_F(Mixer, ASilentVoiceAddsNothingYetAdvancesLoopsAndEndsExactlyAsAHeardOne) {
    struct Case {
        std::uint8_t loopType;
        std::uint32_t loopStart, loopLength;
    };
    for (Case c : {Case{LOOP_FORWARD, 7, 30}, Case{LOOP_PING_PONG, 3, 11}, Case{LOOP_NONE, 0, 40}}) {
        TestSample sample(Ramp(40), c.loopType, c.loopStart, c.loopLength);
        Voice silent = *Settle(0, &sample.sample, 1, 0x12345678, ONE * 7 / 3, 0, 0);
        Voice heard = *Settle(0, &sample.sample, 1, 0x12345678, ONE * 7 / 3, 1, 1);
        const std::vector<float> zeros(2 * 500, 0.0f);
        for (int call = 0; call < 6; ++call) {
            const int frames = 37 + 61 * call;
            std::vector<float> out(zeros);
            testPlayback.synth.voices[0] = silent;
            MixVoices(&testPlayback.synth, out.data(), frames);
            silent = testPlayback.synth.voices[0];
            EXPECT_EQ(out, zeros);
            testPlayback.synth.voices[0] = heard;
            MixVoices(&testPlayback.synth, out.data(), frames);
            heard = testPlayback.synth.voices[0];
            EXPECT_EQ(silent.sample, heard.sample);
            EXPECT_EQ(silent.position, heard.position);
            EXPECT_EQ(silent.fraction, heard.fraction);
            EXPECT_EQ(silent.direction, heard.direction);
        }
    }
}

TEST_F(Mixer, ANewNoteRampsInFromSilenceOver128Frames) {
    TestSample sample(Ramp(400), LOOP_FORWARD, 0, 400);
    Voice* voice = Settle(0, &sample.sample, 0, 0, ONE / 2, 0, 0);
    voice->leftTarget = 64;
    voice->rightTarget = 63;
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    MixVoices(&testPlayback.synth, buffer.data(), 200);
    // frame x step is exact: a float times a number below 2^7.
    const double leftStep = 64 * (1.0f / 32640);
    const double rightStep = 63 * (1.0f / 32640);
    for (int frame = 0; frame < 200; ++frame) {
        const std::int64_t position = frame * (ONE / 2);
        const Extended value = ValueAt(sample.sample, position);
        const Extended left = ExtendedOf(frame < 128 ? frame * leftStep : double{64 * (1.0f / 255)});
        const Extended right = ExtendedOf(frame < 128 ? frame * rightStep : double{63 * (1.0f / 255)});
        ASSERT_EQ(buffer[2 * frame], Mixed(0.0f, value, left)) << frame;
        ASSERT_EQ(buffer[2 * frame + 1], Mixed(0.0f, value, right)) << frame;
        const std::int16_t* at = sample.sample.data + (position >> 32);
        const double plain = at[0] + (at[1] - at[0]) * (static_cast<std::uint32_t>(position) * 0x1p-32);
        EXPECT_NEAR(buffer[2 * frame] / plain, frame < 128 ? frame * 64 / 32640.0 : 64 / 255.0, 1e-6) << frame;
    }
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_EQ(voice->rampFrames, 0);
    EXPECT_EQ(voice->leftLevel, 64);
    EXPECT_EQ(voice->rightLevel, 63);
    EXPECT_EQ(voice->leftRampStep, 0.0f);
    EXPECT_EQ(voice->rightRampStep, 0.0f);
}

// The gain of a note's first frame is 0, so the defined sum leaves every
// float as it was (the block never holds -0), whatever its sign and the
// value's: the mixer only moves the position on. At ticks of one frame that
// frame is the whole piece; in a longer one the frames after it start from
// the steps themselves.
TEST_F(Mixer, TheFirstFrameOfANoteFromSilenceLeavesTheBlockAsItWas) {
    TestSample sample({-20000, 15000, -3, 32767, -32768, 1, 700, -9000, 0, 0}, LOOP_FORWARD, 0, 10);
    const double leftStep = 64 * (1.0f / 32640);
    const double rightStep = 63 * (1.0f / 32640);
    for (const int frames : {1, 5})
        for (const float prior : {-2.5f, 0.0f, 1e-20f, 30000.0f}) {
            ResetTestSynth();
            Voice* voice = Settle(0, &sample.sample, 0, 0x80000000, ONE * 5 / 3, 0, 0);
            voice->leftTarget = 64;
            voice->rightTarget = 63;
            std::fill(buffer.begin(), buffer.end(), prior);
            MixVoices(&testPlayback.synth, buffer.data(), frames);
            for (int frame = 0; frame < frames; ++frame) {
                const std::int64_t position = static_cast<std::int64_t>(ONE / 2 + frame * (ONE * 5 / 3));
                const Extended value = ValueAt(sample.sample, position);
                EXPECT_EQ(buffer[2 * frame], Mixed(prior, value, ExtendedOf(frame * leftStep))) << frame;
                EXPECT_EQ(buffer[2 * frame + 1], Mixed(prior, value, ExtendedOf(frame * rightStep))) << frame;
            }
            EXPECT_EQ(buffer[0], prior);
            EXPECT_EQ(buffer[1], prior);
            const std::uint64_t end = ONE / 2 + frames * (ONE * 5 / 3);
            EXPECT_EQ(voice->position, static_cast<std::int32_t>(end >> 32));
            EXPECT_EQ(voice->fraction, static_cast<std::uint32_t>(end));
            EXPECT_EQ(voice->unsettledFrames, frames);
            EXPECT_EQ(voice->rampFrames, testPlayback.synth.rampFrames - frames);
        }
}

TEST_F(Mixer, ARampSplitAcrossCallsGoesOnFromWholeLevels) {
    TestSample sample(std::vector<int>(400, 1000), LOOP_FORWARD, 0, 400);
    Voice* voice = Settle(0, &sample.sample, 0, 0, ONE, 0, 0);
    voice->leftTarget = 64;
    voice->rightTarget = 63;
    MixVoices(&testPlayback.synth, buffer.data(), 50);
    // 50 x 64/128 = 25.0000x and 50 x 63/128 = 24.6x, both rounded to 25.
    EXPECT_EQ(voice->unsettledFrames, 50);
    SettleLevels(&testPlayback.synth, voice);
    EXPECT_EQ(voice->leftLevel, 25);
    EXPECT_EQ(voice->rightLevel, 25);
    EXPECT_EQ(voice->rampFrames, 78);
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    MixVoices(&testPlayback.synth, buffer.data(), 3);
    for (int frame = 0; frame < 3; ++frame) {
        // Exact sums of a float and at most twice a float step.
        const Extended left = ExtendedOf(double{25 * (1.0f / 255)} + frame * double{voice->leftRampStep});
        const Extended right = ExtendedOf(double{25 * (1.0f / 255)} + frame * double{voice->rightRampStep});
        EXPECT_EQ(buffer[2 * frame], Mixed(0.0f, ExtendedOf(std::int64_t{1000}), left));
        EXPECT_EQ(buffer[2 * frame + 1], Mixed(0.0f, ExtendedOf(std::int64_t{1000}), right));
    }
    EXPECT_EQ(voice->leftRampStep, 64 * (1.0f / 32640));
    EXPECT_EQ(voice->rampFrames, 75);
}

TEST_F(Mixer, ATargetChangeRestartsTheRampFromTheCurrentLevels) {
    TestSample sample(Ramp(400), LOOP_FORWARD, 0, 400);
    Voice* voice = Settle(0, &sample.sample, 0, 0, ONE, 0, 0);
    voice->leftTarget = 64;
    voice->rightTarget = 63;
    MixVoices(&testPlayback.synth, buffer.data(), 50);
    voice->leftTarget = 0;  // released
    voice->rightTarget = 0;
    MixVoices(&testPlayback.synth, buffer.data(), 10);
    EXPECT_EQ(voice->rampFrames, 118);
    EXPECT_EQ(voice->leftRampTarget, 0);
    EXPECT_EQ(voice->rightRampTarget, 0);
    EXPECT_EQ(voice->leftRampStep, -25 * (1.0f / 32640));
    EXPECT_EQ(voice->rightRampStep, -25 * (1.0f / 32640));
    MixVoices(&testPlayback.synth, buffer.data(), 118);
    EXPECT_EQ(voice->rampFrames, 0);
    EXPECT_EQ(voice->leftLevel, 0);
    EXPECT_EQ(voice->rightLevel, 0);
    EXPECT_NE(voice->sample, nullptr);  // a released looping voice runs on
}

TEST_F(Mixer, ATargetEqualToTheLevelsStopsARunningRamp) {
    TestSample sample(Ramp(400), LOOP_FORWARD, 0, 400);
    Voice* voice = Settle(0, &sample.sample, 0, 0, ONE, 0, 0);
    voice->leftTarget = 64;
    voice->rightTarget = 64;
    MixVoices(&testPlayback.synth, buffer.data(), 50);
    SettleLevels(&testPlayback.synth, voice);
    voice->leftTarget = voice->leftLevel;
    voice->rightTarget = voice->rightLevel;
    MixVoices(&testPlayback.synth, buffer.data(), 10);
    EXPECT_EQ(voice->rampFrames, 0);
    EXPECT_EQ(voice->leftRampStep, 0.0f);
}

TEST_F(Mixer, SplitCallsGiveTheSameFloatsWithoutARamp) {
    // Step 1.3 through a short forward loop: the seven frames pass its end.
    TestSample sample(Ramp(12), LOOP_FORWARD, 2, 10);
    const std::uint64_t step = ONE + ONE * 3 / 10;
    Settle(4, &sample.sample, 5, 0x12345678, step);
    Settle(37, &sample.sample, 9, 0x9abcdef0, step, 100, 1);
    testPlayback.synth.voices[37].direction = 0;
    Voice saved[VOICE_COUNT];
    std::memcpy(saved, testPlayback.synth.voices, sizeof saved);

    MixVoices(&testPlayback.synth, buffer.data(), 7);
    std::vector<float> whole = buffer;
    Voice afterWhole[VOICE_COUNT];
    std::memcpy(afterWhole, testPlayback.synth.voices, sizeof afterWhole);

    std::memcpy(testPlayback.synth.voices, saved, sizeof saved);
    std::fill(buffer.begin(), buffer.end(), SENTINEL);
    MixVoices(&testPlayback.synth, buffer.data(), 3);
    MixVoices(&testPlayback.synth, buffer.data() + 6, 4);
    EXPECT_EQ(buffer, whole);
    for (int number = 0; number < VOICE_COUNT; ++number) {
        SCOPED_TRACE(number);
        ExpectSameVoice(testPlayback.synth.voices[number], afterWhole[number]);
    }
}

TEST_F(Mixer, VoicesAddInPoolOrderEachOverTheWholeStretch) {
    TestSample sample(Ramp(300), LOOP_PING_PONG, 0, 300);
    Settle(2, &sample.sample, 7, 0x11111111, ONE * 7 / 3, 128, 0);
    Settle(40, &sample.sample, 100, 0x22222222, ONE / 7, 61, 13);
    Voice saved[VOICE_COUNT];
    std::memcpy(saved, testPlayback.synth.voices, sizeof saved);
    MixVoices(&testPlayback.synth, buffer.data(), 300);
    std::vector<float> together = buffer;

    std::fill(buffer.begin(), buffer.end(), SENTINEL);
    for (int number : {2, 40}) {
        ResetTestSynth();
        testPlayback.synth.voices[number] = saved[number];
        MixVoices(&testPlayback.synth, buffer.data(), 300);
    }
    EXPECT_EQ(buffer, together);
}

// The highest frequency the voice update lets through, on loops as short as
// they come: every read stays in the block and the voice stays in its loop.
TEST_F(Mixer, TheHighestPitchStaysInsideShortLoops) {
    Song song{};
    song.globalVolume = 64;
    song.rate = PLAYER_RATE;
    for (std::uint8_t loopType : {LOOP_FORWARD, LOOP_PING_PONG}) {
        TestSample sample(Ramp(5), loopType, 3, 1);
        ResetTestSynth();
        Channel channel{};
        channel.voice = &testPlayback.synth.voices[0];
        channel.period = -100000;
        channel.volume = channel.volEnvOutput = 64;
        channel.fadeoutVolume = 65536;
        channel.flags = UPDATE_NEW_NOTE | UPDATE_VOLUME | UPDATE_PANNING | UPDATE_PITCH;
        UpdateVoice(&testPlayback.synth, &channel, &sample.sample, &song);
        ASSERT_EQ(testPlayback.synth.voices[0].stepInteger, 255u);
        for (int call = 0; call < 20; ++call) {
            MixVoices(&testPlayback.synth, buffer.data(), 884);
            ASSERT_NE(testPlayback.synth.voices[0].sample, nullptr);
            EXPECT_GE(testPlayback.synth.voices[0].position, 2);
            EXPECT_LE(testPlayback.synth.voices[0].position, 4);
        }
    }
}

// Fills the pool with random voices on random samples in the exact-size
// blocks (samples is cleared first), levels and targets random on the left,
// at the targets on the right.
void SetRandomVoices(std::mt19937& random, std::vector<TestSample>* samples) {
    auto pick = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    samples->clear();
    samples->reserve(VOICE_COUNT);
    ResetTestSynth();
    for (int number = 0; number < VOICE_COUNT; ++number) {
        int length = static_cast<int>(pick(1, 3000));
        std::uint8_t loopType = static_cast<std::uint8_t>(pick(0, 3));
        std::uint32_t loopStart = pick(0, length - 1);
        std::uint32_t loopLength = pick(1, length - loopStart);
        if (loopType == LOOP_NONE) {
            loopStart = 0;
            loopLength = length;
        }
        samples->emplace_back(Ramp(length), loopType, loopStart, loopLength);
        std::uint64_t step = pick(0, 3) == 0 ? (std::uint64_t{pick(0, 254)} << 32 | pick(0, UINT32_MAX))
                                             : pick(1, 4) * ONE / pick(1, 7) + pick(0, 1000);
        Voice* voice = Settle(number, &samples->back().sample,
                              static_cast<std::int32_t>(pick(loopStart, loopStart + loopLength - 1)),
                              pick(0, UINT32_MAX), step, static_cast<std::int32_t>(pick(0, 128)), 0);
        voice->rightTarget = static_cast<std::int32_t>(pick(0, 128));
        if (loopType == LOOP_PING_PONG) voice->direction = static_cast<std::int32_t>(pick(0, 1));
    }
}

// Random voices on random samples in the exact-size blocks: under the address
// sanitizer this proves the planning keeps every read inside the data, and
// each voice inside its region, give or take a hair below its start.
TEST_F(Mixer, RandomVoicesNeverLeaveTheirSamples) {
    std::mt19937 random(12345);
    std::vector<TestSample> samples;
    for (int round = 0; round < 20; ++round) {
        SetRandomVoices(random, &samples);
        for (int call = 0; call < 30; ++call) {
            const auto frames = static_cast<int>(std::uniform_int_distribution<std::uint32_t>(1, 884)(random));
            MixVoices(&testPlayback.synth, buffer.data(), frames);
            for (const Voice& voice : testPlayback.synth.voices) {
                if (!voice.sample) continue;
                std::int64_t start = voice.sample->loopStart;
                std::int64_t end = start + voice.sample->loopLength;
                ASSERT_GE(voice.position, start - 1);
                ASSERT_LE(voice.position, end);
            }
        }
    }
}

// The mixer guesses each count of steps to a loop boundary from the voice's
// last one and checks the guess; whatever the guess, the pieces are the
// same. Random voices mixed (and skipped) twice, the second time with each
// guess moved by -6 to 6 before every call, so that the counts land on and
// around every edge of the guess's range and beyond it: the same floats, the
// same voices. Every other round the voices start on whole samples with steps
// of whole powers of two, so that distances fall on exact multiples of the
// step, the edges themselves.
TEST_F(Mixer, AGuessedCountOfStepsNeverChangesAPiece) {
    std::mt19937 random(2024);
    std::vector<TestSample> samples;
    std::vector<float> moved = buffer;
    for (int round = 0; round < 10; ++round) {
        SetRandomVoices(random, &samples);
        for (Voice& voice : testPlayback.synth.voices) {
            if (round % 2 == 0) break;
            const std::uint64_t step = ONE * (1 + voice.index % 3) >> (voice.index % 6);
            voice.fraction = 0;
            voice.stepInteger = static_cast<std::uint32_t>(step >> 32);
            voice.stepFraction = static_cast<std::uint32_t>(step);
        }
        Synth guessed = testPlayback.synth;
        for (int call = 0; call < 40; ++call) {
            const int frames = std::uniform_int_distribution<int>(1, 884)(random);
            const bool skip = call % 4 == 3;
            for (Voice& voice : guessed.voices) voice.fewestSteps += std::uniform_int_distribution<int>(-6, 6)(random);
            MixVoices(&testPlayback.synth, skip ? nullptr : buffer.data(), frames);
            MixVoices(&guessed, skip ? nullptr : moved.data(), frames);
            ASSERT_EQ(std::memcmp(buffer.data(), moved.data(), buffer.size() * sizeof(float)), 0) << call;
            for (int number = 0; number < VOICE_COUNT; ++number) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", call " << call << ", voice " << number);
                ExpectSameVoice(testPlayback.synth.voices[number], guessed.voices[number]);
            }
        }
    }
}

// The reflection as first written: one mirror at a time, the end's and the
// start's in turn, until the position is inside the loop. The one-step form
// must give the same position and direction to the bit.
LoopReflection ReflectOneLoopLengthAtATime(std::int64_t position, bool backward, std::int64_t loopStart,
                                           std::int64_t loopEnd) {
    std::uint64_t p = static_cast<std::uint64_t>(position);
    bool atEnd = !backward;
    for (;;) {
        if (atEnd) {
            p = (static_cast<std::uint64_t>(loopEnd) << 33) - 1 - p;
            if (static_cast<std::int64_t>(p) >> 32 >= loopStart) break;
        } else {
            p = (static_cast<std::uint64_t>(loopStart) << 33) - 1 - p;
            if (static_cast<std::int64_t>(p) >> 32 < loopEnd) break;
        }
        atEnd = !atEnd;
    }
    return {static_cast<std::int64_t>(p), atEnd};
}

// Loops from one sample to the longest playable, at both ends of the 32-bit
// range, crossed by anything from a hair short of the boundary (the planning
// rounds the distance up in 2^-24 sample units) to a whole block at the top
// pitch, with overshoots on and around every multiple of the loop length.
// The one-step form lands inside the loop from any position past the
// boundary.
TEST(PingPongReflection, OneStepGivesTheSamePositionsAsStepping) {
    std::mt19937_64 random(2024);
    auto pick = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    const std::int64_t longest = INT32_MAX - 256;
    const std::int64_t blockAtTopPitch = std::int64_t{884} * 256 << 32;
    for (int n = 0; n < 100000; ++n) {
        std::int64_t length = n % 4 == 0 ? pick(1, 3) : n % 4 == 1 ? pick(1, 300) : pick(1, longest);
        std::int64_t start = n % 8 < 4 ? pick(0, longest - length) : longest - length - pick(0, std::min<std::int64_t>(1000, longest - length));
        std::int64_t end = start + length;
        bool backward = random() & 1;
        // At most a few thousand loop lengths, which the stepping takes one by one.
        std::int64_t lengths = std::min<std::int64_t>(3000, blockAtTopPitch / (length << 32));
        std::int64_t overshoot = random() & 1 ? pick(-255, std::max(lengths, std::int64_t{1}) * (length << 32))
                                              : pick(0, lengths) * (length << 32) + pick(-2, 2);
        std::int64_t position;
        if (__builtin_add_overflow(backward ? start << 32 : end << 32, backward ? -overshoot : overshoot, &position))
            continue;  // not a voice position
        LoopReflection once = ReflectIntoPingPongLoop(position, backward, start, end);
        if (overshoot > 0) {
            ASSERT_GE(once.position >> 32, start);
            ASSERT_LT(once.position >> 32, end);
        }
        // The stepping's first mirror image lies as far beyond the boundary as
        // the position came from; past 2^31 samples it wrapped to a negative
        // position, which ended the voice.
        if ((backward ? start : end) + (overshoot >> 32) + 2 >= std::int64_t{1} << 31) continue;
        LoopReflection stepped = ReflectOneLoopLengthAtATime(position, backward, start, end);
        ASSERT_EQ(once.position, stepped.position) << start << " " << end << " " << position << " " << backward;
        ASSERT_EQ(once.backward, stepped.backward) << start << " " << end << " " << position << " " << backward;
    }
}

// The listening interpolations give the same bytes on every processor: the
// 64-bit ARM and Windows builds run this test too, against the hash of what
// the x86 build renders (FNV-1a over the 16-bit samples of the seed songs,
// both modes, at 48,000 Hz and a separation of 150%, half a second each).
TEST(Interpolation, RendersTheSameBytesOnEveryProcessor) {
    const struct {
        std::int32_t kind;
        std::uint64_t hash;
    } cases[] = {{ZIMLA_CUBIC, 4537661485903316919u}, {ZIMLA_SINC, 11035160496330027492u}};
    for (const auto& c : cases) {
        Digest hash;
        for (const auto& [name, image] : seeds::All()) {
            for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL}) {
                const ZimlaSettings settings{.rate = 48000, .mode = mode, .repeats = -1, .separation = 150,
                                             .interpolation = c.kind};
                ZimlaPlayer* player = ZimlaOpen(image.data(), image.size(), &settings, nullptr);
                ASSERT_NE(player, nullptr) << name;
                std::vector<std::int16_t> out(2 * 24000);
                EXPECT_EQ(ZimlaRender(player, out.data(), 24000), 24000);
                ZimlaClose(player);
                for (const std::int16_t sample : out) {
                    hash.Take(static_cast<std::uint16_t>(sample) & 0xff);
                    hash.Take(static_cast<std::uint16_t>(sample) >> 8);
                }
            }
        }
        EXPECT_EQ(hash.value, c.hash) << "kind " << c.kind;
    }
}

}  // namespace
