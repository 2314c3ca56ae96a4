// Threads and sleeping on the C++ thread library. Threads run detached: the
// player never waits on a handle, only on its own shared words.
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/test_hooks.h"
#include "platform/win32.h"

namespace {
std::atomic<int> runningThreads{0};
std::atomic<DWORD> lastThreadId{0};
// Every thread handle is this token: a handle names nothing that needs
// releasing, so closing one frees nothing and no handle can leak.
char threadHandleToken;
}  // namespace

HANDLE WINAPI CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE startRoutine, LPVOID parameter, DWORD,
                           DWORD* threadId) {
    if (!startRoutine || platformTestHooks.failThreadCreation) return nullptr;
    int delayMs = platformTestHooks.threadStartDelayMs;
    // Counted from creation, so a thread that has not begun yet is already running.
    runningThreads.fetch_add(1);
    try {
        std::thread([startRoutine, parameter, delayMs] {
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            startRoutine(parameter);
            runningThreads.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        runningThreads.fetch_sub(1);
        return nullptr;
    }
    if (threadId) *threadId = lastThreadId.fetch_add(1) + 1;
    return &threadHandleToken;
}

BOOL WINAPI CloseHandle(HANDLE handle) { return handle == &threadHandleToken; }

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int RunningThreadCount() { return runningThreads.load(); }
