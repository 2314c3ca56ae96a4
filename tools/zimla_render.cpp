// zimla render: the song as the output device receives it, into a file.
// The blocks come from the player's mix, one after the other as the
// device plays them, and are converted as the player converts them, so a
// file rendered here equals what a live start of the same song sends to the
// audio output.
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader/xm_loader.h"
#include "player/handle.h"
#include "sequencer/lookups.h"
#include "synth/mixer_kernels.h"
#include "tools/zimla_tool.h"

namespace {

constexpr const char* RENDER_USAGE =
    "Usage: zimla render [SONG.xm] -o OUT [--seconds S | --blocks N | --loops N]\n"
    "                    [--fade S] [--gain DB] [--compact] [--rate HZ] [--float]\n"
    "                    [--at S | --start ORDER[:ROW]] [--mute LIST | --solo LIST]\n"
    "                    [--stems DIR] [--separation N] [--interpolation K]\n"
    "Renders the song (without SONG.xm, the built-in demo song; -: standard input)\n"
    "exactly as the player sends it to the audio output: 44,100 Hz, 16-bit, stereo.\n"
    "\n"
    "  -o, --output OUT   OUT.wav: a WAV file; OUT.raw: signed 16-bit little-endian\n"
    "                     stereo without a header; -: raw to standard output\n"
    "  -s, --seconds S    render at least S seconds\n"
    "  -b, --blocks N     render N blocks of 884 frames (20 ms at 44,100 Hz) each\n"
    "  -l, --loops N      render N passes of the song: the first from the start,\n"
    "                     the others from where the song goes on after a pass\n"
    "      --fade S       fade out linearly over the last S seconds, to silence\n"
    "      --gain DB      raise (or, negative, lower) the level by DB decibels\n"
    "  -c, --compact      play the player's compact command set, as the demo\n"
    "                     does; without it every XM command plays as Fasttracker 2\n"
    "                     plays it (--full, the default)\n"
    "  -r, --rate HZ      render at HZ frames a second, 8000 to 192000\n"
    "      --float        32-bit float samples (WAV format 3), 1.0 at full scale,\n"
    "                     not clipped\n"
    "      --at S         start S seconds into the song, exactly as it plays there\n"
    "      --start O[:R]  start where the song first reaches order O (row R)\n"
    "      --mute LIST    leave out channels LIST (counted from 1: 1,3-5)\n"
    "      --solo LIST    render only channels LIST\n"
    "      --stems DIR    besides OUT, one file per channel in DIR (01.wav, ...),\n"
    "                     each channel alone: together they add up to OUT\n"
    "      --separation N stereo separation in percent: 0 plays mono, 100 as the\n"
    "                     song pans (the default), up to 200\n"
    "      --interpolation K\n"
    "                     linear, as the tracker (the default), or cubic or sinc,\n"
    "                     smoother, for listening\n"
    "  -h, --help         show this help\n"
    "Without a length, one pass of the song is rendered, but at most 60 seconds.\n"
    "The output always holds whole blocks. A line on standard error tells the\n"
    "length written, the samples clipped at full scale and the peak level.\n";

constexpr double DEFAULT_MAX_SECONDS = 60;
constexpr double MAX_GAIN_DB = 96;
constexpr std::int64_t MAX_WAV_HEADER_BYTES = 58;
// A render that lasts longer than this shows its progress on a terminal.
constexpr auto PROGRESS_DELAY = std::chrono::milliseconds(500);

enum class Format { WAV, RAW };

std::int64_t BlocksFor(double seconds, std::int32_t rate) {
    return static_cast<std::int64_t>(std::ceil(seconds * rate / BLOCK_FRAMES));
}

// The written samples: the player's 16-bit stream or its floats.
struct SampleFormat {
    bool isFloat = false;
    int Bytes() const { return isFloat ? 4 : 2; }
    std::int64_t BlockBytes() const { return std::int64_t{BLOCK_FRAMES} * 2 * Bytes(); }
    // A WAV file's header: the canonical 44 bytes for PCM; IEEE floats
    // carry the format record's extension size and a fact chunk besides.
    std::int64_t WavHeaderBytes() const { return isFloat ? 58 : 44; }
    std::int64_t MaxWavBlocks() const { return (0xFFFFFFFFll - (WavHeaderBytes() - 8)) / BlockBytes(); }
};

bool IsDeviceOrPipe(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode));
}

