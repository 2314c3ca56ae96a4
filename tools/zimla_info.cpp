// zimla info: a song's header, and everything in it that this player does
// not play, so that a musician knows what to change.
//
// The played cells are walked in play order (order entries 0 .. song length
// - 1) and every effect and volume-column command the sequencer ignores is
// counted with its first place. What the loader bent to fit the model shows
// as a difference between the values the file declares and the values that
// were loaded, so the file's structures are walked once more the way the
// loader reads them.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "player/source.h"
#include "sequencer/commands.h"
#include "tools/zimla_tool.h"

namespace {

// The counting rules told here are kept by Place, by DeclareCell and by the places built in
// Limits; a change to one needs the others changed too.
constexpr const char* INFO_USAGE =
    "Usage: zimla info [SONG.xm] [--compact]\n"
    "Shows the song's header, the length of a pass and a table of what the mode\n"
    "does not play: ignored effects and volume-column commands (with --compact,\n"
    "panning envelopes too), and every value the player had to limit, each with\n"
    "its count and first place. Orders and rows count from 0, channels,\n"
    "instruments and samples from 1. With --compact, what the full mode plays is\n"
    "marked \"--full plays it\". Without SONG.xm, the built-in demo song.\n"
    "\n"
    "  -c, --compact  the compact mode's pass and what it does not play, not the\n"
    "                 full mode's (--full, the default)\n"
    "  -h, --help   show this help\n";

using namespace xmfile;

// Lengths stay in bytes here, while the loaded Sample counts in values; Limits converts them
// before it compares.
struct DeclaredSample {
    std::uint32_t length, loopStart, loopLength;  // bytes, as in the file
    // Bits 0 and 1 give the loop kind, and bit 4 marks 16-bit data, where one value takes two
    // bytes.
    std::uint8_t type;
    std::string name;
};

// An instrument's fields as they stand in the file, to be held against the loaded Instrument of
// the same index. Samples are kept in file order, so sample s here is sample s there.
struct DeclaredInstrument {
    std::uint16_t sampleCount;
    std::uint8_t volumePoints;
    std::uint8_t volumeSustain, volumeLoopStart, volumeLoopEnd;
    std::uint8_t volumeType;
    std::vector<DeclaredSample> samples;
    std::string name;
};

// One line of the table: what is not played, how often, and where first.
struct Finding {
    // The text shown in the table. A finding can be set up with its text and a count of 0; it
    // reaches the table once something has been counted.
    std::string what;
    long count = 0;
    // Set while the count is still 0 and then left alone, so it names the first place met in the
    // walk.
    std::string first;
};

// Starts with its own separator because it is appended straight to a finding's text.
constexpr const char* FULL_PLAYS_IT = "; --full plays it";

// The values the file declares, before the loader limited them, as the
// loader's walk finds them in the mode.
struct DeclaredSong {
    std::uint16_t songLength, restartPosition, channels, patterns, instruments, bpm;
    // Filled in walk order, so the index is the pattern's number.
    std::vector<std::uint16_t> rows;           // of the stored patterns the loader keeps
    // Note values 98..254, which no note map covers.
    Finding droppedNotes{"note values 98 to 254: dropped (no instrument maps them)", 0, {}};
    std::vector<DeclaredInstrument> instrumentHeaders;  // those that begin inside the image
    // Borrowed from the image, not copied: the image's bytes must outlive the walk and not be
    // resized during it, since DeclareInstrument reads the names through this pointer.
    const std::vector<std::uint8_t>* bytes;
    // Holds the walk's result and, for a refusal, the count and the instrument that RefusalReason
    // puts into words.
    XmWalk walk;
    // The first pattern whose header states more than the usual 9 bytes,
    // where the modes part ways; -1 for none.
    int statedPattern = -1;
    // Means something only while statedPattern is not negative.
    std::uint32_t statedLength = 0;
};

// Called by the walk with the header. It returns LOADED, as the other callbacks here do, because
// they record and refuse nothing themselves. The channel count stored here is what DeclareCell
// divides by, so the header has to come before the cells.
LoadResult DeclareHeader(void* context, const XmHeader& header) {
    DeclaredSong* declared = static_cast<DeclaredSong*>(context);
    declared->songLength = header.songLength;
    declared->restartPosition = header.restartPosition;
    declared->channels = header.channels;
    declared->patterns = header.patterns;
    declared->instruments = header.instruments;
    declared->bpm = header.bpm;
    return LoadResult::LOADED;
}

LoadResult DeclarePattern(void* context, const XmPattern& pattern) {
    DeclaredSong* declared = static_cast<DeclaredSong*>(context);
    // Patterns beyond the stored ones are left out of `rows`, yet their headers are still checked
    // below, because a longer header moves whatever follows it in either case.
    if (pattern.index < MAX_STORED_PATTERNS) declared->rows.push_back(pattern.rows);
    if (declared->statedPattern < 0 && pattern.statedLength > PATTERN_HEADER_BYTES) {
        declared->statedPattern = pattern.index;
        declared->statedLength = pattern.statedLength;
    }
    return LoadResult::LOADED;
}

// The index counts cells through the pattern row by row. With 4 channels, index 9 is row 9 / 4 = 2
// and channel 9 % 4 + 1 = 2.
void DeclareCell(void* context, const XmPattern& pattern, std::int64_t index, const std::uint8_t fields[CELL_BYTES]) {
    DeclaredSong* declared = static_cast<DeclaredSong*>(context);
    const std::uint8_t note = fields[0];
    // The count sits last in the condition, so it grows for dropped notes alone, and the text is
    // built just for the first of them.
    if (note > FILE_NOTE_KEY_OFF && note != NOTE_KEY_OFF && declared->droppedNotes.count++ == 0)
        declared->droppedNotes.first = "pattern " + std::to_string(pattern.index) + ", row " +
                                       std::to_string(index / declared->channels) + ", channel " +
                                       std::to_string(index % declared->channels + 1);
}

LoadResult DeclareInstrument(void* context, const XmInstrument& instrument) {
    DeclaredSong* declared = static_cast<DeclaredSong*>(context);
    const std::vector<std::uint8_t>& bytes = *declared->bytes;
    // An instrument that would start past the image's end has no bytes to show. Leaving it out
    // makes this list shorter than the song's, which Limits has to allow for.
    if (instrument.offset >= static_cast<std::int64_t>(bytes.size())) return LoadResult::LOADED;
    const std::uint8_t* fields = instrument.header;
    DeclaredInstrument header{};
    // Names are read from the image by offset, as Text stops where a cut file does.
    header.name = Text(bytes, instrument.offset + INSTRUMENT_NAME, INSTRUMENT_NAME_BYTES);
    header.sampleCount = instrument.sampleCount;
    header.volumePoints = fields[INSTRUMENT_VOLUME_POINTS];
    header.volumeSustain = fields[INSTRUMENT_VOLUME_SUSTAIN];
    header.volumeLoopStart = fields[INSTRUMENT_VOLUME_LOOP_START];
    header.volumeLoopEnd = fields[INSTRUMENT_VOLUME_LOOP_END];
    header.volumeType = fields[INSTRUMENT_VOLUME_TYPE];
    for (int s = 0; s < instrument.sampleCount; ++s) {
        const XmSample& sample = instrument.samples[s];
        header.samples.push_back({sample.length, sample.loopStart, sample.loopLength, sample.type,
                                  Text(bytes, sample.offset + SAMPLE_NAME, SAMPLE_NAME_BYTES)});
    }
    declared->instrumentHeaders.push_back(header);
    return LoadResult::LOADED;
}

// Walks the image as the loader reads it in the mode.
DeclaredSong ReadDeclared(const std::vector<std::uint8_t>& bytes, PlayMode mode) {
    // Zeroed first, so a walk that is refused before the header callback leaves plain zeros in the
    // header fields.
    DeclaredSong declared{};
    declared.bytes = &bytes;
    // A memory source over the same bytes, so the walk gets its input the way the loader does. The
    // source and the visitor point to locals and are done with before the function returns.
    Source source{&memorySourceOps, {static_cast<std::int32_t>(bytes.size()), 0, nullptr, 0}};
    source.ops->open(&source.state, bytes.data());
    // The callbacks stand in XmVisitor's field order; the null one is a callback this walk has no
    // use for.
    const XmVisitor visitor{&declared, DeclareHeader, DeclarePattern, DeclareCell, nullptr, DeclareInstrument};
    declared.walk = WalkXm(InputOf(&source), PatternHeadersOf(mode), visitor);
    source.ops->close(&source.state, nullptr);
    return declared;
}

// Takes the channel counted from 0 and shows it from 1: channel 0 becomes "channel 1". Order and
// row are shown as they are.
std::string Place(int order, int row, int channel) {
    return "order " + std::to_string(order) + ", row " + std::to_string(row) + ", channel " +
           std::to_string(channel + 1);
}

// Effects as trackers write them: one digit or letter, then the parameter.
char EffectLetter(int effect) { return static_cast<char>(effect < 10 ? '0' + effect : 'A' + effect - 10); }

// The findings from the played cells, keyed so that effects come in number
// order and volume-column commands after them.
// Calls visit(order, row, channel, cell) for every cell of the played order
// entries, in play order.
void ForEachPlayedCell(const Song& song, const auto& visit) {
    // Follows the order table straight through, not the song's jumps, breaks or loops. A pattern
    // named by two orders is visited twice, so counts made from this are per order entry, not per
    // stored cell.
    for (int order = 0; order < song.songLength; ++order) {
        // Cells lie row after row: with 8 channels, row 3, channel 2 is cell 3 * 8 + 2 = 26.
        const PatternSlot& pattern = song.patterns[song.orderTable[order]];
        for (int row = 0; row < pattern.rowCount; ++row)
            for (int channel = 0; channel < song.channelCount; ++channel)
                visit(order, row, channel, pattern.cells[row * song.channelCount + channel]);
    }
}

// Gathers the commands whose flag for the mode is off. The map's key decides the table's order,
// and cells with the same key share one line.
std::map<int, Finding> IgnoredCommands(const Song& song, PlayMode mode) {
    // A pointer to the Command member that says whether this mode plays it, so the loop below is
    // the same for both modes.
    const bool Command::*plays = ModeOpsOf(mode)->plays;
    // Marked where the compact mode leaves out what the full mode plays.
    auto fullPlays = [&](const Command& command) { return mode == PlayMode::COMPACT && command.full ? FULL_PLAYS_IT : ""; };
    std::map<int, Finding> found;
    auto count = [&](int key, const std::string& what, int order, int row, int channel) {
        // A new key creates an entry with count 0. The first hit then replaces it with the text
        // and a count of 1; later hits add to the count and leave the text and place alone.
        Finding& finding = found[key];
        if (finding.count++ == 0) finding = {what, 1, Place(order, row, channel)};
    };
    ForEachPlayedCell(song, [&](int order, int row, int channel, const PatternCell& cell) {
        if (const Command& effect = EffectCommand(cell.effect, cell.parameter); !(effect.*plays)) {
            // These two effects hold a sub-command in the parameter's high digit, so each
            // sub-command gets a line of its own instead of one line for the whole effect.
            bool sub = cell.effect == EFFECT_EXTENDED || cell.effect == EFFECT_EXTRA_FINE_PORTAMENTO;
            std::string label = cell.effect < EFFECT_COUNT ? std::string(1, EffectLetter(cell.effect)) : "effect ";
            if (cell.effect >= EFFECT_COUNT) label += std::to_string(cell.effect);
            else if (sub) label += std::string(1, EffectLetter(HighNibble(cell.parameter))) + "x";
            else label += "xx";
            // The effect's number goes above the sub-command's digit: effect 14 with parameter
            // 0x93 gets key 14 << 8 | 9 = 0xE09 and the label "E9x". Without a sub-command the low
            // part is 0.
            count(cell.effect << 8 | (sub ? HighNibble(cell.parameter) : 0),
                  "effect " + label + " " + effect.name + fullPlays(effect), order, row, channel);
        }
        if (const Command& volume = VolumeCommand(cell.volumeColumn); !(volume.*plays)) {
            // Reported by range: below the volumes, above them, or the command's sixteen values.
            char range[32];
            std::snprintf(range, sizeof range, "%02X-%02X", volume.lowest, volume.highest);
            // Keyed by the range's lowest value, so every value of one command adds to the same
            // line. The bit 0x10000 lies above the key of an effect number that fits in a byte,
            // which puts these lines after the effects.
            count(0x10000 | volume.lowest, std::string("volume column ") + range + " " + volume.name + fullPlays(volume),
                  order, row, channel);
        }
    });
    return found;
}

// What the loader limited or dropped, and what the player plays otherwise
// than written.
std::vector<Finding> Limits(const Song& song, const DeclaredSong& declared, const SongImage& image, PlayMode mode) {
    // The findings are added in the order the table shows them: header, patterns, notes,
    // instruments and samples, then the cut end. Most come from comparing a declared value with
    // the loaded one, so `declared` must be read from the same image and in the same mode as the
    // song.
    const bool full = mode == PlayMode::FULL;
    std::vector<Finding> found;
    auto add = [&](std::string what, long count, std::string first) { found.push_back({what, count, first}); };
    if (!full && !(song.flags & SONG_LINEAR_FREQUENCIES))
        add(std::string("amiga frequency table: played as linear") + FULL_PLAYS_IT, 1, "header");
    // A difference means the loader limited the value; the line shows both, the file's and the one
    // that is played.
    if (declared.songLength != song.songLength)
        add("song length " + std::to_string(declared.songLength) + ": played as " + std::to_string(song.songLength), 1,
            "header");
    if (declared.restartPosition != song.restartPosition)
        add("restart position " + std::to_string(declared.restartPosition) + " beyond the song: restarts at " +
                std::to_string(song.restartPosition),
            1, "header");
    // Read as a signed 16-bit number, a BPM of 32768 or more is negative: 40000 becomes -25536.
    if (static_cast<std::int16_t>(song.defaultBpm) < 0)
        add("BPM " + std::to_string(declared.bpm) + " out of range: every tick lasts one frame", 1, "header");
    // Counts what lies beyond the limit: 300 declared patterns with 256 stored give 44. The
    // instruments below are counted the same way.
    if (declared.patterns > MAX_STORED_PATTERNS)
        add("patterns from 256 on: dropped (no order entry can name them)", declared.patterns - MAX_STORED_PATTERNS,
            "pattern 256");
    if (declared.instruments > MAX_INSTRUMENTS)
        add("instruments from 129 on: dropped (no cell can name them)", declared.instruments - MAX_INSTRUMENTS,
            "instrument 129");

    // Tallied apart and added after the loop, so each kind takes one line however many patterns it
    // covers.
    Finding emptyPatterns{"patterns of 0 rows: played as 1 empty row", 0, {}}, longPatterns{"rows from 256 on: dropped", 0, {}};
    for (std::size_t p = 0; p < declared.rows.size(); ++p) {
        // A pattern is in at most one of the two groups; null means its row count was kept as it
        // is.
        Finding* finding = declared.rows[p] == 0 ? &emptyPatterns : declared.rows[p] > MAX_ROWS ? &longPatterns : nullptr;
        if (finding && finding->count++ == 0) finding->first = "pattern " + std::to_string(p);
    }
    for (const Finding* finding : {&emptyPatterns, &longPatterns})
        if (finding->count) found.push_back(*finding);
    if (declared.droppedNotes.count) found.push_back(declared.droppedNotes);

    // One tally for each kind of change, filled over the instruments below and added after the
    // loop in an order of its own.
    Finding panning{std::string("panning envelope: not played") + FULL_PLAYS_IT, 0, {}}, envelopes{"volume envelope points beyond 12: not played", 0, {}},
        envelopeParts{"volume envelope sustain or loop beyond its points: off", 0, {}},
        shortSamples{"sample data missing from the file: cut to what it holds", 0, {}},
        cutLoops{"sample loop beyond the sample's end: cut at the end", 0, {}},
        lostLoops{"sample loop starting at or beyond the sample's end: not looped", 0, {}};
    // Counts a hit and keeps the first place, so a tally that stays at 0 has no place and is not
    // shown.
    auto note = [](Finding& finding, const std::string& where) {
        if (finding.count++ == 0) finding.first = where;
    };
    for (int i = 0; i < song.instrumentCount; ++i) {
        const Instrument& instrument = song.instruments[i];
        std::string where = "instrument " + std::to_string(i + 1);
        // Needs the loaded instrument alone, so it comes before the test that skips instruments
        // without a declared header.
        if (instrument.panningEnvelopeType & ENVELOPE_ON) note(panning, where);
        if (i >= static_cast<int>(declared.instrumentHeaders.size())) continue;
        const DeclaredInstrument& header = declared.instrumentHeaders[i];
        // Too many points hides the sustain and loop finding for the same instrument. From 2
        // points up, a loaded type that differs from the file's shows that the loader switched a
        // part off; with fewer points a difference is not reported.
        if (header.volumePoints > ENVELOPE_POINTS) note(envelopes, where);
        else if (header.volumePoints >= 2 && header.volumeType != instrument.volumeEnvelopeType) note(envelopeParts, where);
        // Bounded by both lists, since the loaded instrument may hold another number of samples
        // than the file declares.
        for (std::size_t s = 0; s < header.samples.size() && s < instrument.sampleCount; ++s) {
            const DeclaredSample& file = header.samples[s];
            const Sample& sample = *instrument.samples[s];
            std::string place = where + ", sample " + std::to_string(s + 1);
            // 1 for 16-bit data, 0 for 8-bit: a length of 1000 bytes is then 500 values, the unit
            // of the loaded sample.
            int shift = file.type >> 4 & 1;
            std::uint32_t length = file.length >> shift;
            // Does not end the sample's checks: one sample can count here and as a changed loop
            // too.
            if (sample.length < length) note(shortSamples, place);
            // The loop as the file states it, in values, before any limit.
            std::uint32_t loopStart = (file.loopStart & ~1u) >> shift, loopLength = file.loopLength >> shift;
            // Tested after the shift, so a 16-bit loop of 1 byte is 0 values long and counts as no
            // loop, not as a lost one.
            bool looped = (file.type & 3) != LOOP_NONE && loopLength != 0;
            if (!looped) continue;
            // The file asks for a loop and the loaded sample has none. A loop that is kept counts
            // as cut when it is shorter but starts where the file says: start 80, length 40 loaded
            // as length 20 is one.
            if (sample.loopType == LOOP_NONE) note(lostLoops, place);
            else if (sample.loopLength < loopLength && loopStart == sample.loopStart) note(cutLoops, place);
        }
    }
    // In full mode the panning tally is filled but not shown, as that mode plays those envelopes.
    for (const Finding* finding : {&panning, &envelopes, &envelopeParts, &shortSamples, &cutLoops, &lostLoops})
        if (finding->count && !(full && finding == &panning)) found.push_back(*finding);
    if (!Truncation(image).empty())
        add("the file ends early: what is missing plays as silence", 1, "byte " + std::to_string(image.bytes.size()));
    return found;
}

// Shows the loaded song's values, those the player goes by, and takes the song's and tracker's
// names from the image. The declared song serves just to tell stored patterns from added ones.
void PrintHeader(const SongImage& image, const Song& song, const DeclaredSong& declared, PlayMode mode) {
    int samples = 0;
    for (int i = 0; i < song.instrumentCount; ++i) samples += static_cast<int>(song.instruments[i].sampleCount);
    std::string name = SongName(image.bytes);
    std::printf("Song:            %s\n", name.empty() ? "(no name)" : name.c_str());
    std::string tracker = Text(image.bytes, TRACKER_NAME, TRACKER_NAME_BYTES);
    std::printf("Tracker:         %s\n", tracker.empty() ? "(not named)" : tracker.c_str());
    std::printf("Channels:        %d\n", song.channelCount);
    std::printf("Patterns:        %d", song.patternCount);
    // With 10 patterns stored and 13 loaded, the line reads "13 (10 stored, 3 added empty for the
    // order table)". Patterns past the stored limit are not counted as stored.
    int stored = std::min<int>(declared.patterns, MAX_STORED_PATTERNS);
    if (song.patternCount > stored) std::printf(" (%d stored, %d added empty for the order table)", stored,
                                                song.patternCount - stored);
    std::printf("\nOrders:          %d (song length)\n", song.songLength);
    std::printf("Restart:         %d\n", song.restartPosition);
    std::printf("Instruments:     %d\n", song.instrumentCount);
    std::printf("Samples:         %d\n", samples);
    std::printf("Speed:           %d\n", song.defaultSpeed);
    std::printf("BPM:             %d\n", song.defaultBpm);
    std::printf("Frequency table: %s\n",
                song.flags & SONG_LINEAR_FREQUENCIES ? "linear"
                : mode == PlayMode::FULL                ? "amiga"
                                                        : "amiga (played as linear; --full plays it)");
}

// One pass of the song as the player plays it in the mode, and where it
// goes on.
void PrintLength(ZimlaPlayer* player, PlayMode mode) {
    // Plays the song through without output to measure it, so it needs a loaded player and moves
    // its position. The limit in frames follows from the song's own rate.
    Playback* playback = &player->playback;
    const char* modeName = mode == PlayMode::FULL ? " (full mode)" : " (compact mode)";
    const Song* song = &playback->song;
    const std::int32_t rate = song->rate;
    SongPasses passes = MeasurePasses(playback, MAX_PASS_SECONDS * rate);
    // Past the limit MeasurePasses does not work out where the song goes on, so there is no repeat
    // to describe.
    if (passes.limited) {
        std::printf("Length:          more than an hour for one pass%s\n", modeName);
        return;
    }
    // A repeat lasts the first pass less the part before the restart: 120 s with a restart at 30 s
    // gives "1:30.0 a pass". This text goes by the header's restart position and is replaced below
    // in full mode.
    std::string after = song->restartPosition == 0
                            ? "the start"
                            : "order " + std::to_string(song->restartPosition) + " (restart position), " +
                                  Duration(passes.first - passes.restartAt, rate) + " a pass";
    // The full mode goes on wherever the song jumps back to.
    if (mode == PlayMode::FULL) {
        std::int32_t order = 0, row = 0;
        // Gives the order and row for the text, while the length still comes from restartAt as
        // measured.
        ZimlaRestart(player, &order, &row);
        after = passes.restartAt == 0 ? "the start"
                                      : "order " + std::to_string(order) + ", row " + std::to_string(row) + ", " +
                                            Duration(passes.first - passes.restartAt, rate) + " a pass";
    }
    std::printf("Length:          %s for one pass%s, then the song repeats from %s\n", Duration(passes.first, rate).c_str(),
                modeName, after.c_str());
}

// The names of the instruments and samples, where musicians write their
// credits and messages.
void PrintNames(const DeclaredSong& declared) {
    // Empty names are printed too, so a message written over several names keeps its blank lines.
    // Sample numbers are set further in than the instruments'.
    if (declared.instrumentHeaders.empty()) return;
    std::printf("\nInstrument and sample names:\n");
    for (std::size_t i = 0; i < declared.instrumentHeaders.size(); ++i) {
        const DeclaredInstrument& instrument = declared.instrumentHeaders[i];
        std::printf("%4zu  %s\n", i + 1, instrument.name.c_str());
        for (std::size_t s = 0; s < instrument.samples.size(); ++s)
            std::printf("%9zu  %s\n", s + 1, instrument.samples[s].name.c_str());
    }
}

void PrintFindings(const std::vector<Finding>& findings) {
    if (findings.empty()) {
        std::printf("\nThe player plays everything in this song.\n");
        return;
    }
    // Starts from the heading's own width and grows to the longest text, so the columns line up
    // under the heading even when the findings are short.
    std::size_t width = std::string("Not played as written").size();
    for (const Finding& finding : findings) width = std::max(width, finding.what.size());
    std::printf("\n%-*s  %7s  %s\n", static_cast<int>(width), "Not played as written", "Count", "First");
    for (const Finding& finding : findings)
        std::printf("%-*s  %7ld  %s\n", static_cast<int>(width), finding.what.c_str(), finding.count,
                    finding.first.c_str());
}

}  // namespace

