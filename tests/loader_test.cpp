// The XM loader: what each structure of the file becomes in the song model,
// the failures and what their release frees, and the promise that any byte
// string at all loads into a model no later stage can read outside of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "tests/platform/test_hooks.h"
#include "tests/game_songs.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Loads an image, releasing the song a previous load left.
int Load(const Bytes& image) {
    // The previous song's blocks go first, so that the heap block counts the tests check after a
    // load belong to the new song alone. After a failed load this also frees whatever the failure
    // left behind.
    ReleaseSong(&testSong);
    return LoadImage(image);
}

// Specs go through the writer and come back as bytes, so a test that describes a song still runs
// the whole parse.
int Load(const xm::SongSpec& song) { return Load(xm::WriteXm(song)); }

// Value k of a sample (from -1 to length + 1) as the mixer reads it: an
// 8-bit one times 256.
int ValueOf(const Sample& sample, std::int64_t k) { return sample.data8 ? sample.data8[k] * 256 : sample.data[k]; }

// Gives the played values only, from 0 to length - 1, without the guards on either side. Both
// widths share one scale: an 8-bit value of 5 comes out as 1280, so expected values for 8-bit
// samples are written times 256.
std::vector<int> Values(const Sample& sample) {
    std::vector<int> values;
    for (std::uint32_t k = 0; k < sample.length; ++k) values.push_back(ValueOf(sample, k));
    return values;
}

// There is no range check, so callers assert a successful load first. A slot at or past
// sampleCount gives NullSample, not a null pointer.
const Sample& SampleOf(int instrument, int slot) { return *testSong.instruments[instrument].samples[slot]; }

// A song whose only instrument holds the given samples.
xm::SongSpec SongWithSamples(std::vector<xm::SampleSpec> samples) {
    // The instrument lands at index 0, so tests reach its samples through SampleOf(0, slot). An
    // empty list is allowed and gives an instrument without samples, which the envelope test uses.
    xm::SongSpec song;
    song.patterns.push_back({});
    song.instruments.push_back({});
    song.instruments[0].samples = std::move(samples);
    return song;
}

// Every heap block a loaded song holds: the table, one cell array per slot,
// one block per sample.
long ReachableBlocks(const Song& song) {
    // The instruments add no block of their own, because they lie in the same block as the pattern
    // slots. One pattern and three samples make 1 + 1 + 3 = 5. The sum follows the model's counts,
    // so comparing it with the heap's own count shows a block that was lost.
    long blocks = 1 + song.patternCount;
    for (int i = 0; i < song.instrumentCount; ++i) blocks += song.instruments[i].sampleCount;
    return blocks;
}

// What the sequencer and the mixer rely on: every index a song can produce
// stays inside the model's arrays. Reading each sample's outer zeros also
// lets the address sanitizer check the block sizes.
testing::AssertionResult SoundModel(const Song& song) {
    // The first broken rule is returned with its place in the song. The order of the checks
    // matters: the pointers and counts tested early are the bounds that the later loops read by.
    auto failure = testing::AssertionFailure();
    if (!song.patterns) return failure << "no table";
    if (song.channelCount < 1 || song.channelCount > MAX_CHANNELS) return failure << "channels " << song.channelCount;
    if (song.songLength < 1 || song.songLength > ORDER_TABLE_SIZE) return failure << "song length " << song.songLength;
    // Together with a song length of at least 1 this means that the jump at the end of the song
    // lands on a valid order entry.
    if (song.restartPosition >= song.songLength) return failure << "restart " << song.restartPosition;
    // The slots and the instruments share one allocation, with the instruments starting where slot
    // patternCount would be. Comparing the addresses as untyped pointers checks that layout, on
    // which the single table block in ReachableBlocks depends.
    if (reinterpret_cast<const void*>(song.instruments) != song.patterns + song.patternCount)
        return failure << "instrument table not after the slots";
    // Only the entries below songLength are held to this. The rest of the order table may name
    // patterns that do not exist, since they do not count towards patternCount.
    for (int i = 0; i < song.songLength; ++i)
        if (song.orderTable[i] >= song.patternCount) return failure << "order " << i << " names no slot";
    for (int p = 0; p < song.patternCount; ++p) {
        const PatternSlot& slot = song.patterns[p];
        // The row count and the cell pointer are tested before the loop below, which reads
        // rowCount * channelCount cells through them.
        if (slot.rowCount < 1 || slot.rowCount > 256 || !slot.cells) return failure << "pattern " << p;
        // The cells are one flat array, row after row: row r of channel c is at r * channelCount +
        // c.
        for (int c = 0; c < slot.rowCount * song.channelCount; ++c) {
            const PatternCell& cell = slot.cells[c];
            // A note is 0 to 96 or the key-off mark, and an instrument number is 0 to 128, the
            // same limit that instrumentCount has. A number above the song's own instrumentCount
            // still passes here.
            if ((cell.note > 96 && cell.note != NOTE_KEY_OFF) || cell.instrument > 128)
                return failure << "pattern " << p << " cell " << c << " note " << int{cell.note};
        }
    }
    if (song.instrumentCount > 128) return failure << "instruments " << song.instrumentCount;
    for (int i = 0; i < song.instrumentCount; ++i) {
        const Instrument& inst = song.instruments[i];
        if (inst.sampleCount > MAX_SAMPLES_PER_INSTRUMENT) return failure << "instrument " << i << " samples";
        struct Envelope { std::uint8_t count, type, sustain, loopStart, loopEnd; };
        // Both envelopes are copied into one shape so that the same rules run on each. The values
        // are given by position and are all single bytes, so two swapped ones would still compile:
        // keep the order count, type, sustain, loop start, loop end.
        for (Envelope e : {Envelope{inst.volumePointCount, inst.volumeEnvelopeType, inst.volumeSustainPoint,
                                    inst.volumeLoopStart, inst.volumeLoopEnd},
                           Envelope{inst.panningPointCount, inst.panningEnvelopeType, inst.panningSustainPoint,
                                    inst.panningLoopStart, inst.panningLoopEnd}}) {
            // The sustain and loop indices count only while their type bits are set, so a point
            // outside the envelope is fine once its bit is cleared. An envelope of fewer than two
            // points must have type 0. The full play mode keeps one-point envelopes, so this check
            // suits songs loaded through Load, not that mode.
            if (e.count > ENVELOPE_POINTS || (e.count < 2 && e.type) ||
                ((e.type & ENVELOPE_SUSTAIN) && e.sustain >= e.count) ||
                ((e.type & ENVELOPE_LOOP) && (e.loopStart >= e.count || e.loopEnd >= e.count)))
                return failure << "instrument " << i << " envelope";
        }
        // The loop covers the whole slot array and not just the used part, because the unused
        // slots must hold NullSample too.
        for (int s = 0; s < MAX_SAMPLES_PER_INSTRUMENT; ++s) {
            const Sample* sample = inst.samples[s];
            if (s >= static_cast<int>(inst.sampleCount)) {
                if (sample != &NullSample) return failure << "instrument " << i << " slot " << s << " not NullSample";
                continue;
            }
            // A slot that counts as used needs a sample of its own. NullSample is shared and is
            // not one of the song's blocks, so finding it here would also make the block count
            // wrong.
            if (!sample || sample == &NullSample) return failure << "instrument " << i << " sample " << s << " missing";
            // Kept at the width the file stored.
            if ((sample->data != nullptr) != (sample->is16Bit != 0) || (sample->data8 != nullptr) == (sample->is16Bit != 0))
                return failure << "instrument " << i << " sample " << s << " width";
            std::uint32_t length = sample->length;
            bool unlooped = sample->loopType == LOOP_NONE;
            // An unlooped sample must say start 0 and the full length. A looped one needs at least
            // one value and must end inside the sample. The sum is made in 64 bits, because in 32
            // bits a start of 4 and a length of 0xfffffffe would wrap to 2 and pass.
            if (sample->loopType > 3 || (unlooped && (sample->loopStart != 0 || sample->loopLength != length)) ||
                (!unlooped && (sample->loopLength == 0 ||
                               std::uint64_t{sample->loopStart} + sample->loopLength > length)))
                return failure << "instrument " << i << " sample " << s << " loop";
            // The value right behind the sample depends on the loop: a forward loop puts its first
            // value there, a ping-pong loop repeats the last value, and type 3 or no loop gives 0.
            // The loop checks above must come first, since they make sure that a looped sample is
            // not empty and that loopStart is inside it.
            const int guard = sample->loopType == LOOP_FORWARD     ? ValueOf(*sample, sample->loopStart)
                              : sample->loopType == LOOP_PING_PONG ? ValueOf(*sample, length - 1)
                                                                   : 0;
            // Three values surround the played ones: index -1, index length and index length + 1.
            // The guard stands behind the last value of the sample, even when the loop ends
            // earlier.
            if (ValueOf(*sample, -1) != 0 || ValueOf(*sample, length) != guard || ValueOf(*sample, length + 1) != 0)
                return failure << "instrument " << i << " sample " << s << " guard";
        }
    }
    return testing::AssertionSuccess();
}

