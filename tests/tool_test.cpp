// The zimla command run as a person runs it, on songs built here: its render
// is the player's own output, one pass ends where the song starts over, info
// names what the player ignores or limits, and every input is loaded or
// refused in one line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/seed_songs.h"
#include "tools/zimla_play_text.h"
#include "loader/xm_loader.h"
#include "sequencer/clock.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int BLOCK_BYTES = BLOCK_FRAMES * 4;

struct Result {
    int status;  // exit status, or -1 when the program did not exit by itself
    std::string out, err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Tool : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zimla_tool_test_" + std::to_string(getpid()));
        fs::create_directories(dir);
        ASSERT_TRUE(fs::exists(fs::path(ZIMLA_BUILD_DIR) / "zimla")) << "build the zimla-tool target first";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        fs::path path = dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    // Runs the command with the environment settings given; standard input
    // is empty unless the arguments redirect it.
    Result Run(const std::string& arguments, const std::string& environment = "") {
        std::string command = "cd '" + dir.string() + "' && " + environment + " '" ZIMLA_BUILD_DIR "/zimla' </dev/null " +
                              arguments + " >out.txt 2>err.txt";
        int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "out.txt"), ReadFile(dir / "err.txt")};
    }
};

// An 8-bit noise loop of 500 samples.
xm::SampleSpec LoopedNoise() { return seeds::Looped(seeds::Noise(500, 100, 7), false, LOOP_FORWARD); }

// A song of `rows` rows per pattern, a note on every row of channel 0.
xm::SongSpec Song(int rows, std::vector<std::uint8_t> orders = {0}) {
    xm::SongSpec song;
    song.channels = 2;
    song.orders = orders;
    song.instruments.push_back(xm::SingleSampleInstrument(LoopedNoise()));
    int patterns = 1 + *std::max_element(orders.begin(), orders.end());
    for (int p = 0; p < patterns; ++p) {
        xm::PatternSpec pattern;
        pattern.rows = static_cast<std::uint16_t>(rows);
        for (int row = 0; row < rows; ++row)
            xm::SetCell(pattern, song.channels, row, 0, {static_cast<std::uint8_t>(40 + row % 12), 1, 0, 0, 0});
        song.patterns.push_back(pattern);
    }
    return song;
}

TEST_F(Tool, RenderIsThePlayersOwnOutputBlockByBlock) {
    std::vector<std::uint8_t> image = xm::WriteXm(Song(16, {0, 1}));
    Write("song.xm", image);
    ASSERT_EQ(Run("render song.xm -o song.raw --blocks 150 --compact").status, 0);
    ASSERT_EQ(Run("render song.xm -o song.wav --blocks 150 --compact").status, 0);

    ASSERT_EQ(LoadImage(image), 1);
    ResetTestPlayback();
    std::string expected;
    for (int b = 0; b < 150; ++b) {
        const std::vector<std::int16_t> block = RenderTestBlock();
        expected.append(reinterpret_cast<const char*>(block.data()), BLOCK_BYTES);
    }
    ReleaseSong(&testSong);

    std::string raw = ReadFile(dir / "song.raw");
    std::string wav = ReadFile(dir / "song.wav");
    EXPECT_TRUE(raw == expected);
    ASSERT_EQ(wav.size(), 44 + expected.size());
    EXPECT_TRUE(wav.substr(44) == expected);
}

// A song file is read in place, a few kilobytes at a time, and a pipe by
// its image: either way, a song whose cells and samples run across many
// reads renders as the player renders its image from memory, whole or cut
// inside its cells or its sample data, and standard input from where its
// reading stands.
TEST_F(Tool, RenderFromTheFileIsThePlayersOutputOfItsImage) {
    xm::SongSpec song = Song(256, {0, 1, 2});
    song.instruments.push_back(xm::SingleSampleInstrument(seeds::Looped(seeds::Noise(9000, 20000, 3), true, LOOP_FORWARD)));
    song.instruments.push_back(xm::SingleSampleInstrument(seeds::Looped(seeds::Noise(7000, 100, 5), false, LOOP_PING_PONG)));
    for (auto& pattern : song.patterns)
        for (int row = 0; row < 256; row += 3) xm::SetCell(pattern, song.channels, row, 1, {50, static_cast<std::uint8_t>(2 + row % 2), 0x30, 0, 0});
    const std::vector<std::uint8_t> image = xm::WriteXm(song);
    const std::vector<std::uint8_t> prefixed = [&] {
        std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
        bytes.insert(bytes.end(), image.begin(), image.end());
        return bytes;
    }();
    const std::size_t patternCut = image.size() / 4, sampleCut = image.size() - 5000;
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        std::size_t size;  // of the image the player is given
        const char* before;  // the shell's words before the command, then its song
        const char* song;
        const char* after;
    } cases[] = {
        {"whole", image, image.size(), "", "song.xm", ""},
        {"cut inside a pattern", {image.begin(), image.begin() + patternCut}, patternCut, "", "song.xm", ""},
        {"cut inside sample data", {image.begin(), image.begin() + sampleCut}, sampleCut, "", "song.xm", ""},
        {"through a pipe", image, image.size(), "cat song.xm | ", "-", ""},
        {"standard input after 7 bytes", prefixed, image.size(), "{ dd bs=7 count=1 of=/dev/null status=none; ", "-",
         "; } < song.xm"},
    };
    constexpr int BLOCKS = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("song.xm", c.file);
        const std::string command = "cd '" + dir.string() + "' && " + c.before + "'" ZIMLA_BUILD_DIR "/zimla' render " +
                                    c.song + " --compact --blocks " + std::to_string(BLOCKS) + " -o song.raw 2>err.txt" +
                                    c.after;
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "err.txt");
        ASSERT_EQ(LoadImage({image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.size)}), 1);
        ResetTestPlayback();
        std::string expected;
        for (int b = 0; b < BLOCKS; ++b) expected.append(reinterpret_cast<const char*>(RenderTestBlock().data()), BLOCK_BYTES);
        ReleaseSong(&testSong);
        EXPECT_TRUE(ReadFile(dir / "song.raw") == expected);
    }
}