std::string SongName(const std::vector<std::uint8_t>& bytes) {
    // One char more than the longest name, for the closing zero that the conversion to a string
    // needs.
    char name[SONG_NAME_SIZE + 1];
    SongNameOf(bytes.data(), bytes.size(), name);
    return name;
}

// Looks for the same three things the info table marks as played by the full mode: the amiga
// frequency table, panning envelopes and commands. The first two are cheap and return at once,
// before the walk over the cells.
bool FullModePlaysMore(const Song& song) {
    if (!(song.flags & SONG_LINEAR_FREQUENCIES)) return true;
    for (int i = 0; i < song.instrumentCount; ++i)
        if (song.instruments[i].panningEnvelopeType & ENVELOPE_ON) return true;
    // The visitor cannot end the walk early, so the answer is kept in this flag, which stays true
    // once set.
    bool more = false;
    ForEachPlayedCell(song, [&](int, int, int, const PatternCell& cell) {
        for (const Command* command : {&EffectCommand(cell.effect, cell.parameter), &VolumeCommand(cell.volumeColumn)})
            more = more || (command->full && !command->compact);
    });
    return more;
}

// The load result names the kind of refusal but not its numbers, so the image is walked again in
// the same mode to find the count and the instrument. The caller puts the song's label before the
// text.
std::string RefusalReason(const std::vector<std::uint8_t>& bytes, PlayMode mode, LoadResult result) {
    const DeclaredSong declared = ReadDeclared(bytes, mode);
    const XmWalk& walk = declared.walk;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new result. Too many samples breaks out of the switch, as its reason takes more than one
    // sentence part.
    switch (result) {
        case LoadResult::LOADED: return "";
        case LoadResult::NOT_XM: return "not an XM module";
        case LoadResult::CUT_SHORT: return "the file ends inside its header";
        case LoadResult::CHANNELS_OUT_OF_RANGE:
            return std::to_string(walk.refusedCount) + " channels (the player has 1 to 32)";
        case LoadResult::NO_MEMORY: return "not enough memory to load it";
        case LoadResult::TOO_MANY_SAMPLES: break;
    }
    // The walk counts instruments from 0, the message from 1, as the rest of the command does.
    std::string reason = "instrument " + std::to_string(walk.refusedInstrument + 1) + " has " +
                         std::to_string(walk.refusedCount) + " samples (at most 16)";
    // Where a pattern header states more than 9 bytes, the modes find the
    // instruments in different places: say how this one read the file.
    if (declared.statedPattern < 0) return reason;
    const bool full = mode == PlayMode::FULL;
    reason += std::string(", as the ") + (full ? "full" : "compact") + " mode reads the file (pattern " +
              std::to_string(declared.statedPattern) + "'s header states " + std::to_string(declared.statedLength) +
              " bytes; the " + (full ? "full mode goes on where that ends" : "compact mode takes 9") + ")";
    const PlayMode other = full ? PlayMode::COMPACT : PlayMode::FULL;
    // The other mode is suggested after a walk in that mode has gone through, not on a guess. This
    // second walk reads the image alone and leaves the player's song untouched.
    if (ReadDeclared(bytes, other).walk.result == LoadResult::LOADED)
        reason += full ? "; with --compact it loads" : "; without --compact it loads";
    return reason;
}

