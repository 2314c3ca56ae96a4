// The platform layer: module resources, threads, the test device, the
// quieting of standard error and the SDL output as captured by SDL's disk
// driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/resources.h"
#include "platform/test_hooks.h"
#include "platform/win32.h"

namespace {

constexpr WAVEFORMATEX PLAYER_FORMAT{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

const unsigned char registeredBytes[] = {'X', 'M', 0, 7};
const ResourceEntry registeredEntry{RESOURCE_TYPE_RCDATA, 42, 1033, registeredBytes, sizeof registeredBytes};
const bool registered = RegisterResource(&registeredEntry);

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPlatformTestHooks(); }
    void TearDown() override { ResetPlatformTestHooks(); }
};

// ---- Resources ---------------------------------------------------------------

TEST_F(PlatformTest, RegisteredResourceIsFoundWithItsBytesInPlace) {
    ASSERT_TRUE(registered);
    HMODULE module = GetModuleHandleA(nullptr);
    ASSERT_NE(module, nullptr);
    for (HMODULE searched : {module, HMODULE{nullptr}}) {
        HRSRC resource = FindResourceA(searched, MAKEINTRESOURCEA(42), RT_RCDATA);
        ASSERT_NE(resource, nullptr);
        EXPECT_EQ(SizeofResource(searched, resource), sizeof registeredBytes);
        EXPECT_EQ(LockResource(LoadResource(searched, resource)), registeredBytes);
    }
}

TEST_F(PlatformTest, LookupsOutsideTheTableFindNothing) {
    HMODULE module = GetModuleHandleA(nullptr);
    struct Case {
        const char* what;
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
    } cases[] = {
        {"unknown identifier", module, MAKEINTRESOURCEA(43), RT_RCDATA},
        {"identifier 0", module, MAKEINTRESOURCEA(0), RT_RCDATA},
        {"other integer type", module, MAKEINTRESOURCEA(42), MAKEINTRESOURCEA(3)},
        {"string name", module, "SONG", RT_RCDATA},
        {"identifier written as a string", module, "#42", RT_RCDATA},
        {"string type", module, MAKEINTRESOURCEA(42), "RCDATA"},
        {"a foreign handle", reinterpret_cast<HMODULE>(&cases), MAKEINTRESOURCEA(42), RT_RCDATA},
    };
    for (const Case& c : cases) EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr) << c.what;
}

TEST_F(PlatformTest, NullResourceGivesNothingToRead) {
    HMODULE module = GetModuleHandleA(nullptr);
    EXPECT_EQ(SizeofResource(module, nullptr), 0u);
    EXPECT_EQ(LoadResource(module, nullptr), nullptr);
    EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST_F(PlatformTest, OnlyTheProgramItselfHasAModuleHandle) {
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));
    EXPECT_EQ(GetModuleHandleA("zimla-demo.exe"), nullptr);
}

// ---- Threads -----------------------------------------------------------------

std::atomic<bool> releaseRoutine{false};

DWORD WINAPI StoreAndWait(LPVOID parameter) {
    static_cast<std::atomic<int>*>(parameter)->store(7);
    while (!releaseRoutine) Sleep(1);
    return 0;
}

void WaitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) Sleep(1);
}

TEST_F(PlatformTest, ThreadRunsItsRoutineAndIsCountedUntilItReturns) {
    releaseRoutine = false;
    std::atomic<int> seen{0};
    int before = RunningThreadCount();
    HANDLE thread = CreateThread(nullptr, 0, StoreAndWait, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    WaitFor([&] { return seen == 7; });
    EXPECT_EQ(seen.load(), 7);
    EXPECT_EQ(RunningThreadCount(), before + 1);
    releaseRoutine = true;
    WaitFor([&] { return RunningThreadCount() == before; });
    EXPECT_EQ(RunningThreadCount(), before);
}

TEST_F(PlatformTest, DelayedThreadCountsAsRunningBeforeItsRoutineBegins) {
    releaseRoutine = true;
    platformTestHooks.threadStartDelayMs = 300;
    std::atomic<int> seen{0};
    int before = RunningThreadCount();
    ASSERT_NE(CreateThread(nullptr, 0, StoreAndWait, &seen, 0, nullptr), nullptr);
    EXPECT_EQ(RunningThreadCount(), before + 1);
    EXPECT_EQ(seen.load(), 0);
    WaitFor([&] { return RunningThreadCount() == before; });
    EXPECT_EQ(seen.load(), 7);
}

TEST_F(PlatformTest, FailedThreadCreationStartsNothing) {
    platformTestHooks.failThreadCreation = true;
    std::atomic<int> seen{0};
    int before = RunningThreadCount();
    EXPECT_EQ(CreateThread(nullptr, 0, StoreAndWait, &seen, 0, nullptr), nullptr);
    Sleep(50);
    EXPECT_EQ(seen.load(), 0);
    EXPECT_EQ(RunningThreadCount(), before);
}

TEST_F(PlatformTest, ClosingSomethingThatIsNoHandleFails) {
    int notAHandle = 0;
    EXPECT_FALSE(CloseHandle(&notAHandle));
    EXPECT_FALSE(CloseHandle(nullptr));
}

// ---- The test device -----------------------------------------------------------

WAVEHDR LoopingHeader(std::vector<char>& buffer) {
    WAVEHDR header{};
    header.lpData = buffer.data();
    header.dwBufferLength = static_cast<DWORD>(buffer.size());
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 0xFFFFFFFFu;
    return header;
}

TEST_F(PlatformTest, TestDevicePlaysNothingAndReportsTheTestsPosition) {
    TestDevice& device = platformTestHooks.device;
    device.enabled = true;
    std::vector<char> buffer(3536);
    WAVEHDR header = LoopingHeader(buffer);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &PLAYER_FORMAT, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(device.openCount.load(), 1);
    EXPECT_EQ(device.opensTotal.load(), 1);
    HWAVEOUT second = nullptr;
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &PLAYER_FORMAT, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);

    EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
    EXPECT_FALSE(device.playing.load());
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_PREPARED);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_TRUE(device.playing.load());
    EXPECT_EQ(device.header.load(), &header);
    EXPECT_TRUE(header.dwFlags & WHDR_INQUEUE);

    MMTIME time{TIME_BYTES, {0}};
    device.bytesPlayed = 0xFFFFFFF0u;
    EXPECT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.cb, 0xFFFFFFF0u);
    device.failPosition = true;
    device.bytesPlayed = 12;
    EXPECT_NE(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.u.cb, 0xFFFFFFF0u);
    EXPECT_EQ(device.positionQueries.load(), 2);

    // The header stays with the device until it is reset, as the player's stop expects.
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
    header.dwFlags &= ~WHDR_PREPARED;
    EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_FALSE(device.playing.load());
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_DONE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(device.openCount.load(), 0);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_INVALHANDLE);
}

