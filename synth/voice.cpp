// The voice pool and the voice update: the one path by which a channel's
// tick work reaches the sound.
#include "synth/voice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "sequencer/channel.h"
#include "synth/extended.h"

namespace {

constexpr int PARTNER_OFFSET = VOICE_COUNT / 2;
constexpr std::int64_t LOWEST_FREQUENCY = 100;
// The table's highest frequency, the highest at 44,100 Hz; lower rates play
// less of it.
constexpr std::int64_t HIGHEST_TABLED_FREQUENCY = 256 * 44100 - 1;

// The volume product's scale from 0..2^34 to 0..127.5: 255 x 2^-35, exact in
// single precision.
constexpr std::uint64_t VOLUME_SCALE_FACTOR = 255;
constexpr int VOLUME_SCALE_SHIFT = 35;
// 8363 Hz / 13.375 in single precision, so that period 4608 plays at 8363 Hz.
constexpr float FREQUENCY_SCALE = 8363.0f / 13.375f;
// 13.375 x FREQUENCY_SCALE, exact in double (31 significant bits).
constexpr double PITCH_SCALE = 13.375 * double{FREQUENCY_SCALE};
// The twelfth the octaves are reckoned with is the single-precision 1/12, a
// whole number of units of 2^-27; a 64th of a semitone is then this many
// units of 2^-33 of an octave.
constexpr std::int64_t ONE_TWELFTH_UNITS = static_cast<std::int64_t>(double{1.0f / 12} * 0x1p27);
static_assert(ONE_TWELFTH_UNITS * 0x1p-27 == double{1.0f / 12});
constexpr int OCTAVE_BITS = 33;

// ln(2)^k / k!, the series of 2^x, to well below double precision for
// |x| <= 1/2.
constexpr int SERIES_TERMS = 16;
constexpr std::array<double, SERIES_TERMS> EXP2_SERIES = [] {
    std::array<double, SERIES_TERMS> terms{};
    terms[0] = 1.0;
    for (int k = 1; k < SERIES_TERMS; ++k) terms[k] = terms[k - 1] * 0x1.62e42fefa39efp-1 / k;
    return terms;
}();

// 2^x for |x| <= 1/2, within a few units in the last place, from basic
// operations only, so that every processor rounds it alike.
double Exp2NearZero(double x) {
    double sum = EXP2_SERIES[SERIES_TERMS - 1];
    for (int k = SERIES_TERMS - 2; k >= 0; --k) sum = sum * x + EXP2_SERIES[k];
    return sum;
}

// The frequency of a pitch within the table below, worked out: the octaves
// exactly, as a multiple of 2^-33; the nearest whole octave split off, so
// that the exponential's argument lies within -1/2 .. 1/2 and is exact in
// double.
std::int64_t ComputeFrequency(std::int64_t sixtyFourths) {
    const std::int64_t units = sixtyFourths * ONE_TWELFTH_UNITS;
    std::int64_t octaves = units >> OCTAVE_BITS;  // rounded down, so rest is 0 or more
    std::int64_t rest = units - octaves * (std::int64_t{1} << OCTAVE_BITS);
    if (RoundsUp(octaves & 1, static_cast<Wide>(rest), OCTAVE_BITS)) {
        ++octaves;
        rest -= std::int64_t{1} << OCTAVE_BITS;
    }
    const double fraction = std::ldexp(static_cast<double>(rest), -OCTAVE_BITS);
    return static_cast<std::int64_t>(std::rint(std::ldexp(Exp2NearZero(fraction) * PITCH_SCALE, static_cast<int>(octaves))));
}

// The pitches whose frequencies lie inside the playable range, ends
// excluded; the frequency rises with the pitch, so every pitch below plays
// the lowest frequency and every pitch above the highest (the tests check
// all of them against the formula). A pitch changes on every tick under a
// vibrato, and a tick may last one frame: a table lookup instead of the
// exponential. An entry is worked out when first asked for (0 until then),
// so that a program keeps only the pages of the pitches its songs play and
// starts without computing them all; players on several threads may work
// out the same entry at once, and store the same value.
constexpr std::int64_t LOWEST_TABLED_PITCH = -4898;
constexpr std::int64_t HIGHEST_TABLED_PITCH = 7986;
std::array<std::atomic<std::int32_t>, HIGHEST_TABLED_PITCH - LOWEST_TABLED_PITCH + 1> frequencies;

// The compact mode's linear pan law, volume x pan / 255 on the left and
// volume x (255 - pan) / 255 on the right, with the separation applied to
// the distance from the centre: both in 51,000ths, where the separation's
// percent divides exactly, so that the separation as written gives the
// law's own integers.
void SetTargets(const Synth* synth, Voice* voice) {
    constexpr std::int64_t HALF = 255 * 100;
    const std::int64_t spread = std::clamp<std::int64_t>((2 * std::int64_t{voice->pan} - 255) * (100 + synth->widening), -HALF, HALF);
    voice->leftTarget = static_cast<std::int32_t>(voice->volume * (HALF + spread) / (2 * HALF));
    voice->rightTarget = static_cast<std::int32_t>(voice->volume * (HALF - spread) / (2 * HALF));
    voice->targetWidening = synth->widening;
}

// Moves the channel from its sounding voice to the partner, which starts as a
// copy; the old voice keeps playing with targets 0 so the mixer fades it out.
Voice* MoveToPartner(Synth* synth, Voice** sounding) {
    Voice* old = *sounding;
    int number = old->index < PARTNER_OFFSET ? old->index + PARTNER_OFFSET : old->index - PARTNER_OFFSET;
    Voice* partner = &synth->voices[number];
    *partner = *old;
    partner->index = number;
    old->volume = 0;
    old->leftTarget = 0;
    old->rightTarget = 0;
    *sounding = partner;
    return partner;
}

}  // namespace

