// The cost of the mixer, the player's inner loop: voice-frames per second
// for a full pool, and one rendered block of a 32-channel song against the
// 20 ms it lasts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "loader/song.h"
#include "loader/xm_loader.h"
#include "sequencer/clock.h"
#include "synth/mixer.h"
#include "synth/voice.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"

namespace {

constexpr std::uint64_t ONE = std::uint64_t{1} << 32;

// A looping sample in the loader's block layout: a zero, the values, the
// guard, a zero.
struct LoopedSample {
    LoopedSample(int length, std::uint8_t loopType) : block(length + 3) {
        for (int i = 0; i < length; ++i)
            block[i + 1] = static_cast<std::int16_t>(12000 * std::sin(0.05 * i) + 3000 * std::sin(0.71 * i));
        sample.length = static_cast<std::uint32_t>(length);
        sample.loopStart = static_cast<std::uint32_t>(length / 4);
        sample.loopLength = sample.length - sample.loopStart;
        sample.loopType = loopType;
        sample.data = block.data() + 1;
        sample.data[length] = sample.data[loopType == LOOP_FORWARD ? sample.loopStart : length - 1];
    }
    std::vector<std::int16_t> block;
    Sample sample{};
};

// 64 voices on samples of assorted lengths, forward and ping-pong, at steps
// from about 0.1 to 3 samples per frame; every eighth voice has its targets
// moved before each block, so it ramps throughout.
void BM_MixVoices(benchmark::State& state) {
    const int lengths[] = {64, 333, 1000, 2048, 5000, 12345, 40000, 100000};
    std::vector<LoopedSample> samples;
    samples.reserve(2 * std::size(lengths));
    for (int length : lengths) {
        samples.emplace_back(length, LOOP_FORWARD);
        samples.emplace_back(length, LOOP_PING_PONG);
    }
    ResetVoices();
    for (int number = 0; number < VOICE_COUNT; ++number) {
        Voice& voice = VoicePool[number];
        voice.sample = &samples[number % samples.size()].sample;
        std::uint64_t step = ONE / 10 + number * (ONE * 29 / 640) + 0x1234567u * number;
        voice.stepInteger = static_cast<std::uint32_t>(step >> 32);
        voice.stepFraction = static_cast<std::uint32_t>(step);
        voice.leftTarget = voice.leftLevel = voice.leftRampTarget = 40 + number;
        voice.rightTarget = voice.rightLevel = voice.rightRampTarget = 100 - number;
    }
    std::vector<float> block(2 * BLOCK_FRAMES);
    std::int32_t flip = 0;
    for (auto _ : state) {
        flip ^= 16;
        for (int number = 0; number < VOICE_COUNT; number += 8) VoicePool[number].leftTarget = 40 + flip;
        MixVoices(block.data(), BLOCK_FRAMES);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.counters["voice_frames"] = benchmark::Counter(double{VOICE_COUNT} * BLOCK_FRAMES,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MixVoices);

// 32 channels, each striking a looping sample every four rows at its own
// pitch, so that after the first notes both voices of every channel sound.
std::vector<std::uint8_t> BusySong() {
    xm::SongSpec song;
    song.channels = 32;
    for (int i = 0; i < 4; ++i) {
        xm::SampleSpec sample;
        sample.is16Bit = true;
        int length = 700 + 2500 * i;
        for (int v = 0; v < length; ++v) sample.values.push_back(static_cast<int>(9000 * std::sin(0.03 * (i + 1) * v)));
        sample.loopType = i % 2 ? LOOP_PING_PONG : LOOP_FORWARD;
        sample.loopStart = static_cast<std::uint32_t>(length / 3);
        sample.loopLength = static_cast<std::uint32_t>(length - length / 3);
        song.instruments.push_back(xm::SingleSampleInstrument(sample));
    }
    xm::PatternSpec pattern;
    for (int row = 0; row < 64; ++row)
        for (int channel = 0; channel < 32; ++channel)
            if ((row + channel) % 4 == 0)
                xm::SetCell(pattern, 32, row, channel,
                            PatternCell{static_cast<std::uint8_t>(25 + (channel * 7 + row) % 48),
                                        static_cast<std::uint8_t>(1 + channel % 4), 0, 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

void BM_RenderBlock(benchmark::State& state) {
    const std::vector<std::uint8_t> image = BusySong();
    UseMemorySource(image);
    if (!LoadXm(&currentSong)) {
        state.SkipWithError("the song did not load");
        return;
    }
    ResetPlayback(&currentSong);
    for (int block = 0; block < 50; ++block) RenderBlock();
    int active = 0;
    for (const Voice& voice : VoicePool) active += voice.sample != nullptr;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        RenderBlock();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ReleaseSong(&currentSong);
    state.counters["active_voices"] = active;
    // The percentage of a block's 20 ms that rendering it takes.
    const double blockSeconds = double{BLOCK_FRAMES} / OUTPUT_RATE;
    state.counters["block_percent"] = 100 * elapsed.count() / static_cast<double>(state.iterations()) / blockSeconds;
}
BENCHMARK(BM_RenderBlock);

}  // namespace
