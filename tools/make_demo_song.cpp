// Writes the demo song: synthesises its instruments and turns the score of
// demo_song.h into patterns. Usage: make-demo-song OUT.xm
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/demo_song.h"
#include "tools/xm_writer.h"

namespace {

using namespace demo;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "make-demo-song: %s\n", what.c_str());
    std::exit(1);
}

// ---- Instruments ----------------------------------------------------------

constexpr double PI = 3.14159265358979323846;
constexpr double C4_RATE = 8363;  // values per second of a sample played at C-4 unshifted
constexpr double C4_HZ = 261.6255653;

// Sets relative note and finetune so that a C-4 plays the sample at `rate`
// values per second.
void PlayAt(xm::SampleSpec& sample, double rate) {
    double semitones = 12 * std::log2(rate / C4_RATE);
    sample.relativeNote = static_cast<std::int8_t>(std::lround(semitones));
    sample.finetune = static_cast<std::int8_t>(std::lround((semitones - sample.relativeNote) * 128));
}

// The waveform scaled so that its largest magnitude is `peak`.
std::vector<int> Scaled(const std::vector<double>& wave, double peak) {
    double largest = 0;
    for (double v : wave) largest = std::max(largest, std::abs(v));
    std::vector<int> values;
    for (double v : wave) values.push_back(static_cast<int>(std::lround(v * peak / largest)));
    return values;
}

// A sample that loops over all of `wave`; one period of the sound lasts
// `period` values (twice the wave for a ping-pong loop) and a C-4 plays it at
// the pitch of C-4.
xm::SampleSpec Looped(const std::vector<double>& wave, bool is16Bit, std::uint8_t loopType, int period) {
    xm::SampleSpec sample;
    sample.is16Bit = is16Bit;
    sample.values = Scaled(wave, is16Bit ? 24000 : 120);
    sample.loopType = loopType;
    sample.loopLength = static_cast<std::uint32_t>(wave.size());
    PlayAt(sample, C4_HZ * period);
    return sample;
}

// Partials k = 1..count of amplitude amp(k) at phase t, as cosines or sines.
template <typename Amp>
double Partials(double t, int count, Amp amp, bool sine) {
    double sum = 0;
    for (int k = 1; k <= count; ++k) sum += amp(k) * (sine ? std::sin(k * t) : std::cos(k * t));
    return sum;
}

// Reproducible white noise in -1..1.
double Noise() {
    static std::uint32_t state = 0x2545f491;
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1 << 23) - 1;
}

// A one-shot drum sound of `seconds`, computed at `rate` values per second
// by sound(t, fraction of the length played).
template <typename Sound>
xm::SampleSpec OneShot(double rate, double seconds, bool is16Bit, Sound sound) {
    std::vector<double> wave;
    for (int i = 0; i < std::lround(rate * seconds); ++i) wave.push_back(sound(i / rate, i / (rate * seconds)));
    xm::SampleSpec sample;
    sample.is16Bit = is16Bit;
    sample.values = Scaled(wave, is16Bit ? 28000 : 120);
    PlayAt(sample, rate);
    return sample;
}

// The waveforms. Pitched ones are tuned so that a C-4 in the score sounds
// as C-4; drums are made at the rate a C-4 plays them.

// Band-limited pulse of 30 % duty, 16-bit, one period of 32 values.
xm::SampleSpec PulseWave() {
    auto amplitude = [](int k) { return std::sin(PI * k * 0.3) / k; };
    std::vector<double> wave;
    for (int i = 0; i < 32; ++i) wave.push_back(Partials(2 * PI * i / 32, 12, amplitude, false));
    return Looped(wave, true, LOOP_FORWARD, 32);
}

// Soft even partials, 16-bit: half a period that the ping-pong loop mirrors
// into the whole one.
xm::SampleSpec PadWave() {
    auto amplitude = [](int k) { return std::pow(k, -1.7); };
    std::vector<double> half;
    for (int i = 0; i < 16; ++i) half.push_back(Partials(PI * i / 15, 8, amplitude, false));
    return Looped(half, true, LOOP_PING_PONG, 32);
}

// Sawtooth of 8 partials, 8-bit, one period of 32 values.
xm::SampleSpec SawWave() {
    auto amplitude = [](int k) { return 1.0 / k; };
    std::vector<double> saw;
    for (int i = 0; i < 32; ++i) saw.push_back(Partials(2 * PI * i / 32, 8, amplitude, true));
    return Looped(saw, false, LOOP_FORWARD, 32);
}

