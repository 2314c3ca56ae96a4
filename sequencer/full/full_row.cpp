// The full mode's row tick: the cell's note and instrument, the volume
// column and the effects that act once at the start of a row, in the order
// and with the quirks of Fasttracker 2.
#include <algorithm>

#include "sequencer/clock.h"
#include "sequencer/commands.h"
#include "sequencer/full/full.h"
#include "sequencer/full/full_effects.h"
#include "sequencer/full/full_envelope.h"
#include "sequencer/full/periods.h"
#include "sequencer/sequencer.h"

namespace {


const Instrument* InstrumentNumbered(const Song* song, int number) {
    if (number < 1 || number > song->instrumentCount) return &NullInstrument;
    return &song->instruments[number - 1];
}

// Tone portamento with a note: the note becomes the target, worked out with
// the current sample's relative note and finetune, not the new one's, on
// that finetune's grid.
void AimPortamento(const Song* song, FullChannel* channel, const PatternCell& cell) {
    if (cell.note == NOTE_KEY_OFF) {
        ReleaseNote(channel);
    } else if (cell.note != 0) {
        const int note = cell.note - 1 + channel->relativeNote;
        if (note >= 0 && note < PLAYABLE_NOTES) {
            channel->targetPeriod = NoteGridPeriod(LinearPeriods(song), note, channel->finetune);
            channel->portaDirection = channel->targetPeriod == channel->basePeriod ? 0
                                      : channel->targetPeriod > channel->basePeriod ? 1
                                                                                    : 2;
        }
    }
    if (cell.instrument != 0) {
        ResetVolumes(channel);
        if (cell.note != NOTE_KEY_OFF) RestartInstrument(channel);
    }
}

void RowVolumeColumn(FullChannel* channel, std::uint8_t volumeByte) {
    const int x = LowNibble(volumeByte);
    if (IsSetVolume(volumeByte)) {
        SetChannelVolume(channel, volumeByte - VOLUME_SET_LOWEST);
        return;
    }
    switch (HighNibble(volumeByte)) {
        case VOLUME_FINE_SLIDE_DOWN: SetChannelVolume(channel, channel->baseVolume - x); break;
        case VOLUME_FINE_SLIDE_UP: SetChannelVolume(channel, channel->baseVolume + x); break;
        case VOLUME_VIBRATO_SPEED: channel->vibratoSpeed = static_cast<std::uint8_t>(x << 2); break;
        case VOLUME_VIBRATO:
            if (x != 0) channel->vibratoDepth = static_cast<std::uint8_t>(x);
            break;
        case VOLUME_SET_PANNING: channel->panning = x << 4; break;
        default: break;
    }
}

void PatternLoop(const Song* song, FullSong* flow, FullChannel* channel, int count) {
    if (count == 0) {
        channel->loopRow = song->row;
        return;
    }
    if (channel->loopCount == 0) {
        channel->loopCount = count;
    } else if (--channel->loopCount == 0) {
        return;
    }
    flow->breakRow = channel->loopRow;
    flow->loopJump = true;
}

void RowExtended(const Song* song, FullSong* flow, FullChannel* channel, std::uint8_t parameter) {
    const int x = LowNibble(parameter);
    switch (HighNibble(parameter)) {
        case EXTENDED_FINE_PORTAMENTO_UP:
            MoveBasePeriod(channel, -4 * Remembered(&channel->fineUpMemory, static_cast<std::uint8_t>(x)));
            break;
        case EXTENDED_FINE_PORTAMENTO_DOWN:
            MoveBasePeriod(channel, 4 * Remembered(&channel->fineDownMemory, static_cast<std::uint8_t>(x)));
            break;
        case EXTENDED_GLISSANDO: channel->glissando = static_cast<std::uint8_t>(x); break;
        case EXTENDED_VIBRATO_WAVEFORM:
            channel->waveControl = static_cast<std::uint8_t>((channel->waveControl & 0xf0) | x);
            break;
        case EXTENDED_PATTERN_LOOP: PatternLoop(song, flow, channel, x); break;
        case EXTENDED_TREMOLO_WAVEFORM:
            channel->waveControl = static_cast<std::uint8_t>((channel->waveControl & 0x0f) | (x << 4));
            break;
        case EXTENDED_FINE_VOLUME_UP:
            SetChannelVolume(channel, channel->baseVolume + Remembered(&channel->fineVolumeUpMemory, static_cast<std::uint8_t>(x)));
            break;
        case EXTENDED_FINE_VOLUME_DOWN:
            SetChannelVolume(channel,
                          channel->baseVolume - Remembered(&channel->fineVolumeDownMemory, static_cast<std::uint8_t>(x)));
            break;
        case EXTENDED_NOTE_CUT:
            if (x == 0) SetChannelVolume(channel, 0);
            break;
        case EXTENDED_PATTERN_DELAY:
            // Of several delays on a row the last channel's counts.
            if (flow->delayRepeats == 0) flow->patternDelay = x;
            break;
        default: break;
    }
}

// Effects that act on the row tick. Fine slides and the like act here
// only; the sliding effects keep to the later ticks.
void RowEffects(Song* song, FullSong* flow, FullChannel* channel, const PatternCell& cell) {
    const std::uint8_t parameter = cell.parameter;
    switch (cell.effect) {
        case EFFECT_SET_PANNING: channel->panning = parameter; break;
        case EFFECT_POSITION_JUMP:
            flow->jumpOrder = parameter;
            flow->breakRow = 0;
            flow->jump = true;
            break;
        case EFFECT_SET_VOLUME: SetChannelVolume(channel, parameter); break;
        case EFFECT_PATTERN_BREAK:
            flow->breakRow = HighNibble(parameter) * 10 + LowNibble(parameter);
            flow->jump = true;
            break;
        case EFFECT_EXTENDED: RowExtended(song, flow, channel, parameter); break;
        case EFFECT_SPEED_TEMPO:
            if (parameter >= SPEED_TEMPO_LOWEST_BPM) SetTempoBpm(song, parameter);
            else if (parameter != 0) song->speed = parameter;
            break;
        case EFFECT_GLOBAL_VOLUME: song->globalVolume = std::min<std::int32_t>(parameter, VOLUME_MAX); break;
        case EFFECT_ENVELOPE_POSITION: {
            const Instrument* instrument = channel->instrument;
            if (instrument->volumeEnvelopeType & ENVELOPE_ON)
                SetEnvelopeTick(&channel->volumeEnvelope, VolumeShape(instrument), parameter);
            // The tracker asks the volume envelope's sustain flag for the
            // panning envelope too.
            if (instrument->volumeEnvelopeType & ENVELOPE_SUSTAIN)
                SetEnvelopeTick(&channel->panningEnvelope, PanningShape(instrument), parameter);
            break;
        }
        case EFFECT_MULTI_RETRIGGER:
            // The row tick counts too, with a note or without (an instrument
            // number, but beside a key-off, has cleared the count), unless
            // the volume column sets the volume.
            if (!IsSetVolume(cell.volumeColumn)) MultiRetrigger(song, channel, parameter);
            break;
        case EFFECT_EXTRA_FINE_PORTAMENTO: {
            const std::uint8_t x = static_cast<std::uint8_t>(LowNibble(parameter));
            if (HighNibble(parameter) == EXTRA_FINE_PORTAMENTO_UP)
                MoveBasePeriod(channel, -Remembered(&channel->extraFineUpMemory, x));
            else if (HighNibble(parameter) == EXTRA_FINE_PORTAMENTO_DOWN)
                MoveBasePeriod(channel, Remembered(&channel->extraFineDownMemory, x));
            break;
        }
        default: break;
    }
}

bool IsVibrato(std::uint8_t effect) { return effect == EFFECT_VIBRATO || effect == EFFECT_VIBRATO_VOLUME_SLIDE; }

// One channel's cell on the row tick.
void RowCell(Song* song, FullSong* flow, FullChannel* channel, const PatternCell& cell) {
    // The pitch an arpeggio or a vibrato left returns when it ends.
    const PatternCell& last = channel->cell;
    if ((last.effect == EFFECT_ARPEGGIO && last.parameter != 0) || (IsVibrato(last.effect) && !IsVibrato(cell.effect)))
        channel->outPeriod = channel->basePeriod;
    channel->cell = cell;
    if (cell.instrument != 0) channel->instrumentNumber = cell.instrument;

    const bool extended = cell.effect == EFFECT_EXTENDED;
    // A note delay takes the whole cell to its tick.
    if (extended && HighNibble(cell.parameter) == EXTENDED_NOTE_DELAY && LowNibble(cell.parameter) != 0) return;
    // E90 plays the cell's note, or retriggers the current one, whatever
    // else the cell holds.
    const bool plain = !(extended && cell.parameter == (EXTENDED_RETRIGGER << 4));

    const bool portaColumn = HighNibble(cell.volumeColumn) == VOLUME_TONE_PORTAMENTO;
    const bool portaEffect =
        cell.effect == EFFECT_TONE_PORTAMENTO || cell.effect == EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE;
    if (plain && (portaColumn || portaEffect)) {
        if (portaColumn && LowNibble(cell.volumeColumn) != 0)
            channel->tonePortaSpeed = LowNibble(cell.volumeColumn) << 6;
        else if (cell.effect == EFFECT_TONE_PORTAMENTO && cell.parameter != 0)
            channel->tonePortaSpeed = cell.parameter << 2;
        AimPortamento(song, channel, cell);
    } else if (plain && cell.effect == EFFECT_KEY_OFF && cell.parameter == 0) {
        ReleaseNote(channel);
        if (cell.instrument != 0) ResetVolumes(channel);
    } else if (plain && cell.note == 0) {
        if (cell.instrument != 0) {
            ResetVolumes(channel);
            RestartInstrument(channel);
        }
    } else {
        if (cell.note == NOTE_KEY_OFF) ReleaseNote(channel);
        else StartFullNote(song, channel, cell.note, cell.effect, cell.parameter);
        if (cell.instrument != 0) {
            ResetVolumes(channel);
            if (cell.note != NOTE_KEY_OFF) RestartInstrument(channel);
        }
    }
    RowVolumeColumn(channel, cell.volumeColumn);
    RowEffects(song, flow, channel, cell);
}

}  // namespace

