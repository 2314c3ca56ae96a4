// zimla play: the song through PlayerStart with the memory source, on the
// same audio output as the demo, with keys to pause, seek and change the
// volume, and a status line of what is being heard.
//
// The streaming thread renders about two seconds ahead of the play cursor,
// so the song clock is not what the listener hears. The player records the
// clock at the end of every ring block it renders; the status line reads the
// record of the block the device reports as playing. The time is the time
// heard within the pass, moved by seeks to when the order is first reached.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "loader/xm_loader.h"
#include "platform/audio_output.h"
#include "platform/process.h"
#include "platform/win32.h"
#include "player/player.h"
#include "player/transport.h"
#include "sequencer/clock.h"
#include "tools/zimla_tool.h"
#include "zimla.h"

namespace {

constexpr const char* PLAY_USAGE =
    "Usage: zimla play [SONG.xm] [--loops N] [--compact] [--rate HZ]\n"
    "Plays the song (without SONG.xm, the built-in demo song; -: standard input)\n"
    "on the default audio output.\n"
    "\n"
    "  -l, --loops N  play N passes of the song and end; without it the song\n"
    "                 repeats without end, as in the player\n"
    "  -c, --compact  play the player's compact command set, as the demo does;\n"
    "                 without it every XM command plays as Fasttracker 2 plays\n"
    "                 it (--full, the default)\n"
    "  -r, --rate HZ  play at HZ frames a second, 8000 to 192000 (44100)\n"
    "  -h, --help     show this help\n"
    "\n"
    "Keys: space pauses and resumes, left and right arrows go to the previous\n"
    "and next order, + and - change the volume, q, Enter or Ctrl+C stop. On a\n"
    "terminal a status line shows the order, pattern, row, time, speed, BPM and\n"
    "volume being heard. Without a terminal the end of standard input stops.\n";

constexpr int POLL_MS = 50;
constexpr int VOLUME_STEP = 5;  // percent
constexpr int STATUS_WIDTH = 79;

// Keys arrive one by one and unechoed while the song plays; Ctrl+C still
// raises SIGINT, and the terminal is put back on every way out.
struct KeyMode {
    int fd = -1;
    bool changed = false;
    termios saved{};

    void Enter(int keys) {
        fd = keys;
        if (fd < 0 || !isatty(fd) || tcgetattr(fd, &saved) != 0) return;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        changed = tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    void Leave() {
        if (changed) tcsetattr(fd, TCSANOW, &saved);
        changed = false;
    }
};

enum class Key { NONE, STOP, PAUSE, NEXT, PREVIOUS, LOUDER, SOFTER };

// Turns bytes into keys; an arrow key's escape sequence may arrive split.
struct KeyReader {
    int escape = 0;  // bytes of "ESC [" or "ESC O" seen

    Key Take(char byte) {
        if (escape == 2) {
            escape = 0;
            return byte == 'C' ? Key::NEXT : byte == 'D' ? Key::PREVIOUS : Key::NONE;
        }
        if (escape == 1) {
            escape = byte == '[' || byte == 'O' ? 2 : 0;
            return Key::NONE;
        }
        switch (byte) {
            case '\x1b': escape = 1; return Key::NONE;
            case '\n': case '\r': case 'q': case 'Q': return Key::STOP;
            case ' ': return Key::PAUSE;
            case '+': case '=': return Key::LOUDER;
            case '-': case '_': return Key::SOFTER;
            default: return Key::NONE;
        }
    }
};

// What the listener controls, and how far the song has come.
struct Transport {
    HWAVEOUT device;
    const Song& song;  // as loaded, for its order table and patterns
    const SongPasses& passes;
    bool paused = false;
    int volume = 100;  // percent
    // Song time skipped by seeks (back: negative), added to the time heard.
    std::int64_t skipped = 0;

    // Frames of the song played, passes before this one included.
    std::int64_t Played(std::int64_t heard) const { return heard + skipped; }
    std::int64_t InPass(std::int64_t heard) const { return passes.InPass(Played(heard)); }

