// Wave-out on SDL2 audio. The device plays one header at a time straight
// from the caller's buffer: a looping header is read at its cursor by the
// audio callback and wraps to its first byte without a gap, so a caller that
// keeps writing behind the reported position streams without ever queueing
// again.
//
// SDL is loaded when an output is first opened, not when the program starts,
// so a program that only renders never maps it (nor what it brings along).
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "platform/audio_output.h"
#include "platform/standard_error.h"
#include "platform/wave_out_rules.h"
#include "platform/win32.h"

// The device record behind an HWAVEOUT; it can be open once at a time.
struct HWAVEOUT__ {
    bool open;
    SDL_AudioDeviceID sdl;
    // The header in the queue, or null. Written under the device lock, read
    // by the callback, which SDL runs under that lock.
    WAVEHDR* header;
    DWORD cursor;      // next byte of the header to play
    DWORD passesLeft;  // passes of the header still to play, the current one included
    // waveOutSetVolume's levels; full on both sides copies the header as it is.
    std::atomic<DWORD> volume;
    // Bytes taken from headers since the device was opened; wraps at 2^32.
    // Silence played while no header is queued does not count, so the
    // caller's idea of the play cursor stays on its own buffer.
    std::atomic<DWORD> bytesTaken;
};

namespace {
HWAVEOUT__ sdlOutput;

constexpr int CALLBACK_FRAMES = 1024;
constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

// The SDL calls this device makes, looked up once in the loaded library.
struct SdlCalls {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_LockAudioDevice) LockAudioDevice;
    decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice;
};
SdlCalls sdl;

char outputError[256];

void SetOutputError(const char* what, const char* why) {
    std::snprintf(outputError, sizeof outputError, "%s%s%s", what, why && *why ? ": " : "", why ? why : "");
}

template <typename Call>
bool Find(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(dlsym(library, name));
    return *call != nullptr;
}

// Loads SDL on the first call; the library stays loaded from then on. False,
// with the reason kept, when it cannot be loaded.
bool LoadSdl() {
    static const bool loaded = [] {
        void* library = dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            SetOutputError("cannot load SDL", dlerror());
            return false;
        }
#define ZIMLA_FIND(call) Find(library, "SDL_" #call, &sdl.call)
        bool found = ZIMLA_FIND(SetHint) && ZIMLA_FIND(InitSubSystem) && ZIMLA_FIND(QuitSubSystem) &&
                     ZIMLA_FIND(GetError) && ZIMLA_FIND(OpenAudioDevice) && ZIMLA_FIND(CloseAudioDevice) &&
                     ZIMLA_FIND(PauseAudioDevice) && ZIMLA_FIND(LockAudioDevice) && ZIMLA_FIND(UnlockAudioDevice);
#undef ZIMLA_FIND
        if (!found) SetOutputError("SDL lacks an audio call", dlerror());
        return found;
    }();
    return loaded;
}

HWAVEOUT OpenDevice(HWAVEOUT handle) { return handle == &sdlOutput && handle->open ? handle : nullptr; }

constexpr DWORD DEVICE_VOLUME_MAX = 0xFFFFFFFF;

// Scales the stereo frames of `bytes` by the two levels of `volume`.
void ApplyVolume(Uint8* bytes, DWORD count, DWORD volume) {
    if (volume == DEVICE_VOLUME_MAX) return;
    const float levels[2] = {static_cast<float>(volume & 0xFFFF) / 0xFFFF, static_cast<float>(volume >> 16) / 0xFFFF};
    for (DWORD i = 0; i + 2 <= count; i += 2) {
        std::int16_t value;
        std::memcpy(&value, bytes + i, 2);
        value = static_cast<std::int16_t>(std::lrint(value * levels[i / 2 % 2]));
        std::memcpy(bytes + i, &value, 2);
    }
}

void SDLCALL FillStream(void* userdata, Uint8* stream, int length) {
    HWAVEOUT device = static_cast<HWAVEOUT>(userdata);
    DWORD taken = 0;
    DWORD want = static_cast<DWORD>(length);
    while (taken < want && device->header) {
        WAVEHDR* header = device->header;
        DWORD n = std::min(want - taken, header->dwBufferLength - device->cursor);
        std::memcpy(stream + taken, header->lpData + device->cursor, n);
        taken += n;
        device->cursor += n;
        if (device->cursor == header->dwBufferLength) {
            device->cursor = 0;
            if (--device->passesLeft == 0) {
                ReturnHeader(header);
                device->header = nullptr;
            }
        }
    }
    std::memset(stream + taken, 0, want - taken);
    ApplyVolume(stream, taken, device->volume.load(std::memory_order_relaxed));
    // Counted only after the copy: every byte behind the count has been
    // taken, so the caller may overwrite it.
    device->bytesTaken.fetch_add(taken, std::memory_order_release);
}

