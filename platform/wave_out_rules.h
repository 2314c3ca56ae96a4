// What every wave-out device of this layer checks and does the same way: the
// format it plays (16-bit stereo at a rate the player renders), the
// arguments of an open, and the header flags.
#pragma once

#include "platform/audio_output.h"
#include "platform/win32.h"

inline bool IsPlayerFormat(const WAVEFORMATEX* format) {
    const DWORD rate = format->nSamplesPerSec;
    return format->wFormatTag == WAVE_FORMAT_PCM && format->nChannels == 2 && rate >= LOWEST_OUTPUT_RATE &&
           rate <= HIGHEST_OUTPUT_RATE && format->nAvgBytesPerSec == rate * 4 && format->nBlockAlign == 4 &&
           format->wBitsPerSample == 16;
}

// The arguments of waveOutOpen, before the device itself is looked at.
inline MMRESULT CheckOpenArguments(const HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD flags) {
    if (!handle || !format || flags != CALLBACK_NULL) return MMSYSERR_INVALPARAM;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    if (!IsPlayerFormat(format)) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

inline bool IsLooping(const WAVEHDR* header) {
    return (header->dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
}

// The caller gets the header back: it is no longer read by the device.
inline void ReturnHeader(WAVEHDR* header) { header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE; }
