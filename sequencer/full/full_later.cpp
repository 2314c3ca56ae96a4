// The full mode's later ticks of a row: the slides, vibratos, tremolo,
// arpeggio, retriggers, cuts, delays and key-offs that run over time.
#include <algorithm>
#include <cstdlib>

#include "sequencer/commands.h"
#include "sequencer/full/full_effects.h"
#include "sequencer/full/periods.h"
#include "sequencer/sequencer.h"
#include "sequencer/waveforms.h"

namespace {

// Waveform value 0..255 at a vibrato or tremolo position; the sign is the
// position's top bit. The ramp takes its direction from signOf, which the
// tracker reads from the vibrato position for the tremolo too.
int WaveMagnitude(int waveform, std::uint8_t position, std::uint8_t signOf) {
    const int index = (position >> 2) & 0x1f;
    switch (waveform & 3) {
        case 0: return HalfSineWave(index);
        case 1: return (signOf & 0x80) ? 255 - (index << 3) : index << 3;
        default: return 255;
    }
}

// The tracker counts a row's ticks down from the speed, and the arpeggio
// takes its phase from that count: the order of the notes depends on the
// speed.
void Arpeggio(const Song* song, FullChannel* channel, std::uint8_t parameter) {
    const int phase = (song->speed - song->tick) % 3;
    if (phase == 0) {
        channel->outPeriod = channel->basePeriod;
        return;
    }
    const int semitones = phase == 1 ? HighNibble(parameter) : LowNibble(parameter);
    channel->outPeriod = SnapPeriod(LinearPeriods(song), channel->basePeriod, semitones, channel->finetune);
}

void Tremolo(FullChannel* channel, std::uint8_t parameter) {
    if (HighNibble(parameter) != 0) channel->tremoloSpeed = static_cast<std::uint8_t>(HighNibble(parameter) << 2);
    if (LowNibble(parameter) != 0) channel->tremoloDepth = static_cast<std::uint8_t>(LowNibble(parameter));
    const std::uint8_t position = channel->tremoloPosition;
    const int delta = (WaveMagnitude(channel->waveControl >> 4, position, channel->vibratoPosition) *
                       channel->tremoloDepth) >> 6;
    channel->outVolume = (position & 0x80) ? std::max(channel->baseVolume - delta, 0)
                                           : std::min(channel->baseVolume + delta, VOLUME_MAX);
    channel->tremoloPosition = static_cast<std::uint8_t>(position + channel->tremoloSpeed);
}

void Tremor(FullChannel* channel, std::uint8_t parameter) {
    const std::uint8_t times = Remembered(&channel->tremorMemory, parameter);
    bool on = channel->tremorState & 0x80;
    int left = (channel->tremorState & 0x7f) - 1;
    if (left < 0) {
        on = !on;
        left = on ? HighNibble(times) : LowNibble(times);
    }
    channel->tremorState = static_cast<std::uint8_t>((on ? 0x80 : 0) | left);
    channel->outVolume = on ? channel->baseVolume : 0;
}

// The retriggered note starts afresh, without its sample offset.
void Retrigger(const Song* song, FullChannel* channel) {
    StartFullNote(song, channel, 0, 0, 0);
}


// The delayed cell arrives: its note, its instrument's volumes, and of its
// volume column only a set volume or panning. The envelopes start over even
// for a delayed key-off, as in the tracker.
void DelayedNote(const Song* song, FullChannel* channel) {
    const PatternCell& cell = channel->cell;
    StartFullNote(song, channel, cell.note, 0, 0);
    if (cell.instrument != 0) ResetVolumes(channel);
    RestartInstrument(channel);
    ApplyColumnVolumeOrPanning(channel, cell.volumeColumn);
}

void LaterExtended(const Song* song, FullChannel* channel, std::uint8_t parameter) {
    const int x = LowNibble(parameter);
    switch (HighNibble(parameter)) {
        case EXTENDED_RETRIGGER:
            if (x != 0 && song->tick % x == 0) {
                Retrigger(song, channel);
                RestartInstrument(channel);
            }
            break;
        case EXTENDED_NOTE_CUT:
            if (song->tick == x) SetChannelVolume(channel, 0);
            break;
        case EXTENDED_NOTE_DELAY:
            if (song->tick == x) DelayedNote(song, channel);
            break;
        default: break;
    }
}

void LaterVolumeColumn(const Song* song, FullChannel* channel, std::uint8_t volumeByte) {
    const int x = LowNibble(volumeByte);
    switch (HighNibble(volumeByte)) {
        case VOLUME_SLIDE_DOWN: SetChannelVolume(channel, channel->baseVolume - x); break;
        case VOLUME_SLIDE_UP: SetChannelVolume(channel, channel->baseVolume + x); break;
        case VOLUME_VIBRATO: Vibrato(channel); break;
        case VOLUME_PANNING_SLIDE_LEFT: channel->panning = std::max(channel->panning - x, 0); break;
        case VOLUME_PANNING_SLIDE_RIGHT: channel->panning = std::min(channel->panning + x, PANNING_RIGHT); break;
        case VOLUME_TONE_PORTAMENTO: TonePortamento(song, channel); break;
        default: break;
    }
}

void LaterCell(Song* song, FullChannel* channel) {
    const PatternCell& cell = channel->cell;
    LaterVolumeColumn(song, channel, cell.volumeColumn);
    const std::uint8_t parameter = cell.parameter;
    switch (cell.effect) {
        case EFFECT_ARPEGGIO:
            if (parameter != 0) Arpeggio(song, channel, parameter);
            break;
        case EFFECT_PORTAMENTO_UP: MoveBasePeriod(channel, -4 * Remembered(&channel->portaUpMemory, parameter)); break;
        case EFFECT_PORTAMENTO_DOWN: MoveBasePeriod(channel, 4 * Remembered(&channel->portaDownMemory, parameter)); break;
        case EFFECT_TONE_PORTAMENTO: TonePortamento(song, channel); break;
        case EFFECT_VIBRATO:
            if (HighNibble(parameter) != 0) channel->vibratoSpeed = static_cast<std::uint8_t>(HighNibble(parameter) << 2);
            if (LowNibble(parameter) != 0) channel->vibratoDepth = static_cast<std::uint8_t>(LowNibble(parameter));
            Vibrato(channel);
            break;
        case EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE:
            TonePortamento(song, channel);
            SlideVolume(channel, parameter);
            break;
        case EFFECT_VIBRATO_VOLUME_SLIDE:
            Vibrato(channel);
            SlideVolume(channel, parameter);
            break;
        case EFFECT_TREMOLO: Tremolo(channel, parameter); break;
        case EFFECT_VOLUME_SLIDE: SlideVolume(channel, parameter); break;
        case EFFECT_EXTENDED: LaterExtended(song, channel, parameter); break;
        case EFFECT_GLOBAL_VOLUME_SLIDE: {
            const std::uint8_t slide = Remembered(&channel->globalSlideMemory, parameter);
            const std::int32_t by = HighNibble(slide) != 0 ? HighNibble(slide) : -LowNibble(slide);
            song->globalVolume = std::clamp(song->globalVolume + by, 0, VOLUME_MAX);
            break;
        }
        case EFFECT_KEY_OFF:
            if (song->tick == parameter) ReleaseNote(channel);
            break;
        case EFFECT_PANNING_SLIDE: {
            const std::uint8_t slide = Remembered(&channel->panSlideMemory, parameter);
            const std::int32_t by = HighNibble(slide) != 0 ? HighNibble(slide) : -LowNibble(slide);
            channel->panning = std::clamp(channel->panning + by, 0, PANNING_RIGHT);
            break;
        }
        case EFFECT_MULTI_RETRIGGER: MultiRetrigger(song, channel, parameter); break;
        case EFFECT_TREMOR: Tremor(channel, parameter); break;
        default: break;
    }
}

}  // namespace

