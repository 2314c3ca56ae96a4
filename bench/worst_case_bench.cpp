// Crafted worst cases for the renderer's cost, in each playback mode, as
// multiples of real time (x_real_time): every voice at the top pitch on a
// ping-pong or forward loop of one sample, ticks of one frame, and 256
// patterns of 256 full rows on 32 channels. Every song must render at least
// ten times faster than it plays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "loader/xm_file.h"
#include "loader/xm_loader.h"
#include "player/handle.h"
#include "sequencer/clock.h"
#include "sequencer/full/periods.h"
#include "synth/voice.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

constexpr int CHANNELS = 32;

xm::InstrumentSpec LoopInstrument(std::uint8_t loopType, std::uint32_t loopStart, std::uint32_t loopLength,
                                  int length, std::int8_t relativeNote = 0, std::int8_t finetune = 0) {
    xm::SampleSpec sample;
    sample.is16Bit = true;
    for (int v = 0; v < length; ++v) sample.values.push_back((v * 7919) % 20000 - 10000);
    sample.loopType = loopType;
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    sample.relativeNote = relativeNote;
    sample.finetune = finetune;
    return xm::SingleSampleInstrument(sample);
}

// The highest note of a cell, and the sample's relative note and finetune
// that raise it to the top pitch of each mode: far past the compact mode's
// highest frequency, or the last of the full mode's notes (a note past them
// is not played at all).
constexpr std::uint8_t TOP_NOTE = xmfile::FILE_NOTE_KEY_OFF - 1;
constexpr std::int8_t COMPACT_TOP_RELATIVE_NOTE = 95;
constexpr std::int8_t FULL_TOP_RELATIVE_NOTE = PLAYABLE_NOTES - 1 - TOP_NOTE;
constexpr std::int8_t TOP_FINETUNE = 127;

// Every channel strikes the top pitch of the mode on a loop of one sample:
// every frame crosses the loop boundary.
std::vector<std::uint8_t> TopPitchTinyLoop(std::uint8_t loopType, PlayMode mode) {
    xm::SongSpec song;
    song.channels = CHANNELS;
    song.instruments.push_back(LoopInstrument(
        loopType, 2, 1, 4, mode == PlayMode::FULL ? FULL_TOP_RELATIVE_NOTE : COMPACT_TOP_RELATIVE_NOTE, TOP_FINETUNE));
    xm::PatternSpec pattern;
    for (int channel = 0; channel < CHANNELS; ++channel)
        xm::SetCell(pattern, CHANNELS, 0, channel, {TOP_NOTE, 1, 0, 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

// A tempo the header cannot hold in a tick of one frame or more: ticks of one
// frame, every channel striking a note on every row, which at speed 1 is
// every tick.
std::vector<std::uint8_t> OneFrameTicks(std::uint16_t speed) {
    xm::SongSpec song;
    song.channels = CHANNELS;
    song.speed = speed;
    song.bpm = 0xFFFF;
    song.instruments.push_back(LoopInstrument(LOOP_FORWARD, 100, 900, 1000));
    xm::PatternSpec pattern;
    for (int row = 0; row < 64; ++row)
        for (int channel = 0; channel < CHANNELS; ++channel)
            xm::SetCell(pattern, CHANNELS, row, channel,
                        {static_cast<std::uint8_t>(1 + (row * 5 + channel) % 96), 1,
                         static_cast<std::uint8_t>(0x10 + row % 0x40), 0, 0});
    song.patterns.push_back(pattern);
    return xm::WriteXm(song);
}

// 256 orders of distinct 256-row patterns, every cell a note with an
// instrument, a volume-column command and an effect, at speed 1 and the top
// tempo: two rows of 32 new notes in every block.
std::vector<std::uint8_t> FullPatterns() {
    xm::SongSpec song;
    song.channels = CHANNELS;
    song.speed = 1;
    song.bpm = 255;
    for (int i = 0; i < 4; ++i)
        song.instruments.push_back(LoopInstrument(i % 2 ? LOOP_PING_PONG : LOOP_FORWARD, 10, 50 + 100 * i, 500));
    song.orders.clear();
    std::uint32_t seed = 1;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int p = 0; p < 256; ++p) {
        song.orders.push_back(static_cast<std::uint8_t>(p));
        xm::PatternSpec pattern;
        pattern.rows = 256;
        pattern.fullCells = true;
        for (int row = 0; row < 256; ++row)
            for (int channel = 0; channel < CHANNELS; ++channel)
                xm::SetCell(pattern, CHANNELS, row, channel,
                            {static_cast<std::uint8_t>(1 + next() % 96), static_cast<std::uint8_t>(1 + next() % 4),
                             static_cast<std::uint8_t>(0x10 + next() % 0xF0), static_cast<std::uint8_t>(next() % 36),
                             static_cast<std::uint8_t>(next())});
        song.patterns.push_back(pattern);
    }
    return xm::WriteXm(song);
}

PlayMode ModeOf(const benchmark::State& state) { return state.range(0) ? PlayMode::FULL : PlayMode::COMPACT; }

// Renders the song block after block, the load and a second of warm-up
// outside the timing; argument 0 plays it compact, 1 full. x_real_time is
// the song's time over the processor time spent.
void RenderWorstCase(benchmark::State& state, const std::vector<std::uint8_t>& image) {
    const ZimlaSettings settings{.rate = 0, .mode = ModeOf(state) == PlayMode::FULL ? ZIMLA_FULL : ZIMLA_COMPACT,
                                 .repeats = -1, .separation = 0, .interpolation = ZIMLA_LINEAR};
    ZimlaPlayer* player = ZimlaOpen(image.data(), image.size(), &settings, nullptr);
    if (!player) {
        state.SkipWithError("the song did not load");
        return;
    }
    static std::int16_t out[BLOCK_FRAMES * 2];
    for (int block = 0; block < 50; ++block) ZimlaRender(player, out, BLOCK_FRAMES);
    int active = 0;
    for (const Voice& voice : player->playback.synth.voices) active += voice.sample != nullptr;
    for (auto _ : state) {
        ZimlaRender(player, out, BLOCK_FRAMES);
        benchmark::ClobberMemory();
    }
    ZimlaClose(player);
    state.counters["active_voices"] = active;
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK_FRAMES / PLAYER_RATE,
                                                       benchmark::Counter::kIsRate);
}

void BM_TopPitchPingPongLoopOfOne(benchmark::State& state) {
    RenderWorstCase(state, TopPitchTinyLoop(LOOP_PING_PONG, ModeOf(state)));
}
void BM_TopPitchForwardLoopOfOne(benchmark::State& state) {
    RenderWorstCase(state, TopPitchTinyLoop(LOOP_FORWARD, ModeOf(state)));
}
void BM_OneFrameTicks(benchmark::State& state) {
    RenderWorstCase(state, OneFrameTicks(static_cast<std::uint16_t>(state.range(1))));
}
void BM_FullPatterns(benchmark::State& state) { RenderWorstCase(state, FullPatterns()); }

BENCHMARK(BM_TopPitchPingPongLoopOfOne)->DenseRange(0, 1);
BENCHMARK(BM_TopPitchForwardLoopOfOne)->DenseRange(0, 1);
BENCHMARK(BM_OneFrameTicks)->ArgsProduct({{0, 1}, {1, 6}});
BENCHMARK(BM_FullPatterns)->DenseRange(0, 1);

}  // namespace