struct PassCase {
    const char* name;
    xm::SongSpec song;
    double frames;  // length of one pass in frames
};

std::vector<PassCase> PassCases() {
    std::vector<PassCase> cases;
    // Speed 6 at 125 BPM: 882 frames a tick, 5292 a row.
    cases.push_back({"one order, which is also the restart", Song(4), 4 * 5292});
    xm::SongSpec restart = Song(4, {0, 1});
    restart.patterns[1].rows = 2;
    restart.restartPosition = 1;
    cases.push_back({"restart in the middle", restart, 6 * 5292});
    xm::SongSpec loop = Song(4);
    xm::SetCell(loop.patterns[0], 2, 0, 1, {0, 0, 0, 0x0E, 0x60});
    xm::SetCell(loop.patterns[0], 2, 3, 1, {0, 0, 0, 0x0E, 0x61});
    cases.push_back({"pattern loop on the last row", loop, 8 * 5292});
    xm::SongSpec tempo = Song(4);
    xm::SetCell(tempo.patterns[0], 2, 3, 1, {0, 0, 0, 0x0F, 0x20});
    cases.push_back({"tempo change on the last row", tempo, 3 * 5292 + 6 * 3445});
    // 249 BPM: 442 frames a tick; speed 2 makes a row exactly one block.
    xm::SongSpec exact = Song(4);
    exact.bpm = 249;
    exact.speed = 2;
    cases.push_back({"pass ending on a block boundary", exact, 4 * 884});
    // 250 BPM: 441 frames a tick; at speed 1 the last row and the restart may
    // share a block.
    for (int rows : {3, 4, 5}) {
        xm::SongSpec quick = Song(rows);
        quick.bpm = 250;
        quick.speed = 1;
        cases.push_back({"speed 1 at 250 BPM", quick, rows * 441.0});
    }
    // 1000 BPM: 110 frames a tick, several rows in a block.
    xm::SongSpec fast = Song(5);
    fast.bpm = 1000;
    fast.speed = 3;
    cases.push_back({"several rows in a block", fast, 5 * 3 * 110});
    // Ticks of one frame: several passes in a block.
    xm::SongSpec fastest = Song(4);
    fastest.bpm = 40000;
    fastest.speed = 1;
    cases.push_back({"ticks of one frame", fastest, 4});
    xm::SongSpec longSong = Song(256);
    longSong.speed = 31;
    longSong.bpm = 32;
    cases.push_back({"longer than 60 seconds", longSong, 60.0 * PLAYER_RATE});
    return cases;
}

TEST_F(Tool, DefaultRenderIsOnePassInWholeBlocksAtMostSixtySeconds) {
    for (const PassCase& c : PassCases()) {
        SCOPED_TRACE(c.name);
        Write("pass.xm", xm::WriteXm(c.song));
        ASSERT_EQ(Run("render pass.xm -o pass.raw").status, 0);
        int blocks = static_cast<int>(std::ceil(c.frames / BLOCK_FRAMES));
        EXPECT_EQ(fs::file_size(dir / "pass.raw"), static_cast<std::uintmax_t>(blocks * BLOCK_BYTES));
        // Measuring the pass leaves the song at its start.
        ASSERT_EQ(Run("render pass.xm -o blocks.raw --blocks " + std::to_string(blocks)).status, 0);
        EXPECT_TRUE(ReadFile(dir / "pass.raw") == ReadFile(dir / "blocks.raw"));
    }
}

// A song whose second pass repeats the first exactly: each of its 4 rows is
// one block long and ends in silence, with a short unlooped note at its start.
xm::SongSpec RepeatingSong() {
    xm::SongSpec song = Song(4);
    song.instruments[0].samples[0].values = seeds::Noise(100, 100, 3);
    song.instruments[0].samples[0].loopType = LOOP_NONE;
    song.bpm = 249;
    song.speed = 2;
    return song;
}

