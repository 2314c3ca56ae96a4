// The full mode's tick: the row tick or a later tick on every channel, then
// each channel's envelopes, fadeout and auto-vibrato and what its voice
// plays; at the end of a row, where the next one is (breaks, jumps, pattern
// loops and delays).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "sequencer/clock.h"
#include "sequencer/full/full.h"
#include "sequencer/full/full_effects.h"
#include "sequencer/full/full_envelope.h"
#include "sequencer/full/periods.h"
#include "sequencer/sequencer.h"
#include "synth/extended.h"
#include "synth/mixer.h"
#include "synth/voice.h"

namespace {

constexpr int ROWS_PER_PATTERN = 256;
constexpr std::int32_t CENTRE = 128;

// The rows this pass has played, one bit per order position and row, so
// that a jump back to one of them ends the pass.
std::uint64_t playedRows[ORDER_TABLE_SIZE * ROWS_PER_PATTERN / 64];

bool Played(int order, int row) {
    const int bit = order * ROWS_PER_PATTERN + row;
    return playedRows[bit / 64] >> (bit % 64) & 1;
}

void SetPlayed(int order, int row, bool played) {
    const int bit = order * ROWS_PER_PATTERN + row;
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    playedRows[bit / 64] = played ? playedRows[bit / 64] | mask : playedRows[bit / 64] & ~mask;
}

// The heard volume's factors multiply to at most 64 x 64 x 65536 x 64 x 256
// = 2^42. A voice at full volume hard to one side reaches 64 x sqrt 2 of
// the compact mode's levels, so that at the centre it sounds as loud.
constexpr double LEVEL_AT_FULL_VOLUME = 64 * std::numbers::sqrt2 * (FULL_LEVEL_UNIT / COMPACT_LEVEL_UNIT);
constexpr double VOLUME_PRODUCT_FULL = 0x1p42;
constexpr std::int64_t VOLUME_STEP = std::int64_t{1} << (42 - 8);
// A side's level is at most the volume product's largest value times the
// largest side gain: the level at full volume, which the bias rounds.
static_assert(LEVEL_AT_FULL_VOLUME < LARGEST_BIASED);

// The tracker's square-root pan law: gain of a side whose share is
// i / 255, so that panning 0 is fully left and 255 fully right.
const std::array<double, 256> sideGains = [] {
    std::array<double, 256> table{};
    for (int i = 0; i <= FULL_RIGHT; ++i)
        table[i] = std::sqrt(i / static_cast<double>(FULL_RIGHT)) * LEVEL_AT_FULL_VOLUME / VOLUME_PRODUCT_FULL;
    return table;
}();

int RowCount(const Song* song) {
    const PatternSlot* pattern = CurrentPattern(song);
    return pattern ? pattern->rowCount : 0;
}

// Envelopes, fadeout and auto-vibrato move on; the voice takes the result.
void OutputChannel(const Song* song, FullChannel* channel) {
    const Instrument* instrument = channel->instrument;
    std::int32_t envelopeVolume = ENVELOPE_ONE;
    if (instrument->volumeEnvelopeType & ENVELOPE_ON) {
        StepFullEnvelope(&channel->volumeEnvelope, VolumeShape(instrument), channel->sustained);
        // Heard in whole steps of 1/64, as the tracker does.
        envelopeVolume = channel->volumeEnvelope.value & ~0xff;
    }
    if (!channel->sustained) channel->fadeout = std::max(channel->fadeout - channel->fadeoutSpeed, 0);
    std::int32_t envelopePanning = ENVELOPE_CENTRE;
    if (instrument->panningEnvelopeType & ENVELOPE_ON) {
        StepFullEnvelope(&channel->panningEnvelope, PanningShape(instrument), channel->sustained);
        envelopePanning = channel->panningEnvelope.value & ~0xff;
    }
    const std::int32_t period = channel->outPeriod + StepFullAutoVibrato(channel, instrument);

    if (channel->requests & FULL_TRIGGER) {
        Voice* voice = StartNote(&channel->voice, channel->sample);
        // An offset at or past the end leaves nothing to play.
        if (channel->startOffset >= channel->sample->length) voice->sample = nullptr;
        else voice->position = static_cast<std::int32_t>(channel->startOffset);
    }
    channel->requests = 0;

    Voice* voice = channel->voice;
    const std::int32_t panning = channel->panning;
    const std::int32_t room = CENTRE - std::abs(panning - CENTRE);
    const std::int32_t heardPanning =
        std::clamp(panning + (envelopePanning - ENVELOPE_CENTRE) * room / ENVELOPE_CENTRE, 0, FULL_RIGHT);
    // The tracker's mixer takes the product in 8 bits, cut, not rounded: quiet
    // notes fall silent where the factors would still leave a trace.
    const std::int64_t product = std::int64_t{channel->outVolume} * song->globalVolume * channel->fadeout * envelopeVolume;
    const double volume = static_cast<double>(product & ~(VOLUME_STEP - 1));
    voice->leftTarget = static_cast<std::int32_t>(RoundToInteger(volume * sideGains[FULL_RIGHT - heardPanning]));
    voice->rightTarget = static_cast<std::int32_t>(RoundToInteger(volume * sideGains[heardPanning]));
    SetVoiceStep(voice, PeriodStep(LinearPeriods(song), period));
}

// At the end of a row: which row comes next, as the song's position
// commands, pattern loops and delays decide.
void AdvanceRow(Song* song) {
    int row = song->row + 1;
    int order = song->order;
    if (fullSong.patternDelay != 0) {
        fullSong.delayRepeats = fullSong.patternDelay;
        fullSong.patternDelay = 0;
    } else if (fullSong.delayRepeats != 0) {
        --fullSong.delayRepeats;
    }
    fullSong.repeatedRow = fullSong.delayRepeats != 0;
    if (fullSong.repeatedRow) row = song->row;

    bool looped = false;
    if (fullSong.loopJump) {
        fullSong.loopJump = false;
        // The rows of the loop are played again within the same pass.
        for (int r = std::max(fullSong.breakRow, 0); r <= song->row && r < ROWS_PER_PATTERN; ++r)
            SetPlayed(order, r, false);
        row = fullSong.breakRow;
        looped = true;
    }
    if (row >= RowCount(song) || fullSong.jump) {
        // A break row left by a pattern loop carries over, as in the tracker.
        row = fullSong.breakRow;
        fullSong.breakRow = 0;
        fullSong.jump = false;
        order = fullSong.jumpOrder >= 0 ? fullSong.jumpOrder : order + 1;
        fullSong.jumpOrder = -1;
        if (order >= song->songLength) order = song->restartPosition;
        looped = false;
    }
    song->pendingRow = row;
    song->pendingOrder = order;
    const bool repeat = looped || fullSong.repeatedRow;
    fullSong.passEnds = !repeat && row < ROWS_PER_PATTERN && Played(order, row);
}

}  // namespace

