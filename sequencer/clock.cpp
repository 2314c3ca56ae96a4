// The song clock: ticks, rows and orders advance here, and only here, in
// step with the frames mixed.
#include "sequencer/clock.h"

#include <algorithm>

#include "sequencer/channel.h"
#include "sequencer/full/full.h"
#include "sequencer/lookups.h"
#include "sequencer/sequencer.h"
#include "synth/mixer.h"
#include "synth/voice.h"

namespace {

// Where playback goes after the current order. The loader keeps the song
// length within 1..256 and the restart position below it, so both name
// positions of the order table.
std::int32_t NextOrder(const Song* song) {
    const int next = song->order + 1;
    return next < static_cast<std::int16_t>(song->songLength) ? next : static_cast<std::int16_t>(song->restartPosition);
}

bool CompactPassEnds(const Playback* playback) {
    const Song* song = &playback->song;
    return song->tick == 0 && song->pendingOrder >= 0 && song->order + 1 >= song->songLength;
}

// The compact mode keeps no row flow beyond the clock's pending position.
void DropNothing(Playback*) {}

void ResetCompactChannels(Playback* playback) {
    std::fill(std::begin(playback->channels), std::end(playback->channels), Channel{});
    for (int n = 0; n < PlayedChannels(&playback->song); ++n) playback->channels[n].voice = &playback->synth.voices[n];
}

}  // namespace

const ModeOps COMPACT_MODE{ResetCompactChannels, BeginTick, CompactPassEnds, DropNothing, COMPACT_LEVEL_UNIT,
                           PatternHeaders::FIXED, OnePointEnvelopes::OFF, &Command::compact};

void BeginTick(Playback* playback) {
    Song* song = &playback->song;
    if (song->tick == 0) {
        TakePendingPosition(song);
        ProcessRow(playback);
        if (song->pendingRow < 0) {
            song->pendingRow = song->row + 1;
            if (song->pendingRow >= RowCount(song)) {
                song->pendingRow = 0;
                song->pendingOrder = NextOrder(song);
            }
        }
    } else {
        ProcessTick(playback);
    }
    // Read after the tick's work, so a speed change on the row tick already
    // counts for its own row; speed 0 thus plays as speed 1.
    song->tick += 1;
    if (song->tick >= song->speed) song->tick = 0;
}

// Whether a queued jump is to be taken at the row tick now due: at its
// next row, or where the row just played was its pattern's last or a break
// or jump leaves it. Before the first row every boundary is due.
bool QueuedJumpDue(const Playback* playback) {
    const Song* song = &playback->song;
    if (song->tick != 0) return false;
    if (playback->queuedAt == QueuedAt::NEXT_ROW || (song->pendingOrder < 0 && song->pendingRow < 0)) return true;
    return song->row + 1 >= RowCount(song) || (song->pendingOrder >= 0 && song->pendingOrder != song->order);
}

void QueueOrder(Playback* playback, std::int32_t order, QueuedAt at) {
    playback->queuedOrder = order < 0 ? -1 : order;
    playback->queuedAt = at;
}

void SeekToOrder(Playback* playback, std::int32_t order) {
    playback->mode->dropRowFlow(playback);
    Song* song = &playback->song;
    song->pendingOrder = order;
    song->pendingRow = 0;
    song->tick = 0;
    song->samplesLeftInTick = 0;
}

void SetTempoBpm(Song* song, std::uint32_t bpm) {
    song->samplesPerTick = static_cast<std::uint32_t>(std::int64_t{song->rate} * 5 / (2 * std::int64_t{std::max(bpm, 1u)}));
}

void ResetPlayback(Playback* playback, PlayMode mode, std::int32_t rate, std::int32_t repeats) {
    playback->mode = ModeOpsOf(mode);
    playback->song.rate = rate;
    playback->repeats = repeats;
    RestartPlayback(playback);
}

void RestartPlayback(Playback* playback) {
    Song* song = &playback->song;
    const std::int32_t rate = song->rate;
    ResetVoices(&playback->synth, rate);
    SetMixLevels(&playback->synth, playback->mode->levelUnit, rate);
    song->samplesLeftInTick = 0;
    song->tick = 0;
    song->row = 0;
    song->order = 0;
    song->pendingRow = -1;
    song->pendingOrder = -1;
    song->speed = song->defaultSpeed;
    song->globalVolume = 64;
    SetTempoBpm(song, static_cast<std::uint32_t>(std::int32_t{static_cast<std::int16_t>(song->defaultBpm)}));
    playback->passesLeft = playback->repeats;
    playback->ended = false;
    playback->queuedOrder = -1;
    playback->position.store({0, 0}, std::memory_order_relaxed);
    playback->mode->reset(playback);
}

int MixBlock(Playback* playback, float* mix) {
    Song* song = &playback->song;
    if (mix) std::fill(mix, mix + BLOCK_FRAMES * 2, 0.0f);

    std::uint32_t left = song->samplesLeftInTick;
    std::uint32_t done = 0;
    while (done < BLOCK_FRAMES && !playback->ended) {
        if (left == 0) {
            // A jump from outside the song replaces where the song would go,
            // so it ends no pass.
            bool jumped = false;
            if (playback->queuedOrder >= 0 && QueuedJumpDue(playback)) {
                SeekToOrder(playback, playback->queuedOrder);
                playback->queuedOrder = -1;
                jumped = true;
            }
            if (playback->passesLeft >= 0 && !jumped && RestartDue(playback)) {
                if (playback->passesLeft == 0) {
                    playback->ended = true;
                    break;
                }
                --playback->passesLeft;
            }
            RunTick(playback);
            left = TickFrames(song);
        }
        const std::uint32_t frames = std::min(left, BLOCK_FRAMES - done);
        MixVoices(&playback->synth, mix ? &mix[done * 2] : nullptr, static_cast<int>(frames));
        done += frames;
        left -= frames;
    }
    song->samplesLeftInTick = left;
    playback->position.store({song->order, song->row}, std::memory_order_relaxed);
    return static_cast<int>(done);
}

PassScan ScanPass(Playback* playback, std::int64_t maxFrames, std::int32_t targetOrder, std::int32_t targetRow) {
    Song* song = &playback->song;
    PassScan scan{0, false, false};
    while (scan.frames < maxFrames) {
        if (RestartDue(playback)) {
            scan.passEnded = true;
            break;
        }
        const bool rowTick = song->tick == 0;
        RunTick(playback);
        if (rowTick && song->order == targetOrder && song->row == targetRow) {
            scan.reachedTarget = true;
            break;
        }
        scan.frames += TickFrames(song);
    }
    scan.frames = std::min(scan.frames, maxFrames);
    return scan;
}
