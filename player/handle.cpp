// Players behind handles: each song in a record of its own, from the heap
// when it opens and never again until it closes, so that rendering calls
// no allocator. A render call hands out what is left of the last mixed
// block before it mixes the next, so the stream does not depend on how the
// calls are split.
#include "player/handle.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "platform/win32.h"
#include "player/source.h"
#include "sequencer/lookups.h"
#include "synth/mixer_kernels.h"
#include "synth/mixer_quality.h"

namespace {

std::int32_t ErrorOf(LoadResult result) {
    switch (result) {
        case LoadResult::LOADED: return ZIMLA_OK;
        case LoadResult::NOT_XM: return ZIMLA_ERROR_NOT_XM;
        case LoadResult::CUT_SHORT: return ZIMLA_ERROR_CUT_SHORT;
        case LoadResult::CHANNELS_OUT_OF_RANGE:
        case LoadResult::TOO_MANY_SAMPLES: return ZIMLA_ERROR_OUT_OF_RANGE;
        case LoadResult::NO_MEMORY: return ZIMLA_ERROR_NO_MEMORY;
    }
    return ZIMLA_ERROR_NOT_XM;
}

// The public kinds are the mixer's interpolations in their order.
static_assert(ZIMLA_LINEAR == static_cast<int>(Interpolation::LINEAR) &&
              ZIMLA_CUBIC == static_cast<int>(Interpolation::CUBIC) && ZIMLA_SINC == static_cast<int>(Interpolation::SINC));
bool KnownInterpolation(std::int32_t kind) { return kind >= ZIMLA_LINEAR && kind <= ZIMLA_SINC; }

// A pass is measured this far at most: a song that never ends one costs an
// hour of its clock and no more.
constexpr std::int64_t LONGEST_PASS_SECONDS = 3600;

// The state after the block just mixed, for ZimlaGetState.
void PublishState(ZimlaPlayer* player) { PublishPlayerState(player, &player->state); }

// Mixes the next block, or skips it with a null mix.
void NextBlock(ZimlaPlayer* player, float* mix) {
    player->blockStart += player->blockFrames;
    player->blockFrames = MixBlock(&player->playback, mix);
    player->taken = 0;
}

// The frames the caller may take from the block now, after mixing the next
// one when the last is all handed out.
std::int32_t FramesReady(ZimlaPlayer* player) {
    if (player->taken == player->blockFrames && !player->playback.ended) {
        NextBlock(player, player->block);
        PublishState(player);
    }
    return player->blockFrames - player->taken;
}

// Moves the stream to its frame `target`: on from where it stands when that
// lies at or after the block being handed out, else from the song's start
// again, skipping the blocks before the target's. False, with nothing left
// to play, when the target lies past the end of the last pass.
bool SkipTo(ZimlaPlayer* player, std::int64_t target) {
    if (!player->fromStart || target < player->blockStart) {
        RestartPlayback(&player->playback);
        player->blockStart = 0;
        player->blockFrames = 0;
        player->taken = 0;
        player->fromStart = true;
    }
    while (player->blockStart + player->blockFrames <= target && !player->playback.ended) {
        // Only the target's own block is mixed.
        const bool last = target - (player->blockStart + player->blockFrames) < BLOCK_FRAMES;
        NextBlock(player, last ? player->block : nullptr);
    }
    PublishState(player);
    player->taken = static_cast<std::int32_t>(std::min<std::int64_t>(target - player->blockStart, player->blockFrames));
    return target < player->blockStart + player->blockFrames;
}

// Measures the pass in a record of its own, so that the player plays on
// undisturbed.
void MeasurePass(ZimlaPlayer* player) {
    if (player->measured) return;
    void* memory = LocalAlloc(LMEM_FIXED, sizeof(Playback));
    if (memory == nullptr) return;
    auto* scan = new (memory) Playback{};
    const Playback* playback = &player->playback;
    scan->song = playback->song;
    scan->mode = playback->mode;
    scan->repeats = -1;
    RestartPlayback(scan);
    const std::int32_t rate = playback->song.rate;
    const PassScan pass = ScanPass(scan, LONGEST_PASS_SECONDS * rate);
    const Song* song = &scan->song;
    player->passFrames = pass.passEnded ? pass.frames : -1;
    player->restartOrder = song->pendingOrder >= 0 ? song->pendingOrder : song->order;
    player->restartRow = song->pendingRow >= 0 ? song->pendingRow : song->row;
    player->measured = true;
    scan->~Playback();
    LocalFree(memory);
}

// Hands out up to `frames` frames, each stretch by `put` (out, first
// float, count of floats).
template <typename Sample, typename Put>
std::int32_t HandOut(ZimlaPlayer* player, Sample* out, std::int32_t frames, Put put) {
    if (player == nullptr || out == nullptr || frames <= 0) return 0;
    std::int32_t written = 0;
    while (written < frames) {
        const std::int32_t ready = FramesReady(player);
        if (ready == 0) break;
        const std::int32_t n = std::min(frames - written, ready);
        put(out + written * 2, &player->block[player->taken * 2], n * 2);
        written += n;
        player->taken += n;
    }
    return written;
}

}  // namespace