// Takes away what a failed render wrote: a file of its own, never the
// device or pipe the output names (nor a link to one).
void RemoveOutput(const std::string& path) {
    if (!IsDeviceOrPipe(path)) std::remove(path.c_str());
}

bool HasSuffix(const std::string& name, const char* suffix) {
    std::size_t n = std::char_traits<char>::length(suffix);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

void PutLittleEndian(std::uint8_t* out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header of a WAV file of stereo frames at `rate`: PCM 16-bit, or IEEE
// float 32-bit (format 3).
std::int64_t WavHeader(std::uint8_t header[MAX_WAV_HEADER_BYTES], std::uint32_t dataBytes, std::int32_t rate,
                       const SampleFormat& format) {
    const std::uint32_t frameBytes = 2 * static_cast<std::uint32_t>(format.Bytes());
    const std::uint32_t formatBytes = format.isFloat ? 18 : 16;
    std::uint8_t* at = header;
    auto put = [&](std::uint32_t value, int bytes) {
        PutLittleEndian(at, value, bytes);
        at += bytes;
    };
    auto text = [&](const char* chars) {
        std::copy_n(chars, 4, at);
        at += 4;
    };
    text("RIFF");
    put(dataBytes + static_cast<std::uint32_t>(format.WavHeaderBytes() - 8), 4);
    text("WAVE");
    text("fmt ");
    put(formatBytes, 4);
    put(format.isFloat ? 3 : 1, 2);  // IEEE float or PCM
    put(2, 2);                       // channels
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate) * frameBytes, 4);  // bytes per second
    put(frameBytes, 2);
    put(8 * static_cast<std::uint32_t>(format.Bytes()), 2);  // bits per sample
    if (format.isFloat) {
        put(0, 2);  // no extension
        text("fact");
        put(4, 4);
        put(dataBytes / frameBytes, 4);  // frames
    }
    text("data");
    put(dataBytes, 4);
    return at - header;
}

// Writes a block as little-endian samples.
template <typename Value>
bool WriteBlock(std::FILE* out, const Value* block) {
    constexpr std::size_t bytes = sizeof(Value) * BLOCK_FRAMES * 2;
    if constexpr (std::endian::native == std::endian::little) return std::fwrite(block, 1, bytes, out) == bytes;
    std::uint8_t ordered[bytes];
    for (int i = 0; i < BLOCK_FRAMES * 2; ++i)
        PutLittleEndian(ordered + sizeof(Value) * i, std::bit_cast<std::conditional_t<sizeof(Value) == 2, std::uint16_t, std::uint32_t>>(block[i]),
                        sizeof(Value));
    return std::fwrite(ordered, 1, bytes, out) == bytes;
}

// A progress line on standard error, only when a person is watching it and
// only once the render has taken a noticeable time.
struct Progress {
    bool terminal = isatty(STDERR_FILENO);
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown{};
    bool shown = false;

    void Update(std::int64_t blocksDone, double totalSeconds, std::int32_t rate) {
        if (!terminal) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start < PROGRESS_DELAY || now - lastShown < std::chrono::milliseconds(100)) return;
        lastShown = now;
        shown = true;
        std::fprintf(stderr, "\rzimla: rendered %.1f of %.1f s\x1b[K",
                     static_cast<double>(blocksDone * BLOCK_FRAMES) / rate, totalSeconds);
    }
    void Finish() {
        if (shown) std::fputs("\r\x1b[K", stderr);
    }
};

struct RenderRequest {
    const char* song = nullptr;
    std::string output;
    std::int64_t blocks = 0;  // 0: passes of the song
    std::int64_t loops = 0;   // passes; 0: one pass, at most 60 seconds
    double fadeSeconds = 0;
    double gainDb = 0;
    PlayMode mode = PlayMode::FULL;
    std::int32_t rate = DEFAULT_RATE;
    SampleFormat samples;
    SongStart start;
    std::uint32_t muted = 0;       // bit n: channel n + 1 left out
    std::string stems;             // the folder of the channels' files; empty: none
    SoundOptions sound;
};

