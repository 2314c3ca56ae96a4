// Playback control: the stop routine, the output device and the streaming
// thread that keeps the ring ahead of the play cursor.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32.h"

extern HWAVEOUT waveOutHandle;
// Nonzero asks the streaming thread to end.
extern std::atomic<std::int32_t> stopRequest;
// Streaming threads alive: counted from their creation until their last action.
extern std::atomic<std::int32_t> threadsAlive;
extern WAVEHDR ringHeader;

void PlayerStop();
DWORD WINAPI OutputThread(LPVOID parameter);