// The words are stored with release: a reader whose acquire load sees one of
// them sees the odd count stored before it, and tries again. (Plain moves on
// x86; ThreadSanitizer follows them, where it does not follow fences.)
void PublishPlayerState(const ZimlaPlayer* player, PublishedState* published) {
    const Playback* playback = &player->playback;
    const Song* song = &playback->song;
    auto put = [published](int word, std::int64_t value) {
        published->words[word].store(static_cast<std::uint32_t>(value), std::memory_order_release);
    };
    const std::uint32_t sequence = published->sequence.load(std::memory_order_relaxed);
    published->sequence.store(sequence + 1, std::memory_order_relaxed);
    const int channels = PlayedChannels(song);
    const std::int64_t frames = player->blockStart + player->blockFrames;
    put(WORD_ORDER, song->order);
    put(WORD_PATTERN, song->order >= 0 && song->order < ORDER_TABLE_SIZE ? song->orderTable[song->order] : 0);
    put(WORD_ROW, song->row);
    put(WORD_TICK, song->tick);
    put(WORD_SPEED, song->speed);
    put(WORD_TICK_FRAMES, TickFrames(song));
    put(WORD_RATE, song->rate);
    put(WORD_CHANNELS, channels);
    put(WORD_QUEUED, playback->queuedOrder);
    put(WORD_LEVEL_UNIT, playback->mode->levelUnit);
    put(WORD_FRAMES_LOW, frames);
    put(WORD_FRAMES_HIGH, frames >> 32);
    const PatternCell* cells = CurrentRowCells(song);
    const Synth* synth = &playback->synth;
    for (int c = 0; c < channels; ++c) {
        // The channel's two voices: the one it moved from fades at level 0.
        const bool muted = synth->mutedChannels >> c & 1;
        const Voice& first = synth->voices[c];
        const Voice& second = synth->voices[c + MAX_CHANNELS];
        const int at = WORD_CHANNEL_FIRST + c * CHANNEL_WORDS;
        put(at + WORD_CELL, cells[c].note | cells[c].instrument << 8);
        put(at + WORD_LEFT, muted ? 0 : first.leftTarget + second.leftTarget);
        put(at + WORD_RIGHT, muted ? 0 : first.rightTarget + second.rightTarget);
    }
    published->sequence.store(sequence + 2, std::memory_order_release);
}

std::int32_t LoadPlayer(ZimlaPlayer* player, const void* source, std::uintptr_t context, std::int32_t kind,
                        PlayMode mode, std::int32_t rate, std::int32_t repeats) {
    const LoadResult result = LoadFromSource(&player->playback.song, source, context, kind, mode);
    if (result != LoadResult::LOADED) {
        ReleaseSong(&player->playback.song);
        return ErrorOf(result);
    }
    // A song loads with the sound as written; seeks and rewinds keep what
    // the caller chose since.
    player->playback.synth.widening = 0;
    player->playback.synth.interpolation = Interpolation::LINEAR;
    RewindPlayer(player, mode, rate, repeats);
    return ZIMLA_OK;
}