// A 16-bit sine falling from 170 to 48 Hz.
xm::SampleSpec KickSound() {
    double phase = 0;
    return OneShot(C4_RATE / 2, 0.16, true, [&](double t, double done) {
        phase += 2 * PI * (48 + 122 * std::exp(-t / 0.025)) / (C4_RATE / 2);
        return std::sin(phase) * (1 - done) * (1 - done);
    });
}

// 8-bit noise over a short 190 Hz body.
xm::SampleSpec SnareSound() {
    return OneShot(C4_RATE, 0.13, false, [](double t, double done) {
        return 0.7 * Noise() * std::pow(1 - done, 3) + 0.6 * std::sin(2 * PI * 190 * t) * std::exp(-t / 0.03);
    });
}

// A looped burst of 8-bit high-passed noise; the envelope makes the hit.
xm::SampleSpec HatNoise() {
    double previous = 0;
    std::vector<double> hiss;
    for (int i = 0; i < 512; ++i) {
        double next = Noise();
        hiss.push_back(next - previous);
        previous = next;
    }
    xm::SampleSpec hat;
    hat.values = Scaled(hiss, 100);
    hat.loopType = LOOP_FORWARD;
    hat.loopLength = 512;
    PlayAt(hat, C4_RATE * 4);
    return hat;
}

// An instrument: its one sample with the default volume and panning it
// gives a triggered note, its volume envelope (ENVELOPE_ON is added when it
// has points), fadeout per tick after a key-off, and a sine auto-vibrato.
struct Recipe {
    InstrumentName name;
    xm::SampleSpec (*sample)();
    std::uint8_t volume, panning;
    std::vector<EnvelopePoint> envelope;
    std::uint8_t envelopeFlags, sustain, loopStart, loopEnd;
    std::uint16_t fadeout;
    std::uint8_t vibratoSweep, vibratoDepth, vibratoRate;
};

const Recipe RECIPES[] = {
    // name, sample, volume, panning, envelope points, flags, sustain, loop start, loop end,
    // fadeout, vibrato sweep, depth, rate
    // Lead and echo swell to the sustain point, hold it until the key-off and
    // die away, with a vibrato that creeps in.
    {LEAD_SYNTH, PulseWave, 56, 128, {{0, 0}, {2, 64}, {10, 44}, {40, 0}}, ENVELOPE_SUSTAIN, 2, 0, 0, 512, 32, 10, 22},
    {ECHO_SYNTH, PulseWave, 22, 60, {{0, 0}, {2, 64}, {10, 44}, {40, 0}}, ENVELOPE_SUSTAIN, 2, 0, 0, 512, 32, 10, 22},
    // The pad's loop dips on every beat (24 ticks) and swells between; only
    // the fadeout ends it.
    {PAD, PadWave, 40, 128, {{0, 0}, {12, 48}, {24, 30}, {36, 48}}, ENVELOPE_LOOP, 0, 1, 3, 768, 0, 0, 0},
    // A plucked bass, short after a key-off.
    {BASS_SYNTH, SawWave, 36, 128, {{0, 64}, {4, 48}, {30, 36}}, 0, 0, 0, 0, 2048, 0, 0, 0},
    {KICK, KickSound, 64, 128, {}, 0, 0, 0, 0, 0, 0, 0, 0},
    {SNARE, SnareSound, 44, 128, {}, 0, 0, 0, 0, 0, 0, 0, 0},
    {HAT, HatNoise, 40, 128, {{0, 64}, {2, 30}, {10, 0}}, 0, 0, 0, 0, 0, 0, 0, 0},
};

std::vector<xm::InstrumentSpec> Instruments() {
    std::vector<xm::InstrumentSpec> list(std::size(RECIPES));
    for (const Recipe& recipe : RECIPES) {
        xm::SampleSpec sample = recipe.sample();
        sample.volume = recipe.volume;
        sample.panning = recipe.panning;
        xm::InstrumentSpec& instrument = list[recipe.name - 1] = xm::SingleSampleInstrument(sample);
        instrument.volumeEnvelope = recipe.envelope;
        if (!recipe.envelope.empty()) instrument.volumeEnvelopeType = ENVELOPE_ON | recipe.envelopeFlags;
        instrument.volumeSustainPoint = recipe.sustain;
        instrument.volumeLoopStart = recipe.loopStart;
        instrument.volumeLoopEnd = recipe.loopEnd;
        instrument.fadeout = recipe.fadeout;
        instrument.vibratoSweep = recipe.vibratoSweep;
        instrument.vibratoDepth = recipe.vibratoDepth;
        instrument.vibratoRate = recipe.vibratoRate;
    }
    return list;
}

