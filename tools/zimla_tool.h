// The pieces the zimla command's subcommands share: reading a song image,
// loading it into the player's song the way PlayerStart does, reporting
// errors, and the song clock's notion of where one pass of the song ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/song.h"
#include "loader/xm_file.h"
#include "loader/xm_loader.h"
#include "player/handle.h"
#include "sequencer/clock.h"

// Reading the XM file layout (loader/xm_file.h) from an image.
namespace xmfile {
// A little-endian value of the image; bytes beyond its end read as 0, as
// they do for the loader.
inline std::uint32_t Read(const std::vector<std::uint8_t>& bytes, std::int64_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width; i-- > 0;)
        value = value << 8 | (offset + i >= 0 && offset + i < static_cast<std::int64_t>(bytes.size())
                                  ? bytes[static_cast<std::size_t>(offset + i)]
                                  : 0u);
    return value;
}

// A text field with trailing blanks dropped and unprintable bytes shown as '?'.
std::string Text(const std::vector<std::uint8_t>& bytes, std::int64_t offset, int width);
}  // namespace xmfile

// A song image and the name it goes by in messages.
struct SongImage {
    std::string label;  // the file name, "standard input" or "embedded song"
    std::vector<std::uint8_t> bytes;
    // The structure the file ends inside, NONE for a whole song.
    XmPart cutInside = XmPart::NONE;
    int cutIndex = 0;  // that pattern or instrument, counted from 0
    // Bytes of the file as far as the song reaches: the image's size, also
    // where the song was loaded in place and bytes stays empty.
    std::int64_t held = 0;
};

// Exit statuses: 1 for a song or file that cannot be used, 2 for a command
// line that cannot be understood.
constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

// Prints "zimla: message" as one line on standard error; returns EXIT_BAD_INPUT.
int Fail(const std::string& message);

// The same, for routines that report success as a bool; returns false.
bool Complain(const std::string& message);

// Prints "zimla: message (see 'zimla COMMAND --help')"; returns EXIT_USAGE.
int UsageError(const std::string& command, const std::string& message);

// Reads a song file, "-" for standard input, as far as the loader reaches
// into it and no further. Prints the reason and returns false when it cannot.
// The loader reads the way the mode plays.
bool ReadSongFile(const char* path, PlayMode mode, SongImage* image);

// Loads a song file, "-" for standard input, into the player as LoadSong
// does, and fills the image's name and where a cut file ends. A regular file
// is read in place as the loader reads it, with no image of it held (bytes
// stays empty); any other input, and a file the player refuses, by its image.
bool LoadSongFile(ZimlaPlayer* player, const char* path, PlayMode mode, std::int32_t rate, SongImage* image);

// How the loader takes pattern headers in a mode: the full mode skips them
// by their stated length.
PatternHeaders PatternHeadersOf(PlayMode mode);

// Where a cut file ends, as a message ("the file ends inside pattern 3, at
// byte N"), or an empty string for a whole song.
std::string Truncation(const SongImage& image);

// The song built into this executable: resource 1 of type RT_RCDATA.
bool ReadEmbeddedSong(SongImage* image);

// Loads the image into the player through the memory source, ready to play
// from its start at `rate` in `mode`, repeating without end, exactly as
// PlayerStart does before its first block. Prints why and returns false when
// the player would not play it; nothing stays allocated then.
bool LoadSong(ZimlaPlayer* player, const SongImage& image, PlayMode mode, std::int32_t rate);

// Prints one warning line when the file was cut: where it ends, and that
// the rest plays as silence.
void WarnIfCut(const SongImage& image);

// The module name, as the loader's model shows it.
std::string SongName(const std::vector<std::uint8_t>& bytes);

// Why the loader refused an image in the mode with `result`, as a message
// for the person who gave it; empty for a loaded song.
std::string RefusalReason(const std::vector<std::uint8_t>& bytes, PlayMode mode, LoadResult result);


// Whether the song uses anything the compact mode does not play and the full
// mode does: commands, panning envelopes, the Amiga frequency table.
bool FullModePlaysMore(const Song& song);

// When the song would play more fully with --full, says so in one line.
void SuggestFullMode(const SongImage& image, const Song& song, PlayMode mode);

// The passes of a song. The first runs from the start to the pass end, as
// ScanPass finds it; each later one from where the song goes on after a
// pass to the pass end, timed as the first pass reached that place.
struct SongPasses {
    std::int64_t first = 0;      // frames in the first pass
    std::int64_t restartAt = 0;  // frames into the first pass where the later passes begin
    bool limited = false;        // the first pass is longer than it was measured
    // When the first pass first reaches each order; -1 where it does not.
    std::int64_t orderStarts[ORDER_TABLE_SIZE];

    std::int64_t FramesIn(std::int64_t passes) const { return first + (passes - 1) * (first - restartAt); }
    // Where the song stands within its pass after `played` frames of playing.
    std::int64_t InPass(std::int64_t played) const {
        if (played < first || first == restartAt) return first > 0 ? (played % first + first) % first : 0;
        return restartAt + (played - first) % (first - restartAt);
    }
};

// Measures the passes of the freshly loaded song, the first at most
// maxFrames long, by running its clock without mixing; the song is then
// reset for playback.
SongPasses MeasurePasses(Playback* playback, std::int64_t maxFrames);

// Parses a finite decimal number; false for anything else.
bool ParseNumber(const char* text, double* value);

// The same, for a number above 0.
bool ParsePositiveNumber(const char* text, double* value);

// Parses a whole number from 1 to a billion.
bool ParseCount(const char* text, std::int64_t* count);

// Parses an output rate, LOWEST_RATE to HIGHEST_RATE frames a second; returns
// what is wrong with it, or nothing.
std::string ParseRate(const char* text, std::int32_t* rate);

// Longer renders and starts are more likely a typing error than a wish (a
// WAV file's sizes are 32-bit and end earlier).
constexpr double MAX_SECONDS = 24 * 3600;

// Where render and play start: --at S or --start ORDER[:ROW].
struct SongStart {
    double at = -1;           // seconds into the song; -1: not given
    std::int32_t order = -1;  // or the order first reached; -1: not given
    std::int32_t row = 0;     // and the row in it
};

// Reads --at (at) or --start from its text into *start; returns an empty
// string, or the usage error's message (a bad value, or both given).
std::string ParseStart(bool at, const char* text, SongStart* start);

// "LABEL: the song has no ... to start at", for a start the song lacks.
std::string NoStart(const std::string& label, const SongStart& start);

// The sound options render and play take, as the player's settings hold them.
struct SoundOptions {
    std::int32_t separation = 100;  // percent, 0..ZIMLA_WIDEST_SEPARATION
    std::int32_t interpolation = ZIMLA_LINEAR;
};

// Reads --separation (separation) or --interpolation from its text into
// *sound; returns an empty string, or the usage error's message.
std::string ParseSoundOption(bool separation, const char* text, SoundOptions* sound);

// Sets the player's separation and interpolation to the options'.
void ApplySoundOptions(ZimlaPlayer* player, const SoundOptions& sound);

// Frames at `rate` as minutes, seconds and tenths: "2:05.3".
std::string Duration(std::int64_t frames, std::int32_t rate);

// One pass is measured at most this long where a length of several passes is
// asked for, so that a song whose pass never ends still costs little.
constexpr std::int64_t MAX_PASS_SECONDS = 3600;

int RunRender(int argc, char** argv);
int RunPlay(int argc, char** argv);
int RunInfo(int argc, char** argv);