std::vector<std::int16_t> Samples(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Passes after the first begin where the song goes on: from the start, or
// from the restart position. Each row here is one block long.
TEST_F(Tool, LoopsRenderWholePassesInEitherMode) {
    xm::SongSpec fromStart = RepeatingSong();
    xm::SongSpec fromRestart = RepeatingSong();
    fromRestart.orders = {0, 1};
    fromRestart.patterns.push_back(fromRestart.patterns[0]);
    xm::SetCell(fromRestart.patterns[1], 2, 0, 0, {52, 1, 0, 0, 0});
    fromRestart.restartPosition = 1;
    struct Case {
        const char* name;
        xm::SongSpec song;
        int firstBlocks, laterBlocks;
    } cases[] = {{"from the start", fromStart, 4, 4}, {"from the restart position", fromRestart, 8, 4}};
    for (const Case& c : cases) {
        Write("song.xm", xm::WriteXm(c.song));
        for (const char* mode : {"", " --full"}) {
            SCOPED_TRACE(std::string(c.name) + mode);
            int blocks = c.firstBlocks + 2 * c.laterBlocks;
            ASSERT_EQ(Run(std::string("render song.xm -o one.raw") + mode).status, 0);
            ASSERT_EQ(Run(std::string("render song.xm -o three.raw --loops 3") + mode).status, 0);
            ASSERT_EQ(Run("render song.xm -o blocks.raw --blocks " + std::to_string(blocks) + mode).status, 0);
            std::string one = ReadFile(dir / "one.raw"), three = ReadFile(dir / "three.raw");
            ASSERT_EQ(one.size(), static_cast<std::size_t>(c.firstBlocks * BLOCK_BYTES));
            ASSERT_EQ(three.size(), static_cast<std::size_t>(blocks * BLOCK_BYTES));
            std::string later = one.substr(one.size() - c.laterBlocks * BLOCK_BYTES);
            EXPECT_TRUE(three == one + later + later);
            EXPECT_TRUE(three == ReadFile(dir / "blocks.raw"));
        }
    }
}

// play --loops N ends by itself once the device has played N passes; the
// input it waits on stays open (bytes that are no key) until it has ended.
// The sound options reach the player behind the audio output as they reach
// the render.
TEST_F(Tool, PlayWithLoopsEndsAfterThePasses) {
    xm::SongSpec song = RepeatingSong();
    song.bpm = 125;  // rows of six blocks, passes of 24
    song.instruments[0].samples[0].panning = 64;  // off the centre, where the separation is heard
    Write("song.xm", xm::WriteXm(song));
    const struct {
        const char* options;
        int loops;
    } cases[] = {{"", 3}, {"--separation 150 --interpolation sinc", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string asked = std::string("--loops ") + std::to_string(c.loops) + " " + c.options;
        ASSERT_EQ(Run("render song.xm -o rendered.raw " + asked).status, 0);
        std::string command = "cd '" + dir.string() + "' && while sleep 0.1; do printf x || break; done 2>/dev/null | "
                              "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk.raw '" ZIMLA_BUILD_DIR
                              "/zimla' play song.xm " + asked + " >out.txt 2>err.txt";
        int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << ReadFile(dir / "err.txt");
        std::string played = ReadFile(dir / "disk.raw"), rendered = ReadFile(dir / "rendered.raw");
        std::size_t start = played.find_first_not_of('\0'), first = rendered.find_first_not_of('\0');
        ASSERT_NE(start, std::string::npos);
        ASSERT_GE(start, first);
        std::string heard = played.substr(start - first);
        ASSERT_GE(heard.size(), rendered.size());
        EXPECT_TRUE(heard.compare(0, rendered.size(), rendered) == 0);
        // Stopped within two seconds of the end, not after the ring ran on.
        EXPECT_LT(heard.size() - rendered.size(), 2u * PLAYER_RATE * 4);
    }
}

// Several songs play in turn, each for its passes; one that cannot be played
// is named on standard error and passed over, and the run then ends with 1.
// Without a terminal, each song leaves one line of its status at the fixed
// width, showing the end of its pass (not the pass's start again), and a
// seed gives the shuffled order the shuffle routine gives.
TEST_F(Tool, PlayPlaysSongsInTurnSkipsOneThatFailsAndShufflesBySeed) {
    xm::SongSpec song = RepeatingSong();
    song.bpm = 125;
    for (const char* name : {"a.xm", "b.xm", "c.xm"}) Write(name, xm::WriteXm(song));
    Write("noise.xm", {'E', 'x', 't', 'e', 'n', 'd', 'e', 'd'});
    auto play = [this](const std::string& arguments) {
        std::string command = "cd '" + dir.string() + "' && while sleep 0.1; do printf x || break; done 2>/dev/null | "
                              "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk.raw '" ZIMLA_BUILD_DIR "/zimla' play " +
                              arguments + " >out.txt 2>err.txt";
        const int raw = std::system(command.c_str());
        return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / "out.txt"), ReadFile(dir / "err.txt")};
    };
    auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    };

    Result result = play("a.xm noise.xm b.xm --loops 2");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, 16), "zimla: noise.xm:") << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    std::vector<std::string> out = lines(result.out);
    ASSERT_EQ(out.size(), 4u) << result.out;
    EXPECT_EQ(out[0].rfind("Playing 1/3 a.xm", 0), 0u) << out[0];
    EXPECT_EQ(out[2].rfind("Playing 3/3 b.xm", 0), 0u) << out[2];
    EXPECT_NE(out[0].find(" (2 passes, "), std::string::npos) << out[0];
    for (const std::string& status : {out[1], out[3]}) {
        // ord O/1 pat 0 row R/4 TIME/LENGTH ..., the time at the pass's end.
        std::istringstream fields(status);
        std::string ord, order, pat, pattern, row, rows, time;
        fields >> ord >> order >> pat >> pattern >> row >> rows >> time;
        EXPECT_EQ(ord + " " + pat, "ord pat") << status;
        const std::size_t slash = time.find('/');
        ASSERT_NE(slash, std::string::npos) << status;
        EXPECT_EQ(time.substr(0, slash), time.substr(slash + 1)) << status;
        EXPECT_NE(time.substr(0, slash), "0:00.0") << status;
        EXPECT_LT(status.size(), 80u);
    }

    result = play("a.xm b.xm c.xm --seed 5");
    EXPECT_EQ(result.status, 0) << result.err;
    out = lines(result.out);
    ASSERT_EQ(out.size(), 7u) << result.out;
    EXPECT_EQ(out[0], "Shuffled with --seed 5.");
    const std::vector<int> order = Shuffled(3, 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(1 + 2 * i)].substr(0, 16),
                  std::string("Playing ") + static_cast<char>('1' + i) + "/3 " +
                      static_cast<char>('a' + order[static_cast<std::size_t>(i)]) + ".xm");
}

