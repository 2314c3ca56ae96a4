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

constexpr int ROWS_PER_PATTERN = xmfile::MAX_ROWS;
constexpr std::int32_t CENTRE = 128;

bool Played(const FullPlayback* full, int order, int row) {
    const int bit = order * ROWS_PER_PATTERN + row;
    return full->playedRows[bit / 64] >> (bit % 64) & 1;
}

void SetPlayed(FullPlayback* full, int order, int row, bool played) {
    const int bit = order * ROWS_PER_PATTERN + row;
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    std::uint64_t* word = &full->playedRows[bit / 64];
    *word = played ? *word | mask : *word & ~mask;
}

// The heard volume's factors multiply to at most 64 x 64 x 65536 x 64 x 256
// = 2^42. A voice at full volume panned hard left reaches 64 x sqrt 2 of
// the compact mode's levels on that side, so that at the centre it sounds
// as loud.
constexpr double LEVEL_AT_FULL_VOLUME = 64 * std::numbers::sqrt2 * (FULL_LEVEL_UNIT / COMPACT_LEVEL_UNIT);
constexpr double VOLUME_PRODUCT_FULL = 0x1p42;
constexpr std::int64_t VOLUME_STEP = std::int64_t{1} << (42 - 8);
// A side's level is at most the volume product's largest value times the
// largest side gain: the level at full volume, which the bias rounds.
static_assert(LEVEL_AT_FULL_VOLUME < LARGEST_BIASED);

// The tracker's square-root pan law counts a side's share in 256ths: panning
// p gives the left side (256 - p) / 256 and the right p / 256, so that 0 is
// fully left but 255 leaves the left a sixteenth of its level, and the
// centre, 128, gives both sides a half.
constexpr int PAN_SHARES = 256;
const std::array<double, PAN_SHARES + 1> sideGains = [] {
    std::array<double, PAN_SHARES + 1> table{};
    for (int i = 0; i <= PAN_SHARES; ++i)
        table[i] = std::sqrt(i / static_cast<double>(PAN_SHARES)) * LEVEL_AT_FULL_VOLUME / VOLUME_PRODUCT_FULL;
    return table;
}();

// Envelopes, fadeout and auto-vibrato move on; the voice takes the result.
void OutputChannel(const Song* song, Synth* synth, FullChannel* channel) {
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

    if (channel->requests & REQUEST_TRIGGER) {
        Voice* voice = StartNote(synth, &channel->voice, channel->sample);
        // An offset at or past the end leaves nothing to play.
        if (channel->startOffset >= channel->sample->length) voice->sample = nullptr;
        else voice->position = static_cast<std::int32_t>(channel->startOffset);
    }
    channel->requests = 0;

    Voice* voice = channel->voice;
    const std::int32_t panning = channel->panning;
    const std::int32_t room = CENTRE - std::abs(panning - CENTRE);
    const std::int32_t enveloped = panning + (envelopePanning - ENVELOPE_CENTRE) * room / ENVELOPE_CENTRE;
    // The separation scales the distance from the centre; as written it is
    // the distance itself.
    const std::int32_t heardPanning =
        std::clamp(CENTRE + (enveloped - CENTRE) * (100 + synth->widening) / 100, 0, PANNING_RIGHT);
    // The tracker's mixer takes the product in 8 bits, cut, not rounded: quiet
    // notes fall silent where the factors would still leave a trace.
    const std::int64_t product = std::int64_t{channel->outVolume} * song->globalVolume * channel->fadeout * envelopeVolume;
    const double volume = static_cast<double>(product & ~(VOLUME_STEP - 1));
    voice->leftTarget = static_cast<std::int32_t>(RoundToInteger(volume * sideGains[PAN_SHARES - heardPanning]));
    voice->rightTarget = static_cast<std::int32_t>(RoundToInteger(volume * sideGains[heardPanning]));
    SetVoiceStep(synth, voice, PeriodStep(LinearPeriods(song), period, song->rate));
}