// A song that has a bit of every structure: packed, full and empty stored
// patterns, added ones, an instrument without samples in a 29-byte header,
// 8- and 16-bit samples with each loop type.
xm::SongSpec RichSong() {
    xm::SongSpec song;
    song.channels = 3;
    // Only patterns 0 to 2 are stored, but order entry 2 names pattern 4. The loader therefore has
    // to add slots 3 and 4, which makes 5 slots in all.
    song.orders = {0, 1, 4, 2};
    xm::PatternSpec packed;
    packed.rows = 4;
    xm::SetCell(packed, 3, 0, 0, {49, 2, 0x30, 0x0f, 3});
    // In the file, note 97 is the key-off, which the model stores as NOTE_KEY_OFF.
    xm::SetCell(packed, 3, 1, 2, {97, 0, 0, 0, 0});
    xm::SetCell(packed, 3, 3, 1, {12, 3, 0x10, 0x0e, 0xd1});
    xm::PatternSpec full;
    full.rows = 2;
    full.fullCells = true;
    xm::SetCell(full, 3, 1, 1, {60, 2, 0x40, 0, 0});
    xm::PatternSpec empty;
    empty.rows = 8;
    empty.noData = true;
    song.patterns = {packed, full, empty};

    xm::InstrumentSpec bare;
    // 29 bytes end the header right behind the sample count, a two-byte field at offset 27, so
    // there is no sample header size to read.
    bare.headerSize = 29;
    xm::InstrumentSpec voices;
    voices.volumeEnvelope = {{0, 64}, {4, 32}, {8, 0}};
    voices.volumeEnvelopeType = ENVELOPE_ON | ENVELOPE_SUSTAIN;
    voices.volumeSustainPoint = 1;
    voices.fadeout = 300;
    std::fill(std::begin(voices.noteSampleMap) + 48, std::end(voices.noteSampleMap), 1);
    // The loop runs from 2 for 6 values and so ends exactly at the sample's 8th and last value.
    xm::SampleSpec forward{.values = {10, 20, -30, 40, 50, -60, 70, 80}, .loopType = LOOP_FORWARD, .loopStart = 2, .loopLength = 6};
    xm::SampleSpec pingPong{.values = {1000, -2000, 3000, -4000, 5000}, .is16Bit = true, .loopType = LOOP_PING_PONG,
                            .loopStart = 1, .loopLength = 4};
    xm::SampleSpec plain{.values = {1, 2, 3}};
    voices.samples = {forward, pingPong, plain};
    // Type 3 is neither LOOP_FORWARD nor LOOP_PING_PONG. It is kept as it is, with its loop, but
    // its guard is 0.
    xm::InstrumentSpec odd = xm::SingleSampleInstrument(
        {.values = {-5000, 5000, 0, 7000}, .is16Bit = true, .loopType = 3, .loopStart = 1, .loopLength = 2});
    song.instruments = {bare, voices, odd};
    return song;
}

// Brackets each test with a check that no heap block is left, so a leak is reported in the test
// that caused it and not in a later one.
class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        ResetPlatformTestHooks();
        // The check runs before the test body, because the block counts the tests expect are
        // absolute numbers that start from an empty heap.
        ASSERT_EQ(LocalHeapBlockCount(), 0);
    }
    void TearDown() override {
        // This runs even when an ASSERT has left the test early with a song still loaded, so one
        // failure does not spoil the count for the tests after it.
        ReleaseSong(&testSong);
        ResetPlatformTestHooks();
        EXPECT_EQ(LocalHeapBlockCount(), 0);
    }
};

TEST_F(LoaderTest, OnlyTheFirstFourBytesOfTheIdTextCount) {
    // The comparison is exact and minds the case: "Exte" is enough, whatever follows it, while
    // "extended" and the three letters of "Ext" are not.
    const struct { std::string id; int loads; } cases[] = {
        {"Extended Module: ", 1}, {"Extenuating", 1}, {"Exte", 1},
        {"extended Module: ", 0}, {"Ext", 0}, {"Module Extended", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        xm::SongSpec song;
        song.idText = c.id;
        song.patterns.push_back({});
        EXPECT_EQ(Load(song), c.loads) << c.id;
        // A refused ID must leave both pointers null and no block behind, so there is nothing for
        // a later release to free.
        if (!c.loads) {
            EXPECT_EQ(testSong.patterns, nullptr) << c.id;
            EXPECT_EQ(testSong.instruments, nullptr) << c.id;
            EXPECT_EQ(LocalHeapBlockCount(), 0) << c.id;
        }
    }
    // The last of these has the right four letters and still fails, since the image ends before
    // the channel count at offset 68.
    for (const Bytes& image : {Bytes{}, Bytes{'E', 'x', 't'}, Bytes{'E', 'x', 't', 'e'}}) {
        EXPECT_EQ(Load(image), 0) << image.size() << " bytes";
        EXPECT_EQ(LocalHeapBlockCount(), 0);
    }
}

TEST_F(LoaderTest, ChannelCountsThePlayerCannotHoldAreRejected) {
    // The edges on both sides: 1 and 32 are the lowest and highest counts taken, 0 and 33 the
    // nearest ones refused. 65535 is refused as well and not cut down to 32.
    const struct { std::uint16_t channels; int loads; } cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 0}, {65535, 0}};
    for (const auto& c : cases) {
        xm::SongSpec song;
        song.channels = c.channels;
        song.patterns.push_back({});
        EXPECT_EQ(Load(song), c.loads) << c.channels;
        // A loaded song is the table and one pattern, 2 blocks. A refused channel count must leave
        // none.
        EXPECT_EQ(LocalHeapBlockCount(), c.loads ? 2 : 0) << c.channels;
    }
}

TEST_F(LoaderTest, SongLengthAndRestartAreClampedIntoTheOrderTable) {
    // The length is held to 1 through 256 first, and the restart is then compared with the result.
    // A restart that is not below it becomes 0, not the last entry: length 3 with restart 3 gives
    // 0, while length 300 with restart 5 gives 256 and 5.
    const struct { std::uint16_t length, restart, wantLength, wantRestart; } cases[] = {
        {0, 0, 1, 0}, {1, 65535, 1, 0}, {3, 2, 3, 2}, {3, 3, 3, 0}, {256, 255, 256, 255}, {300, 5, 256, 5},
        {65535, 300, 256, 0},
    };
    for (const auto& c : cases) {
        xm::SongSpec song;
        song.songLength = c.length;
        song.restartPosition = c.restart;
        song.orders = {0, 1, 2};
        // Orders 0 to 2 each find a stored pattern, so the cases differ only in length and
        // restart.
        song.patterns.resize(3);
        ASSERT_EQ(Load(song), 1) << c.length;
        EXPECT_EQ(testSong.songLength, c.wantLength) << c.length;
        EXPECT_EQ(testSong.restartPosition, c.wantRestart) << c.length;
        EXPECT_TRUE(SoundModel(testSong)) << c.length;
    }
}