// The keys as the table gives them: plain bytes, escape sequences whole or
// split, the number keys' channels; other bytes and sequences are no key.
TEST(PlayText, KeysAreReadAsTheTableNamesThem) {
    struct Case {
        const char* bytes;
        Action action;
        int channel;
    } cases[] = {
        {" ", Action::PAUSE, 0},          {"\x1b[C", Action::NEXT_ORDER, 0}, {"\x1bOD", Action::PREVIOUS_ORDER, 0},
        {".", Action::FORWARD, 0},        {",", Action::BACK, 0},            {"n", Action::NEXT_SONG, 0},
        {"p", Action::PREVIOUS_SONG, 0},  {"1", Action::MUTE, 0},            {"9", Action::MUTE, 8},
        {"0", Action::MUTE, 9},           {"+", Action::LOUDER, 0},          {"-", Action::SOFTER, 0},
        {"q", Action::STOP, 0},           {"\r", Action::STOP, 0},           {"x", Action::NONE, 0},
        {"\x1b[A", Action::NONE, 0},      {"\x1bq", Action::NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        KeyReader reader;
        Key key;
        for (const char* at = c.bytes; *at; ++at) {
            key = reader.Take(*at);
            if (at[1]) {
                EXPECT_EQ(key.action, Action::NONE);
            }
        }
        EXPECT_EQ(key.action, c.action);
        if (c.action == Action::MUTE) {
            EXPECT_EQ(key.channel, c.channel);
        }
    }
    // The help names every key line and every option the parsing takes.
    const std::string usage = PlayUsage();
    for (int i = 0; i < KEY_ROW_COUNT; ++i) EXPECT_NE(usage.find(KEY_ROWS[i].does), std::string::npos) << KEY_ROWS[i].name;
    for (int i = 0; i < PLAY_OPTION_COUNT; ++i)
        EXPECT_NE(usage.find(std::string("--") + PLAY_OPTIONS[i].name), std::string::npos) << PLAY_OPTIONS[i].name;
}

// The status line and the meters stay narrower than the terminal at every
// width, leaving out the least needed first; the meters show each channel's
// level, a muted one as "mute", and count the channels left out.
TEST(PlayText, StatusAndMetersFitTheWidth) {
    const StatusView view{12, 40, 7, 63, 64, 6, 125, "1:05.2", "3:36.7", 100, true, 0b101};
    EXPECT_EQ(StatusLine(view, 200), "ord 12/40 pat 7 row 63/64 1:05.2/3:36.7 spd 6 bpm 125 vol 100% mute 1,3 paused");
    EXPECT_EQ(StatusLine(view, 41), "ord 12/40 row 63/64 1:05.2/3:36.7 paused");
    EXPECT_EQ(StatusLine(view, 40), "ord 12/40 1:05.2/3:36.7 paused");
    for (int width = 1; width <= 120; ++width) EXPECT_LT(static_cast<int>(StatusLine(view, width).size()), std::max(width, 1));

    ZimlaState state{};
    state.channels = 4;
    const int volumes[] = {0, 10, 64, 30};
    for (int c = 0; c < 4; ++c) state.channel[c].volume = volumes[c];
    EXPECT_EQ(MeterLine(state, 0b1000, 80), ".... #... #### mute");
    state.channels = 32;
    for (int width = 5; width <= 200; ++width) {
        const std::string line = MeterLine(state, 0, width);
        EXPECT_LT(static_cast<int>(line.size()), width) << line;
        std::istringstream cells(line);
        int shown = 0;
        std::string cell, more = "+0";
        while (cells >> cell) cell[0] == '+' ? more = cell : (++shown, cell);
        EXPECT_EQ(more, '+' + std::to_string(32 - shown)) << line;
        EXPECT_EQ(shown == 32, width >= 160) << line;
    }
    EXPECT_EQ(ChannelList(0b1111'0000'0000'0101), "1,3,13-16");
}

// A seed gives one order of the songs, the same on every system (pinned
// here); seeds differ.
TEST(PlayText, ShuffledIsAPermutationFixedByItsSeed) {
    const std::vector<int> first = Shuffled(10, 42);
    std::vector<int> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Shuffled(10, 42), first);
    EXPECT_NE(Shuffled(10, 43), first);
    EXPECT_EQ(Shuffled(4, 1), (std::vector<int>{2, 0, 3, 1}));
}

TEST_F(Tool, FadeAndGainChangeOnlyWhatTheySay) {
    Write("song.xm", xm::WriteXm(Song(16, {0, 1})));
    ASSERT_EQ(Run("render song.xm -o plain.raw --seconds 2").status, 0);
    ASSERT_EQ(Run("render song.xm -o gain0.raw --seconds 2 --gain 0").status, 0);
    ASSERT_EQ(Run("render song.xm -o fade.raw --seconds 2 --fade 0.5").status, 0);
    std::string plain = ReadFile(dir / "plain.raw");
    EXPECT_TRUE(ReadFile(dir / "gain0.raw") == plain);

    std::vector<std::int16_t> original = Samples(plain), faded = Samples(ReadFile(dir / "fade.raw"));
    ASSERT_EQ(faded.size(), original.size());
    std::size_t fadeStart = original.size() - 2 * 22050;
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + fadeStart, faded.begin()));
    EXPECT_EQ(faded[faded.size() - 2], 0);
    EXPECT_EQ(faded.back(), 0);
    std::size_t changed = 0;
    for (std::size_t i = fadeStart; i < faded.size(); ++i) {
        ASSERT_LE(std::abs(faded[i]), std::abs(original[i]) + 1) << i;
        changed += faded[i] != original[i];
    }
    EXPECT_GT(changed, (faded.size() - fadeStart) / 2);
}