// Called with the command's name in argv[0]. The mode chosen here goes to the reading, the load,
// the second walk and each report; mixing modes would show differences that the loader did not
// make.
int RunInfo(int argc, char** argv) {
    static const option options[] = {{"full", no_argument, nullptr, 'f'},
                                     {"compact", no_argument, nullptr, 'c'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    PlayMode lengthMode = PlayMode::FULL;
    // Keeps getopt_long from printing its own message, so an unknown option is told once, through
    // UsageError.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "fch", options, nullptr)) != -1;) {
        if (c == 'h') {
            std::fputs(INFO_USAGE, stdout);
            return 0;
        }
        if (c == 'f' || c == 'c') {
            lengthMode = c == 'f' ? PlayMode::FULL : PlayMode::COMPACT;
            continue;
        }
        return UsageError("info", std::string("unknown option '") + argv[optind - 1] + "'");
    }
    // After the options one song at most may be left; a second name is refused before a file is
    // opened.
    if (optind + 1 < argc) return UsageError("info", std::string("unexpected argument '") + argv[optind + 1] + "'");

    // Without a song, the built-in one, as render takes it.
    SongImage image;
    // Static, so the player starts out zeroed and takes no room on the stack.
    static ZimlaPlayer player;
    // Both readers have told the reason by the time they return false, so the exit code is what is
    // left to give. The load below works the same way, and it releases a refused song itself.
    if (optind < argc ? !ReadSongFile(argv[optind], lengthMode, &image) : !ReadEmbeddedSong(&image))
        return EXIT_BAD_INPUT;
    if (!LoadSong(&player, image, lengthMode, DEFAULT_RATE)) return EXIT_BAD_INPUT;
    const Song& song = player.playback.song;
    // Read from the image the song was loaded from, so that declared and loaded values can be
    // compared index by index.
    DeclaredSong declared = ReadDeclared(image.bytes, lengthMode);
    PrintHeader(image, song, declared, lengthMode);
    PrintLength(&player, lengthMode);
    std::vector<Finding> findings;
    // The map is walked by key, which puts effects in number order and volume-column commands
    // after them; the loader's limits are appended below.
    for (auto& [key, finding] : IgnoredCommands(song, lengthMode)) findings.push_back(finding);
    std::vector<Finding> limits = Limits(song, declared, image, lengthMode);
    findings.insert(findings.end(), limits.begin(), limits.end());
    PrintFindings(findings);
    PrintNames(declared);
    // Frees the song, so it must come after the last use of `song`, which is a reference into the
    // player.
    UnloadPlayer(&player);
    return 0;
}