TEST_F(LoaderTest, HeaderFieldsAreTakenAsRead) {
    xm::SongSpec song;
    song.flags = 0xfffe;  // no linear frequencies: still played linearly, so left as it is
    song.speed = 3;
    // A tempo of 0 is kept as the default tempo, and samplesPerTick still comes out as 276.
    song.bpm = 0;
    song.patterns.push_back({});
    ASSERT_EQ(Load(song), 1);
    EXPECT_EQ(testSong.flags, 0xfffe);
    EXPECT_EQ(testSong.defaultSpeed, 3);
    EXPECT_EQ(testSong.defaultBpm, 0);
    EXPECT_EQ(testSong.samplesPerTick, 276u);
}

TEST_F(LoaderTest, PatternCountIsRaisedToCoverEveryPlayedOrderEntry) {
    xm::SongSpec song;
    // Two entries are played, so pattern 5 counts and pattern 9 does not: the slot count becomes
    // 6, not 10.
    song.songLength = 2;
    song.orders = {0, 5, 9};
    xm::PatternSpec withNote;
    xm::SetCell(withNote, song.channels, 0, 0, {1, 1, 0, 0, 0});
    song.patterns = {withNote, withNote};
    ASSERT_EQ(Load(song), 1);
    EXPECT_EQ(testSong.patternCount, 6);
    // Slots 2 to 5 have nothing in the file. Each gets 64 empty rows over the song's 4 channels,
    // and a packed size of 0 shows that no stored data stands behind it.
    for (int p = 2; p < 6; ++p) {
        const PatternSlot& slot = testSong.patterns[p];
        EXPECT_EQ(slot.rowCount, 64) << p;
        EXPECT_EQ(slot.packedSize, 0) << p;
        EXPECT_TRUE(std::all_of(slot.cells, slot.cells + 64 * 4, [](PatternCell c) { return c.note == 0 && c.effect == 0; }));
    }
    EXPECT_EQ(testSong.patterns[1].cells[0].note, 1);
    // The table and 6 cell arrays: an added slot owns a block just as a stored one does.
    EXPECT_EQ(LocalHeapBlockCount(), 7);

    // With no explicit length, the one entry names pattern 1 and so needs only 2 slots. The 4
    // stored patterns all stay, since the count is raised to cover the orders but not lowered to
    // them.
    song.songLength = std::nullopt;
    song.orders = {1};
    song.patterns.resize(4);
    ASSERT_EQ(Load(song), 1);
    EXPECT_EQ(testSong.patternCount, 4);
}

TEST_F(LoaderTest, PackedAndFullCellsDecodeAndClearWhatTheModelCannotIndex) {
    // A first byte with bit 0x80 is a mask: bits 0 to 4 say which of note, instrument, volume,
    // effect and parameter follow, and the rest are 0. So 0x83 brings a note and an instrument,
    // 0x8c a volume and an effect, and bits 5 and 6 in 0xe1 change nothing. Without bit 0x80 the
    // byte is itself the note, and four more follow. Notes 97 and 255 become the key-off, while 98
    // and 254 are cleared. Instruments 129 and 200 are cleared too.
    const struct { Bytes bytes; PatternCell cell; } cases[] = {
        {{0x80}, {}},
        {{0x83, 0x31, 0x01}, {0x31, 1, 0, 0, 0}},
        {{0x31, 0x01, 0x20, 0x0f, 0x06}, {0x31, 1, 0x20, 0x0f, 6}},
        {{0x9f, 97, 128, 0x40, 0x0e, 0xd3}, {NOTE_KEY_OFF, 128, 0x40, 0x0e, 0xd3}},
        {{97, 1, 0, 0, 0}, {NOTE_KEY_OFF, 1, 0, 0, 0}},
        {{96, 129, 0, 0, 0}, {96, 0, 0, 0, 0}},
        {{0x82, 200}, {}},
        {{0x81, 98}, {}},
        {{0x81, 254}, {}},
        {{0x81, 255}, {NOTE_KEY_OFF, 0, 0, 0, 0}},
        {{0xe1, 5}, {5, 0, 0, 0, 0}},
        {{0x90, 7}, {0, 0, 0, 0, 7}},
        {{0x8c, 0xa0, 0x0a}, {0, 0, 0xa0, 0x0a, 0}},
    };
    xm::SongSpec song;
    // With a single channel each cell is a row of its own, so case i is found at cells[i].
    song.channels = 1;
    xm::PatternSpec cells;
    cells.rows = std::size(cases);
    cells.rawData.emplace();
    // The byte strings are joined without gaps, so a case that takes one byte too many or too few
    // also spoils the cases after it.
    for (const auto& c : cases) cells.rawData->insert(cells.rawData->end(), c.bytes.begin(), c.bytes.end());
    cells.packedSizeField = 1;  // bounds nothing: every cell is decoded
    // The second pattern shows where decoding stopped. Its header and its note in row 1 come out
    // right only if the first pattern's cells used exactly their own bytes.
    xm::PatternSpec next;
    next.rows = 2;
    xm::SetCell(next, 1, 1, 0, {7, 2, 0, 0, 0});
    song.patterns = {cells, next};
    ASSERT_EQ(Load(song), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        PatternCell got = testSong.patterns[0].cells[i];
        const PatternCell& want = cases[i].cell;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "case " << i << ": got " << int{got.note} << " " << int{got.instrument} << " " << int{got.volumeColumn}
            << " " << int{got.effect} << " " << int{got.parameter};
    }
    // The stated size is stored as read, although it did not limit the decoding.
    EXPECT_EQ(testSong.patterns[0].packedSize, 1);
    EXPECT_EQ(testSong.patterns[1].rowCount, 2);
    EXPECT_EQ(testSong.patterns[1].cells[1].note, 7);
    EXPECT_EQ(testSong.patterns[1].cells[1].instrument, 2);
}

TEST_F(LoaderTest, PatternWithoutPackedDataReadsNothingAfterItsHeader) {
    xm::SongSpec song;
    xm::PatternSpec empty;
    // A pattern without data keeps its 64 rows, now empty. The next header follows directly, so
    // decoding cells here would eat into it, and pattern 1 would lose its 3 rows and its note.
    empty.noData = true;
    xm::PatternSpec next;
    next.rows = 3;
    // Row 2, channel 3 of 4 is cell 2 * 4 + 3 = 11 of the flat array.
    xm::SetCell(next, song.channels, 2, 3, {50, 1, 0, 0, 0});
    song.patterns = {empty, next};
    ASSERT_EQ(Load(song), 1);
    const PatternSlot& slot = testSong.patterns[0];
    EXPECT_EQ(slot.rowCount, 64);
    EXPECT_EQ(slot.packedSize, 0);
    EXPECT_TRUE(std::all_of(slot.cells, slot.cells + 64 * 4, [](PatternCell c) { return c.note == 0 && c.instrument == 0; }));
    EXPECT_EQ(testSong.patterns[1].rowCount, 3);
    EXPECT_EQ(testSong.patterns[1].cells[2 * 4 + 3].note, 50);
}

