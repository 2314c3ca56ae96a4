// The cost of the mixer, the player's inner loop: voice-frames per second
// for a full pool, the time per voice-frame of each constant-gain kernel, and
// one rendered block of a 32-channel song against the 20 ms it lasts, with
// each kernel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/song.h"
#include "loader/xm_loader.h"
#include "sequencer/clock.h"
#include "synth/mixer.h"
#include "synth/mixer_kernels.h"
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
// moved before each block, so it ramps throughout; read by each
// interpolation (the argument: linear, cubic, sinc).
void BM_MixVoices(benchmark::State& state) {
    const int lengths[] = {64, 333, 1000, 2048, 5000, 12345, 40000, 100000};
    std::vector<LoopedSample> samples;
    samples.reserve(2 * std::size(lengths));
    for (int length : lengths) {
        samples.emplace_back(length, LOOP_FORWARD);
        samples.emplace_back(length, LOOP_PING_PONG);
    }
    ResetTestSynth();
    testPlayback.synth.interpolation = static_cast<Interpolation>(state.range(0));
    for (int number = 0; number < VOICE_COUNT; ++number) {
        Voice& voice = testPlayback.synth.voices[number];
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
        for (int number = 0; number < VOICE_COUNT; number += 8) testPlayback.synth.voices[number].leftTarget = 40 + flip;
        MixVoices(&testPlayback.synth, block.data(), BLOCK_FRAMES);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    // The shared synth keeps its interpolation across resets.
    testPlayback.synth.interpolation = Interpolation::LINEAR;
    state.counters["voice_frames"] = benchmark::Counter(double{VOICE_COUNT} * BLOCK_FRAMES,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MixVoices)->DenseRange(static_cast<int>(Interpolation::LINEAR), static_cast<int>(Interpolation::SINC));

// With --benchmark_repetitions, the fastest run: on a shared machine the
// others mostly measure the neighbours.
double Fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

struct NamedKernels {
    const MixKernels* kernels;
    bool runs;
};

// Indexed by the benchmarks' argument.
const NamedKernels KERNELS[] = {
    {&JUDGE_KERNELS, true},
    {&PORTABLE_KERNELS, true},
#if ZIMLA_X86_KERNELS
    {&AVX2_KERNELS, ProcessorHasAvx2()},
    {&AVX512_KERNELS, ProcessorHasAvx512()},
#endif
};
constexpr int KERNEL_SETS = static_cast<int>(std::size(KERNELS));

// The first argument's kernels, or null with the benchmark skipped where the
// processor lacks them.
const MixKernels* KernelOf(benchmark::State& state, const char* detail = "") {
    const NamedKernels& chosen = KERNELS[state.range(0)];
    state.SetLabel(std::string(chosen.kernels->name) + detail);
    if (chosen.runs) return chosen.kernels;
    state.SkipWithError("the processor lacks this instruction set");
    return nullptr;
}

// One constant-gain kernel alone: 64 voices of a block each, at steps from
// about 0.1 to 3 samples per frame and assorted levels, into a cleared block
// as RenderBlock has it. The second argument picks 16-bit samples or 8-bit
// ones (read by the 8-bit kernels), whose few significant bits make exact
// rounding ties common.
void BM_MixConstant(benchmark::State& state) {
    const bool eightBit = state.range(1) != 0;
    const MixKernels* chosen = KernelOf(state, eightBit ? ", 8-bit" : ", 16-bit");
    if (!chosen) return;
    LoopedSample sample(3 * BLOCK_FRAMES + 2, LOOP_FORWARD);
    std::vector<std::int8_t> narrow(sample.block.size());
    for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<std::int8_t>(sample.block[i] / 256);
    std::vector<float> block(2 * BLOCK_FRAMES);
    const std::uint64_t before = mixGuardRedos;
    for (auto _ : state) {
        std::fill(block.begin(), block.end(), 0.0f);
        for (int number = 0; number < VOICE_COUNT; ++number) {
            const std::int64_t step = ONE / 10 + number * (ONE * 29 / 640) + 0x1234567 * number;
            const StereoGains gains = {static_cast<float>(1 + number * 2) * 0.0039215689f,
                                       static_cast<float>(128 - number * 2) * 0.0039215689f};
            if (eightBit) {
                MixPiece8 piece = {block.data(), narrow.data() + 1, number * 0x1234567, step, BLOCK_FRAMES};
                chosen->constant8(&piece, gains);
            } else {
                MixPiece piece = {block.data(), sample.sample.data, number * 0x1234567, step, BLOCK_FRAMES};
                chosen->constant(&piece, gains);
            }
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    const double voiceFrames = double{VOICE_COUNT} * BLOCK_FRAMES;
    state.counters["per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["redone_frames"] =
        static_cast<double>(mixGuardRedos - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MixConstant)->ArgsProduct({benchmark::CreateDenseRange(0, KERNEL_SETS - 1, 1), {0, 1}})->ComputeStatistics("min", Fastest);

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
    const MixKernels* chosen = KernelOf(state);
    if (!chosen) return;
    SetMixKernels(*chosen);
    const std::vector<std::uint8_t> image = BusySong();
    if (!LoadImage(image)) {
        state.SkipWithError("the song did not load");
        return;
    }
    ResetTestPlayback();
    // A block as the one-song player renders it: mixed, then converted.
    static float mix[BLOCK_FRAMES * 2];
    static std::int16_t out[BLOCK_FRAMES * 2];
    auto renderBlock = [] {
        MixBlock(&testPlayback, mix);
        ConvertBlock(out, mix, BLOCK_FRAMES * 2);
    };
    for (int block = 0; block < 50; ++block) renderBlock();
    int active = 0;
    for (const Voice& voice : testPlayback.synth.voices) active += voice.sample != nullptr;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        renderBlock();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ReleaseSong(&testSong);
    state.counters["active_voices"] = active;
    // The percentage of a block's 20 ms that rendering it takes.
    const double blockSeconds = double{BLOCK_FRAMES} / PLAYER_RATE;
    state.counters["block_percent"] = 100 * elapsed.count() / static_cast<double>(state.iterations()) / blockSeconds;
    SetMixKernels(BestMixKernels());
}
BENCHMARK(BM_RenderBlock)->DenseRange(0, KERNEL_SETS - 1)->ComputeStatistics("min", Fastest);

}  // namespace