    void Apply(Key key, const BlockClock& heardClock, std::int64_t heard) {
        switch (key) {
            case Key::PAUSE:
                paused = !paused;
                paused ? waveOutPause(device) : waveOutRestart(device);
                break;
            case Key::LOUDER:
            case Key::SOFTER: {
                volume = std::clamp(volume + (key == Key::LOUDER ? VOLUME_STEP : -VOLUME_STEP), 0, 100);
                DWORD level = static_cast<DWORD>((volume * 0xFFFF + 50) / 100);
                waveOutSetVolume(device, level | level << 16);
                break;
            }
            case Key::NEXT:
            case Key::PREVIOUS: {
                int order = heardClock.order + (key == Key::NEXT ? 1 : -1);
                if (order >= song.songLength) order = song.restartPosition;
                order = std::max(order, 0);
                if (passes.orderStarts[order] >= 0) skipped += passes.orderStarts[order] - InPass(heard);
                PlayerSeek(order);
                break;
            }
            default: break;
        }
    }
};

void ShowStatus(const BlockClock& clock, std::int64_t heard, const Transport& transport) {
    const Song& song = transport.song;
    int pattern = song.orderTable[clock.order];
    int rows = pattern < song.patternCount ? song.patterns[pattern].rowCount : 0;
    int bpm = TempoOfTicks(song.rate, clock.framesPerTick);
    char line[160];
    std::snprintf(line, sizeof line, "ord %d/%d pat %d row %d/%d %s/%s spd %d bpm %d vol %d%%%s", clock.order,
                  song.songLength, pattern, clock.row, rows, Duration(transport.InPass(heard), song.rate).c_str(),
                  Duration(transport.passes.first, song.rate).c_str(), clock.speed, bpm, transport.volume,
                  transport.paused ? " paused" : "");
    line[STATUS_WIDTH] = 0;
    std::printf("\r%s\x1b[K", line);
    std::fflush(stdout);
}

}  // namespace

int RunPlay(int argc, char** argv) {
    static const option options[] = {{"loops", required_argument, nullptr, 'l'},
                                     {"full", no_argument, nullptr, 'f'},
                                     {"compact", no_argument, nullptr, 'c'},
                                     {"rate", required_argument, nullptr, 'r'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    PlayMode mode = PlayMode::FULL;
    std::int64_t loops = 0;
    std::int32_t rate = DEFAULT_RATE;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":l:fcr:h", options, nullptr)) != -1;) {
        switch (c) {
            case 'l':
                if (!ParseCount(optarg, &loops))
                    return UsageError("play", std::string("--loops needs a whole number of passes, not '") + optarg + "'");
                break;
            case 'f': mode = PlayMode::FULL; break;
            case 'c': mode = PlayMode::COMPACT; break;
            case 'r':
                if (!ParseRate(optarg, &rate))
                    return UsageError("play", std::string("--rate needs a whole number of frames a second from 8000 to 192000, not '") +
                                                  optarg + "'");
                break;
            case 'h': std::fputs(PLAY_USAGE, stdout); return 0;
            case ':': return UsageError("play", std::string("option '") + argv[optind - 1] + "' needs a value");
            default: return UsageError("play", std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind + 1 < argc) return UsageError("play", std::string("unexpected argument '") + argv[optind + 1] + "'");

    // Before any thread exists, so that every thread inherits the blocked
    // signals and a stop signal only marks the stop descriptor.
    PrepareProcessSignals();
    SongImage image;
    // The tool's own copy, measured and shown; the one the audio output
    // plays is the player's.
    static ZimlaPlayer measured;
    // Without a song, the built-in one, as render takes it.
    const bool named = optind < argc;
    if (named ? !ReadSongFile(argv[optind], mode, &image) : !ReadEmbeddedSong(&image)) return EXIT_BAD_INPUT;
    if (!LoadSong(&measured, image, mode, rate)) return EXIT_BAD_INPUT;
    const Song& song = measured.playback.song;
    WarnIfCut(image);
    SuggestFullMode(image, song, mode);
    SongPasses passes = MeasurePasses(&measured.playback, MAX_PASS_SECONDS * rate);

    auto* device = static_cast<HWAVEOUT*>(StartLive(image.bytes.data(), image.bytes.size(), SOURCE_MEMORY, mode, rate));
    // The reason the demo gives too.
    if (!device) {
        UnloadPlayer(&measured);
        return Fail(std::string("no audio output (") + AudioOutputError() + ")");
    }

    // A song read from standard input leaves the keys to the terminal.
    bool songOnInput = named && std::string(argv[optind]) == "-";
    int keys = songOnInput ? open("/dev/tty", O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    bool showing = isatty(STDOUT_FILENO);
    if (showing) {
        std::string name = SongName(image.bytes);
        std::string length = loops ? std::to_string(loops) + (loops == 1 ? " pass, " : " passes, ") +
                                         Duration(passes.FramesIn(loops), rate)
                                   : "one pass " + Duration(passes.first, rate) + ", then the song repeats";
        std::printf("Playing %s (%s).\nSpace pauses, arrows seek, + and - set the volume, q stops.\n",
                    name.empty() ? image.label.c_str() : ("\"" + name + "\"").c_str(), length.c_str());
    }
    KeyMode keyMode;
    keyMode.Enter(keys);
    KeyReader reader;
    Transport transport{*device, song, passes};
    PlayedBytes played;
    bool ended = false;
    while (!ended) {
        pollfd waits[2] = {{StopSignalDescriptor(), POLLIN, 0}, {keys, POLLIN, 0}};
        poll(waits, keys >= 0 ? 2 : 1, POLL_MS);
        if (waits[0].revents & POLLIN) break;
        ReadPlayedBytes(*device, &played);
        const auto heard = static_cast<std::int64_t>(played.total / 4);
        BlockClock clock = ringClocks[heard % RING_FRAMES / BLOCK_FRAMES].load(std::memory_order_relaxed);
        if (keys >= 0 && waits[1].revents) {
            char bytes[64];
            ssize_t n = read(keys, bytes, sizeof bytes);
            // The end of the input stops, unless the song came through it.
            if (n == 0 && songOnInput) keys = -1;
            ended = n == 0 && !songOnInput;
            for (ssize_t i = 0; i < n && !ended; ++i) {
                Key key = reader.Take(bytes[i]);
                ended = key == Key::STOP;
                transport.Apply(key, clock, heard);
            }
        }
        if (loops && transport.Played(heard) >= passes.FramesIn(loops)) ended = true;
        if (showing) ShowStatus(clock, heard, transport);
    }
    keyMode.Leave();
    PlayerStart(nullptr, 0, 0);
    UnloadPlayer(&measured);
    if (showing) std::printf("\n");
    // Ended by a signal: the status a shell gives a program it killed.
    int signal = StopSignalNumber();
    return ended || signal == 0 ? 0 : 128 + signal;
}
