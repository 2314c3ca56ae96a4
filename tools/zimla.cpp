// The zimla command: renders, plays and describes XM songs through the
// player's own code, so what it writes or plays is what the player does.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <unistd.h>

#include "loader/xm_loader.h"
#include "platform/win32.h"
#include "player/source.h"
#include "sequencer/clock.h"
#include "tools/zimla_play_text.h"
#include "tools/zimla_tool.h"
#include "zimla.h"

namespace {

// The project version, from the build.
constexpr const char* VERSION = ZIMLA_VERSION;

// ShowUsage passes this text to printf as an argument, not as the format, so a percent sign in it
// prints as it stands. Play's options and keys are left out here because ShowUsage appends them
// from their own tables.
constexpr const char* USAGE =
    "Usage: zimla COMMAND [OPTIONS] [SONG.xm]\n"
    "       zimla SONG.xm (plays the song)\n"
    "Renders, plays and describes XM songs with the zimla player.\n"
    "\n"
    "Commands:\n"
    "  render [SONG.xm] -o OUT   write the song as the player renders it (.wav or .raw);\n"
    "                            without a song, the built-in demo song\n"
    "  play [SONG.xm ...]        play the songs in turn on the default audio output\n"
    "  info SONG.xm              show the song's header and what the player does not play\n"
    "  help [COMMAND]            show this help, or the command's\n"
    "\n"
    "Options:\n"
    "  -h, --help                show this help, or a command's help after the command\n"
    "  -V, --version             show the version\n";

// The general help, with play's options and keys from the tables it reads.
void ShowUsage() {
    std::printf("%s\nzimla play (and zimla SONG.xm ...) takes:\n%s\nand, on a terminal, these keys:\n%s", USAGE,
                PlayOptionsHelp().c_str(), KeysHelp().c_str());
}

}  // namespace

// Returns the exit code so that a command can tell the error and leave in one statement, as main
// does with `return Fail(...)`.
int Fail(const std::string& message) {
    std::fprintf(stderr, "zimla: %s\n", message.c_str());
    return EXIT_BAD_INPUT;
}

// The same report for functions that return bool: the caller passes the false on and prints
// nothing more, since the reason is already told.
bool Complain(const std::string& message) {
    Fail(message);
    return false;
}

// The hint names the help that fits: with command "info" it reads 'zimla info --help', with an
// empty command 'zimla --help'. Its exit code differs from Fail's, so a script can tell a wrong
// call from a bad song.
int UsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "zimla: %s (see 'zimla %s--help')\n", message.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return EXIT_USAGE;
}

// Takes the song from raw-data resource 1 of the running program and copies it, so the image owns
// its bytes just as one read from a file does. A missing or empty resource is reported and leaves
// the bytes as they were.
bool ReadEmbeddedSong(SongImage* image) {
    image->label = "embedded song";
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(self, MAKEINTRESOURCEA(1), RT_RCDATA);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, resource)));
    DWORD size = SizeofResource(self, resource);
    if (!data || size == 0) return Complain("this program has no embedded song");
    image->bytes.assign(data, data + size);
    image->held = size;
    return true;
}

