// The listening interpolations: closer to the signal than the linear one,
// reading each tap where the voice hears it and never outside the sample,
// and the same floats whichever kernel set the processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "loader/song.h"
#include "sequencer/clock.h"
#include "synth/mixer.h"
#include "synth/mixer_kernels.h"
#include "synth/voice.h"
#include "tools/seed_songs.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

constexpr std::uint64_t ONE = std::uint64_t{1} << 32;  // one sample in 32.32
constexpr Interpolation QUALITY[] = {Interpolation::CUBIC, Interpolation::SINC};
constexpr const char* NAMES[] = {"linear", "cubic", "sinc"};

// A synth of its own at 44,100 Hz in the compact mode's levels, where level
// 255 is a gain of 1.
std::unique_ptr<Synth> NewSynth(Interpolation kind) {
    auto synth = std::make_unique<Synth>();
    ResetVoices(synth.get(), 44100);
    SetMixLevels(synth.get(), COMPACT_LEVEL_UNIT, 44100);
    synth->interpolation = kind;
    return synth;
}

// A sample over values held in a block of exactly their size, so that the
// address sanitizer sees any read outside them.
struct ExactSample {
    ExactSample(const std::vector<std::int16_t>& values, std::uint8_t loopType, std::uint32_t loopStart,
                std::uint32_t loopLength)
        : data(values) {
        sample.length = static_cast<std::uint32_t>(data.size());
        sample.loopStart = loopStart;
        sample.loopLength = loopLength;
        sample.loopType = loopType;
        sample.data = data.data();
    }
    std::vector<std::int16_t> data;
    Sample sample{};
};

// Voice 0 at the 32.32 position, its levels at the targets.
Voice* Place(Synth* synth, Sample* sample, std::uint64_t position, std::uint64_t step, std::int32_t left = 255,
             std::int32_t right = 255) {
    Voice* voice = &synth->voices[0];
    voice->sample = sample;
    voice->position = static_cast<std::int32_t>(position >> 32);
    voice->fraction = static_cast<std::uint32_t>(position);
    voice->stepInteger = static_cast<std::uint32_t>(step >> 32);
    voice->stepFraction = static_cast<std::uint32_t>(step);
    voice->leftTarget = voice->leftRampTarget = voice->leftLevel = left;
    voice->rightTarget = voice->rightRampTarget = voice->rightLevel = right;
    return voice;
}

std::vector<float> Mix(Synth* synth, int frames) {
    std::vector<float> out(2 * static_cast<std::size_t>(frames), 0.0f);
    for (int done = 0; done < frames; done += BLOCK_FRAMES)
        MixVoices(synth, out.data() + 2 * done, std::min(BLOCK_FRAMES, frames - done));
    return out;
}

std::vector<std::int16_t> Sine(int count, double period, double amplitude) {
    std::vector<std::int16_t> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / period)));
    return values;
}

// Sines of 40, 10 and 5 samples a period (up to 0.4 of the source's
// Nyquist frequency), read at a step that meets every phase: the
// root-mean-square error against the sine itself, in 16-bit units. At each
// the sinc is closest, by a wide margin to the linear reading, and the cubic
// closer than the linear.
TEST(Interpolation, TheSincReadsSinesClosestAtEachPitchThenTheCubicThenTheLinear) {
    constexpr double AMPLITUDE = 30000;
    constexpr std::uint64_t STEP = ONE * 3 / 7 + 12345;
    constexpr int FRAMES = 6000;
    for (const double period : {40.0, 10.0, 5.0}) {
        const ExactSample sine(Sine(4000, period, AMPLITUDE), LOOP_NONE, 0, 4000);
        double errors[3];
        for (Interpolation kind : {Interpolation::LINEAR, Interpolation::CUBIC, Interpolation::SINC}) {
            auto synth = NewSynth(kind);
            Place(synth.get(), const_cast<Sample*>(&sine.sample), 8 * ONE, STEP);
            const std::vector<float> out = Mix(synth.get(), FRAMES);
            double sum = 0;
            for (int i = 0; i < FRAMES; ++i) {
                const double at = 8 + static_cast<double>(i) * STEP / ONE;
                const double error = out[2 * i] - AMPLITUDE * std::sin(2 * std::numbers::pi * at / period);
                sum += error * error;
            }
            errors[static_cast<int>(kind)] = std::sqrt(sum / FRAMES);
        }
        std::printf("period %g: linear %.3f, cubic %.3f, sinc %.3f rms\n", period, errors[0], errors[1], errors[2]);
        EXPECT_LT(errors[2], errors[1] / 2) << "period " << period;
        EXPECT_LT(errors[2], errors[0] / 40) << "period " << period;
        EXPECT_LT(errors[1], errors[0] / 2) << "period " << period;
    }
}

