// zimla play's tables of keys and options, and its lines of text.
#include "tools/zimla_play_text.h"

#include <algorithm>
#include <cstring>

// Two constant tables drive the key and option texts: KeyReader::Take resolves incoming bytes
// against KEY_ROWS, while KeysHelp, KeysHint and PlayOptionsHelp walk the tables to print them, so
// a changed row changes the help with it. The rest formats values passed in, such as channel
// masks, status and meters, to a given column width, or draws a song order from a seed. State
// between calls is held in the caller's KeyReader alone. The arrow strings are split after "\x1b"
// because a following C or D would be read as a further hex digit.
const KeyRow KEY_ROWS[] = {
    {"space", "pause and resume", "space pause", Action::PAUSE, Action::NONE, " ", ""},
    {"right / left arrow", "next / previous order, from its first row", "arrows order", Action::NEXT_ORDER,
     Action::PREVIOUS_ORDER, "\x1b" "C", "\x1b" "D"},
    {". / ,", "10 seconds on / back", ",/. 10 s", Action::FORWARD, Action::BACK, ".", ","},
    {"n / p", "next / previous song", "n/p song", Action::NEXT_SONG, Action::PREVIOUS_SONG, "nN", "pP"},
    {"1-9, 0", "mute or unmute channel 1-9, 0: channel 10", "1-0 mute", Action::MUTE, Action::NONE, "1234567890", ""},
    {"+ / -", "volume up / down by 5%", "+/- vol", Action::LOUDER, Action::SOFTER, "+=", "-_"},
    {"q, Enter", "stop (Ctrl+C too)", "q stop", Action::STOP, Action::NONE, "qQ\n\r", ""},
};
// The header declares the array without a bound, so std::size works here but not in code that sees
// just that declaration.
const int KEY_ROW_COUNT = static_cast<int>(std::size(KEY_ROWS));

namespace {

// The key that `byte` gives in `bytes`, as a plain byte or as the letter of
// an escape sequence.
bool Gives(const char* bytes, char byte, bool escaped, int* place) {
    // Both sides must agree, so a plain 'C' is not taken for the right arrow, nor "ESC [ n" for
    // next song.
    const bool sequence = bytes[0] == '\x1b';
    if (sequence != escaped) return false;
    const char* at = std::strchr(bytes + (sequence ? 1 : 0), byte);
    // strchr also finds the terminating zero, so without the first test a NUL byte would match the
    // first plain row and pause. An empty string, as in rows with one action, matches nothing.
    if (byte == '\0' || at == nullptr) return false;
    *place = static_cast<int>(at - bytes);
    return true;
}

// The earliest matching row wins, so a byte should stand in one row only. The place becomes
// Key::channel: '1' gives 0 and '0' gives 9, which is channel 10. For actions other than MUTE the
// number has no meaning.
Key Lookup(char byte, bool escaped) {
    for (const KeyRow& row : KEY_ROWS) {
        int place = 0;
        if (Gives(row.firstBytes, byte, escaped, &place)) return {row.first, place};
        if (Gives(row.secondBytes, byte, escaped, &place)) return {row.second, place};
    }
    return {};
}

// Words joined by spaces into lines of fewer than `width` columns.
std::string Wrap(const std::string& text, int width) {
    std::string lines, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // The 1 is the joining space, and >= keeps the last column free. A word too long for the
        // width is not split but gets a line of its own.
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) >= width) {
            lines += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return lines + line + "\n";
}

// At least one space follows the text even when it fills the column: 18 characters are padded to
// 20, but 20 become 21.
std::string Padded(std::string text, std::size_t width) {
    text.resize(std::max(text.size() + 1, width), ' ');
    return text;
}

}  // namespace

Key KeyReader::Take(char byte) {
    if (escape == 2) {
        // Reset before the lookup, so an unknown letter also ends the sequence and the next byte
        // is read as a plain key.
        escape = 0;
        return Lookup(byte, true);
    }
    if (escape == 1) {
        // Any other byte after ESC is consumed without an action: ESC followed by q does not stop.
        escape = byte == '[' || byte == 'O' ? 2 : 0;
        return {};
    }
    if (byte == '\x1b') {
        escape = 1;
        return {};
    }
    return Lookup(byte, false);
}