void ResetFullPlayback() {
    fullSong = FullSong{};
    fullSong.jumpOrder = -1;
    std::fill(std::begin(playedRows), std::end(playedRows), 0);
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        FullChannel& channel = fullChannels[c];
        channel = FullChannel{};
        channel.voice = &VoicePool[c];
        channel.instrument = &NullInstrument;
        channel.sample = &NullSample;
        channel.panning = CENTRE;
        channel.samplePanning = CENTRE;
        channel.sustained = true;
        channel.fadeout = FADEOUT_FULL;
    }
}

bool FullPassEnds() { return fullSong.passEnds; }

void DropFullRowFlow() {
    fullSong.breakRow = 0;
    fullSong.jumpOrder = -1;
    fullSong.jump = false;
    fullSong.loopJump = false;
    fullSong.patternDelay = 0;
    fullSong.delayRepeats = 0;
    fullSong.repeatedRow = false;
}

void BeginFullTick(Song* song) {
    if (song->tick == 0) {
        if (song->pendingOrder >= 0) song->order = song->pendingOrder;
        if (song->pendingRow >= 0) song->row = song->pendingRow;
        song->pendingOrder = -1;
        song->pendingRow = -1;
        // A break into a shorter pattern starts it from the top.
        if (song->row >= RowCount(song)) song->row = 0;
        // The row tick of a repeat reads no cell: it runs as a later tick.
        if (fullSong.repeatedRow) {
            FullLaterTick(song);
        } else {
            if (song->row < ROWS_PER_PATTERN) SetPlayed(song->order, song->row, true);
            FullRowTick(song);
        }
    } else {
        FullLaterTick(song);
    }
    const int count = PlayedChannels(song);
    for (int c = 0; c < count; ++c) OutputChannel(song, &fullChannels[c]);

    song->tick += 1;
    if (song->tick >= song->speed) {
        song->tick = 0;
        AdvanceRow(song);
    }
}