// ---- Score ----------------------------------------------------------------

// One parsed token: the cell fields it sets.
struct Token {
    PatternCell cell{};
    bool hasVolume = false, hasEffect = false;
};

int HexDigit(const std::string& token, std::size_t at) {
    const char* digits = "0123456789ABCDEF";
    const char* found = at < token.size() && token[at] ? std::strchr(digits, token[at]) : nullptr;
    if (!found) Fail("bad hex digit in token '" + token + "'");
    return static_cast<int>(found - digits);
}

std::uint8_t Note(const std::string& token) {
    if (token.compare(0, 3, "---") == 0) return 0;
    if (token.compare(0, 3, "===") == 0) return xmfile::FILE_NOTE_KEY_OFF;
    static const char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
    bool octave = token.size() >= 3 && token[2] >= '0' && token[2] <= '7';
    for (int semitone = 0; octave && semitone < 12; ++semitone)
        if (token.compare(0, 2, names + 2 * semitone, 2) == 0)
            return static_cast<std::uint8_t>((token[2] - '0') * 12 + semitone + 1);
    Fail("bad note in token '" + token + "'");
}

Token Parse(const std::string& text) {
    Token token;
    token.cell.note = Note(text);
    for (std::size_t at = 3; at < text.size();) {
        char kind = text[at];
        char sign = at + 1 < text.size() ? text[at + 1] : 0;
        if (kind == ':') {
            token.hasEffect = true;
            token.cell.effect = static_cast<std::uint8_t>(HexDigit(text, at + 1));
            token.cell.parameter = static_cast<std::uint8_t>(HexDigit(text, at + 2) * 16 + HexDigit(text, at + 3));
            at += 4;
            continue;
        }
        token.hasVolume = true;
        if (kind == 'v' && std::isdigit(static_cast<unsigned char>(sign))) {
            char units = at + 2 < text.size() ? text[at + 2] : 0;
            int volume = (sign - '0') * 10 + (units - '0');
            if (!std::isdigit(static_cast<unsigned char>(units)) || volume > 64)
                Fail("bad volume in token '" + text + "'");
            token.cell.volumeColumn = static_cast<std::uint8_t>(0x10 + volume);
            at += 3;
        } else if (kind == 'p' && sign != '+' && sign != '-') {
            token.cell.volumeColumn = static_cast<std::uint8_t>(0xC0 + HexDigit(text, at + 1));
            at += 2;
        } else if ((kind == 'v' || kind == 'p') && (sign == '+' || sign == '-')) {
            int base = kind == 'v' ? (sign == '-' ? 0x60 : 0x70) : (sign == '-' ? 0xD0 : 0xE0);
            token.cell.volumeColumn = static_cast<std::uint8_t>(base + HexDigit(text, at + 2));
            at += 3;
        } else {
            Fail("bad command in token '" + text + "'");
        }
    }
    return token;
}

// Lays a token over one cell: only the fields it names change. A note takes
// the lane's instrument, so that it restarts envelope, fadeout and vibrato.
// Rows past the pattern's end (late echoes) are dropped.
void Put(xm::PatternSpec& pattern, int row, int channel, InstrumentName instrument, const std::string& text) {
    if (row >= pattern.rows) return;
    Token token = Parse(text);
    PatternCell& cell = pattern.cells[static_cast<std::size_t>(row) * CHANNEL_COUNT + channel];
    if (token.cell.note) {
        cell.note = token.cell.note;
        if (token.cell.note != xmfile::FILE_NOTE_KEY_OFF) cell.instrument = static_cast<std::uint8_t>(instrument);
    }
    if (token.hasVolume) cell.volumeColumn = token.cell.volumeColumn;
    if (token.hasEffect) {
        cell.effect = token.cell.effect;
        cell.parameter = token.cell.parameter;
    }
}