TEST_F(Tool, RenderStartsAnywhereAndRendersChannelsAloneThatAddUpToTheMix) {
    xm::SongSpec song = Song(16, {0, 1});
    for (int row = 0; row < 16; row += 3) xm::SetCell(song.patterns[1], song.channels, row, 1, {60, 1, 0, 0, 0});
    Write("song.xm", xm::WriteXm(song));
    ASSERT_EQ(Run("render song.xm -o whole.raw --seconds 4 --full").status, 0);
    ASSERT_EQ(Run("render song.xm -o at.raw --seconds 2 --full --at 1.5").status, 0);
    ASSERT_EQ(Run("render song.xm -o order.raw --seconds 1 --full --start 1").status, 0);
    const std::string whole = ReadFile(dir / "whole.raw");
    const std::string at = ReadFile(dir / "at.raw");
    EXPECT_TRUE(at == whole.substr(66150 * 4, at.size()));
    const std::string order = ReadFile(dir / "order.raw");  // order 1 after 16 rows of 6 x 882 frames
    EXPECT_TRUE(order == whole.substr(16 * 6 * 882 * 4, order.size()));

    fs::create_directories(dir / "stems");
    ASSERT_EQ(Run("render song.xm -o mix.raw --seconds 4 --full --stems stems").status, 0);
    EXPECT_TRUE(ReadFile(dir / "mix.raw") == whole);
    const std::vector<std::int16_t> first = Samples(ReadFile(dir / "stems" / "01.raw"));
    const std::vector<std::int16_t> second = Samples(ReadFile(dir / "stems" / "02.raw"));
    const std::vector<std::int16_t> mix = Samples(whole);
    ASSERT_EQ(first.size(), mix.size());
    ASSERT_EQ(second.size(), mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) ASSERT_LE(std::abs(first[i] + second[i] - mix[i]), 1) << i;
    ASSERT_EQ(Run("render song.xm -o solo.raw --seconds 4 --full --solo 2").status, 0);
    EXPECT_TRUE(ReadFile(dir / "solo.raw") == ReadFile(dir / "stems" / "02.raw"));
    ASSERT_EQ(Run("render song.xm -o muted.raw --seconds 4 --full --mute 2").status, 0);
    EXPECT_TRUE(ReadFile(dir / "muted.raw") == ReadFile(dir / "stems" / "01.raw"));

    for (const char* wrong : {"--solo 0", "--mute 33", "--solo 1,", "--mute 3-2", "--mute 1 --solo 2", "--at -1",
                              "--at 1 --start 0", "--start 1:x", "--start 256", "--rate 7999", "--rate 44100.5",
                              "--separation 201", "--separation 50.5", "--interpolation nearest"}) {
        SCOPED_TRACE(wrong);
        const Result result = Run(std::string("render song.xm -o x.raw ") + wrong);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("see 'zimla render --help'"), std::string::npos) << result.err;
    }
    const Result past = Run("render song.xm -o x.raw --start 2");
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("no such order and row"), std::string::npos) << past.err;
}

TEST_F(Tool, RenderWritesFloatsAndOtherRates) {
    Write("song.xm", xm::WriteXm(Song(16, {0, 1})));
    ASSERT_EQ(Run("render song.xm -o plain.raw --seconds 1 --rate 48000").status, 0);
    ASSERT_EQ(Run("render song.xm -o floats.wav --seconds 1 --rate 48000 --float").status, 0);
    const std::string wav = ReadFile(dir / "floats.wav");
    ASSERT_GT(wav.size(), 58u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav[20], 3);  // IEEE float
    EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8 |
                  static_cast<unsigned char>(wav[26]) << 16,
              48000);
    const std::vector<std::int16_t> plain = Samples(ReadFile(dir / "plain.raw"));
    ASSERT_EQ((wav.size() - 58) / 4, plain.size());
    std::vector<float> floats(plain.size());
    std::memcpy(floats.data(), wav.data() + 58, floats.size() * 4);
    for (float& value : floats) value *= 32768;
    std::vector<std::int16_t> converted(floats.size());
    ConvertBlock(converted.data(), floats.data(), static_cast<int>(floats.size()));
    EXPECT_TRUE(converted == plain);
}