void RewindPlayer(ZimlaPlayer* player, PlayMode mode, std::int32_t rate, std::int32_t repeats) {
    ResetPlayback(&player->playback, mode, rate, repeats);
    player->blockStart = 0;
    player->blockFrames = 0;
    player->taken = 0;
    player->fromStart = true;
    player->measured = false;
    PublishState(player);
}

void UnloadPlayer(ZimlaPlayer* player) { ReleaseSong(&player->playback.song); }

std::int32_t RenderFrames(ZimlaPlayer* player, std::int16_t* out, std::int32_t frames) {
    return HandOut(player, out, frames, [](std::int16_t* to, const float* from, int count) { ConvertBlock(to, from, count); });
}

std::int32_t RenderFramesMix(ZimlaPlayer* player, float* out, std::int32_t frames) {
    return HandOut(player, out, frames, [](float* to, const float* from, int count) {
        std::copy(from, from + count, to);
    });
}

std::int32_t RenderFramesFloat(ZimlaPlayer* player, float* out, std::int32_t frames) {
    // A power of two: the scaled floats convert back exactly.
    return HandOut(player, out, frames, [](float* to, const float* from, int count) {
        for (int i = 0; i < count; ++i) to[i] = from[i] * 0x1p-15f;
    });
}

ZimlaPlayer* ZimlaOpen(const void* image, std::uintptr_t size, const ZimlaSettings* settings, std::int32_t* error) {
    std::int32_t ignored = ZIMLA_OK;
    if (error == nullptr) error = &ignored;
    const ZimlaSettings chosen = settings ? *settings : ZimlaSettings{};
    const std::int32_t rate = chosen.rate == 0 ? DEFAULT_RATE : chosen.rate;
    const std::int32_t separation = chosen.separation == 0 ? 100 : chosen.separation == ZIMLA_MONO ? 0 : chosen.separation;
    if (rate < LOWEST_RATE || rate > HIGHEST_RATE || (chosen.mode != ZIMLA_FULL && chosen.mode != ZIMLA_COMPACT) ||
        chosen.repeats < -1 || separation < 0 || separation > ZIMLA_WIDEST_SEPARATION || !KnownInterpolation(chosen.interpolation)) {
        *error = ZIMLA_ERROR_SETTINGS;
        return nullptr;
    }
    if (image == nullptr) {
        *error = ZIMLA_ERROR_NOT_XM;
        return nullptr;
    }
    if (size > 0x7fffffff) {
        *error = ZIMLA_ERROR_TOO_LARGE;
        return nullptr;
    }
    void* memory = LocalAlloc(LMEM_FIXED, sizeof(ZimlaPlayer));
    if (memory == nullptr) {
        *error = ZIMLA_ERROR_NO_MEMORY;
        return nullptr;
    }
    auto* player = new (memory) ZimlaPlayer{};
    const PlayMode mode = chosen.mode == ZIMLA_COMPACT ? PlayMode::COMPACT : PlayMode::FULL;
    *error = LoadPlayer(player, image, size, SOURCE_MEMORY, mode, rate, chosen.repeats);
    if (*error != ZIMLA_OK) {
        player->~ZimlaPlayer();
        LocalFree(memory);
        return nullptr;
    }
    ZimlaSetSeparation(player, separation);
    ZimlaSetInterpolation(player, chosen.interpolation);
    return player;
}

std::int32_t ZimlaRender(ZimlaPlayer* player, std::int16_t* out, std::int32_t frames) {
    return RenderFrames(player, out, frames);
}

std::int32_t ZimlaRenderFloat(ZimlaPlayer* player, float* out, std::int32_t frames) {
    return RenderFramesFloat(player, out, frames);
}

void ZimlaPosition(const ZimlaPlayer* player, std::int32_t* order, std::int32_t* row) {
    const SongPosition position =
        player ? player->playback.position.load(std::memory_order_relaxed) : SongPosition{0, 0};
    if (order) *order = position.order;
    if (row) *row = position.row;
}

double ZimlaDuration(ZimlaPlayer* player) {
    if (player == nullptr) return -1;
    MeasurePass(player);
    if (!player->measured || player->passFrames < 0) return -1;
    return static_cast<double>(player->passFrames) / player->playback.song.rate;
}

