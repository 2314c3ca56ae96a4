// The system services the player calls, in a web page. The page's audio
// worklet pulls the frames (module.cpp), so the player never opens an output
// or starts a thread here; what stopping a playback calls finds nothing to
// stop. A module has no resources: songs come from memory. The local heap
// is platform/local_heap.cpp's, on the C library's allocator.
#include "platform/win32.h"

MMRESULT WINAPI waveOutReset(HWAVEOUT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT, WAVEHDR*, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI waveOutClose(HWAVEOUT) { return MMSYSERR_INVALHANDLE; }

// Nothing runs beside the caller, so waiting could never end a wait.
void WINAPI Sleep(DWORD) {}

HRSRC WINAPI FindResourceA(HMODULE, LPCSTR, LPCSTR) { return nullptr; }
DWORD WINAPI SizeofResource(HMODULE, HRSRC) { return 0; }
HGLOBAL WINAPI LoadResource(HMODULE, HRSRC) { return nullptr; }
LPVOID WINAPI LockResource(HGLOBAL) { return nullptr; }