// A pattern header's stated length: the full mode goes on where it ends, the
// compact mode after the usual 9 bytes. Where they differ the modes find the
// instrument in different places, and one may meet a sample count it refuses:
// two bytes on, the count is the sample header size (40); two bytes back, the
// last letter of a 22-letter name and the type byte.
TEST_F(LoaderTest, PatternHeaderLengthsAreTakenAsEachModeReadsThem) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> extra;
        std::optional<std::uint32_t> stated;
        LoadResult compact, full;
    } cases[] = {
        {"the usual 9 bytes", {}, {}, LoadResult::LOADED, LoadResult::LOADED},
        {"stated shorter than its fields", {}, 4, LoadResult::LOADED, LoadResult::LOADED},
        {"2 bytes stated and not written", {}, 11, LoadResult::LOADED, LoadResult::TOO_MANY_SAMPLES},
        {"2 bytes written and stated", {0, 0}, {}, LoadResult::TOO_MANY_SAMPLES, LoadResult::LOADED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xm::SongSpec song;
        song.patterns.resize(1);
        // With no packed data the instrument stands right behind the pattern header, so a
        // difference in where that header ends moves the instrument by the same number of bytes.
        song.patterns[0].noData = true;
        song.patterns[0].headerExtra = c.extra;
        song.patterns[0].headerLengthField = c.stated;
        song.instruments.push_back(xm::SingleSampleInstrument({.values = {1, 2, 3}}));
        // The full name matters for the case that reads two bytes early. The sample count then
        // comes from offsets 25 and 26, and its low byte is the last 'x', which is 120 and far
        // above the limit of 16. A short name might put a small number there, and the load would
        // not be refused for its sample count.
        song.instruments[0].name = std::string(22, 'x');
        const Bytes image = xm::WriteXm(song);
        // Both modes read the very same image. The loader is called directly because the test
        // needs the exact LoadResult, so it must also release the previous song itself, which Load
        // would have done.
        for (const auto& [mode, expected] : {std::pair{PlayMode::COMPACT, c.compact}, std::pair{PlayMode::FULL, c.full}}) {
            ReleaseSong(&testSong);
            EXPECT_EQ(LoadFromSource(&testSong, image.data(), image.size(), SOURCE_MEMORY, mode), expected);
            if (expected == LoadResult::LOADED) {
                EXPECT_EQ(testSong.instruments[0].sampleCount, 1u);
                EXPECT_EQ(Values(SampleOf(0, 0)), (std::vector<int>{256, 512, 768}));
            }
        }
    }
}

TEST_F(LoaderTest, RowCountsAreHeldToOneThrough256AndExtraRowsAreReadPast) {
    // No rows at all become one empty row, and anything above 256 is cut to 256.
    const struct { std::uint16_t rows, kept; } cases[] = {{0, 1}, {1, 1}, {256, 256}, {257, 256}, {300, 256}};
    for (const auto& c : cases) {
        xm::SongSpec song;
        song.channels = 2;
        xm::PatternSpec pattern;
        pattern.rows = c.rows;
        // The notes run through 1 to 96 over and over, so that neighbouring rows differ and the
        // last kept row can be told from the first dropped one.
        for (int row = 0; row < c.rows; ++row) xm::SetCell(pattern, 2, row, 1, {static_cast<std::uint8_t>(row % 96 + 1), 0, 0, 0, 0});
        xm::PatternSpec next;
        next.rows = 5;
        // This note lies behind the dropped rows. It turns up in cell 4 * 2 + 0 = 8 of pattern 1
        // only if the loader has read the extra rows' bytes as well.
        xm::SetCell(next, 2, 4, 0, {33, 0, 0, 0, 0});
        song.patterns = {pattern, next};
        ASSERT_EQ(Load(song), 1) << c.rows;
        const PatternSlot& slot = testSong.patterns[0];
        EXPECT_EQ(slot.rowCount, c.kept) << c.rows;
        // With 256 rows kept the last one is row 255, whose note is 255 % 96 + 1 = 64. Row 256
        // would have given 65.
        int lastNote = c.rows ? (c.kept - 1) % 96 + 1 : 0;
        EXPECT_EQ(slot.cells[(c.kept - 1) * 2 + 1].note, lastNote) << c.rows;
        EXPECT_EQ(testSong.patterns[1].cells[8].note, 33) << c.rows;
        EXPECT_TRUE(SoundModel(testSong)) << c.rows;
    }
}

TEST_F(LoaderTest, PatternsBeyondSlot255AreReadPastNotKept) {
    xm::SongSpec song;
    song.channels = 1;
    // Two more patterns than the 256 slots. An order entry is a single byte, so slot 255 is the
    // last one it can name.
    song.patterns.resize(258);
    for (auto& pattern : song.patterns) pattern.noData = true;
    // The last dropped pattern has cell data, unlike the others. The instrument behind it is found
    // only if both the header and the cells are passed over.
    song.patterns[257] = {.rows = 2};
    xm::SetCell(song.patterns[257], 1, 1, 0, {12, 1, 0, 0, 0});
    song.instruments.push_back(xm::SingleSampleInstrument({.values = {3, 4}}));
    ASSERT_EQ(Load(song), 1);
    EXPECT_EQ(testSong.patternCount, 256);
    EXPECT_EQ(testSong.instrumentCount, 1);
    EXPECT_EQ(Values(SampleOf(0, 0)), (std::vector<int>{3 * 256, 4 * 256}));
    EXPECT_EQ(LocalHeapBlockCount(), ReachableBlocks(testSong));
}

TEST_F(LoaderTest, InstrumentFieldsAreReadAndTheFadeoutDoubled) {
    // The doubling is done in 16 bits. 0x7fff gives 0xfffe, the highest result, while 0x9000 would
    // give 0x12000 and keeps 0x2000.
    const struct { std::uint16_t fileFadeout, fadeout; } cases[] = {{0, 0}, {128, 256}, {0x7fff, 0xfffe}, {0x9000, 0x2000}};
    for (const auto& c : cases) {
        xm::SongSpec song = SongWithSamples({{.values = {1}}, {.values = {2}}});
        xm::InstrumentSpec& inst = song.instruments[0];
        inst.fadeout = c.fileFadeout;
        inst.noteSampleMap[0] = 1;
        inst.noteSampleMap[95] = 20;
        inst.volumeEnvelope = {{0, 64}, {10, 0}};
        inst.volumeEnvelopeType = ENVELOPE_ON;
        // No panning type is set here: the points and their count load whether or not the envelope
        // is switched on.
        inst.panningEnvelope = {{0, 32}, {5, 48}, {9, 16}};
        inst.vibratoType = 2;
        inst.vibratoSweep = 3;
        inst.vibratoDepth = 4;
        inst.vibratoRate = 5;
        ASSERT_EQ(Load(song), 1);
        const Instrument& got = testSong.instruments[0];
        EXPECT_EQ(got.fadeout, c.fadeout) << c.fileFadeout;
        EXPECT_EQ(got.noteSampleMap[0], 1);
        EXPECT_EQ(got.noteSampleMap[95], 20);
        EXPECT_EQ(got.volumeEnvelope[1].tick, 10);
        EXPECT_EQ(got.volumeEnvelope[0].value, 64);
        EXPECT_EQ(got.volumePointCount, 2);
        EXPECT_EQ(got.volumeEnvelopeType, ENVELOPE_ON);
        EXPECT_EQ(got.panningPointCount, 3);
        EXPECT_EQ(got.panningEnvelope[2].value, 16);
        EXPECT_EQ(got.vibratoType, 2);
        EXPECT_EQ(got.vibratoSweep, 3);
        EXPECT_EQ(got.vibratoDepth, 4);
        EXPECT_EQ(got.vibratoRate, 5);
    }
}