TEST_F(PlatformTest, TestDeviceFailuresAreReportedAndLeaveNothingBehind) {
    TestDevice& device = platformTestHooks.device;
    device.enabled = true;
    HWAVEOUT out = nullptr;
    device.failOpen = true;
    EXPECT_NE(waveOutOpen(&out, WAVE_MAPPER, &PLAYER_FORMAT, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(device.openCount.load(), 0);
    EXPECT_EQ(device.opensTotal.load(), 0);
    device.failOpen = false;

    std::vector<char> buffer(64);
    WAVEHDR header = LoopingHeader(buffer);
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &PLAYER_FORMAT, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    device.failPrepare = true;
    EXPECT_NE(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_FALSE(header.dwFlags & WHDR_PREPARED);
    device.failPrepare = false;
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    device.failWrite = true;
    EXPECT_NE(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_FALSE(device.playing.load());
    EXPECT_FALSE(header.dwFlags & WHDR_INQUEUE);
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_FALSE(header.dwFlags & WHDR_PREPARED);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(device.openCount.load(), 0);
}

TEST_F(PlatformTest, OpenRefusesAnythingButThePlayersFormat) {
    platformTestHooks.device.enabled = true;
    WAVEFORMATEX mono = PLAYER_FORMAT;
    mono.nChannels = 1;
    WAVEFORMATEX rate = PLAYER_FORMAT;
    rate.nSamplesPerSec = 48000;
    HWAVEOUT out = nullptr;
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &mono, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &rate, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&out, 3, &PLAYER_FORMAT, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(platformTestHooks.device.openCount.load(), 0);
}

// ---- Standard error, quieted -------------------------------------------------------

// The file standard error points at, as device and inode.
std::pair<dev_t, ino_t> StandardErrorFile() {
    struct stat status {};
    fstat(STDERR_FILENO, &status);
    return {status.st_dev, status.st_ino};
}

TEST_F(PlatformTest, QuietedStandardErrorComesBackAndItsCopyStaysOutOfChildren) {
    auto before = StandardErrorFile();
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    int saved = SilenceStandardError();
    ASSERT_GE(saved, 0);
    EXPECT_EQ(StandardErrorFile(), std::make_pair(null.st_dev, null.st_ino));
    EXPECT_TRUE(fcntl(saved, F_GETFD) & FD_CLOEXEC);
    RestoreStandardError(saved);
    EXPECT_EQ(StandardErrorFile(), before);
    EXPECT_EQ(fcntl(saved, F_GETFD), -1);
}

TEST_F(PlatformTest, StandardErrorStaysWhereItIsWhenNoCopyCanBeMade) {
    auto before = StandardErrorFile();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Every descriptor below the limit in use.
    int lowestFree = fcntl(STDERR_FILENO, F_DUPFD, 0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = limit;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int saved = SilenceStandardError();
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(StandardErrorFile(), before);
    RestoreStandardError(saved);
    EXPECT_EQ(StandardErrorFile(), before);
}

// ---- SDL output, captured by the disk driver ----------------------------------------

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PlatformTest, SdlOutputPlaysTheLoopingBufferCyclicallyAndCountsOnAcrossPasses) {
    std::string capture = testing::TempDir() + "zimla_platform_capture_" + std::to_string(getpid()) + ".raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    // 1,000 frames: shorter than one callback, so passes wrap inside a callback.
    std::vector<char> ring(4000);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<char>(i % 251 + 1);
    WAVEHDR header = LoopingHeader(ring);

    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &PLAYER_FORMAT, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MMTIME time{TIME_BYTES, {0}};
    ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_GT(time.u.cb, 4 * ring.size());
    EXPECT_EQ(time.u.cb % 4, 0u);
    EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags & (WHDR_INQUEUE | WHDR_DONE), WHDR_DONE);
    ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    DWORD played = time.u.cb;
    EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    // SDL plays silence while the device waits for its buffer and after the
    // reset; in between lies exactly what the device took, read cyclically
    // from the buffer's first byte.
    std::vector<unsigned char> bytes = ReadFile(capture);
    std::remove(capture.c_str());
    size_t start = 0;
    while (start < bytes.size() && bytes[start] == 0) ++start;
    ASSERT_EQ(start % 4096, 0u);
    ASSERT_GE(bytes.size() - start, played);
    for (size_t i = 0; i < played; ++i)
        ASSERT_EQ(bytes[start + i], static_cast<unsigned char>(ring[i % ring.size()])) << "byte " << i;
    for (size_t i = start + played; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