// At the end of a row: which row comes next, as the song's position
// commands, pattern loops and delays decide.
void AdvanceRow(Song* song, FullPlayback* full) {
    FullSong* flow = &full->flow;
    int row = song->row + 1;
    int order = song->order;
    if (flow->patternDelay != 0) {
        flow->delayRepeats = flow->patternDelay;
        flow->patternDelay = 0;
    } else if (flow->delayRepeats != 0) {
        --flow->delayRepeats;
    }
    flow->repeatedRow = flow->delayRepeats != 0;
    if (flow->repeatedRow) row = song->row;

    bool looped = false;
    if (flow->loopJump) {
        flow->loopJump = false;
        // The rows of the loop are played again within the same pass.
        for (int r = std::max(flow->breakRow, 0); r <= song->row && r < ROWS_PER_PATTERN; ++r)
            SetPlayed(full, order, r, false);
        row = flow->breakRow;
        looped = true;
    }
    if (row >= RowCount(song) || flow->jump) {
        // A break row left by a pattern loop carries over, as in the tracker.
        row = flow->breakRow;
        flow->breakRow = 0;
        flow->jump = false;
        order = flow->jumpOrder >= 0 ? flow->jumpOrder : order + 1;
        flow->jumpOrder = -1;
        if (order >= song->songLength) order = song->restartPosition;
        looped = false;
    }
    song->pendingRow = row;
    song->pendingOrder = order;
    const bool repeat = looped || flow->repeatedRow;
    flow->passEnds = !repeat && row < ROWS_PER_PATTERN && Played(full, order, row);
}

void ResetFullPlayback(Playback* playback) {
    FullPlayback* full = &playback->full;
    full->flow = FullSong{};
    full->flow.jumpOrder = -1;
    std::fill(std::begin(full->playedRows), std::end(full->playedRows), 0);
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        FullChannel& channel = full->channels[c];
        channel = FullChannel{};
        channel.voice = &playback->synth.voices[c];
        channel.instrument = &NullInstrument;
        channel.sample = &NullSample;
        channel.panning = CENTRE;
        channel.samplePanning = CENTRE;
        channel.sustained = true;
        channel.fadeout = FADEOUT_START;
    }
}

// Whether the row tick now due plays a row this pass has played already (by
// a jump back or the restart), pattern loops and delays aside.
bool FullPassEnds(const Playback* playback) { return playback->song.tick == 0 && playback->full.flow.passEnds; }

// Whatever the row being left had set in motion (a break, a jump, a loop, a
// delay) is dropped.
void DropFullRowFlow(Playback* playback) {
    FullSong* flow = &playback->full.flow;
    flow->breakRow = 0;
    flow->jumpOrder = -1;
    flow->jump = false;
    flow->loopJump = false;
    flow->patternDelay = 0;
    flow->delayRepeats = 0;
    flow->repeatedRow = false;
}

}  // namespace

const ModeOps FULL_MODE{ResetFullPlayback, BeginFullTick, FullPassEnds, DropFullRowFlow, FULL_LEVEL_UNIT,
                        PatternHeaders::STATED, OnePointEnvelopes::KEPT, &Command::full};

void BeginFullTick(Playback* playback) {
    Song* song = &playback->song;
    FullPlayback* full = &playback->full;
    if (song->tick == 0) {
        TakePendingPosition(song);
        // A row played before starts the next pass, which has played nothing yet.
        if (full->flow.passEnds) {
            std::fill(std::begin(full->playedRows), std::end(full->playedRows), 0);
            full->flow.passEnds = false;
        }
        // The row tick of a repeat reads no cell: it runs as a later tick.
        if (full->flow.repeatedRow) {
            FullLaterTick(song, full);
        } else {
            if (song->row < ROWS_PER_PATTERN) SetPlayed(full, song->order, song->row, true);
            FullRowTick(song, full);
        }
    } else {
        FullLaterTick(song, full);
    }
    const int count = PlayedChannels(song);
    for (int c = 0; c < count; ++c) OutputChannel(song, &playback->synth, &full->channels[c]);

    song->tick += 1;
    if (song->tick >= song->speed) {
        song->tick = 0;
        AdvanceRow(song, full);
    }
}
