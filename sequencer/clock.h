// The song clock and the block mixer: every call of MixBlock advances the
// song by one block, running the sequencer at each tick boundary and the
// mixer for the frames between them.
#pragma once

#include <cstdint>

#include "sequencer/playback.h"

// Frames in a block: about 20 ms at 44,100 Hz. The same at every rate, so
// that a block's ramps and ticks are cut alike whatever the caller's pace.
constexpr int BLOCK_FRAMES = 884;

// Frames per tick for a tempo in beats per minute: a tick lasts 2.5 s / bpm
// at the song's output rate (110250 / bpm at 44,100 Hz); 0 counts as 1.
void SetTempoBpm(Song* song, std::uint32_t bpm);

// The other way: the tempo, to the nearest BPM, whose ticks last `frames`
// frames at `rate`; 0 for no frames.
constexpr std::int32_t TempoOfTicks(std::int32_t rate, std::uint32_t frames) {
    return frames == 0 ? 0 : static_cast<std::int32_t>((std::int64_t{rate} * 5 + frames) / (2 * std::int64_t{frames}));
}

// The frames the tick now starting lasts: a header tempo of 32,768 BPM or
// more gives ticks of no frames, and a tick lasts at least one frame so that
// a block can end.
inline std::uint32_t TickFrames(const Song* song) { return song->samplesPerTick > 0 ? song->samplesPerTick : 1; }

// Resets voices, channels and the song's playback fields of a freshly loaded
// song for output at `rate` frames a second in `mode`, ready for the first
// MixBlock; `repeats` passes after the first are played (-1: without end).
void ResetPlayback(Playback* playback, PlayMode mode, std::int32_t rate, std::int32_t repeats);

// The same reset again, in the mode, rate and repeats the last one chose.
void RestartPlayback(Playback* playback);

// Moves playback to the first row of order position `order` (below the
// song length), taken at the next tick, which becomes a row tick. Voices
// sound on as they would at a jump.
void SeekToOrder(Playback* playback, std::int32_t order);

// Queues a jump to the first row of order position `order` (below the song
// length), taken as a pattern jump at the next row or once the current
// pattern ends; one at a time, the last queued wins. A negative order drops
// a queued jump.
void QueueOrder(Playback* playback, std::int32_t order, QueuedAt at);

// One pass of the song from where the playback stands, run tick by tick
// without mixing: the frames until the tick that starts the song over (or
// until the row tick of `targetOrder` and `targetRow`, when they are given
// and it comes first), at most maxFrames.
struct PassScan {
    std::int64_t frames;  // frames before the tick the scan stopped at
    bool passEnded;       // stopped at the pass end
    bool reachedTarget;   // stopped at the row tick asked for
};
PassScan ScanPass(Playback* playback, std::int64_t maxFrames, std::int32_t targetOrder = -1, std::int32_t targetRow = -1);

// Runs the tick now due in the playback's mode; the clock's own step, for
// callers that run the song without mixing it.
inline void RunTick(Playback* playback) { playback->mode->tick(playback); }

// The compact mode's tick: runs the sequencer for the tick that begins now
// (the row tick with any pending jump and the next row's scheduling, or a
// later tick) and moves the tick counter on.
void BeginTick(Playback* playback);

// Whether the tick now due starts the song over (the mode's pass end).
inline bool RestartDue(const Playback* playback) { return playback->mode->passEnds(playback); }

// Mixes the song's next block into mix, BLOCK_FRAMES frames in 16-bit sample
// units, left first, and publishes the position. Returns the frames of the
// block: BLOCK_FRAMES, fewer once the last pass ends inside it (the rest is
// silence), and 0 after that. A null mix skips the block: the song and its
// voices move on exactly as they would, without a sound mixed.
int MixBlock(Playback* playback, float* mix);