std::string KeysHelp() {
    std::string text;
    for (const KeyRow& row : KEY_ROWS) text += "  " + Padded(row.name, 20) + row.does + "\n";
    return text;
}

std::string KeysHint(int width) {
    std::string text = "Keys:";
    for (int i = 0; i < KEY_ROW_COUNT; ++i) text += std::string(" ") + KEY_ROWS[i].hint + (i + 1 < KEY_ROW_COUNT ? "," : ".");
    return Wrap(text, width);
}

// Rows with hasLetter have a character as id, which PlayOptionsHelp prints as the short option.
// The remaining ids start at 256, so they cannot collide with a letter.
const OptionRow PLAY_OPTIONS[] = {
    {OPTION_LOOPS, "loops", true, "N",
     "play N passes of each song; without it a song alone\nrepeats without end, and each of several plays once"},
    {OPTION_AT, "at", false, "S", "start S seconds into each song, as it plays there"},
    {OPTION_START, "start", false, "O[:R]", "start where each song first reaches order O (row R)"},
    {OPTION_SHUFFLE, "shuffle", false, nullptr, "play the songs in a random order (the seed is shown)"},
    {OPTION_SEED, "seed", false, "N", "shuffle in the order seed N gives, the same each time"},
    {OPTION_QUIET, "quiet", true, nullptr, "show the status line alone, without the channels' meters"},
    {OPTION_COMPACT, "compact", true, nullptr, "play the player's compact command set, as the demo does"},
    {OPTION_FULL, "full", true, nullptr, "play every XM command as Fasttracker 2 plays it\n(the default)"},
    {OPTION_RATE, "rate", true, "HZ", "play at HZ frames a second, 8000 to 192000 (44100)"},
    {OPTION_SEPARATION, "separation", false, "N",
     "stereo separation in percent: 0 plays mono, 100 as the\nsong pans (the default), up to 200"},
    {OPTION_INTERPOLATION, "interpolation", false, "K",
     "linear, as the tracker (the default), or cubic or sinc,\nsmoother, for listening"},
    {OPTION_HELP, "help", true, nullptr, "show this help"},
};
const int PLAY_OPTION_COUNT = static_cast<int>(std::size(PLAY_OPTIONS));

std::string PlayOptionsHelp() {
    std::string text;
    for (const OptionRow& row : PLAY_OPTIONS) {
        std::string name = row.hasLetter ? std::string("-") + static_cast<char>(row.id) + ", " : "    ";
        name += std::string("--") + row.name + (row.value ? std::string(" ") + row.value : "");
        const std::string does = row.does;
        // A name as wide as the column takes a line of its own.
        constexpr std::size_t COLUMN = 20;
        // "--interpolation K" with its four leading spaces is 21 characters and stands alone;
        // "--separation N" comes to 18 and shares its line with the description.
        const bool alone = name.size() >= COLUMN;
        if (alone) text += "  " + name + "\n";
        std::size_t at = 0;
        // After the last piece, at is size + 1, which ends the loop; <= lets an empty description
        // still print its name. When the name stood alone, the first piece too gets a blank
        // column.
        for (bool first = !alone; at <= does.size(); first = false) {
            std::size_t end = std::min(does.find('\n', at), does.size());
            text += "  " + Padded(first ? name : "", COLUMN) + does.substr(at, end - at) + "\n";
            at = end + 1;
        }
    }
    return text;
}

std::string PlayUsage() {
    return "Usage: zimla play [SONG.xm ...] [OPTIONS]\n"
           "Plays the songs in turn (without SONG.xm, the built-in demo song; -: standard\n"
           "input) on the default audio output. A song that cannot be played is named\n"
           "and skipped.\n"
           "\n" +
           PlayOptionsHelp() + "\nKeys, on a terminal:\n" + KeysHelp() +
            "On a terminal a status line shows the order, pattern, row, time and length,\n"
            "speed, BPM and volume being heard, with a meter per channel under it.\n"
            "Without a terminal the end of standard input stops.\n";
}

