// The public entry and the stop routine.
#include "player/player.h"

#include "loader/xm_loader.h"
#include "player/transport.h"
#include "zimla.h"

std::int16_t OutputRing[RING_FRAMES * 2];
std::atomic<std::int32_t> nextBlock{0};
ZimlaPlayer songPlayer;
HWAVEOUT waveOutHandle;
std::atomic<std::int32_t> stopRequest{0};
std::atomic<std::int32_t> threadsAlive{0};

namespace {

// Hands the device its buffer back and closes it; results are not examined.
void ShutDownDevice() {
    waveOutUnprepareHeader(waveOutHandle, &ringHeader, sizeof ringHeader);
    ringHeader.dwFlags &= ~WHDR_PREPARED;
    waveOutReset(waveOutHandle);
    waveOutClose(waveOutHandle);
}

// Undoes a start that got as far as a loaded song and an open device.
void AbandonStart() {
    ShutDownDevice();
    UnloadPlayer(&songPlayer);
}

}  // namespace

void PlayerStop() {
    if (threadsAlive.load(std::memory_order_acquire) == 0) return;
    stopRequest.fetch_add(1);
    // The thread's last action is lowering threadsAlive (release), so once it
    // reads 0 here every write the thread made to the song is visible.
    do {
        Sleep(2);
    } while (threadsAlive.load(std::memory_order_acquire) != 0);
    nextBlock.store(0);
    ShutDownDevice();
    UnloadPlayer(&songPlayer);
}

void* PlayerStart(const void* source, std::uintptr_t context, std::int32_t sourceKind) {
    // Negative kinds all mean the resource source, played compact.
    const PlayMode mode = sourceKind >= 0 && (sourceKind & PLAYER_FULL) ? PlayMode::FULL : PlayMode::COMPACT;
    if (sourceKind >= 0) sourceKind &= ~PLAYER_FULL;
    return StartLive(source, context, sourceKind, mode, PLAYER_RATE, NO_SEEK, 100, ZIMLA_LINEAR);
}

void* StartLive(const void* source, std::uintptr_t context, std::int32_t kind, PlayMode mode, std::int32_t rate,
                std::int64_t start, std::int32_t separation, std::int32_t interpolation) {
    PlayerStop();
    PlayerUnload();
    if (source == nullptr) return nullptr;

    // A song the player cannot play never touches the audio output.
    if (LoadPlayer(&songPlayer, source, context, kind, mode, rate, -1) != ZIMLA_OK) return nullptr;
    // The song starts with them: the first blocks are rendered below.
    if (ZimlaSetSeparation(&songPlayer, separation) != ZIMLA_OK ||
        ZimlaSetInterpolation(&songPlayer, interpolation) != ZIMLA_OK) {
        UnloadPlayer(&songPlayer);
        return nullptr;
    }
    const auto perSecond = static_cast<DWORD>(rate);
    const WAVEFORMATEX outputFormat{WAVE_FORMAT_PCM, 2, perSecond, perSecond * 4, 4, 16, 0};
    if (waveOutOpen(&waveOutHandle, WAVE_MAPPER, &outputFormat, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        UnloadPlayer(&songPlayer);
        return nullptr;
    }

    ringHeader = WAVEHDR{};
    ringHeader.lpData = reinterpret_cast<char*>(OutputRing);
    ringHeader.dwBufferLength = RING_BYTES;
    ringHeader.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    ringHeader.dwLoops = 0xFFFFFFFFu;
    // A device that cannot take the ring would leave the song playing into
    // nothing, with a thread that never ends; such a start fails instead.
    if (waveOutPrepareHeader(waveOutHandle, &ringHeader, sizeof ringHeader) != MMSYSERR_NOERROR) {
        AbandonStart();
        return nullptr;
    }

    ClearSeek();
    if (!TakeSeekNow(start)) {
        AbandonStart();
        return nullptr;
    }
    do {
        RenderRingBlock();
    } while (nextBlock.load() != 0);

    if (waveOutWrite(waveOutHandle, &ringHeader, sizeof ringHeader) != MMSYSERR_NOERROR) {
        AbandonStart();
        return nullptr;
    }

    stopRequest.store(0);
    // The thread counts as alive from its creation, so a stop that comes
    // before it has begun still waits for it.
    threadsAlive.fetch_add(1);
    HANDLE thread = CreateThread(nullptr, 0, OutputThread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        threadsAlive.fetch_sub(1);
        AbandonStart();
        return nullptr;
    }
    CloseHandle(thread);
    return &waveOutHandle;
}