// The report's count of clipped samples is the count of full-scale samples
// in the file; a render cut at the default length's limit says so.
TEST_F(Tool, RenderReportsLengthClippingAndTheLimit) {
    Write("song.xm", xm::WriteXm(Song(16)));
    struct Case {
        const char* options;
        const char* length;
    } cases[] = {{"", "0:01.9"}, {"--gain 30 --seconds 1", "0:01.0"}, {"--gain -12 --blocks 20", "0:00.4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Result result = Run(std::string("render song.xm -o out.raw ") + c.options);
        ASSERT_EQ(result.status, 0);
        std::vector<std::int16_t> samples = Samples(ReadFile(dir / "out.raw"));
        long fullScale = std::count_if(samples.begin(), samples.end(),
                                       [](std::int16_t v) { return v == INT16_MAX || v == INT16_MIN; });
        std::string clips = fullScale ? std::to_string(fullScale) + " samples clipped" : "no samples clipped";
        EXPECT_EQ(result.err.rfind(std::string("zimla: out.raw: ") + c.length + " written; " + clips + ", peak ", 0),
                  0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find("limit"), std::string::npos);
    }
    xm::SongSpec longSong = Song(256);
    longSong.speed = 31;
    longSong.bpm = 32;
    Write("long.xm", xm::WriteXm(longSong));
    Result capped = Run("render long.xm -o long.raw");
    EXPECT_NE(capped.err.find("1:00.0 written; "), std::string::npos) << capped.err;
    EXPECT_NE(capped.err.find("; stopped at the 60 s limit of the default length\n"), std::string::npos) << capped.err;
}

// A write that fails is a failure, told with its reason, and takes away only
// a file of the render's own: an output named by a link to a device stays.
TEST_F(Tool, RenderThatCannotWriteFailsAndLeavesADeviceAlone) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Write("song.xm", xm::WriteXm(Song(16)));
    fs::create_directories(dir / "stems");
    fs::create_symlink("/dev/full", dir / "full.raw");
    fs::create_symlink("/dev/full", dir / "stems" / "01.raw");
    struct Case {
        const char* options;
        const char* link;
    } cases[] = {{"-o full.raw", "full.raw"}, {"-o mix.raw --stems stems", "stems/01.raw"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Result result = Run(std::string("render song.xm --blocks 20 ") + c.options);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(std::string(c.link) + ": cannot write: "), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_symlink(dir / c.link));
    }
}

// The row of the findings table that starts with `what`: its count and first place.
std::string FindingRow(const std::string& table, const std::string& what) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(what, 0) == 0) {
            std::size_t start = line.find_first_not_of(' ', what.size());
            return start == std::string::npos ? "" : line.substr(start);
        }
    return "(missing)";
}

TEST_F(Tool, InfoNamesWhatThePlayerIgnoresAndLimitsWithCountAndFirstPlace) {
    xm::SongSpec song = Song(8, {0, 1});
    song.flags = 0;
    song.restartPosition = 9;
    auto& second = song.patterns[1];
    xm::SetCell(second, 2, 2, 1, {0, 0, 0, 0x01, 0x10});
    xm::SetCell(second, 2, 5, 0, {0, 0, 0, 0x01, 0x00});
    xm::SetCell(song.patterns[0], 2, 7, 1, {0, 0, 0xB4, 0x0E, 0x93});
    xm::SetCell(song.patterns[0], 2, 6, 1, {50, 1, 0x40, 0x03, 0x05});
    xm::SetCell(second, 2, 4, 0, {0, 0, 0, 0x0E, 0x01});  // ignored by the full mode as well
    // Played as written: nothing of these may appear.
    xm::SetCell(song.patterns[0], 2, 1, 1, {0, 0, 0x65, 0x0F, 0x05});
    xm::SetCell(song.patterns[0], 2, 2, 1, {0, 0, 0xC8, 0x0E, 0xD2});
    xm::SetCell(song.patterns[0], 2, 3, 1, {0, 0, 0xF3, 0x14, 0x00});  // all but the volume column
    xm::SetCell(song.patterns[0], 2, 4, 1, {100, 1, 0, 0, 0});
    xm::SetCell(second, 2, 3, 1, {254, 1, 0, 0, 0});
    xm::InstrumentSpec panned = xm::SingleSampleInstrument(LoopedNoise());
    panned.panningEnvelope = {{0, 32}, {10, 0}};
    panned.panningEnvelopeType = ENVELOPE_ON;
    panned.samples[0].loopStart = 300;  // reaches 300 values beyond the end
    song.instruments.push_back(panned);
    Write("info.xm", xm::WriteXm(song));

    Result result = Run("info info.xm --compact");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Frequency table: amiga (played as linear; --full plays it)"), std::string::npos);
    const std::pair<const char*, const char*> rows[] = {
        {"effect 1xx portamento up; --full plays it", "2  order 1, row 2, channel 2"},
        {"effect 3xx tone portamento: pitch slide not played; --full plays it", "1  order 0, row 6, channel 2"},
        {"effect E9x retrigger note; --full plays it", "1  order 0, row 7, channel 2"},
        {"effect E0x filter", "1  order 1, row 4, channel 1"},
        {"volume column B0-BF vibrato; --full plays it", "1  order 0, row 7, channel 2"},
        {"volume column F0-FF tone portamento: pitch slide not played; --full plays it", "1  order 0, row 3, channel 2"},
        {"amiga frequency table: played as linear; --full plays it", "1  header"},
        {"restart position 9 beyond the song: restarts at 0", "1  header"},
        {"panning envelope: not played; --full plays it", "1  instrument 2"},
        {"note values 98 to 254: dropped (no instrument maps them)", "2  pattern 0, row 4, channel 2"},
        {"sample loop beyond the sample's end: cut at the end", "1  instrument 2, sample 1"},
    };
    for (const auto& [what, rest] : rows) EXPECT_EQ(FindingRow(result.out, what), rest) << what;
    for (const char* played : {"effect Fxx", "effect E6x", "effect EDx", "effect Kxx", "volume column 60",
                               "volume column C0", "volume column 40"})
        EXPECT_EQ(result.out.find(played), std::string::npos) << played;
}