enum LongOnly { FADE = 256, GAIN, FLOAT, AT, START, MUTE, SOLO, STEMS, SEPARATION, INTERPOLATION };

// Channels counted from 1 as "1,3-5" into bits counted from 0; false for
// anything else.
bool ParseChannels(const char* text, std::uint32_t* channels) {
    std::uint32_t bits = 0;
    for (const char* at = text; *at;) {
        char* end = nullptr;
        const long first = std::strtol(at, &end, 10);
        long last = first;
        if (end == at) return false;
        if (*end == '-') {
            const char* from = end + 1;
            last = std::strtol(from, &end, 10);
            if (end == from) return false;
        }
        if (first < 1 || last < first || last > MAX_CHANNELS) return false;
        for (long c = first; c <= last; ++c) bits |= std::uint32_t{1} << (c - 1);
        if (*end == ',' && end[1] != '\0') ++end;
        else if (*end != '\0') return false;
        at = end;
    }
    *channels = bits;
    return bits != 0;
}

// Fills the request from the command line; returns 0 or the exit status.
int ParseRenderOptions(int argc, char** argv, RenderRequest* request) {
    static const option options[] = {{"output", required_argument, nullptr, 'o'},
                                     {"seconds", required_argument, nullptr, 's'},
                                     {"blocks", required_argument, nullptr, 'b'},
                                     {"loops", required_argument, nullptr, 'l'},
                                     {"fade", required_argument, nullptr, FADE},
                                     {"gain", required_argument, nullptr, GAIN},
                                     {"full", no_argument, nullptr, 'f'},
                                     {"compact", no_argument, nullptr, 'c'},
                                     {"rate", required_argument, nullptr, 'r'},
                                     {"float", no_argument, nullptr, FLOAT},
                                     {"at", required_argument, nullptr, AT},
                                     {"start", required_argument, nullptr, START},
                                     {"mute", required_argument, nullptr, MUTE},
                                     {"solo", required_argument, nullptr, SOLO},
                                     {"stems", required_argument, nullptr, STEMS},
                                     {"separation", required_argument, nullptr, SEPARATION},
                                     {"interpolation", required_argument, nullptr, INTERPOLATION},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool haveOutput = false, haveLength = false;
    double seconds = 0, blocks = 0;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:s:b:l:fcr:h", options, nullptr)) != -1;) {
        double value = 0;
        switch (c) {
            case 'o':
                if (haveOutput) return UsageError("render", "give one output file (-o), once");
                request->output = optarg;
                haveOutput = true;
                break;
            case 's':
            case 'b':
            case 'l':
                if (haveLength) return UsageError("render", "give one of --seconds, --blocks and --loops, once");
                haveLength = true;
                if (c == 'l') {
                    if (!ParseCount(optarg, &request->loops))
                        return UsageError("render", std::string("--loops needs a whole number of passes, not '") +
                                                        optarg + "'");
                    break;
                }
                if (!ParsePositiveNumber(optarg, &value) || (c == 'b' && value != std::floor(value)))
                    return UsageError("render", std::string(c == 's' ? "--seconds" : "--blocks") +
                                                    " needs a positive " + (c == 's' ? "number" : "whole number") +
                                                    ", not '" + optarg + "'");
                (c == 's' ? seconds : blocks) = value;
                break;
            case FADE:
                if (!ParsePositiveNumber(optarg, &request->fadeSeconds) || request->fadeSeconds > MAX_SECONDS)
                    return UsageError("render", std::string("--fade needs a length in seconds, not '") + optarg + "'");
                break;
            case GAIN:
                if (!ParseNumber(optarg, &request->gainDb) || std::fabs(request->gainDb) > MAX_GAIN_DB)
                    return UsageError("render", std::string("--gain needs decibels from -96 to 96, not '") + optarg + "'");
                break;
            case 'f': request->mode = PlayMode::FULL; break;
            case 'c': request->mode = PlayMode::COMPACT; break;
            case 'r':
                if (std::string error = ParseRate(optarg, &request->rate); !error.empty()) return UsageError("render", error);
                break;
            case FLOAT: request->samples.isFloat = true; break;
            case AT:
            case START:
                if (std::string error = ParseStart(c == AT, optarg, &request->start); !error.empty())
                    return UsageError("render", error);
                break;
            case MUTE:
            case SOLO: {
                std::uint32_t channels = 0;
                if (request->muted != 0) return UsageError("render", "give one of --mute and --solo, once");
                if (!ParseChannels(optarg, &channels))
                    return UsageError("render", std::string(c == MUTE ? "--mute" : "--solo") +
                                                    " needs channels from 1 to 32 such as 1,3-5, not '" + optarg + "'");
                request->muted = c == MUTE ? channels : ~channels;
                break;
            }
            case STEMS: request->stems = optarg; break;
            case SEPARATION:
            case INTERPOLATION:
                if (const std::string wrong = ParseSoundOption(c == SEPARATION, optarg, &request->sound); !wrong.empty())
                    return UsageError("render", wrong);
                break;
            case 'h': std::fputs(RENDER_USAGE, stdout); return -1;
            case ':': return UsageError("render", std::string("option '") + argv[optind - 1] + "' needs a value");
            default: return UsageError("render", std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) request->song = argv[optind++];
    if (optind < argc) return UsageError("render", std::string("unexpected argument '") + argv[optind] + "'");
    if (!haveOutput) return UsageError("render", "no output file given (-o OUT.wav or -o OUT.raw)");
    // The length in blocks, once the rate is known.
    if (seconds > 0 || blocks > 0) {
        if ((seconds > 0 ? seconds : blocks * BLOCK_FRAMES / request->rate) > MAX_SECONDS)
            return UsageError("render", "renders are limited to 24 hours");
        request->blocks = seconds > 0 ? BlocksFor(seconds, request->rate) : static_cast<std::int64_t>(blocks);
    }
    return 0;
}

// How the written blocks differ from the player's: a gain and a fade applied
// to the mixed float block before its 16-bit conversion.
struct Shaping {
    float gain = 1;                 // 1: the player's blocks as they are
    std::int64_t totalFrames = 0;   // frames in the output
    std::int64_t fadeFrames = 0;    // the last fadeFrames fade to 0

    // The factor of frame `frame`; the output's last frame is silent.
    float FadeAt(std::int64_t frame) const {
        std::int64_t left = totalFrames - 1 - frame;
        return left >= fadeFrames ? 1.0f : static_cast<float>(static_cast<double>(left) / fadeFrames);
    }
    bool Changes(std::int64_t firstFrame) const {
        return gain != 1 || firstFrame + BLOCK_FRAMES > totalFrames - fadeFrames;
    }
};

// What the report says about the written samples.
struct Levels {
    std::int64_t clipped = 0;  // samples at full scale, where the mix was limited or reached it
    float peak = 0;            // of the mix after gain and fade; beyond full scale as it was before the conversion

    std::string Report() const {
        char text[96];
        std::string clips = clipped == 0 ? "no samples clipped" : std::to_string(clipped) + " samples clipped";
        if (peak == 0) return clips + ", silent";
        std::snprintf(text, sizeof text, "%s, peak %+.1f dBFS", clips.c_str(), 20 * std::log10(peak / 32768.0));
        return text;
    }
};

// Shapes the mixed block (16-bit sample units) in place and converts it into
// block as the player converts, counting the levels of what is written.
void ShapeBlock(float* mix, const Shaping& shaping, std::int64_t firstFrame, std::int16_t* block, Levels* levels) {
    if (shaping.Changes(firstFrame))
        for (int i = 0; i < BLOCK_FRAMES * 2; ++i) mix[i] = mix[i] * shaping.gain * shaping.FadeAt(firstFrame + i / 2);
    ConvertBlock(block, mix, BLOCK_FRAMES * 2);
    // Found on the 16-bit samples, which the compiler vectorises; the
    // samples at full scale are counted only in a block that reaches it, and
    // only such a block is looked at again for how far its mix went beyond.
    std::int16_t lowest = 0, highest = 0;
    for (int i = 0; i < BLOCK_FRAMES * 2; ++i) {
        lowest = std::min(lowest, block[i]);
        highest = std::max(highest, block[i]);
    }
    std::int64_t clipped = 0;
    if (lowest == INT16_MIN || highest == INT16_MAX)
        for (int i = 0; i < BLOCK_FRAMES * 2; ++i) clipped += block[i] == INT16_MAX || block[i] == INT16_MIN;
    float peak = static_cast<float>(std::max(-int{lowest}, int{highest}));
    if (clipped > 0)
        for (int i = 0; i < BLOCK_FRAMES * 2; ++i) peak = std::max(peak, std::fabs(mix[i]));
    levels->peak = std::max(levels->peak, peak);
    levels->clipped += clipped;
}

// The player's next block in 16-bit sample units.
void NextBlock(ZimlaPlayer* player, float* mix) {
    const std::int32_t frames = RenderFramesMix(player, mix, BLOCK_FRAMES);
    std::fill(mix + frames * 2, mix + BLOCK_FRAMES * 2, 0.0f);
}

}  // namespace

int RunRender(int argc, char** argv) {
    RenderRequest request;
    if (int status = ParseRenderOptions(argc, argv, &request)) return status < 0 ? 0 : status;

    bool toStdout = request.output == "-";
    Format format = Format::RAW;
    if (HasSuffix(request.output, ".wav")) format = Format::WAV;
    // A device or a pipe (/dev/null, a FIFO) takes the raw samples.
    else if (!toStdout && !HasSuffix(request.output, ".raw") && !IsDeviceOrPipe(request.output))
        return UsageError("render", "cannot tell the output format of '" + request.output + "': name it .wav or .raw");
    if (toStdout && isatty(STDOUT_FILENO)) return Fail("will not write audio to a terminal; use -o OUT.wav");

    SongImage image;
    static ZimlaPlayer player;
    if (request.song ? !LoadSongFile(&player, request.song, request.mode, request.rate, &image)
                     : !ReadEmbeddedSong(&image) || !LoadSong(&player, image, request.mode, request.rate))
        return EXIT_BAD_INPUT;
    ApplySoundOptions(&player, request.sound);
    SuggestFullMode(image, player.playback.song, request.mode);
    WarnIfCut(image);
    const std::int32_t rate = request.rate;
    const SampleFormat& samples = request.samples;

    std::int64_t blocks = request.blocks;
    // The WAV header comes first and holds the length, so a pass is measured
    // before it is rendered.
    std::string limited;
    if (blocks == 0) {
        std::int64_t maxFrames =
            request.loops ? MAX_PASS_SECONDS * rate : BlocksFor(DEFAULT_MAX_SECONDS, rate) * BLOCK_FRAMES;
        SongPasses passes = MeasurePasses(&player.playback, maxFrames);
        if (passes.limited)
            limited = request.loops ? "; one pass is longer than an hour, rendered as an hour"
                                    : "; stopped at the 60 s limit of the default length";
        std::int64_t frames = passes.FramesIn(std::max<std::int64_t>(request.loops, 1));
        blocks = (frames + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
        if (blocks > BlocksFor(MAX_SECONDS, rate)) {
            UnloadPlayer(&player);
            return Fail("renders are limited to 24 hours, and " + std::to_string(request.loops) +
                        " passes are longer");
        }
    }
    if (format == Format::WAV && blocks > samples.MaxWavBlocks()) {
        UnloadPlayer(&player);
        return Fail(request.output + ": too long for a WAV file; use .raw");
    }
    // Where the render starts: the stream's frame there, when the start is
    // a place the song's passes reach; a row they skip plays from silence.
    auto start = [&](std::uint32_t muted) {
        RewindPlayer(&player, request.mode, rate, -1);
        for (int c = 0; c < MAX_CHANNELS; ++c) ZimlaMute(&player, c, static_cast<std::int32_t>(muted >> c & 1));
        bool inSong = true;
        if (request.start.at >= 0) inSong = ZimlaSeekTime(&player, request.start.at) == 1;
        else if (request.start.order >= 0) inSong = ZimlaSeekOrder(&player, request.start.order, request.start.row) == 1;
        return inSong;
    };
    if (!start(request.muted)) {
        UnloadPlayer(&player);
        return Fail(NoStart(image.label, request.start));
    }
    // A start inside the length measured takes its frames off it.
    if (request.blocks == 0 && player.fromStart) {
        const std::int64_t skipped = player.blockStart + player.taken;
        blocks = std::max<std::int64_t>(1, blocks - skipped / BLOCK_FRAMES);
    }

    Shaping shaping;
    shaping.gain = static_cast<float>(std::pow(10.0, request.gainDb / 20));
    shaping.totalFrames = blocks * BLOCK_FRAMES;
    shaping.fadeFrames = std::min<std::int64_t>(shaping.totalFrames, std::llround(request.fadeSeconds * rate));
    const double seconds = static_cast<double>(blocks * BLOCK_FRAMES) / rate;
    // Renders the blocks from the start into out, which it closes; false,
    // with errno set, when a write fails.
    auto renderInto = [&](std::FILE* out, bool toStdout, Levels* levels) {
        Progress progress;
        bool written = true;
        if (format == Format::WAV) {
            std::uint8_t header[MAX_WAV_HEADER_BYTES];
            const std::int64_t headerBytes =
                WavHeader(header, static_cast<std::uint32_t>(blocks * samples.BlockBytes()), rate, samples);
            written = std::fwrite(header, 1, static_cast<std::size_t>(headerBytes), out) == static_cast<std::size_t>(headerBytes);
        }
        static float mix[BLOCK_FRAMES * 2];
        static std::int16_t block[BLOCK_FRAMES * 2];
        for (std::int64_t b = 0; b < blocks && written; ++b) {
            NextBlock(&player, mix);
            ShapeBlock(mix, shaping, b * BLOCK_FRAMES, block, levels);
            if (samples.isFloat) {
                for (float& value : mix) value *= 0x1p-15f;
                written = WriteBlock(out, mix);
            } else {
                written = WriteBlock(out, block);
            }
            progress.Update(b + 1, seconds, rate);
        }
        progress.Finish();
        const bool closed = toStdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
        return written && closed;
    };

    std::FILE* out = toStdout ? stdout : std::fopen(request.output.c_str(), "wb");
    if (!out) {
        UnloadPlayer(&player);
        return Fail(request.output + ": " + std::strerror(errno));
    }
    Levels levels;
    if (!renderInto(out, toStdout, &levels)) {
        const int error = errno;
        UnloadPlayer(&player);
        if (!toStdout) RemoveOutput(request.output);
        return Fail(request.output + ": cannot write: " + std::strerror(error));
    }
    std::fprintf(stderr, "zimla: %s: %s written; %s%s\n", toStdout ? "standard output" : request.output.c_str(),
                 Duration(blocks * BLOCK_FRAMES, rate).c_str(), levels.Report().c_str(), limited.c_str());

    // Each channel alone, with the mix's start, length and shaping.
    const int channels = PlayedChannels(&player.playback.song);
    for (int c = 0; c < channels && !request.stems.empty(); ++c) {
        if (request.muted >> c & 1) continue;
        char name[16];
        std::snprintf(name, sizeof name, "/%02d.%s", c + 1, format == Format::WAV ? "wav" : "raw");
        const std::string path = request.stems + name;
        start(~(std::uint32_t{1} << c));
        std::FILE* stem = std::fopen(path.c_str(), "wb");
        Levels stemLevels;
        if (!stem || !renderInto(stem, false, &stemLevels)) {
            const int error = errno;
            UnloadPlayer(&player);
            if (stem) RemoveOutput(path);
            return Fail(path + ": cannot write: " + std::strerror(error));
        }
    }
    UnloadPlayer(&player);
    return 0;
}