void StartFullNote(const Song* song, FullChannel* channel, int note, std::uint8_t effect, std::uint8_t parameter) {
    if (note == NOTE_KEY_OFF) {
        ReleaseNote(channel);
        return;
    }
    const Instrument* instrument = InstrumentNumbered(song, channel->instrumentNumber);
    channel->instrument = instrument;
    if (note != 0) channel->sample = SampleForNote(instrument, std::min(note, NOTE_MAP_SIZE) - 1);
    const Sample* sample = channel->sample;
    channel->relativeNote = sample->relativeNote;
    // Counted from 1 as in the cells; the relative note may take a note out
    // of the table, which leaves it unplayed, or to 0, which plays it at the
    // period it had.
    const int played = note == 0 ? 0 : note + sample->relativeNote;
    if (played < 0 || played >= PLAYABLE_NOTES) return;

    channel->sampleVolume = sample->volume;
    channel->samplePanning = sample->panning;
    channel->finetune = effect == EFFECT_EXTENDED && HighNibble(parameter) == EXTENDED_FINETUNE
                            ? static_cast<std::int8_t>((LowNibble(parameter) << 4) - 128)
                            : sample->finetune;
    if (played != 0) {
        channel->basePeriod = NoteFinetunePeriod(LinearPeriods(song), played - 1, channel->finetune);
        channel->outPeriod = channel->basePeriod;
    }
    channel->requests |= REQUEST_TRIGGER;
    channel->startOffset = 0;
    if (effect == EFFECT_SAMPLE_OFFSET) channel->startOffset = std::uint32_t{Remembered(&channel->offsetMemory, parameter)} << 8;
}

