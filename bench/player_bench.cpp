// The time PlayerStart takes for the demo song: load, 100 blocks of prefill
// and the start of the streaming thread, on the in-process test device so
// that no sound server's latency is measured; and players behind handles:
// many at once, and the cost of an output rate other than 44,100 Hz.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/platform/test_hooks.h"
#include "zimla.h"

namespace {

void BM_PlayerStartDemoSong(benchmark::State& state) {
    std::ifstream file(ZIMLA_DEMO_SONG, std::ios::binary);
    const std::vector<char> song{std::istreambuf_iterator<char>(file), {}};
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        void* started = PlayerStart(song.data(), song.size(), SOURCE_MEMORY);
        auto end = std::chrono::steady_clock::now();
        PlayerStart(nullptr, 0, 0);
        if (!started) state.SkipWithError("the demo song did not start");
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}
BENCHMARK(BM_PlayerStartDemoSong)->UseManualTime()->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> DemoSong() {
    std::ifstream file(ZIMLA_DEMO_SONG, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Argument 0 players, each on the demo song from a different point (every
// player an eighth of a second on from the last), rendering 20 ms in turn in
// the full mode. x_real_time is the song time of all players over the
// processor time spent.
void BM_ManyPlayersInTurn(benchmark::State& state) {
    const std::vector<std::uint8_t> song = DemoSong();
    const int count = static_cast<int>(state.range(0));
    std::vector<ZimlaPlayer*> players;
    static std::int16_t out[882 * 2];
    const ZimlaSettings endless{.rate = 0, .mode = ZIMLA_FULL, .repeats = -1, .separation = 0, .interpolation = ZIMLA_LINEAR};
    for (int p = 0; p < count; ++p) {
        players.push_back(ZimlaOpen(song.data(), song.size(), &endless, nullptr));
        if (!players.back()) {
            state.SkipWithError("the demo song did not open");
            return;
        }
        for (int skip = 0; skip < p * 6; ++skip) ZimlaRender(players.back(), out, 882);
    }
    for (auto _ : state)
        for (ZimlaPlayer* player : players) ZimlaRender(player, out, 882);
    for (ZimlaPlayer* player : players) ZimlaClose(player);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count * 0.02, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManyPlayersInTurn)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// The demo song in the full mode at the rate of argument 0, a second of
// output an iteration: x_real_time against the rate shows what a rate costs
// beyond its frames.
void BM_OutputRate(benchmark::State& state) {
    const std::vector<std::uint8_t> song = DemoSong();
    const auto rate = static_cast<std::int32_t>(state.range(0));
    const ZimlaSettings settings{.rate = rate, .mode = ZIMLA_FULL, .repeats = -1, .separation = 0, .interpolation = ZIMLA_LINEAR};
    ZimlaPlayer* player = ZimlaOpen(song.data(), song.size(), &settings, nullptr);
    if (!player) {
        state.SkipWithError("the demo song did not open");
        return;
    }
    std::vector<float> out(static_cast<std::size_t>(rate) * 2);
    for (auto _ : state) ZimlaRenderFloat(player, out.data(), rate);
    ZimlaClose(player);
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputRate)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A seek from the song's start to argument 0 seconds into the demo song,
// repeating without end, in the full mode; the time per seek.
void BM_SeekTime(benchmark::State& state) {
    const std::vector<std::uint8_t> song = DemoSong();
    const ZimlaSettings endless{.rate = 0, .mode = ZIMLA_FULL, .repeats = -1, .separation = 0, .interpolation = ZIMLA_LINEAR};
    ZimlaPlayer* player = ZimlaOpen(song.data(), song.size(), &endless, nullptr);
    if (!player) {
        state.SkipWithError("the demo song did not open");
        return;
    }
    const auto seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        ZimlaSeekTime(player, 0);
        ZimlaSeekTime(player, seconds);
    }
    ZimlaClose(player);
}
BENCHMARK(BM_SeekTime)->Arg(10)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);

// One read of the state, as a meter or a pattern view makes it.
void BM_GetState(benchmark::State& state) {
    const std::vector<std::uint8_t> song = DemoSong();
    ZimlaPlayer* player = ZimlaOpen(song.data(), song.size(), nullptr, nullptr);
    if (!player) {
        state.SkipWithError("the demo song did not open");
        return;
    }
    static std::int16_t out[4096];
    ZimlaRender(player, out, 2048);
    ZimlaState read;
    for (auto _ : state) {
        ZimlaGetState(player, &read);
        benchmark::DoNotOptimize(read);
    }
    ZimlaClose(player);
}
BENCHMARK(BM_GetState);

}  // namespace
