// The player under strain on the test device: thousands of starts and stops
// with random timing and hostile songs, hours of play across the wrap of the
// device's 32-bit byte count, devices that misreport their position, and a
// render path that never touches the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/seed_songs.h"
#include "loader/xm_loader.h"
#include "platform/resources.h"
#include "tests/platform/test_hooks.h"
#include "player/player.h"
#include "sequencer/clock.h"
#include "tests/player_fixture.h"
#include "tests/game_songs.h"
#include "tests/test_source.h"
#include "zimla.h"

// ---- Counting heap calls -------------------------------------------------
// Every malloc, calloc, realloc and free of the process while counting is on
// (operator new and delete end in them). Under a sanitizer the allocator
// belongs to the sanitizer, which reports each call to hooks; otherwise this
// program puts its own entries in front of the C library's.

namespace {
std::atomic<bool> countingHeapCalls{false};
std::atomic<long> heapCalls{0};

void NoteHeapCall() {
    if (countingHeapCalls.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZIMLA_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZIMLA_SANITIZED_HEAP 1
#endif
#endif

#ifdef ZIMLA_SANITIZED_HEAP
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
namespace {
void OnMalloc(const volatile void*, std::size_t) { NoteHeapCall(); }
void OnFree(const volatile void*) { NoteHeapCall(); }
const bool heapHooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}  // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
void __libc_free(void* block) noexcept;

void* malloc(std::size_t size) noexcept {
    NoteHeapCall();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    NoteHeapCall();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
    NoteHeapCall();
    return __libc_realloc(block, size);
}
void free(void* block) noexcept {
    NoteHeapCall();
    __libc_free(block);
}
}
namespace {
const bool heapHooksInstalled = true;
}  // namespace
#endif

namespace {

using Image = seeds::Image;

std::chrono::milliseconds MillisecondsSince(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

using StressTest = PlayerFixture;

// ---- Long play -------------------------------------------------------------

TEST_F(StressTest, AcrossThe32BitWrapTheThreadRendersExactlyTheBlocksBehindTheCursorAsTheSongGoesOn) {
    // The thread's behaviour depends only on the positions it reads, so a
    // device that reports 12,144 whole passes of the ring at the first reading
    // stands for one that has played that long: its cursor is at the start of
    // block 0 with every block ahead of it fresh, as after a start. Only the
    // song's position differs, and it is counted here block by block. From
    // there the cursor moves on through the wrap of the 32-bit count (2.4
    // passes later) and three passes beyond, in steps of less than a ring, so
    // every block is rendered once and compared with the offline render of
    // the same song block.
    const Image song = seeds::NoiseLoop();
    const std::uint64_t wrap = std::uint64_t{1} << 32;
    const std::uint64_t origin = std::uint64_t{12144} * RING_BYTES;
    const std::uint64_t end = wrap + 3 * std::uint64_t{RING_BYTES};
    // The prefill, the blocks up to the end, and the last step's overshoot.
    const int songBlocks = static_cast<int>((end + RING_BYTES - origin) / BLOCK_BYTES) + RING_BLOCKS;
    const std::vector<Block> offline = OfflineBlocks(song, songBlocks);
    ASSERT_EQ(std::set<Block>(offline.begin(), offline.end()).size(), offline.size()) << "blocks must tell apart";

    device().bytesPlayed = static_cast<std::uint32_t>(origin);
    ASSERT_NE(Start(song), nullptr);
    std::vector<int> songBlockInRing(RING_BLOCKS);
    for (int b = 0; b < RING_BLOCKS; ++b) songBlockInRing[b] = b;
    int nextSongBlock = RING_BLOCKS;
    int cursor = 0;

    const std::uint32_t steps[] = {23 * BLOCK_BYTES + 100, 41 * BLOCK_BYTES + 3000, 97 * BLOCK_BYTES + 3532, 5 * BLOCK_BYTES,
                                   64 * BLOCK_BYTES + 1768, 1 * BLOCK_BYTES + 4};
    std::uint64_t position = origin;
    bool wrapped = false;
    for (int move = 0; position < end; ++move) {
        position += steps[move % std::size(steps)];
        wrapped |= position >= wrap;
        MoveCursorAndSettle(static_cast<std::uint32_t>(position));
        for (int target = CursorBlock(position); cursor != target; cursor = (cursor + 1) % RING_BLOCKS)
            songBlockInRing[cursor] = nextSongBlock++;
        ASSERT_LE(nextSongBlock, songBlocks);
        ASSERT_EQ(nextBlock.load(), cursor) << "position " << position;
        for (int b = 0; b < RING_BLOCKS; ++b)
            ASSERT_EQ(RingBlock(b), offline[songBlockInRing[b]]) << "position " << position << ", ring block " << b;
    }
    EXPECT_TRUE(wrapped);
}

// ---- Device faults ---------------------------------------------------------

// Each fault starts with the cursor in block 10 and the thread caught up.
struct DeviceFault {
    const char* name;
    std::uint32_t faultyPosition;  // what the device is set to report
    bool unreadable;               // the position query fails
    int blockDuringFault;          // where the thread then stands
    std::uint32_t laterPosition;   // the device works again at this position
    int blockAfterwards;
};

const DeviceFault deviceFaults[] = {
    {"position stops moving", 10 * BLOCK_BYTES, false, 10, 14 * BLOCK_BYTES, 14},
    // More than a whole ring is lost; the thread renders the blocks behind the
    // cursor once, in ring order, and follows on from there.
    {"position jumps three passes ahead", 3 * RING_BYTES + 30 * BLOCK_BYTES + 100, false, 30,
     3 * RING_BYTES + 35 * BLOCK_BYTES, 35},
    {"position cannot be read", 50 * BLOCK_BYTES, true, 10, 50 * BLOCK_BYTES, 50},
};

TEST_F(StressTest, AFaultyDeviceNeitherMakesTheThreadSpinNorKeepsAStopWaiting) {
    const Image song = seeds::NoiseLoop();
    for (const DeviceFault& fault : deviceFaults) {
        SCOPED_TRACE(fault.name);
        ResetPlatformTestHooks();
        ASSERT_NE(Start(song), nullptr);
        MoveCursorAndSettle(10 * BLOCK_BYTES);
        ASSERT_EQ(nextBlock.load(), 10);

        device().failPosition = fault.unreadable;
        MoveCursorAndSettle(fault.faultyPosition);
        // The window is measured, not assumed: on a loaded machine the test's
        // own sleep may last well beyond the 100 ms it asks for.
        int before = device().positionQueries.load();
        auto windowStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int queries = device().positionQueries.load() - before;
        auto window = MillisecondsSince(windowStart).count();
        EXPECT_GE(queries, 5) << "the thread has stopped polling";
        EXPECT_LE(queries, window / 2 + 5) << "more than one query per 2 ms sleep in " << window << " ms";
        EXPECT_EQ(nextBlock.load(), fault.blockDuringFault);

        device().failPosition = false;
        MoveCursorAndSettle(fault.laterPosition);
        EXPECT_EQ(nextBlock.load(), fault.blockAfterwards);

        device().failPosition = fault.unreadable;
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(PlayerStart(nullptr, 0, 0), nullptr);
        // A stop kept waiting would wait for ever; a second leaves room for a
        // busy machine.
        EXPECT_LT(MillisecondsSince(begin).count(), 1000);
        ExpectIdle();
    }
}

// ---- The render path allocates nothing ---------------------------------------

// The seed songs reach every feature the player honours; the songs of
// Debian's games, where installed, are long real pieces.
std::vector<std::pair<std::string, Image>> SongsToRender() {
    std::vector<std::pair<std::string, Image>> songs = seeds::All();
    for (NamedSong& song : GameSongs()) songs.push_back(std::move(song));
    return songs;
}

long HeapCallsOf(void (*work)()) {
    heapCalls = 0;
    countingHeapCalls = true;
    work();
    countingHeapCalls = false;
    return heapCalls.load();
}

TEST_F(StressTest, TheHeapCallCounterSeesMallocAndNew) {
    ASSERT_TRUE(heapHooksInstalled);
    EXPECT_GE(HeapCallsOf([] {
                  void* volatile block = std::malloc(16);
                  std::free(block);
              }),
              2);
    EXPECT_GE(HeapCallsOf([] {
                  int* volatile block = new int[16];
                  delete[] block;
              }),
              2);
}

TEST_F(StressTest, RenderingASongInEitherModeMakesNoHeapCallBetweenItsFirstAndLastBlock) {
    // 1,000 blocks are 20 s of each song: many rows, envelopes, loops and
    // the song's own loop for the short ones.
    for (const auto& [name, image] : SongsToRender())
        for (PlayMode mode : {PlayMode::COMPACT, PlayMode::FULL}) {
            SCOPED_TRACE(name + (mode == PlayMode::FULL ? " (full)" : ""));
            ASSERT_EQ(LoadImage(image, mode), 1);
            ResetTestPlayback(mode);
            static float mix[BLOCK_FRAMES * 2];
            EXPECT_EQ(HeapCallsOf([] {
                          for (int b = 0; b < 1000; ++b) MixBlock(&testPlayback, mix);
                      }),
                      0);
            ReleaseSong(&testSong);
        }
}

TEST_F(StressTest, PlayingMakesNoHeapCallInEitherThread) {
    ASSERT_NE(Start(seeds::Effects()), nullptr);
    MoveCursorAndSettle(0);  // the thread is in its loop
    EXPECT_EQ(HeapCallsOf([] {
                  std::uint64_t position = 0;
                  for (int move = 0; move < 12; ++move) {
                      position += 29 * BLOCK_BYTES + 612;
                      MoveCursorAndSettle(static_cast<std::uint32_t>(position));
                  }
              }),
              0);
    EXPECT_EQ(nextBlock.load(), CursorBlock(12 * (29 * BLOCK_BYTES + 612)));
}

// ---- Soak --------------------------------------------------------------------

const std::vector<std::pair<std::string, Image>> seedSongs = seeds::All();

Image Truncated(const Image& image, std::size_t length) { return Image(image.begin(), image.begin() + length); }

// Songs as resources of this program: a valid one, one cut short, and noise.
const Image resourceSong = seeds::Envelopes();
const Image resourceCut = Truncated(seeds::Effects(), 500);
const Image resourceNoise(700, 0x5a);
const ResourceEntry resources[] = {
    {RESOURCE_TYPE_RCDATA, 21, 1033, resourceSong.data(), static_cast<DWORD>(resourceSong.size())},
    {RESOURCE_TYPE_RCDATA, 22, 1033, resourceCut.data(), static_cast<DWORD>(resourceCut.size())},
    {RESOURCE_TYPE_RCDATA, 23, 1033, resourceNoise.data(), static_cast<DWORD>(resourceNoise.size())},
};
const bool resourcesRegistered = RegisterResource(&resources[0]) && RegisterResource(&resources[1]) &&
                                 RegisterResource(&resources[2]);

// One start of the soak: what is started, and whether it must succeed.
struct SoakStart {
    const void* source;
    std::uintptr_t context;
    std::int32_t kind;
    bool mustPlay;
    bool mustFail;
};

TEST_F(StressTest, ThousandsOfRandomStartsAndStopsLeaveNothingBehind) {
    ASSERT_TRUE(resourcesRegistered);
    std::mt19937 random(20240612);
    auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
    const auto module = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
    Image memory;  // the image of the latest memory start
    int cycles = 0, played = 0, failed = 0;
    const auto begin = std::chrono::steady_clock::now();
    bool playing = false;
    for (; cycles < 5000 && MillisecondsSince(begin).count() < 20000; ++cycles) {
        SCOPED_TRACE("cycle " + std::to_string(cycles));
        // A memory image is copied during the start, so it may change now.
        const Image& seed = seedSongs[below(seedSongs.size())].second;
        SoakStart start{};
        switch (below(9)) {
        case 0: case 1: case 2:
            memory = seed;
            start = {nullptr, 0, SOURCE_MEMORY, true, false};
            break;
        case 3:
            memory = Truncated(seed, below(seed.size()));
            start = {nullptr, 0, SOURCE_MEMORY, false, false};
            break;
        case 4:
            memory.resize(below(2000));
            for (auto& byte : memory) byte = static_cast<std::uint8_t>(random());
            if (memory.size() > 70 && below(2)) std::copy_n(seed.begin(), 70, memory.begin());  // a plausible header
            start = {nullptr, 0, SOURCE_MEMORY, false, false};
            break;
        case 5:
            memory = seed;
            start = {nullptr, 0, 2 + static_cast<std::int32_t>(below(3)), false, true};
            break;
        case 6:
            start = {MAKEINTRESOURCEA(21), module, -static_cast<std::int32_t>(below(2)), true, false};
            break;
        case 7:
            start = {MAKEINTRESOURCEA(static_cast<WORD>(22 + below(2))), module, SOURCE_RESOURCE, false, false};
            break;
        default:
            start = {MAKEINTRESOURCEA(99), module, SOURCE_RESOURCE, false, true};
            break;
        }
        if (start.kind >= SOURCE_MEMORY) start = {memory.data(), memory.size(), start.kind, start.mustPlay, start.mustFail};

        // Now and then a device, a thread or an allocation fails, or the thread starts late.
        device().failOpen = device().failPrepare = device().failWrite = false;
        platformTestHooks.failThreadCreation = false;
        platformTestHooks.allocationCount = 0;
        platformTestHooks.failAllocationNumber = 0;
        bool injected = true;
        switch (below(16)) {
        case 0: device().failOpen = true; break;
        case 1: device().failPrepare = true; break;
        case 2: device().failWrite = true; break;
        case 3: platformTestHooks.failThreadCreation = true; break;
        case 4: platformTestHooks.failAllocationNumber = 1 + below(6); break;
        default: injected = false; break;
        }
        device().failPosition = below(10) == 0;
        platformTestHooks.threadStartDelayMs = below(4) == 0 ? static_cast<int>(below(3)) : 0;
        if (!playing) device().bytesPlayed = 0;

        bool started = PlayerStart(start.source, start.context, start.kind) != nullptr;
        if (start.mustPlay && !injected) {
            ASSERT_TRUE(started);
        }
        if (start.mustFail) {
            ASSERT_FALSE(started);
        }
        played += started;
        failed += !started;
        playing = started;
        if (!started) {
            ASSERT_EQ(LocalHeapBlockCount(), 0);
            ASSERT_EQ(device().openCount.load(), 0);
            ASSERT_EQ(threadsAlive.load(), 0);
            continue;
        }

        switch (below(5)) {
        case 0:  // the next start replaces the song while it plays
            continue;
        case 1:
            break;
        case 2:
            std::this_thread::sleep_for(std::chrono::microseconds(below(3000)));
            break;
        default:  // a few blocks played, perhaps while the thread catches up
            device().bytesPlayed = device().bytesPlayed.load() + below(6 * BLOCK_BYTES);
            std::this_thread::sleep_for(std::chrono::microseconds(below(4000)));
            break;
        }
        ASSERT_EQ(PlayerStart(nullptr, 0, 0), nullptr);
        playing = false;
        ASSERT_EQ(LocalHeapBlockCount(), 0);
        ASSERT_EQ(device().openCount.load(), 0);
        ASSERT_EQ(threadsAlive.load(), 0);
    }
    PlayerStart(nullptr, 0, 0);
    ExpectIdle();
    EXPECT_GT(played, 0);
    EXPECT_GT(failed, 0);
    RecordProperty("cycles", cycles);
    std::printf("%d start and stop cycles: %d played, %d failed\n", cycles, played, failed);
}

}  // namespace