// Collapses runs of set bits: 0b11101 has bits 0, 2, 3 and 4, giving "1,3-5". The bound of 32 in
// the inner loop also prevents a shift by the full width of the mask, which is undefined. No bits
// give an empty string.
std::string ChannelList(std::uint32_t channels) {
    std::string text;
    for (int c = 0; c < 32; ++c) {
        if (!(channels >> c & 1)) continue;
        int last = c;
        while (last + 1 < 32 && channels >> (last + 1) & 1) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(c + 1);
        if (last > c) text += '-' + std::to_string(last + 1);
        c = last;
    }
    return text;
}

std::string StatusLine(const StatusView& view, int width) {
    struct Part {
        std::string text;
        int keep;  // the lowest is left out first
    };
    // The vector's order is the order on the line; keep decides just who leaves. Mutes go first,
    // then pattern, speed, BPM, volume, row, time and order, while "paused" outlasts them all.
    std::vector<Part> parts = {
        {"ord " + std::to_string(view.order) + "/" + std::to_string(view.orders), 8},
        {"pat " + std::to_string(view.pattern), 2},
        {"row " + std::to_string(view.row) + "/" + std::to_string(view.rows), 6},
        {view.time + "/" + view.length, 7},
        {"spd " + std::to_string(view.speed), 3},
        {"bpm " + std::to_string(view.bpm), 4},
        {"vol " + std::to_string(view.volume) + "%", 5},
    };
    if (view.muted) parts.push_back({"mute " + ChannelList(view.muted), 1});
    if (view.paused) parts.push_back({"paused", 9});
    auto join = [&parts] {
        std::string line;
        for (const Part& part : parts) line += (line.empty() ? "" : " ") + part.text;
        return line;
    };
    std::string line = join();
    while (static_cast<int>(line.size()) >= width && parts.size() > 1) {
        parts.erase(std::min_element(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.keep < b.keep; }));
        line = join();
    }
    // Applies when the one remaining part is still too wide. The max stops a width of 0 from
    // turning into a huge unsigned size.
    line.resize(std::min<std::size_t>(line.size(), static_cast<std::size_t>(std::max(width - 1, 0))));
    return line;
}

std::string MeterLine(const ZimlaState& state, std::uint32_t muted, int width) {
    constexpr int CELL = 5;  // a bar of four and a space
    constexpr int BAR = CELL - 1;
    // The upper limit keeps the shifts of the 32-bit mute mask in range.
    const int channels = std::clamp(state.channels, 0, 32);
    // The last cell needs no space after it; " +N" takes up to four columns.
    int shown = std::min(channels, width / CELL);
    // n cells take 5n - 1 columns, so width / 5 fit if no count is needed. Otherwise four columns
    // are set aside: at width 80 with 32 channels, 15 cells and " +17" take 78.
    if (shown < channels) shown = std::max(0, (width - 4) / CELL);
    std::string line;
    for (int c = 0; c < shown; ++c) {
        const int volume = state.channel[c].volume;
        // Rounds up, so any volume above 0 shows at least one mark: 1 to 16 give one, 17 gives
        // two, 64 fills the bar.
        const int filled = volume <= 0 ? 0 : std::min(BAR, (volume * BAR + 63) / 64);
        // "mute" is as wide as BAR, which keeps the following cells in their columns; a different
        // BAR would need another word.
        line += muted >> c & 1 ? std::string("mute") : std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(BAR - filled), '.');
        if (c + 1 < shown) line += ' ';
    }
    if (shown < channels) line += (line.empty() ? "+" : " +") + std::to_string(channels - shown);
    line.resize(std::min<std::size_t>(line.size(), static_cast<std::size_t>(std::max(width - 1, 0))));
    return line;
}

std::vector<int> Shuffled(int count, std::uint64_t seed) {
    // A negative count gives an empty list, and the loops below then do nothing.
    std::vector<int> order(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
    // splitmix64: the same numbers everywhere, unlike the library's shuffles.
    auto next = [&seed] {
        // Each draw advances the function's own copy of seed, so the caller's value stays
        // unchanged.
        std::uint64_t z = seed += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    // Fisher-Yates from the end: place i swaps with one of 0 to i, itself included. Changing the
    // direction or the number of draws would give existing seeds a different order.
    for (int i = count - 1; i > 0; --i)
        std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(next() % static_cast<std::uint64_t>(i + 1))]);
    return order;
}