void ResetVolumes(FullChannel* channel) {
    SetChannelVolume(channel, channel->sampleVolume);
    channel->panning = channel->samplePanning;
}

void RestartInstrument(FullChannel* channel) {
    if (!(channel->waveControl & 0x04)) channel->vibratoPosition = 0;
    if (!(channel->waveControl & 0x40)) channel->tremoloPosition = 0;
    channel->retrigCount = 0;
    channel->tremorState = 0;
    channel->sustained = true;
    const Instrument* instrument = channel->instrument;
    if (instrument->volumeEnvelopeType & ENVELOPE_ON) RestartEnvelope(&channel->volumeEnvelope);
    if (instrument->panningEnvelopeType & ENVELOPE_ON) RestartEnvelope(&channel->panningEnvelope);
    // The tracker's fadeout goes up to 0xFFF (doubled on the loader's scale).
    channel->fadeoutSpeed = std::min<std::int32_t>(instrument->fadeout, 0xfff * 2);
    channel->fadeout = FADEOUT_START;
    if (instrument->vibratoDepth != 0) {
        channel->autoVibPosition = 0;
        if (instrument->vibratoSweep != 0) {
            channel->autoVibDepth = 0;
            channel->autoVibSweep = (std::int32_t{instrument->vibratoDepth} << 8) / instrument->vibratoSweep;
        } else {
            channel->autoVibDepth = std::int32_t{instrument->vibratoDepth} << 8;
            channel->autoVibSweep = 0;
        }
    }
}

void ReleaseNote(FullChannel* channel) {
    channel->sustained = false;
    const Instrument* instrument = channel->instrument;
    // The panning envelope's count falls back only while that envelope is
    // off, as the tracker has it.
    if (!(instrument->panningEnvelopeType & ENVELOPE_ON))
        ReleaseEnvelope(&channel->panningEnvelope, PanningShape(instrument));
    if (instrument->volumeEnvelopeType & ENVELOPE_ON) ReleaseEnvelope(&channel->volumeEnvelope, VolumeShape(instrument));
    else SetChannelVolume(channel, 0);
}

void FullRowTick(Song* song, FullPlayback* full) {
    const PatternCell* cells = CurrentRowCells(song);
    const int count = PlayedChannels(song);
    for (int c = 0; c < count; ++c) RowCell(song, &full->flow, &full->channels[c], cells[c]);
}
