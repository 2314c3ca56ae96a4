// zimla play: songs in turn through the live player (StartLive, the memory
// source), on the same audio output as the demo, with keys to pause, seek,
// mute channels, change the song and the volume, and a status line with a
// meter per channel of what is being heard.
//
// The streaming thread renders about two seconds ahead of the play cursor,
// so the player's own state is not what the listener hears. Each ring block
// records the stream frame it starts at, the seek it follows and the state
// at its end; the status line reads the record of the block the device
// reports as playing. A seek asked for is shown at once, worked out on the
// tool's own player of the song, until the block it lands in is heard; keys
// pressed before then move on from it, so that quick presses add up.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "platform/audio_output.h"
#include "platform/process.h"
#include "platform/win32.h"
#include "player/player.h"
#include "player/transport.h"
#include "sequencer/lookups.h"
#include "tools/zimla_play_text.h"
#include "tools/zimla_tool.h"
#include "zimla.h"

namespace {

constexpr int POLL_MS = 50;
constexpr int VOLUME_STEP = 5;  // percent
constexpr int SEEK_SECONDS = 10;
// The width of what is written when standard output is not a terminal.
constexpr int FIXED_WIDTH = 80;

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

// What the command line asks for.
struct PlayRequest {
    std::vector<const char*> songs;  // empty: the built-in song
    PlayMode mode = PlayMode::FULL;
    std::int64_t loops = 0;  // 0: one song without end, each of several once
    std::int32_t rate = DEFAULT_RATE;
    SongStart start;
    SoundOptions sound;
    bool shuffle = false;
    bool seeded = false;
    std::uint64_t seed = 0;
    bool quiet = false;
};

// Fills the request from the command line; returns 0, -1 after the help, or
// the exit status.
int ParsePlayOptions(int argc, char** argv, PlayRequest* request) {
    std::vector<option> options;
    std::string letters = ":";
    for (int i = 0; i < PLAY_OPTION_COUNT; ++i) {
        const OptionRow& row = PLAY_OPTIONS[i];
        options.push_back({row.name, row.value ? required_argument : no_argument, nullptr, row.id});
        if (row.hasLetter) letters += std::string(1, static_cast<char>(row.id)) + (row.value ? ":" : "");
    }
    options.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, letters.c_str(), options.data(), nullptr)) != -1;) {
        switch (c) {
            case OPTION_LOOPS:
                if (!ParseCount(optarg, &request->loops))
                    return UsageError("play", std::string("--loops needs a whole number of passes, not '") + optarg + "'");
                break;
            case OPTION_FULL: request->mode = PlayMode::FULL; break;
            case OPTION_COMPACT: request->mode = PlayMode::COMPACT; break;
            case OPTION_RATE:
                if (std::string error = ParseRate(optarg, &request->rate); !error.empty()) return UsageError("play", error);
                break;
            case OPTION_AT:
            case OPTION_START:
                if (std::string error = ParseStart(c == OPTION_AT, optarg, &request->start); !error.empty())
                    return UsageError("play", error);
                break;
            case OPTION_SEPARATION:
            case OPTION_INTERPOLATION:
                if (std::string error = ParseSoundOption(c == OPTION_SEPARATION, optarg, &request->sound); !error.empty())
                    return UsageError("play", error);
                break;
            case OPTION_SHUFFLE: request->shuffle = true; break;
            case OPTION_SEED: {
                double seed = 0;
                if (!ParseNumber(optarg, &seed) || seed < 0 || seed != std::floor(seed) || seed > 1e15)
                    return UsageError("play", std::string("--seed needs a whole number from 0, not '") + optarg + "'");
                request->shuffle = request->seeded = true;
                request->seed = static_cast<std::uint64_t>(seed);
                break;
            }
            case OPTION_QUIET: request->quiet = true; break;
            case OPTION_HELP: std::fputs(PlayUsage().c_str(), stdout); return -1;
            case ':': return UsageError("play", std::string("option '") + argv[optind - 1] + "' needs a value");
            default: return UsageError("play", std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    for (int i = optind; i < argc; ++i) request->songs.push_back(argv[i]);
    return 0;
}

// The terminal the status is drawn on, or the fixed width of a file or pipe.
struct Screen {
    bool terminal = isatty(STDOUT_FILENO);
    bool meters = false;  // a meter line is drawn under the status line

    int Width() const {
        winsize size{};
        if (terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return FIXED_WIDTH;
    }
    // The status line, and the meters on the line under it, in place: the
    // cursor goes back to the status line's start.
    void Draw(const std::string& status, const std::string& meterLine) {
        if (!terminal) return;
        std::string out = "\r" + status + "\x1b[K";
        if (meters) out += "\n" + meterLine + "\x1b[K\x1b[A\r";
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }
    // Leaves the last status line, without meters, and goes on under it.
    void Finish(const std::string& status) {
        if (terminal) std::fputs((meters ? "\n\r\x1b[K" : "\n"), stdout);
        else std::printf("%s\n", status.c_str());
        std::fflush(stdout);
    }
};

// What the listener controls across the songs.
struct Listener {
    int keys = -1;           // the descriptor keys come from, -1: none
    bool keysTerminal = false;
    bool songOnInput = false;  // a song came through standard input
    KeyReader reader;
    int volume = 100;  // percent
    bool hinted = false;  // the keys were shown
};

enum class Outcome { PLAYED, NEXT, PREVIOUS, STOPPED, FAILED, NO_AUDIO, SIGNALLED };

// A place in a song: its stream frame and the state there.
struct Place {
    std::int64_t frame = 0;
    ZimlaState state{};
};

// One song on the audio output, from loading it to its end or a key.
struct Session {
    const PlayRequest& request;
    Listener* listener;
    Screen* screen;
    ZimlaPlayer* measured;  // the tool's own player of the song: passes, and the places asked for
    HWAVEOUT device;
    SongPasses passes;
    std::int64_t end = -1;  // the stream frame where the song ends; -1: never
    PlayedBytes played{};
    bool paused = false;
    std::uint32_t muted = 0;  // bit n: channel n
    Place heard{};
    std::int64_t heardSeek = NO_SEEK;  // the seek the heard block follows
    std::int64_t asked = NO_SEEK;      // the seek asked for last
    bool pending = false;              // it is not heard yet
    Place target{};                    // where it goes

    std::int32_t Rate() const { return measured->playback.song.rate; }

    void Listen() {
        ReadPlayedBytes(device, &played);
        const auto frames = static_cast<std::int64_t>(played.total / 4);
        const RingBlockRecord& record = ringRecords[frames % RING_FRAMES / BLOCK_FRAMES];
        heard.frame = record.firstFrame.load(std::memory_order_relaxed) + frames % BLOCK_FRAMES;
        heardSeek = record.seek.load(std::memory_order_relaxed);
        ReadPublishedState(&record.state, &heard.state);
        if (pending && heardSeek == asked) pending = false;
    }
    // Where keys move on from: the place asked for until it is heard.
    const Place& Base() const { return pending ? target : heard; }

    void Ask(std::int64_t seek) {
        asked = seek;
        pending = true;
        SeekPlayer(measured, seek);
        target.frame = seek & ROW_SEEK ? measured->blockStart + measured->taken : seek;
        ZimlaGetState(measured, &target.state);
        PlayerSeek(seek);
    }
    // Order `order` from its first row, within the pass the base is in when
    // the later passes play it.
    void AskOrder(std::int32_t order) {
        const std::int64_t start = passes.orderStarts[order];
        if (start < 0) return Ask(RowSeek(order, 0));
        const std::int64_t base = Base().frame;
        const std::int64_t passStart = base - passes.InPass(base);
        Ask(base >= passes.first && start >= passes.restartAt ? passStart + start : start);
    }

    Outcome Apply(Key key) {
        const Song& song = measured->playback.song;
        switch (key.action) {
            case Action::STOP: return Outcome::STOPPED;
            case Action::NEXT_SONG: return Outcome::NEXT;
            case Action::PREVIOUS_SONG: return Outcome::PREVIOUS;
            case Action::PAUSE:
                paused = !paused;
                paused ? waveOutPause(device) : waveOutRestart(device);
                break;
            case Action::LOUDER:
            case Action::SOFTER:
                listener->volume =
                    std::clamp(listener->volume + (key.action == Action::LOUDER ? VOLUME_STEP : -VOLUME_STEP), 0, 100);
                SetVolume();
                break;
            case Action::NEXT_ORDER:
            case Action::PREVIOUS_ORDER: {
                std::int32_t order = Base().state.order + (key.action == Action::NEXT_ORDER ? 1 : -1);
                if (order >= song.songLength) order = song.restartPosition;
                AskOrder(std::clamp<std::int32_t>(order, 0, song.songLength - 1));
                break;
            }
            case Action::FORWARD:
            case Action::BACK: {
                const std::int64_t step = std::int64_t{SEEK_SECONDS} * Rate();
                Ask(std::max<std::int64_t>(0, Base().frame + (key.action == Action::FORWARD ? step : -step)));
                break;
            }
            case Action::MUTE:
                if (key.channel < PlayedChannels(&song)) {
                    muted ^= std::uint32_t{1} << key.channel;
                    PlayerMute(muted);
                }
                break;
            case Action::NONE: break;
        }
        return Outcome::PLAYED;
    }

    void SetVolume() const {
        const DWORD level = static_cast<DWORD>((listener->volume * 0xFFFF + 50) / 100);
        waveOutSetVolume(device, level | level << 16);
    }

    bool Ended() const { return !pending && end >= 0 && heard.frame >= end; }

    std::string Status(int width) const {
        const Place& shown = Base();
        const Song& song = measured->playback.song;
        const ZimlaState& state = shown.state;
        const int pattern = state.pattern;
        const int rows = pattern < song.patternCount ? song.patterns[pattern].rowCount : 0;
        // Past the end, the end: the last pass's length.
        const std::int64_t inPass = end >= 0 && shown.frame >= end ? passes.first : passes.InPass(shown.frame);
        const StatusView view{state.order, song.songLength, pattern, state.row, rows, state.speed, state.bpm,
                              Duration(inPass, Rate()), passes.limited ? "endless" : Duration(passes.first, Rate()),
                              listener->volume, paused, muted};
        return StatusLine(view, width);
    }

    void Draw() {
        const int width = screen->Width();
        screen->Draw(Status(width), MeterLine(Base().state, muted, width));
    }
};

// Reads what waits on the keys' descriptor; returns PLAYED to go on.
Outcome ReadKeys(Session* session) {
    Listener* listener = session->listener;
    char bytes[64];
    const ssize_t n = read(listener->keys, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Outcome::PLAYED;
    // The end of the input stops, unless the song came through it.
    if (n <= 0) {
        listener->keys = -1;
        return n == 0 && !listener->songOnInput ? Outcome::STOPPED : Outcome::PLAYED;
    }
    for (ssize_t i = 0; i < n; ++i)
        if (Outcome outcome = session->Apply(listener->reader.Take(bytes[i])); outcome != Outcome::PLAYED) return outcome;
    return Outcome::PLAYED;
}

std::string LengthText(const SongPasses& passes, std::int64_t loops, std::int32_t rate) {
    if (passes.limited) return "its pass does not end";
    if (loops > 0)
        return std::to_string(loops) + (loops == 1 ? " pass, " : " passes, ") + Duration(passes.FramesIn(loops), rate);
    return "one pass " + Duration(passes.first, rate);
}

Outcome PlaySong(const char* name, int number, int count, const PlayRequest& request, Listener* listener,
                 Screen* screen) {
    SongImage image;
    if (name ? !ReadSongFile(name, request.mode, &image) : !ReadEmbeddedSong(&image)) return Outcome::FAILED;
    // The tool's own copy, measured and asked; the one the audio output
    // plays is the player's.
    static ZimlaPlayer measured;
    if (!LoadSong(&measured, image, request.mode, request.rate)) return Outcome::FAILED;
    const Song& song = measured.playback.song;
    WarnIfCut(image);
    SuggestFullMode(image, song, request.mode);
    Session session{request, listener, screen, &measured, nullptr, MeasurePasses(&measured.playback, MAX_PASS_SECONDS * request.rate)};
    const SongStart& start = request.start;
    std::int64_t seek = NO_SEEK;
    if (start.at >= 0) seek = std::llround(start.at * request.rate);
    if (start.order >= 0) {
        if (ZimlaSeekOrder(&measured, start.order, start.row) != 1) {
            UnloadPlayer(&measured);
            Complain(NoStart(image.label, start));
            return Outcome::FAILED;
        }
        seek = RowSeek(start.order, start.row);
    }
    auto* device = static_cast<HWAVEOUT*>(
        StartLive(image.bytes.data(), image.bytes.size(), SOURCE_MEMORY, request.mode, request.rate, seek,
                  request.sound.separation, request.sound.interpolation));
    if (!device) {
        UnloadPlayer(&measured);
        return Outcome::NO_AUDIO;
    }
    session.device = *device;
    session.asked = session.heardSeek = seek;
    const std::int64_t passesToPlay = request.loops > 0 ? request.loops : count > 1 ? 1 : 0;
    if (passesToPlay > 0) session.end = session.passes.FramesIn(passesToPlay);
    session.SetVolume();

    const int width = screen->Width();
    const std::string songName = SongName(image.bytes);
    std::string header = "Playing " + (count > 1 ? std::to_string(number) + "/" + std::to_string(count) + " " : "") +
                         image.label + (songName.empty() ? "" : ", \"" + songName + "\"") + " (" +
                         LengthText(session.passes, passesToPlay, request.rate) +
                         (passesToPlay == 0 && !session.passes.limited ? ", then the song repeats" : "") + ").";
    header.resize(std::min<std::size_t>(header.size(), static_cast<std::size_t>(width - 1)));
    std::printf("%s\n", header.c_str());
    if (screen->terminal && listener->keys >= 0 && listener->keysTerminal && !listener->hinted) {
        std::fputs(KeysHint(width).c_str(), stdout);
        listener->hinted = true;
    }

    Outcome outcome = Outcome::PLAYED;
    // Input that is not a terminal is read at most once a poll, so that
    // endless bytes (/dev/zero) cost no more than a key now and then.
    bool resting = false;
    for (;;) {
        const bool reading = listener->keys >= 0 && !resting;
        pollfd waits[2] = {{StopSignalDescriptor(), POLLIN, 0}, {listener->keys, POLLIN, 0}};
        poll(waits, reading ? 2 : 1, POLL_MS);
        if (waits[0].revents & POLLIN) {
            outcome = Outcome::SIGNALLED;
            break;
        }
        session.Listen();
        resting = false;
        if (reading && waits[1].revents) {
            outcome = ReadKeys(&session);
            resting = !listener->keysTerminal;
            if (outcome != Outcome::PLAYED) break;
        }
        if (session.Ended()) break;
        session.Draw();
    }
    if (outcome == Outcome::PLAYED) session.heard.frame = std::max(session.heard.frame, session.end);
    session.Draw();
    screen->Finish(session.Status(FIXED_WIDTH));
    PlayerStart(nullptr, 0, 0);
    UnloadPlayer(&measured);
    return outcome;
}

}  // namespace

int RunPlay(int argc, char** argv) {
    PlayRequest request;
    if (int status = ParsePlayOptions(argc, argv, &request)) return status < 0 ? 0 : status;

    // Before any thread exists, so that every thread inherits the blocked
    // signals and a stop signal only marks the stop descriptor.
    PrepareProcessSignals();
    std::vector<const char*> songs = request.songs;
    if (songs.empty()) songs.push_back(nullptr);
    if (request.shuffle) {
        if (!request.seeded)
            request.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000;
        std::vector<const char*> shuffled;
        for (int i : Shuffled(static_cast<int>(songs.size()), request.seed)) shuffled.push_back(songs[static_cast<std::size_t>(i)]);
        songs = shuffled;
        std::printf("Shuffled with --seed %llu.\n", static_cast<unsigned long long>(request.seed));
    }

    Listener listener;
    // A song read from standard input leaves the keys to the terminal.
    listener.songOnInput = std::any_of(songs.begin(), songs.end(), [](const char* song) { return song && std::string(song) == "-"; });
    listener.keys = listener.songOnInput ? open("/dev/tty", O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    listener.keysTerminal = listener.keys >= 0 && isatty(listener.keys);
    Screen screen;
    screen.meters = screen.terminal && !request.quiet;
    KeyMode keyMode;
    keyMode.Enter(listener.keys);

    const int count = static_cast<int>(songs.size());
    bool failed = false;
    Outcome outcome = Outcome::PLAYED;
    // A song that fails is passed over in the direction of travel.
    for (int index = 0, step = 1; index < count;) {
        outcome = PlaySong(songs[static_cast<std::size_t>(index)], index + 1, count, request, &listener, &screen);
        if (outcome == Outcome::STOPPED || outcome == Outcome::NO_AUDIO || outcome == Outcome::SIGNALLED) break;
        failed |= outcome == Outcome::FAILED;
        if (outcome == Outcome::PREVIOUS) step = -1;
        else if (outcome != Outcome::FAILED) step = 1;
        index += step;
        if (index < 0) index = 0, step = 1;
    }
    keyMode.Leave();
    if (outcome == Outcome::NO_AUDIO) return Fail(std::string("no audio output (") + AudioOutputError() + ")");
    // Ended by a signal: the status a shell gives a program it killed.
    const int signal = StopSignalNumber();
    if (outcome == Outcome::SIGNALLED && signal != 0) return 128 + signal;
    return failed ? EXIT_BAD_INPUT : 0;
}