std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    for (const char* at = text; *at;) {
        std::size_t length = std::strcspn(at, " \n");
        if (length) words.emplace_back(at, length);
        at += length + (at[length] ? 1 : 0);
    }
    return words;
}

void Lane(xm::PatternSpec& pattern, int channel, InstrumentName instrument, const char* text) {
    std::vector<std::string> tokens = Words(text);
    if (static_cast<int>(tokens.size()) != pattern.rows) Fail(std::string("a lane does not fill its pattern: ") + text);
    for (int row = 0; row < pattern.rows; ++row) Put(pattern, row, channel, instrument, tokens[row]);
}

void DrumLane(xm::PatternSpec& pattern, int channel, const char* text) {
    int row = 0;
    for (const char* at = text; *at; ++at) {
        if (*at == ' ') continue;
        if (*at != '.') {
            const Hit* hit =
                std::find_if(std::begin(HITS), std::end(HITS), [&](const Hit& h) { return h.letter == *at; });
            if (hit == std::end(HITS)) Fail(std::string("unknown drum letter '") + *at + "'");
            Put(pattern, row, channel, hit->instrument, hit->token);
        }
        ++row;
    }
    if (row != pattern.rows) Fail(std::string("a drum lane does not fill its pattern: ") + text);
}

xm::PatternSpec Pattern(const PatternScore& score) {
    xm::PatternSpec pattern;
    pattern.rows = static_cast<std::uint16_t>(score.rows);
    xm::SetCell(pattern, CHANNEL_COUNT, score.rows - 1, CHANNEL_COUNT - 1, {});  // room for every cell

    Lane(pattern, LEAD, LEAD_SYNTH, score.lead);
    // Key-offs first, so that a note of the echo wins over a release that lands
    // on its row. A delayed key-off would restart the note, so releases come
    // on the whole row after.
    std::vector<std::string> lead = Words(score.lead);
    for (int row = 0; row < score.rows; ++row)
        if (lead[row].compare(0, 3, "===") == 0) Put(pattern, row + ECHO_ROWS + 1, ECHO, ECHO_SYNTH, "===");
    char delay[8];
    std::snprintf(delay, sizeof delay, ":ED%X", ECHO_TICKS);
    for (int row = 0; row < score.rows; ++row) {
        std::uint8_t note = Note(lead[row]);
        if (note && note != xmfile::FILE_NOTE_KEY_OFF)
            Put(pattern, row + ECHO_ROWS, ECHO, ECHO_SYNTH, lead[row].substr(0, 3) + delay);
    }

    for (std::size_t bar = 0; bar < score.chords.size(); ++bar) {
        const Chord* chord = std::find_if(std::begin(CHORDS), std::end(CHORDS),
                                          [&](const Chord& c) { return std::strcmp(c.name, score.chords[bar]) == 0; });
        if (chord == std::end(CHORDS)) Fail(std::string("unknown chord ") + score.chords[bar]);
        for (int pad = 0; pad < 3; ++pad)
            Put(pattern, static_cast<int>(bar) * ROWS_PER_BAR, PAD1 + pad, PAD,
                std::string(chord->notes[pad]) + PAD_PANNING[pad]);
    }
    Lane(pattern, BASS, BASS_SYNTH, score.bass);
    DrumLane(pattern, DRUMS, score.drums);
    DrumLane(pattern, HATS, score.hats);
    for (const Touch& touch : score.touches)
        for (int row = touch.firstRow; row <= touch.lastRow; ++row)
            Put(pattern, row, touch.channel, NO_INSTRUMENT, touch.token);
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-song OUT.xm\n");
        return 2;
    }
    xm::SongSpec song;
    song.channels = CHANNEL_COUNT;
    song.speed = SPEED;
    song.bpm = BPM;
    song.restartPosition = RESTART_POSITION;
    song.orders.assign(ORDERS.begin(), ORDERS.end());
    for (const PatternScore& score : PATTERNS) song.patterns.push_back(Pattern(score));
    song.instruments = Instruments();

    std::vector<std::uint8_t> bytes = xm::WriteXm(song);
    // The writer gives every song the same name; the demo has its own, in the
    // 20 bytes after the ID text.
    char name[20] = {};
    std::strncpy(name, SONG_NAME, sizeof name);
    std::copy(std::begin(name), std::end(name), bytes.begin() + 17);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