Voice* StartNote(Synth* synth, Voice** sounding, Sample* sample) {
    Voice* voice = *sounding;
    if (voice->sample) voice = MoveToPartner(synth, sounding);
    // Levels 0 with no ramp running: the mixer ramps the note in from silence.
    voice->sample = sample;
    voice->position = 0;
    voice->fraction = 0;
    voice->direction = 0;
    voice->leftLevel = 0;
    voice->rightLevel = 0;
    voice->rampFrames = 0;
    voice->unsettledFrames = 0;
    return voice;
}

namespace {

// The volume: the product of the factors in extended precision, from the
// left, rounded halves to even. The sequencer keeps the channel volume to
// 0..255 (a sample default), the envelope to -32768..65535, the fadeout to
// 0..65536 and the global volume to 0..64, so the product stays below 2^48
// in magnitude: every step of the extended product is exact, and so is its
// multiple by the 8 bits of the scale. Only the last rounding remains, to an
// integer, which the integers give exactly.
constexpr std::int64_t LARGEST_VOLUME_PRODUCT = std::int64_t{255} * 65535 * 65536 * 64;
static_assert(LARGEST_VOLUME_PRODUCT < std::int64_t{1} << 56);

void SetVolume(const Synth* synth, Voice* voice, const Channel* channel, const Song* song) {
    const std::int64_t product =
        std::int64_t{channel->volume} * channel->volEnvOutput * channel->fadeoutVolume * song->globalVolume;
    const std::uint64_t scaled =
        (product < 0 ? 0 - static_cast<std::uint64_t>(product) : static_cast<std::uint64_t>(product)) *
        VOLUME_SCALE_FACTOR;
    std::uint64_t whole = scaled >> VOLUME_SCALE_SHIFT;
    if (RoundsUp(whole & 1, scaled & ((std::uint64_t{1} << VOLUME_SCALE_SHIFT) - 1), VOLUME_SCALE_SHIFT)) ++whole;
    voice->volume = static_cast<std::int32_t>(product < 0 ? 0 - whole : whole);
    SetTargets(synth, voice);
}

void SetPanning(const Synth* synth, Voice* voice, const Channel* channel) {
    voice->pan = channel->panning < 0 ? 0 : channel->panning > 255 ? 255 : channel->panning;
    SetTargets(synth, voice);
}

// Songs without the linear frequency flag get the linear formula as well: the
// sequencer gives them linear periods, so this is the only pitch they have.
void SetPitch(Voice* voice, const Channel* channel, std::int64_t rate) {
    const std::int64_t pitch = 4608 - std::int64_t{channel->period} + channel->periodDelta;
    if (voice->stepFromPitch && voice->stepPitch == pitch) return;
    voice->stepFromPitch = true;
    voice->stepPitch = pitch;
    const std::int64_t frequency = std::min(FrequencyOfPitch(pitch), 256 * rate - 1);
    voice->stepInteger = static_cast<std::uint32_t>(frequency / rate);
    voice->stepFraction = static_cast<std::uint32_t>(((frequency % rate) << 32) / rate);
}

}  // namespace

void ResetVoices(Synth* synth, std::int32_t rate) {
    for (int number = 0; number < VOICE_COUNT; ++number) {
        synth->voices[number] = Voice{};
        synth->voices[number].index = number;
        synth->voices[number].stepInteger = 1;
    }
    const std::uint64_t highest = 256 * std::uint64_t(rate) - 1;
    synth->highestStep = (highest / rate << 32) + ((highest % rate) << 32) / rate;
}

std::int64_t FrequencyOfPitch(std::int64_t sixtyFourths) {
    if (sixtyFourths < LOWEST_TABLED_PITCH) return LOWEST_FREQUENCY;
    if (sixtyFourths > HIGHEST_TABLED_PITCH) return HIGHEST_TABLED_FREQUENCY;
    std::atomic<std::int32_t>& entry = frequencies[static_cast<std::size_t>(sixtyFourths - LOWEST_TABLED_PITCH)];
    std::int32_t frequency = entry.load(std::memory_order_relaxed);
    if (frequency == 0) {
        frequency = static_cast<std::int32_t>(ComputeFrequency(sixtyFourths));
        entry.store(frequency, std::memory_order_relaxed);
    }
    return frequency;
}

void UpdateVoice(Synth* synth, Channel* channel, Sample* sample, const Song* song) {
    if (std::int64_t{channel->period} + channel->periodDelta == 0) channel->flags &= ~UPDATE_PITCH;
    if (channel->flags & UPDATE_NEW_NOTE) StartNote(synth, &channel->voice, sample);
    Voice* voice = channel->voice;
    if (channel->flags & UPDATE_VOLUME) SetVolume(synth, voice, channel, song);
    if (channel->flags & UPDATE_PANNING) SetPanning(synth, voice, channel);
    // A separation changed while the note plays reaches it on the next tick,
    // ramped as any change of panning.
    if (voice->targetWidening != synth->widening) SetTargets(synth, voice);
    if (channel->flags & UPDATE_PITCH) SetPitch(voice, channel, song->rate);
}