void Vibrato(FullChannel* channel) {
    const std::uint8_t position = channel->vibratoPosition;
    const int delta = (WaveMagnitude(channel->waveControl, position, position) * channel->vibratoDepth) >> 5;
    channel->outPeriod = (position & 0x80) ? channel->basePeriod - delta : channel->basePeriod + delta;
    channel->vibratoPosition = static_cast<std::uint8_t>(position + channel->vibratoSpeed);
}

void TonePortamento(const Song* song, FullChannel* channel) {
    if (channel->portaDirection == 2) {
        channel->basePeriod -= channel->tonePortaSpeed;
        if (channel->basePeriod <= channel->targetPeriod) {
            channel->basePeriod = channel->targetPeriod;
            channel->portaDirection = 1;
        }
    } else if (channel->portaDirection == 1) {
        channel->basePeriod += channel->tonePortaSpeed;
        if (channel->basePeriod >= channel->targetPeriod) channel->basePeriod = channel->targetPeriod;
    }
    channel->outPeriod = channel->glissando
                             ? NearestNotePeriod(LinearPeriods(song), channel->basePeriod, channel->finetune)
                             : channel->basePeriod;
}

void SlideVolume(FullChannel* channel, std::uint8_t parameter) {
    const std::uint8_t slide = Remembered(&channel->volumeSlideMemory, parameter);
    SetChannelVolume(channel, channel->baseVolume + (HighNibble(slide) != 0 ? HighNibble(slide) : -LowNibble(slide)));
}

void MultiRetrigger(const Song* song, FullChannel* channel, std::uint8_t parameter) {
    if (LowNibble(parameter) != 0) channel->retrigInterval = static_cast<std::uint8_t>(LowNibble(parameter));
    if (HighNibble(parameter) != 0) channel->retrigVolume = static_cast<std::uint8_t>(HighNibble(parameter));
    if (++channel->retrigCount < channel->retrigInterval) return;
    channel->retrigCount = 0;
    std::int32_t v = channel->baseVolume;
    switch (channel->retrigVolume) {
        case 0x1: v -= 1; break;
        case 0x2: v -= 2; break;
        case 0x3: v -= 4; break;
        case 0x4: v -= 8; break;
        case 0x5: v -= 16; break;
        case 0x6: v = v * 2 / 3; break;
        case 0x7: v >>= 1; break;
        case 0x9: v += 1; break;
        case 0xA: v += 2; break;
        case 0xB: v += 4; break;
        case 0xC: v += 8; break;
        case 0xD: v += 16; break;
        case 0xE: v = v * 3 / 2; break;
        case 0xF: v += v; break;
        default: break;
    }
    SetChannelVolume(channel, v);
    // The volume column's volume or panning holds for every retrigger.
    ApplyColumnVolumeOrPanning(channel, channel->cell.volumeColumn);
    Retrigger(song, channel);
}

void FullLaterTick(Song* song, FullPlayback* full) {
    const int count = PlayedChannels(song);
    for (int c = 0; c < count; ++c) LaterCell(song, &full->channels[c]);
}