TEST_F(LoaderTest, EnvelopesKeepOnlyWhatTheirPointsSupport) {
    constexpr std::uint8_t ALL = ENVELOPE_ON | ENVELOPE_SUSTAIN | ENVELOPE_LOOP;
    // The count is cut to 12 first, and the indices are tested against the result. In the fifth
    // row 13 becomes 12, so sustain point 12 is outside and loses its bit, while the loop from 0
    // to 11 stays. A loop goes as soon as one of its ends is outside, as with start 3 or end 3 of
    // 3 points. Fewer than 2 points clear the whole type.
    const struct { int points; std::uint8_t countField, type, sustain, loopStart, loopEnd, wantCount, wantType; } cases[] = {
        {1, 1, ENVELOPE_ON, 0, 0, 0, 1, 0},
        {0, 0, ALL, 0, 0, 0, 0, 0},
        {2, 2, ALL, 1, 0, 1, 2, ALL},
        {12, 12, ALL, 11, 3, 11, 12, ALL},
        {12, 13, ALL, 12, 0, 11, 12, ENVELOPE_ON | ENVELOPE_LOOP},
        {12, 255, ENVELOPE_ON, 0, 0, 0, 12, ENVELOPE_ON},
        {3, 3, ALL, 2, 1, 3, 3, ENVELOPE_ON | ENVELOPE_SUSTAIN},
        {3, 3, ALL, 0, 3, 1, 3, ENVELOPE_ON | ENVELOPE_SUSTAIN},
        {3, 3, ENVELOPE_SUSTAIN | ENVELOPE_LOOP, 5, 0, 2, 3, ENVELOPE_LOOP},
    };
    for (const auto& c : cases) {
        xm::SongSpec song = SongWithSamples({});
        xm::InstrumentSpec& inst = song.instruments[0];
        for (int p = 0; p < c.points; ++p) inst.volumeEnvelope.push_back({static_cast<std::uint16_t>(p * 4), 32});
        // The count field is written apart from the points, so that a case can claim 13 or 255
        // points while only 12 are there.
        inst.volumePointCountField = c.countField;
        inst.volumeEnvelopeType = c.type;
        inst.volumeSustainPoint = c.sustain;
        inst.volumeLoopStart = c.loopStart;
        inst.volumeLoopEnd = c.loopEnd;
        ASSERT_EQ(Load(song), 1);
        EXPECT_EQ(testSong.instruments[0].volumePointCount, c.wantCount) << int{c.countField};
        EXPECT_EQ(testSong.instruments[0].volumeEnvelopeType, c.wantType) << int{c.countField} << " " << int{c.type};
    }
    // The panning envelope is held to the same limits (it is loaded, not played).
    for (int points : {1, 13}) {
        xm::SongSpec song = SongWithSamples({});
        song.instruments[0].panningEnvelope.assign(points, {0, 32});
        song.instruments[0].panningEnvelopeType = ENVELOPE_ON | ENVELOPE_SUSTAIN;
        ASSERT_EQ(Load(song), 1);
        // 13 points are cut to 12 and keep their type. A single point is still counted, but its
        // type becomes 0.
        EXPECT_EQ(testSong.instruments[0].panningPointCount, std::min(points, 12));
        EXPECT_EQ(testSong.instruments[0].panningEnvelopeType, points < 2 ? 0 : ENVELOPE_ON | ENVELOPE_SUSTAIN);
    }
    // The full mode keeps an envelope of one point, with the sustain and
    // loop one point holds; none without points.
    const struct { int points; std::uint8_t sustain, loopEnd, wantType; } full[] = {
        {1, 0, 0, ALL},
        {1, 1, 0, ENVELOPE_ON | ENVELOPE_LOOP},
        {0, 0, 0, 0},
    };
    for (const auto& c : full) {
        xm::SongSpec song = SongWithSamples({});
        xm::InstrumentSpec& inst = song.instruments[0];
        inst.volumeEnvelope.assign(c.points, {0, 32});
        inst.panningEnvelope.assign(c.points, {0, 32});
        inst.volumeEnvelopeType = inst.panningEnvelopeType = ALL;
        inst.volumeSustainPoint = c.sustain;
        inst.volumeLoopEnd = c.loopEnd;
        // Load offers no choice of mode, so the release it would do is repeated here before the
        // full-mode load.
        ReleaseSong(&testSong);
        ASSERT_EQ(LoadImage(xm::WriteXm(song), PlayMode::FULL), 1);
        EXPECT_EQ(testSong.instruments[0].volumeEnvelopeType, c.wantType) << c.points << " " << int{c.sustain};
        // The panning envelope's sustain and loop points stay at their defaults. So in the second
        // case it keeps all three bits, while the volume envelope loses its sustain because point
        // 1 is outside one point.
        EXPECT_EQ(testSong.instruments[0].panningEnvelopeType, c.points == 1 ? ALL : 0) << c.points;
    }
}

TEST_F(LoaderTest, UnusedSampleSlotsPointToNullSampleAndOnlyOwnBlocksAreFreed) {
    xm::SongSpec song = SongWithSamples({{.values = {1}}, {.values = {2, 3}}, {.values = {4}}});
    ASSERT_EQ(Load(song), 1);
    const Instrument& inst = testSong.instruments[0];
    EXPECT_EQ(inst.sampleCount, 3u);
    for (int s = 0; s < 16; ++s) EXPECT_EQ(inst.samples[s] == &NullSample, s >= 3) << s;
    // One table, one pattern and three samples. The 13 unused slots cost nothing, as they share
    // NullSample.
    EXPECT_EQ(LocalHeapBlockCount(), 1 + 1 + 3);
    ReleaseSong(&testSong);
    EXPECT_EQ(LocalHeapBlockCount(), 0);
    EXPECT_EQ(testSong.patterns, nullptr);
    EXPECT_EQ(testSong.instruments, nullptr);
    ReleaseSong(&testSong);  // an empty song: nothing to do
    // The shared objects must come through the release unchanged, since the slots of later songs
    // point to NullSample again. Its values at -1, 0 and 1 are 0, which are the same outer values
    // a loaded empty sample has.
    EXPECT_EQ(NullSample.length, 0u);
    EXPECT_EQ(NullSample.data[-1], 0);
    EXPECT_EQ(NullSample.data[0], 0);
    EXPECT_EQ(NullSample.data[1], 0);
    EXPECT_EQ(NullInstrument.sampleCount, 0u);
}

TEST_F(LoaderTest, InstrumentWithoutSamplesInA29ByteHeaderSeeksBack) {
    xm::SongSpec song;
    song.patterns.push_back({});
    xm::InstrumentSpec bare;
    // The second instrument starts 29 bytes after the first. Reading on from any other place would
    // give it a wrong sample count, so its volume of 33 and its two values prove the position.
    bare.headerSize = 29;
    song.instruments = {bare, xm::SingleSampleInstrument({.values = {-7, 7}, .volume = 33})};
    ASSERT_EQ(Load(song), 1);
    const Instrument& first = testSong.instruments[0];
    EXPECT_EQ(first.sampleCount, 0u);
    for (const Sample* slot : first.samples) EXPECT_EQ(slot, &NullSample);
    EXPECT_EQ(testSong.instruments[1].sampleCount, 1u);
    EXPECT_EQ(SampleOf(1, 0).volume, 33);
    EXPECT_EQ(Values(SampleOf(1, 0)), (std::vector<int>{-7 * 256, 7 * 256}));
}

TEST_F(LoaderTest, SampleHeaderFieldsAreCopied) {
    xm::SongSpec song = SongWithSamples(
        {{.values = {1, 2}, .is16Bit = true, .volume = 40, .finetune = -16, .panning = 200, .relativeNote = -12}});
    ASSERT_EQ(Load(song), 1);
    const Sample& s = SampleOf(0, 0);
    EXPECT_EQ(s.length, 2u);
    EXPECT_EQ(s.volume, 40);
    EXPECT_EQ(s.finetune, -16);
    EXPECT_EQ(s.panning, 200);
    EXPECT_EQ(s.relativeNote, -12);
    EXPECT_EQ(s.is16Bit, 1);
}

