// Playback control: the stop routine, the output device and the streaming
// thread that keeps the ring ahead of the play cursor.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32.h"
#include "player/handle.h"

constexpr int RING_BLOCKS = 100;
constexpr int RING_FRAMES = RING_BLOCKS * BLOCK_FRAMES;
constexpr int RING_BYTES = RING_FRAMES * 4;

// The looping output buffer the device plays: signed 16-bit stereo frames,
// left first. RenderRingBlock writes block nextBlock of it.
extern std::int16_t OutputRing[RING_FRAMES * 2];

// The ring block rendered next, 0..99. Written by the rendering thread, read
// by the streaming thread and reset by the stop.
extern std::atomic<std::int32_t> nextBlock;

// The one-song form's player, which PlayerStart and PlayerLoad share.
extern ZimlaPlayer songPlayer;

extern HWAVEOUT waveOutHandle;
// Nonzero asks the streaming thread to end.
extern std::atomic<std::int32_t> stopRequest;
// Streaming threads alive: counted from their creation until their last action.
extern std::atomic<std::int32_t> threadsAlive;
extern WAVEHDR ringHeader;

// The device's 32-bit byte count wraps after about 6 h 46 min, and 2^32
// bytes are not a whole number of ring passes: it is widened from successive
// readings, which are far less than 2^32 bytes apart.
struct PlayedBytes {
    std::uint32_t last = 0;   // the last reading
    std::uint64_t total = 0;  // bytes played since the device was opened
};

// Reads the device's position into played; false, leaving it as it was,
// when the position cannot be read.
bool ReadPlayedBytes(HWAVEOUT device, PlayedBytes* played);

void PlayerStop();

// PlayerStart's work for a source kind without mode bits, at any output rate
// the player renders: the song loops on the audio output from `start`, a seek
// as PlayerSeek takes it (NO_SEEK: from its start), with a stereo separation
// in percent and an interpolation as the handles take them. Null, with
// nothing playing, when the song cannot be played, has no such place or a
// sound option is out of range.
void* StartLive(const void* source, std::uintptr_t context, std::int32_t kind, PlayMode mode, std::int32_t rate,
                std::int64_t start, std::int32_t separation, std::int32_t interpolation);
DWORD WINAPI OutputThread(LPVOID parameter);