void ZimlaRestart(ZimlaPlayer* player, std::int32_t* order, std::int32_t* row) {
    if (player) MeasurePass(player);
    const bool known = player && player->measured;
    if (order) *order = known ? player->restartOrder : 0;
    if (row) *row = known ? player->restartRow : 0;
}

std::int32_t ZimlaSeekTime(ZimlaPlayer* player, double seconds) {
    if (player == nullptr || !(seconds >= 0)) return 0;
    const double frame = std::nearbyint(seconds * player->playback.song.rate);
    // Past any stream a player can give: a 64-bit frame count for the loop.
    if (frame > 0x1p62) {
        SkipTo(player, std::numeric_limits<std::int64_t>::max());
        return 0;
    }
    return SkipTo(player, static_cast<std::int64_t>(frame)) ? 1 : 0;
}

std::int32_t ZimlaSeekOrder(ZimlaPlayer* player, std::int32_t order, std::int32_t row) {
    if (player == nullptr) return 0;
    Playback* playback = &player->playback;
    Song* song = &playback->song;
    if (order < 0 || order >= song->songLength || row < 0) return 0;
    const std::int32_t heldOrder = song->order;
    song->order = order;
    const int rows = RowCount(song);
    song->order = heldOrder;
    if (row >= rows) return 0;

    RestartPlayback(playback);
    const PassScan pass = ScanPass(playback, LONGEST_PASS_SECONDS * song->rate, order, row);
    player->fromStart = false;
    if (pass.reachedTarget) return SkipTo(player, pass.frames) ? 1 : 0;
    // Play from here: the row from silent channels, its time unknown.
    RestartPlayback(playback);
    SeekToOrder(playback, order);
    song->pendingRow = row;
    player->blockStart = 0;
    player->blockFrames = 0;
    player->taken = 0;
    PublishState(player);
    return 1;
}

void ZimlaSetRepeats(ZimlaPlayer* player, std::int32_t repeats) {
    if (player == nullptr) return;
    Playback* playback = &player->playback;
    playback->repeats = std::max(repeats, -1);
    playback->passesLeft = playback->repeats;
    playback->ended = false;
}

std::int32_t ZimlaSetSeparation(ZimlaPlayer* player, std::int32_t percent) {
    if (player == nullptr || percent < 0 || percent > ZIMLA_WIDEST_SEPARATION) return ZIMLA_ERROR_SETTINGS;
    player->playback.synth.widening = percent - 100;
    return ZIMLA_OK;
}

std::int32_t ZimlaSetInterpolation(ZimlaPlayer* player, std::int32_t kind) {
    if (player == nullptr || !KnownInterpolation(kind)) return ZIMLA_ERROR_SETTINGS;
    PrepareInterpolation(static_cast<Interpolation>(kind));
    player->playback.synth.interpolation = static_cast<Interpolation>(kind);
    return ZIMLA_OK;
}

void ZimlaMute(ZimlaPlayer* player, std::int32_t channel, std::int32_t muted) {
    if (player == nullptr || channel < 0 || channel >= MAX_CHANNELS) return;
    const std::uint32_t bit = std::uint32_t{1} << channel;
    std::uint32_t* mask = &player->playback.synth.mutedChannels;
    *mask = muted ? *mask | bit : *mask & ~bit;
}

std::int32_t ZimlaQueueOrder(ZimlaPlayer* player, std::int32_t order, std::int32_t when) {
    if (player == nullptr || order >= player->playback.song.songLength ||
        (when != ZIMLA_NEXT_ROW && when != ZIMLA_PATTERN_END))
        return 0;
    QueueOrder(&player->playback, order, when == ZIMLA_NEXT_ROW ? QueuedAt::NEXT_ROW : QueuedAt::PATTERN_END);
    return 1;
}

void ZimlaGetState(const ZimlaPlayer* player, ZimlaState* state) {
    if (state == nullptr) return;
    *state = ZimlaState{};
    if (player != nullptr) ReadPublishedState(&player->state, state);
}