TEST_F(LoaderTest, DeltasDecodeAtTheStoredWidth) {
    // Each stored number is the difference from the value before, and the sum wraps at the
    // sample's own width. In 8 bits 0x7f plus 1 becomes -128, which reads as -32768. In 16 bits
    // the low byte comes first, and 0x1234 plus 0xedcc wraps to 0. Adding up 8-bit data in a wider
    // type would give other results in the second and third cases.
    const struct { bool is16Bit; Bytes data; std::vector<int> values; } cases[] = {
        {false, {16, 0xf0, 5}, {4096, 0, 1280}},
        {false, {0x7f, 0x01}, {32512, -32768}},
        {false, {0x80, 0xff}, {-32768, 32512}},
        {true, {0xff, 0x7f, 0x01, 0x00}, {32767, -32768}},
        {true, {0x00, 0x80, 0xff, 0xff}, {-32768, 32767}},
        {true, {0x34, 0x12, 0xcc, 0xed}, {0x1234, 0}},
    };
    for (const auto& c : cases) {
        xm::SongSpec song = SongWithSamples({{.is16Bit = c.is16Bit, .rawData = c.data}});
        song.instruments[0].samples[0].lengthBytes = static_cast<std::uint32_t>(c.data.size());
        ASSERT_EQ(Load(song), 1);
        EXPECT_EQ(Values(SampleOf(0, 0)), c.values) << c.is16Bit << " " << c.values[0];
        // Exactly one of the two data pointers is set, and data8 is the null one for 16-bit
        // samples.
        EXPECT_EQ(SampleOf(0, 0).data8 == nullptr, c.is16Bit);
    }
}

TEST_F(LoaderTest, LoopsAreNormalisedAndGuarded) {
    constexpr int ZERO = -1;  // the guard is 0
    // The start and length going in are in bytes, the wanted ones in values. The low bit of the
    // start is cleared before any halving: for 16 bits, start 5 becomes 4 and then 2, and length 6
    // becomes 3. A loop that runs too far is cut at the end, so start 6 leaves 20 - 6 = 14. One
    // that has no length, or starts at or past the end, is dropped, and the sample is then
    // unlooped over its 20 values.
    const struct { bool is16Bit; std::uint8_t type; std::uint32_t startBytes, lengthBytes;
                   std::uint8_t wantType; std::uint32_t wantStart, wantLength; int guardIndex; } cases[] = {
        {false, LOOP_FORWARD, 5, 10, LOOP_FORWARD, 4, 10, 4},           // low bit of the start cleared
        {true, LOOP_FORWARD, 0, 40, LOOP_FORWARD, 0, 20, 0},            // the whole sample
        {true, LOOP_FORWARD, 5, 6, LOOP_FORWARD, 2, 3, 2},              // cleared, then halved
        {false, LOOP_PING_PONG, 4, 8, LOOP_PING_PONG, 4, 8, 19},
        {false, LOOP_PING_PONG, 4, 0, LOOP_NONE, 0, 20, ZERO},
        {false, LOOP_NONE, 4, 8, LOOP_NONE, 0, 20, ZERO},
        {false, 3, 4, 8, 3, 4, 8, ZERO},
        {false, 3, 4, 0, LOOP_NONE, 0, 20, ZERO},
        {false, LOOP_FORWARD, 10, 100, LOOP_FORWARD, 10, 10, 10},       // cut at the end
        {false, LOOP_FORWARD, 6, 0xffffffff, LOOP_FORWARD, 6, 14, 6},
        {true, LOOP_PING_PONG, 30, 0xffffffff, LOOP_PING_PONG, 15, 5, 19},
        {false, LOOP_FORWARD, 20, 4, LOOP_NONE, 0, 20, ZERO},           // starts at the end
        {false, LOOP_FORWARD, 0xfffffffe, 0xffffffff, LOOP_NONE, 0, 20, ZERO},
    };
    for (const auto& c : cases) {
        xm::SampleSpec written{.is16Bit = c.is16Bit, .loopType = c.type, .loopStartBytes = c.startBytes,
                            .loopLengthBytes = c.lengthBytes};
        // The 20 values are all different and none is 0, so a guard that was copied from the wrong
        // index, or left at 0, cannot pass by chance.
        for (int k = 0; k < 20; ++k) written.values.push_back(c.is16Bit ? 1500 * k - 14000 : 6 * k - 57);
        ASSERT_EQ(Load(SongWithSamples({written})), 1);
        const Sample& s = SampleOf(0, 0);
        std::string label = std::to_string(c.type) + " " + std::to_string(c.startBytes) + " " + std::to_string(c.lengthBytes);
        EXPECT_EQ(s.length, 20u) << label;
        EXPECT_EQ(s.loopType, c.wantType) << label;
        EXPECT_EQ(s.loopStart, c.wantStart) << label;
        EXPECT_EQ(s.loopLength, c.wantLength) << label;
        int unit = c.is16Bit ? 1 : 256;
        EXPECT_EQ(ValueOf(s, 19), written.values[19] * unit) << label;
        // The guard belongs at index 20 in each case. The first case loops from 4 to 13 and still
        // has its guard, a copy of value 4, behind value 19.
        EXPECT_EQ(ValueOf(s, 20), c.guardIndex == ZERO ? 0 : written.values[c.guardIndex] * unit) << label;
        EXPECT_EQ(ValueOf(s, -1), 0) << label;
        EXPECT_EQ(ValueOf(s, 21), 0) << label;
    }
}

TEST_F(LoaderTest, SixteenBitSampleOfOddByteLengthReadsItsSuccessorOneByteEarly) {
    // 7 bytes hold 3 whole values, and the loader goes on after 6 bytes. The odd last byte 0x7f
    // therefore becomes the first byte of the next sample.
    xm::SampleSpec odd{.is16Bit = true, .lengthBytes = 7, .rawData = Bytes{1, 0, 2, 0, 3, 0, 0x7f}};
    xm::SampleSpec next{.lengthBytes = 2, .rawData = Bytes{5, 6}};
    ASSERT_EQ(Load(SongWithSamples({odd, next})), 1);
    EXPECT_EQ(Values(SampleOf(0, 0)), (std::vector<int>{1, 3, 6}));
    // The second sample takes 0x7f and 5 as its two bytes. 127 plus 5 is 132, which wraps to -124,
    // and -124 * 256 is -31744.
    EXPECT_EQ(Values(SampleOf(0, 1)), (std::vector<int>{0x7f00, -31744}));
}

TEST_F(LoaderTest, SampleLengthIsCutToTheBytesTheImageHolds) {
    // One sample claiming 4 GB, at the end of the image: it keeps the 10 bytes there are.
    for (bool is16Bit : {false, true}) {
        xm::SampleSpec huge{.is16Bit = is16Bit, .loopType = LOOP_FORWARD, .lengthBytes = 0xffffffff,
                            .loopStartBytes = 2, .loopLengthBytes = 0xfffffff0, .rawData = Bytes(10, 1)};
        ASSERT_EQ(Load(SongWithSamples({huge})), 1);
        const Sample& s = SampleOf(0, 0);
        // The ten bytes make ten 8-bit values or five 16-bit ones.
        EXPECT_EQ(s.length, is16Bit ? 5u : 10u);
        EXPECT_EQ(s.loopStart, is16Bit ? 1u : 2u);
        // The claimed loop length is also cut, so that the loop ends exactly with the shortened
        // sample.
        EXPECT_EQ(s.loopStart + s.loopLength, s.length);
        EXPECT_TRUE(SoundModel(testSong));
    }
    // Two samples of 100 bytes in an image cut 20 bytes into the first one's
    // data: the first may still claim the second's header (40 bytes) and
    // holds its last value there; nothing is left for the second.
    xm::SampleSpec ramp{.loopType = LOOP_FORWARD, .loopLength = 100};
    for (int k = 0; k < 100; ++k) ramp.values.push_back(k);
    Bytes image = xm::WriteXm(SongWithSamples({ramp, ramp}));
    // The data of the two samples is the last 200 bytes of the image, so dropping 180 leaves the
    // first 20 bytes of the first sample.
    image.erase(image.end() - 180, image.end());
    ASSERT_EQ(Load(image), 1);
    const Sample& first = SampleOf(0, 0);
    // 60 is the 20 data bytes left plus the 40 bytes of the second sample's header.
    ASSERT_EQ(first.length, 60u);
    // The data runs out after value 19. The missing differences add nothing, so values 20 to 59
    // repeat 19.
    for (int k = 0; k < 60; ++k) EXPECT_EQ(ValueOf(first, k), std::min(k, 19) * 256) << k;
    EXPECT_EQ(first.loopType, LOOP_FORWARD);
    EXPECT_EQ(first.loopLength, 60u);
    EXPECT_EQ(ValueOf(first, 60), 0);
    EXPECT_EQ(SampleOf(0, 1).length, 0u);
    EXPECT_EQ(SampleOf(0, 1).loopType, LOOP_NONE);
    EXPECT_TRUE(SoundModel(testSong));
}

