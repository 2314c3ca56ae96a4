// What zimla play reads and shows, without a device: its keys and its
// options, each in one table from which both the help and the handling come,
// and the status line and the channels' meters, fitted to a width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zimla.h"

enum class Action { NONE, STOP, PAUSE, NEXT_ORDER, PREVIOUS_ORDER, FORWARD, BACK, NEXT_SONG, PREVIOUS_SONG, LOUDER, SOFTER, MUTE };

struct Key {
    Action action = Action::NONE;
    int channel = 0;  // for MUTE: the channel, from 0
};

// One line of the keys' table: one or two actions (the second NONE when
// alone), each given by any of its bytes. A byte string that starts with
// ESC names the escape sequence "ESC [ letter" or "ESC O letter" of the
// letter after it (the arrow keys). A MUTE byte's place in its string is the
// channel it mutes.
struct KeyRow {
    const char* name;  // as the help shows it: "n / p"
    const char* does;  // "next / previous song"
    const char* hint;  // the short form of the line under "Playing": "n/p song"
    Action first, second;
    const char* firstBytes;
    const char* secondBytes;
};
extern const KeyRow KEY_ROWS[];
extern const int KEY_ROW_COUNT;

// Turns bytes into keys; an escape sequence may arrive split.
struct KeyReader {
    int escape = 0;  // bytes of "ESC [" or "ESC O" seen
    Key Take(char byte);
};

// The keys, a line each, as the help lists them.
std::string KeysHelp();

// "Keys: space pause, ..." broken into lines of fewer than `width` columns.
std::string KeysHint(int width);

// zimla play's options: getopt's values, and what the help says of each.
enum PlayOption : int {
    OPTION_LOOPS = 'l', OPTION_FULL = 'f', OPTION_COMPACT = 'c', OPTION_RATE = 'r', OPTION_QUIET = 'q',
    OPTION_HELP = 'h', OPTION_AT = 256, OPTION_START, OPTION_SHUFFLE, OPTION_SEED, OPTION_SEPARATION,
    OPTION_INTERPOLATION
};
struct OptionRow {
    PlayOption id;
    const char* name;   // the long name
    bool hasLetter;     // the id is also the short option's letter
    const char* value;  // the value's name, or null for none
    const char* does;   // lines joined by '\n'
};
extern const OptionRow PLAY_OPTIONS[];
extern const int PLAY_OPTION_COUNT;

// The options, a line or more each, as the help lists them.
std::string PlayOptionsHelp();

// The whole of zimla play --help.
std::string PlayUsage();

// What the status line shows of the song heard.
struct StatusView {
    std::int32_t order, orders, pattern, row, rows, speed, bpm;
    std::string time, length;  // "0:05.2", "0:36.7" (or "endless")
    int volume;                // percent
    bool paused;
    std::uint32_t muted;       // bit n: channel n + 1
};

// The status line in fewer than `width` columns: the least needed parts
// (pattern, speed, BPM, volume, mutes) are left out first, so that the line
// never wraps.
std::string StatusLine(const StatusView& view, int width);

// A meter for each channel that fits in fewer than `width` columns, its
// heard volume as a bar ("mute" for a muted one), "+N" for those left out.
std::string MeterLine(const ZimlaState& state, std::uint32_t muted, int width);

// Channels counted from 1, as "1,3-5".
std::string ChannelList(std::uint32_t channels);

// The songs' indexes 0..count-1 in an order drawn from `seed`, the same on
// every system for the same seed.
std::vector<int> Shuffled(int count, std::uint64_t seed);