TEST_F(Tool, RenderAndPlayNameFullWhenTheCompactModeWouldIgnoreCommands) {
    xm::SongSpec plain = Song(4);
    xm::SongSpec sliding = Song(4);
    xm::SetCell(sliding.patterns[0], 2, 1, 1, {0, 0, 0, 0x0A, 0x02});
    Write("plain.xm", xm::WriteXm(plain));
    Write("sliding.xm", xm::WriteXm(sliding));
    const std::string hint = "uses commands the compact mode ignores; without --compact they play";
    EXPECT_NE(Run("render sliding.xm -o out.raw --blocks 1 --compact").err.find(hint), std::string::npos);
    EXPECT_EQ(Run("render sliding.xm -o out.raw --blocks 1").err.find(hint), std::string::npos);
    EXPECT_EQ(Run("render plain.xm -o out.raw --blocks 1 --compact").err.find(hint), std::string::npos);
    // The full mode, the default, lists nothing it plays among what it does not.
    EXPECT_EQ(Run("info sliding.xm").out.find("effect A"), std::string::npos);
    EXPECT_NE(Run("info sliding.xm --compact").out.find("effect Axx"), std::string::npos);
}

// The header shows the tracker, one pass's length and where the song goes
// on; the names of instruments and samples follow the table, in file order.
TEST_F(Tool, InfoShowsTheLengthTheTrackerAndTheNames) {
    xm::SongSpec song = Song(4, {0, 1});
    song.restartPosition = 1;
    song.instruments[0].name = "credits: someone";
    song.instruments[0].samples[0].name = "greetings to all";
    song.instruments.push_back(xm::SingleSampleInstrument(LoopedNoise()));
    song.instruments[1].name = "";
    Write("names.xm", xm::WriteXm(song));
    Result result = Run("info names.xm --compact");
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line : {"Tracker:         zimla xm writer\n",
                             "Length:          0:00.9 for one pass (compact mode), then the song repeats from order "
                             "1 (restart position), 0:00.4 a pass\n",
                             "\nInstrument and sample names:\n   1  credits: someone\n        1  greetings to all\n"
                             "   2  \n        1  sample\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
    EXPECT_NE(Run("info --full names.xm").out.find("Length:          0:00.9 for one pass (full mode), then the song "
                                                   "repeats from order 1, row 0, 0:00.4 a pass\n"),
              std::string::npos);
    song.restartPosition = 0;
    Write("names.xm", xm::WriteXm(song));
    EXPECT_NE(Run("info --compact - <names.xm").out.find("then the song repeats from the start\n"), std::string::npos);
}

// "zimla SONG.xm" plays it; "zimla help [COMMAND]" is --help.
TEST_F(Tool, ShortFormsActAsTheLongOnes) {
    Write("song.xm", xm::WriteXm(Song(4)));
    Result played = Run("song.xm", "SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(Run("help").out, Run("--help").out);
    for (const char* command : {"render", "play", "info"})
        EXPECT_EQ(Run(std::string("help ") + command).out, Run(std::string(command) + " --help").out) << command;
    EXPECT_EQ(Run("help bogus").status, 2);
    const Result missing = Run("missing.xm");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zimla: missing.xm: no such file\n");
    // Without a song, info and play take the built-in one, as render does.
    EXPECT_NE(Run("info").out.find("Song:            "), std::string::npos);
    EXPECT_EQ(Run("play --loops 1", "SDL_AUDIODRIVER=dummy").status, 0);
}

TEST_F(Tool, RefusedModulesGiveOneLineWhy) {
    xm::SongSpec tooWide = Song(4);
    tooWide.channels = 33;
    xm::SongSpec tooMany = Song(4);
    tooMany.instruments[0].samples.resize(17, LoopedNoise());
    xm::SongSpec notXm = Song(4);
    notXm.idText = "Not a module";
    const std::pair<xm::SongSpec, const char*> cases[] = {
        {tooWide, "33 channels"}, {tooMany, "instrument 1 has 17 samples"}, {notXm, "not an XM module"}};
    for (const auto& [written, reason] : cases) {
        Write("bad.xm", xm::WriteXm(written));
        for (const char* command : {"info bad.xm", "render bad.xm -o bad.wav"}) {
            Result result = Run(command);
            EXPECT_EQ(result.status, 1) << command;
            EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
        EXPECT_FALSE(fs::exists(dir / "bad.wav"));
    }
}

// A pattern header's stated length leads the modes to different places in
// the file (the loader's test has the cases): the mode that meets a sample
// count it refuses says so, how it read the header and that the other mode
// loads the file; the other plays it, and info reads the file as that mode
// does, so the instrument's name shows whole.
TEST_F(Tool, ARefusalThatDependsOnTheModeSaysHowTheModeReadTheFile) {
    xm::SongSpec song = Song(4);
    song.patterns[0].noData = true;
    song.instruments[0].name = "a name of 22 letters:x";
    const struct {
        std::vector<std::uint8_t> extra;
        std::optional<std::uint32_t> stated;
        const char* refusing;
        const char* playing;
        std::string reason;
    } cases[] = {
        {{0, 0}, {}, "--compact", "",
         "instrument 1 has 120 samples (at most 16), as the compact mode reads the file (pattern 0's header "
         "states 11 bytes; the compact mode takes 9); without --compact it loads"},
        {{}, 11, "", "--compact",
         "instrument 1 has 40 samples (at most 16), as the full mode reads the file (pattern 0's header states 11 "
         "bytes; the full mode goes on where that ends); with --compact it loads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        song.patterns[0].headerExtra = c.extra;
        song.patterns[0].headerLengthField = c.stated;
        Write("song.xm", xm::WriteXm(song));
        for (const char* command : {"info song.xm ", "render song.xm -o song.raw --blocks 1 "}) {
            Result refused = Run(command + std::string(c.refusing));
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.err, "zimla: song.xm: the player cannot play this module: " + c.reason + "\n");
            EXPECT_EQ(Run(command + std::string(c.playing)).status, 0);
        }
        EXPECT_NE(Run("info song.xm " + std::string(c.playing)).out.find("   1  a name of 22 letters:x\n"), std::string::npos);
    }
}

// A cut file plays what it holds; render and play say in one line where it
// ends, naming the structure, and a file cut before its channel count says
// that instead of a count it does not hold.
TEST_F(Tool, CutFilesSayWhereTheyEnd) {
    xm::SongSpec song = Song(8, {0, 1});
    std::vector<std::uint8_t> image = xm::WriteXm(song);
    xm::SongSpec patternsOnly = song;
    patternsOnly.instruments.clear();
    patternsOnly.instrumentCountField = 1;
    std::size_t instrumentStart = xm::WriteXm(patternsOnly).size();
    patternsOnly.patterns.resize(1);
    patternsOnly.patternCountField = 2;
    std::size_t secondPattern = xm::WriteXm(patternsOnly).size();
    const std::pair<std::size_t, std::string> cuts[] = {
        {100, "its header"},
        {secondPattern + 12, "pattern 1"},
        {instrumentStart + 20, "instrument 1's header"},
        {image.size() - 1, "instrument 1's sample data"},
    };
    for (const auto& [size, part] : cuts) {
        SCOPED_TRACE(part);
        Write("cut.xm", {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)});
        std::string warning = "zimla: warning: cut.xm: the file ends inside " + part + ", at byte " +
                              std::to_string(size) + "; the rest plays as silence\n";
        for (const char* command : {"render cut.xm -o cut.raw --blocks 3", "play cut.xm"}) {
            Result result = Run(command, "SDL_AUDIODRIVER=dummy");
            EXPECT_EQ(result.status, 0) << command;
            EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), warning) << command;
        }
        EXPECT_EQ(fs::file_size(dir / "cut.raw"), 3u * BLOCK_BYTES);
    }
    Write("whole.xm", image);
    EXPECT_EQ(Run("render whole.xm -o whole.raw --blocks 3").err.find("warning"), std::string::npos);
    Write("header.xm", {image.begin(), image.begin() + 60});
    Result refused = Run("info header.xm");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "zimla: header.xm: the player cannot play this module: the file ends inside its header, at byte 60\n");
}