// The same voice on a sample whose loop or end is written out as the voice
// hears it, as long values without a boundary: frame for frame the same
// floats, so each tap past the boundary reads the value heard there.
TEST(Interpolation, TapsPastALoopEndOrTheLastValueReadWhatTheVoiceHears) {
    // Whole periods up to the loop's end, then values no tap may read.
    constexpr int PERIOD = 25, LOOP_START = 50, LOOP_END = 150, LENGTH = 170;
    std::vector<std::int16_t> looped = Sine(LOOP_END, PERIOD, 20000);
    looped.resize(LENGTH, 31000);
    const ExactSample forward(looped, LOOP_FORWARD, LOOP_START, LOOP_END - LOOP_START);
    const ExactSample forwardUnrolled(Sine(4000, PERIOD, 20000), LOOP_NONE, 0, 4000);
    std::vector<std::int16_t> ending = Sine(LOOP_END, PERIOD, 20000);
    const ExactSample ended(ending, LOOP_NONE, 0, LOOP_END);
    ending.resize(4000, 0);
    const ExactSample endingUnrolled(ending, LOOP_NONE, 0, 4000);
    struct Case {
        const char* what;
        const ExactSample* sample;
        const ExactSample* unrolled;
        int frames;  // those the short sample plays
    } cases[] = {
        {"a forward loop", &forward, &forwardUnrolled, 2000},
        {"a sample's end", &ended, &endingUnrolled, static_cast<int>((LOOP_END - 10) * 7 / 3)},
    };
    constexpr std::uint64_t STEP = ONE * 3 / 7;
    for (Interpolation kind : QUALITY) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + NAMES[static_cast<int>(kind)]);
            auto synth = NewSynth(kind);
            Place(synth.get(), const_cast<Sample*>(&c.sample->sample), 10 * ONE + 77, STEP);
            const std::vector<float> out = Mix(synth.get(), c.frames);
            auto unrolled = NewSynth(kind);
            Place(unrolled.get(), const_cast<Sample*>(&c.unrolled->sample), 10 * ONE + 77, STEP);
            const std::vector<float> expected = Mix(unrolled.get(), c.frames);
            ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
        }
    }
}

// A ping-pong loop heard as the loop written out forward and backward, as
// positions reflect about each end (the end itself holding the value before
// it): the reflected positions' fractions differ by 2^-32 from the
// written-out ones, which may move a phase, so the frames agree to a small
// fraction of the level rather than to the bit; a tap read past either end
// of the loop (at values of +-31000 there) would be far off.
TEST(Interpolation, APingPongLoopSoundsAsItsMirrorImageWrittenOut) {
    constexpr int START = 40, END = 140, LENGTH = 160;
    std::vector<std::int16_t> values(LENGTH, -31000);
    const std::vector<std::int16_t> sine = Sine(END, 30.5, 20000);
    for (int i = START; i < END; ++i) values[i] = sine[i];
    for (int i = END; i < LENGTH; ++i) values[i] = 31000;
    const ExactSample pingPong(values, LOOP_PING_PONG, START, END - START);
    // Forward from the loop's start, then back and forth.
    std::vector<std::int16_t> written;
    for (int trip = 0; trip < 20; ++trip)
        for (int i = 0; i < END - START; ++i) written.push_back(values[trip % 2 ? END - std::max(i, 1) : START + i]);
    const ExactSample unrolled(written, LOOP_NONE, 0, static_cast<std::uint32_t>(written.size()));
    constexpr std::uint64_t STEP = ONE * 5 / 9;
    for (Interpolation kind : QUALITY) {
        SCOPED_TRACE(NAMES[static_cast<int>(kind)]);
        auto synth = NewSynth(kind);
        Place(synth.get(), const_cast<Sample*>(&pingPong.sample), (START + 20) * ONE + 999, STEP);
        const std::vector<float> out = Mix(synth.get(), 3000);
        auto reference = NewSynth(kind);
        Place(reference.get(), const_cast<Sample*>(&unrolled.sample), 20 * ONE + 999, STEP);
        const std::vector<float> expected = Mix(reference.get(), 3000);
        double worst = 0;
        for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(double{out[i]} - expected[i]));
        EXPECT_LT(worst, 400);
    }
}