MMRESULT OpenSdlOutput(int rate) {
    if (!LoadSdl()) return MMSYSERR_BADDEVICEID;
    // Signals belong to the program, not to SDL.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = CALLBACK_FRAMES;
    want.callback = FillStream;
    want.userdata = &sdlOutput;
    int saved = SilenceStandardError();
    SDL_AudioDeviceID id = 0;
    bool initialised = sdl.InitSubSystem(SDL_INIT_AUDIO) == 0;
    // No allowed changes: SDL converts to whatever the hardware takes.
    if (initialised) id = sdl.OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    RestoreStandardError(saved);
    if (id == 0) {
        SetOutputError(sdl.GetError(), nullptr);
        if (initialised) sdl.QuitSubSystem(SDL_INIT_AUDIO);
        return MMSYSERR_BADDEVICEID;
    }
    sdlOutput.sdl = id;
    return MMSYSERR_NOERROR;
}
}  // namespace

const char* AudioOutputError() { return outputError; }

MMRESULT WINAPI waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR, DWORD_PTR,
                            DWORD flags) {
    if (MMRESULT result = CheckOpenArguments(handle, deviceId, format, flags); result != MMSYSERR_NOERROR) return result;
    HWAVEOUT device = &sdlOutput;
    if (device->open) return MMSYSERR_ALLOCATED;
    if (MMRESULT result = OpenSdlOutput(static_cast<int>(format->nSamplesPerSec)); result != MMSYSERR_NOERROR)
        return result;
    device->open = true;
    device->header = nullptr;
    device->cursor = 0;
    device->bytesTaken = 0;
    device->volume = DEVICE_VOLUME_MAX;
    *handle = device;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    // As with the system's own device, a header the device still reads stays
    // prepared until it has been given back.
    sdl.LockAudioDevice(device->sdl);
    bool queued = header->dwFlags & WHDR_INQUEUE;
    if (!queued) header->dwFlags &= ~WHDR_PREPARED;
    sdl.UnlockAudioDevice(device->sdl);
    return queued ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!header || !header->lpData || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    sdl.LockAudioDevice(device->sdl);
    // One header at a time: the player hands over a single looping buffer.
    if (device->header) {
        sdl.UnlockAudioDevice(device->sdl);
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    device->header = header;
    device->cursor = 0;
    // A loop count of 0 plays once, as 1 does.
    device->passesLeft = IsLooping(header) ? std::max<DWORD>(header->dwLoops, 1) : 1;
    sdl.UnlockAudioDevice(device->sdl);
    sdl.PauseAudioDevice(device->sdl, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutGetPosition(HWAVEOUT handle, MMTIME* time, UINT timeSize) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    if (!time || timeSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    DWORD bytes = device->bytesTaken.load(std::memory_order_acquire);
    // Bytes are the only format this device counts in; a request for another
    // is answered in bytes, as the system does for formats a device lacks.
    time->wType = TIME_BYTES;
    time->u.cb = bytes;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT handle) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    // Pausing waits for a running callback and keeps the next one from
    // starting, so the buffer is not read again once this returns.
    sdl.PauseAudioDevice(device->sdl, 1);
    sdl.LockAudioDevice(device->sdl);
    if (device->header) ReturnHeader(device->header);
    device->header = nullptr;
    sdl.UnlockAudioDevice(device->sdl);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPause(HWAVEOUT handle) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    sdl.PauseAudioDevice(device->sdl, 1);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutRestart(HWAVEOUT handle) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    sdl.PauseAudioDevice(device->sdl, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    device->volume.store(volume, std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT handle) {
    HWAVEOUT device = OpenDevice(handle);
    if (!device) return MMSYSERR_INVALHANDLE;
    sdl.LockAudioDevice(device->sdl);
    bool queued = device->header != nullptr;
    sdl.UnlockAudioDevice(device->sdl);
    if (queued) return WAVERR_STILLPLAYING;
    sdl.CloseAudioDevice(device->sdl);
    sdl.QuitSubSystem(SDL_INIT_AUDIO);
    device->sdl = 0;
    device->open = false;
    return MMSYSERR_NOERROR;
}