void ReadPublishedState(const PublishedState* published, ZimlaState* state) {
    constexpr std::size_t WORDS = WORD_CHANNEL_FIRST + MAX_CHANNELS * CHANNEL_WORDS;
    std::uint32_t words[WORDS];
    for (;;) {
        const std::uint32_t before = published->sequence.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < WORDS; ++i) words[i] = published->words[i].load(std::memory_order_acquire);
        if (before % 2 == 0 && published->sequence.load(std::memory_order_relaxed) == before) break;
    }
    auto word = [&words](int at) { return static_cast<std::int32_t>(words[at]); };
    state->order = word(WORD_ORDER);
    state->pattern = word(WORD_PATTERN);
    state->row = word(WORD_ROW);
    state->tick = word(WORD_TICK);
    state->speed = word(WORD_SPEED);
    const std::int32_t rate = word(WORD_RATE);
    state->bpm = TempoOfTicks(rate, words[WORD_TICK_FRAMES]);
    state->channels = std::clamp(word(WORD_CHANNELS), 0, MAX_CHANNELS);
    state->queuedOrder = word(WORD_QUEUED);
    const auto frames = static_cast<std::int64_t>(std::uint64_t{words[WORD_FRAMES_HIGH]} << 32 | words[WORD_FRAMES_LOW]);
    state->seconds = rate > 0 ? static_cast<double>(frames) / rate : 0;
    const std::int64_t unit = std::max(word(WORD_LEVEL_UNIT), 1);
    for (int c = 0; c < state->channels; ++c) {
        const int at = WORD_CHANNEL_FIRST + c * CHANNEL_WORDS;
        ZimlaChannelState& channel = state->channel[c];
        const std::uint32_t cell = words[at + WORD_CELL];
        const std::uint8_t note = static_cast<std::uint8_t>(cell);
        channel.note = note == NOTE_KEY_OFF ? xmfile::FILE_NOTE_KEY_OFF : note;
        channel.instrument = static_cast<std::int32_t>(cell >> 8 & 0xff);
        const std::int64_t left = word(at + WORD_LEFT), right = word(at + WORD_RIGHT);
        // A level unit on each side is the song's full volume at the centre.
        channel.volume = static_cast<std::int32_t>(((left + right) * 64 + unit) / (2 * unit));
        channel.panning = left + right > 0 ? static_cast<std::int32_t>(right * 255 / (left + right)) : 128;
    }
}

std::int32_t ZimlaGetCell(const ZimlaPlayer* player, std::int32_t pattern, std::int32_t row, std::int32_t channel,
                          ZimlaCell* cell) {
    if (player == nullptr || cell == nullptr) return 0;
    const Song* song = &player->playback.song;
    if (pattern < 0 || pattern >= song->patternCount || channel < 0 || channel >= song->channelCount) return 0;
    const PatternSlot* slot = &song->patterns[pattern];
    if (row < 0 || row >= slot->rowCount || slot->cells == nullptr) return 0;
    const PatternCell& held = slot->cells[static_cast<std::size_t>(row) * song->channelCount + channel];
    *cell = ZimlaCell{held.note == NOTE_KEY_OFF ? static_cast<std::uint8_t>(xmfile::FILE_NOTE_KEY_OFF) : held.note,
                      held.instrument, held.volumeColumn, held.effect, held.parameter};
    return 1;
}

void ZimlaClose(ZimlaPlayer* player) {
    if (player == nullptr) return;
    UnloadPlayer(player);
    player->~ZimlaPlayer();
    LocalFree(player);
}

const char* ZimlaErrorText(std::int32_t error) {
    switch (error) {
        case ZIMLA_OK: return "no error";
        case ZIMLA_ERROR_NOT_XM: return "not an XM module";
        case ZIMLA_ERROR_CUT_SHORT: return "the module ends before anything in it plays";
        case ZIMLA_ERROR_OUT_OF_RANGE: return "the module holds a value the player cannot play (channels, samples)";
        case ZIMLA_ERROR_NO_MEMORY: return "not enough memory to load the module";
        case ZIMLA_ERROR_SETTINGS:
            return "a setting is out of range (rate 8000..192000, mode, repeats -1 or more, separation 0..200, "
                   "interpolation)";
        case ZIMLA_ERROR_TOO_LARGE: return "the module is larger than 2 GB";
        default: return "unknown error";
    }
}