// Every cut of a song that uses every kind of structure, and some noise
// behind the ID text: the command loads it or says in one line why not.
TEST_F(Tool, EveryCutOrNoisyInputIsLoadedOrRefusedInOneLine) {
    xm::SongSpec song = Song(4, {0, 1});
    song.instruments.push_back(xm::SingleSampleInstrument(LoopedNoise()));
    song.instruments[1].samples[0].is16Bit = true;
    song.instruments[1].volumeEnvelope = {{0, 64}, {4, 32}, {8, 0}};
    song.instruments[1].volumeEnvelopeType = ENVELOPE_ON | ENVELOPE_SUSTAIN;
    std::vector<std::uint8_t> image = xm::WriteXm(song);
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t cut = 0; cut < image.size(); cut += cut < 400 ? 1 + cut / 8 : 97)
        inputs.emplace_back(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
    std::uint32_t seed = 99;
    for (int n = 0; n < 8; ++n) {
        std::vector<std::uint8_t> noise = {'E', 'x', 't', 'e'};
        for (int i = 0; i < 400 * n; ++i) noise.push_back(static_cast<std::uint8_t>((seed = seed * 69069u + 1) >> 24));
        inputs.push_back(noise);
    }
    for (const auto& input : inputs) {
        Write("cut.xm", input);
        for (const char* command : {"info cut.xm", "render cut.xm -o cut.raw --blocks 3"}) {
            Result result = Run(command);
            SCOPED_TRACE(std::string(command) + " of " + std::to_string(input.size()) + " bytes");
            ASSERT_TRUE(result.status == 0 || result.status == 1) << result.err;
            if (result.status == 1) {
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            }
        }
    }
}

}  // namespace