// Reads a text field of `width` bytes that may lack a closing zero byte. It stops at a zero, at
// the field's end or at the end of the bytes, so a field in a cut file gives what is there. Bytes
// outside printable ASCII become '?'.
std::string xmfile::Text(const std::vector<std::uint8_t>& bytes, std::int64_t offset, int width) {
    std::string text;
    for (std::int64_t i = offset; i < offset + width && i < static_cast<std::int64_t>(bytes.size()); ++i) {
        std::uint8_t byte = bytes[static_cast<std::size_t>(i)];
        if (byte == 0) break;
        text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
    }
    // For a text of spaces alone find_last_not_of returns npos, and npos + 1 wraps to 0, which
    // gives the empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// ReadImage and ReadDeclared both take the header rule from here, so their walks treat pattern
// headers as the chosen mode does.
PatternHeaders PatternHeadersOf(PlayMode mode) { return ModeOpsOf(mode)->patternHeaders; }

// Loads from an image already in memory and rewinds the player to the mode and rate. A failure is
// told here, so callers just pass the false on. The image's bytes are read again for the refusal's
// reason, so they must still be there after the load.
bool LoadSong(ZimlaPlayer* player, const SongImage& image, PlayMode mode, std::int32_t rate) {
    if (xmfile::Read(image.bytes, 0, 4) != xmfile::ID_TEXT_START) return Complain(image.label + ": not an XM module");
    Song* song = &player->playback.song;
    if (const LoadResult result = LoadFromSource(song, image.bytes.data(), image.bytes.size(), SOURCE_MEMORY, mode);
        result != LoadResult::LOADED) {
        // A refused load may have filled part of the song; releasing it here means the caller has
        // nothing to unload after a false.
        ReleaseSong(song);
        // What a cut header holds explains nothing.
        const std::string reason = image.cutInside == XmPart::HEADER ? Truncation(image) : RefusalReason(image.bytes, mode, result);
        return Complain(image.label + ": the player cannot play this module: " + reason);
    }
    RewindPlayer(player, mode, rate, -1);
    return true;
}

// A cut song still loads, so this is a warning and changes no exit code. It relies on cutInside,
// cutIndex and held as the reading of the file left them.
void WarnIfCut(const SongImage& image) {
    if (std::string cut = Truncation(image); !cut.empty())
        std::fprintf(stderr, "zimla: warning: %s: %s; the rest plays as silence\n", image.label.c_str(), cut.c_str());
}

void SuggestFullMode(const SongImage& image, const Song& song, PlayMode mode) {
    if (mode == PlayMode::COMPACT && FullModePlaysMore(song))
        std::fprintf(stderr, "zimla: %s uses commands the compact mode ignores; without --compact they play\n",
                     image.label.c_str());
}

// Plays the song twice without sound output: ScanPass finds the pass's length, then a tick-by-tick
// run notes the frame at which each order and row first starts. Playback is restarted after both
// runs, so the caller gets it back at the beginning and loses whatever position it had.
SongPasses MeasurePasses(Playback* playback, std::int64_t maxFrames) {
    Song* song = &playback->song;
    constexpr int ROWS = 256;
    SongPasses passes;
    // -1 marks an order the pass does not reach; 0 would be mistaken for the order that starts the
    // song.
    std::fill(std::begin(passes.orderStarts), std::end(passes.orderStarts), -1);
    // One frame more tells a pass that ends at the limit from a longer one.
    passes.first = ScanPass(playback, maxFrames + 1).frames;
    // With maxFrames 100, a pass of 100 frames scans as 100 and is not limited, while a longer one
    // scans as more than 100, is marked limited and is cut to 100 below.
    RestartPlayback(playback);
    passes.limited = passes.first > maxFrames;
    passes.first = std::min(passes.first, maxFrames);
    // One flat table with 256 slots an order: order 2, row 5 is slot 2 * 256 + 5 = 517. Rows above
    // 255 share the last slot, which keeps the index inside the order's part.
    std::vector<std::int64_t> rowStarts(ORDER_TABLE_SIZE * ROWS, -1);
    std::int64_t frames = 0;
    while (frames < passes.first) {
        // Must be read before RunTick, which moves the tick on. The order and row are read after
        // it, when they name the row that was just played.
        bool rowTick = song->tick == 0;
        RunTick(playback);
        std::int64_t& row = rowStarts[static_cast<std::size_t>(song->order * ROWS + std::min(song->row, ROWS - 1))];
        // Keeps the earliest start, so a row played again, as in a pattern loop, does not move it.
        if (rowTick && row < 0) row = frames;
        if (passes.orderStarts[song->order] < 0) passes.orderStarts[song->order] = frames;
        // Added after the tick has run, so a tempo change made by this tick counts in its own
        // length and `frames` above is still the tick's start.
        frames += TickFrames(song);
    }
    // The row the next row tick plays is where the later passes begin.
    if (!passes.limited) {
        // A pending order or row, where one is set, overrides the current one; negative means none
        // is pending.
        int order = song->pendingOrder >= 0 ? song->pendingOrder : song->order;
        int row = song->pendingRow >= 0 ? song->pendingRow : song->row;
        std::int64_t start = rowStarts[static_cast<std::size_t>(order * ROWS + std::min(row, ROWS - 1))];
        // A row without a noted start holds -1, which becomes 0: the later passes are then taken
        // to repeat from the beginning.
        passes.restartAt = std::max<std::int64_t>(start, 0);
    }
    RestartPlayback(playback);
    return passes;
}

// Accepts what strtod does, such as "1e3", but the whole text must be the number: "", "12x", "inf"
// and "nan" fail. The value is left alone on failure.
bool ParseNumber(const char* text, double* value) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// A zero or negative number returns false but has already been stored in `value`, so callers must
// not use it after a failure.
bool ParsePositiveNumber(const char* text, double* value) { return ParseNumber(text, value) && *value > 0; }

// Whole numbers from 1 to 1e9: "1e3" gives 1000, "2.5" and "0" are refused. The count is written
// on success alone.
bool ParseCount(const char* text, std::int64_t* count) {
    double value = 0;
    if (!ParsePositiveNumber(text, &value) || value != std::floor(value) || value > 1e9) return false;
    *count = static_cast<std::int64_t>(value);
    return true;
}

// Returns the error's text, or an empty string for success, as the option parsers below do too;
// the caller decides how to report it. The rate stays unchanged on an error.
std::string ParseRate(const char* text, std::int32_t* rate) {
    double value = 0;
    if (!ParseNumber(text, &value) || value != std::floor(value) || value < LOWEST_RATE || value > HIGHEST_RATE)
        return "--rate needs a whole number of frames a second from " + std::to_string(LOWEST_RATE) + " to " +
               std::to_string(HIGHEST_RATE) + ", not '" + text + "'";
    *rate = static_cast<std::int32_t>(value);
    return "";
}

// Parses --at when `at` is true, otherwise --start. A negative `at` or `order` in SongStart means
// that option was not given, so both must start negative for the test that refuses the two
// together.
std::string ParseStart(bool at, const char* text, SongStart* start) {
    if (at ? start->order >= 0 : start->at >= 0) return "give one of --at and --start";
    if (at) {
        if (!ParseNumber(text, &start->at) || start->at < 0 || start->at > MAX_SECONDS) {
            // ParseNumber may already have stored an out-of-range value; putting -1 back keeps the
            // option marked as not given.
            start->at = -1;
            return std::string("--at needs seconds from 0, not '") + text + "'";
        }
        return "";
    }
    char* end = nullptr;
    const long order = std::strtol(text, &end, 10);
    long row = 0;
    // "12" gives order 12, row 0, and "12:7" gives row 7. "12:" has no digits after the colon, so
    // `end` is set to null and the test below refuses it. A number too large for long comes back
    // as the largest long and fails the range test.
    if (end != text && *end == ':') {
        const char* from = end + 1;
        row = std::strtol(from, &end, 10);
        if (end == from) end = nullptr;
    }
    if (end == text || end == nullptr || *end != '\0' || order < 0 || order > 255 || row < 0 || row > 255)
        return std::string("--start needs ORDER or ORDER:ROW, not '") + text + "'";
    start->order = static_cast<std::int32_t>(order);
    start->row = static_cast<std::int32_t>(row);
    return "";
}

// A time is printed with six decimals by to_string, so 90.5 reads "time 90.500000 s".
std::string NoStart(const std::string& label, const SongStart& start) {
    return label + ": the song has no " +
           (start.at >= 0 ? "time " + std::to_string(start.at) + " s" : "such order and row") + " to start at";
}

std::string ParseSoundOption(bool separation, const char* text, SoundOptions* sound) {
    if (separation) {
        double value = 0;
        if (!ParseNumber(text, &value) || value != std::floor(value) || value < 0 || value > ZIMLA_WIDEST_SEPARATION)
            return "--separation needs a whole percent from 0 to " + std::to_string(ZIMLA_WIDEST_SEPARATION) + ", not '" +
                   text + "'";
        sound->separation = static_cast<std::int32_t>(value);
        return "";
    }
    // The names are indexed by the interpolation constants, and the assertion stops the build if
    // their values change. A new kind needs a name here and the loop's upper bound moved.
    static const char* const kinds[] = {"linear", "cubic", "sinc"};
    static_assert(ZIMLA_LINEAR == 0 && ZIMLA_CUBIC == 1 && ZIMLA_SINC == 2);
    for (std::int32_t kind = ZIMLA_LINEAR; kind <= ZIMLA_SINC; ++kind) {
        if (std::strcmp(text, kinds[kind]) == 0) {
            sound->interpolation = kind;
            return "";
        }
    }
    return std::string("--interpolation needs linear, cubic or sinc, not '") + text + "'";
}

void ApplySoundOptions(ZimlaPlayer* player, const SoundOptions& sound) {
    ZimlaSetSeparation(player, sound.separation);
    ZimlaSetInterpolation(player, sound.interpolation);
}

// Cuts to whole tenths, without rounding. At rate 48000, 3604800 frames are 751 tenths: 751 / 600
// = 1 minute, 75 % 60 = 15 seconds, 751 % 10 = 1, so "1:15.1". Minutes do not roll into hours, and
// the rate must not be 0.
std::string Duration(std::int64_t frames, std::int32_t rate) {
    std::int64_t tenths = frames * 10 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
    return text;
}

// Command names are matched before files, so a song file named "play" needs a path such as
// "./play". Each Run function gets its arguments with the command's name in slot 0, the place
// getopt skips as the program's name.
int main(int argc, char** argv) {
    if (argc < 2) return UsageError("", "no command given");
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        ShowUsage();
        return 0;
    }
    if (command == "-V" || command == "--version") {
        std::printf("zimla %s\n", VERSION);
        return 0;
    }
    // "help COMMAND" is "COMMAND --help".
    char helpOption[] = "--help";
    // Built before argc is checked, so it falls back to argv[1] where there is no argv[2]. It is
    // laid out like argv, with a closing null pointer.
    char* help[] = {argv[argc > 2 ? 2 : 1], helpOption, nullptr};
    if (command == "help" && argc > 3) return UsageError("", std::string("unexpected argument '") + argv[3] + "'");
    if (command == "help" && argc == 2) {
        ShowUsage();
        return 0;
    }
    bool helping = command == "help";
    // Safe to index here because "help" without a second word has returned above.
    if (helping) command = argv[2];
    int count = helping ? 2 : argc - 1;
    char** arguments = helping ? help : argv + 1;
    if (command == "render") return RunRender(count, arguments);
    if (command == "play") return RunPlay(count, arguments);
    if (command == "info") return RunInfo(count, arguments);
    if (!command.empty() && command[0] == '-') return UsageError("", "unknown option '" + command + "'");
    // "zimla SONG.xm" plays the song.
    if (!helping && (command == "-" || access(command.c_str(), F_OK) == 0)) return RunPlay(argc, argv);
    // A name no command has, with a dot or a slash in it, was meant as a song.
    if (!helping && command.find_first_of("./") != std::string::npos) return Fail(command + ": no such file");
    return UsageError("", "unknown command '" + command + "'");
}