// The song of the failure table: 2 stored patterns and 3 added ones (orders
// name pattern 4), two instruments of 2 and 3 samples. Its allocations, in
// order: 1 table, 2-3 stored patterns, 4-6 added slots 4, 3, 2, 7-8 the first
// instrument's samples, 9-11 the second's.
xm::SongSpec FailureSong(bool seventeenSamples) {
    xm::SongSpec song;
    song.orders = {0, 1, 4};
    song.patterns.resize(2);
    xm::InstrumentSpec two, three;
    two.samples.resize(2, {.values = {1, 2}});
    three.samples.resize(3, {.values = {3}});
    // 17 is one more than an instrument can hold. The field alone claims it; the three samples are
    // written as before.
    if (seventeenSamples) three.sampleCountField = 17;
    song.instruments = {two, three};
    return song;
}

TEST_F(LoaderTest, EachFailureLeavesExactlyWhatTheReleaseFrees) {
    // cellSlots: bit p set when slot p holds its cell array.
    const struct { const char* exit; bool seventeen; long failAllocation; int result; long blocks; unsigned cellSlots; } cases[] = {
        {"2: table block", false, 1, 0, 0, 0},
        {"3: first stored pattern", false, 2, 0, 1, 0b00000},
        {"3: second stored pattern", false, 3, 0, 2, 0b00001},
        {"4: top added slot", false, 4, 0, 3, 0b00011},
        {"4: added slot 3", false, 5, 0, 4, 0b10011},
        {"4: last added slot", false, 6, 0, 5, 0b11011},
        {"6: first sample", false, 7, 0, 6, 0b11111},
        {"6: second instrument's second sample", false, 10, 0, 9, 0b11111},
        {"5: seventeen samples", true, 0, 0, 8, 0b11111},
        {"loaded", false, 0, 1, 11, 0b11111},
    };
    for (const auto& c : cases) {
        ResetPlatformTestHooks();
        // This has to follow the reset, which would clear it. The number counts the allocations of
        // this round's load.
        platformTestHooks.failAllocationNumber = c.failAllocation;
        EXPECT_EQ(Load(FailureSong(c.seventeen)), c.result) << c.exit;
        EXPECT_EQ(LocalHeapBlockCount(), c.blocks) << c.exit;
        // The table pointer is null only when the table itself could not be allocated. Otherwise
        // the partly built song stays reachable through it, so that a release can free it.
        EXPECT_EQ(testSong.patterns == nullptr, c.blocks == 0) << c.exit;
        if (testSong.patterns) {
            unsigned cellSlots = 0;
            // The slots without cells must read as null, since that is how a half-filled table is
            // told from a full one. The bits are compared as a whole, so a stray pointer in an
            // unfilled slot shows up too.
            for (int p = 0; p < 5; ++p) cellSlots |= (testSong.patterns[p].cells != nullptr) << p;
            EXPECT_EQ(cellSlots, c.cellSlots) << c.exit;
        }
        if (c.seventeen) {
            // The refused count is not kept, so code that walks the instrument's samples finds
            // none.
            EXPECT_EQ(testSong.instruments[1].sampleCount, 0u);
        }
        ReleaseSong(&testSong);
        EXPECT_EQ(LocalHeapBlockCount(), 0) << c.exit;
        EXPECT_EQ(testSong.patterns, nullptr) << c.exit;
        ReleaseSong(&testSong);  // a second release finds nothing to free
    }
}

TEST_F(LoaderTest, ImagesCutAtAnyLengthLoadSoundlyAndReleaseFully) {
    Bytes image = xm::WriteXm(RichSong());
    ASSERT_EQ(Load(image), 1);
    ASSERT_TRUE(SoundModel(testSong));
    std::uint16_t patternCount = testSong.patternCount;
    EXPECT_EQ(patternCount, 5);
    // The range includes both the empty image and the whole one.
    for (std::size_t cut = 0; cut <= image.size(); ++cut) {
        // The cut image is copied into a vector of its own size, so the address sanitizer can
        // notice a read past the cut. A pointer into the full image would hide it.
        Bytes part(image.begin(), image.begin() + cut);
        int result = Load(part);
        // The channel count's low byte, at 68, is the last the load depends on.
        ASSERT_EQ(result, cut > 68 ? 1 : 0) << "cut " << cut;
        if (result) {
            ASSERT_TRUE(SoundModel(testSong)) << "cut " << cut;
            ASSERT_EQ(LocalHeapBlockCount(), ReachableBlocks(testSong)) << "cut " << cut;
            // Once the header is whole the pattern count is fixed at 5, however little follows: it
            // comes from the header's count and the order table. With a shorter cut part of the
            // orders may be missing, so the count is not compared.
            if (cut >= SONG_FILE_HEADER_SIZE) {
                ASSERT_EQ(testSong.patternCount, patternCount) << "cut " << cut;
            }
        }
        ReleaseSong(&testSong);
        ASSERT_EQ(LocalHeapBlockCount(), 0) << "cut " << cut;
    }
}

TEST_F(LoaderTest, ArbitraryBytesLoadSoundlyOrFailCleanly) {
    const Bytes rich = xm::WriteXm(RichSong());
    // The fixed seed repeats the same images on each run with the same standard library, so a
    // round number in a failure message is enough to find its image again.
    std::mt19937 random(20240611);
    // Gives a number from 0 to n - 1. n must be at least 1, because n - 1 would otherwise wrap to
    // the largest value.
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    int loaded = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes image;
        if (round % 4 == 3) {
            // Noise behind a header that passes the ID and channel tests.
            image.resize(SONG_FILE_HEADER_SIZE + below(3000));
            for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
            std::memcpy(image.data(), "Exte", 4);
            // 1 to 32 channels pass the header test, and the zero high byte keeps the noise from
            // raising the count. Without this most noise images would be refused at once.
            image[68] = static_cast<std::uint8_t>(1 + below(32));
            image[69] = 0;
        } else {
            image = rich;
            // 1 to 12 bytes are overwritten, few enough that much of the valid structure survives
            // and the load goes deep.
            for (std::size_t n = 1 + below(12); n > 0; --n) {
                // Mostly the header fields and structure headers, sometimes anywhere.
                std::size_t at = round % 2 ? 60 + below(30) : below(image.size());
                image[at] = static_cast<std::uint8_t>(random());
            }
            // One altered image in four is also cut, to a length between nothing and its full
            // size.
            if (below(4) == 0) image.resize(below(image.size() + 1));
        }
        int result = Load(image);
        if (result) {
            ++loaded;
            ASSERT_TRUE(SoundModel(testSong)) << "round " << round;
            ASSERT_EQ(LocalHeapBlockCount(), ReachableBlocks(testSong)) << "round " << round;
        }
        // Released after failures too, since a failed load may leave a partly built song that must
        // free completely.
        ReleaseSong(&testSong);
        ASSERT_EQ(LocalHeapBlockCount(), 0) << "round " << round;
    }
    EXPECT_GT(loaded, 1000);  // the images mostly get past the header, so the deeper code is exercised
}