// Random voices of every loop kind, direction, pitch and position on samples
// as short as one value, in exact-size blocks: under the address sanitizer
// every tap stays inside the sample.
TEST(Interpolation, RandomVoicesReadNothingOutsideTheirSamples) {
    std::mt19937 random(2024);
    auto pick = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    for (Interpolation kind : QUALITY) {
        for (int round = 0; round < 10; ++round) {
            auto synth = NewSynth(kind);
            std::vector<std::unique_ptr<ExactSample>> samples;
            for (int number = 0; number < VOICE_COUNT; ++number) {
                const int length = static_cast<int>(pick(0, 3) == 0 ? pick(1, 6) : pick(1, 500));
                auto loopType = static_cast<std::uint8_t>(pick(0, 2));
                std::uint32_t loopStart = pick(0, length - 1);
                std::uint32_t loopLength = pick(1, length - loopStart);
                if (loopType == LOOP_NONE) loopStart = 0, loopLength = length;
                std::vector<std::int16_t> values(length);
                for (std::int16_t& value : values) value = static_cast<std::int16_t>(pick(0, 65535));
                samples.push_back(std::make_unique<ExactSample>(values, loopType, loopStart, loopLength));
                const std::uint64_t step = pick(0, 3) == 0 ? (std::uint64_t{pick(0, 254)} << 32 | pick(0, UINT32_MAX))
                                                           : pick(1, 4) * ONE / pick(1, 7) + pick(0, 1000);
                Voice* voice = &synth->voices[number];
                voice->sample = &samples.back()->sample;
                voice->position = static_cast<std::int32_t>(pick(loopStart, loopStart + loopLength - 1));
                voice->fraction = pick(0, UINT32_MAX);
                voice->stepInteger = static_cast<std::uint32_t>(step >> 32);
                voice->stepFraction = static_cast<std::uint32_t>(step);
                voice->leftTarget = static_cast<std::int32_t>(pick(0, 255));
                voice->rightTarget = static_cast<std::int32_t>(pick(0, 255));
                if (loopType == LOOP_PING_PONG) voice->direction = static_cast<std::int32_t>(pick(0, 1));
            }
            std::vector<float> out(2 * BLOCK_FRAMES);
            for (int call = 0; call < 10; ++call) MixVoices(synth.get(), out.data(), static_cast<int>(pick(1, BLOCK_FRAMES)));
        }
    }
}

// Puts back the kernels chosen at start-up however the test ends.
struct StartupKernelsRestored {
    ~StartupKernelsRestored() { SetMixKernels(BestMixKernels()); }
};

// Songs in both modes through the player, a second each: every kernel set
// this processor runs, and the judge, give the same bytes.
TEST(Interpolation, EveryKernelSetGivesTheSameBytes) {
    const StartupKernelsRestored restore;
    std::vector<const MixKernels*> kernels = RunnableMixKernels();
    kernels.push_back(&JUDGE_KERNELS);
    for (const auto& [name, image] : seeds::All()) {
        for (std::int32_t mode : {ZIMLA_COMPACT, ZIMLA_FULL}) {
            for (std::int32_t kind : {ZIMLA_CUBIC, ZIMLA_SINC}) {
                SCOPED_TRACE(name + ", mode " + std::to_string(mode) + ", kind " + std::to_string(kind));
                std::vector<std::vector<std::int16_t>> renders;
                for (const MixKernels* set : kernels) {
                    SetMixKernels(*set);
                    const ZimlaSettings settings{.rate = 48000, .mode = mode, .repeats = -1, .separation = 150,
                                                 .interpolation = kind};
                    ZimlaPlayer* player = ZimlaOpen(image.data(), image.size(), &settings, nullptr);
                    ASSERT_NE(player, nullptr);
                    renders.emplace_back(2 * 48000);
                    EXPECT_EQ(ZimlaRender(player, renders.back().data(), 48000), 48000);
                    ZimlaClose(player);
                }
                for (std::size_t i = 1; i < renders.size(); ++i) EXPECT_EQ(renders[i], renders[0]) << kernels[i]->name;
            }
        }
    }
}

}  // namespace