TEST_F(LoaderTest, HostileCountsAndSizesCostLittle) {
    // About 400 bytes declaring 65,535 patterns of 256 rows on 32 channels,
    // 65,535 instruments and a sample of 4 GB; and the same behind a header
    // whose size points past the end of the image.
    for (std::uint32_t headerSize : {276u, 0xffffffffu}) {
        xm::SongSpec song;
        song.channels = 32;
        // Pattern 255 needs all 256 slots, so the orders alone already ask for the largest table.
        song.orders = {255};
        song.patterns.assign(3, {.rows = 256, .noData = true});
        song.patternCountField = 65535;
        song.instrumentCountField = 65535;
        xm::InstrumentSpec inst;
        inst.headerSize = 29;
        inst.samples.push_back({.lengthBytes = 0xffffffff, .rawData = Bytes(8, 1)});
        song.instruments.push_back(inst);
        Bytes image = xm::WriteXm(song);
        // The header size is patched into the finished image, low byte first, at offset 60. With
        // 276 the patterns start at 60 + 276 = 336, right behind the order table.
        for (int i = 0; i < 4; ++i) image[60 + i] = static_cast<std::uint8_t>(headerSize >> 8 * i);
        ASSERT_LT(image.size(), 500u);
        ASSERT_EQ(Load(image), 1) << headerSize;
        EXPECT_TRUE(SoundModel(testSong));
        EXPECT_EQ(testSong.patternCount, 256);
        EXPECT_EQ(testSong.instrumentCount, 128);
        // Adds up what the model must occupy. If each of the 256 patterns got the declared 256
        // rows on 32 channels, that would be 2,097,152 cells, over the limit below even at one
        // byte each.
        std::uint64_t bytes = testSong.patternCount * sizeof(PatternSlot) + testSong.instrumentCount * sizeof(Instrument);
        for (int p = 0; p < testSong.patternCount; ++p)
            bytes += std::uint64_t{testSong.patterns[p].rowCount} * testSong.channelCount * sizeof(PatternCell);
        for (int i = 0; i < testSong.instrumentCount; ++i)
            for (std::uint32_t s = 0; s < testSong.instruments[i].sampleCount; ++s)
                bytes += sizeof(Sample) + (SampleOf(i, s).length + 3) * 2;
        EXPECT_LT(bytes, 1u << 20) << headerSize;
        EXPECT_EQ(LocalHeapBlockCount(), ReachableBlocks(testSong));
        // With the usual header size pattern 2 is read with its 256 rows. With the huge one there
        // is no pattern header left to read, and the row count of 0 is raised to 1.
        EXPECT_EQ(testSong.patterns[2].rowCount, headerSize == 276u ? 256 : 1);
    }
}

// The counts a real song's header declares, found by walking the file by its
// stated sizes, independently of the loader.
struct DeclaredSong {
    // `needed` is the highest pattern number among the played orders plus 1, the least number of
    // slots the song can play with.
    int channels = 0, patterns = 0, needed = 0, instruments = 0;
    std::vector<int> samplesPerInstrument;
    // One flat list over all instruments, in file order.
    std::vector<std::uint32_t> sampleLengths;  // in values
};

// Follows the sizes the file states and does none of the loader's limiting apart from the song
// length, so agreement between the two means something. It expects a well-formed file.
DeclaredSong Declared(const Bytes& file) {
    auto at = [&](std::uint64_t offset, int width) {
        std::uint32_t value = 0;
        // Builds the number from the highest byte down, since the file stores the low byte first.
        // Bytes past the end count as 0, so a wrong size gives wrong numbers and not a read
        // outside the file.
        for (int i = width - 1; i >= 0; --i) value = value << 8 | (offset + i < file.size() ? file[offset + i] : 0);
        return value;
    };
    DeclaredSong song;
    song.channels = at(68, 2);
    song.patterns = at(70, 2);
    song.instruments = at(72, 2);
    // Held to 1 through 256 as the loader does, so that both look at the same order entries from
    // offset 80 on.
    int length = std::clamp<int>(at(64, 2), 1, 256);
    for (int i = 0; i < length; ++i) song.needed = std::max<int>(song.needed, at(80 + i, 1) + 1);
    // The header size is counted from its own field at offset 60, not from the start of the file.
    // The usual 276 puts the first pattern at 336.
    std::uint64_t position = 60 + std::uint64_t{at(60, 4)};
    // A pattern takes its stated header length plus the packed size found at offset 7 of that
    // header.
    for (int p = 0; p < song.patterns; ++p) position += at(position, 4) + at(position + 7, 2);
    for (int i = 0; i < song.instruments; ++i) {
        int samples = at(position + 27, 2);
        // The field at offset 29 is there only when the instrument has samples. In a 29-byte
        // header the bytes at that place already belong to the next instrument.
        std::uint32_t headerSize = samples ? at(position + 29, 4) : 0;
        // The sample headers start where the instrument's stated size ends. The offsets are 64
        // bits wide, so that adding up 32-bit sizes does not wrap.
        std::uint64_t header = position + at(position, 4), data = 0;
        song.samplesPerInstrument.push_back(samples);
        for (int s = 0; s < samples; ++s) {
            std::uint32_t bytes = at(header + static_cast<std::uint64_t>(s) * headerSize, 4);
            bool is16Bit = at(header + static_cast<std::uint64_t>(s) * headerSize + 14, 1) & 0x10;
            // Bit 0x10 of the type byte marks 16-bit data. Shifting by the flag halves the byte
            // count for those samples and leaves the others as they are.
            song.sampleLengths.push_back(bytes >> is16Bit);
            data += bytes;
        }
        // An instrument's sample headers stand together and the data of all its samples follows,
        // so both sums are needed to reach the next instrument.
        position = header + static_cast<std::uint64_t>(samples) * headerSize + data;
    }
    return song;
}

TEST_F(LoaderTest, RealSongsLoadWithTheCountsTheirHeadersDeclare) {
    const std::vector<NamedSong> songs = GameSongs();
    // The songs come from the machine the tests run on, so finding none skips the test and does
    // not fail it.
    if (songs.empty()) GTEST_SKIP() << "no XM songs under /usr/share/games";
    for (const auto& [path, file] : songs) {
        DeclaredSong declared = Declared(file);
        ASSERT_EQ(Load(file), 1) << path;
        EXPECT_TRUE(SoundModel(testSong)) << path;
        EXPECT_EQ(testSong.channelCount, declared.channels) << path;
        // Either number may be the larger: songs can store patterns they never play, or play ones
        // they do not store.
        EXPECT_EQ(testSong.patternCount, std::max(declared.patterns, declared.needed)) << path;
        // This and the sample count below are ASSERTs because the loops index the model with the
        // declared counts.
        ASSERT_EQ(testSong.instrumentCount, declared.instruments) << path;
        // Runs on across the instruments, in step with the flat list in sampleLengths, and so must
        // not be reset for each one.
        std::size_t sample = 0;
        for (int i = 0; i < declared.instruments; ++i) {
            ASSERT_EQ(testSong.instruments[i].sampleCount, static_cast<std::uint32_t>(declared.samplesPerInstrument[i]))
                << path << " instrument " << i;
            for (int s = 0; s < declared.samplesPerInstrument[i]; ++s, ++sample)
                EXPECT_EQ(SampleOf(i, s).length, declared.sampleLengths[sample]) << path << " instrument " << i << " sample " << s;
        }
        EXPECT_EQ(LocalHeapBlockCount(), ReachableBlocks(testSong)) << path;
    }
}

}  // namespace
