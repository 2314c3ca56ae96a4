// The mixer's kernels against the judge, which works the extended-precision
// arithmetic out exactly: bit-identical floats on long random runs aimed at
// the cases where double and extended arithmetic round apart, and on whole
// songs. Where long double is the x87 format, the judge is checked against
// the hardware's own extended arithmetic as well; elsewhere the kernels are
// checked against digests of the judge's results recorded from such a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "loader/song.h"
#include "loader/xm_loader.h"
#include "sequencer/clock.h"
#include "synth/extended.h"
#include "synth/mixer.h"
#include "synth/mixer_kernels.h"
#include "synth/voice.h"
#include "tests/digest.h"
#include "tests/game_songs.h"
#include "tests/test_source.h"
#include "tools/xm_writer.h"

namespace {

constexpr std::int64_t ONE = std::int64_t{1} << 32;  // one sample in 32.32

#if LDBL_MANT_DIG == 64
// The arithmetic as the x87 unit does it, the definition the judge follows.
template <typename Value>
void AddFrameX87(float* out, const Value* data, std::int64_t position, long double left, long double right) {
    const Value* at = data + (position >> 32);
    const long double weight = static_cast<long double>(static_cast<std::uint32_t>(position) >> 1) * 0x1p-31L;
    const long double value = Widened(at[0]) + (Widened(at[1]) - Widened(at[0])) * weight;
    out[0] = static_cast<float>(out[0] + value * left);
    out[1] = static_cast<float>(out[1] + value * right);
}

template <typename Value>
void MixRampX87(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    long double left = ramp.start.left;
    long double right = ramp.start.right;
    float* out = piece->out;
    for (int frames = piece->frames; frames > 0; --frames, out += 2, piece->position += piece->step) {
        AddFrameX87(out, piece->data, piece->position, left, right);
        left += ramp.step.left;
        right += ramp.step.right;
    }
}

template <typename Value>
void MixConstantX87(MixPieceOf<Value>* piece, StereoGains gains) {
    float* out = piece->out;
    for (int frames = piece->frames; frames > 0; --frames, out += 2, piece->position += piece->step)
        AddFrameX87(out, piece->data, piece->position, gains.left, gains.right);
}

// The conversion has no extended arithmetic in it.
const MixKernels X87_KERNELS = {"x87", MixConstantX87<std::int16_t>, MixRampX87<std::int16_t>,
                                MixConstantX87<std::int8_t>, MixRampX87<std::int8_t>, JUDGE_KERNELS.convert};
#endif

// Every set of kernels this processor runs, the x87 arithmetic included
// where there is one.
std::vector<const MixKernels*> KernelsToJudge() {
    std::vector<const MixKernels*> kernels = RunnableMixKernels();
#if LDBL_MANT_DIG == 64
    kernels.push_back(&X87_KERNELS);
#endif
    return kernels;
}

// splitmix64: fast enough to draw the priors of 10^8 frames.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = state += 0x9E3779B97F4A7C15u;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // 0 .. n - 1, by a multiplication rather than a division.
    std::int64_t Below(std::int64_t n) {
        return static_cast<std::int64_t>((static_cast<unsigned __int128>(Next()) * static_cast<std::uint64_t>(n)) >> 64);
    }
    bool OneIn(int n) { return Below(n) == 0; }
};

float GainOfLevel(int level) { return static_cast<float>(level) * 0.0039215689f; }

// What a voice adds to one side of a frame as the judge works it out (N x
// 2^-31 times the gain, rounded to extended precision), and the two roundings
// the trap priors take of it: the x87 unit's own arithmetic where long double
// is that format, else the judge's integer arithmetic. Not long double
// everywhere: on 64-bit ARM it is the 113-bit format, done in software, and
// would aim the traps at sums the judge never forms. Nor the integer
// arithmetic everywhere: the sanitized builds compile this file unoptimised,
// and the linker may keep this file's copies of those inline routines for
// the library's judge too.
#if LDBL_MANT_DIG == 64
using ExactValue = long double;

ExactValue ExactContribution(const std::int16_t* data, std::int64_t position, double gain) {
    const std::int16_t* at = data + (position >> 32);
    const long double weight = static_cast<long double>(static_cast<std::uint32_t>(position) >> 1) * 0x1p-31L;
    return (at[0] + (at[1] - at[0]) * weight) * gain;
}

float SingleOf(ExactValue value) { return static_cast<float>(value); }
ExactValue Less(double minuend, ExactValue value) { return minuend - value; }
#else
using ExactValue = Extended;

ExactValue ExactContribution(const std::int16_t* data, std::int64_t position, double gain) {
    const std::int16_t* at = data + (position >> 32);
    const std::int64_t value = std::int64_t{at[0]} * (std::int64_t{1} << 31) +
                               std::int64_t{at[1] - at[0]} * (static_cast<std::uint32_t>(position) >> 1);
    return Multiply(ExtendedOf(value, -31), ExtendedOf(gain));
}

float SingleOf(const ExactValue& value) { return FloatOf(value); }
ExactValue Less(double minuend, ExactValue value) {
    value.negative = !value.negative;
    return Add(ExtendedOf(minuend), value);
}
#endif

double DoubleContribution(const std::int16_t* data, std::int64_t position, double gain) {
    const std::int16_t* at = data + (position >> 32);
    const double weight = static_cast<double>(static_cast<std::uint32_t>(position) >> 1) * 0x1p-31;
    return (at[0] + (at[1] - at[0]) * weight) * gain;
}

// A float already in the block before this voice adds to it: mostly of
// the kinds a song leaves there.
float OrdinaryPrior(Random& random) {
    switch (random.Below(3)) {
        case 0:
            return 0.0f;
        case 1: {  // any sign, any magnitude from 2^-30 to 2^21
            const std::uint64_t bits = random.Next();
            const std::uint32_t exponent = static_cast<std::uint32_t>(127 - 30 + random.Below(52));
            return std::bit_cast<float>(static_cast<std::uint32_t>(bits & 0x807FFFFF) | exponent << 23);
        }
        default:  // a large sum of many voices
            return static_cast<float>(random.Below(2000001) - 1000000) + 0.25f * static_cast<float>(random.Below(4));
    }
}

// A prior aimed at a trap of double arithmetic, given what the voice adds
// (worked out only for the traps that need it): a sum next to a rounding
// midpoint (ties included), cancellation down to 0, a power of two.
template <typename Added>
float TrapPrior(Random& random, const Added& contribution) {
    switch (random.Below(4)) {
        case 0:
        case 1: {  // the sum lands next to the midpoint beside the added value
            const ExactValue added = contribution();
            float nearest = SingleOf(added);
            float neighbour = std::nextafter(nearest, random.OneIn(2) ? INFINITY : -INFINITY);
            const double midpoint = (double{nearest} + neighbour) / 2;  // exact: 25 bits at most
            return SingleOf(Less(midpoint, added));
        }
        case 2: {  // cancellation, exact or nearly
            float opposite = -SingleOf(contribution());  // rounding to nearest is symmetric
            return random.OneIn(2) ? opposite : std::nextafter(opposite, random.OneIn(2) ? INFINITY : -INFINITY);
        }
        default: {  // a power of two or a float next to one
            float power = std::ldexp(1.0f, static_cast<int>(random.Below(30)) - 8);
            if (random.OneIn(2)) power = std::nextafter(power, random.OneIn(2) ? INFINITY : 0.0f);
            return random.OneIn(2) ? -power : power;
        }
    }
}

// Sample values in stretches of one kind: full-scale extremes, any value,
// small values, silence, a smooth wave.
std::vector<std::int16_t> SampleBlock(Random& random, int length) {
    std::vector<std::int16_t> block(length + 3);
    int kind = 0;
    for (int i = 0; i < length + 3; ++i) {
        if (i % 64 == 0) kind = static_cast<int>(random.Below(5));
        std::int64_t value = 0;
        switch (kind) {
            case 0: value = random.OneIn(2) ? -32768 : 32767; break;
            case 1: value = random.Below(65536) - 32768; break;
            case 2: value = random.Below(9) - 4; break;
            case 3: value = 0; break;
            default: value = std::lround(30000 * std::sin(0.01 * i)); break;
        }
        block[i] = static_cast<std::int16_t>(value);
    }
    return block;
}

// A step of each sort the voice update gives: below one sample, near one,
// whole, up to 255.99; either direction.
std::int64_t RandomStep(Random& random) {
    std::int64_t step = 0;
    switch (random.Below(4)) {
        case 0: step = random.Below(ONE); break;
        case 1: step = ONE - 5000 + random.Below(10000); break;
        case 2: step = (1 + random.Below(8)) * ONE; break;
        default: step = random.Below(256 * ONE); break;
    }
    return random.OneIn(3) ? -step : step;
}

// A ramp's step as the mixer makes it for a move between two levels; now and
// then any float, so that the check for exact gain sums fails too.
float RampStep(Random& random) {
    if (random.OneIn(64)) {
        const std::uint32_t exponent = static_cast<std::uint32_t>(127 - 40 + random.Below(40));
        return std::bit_cast<float>(static_cast<std::uint32_t>(random.Next() & 0x807FFFFF) | exponent << 23);
    }
    return static_cast<float>(random.Below(511) - 255) * 3.0637257e-05f;
}

// A render's floats, samples and positions in the digest, a word each.
void Take(Digest* digest, const std::vector<float>& floats) {
    for (const float f : floats) digest->Take(std::bit_cast<std::uint32_t>(f));
}

void Take(Digest* digest, const std::vector<std::int16_t>& samples) {
    for (const std::int16_t sample : samples) digest->Take(static_cast<std::uint16_t>(sample));
}

void TakePosition(Digest* digest, std::int64_t position) {
    digest->Take(static_cast<std::uint32_t>(position));
    digest->Take(static_cast<std::uint32_t>(static_cast<std::uint64_t>(position) >> 32));
}

// Where long double is the x87 format, the judge is checked against that
// unit's own arithmetic (X87_KERNELS), and the tests below let it mix all
// they check. What it gives them is the same on every processor, so they
// record its digest from such a run; elsewhere (64-bit ARM, whose suite runs
// under an emulator seven times slower) they check each set's floats against
// the recorded digest instead of the judge working them out again, and call
// on the judge only should a digest differ, to find the first float apart.
constexpr bool JUDGE_CHECKED_HERE = LDBL_MANT_DIG == 64;

// A check run with the judge gives the digest of the judge's values alone,
// having compared every set's with them as it went; without, each set's.
using JudgedRun = std::function<std::vector<Digest>(bool judge)>;

// A check of which the judge's digest is recorded: run with the judge where
// the judge is checked here, else against the record, and again with the
// judge should a digest differ, to find the first value apart.
void CheckAgainstTheJudge(const std::string& what, std::uint64_t recorded, const JudgedRun& run) {
    if (!JUDGE_CHECKED_HERE) {
        const std::vector<Digest> digests = run(false);
        if (testing::Test::HasFatalFailure()) return;
        const auto apart = std::find_if(digests.begin(), digests.end(),
                                        [&](const Digest& digest) { return digest.value != recorded; });
        if (apart == digests.end()) return;
        ADD_FAILURE() << what << ": a digest of 0x" << std::hex << std::uppercase << apart->value
                      << " where the judge's is 0x" << recorded << "; checked again beside the judge:";
    }
    const std::vector<Digest> judged = run(true);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(judged.front().value, recorded)
        << what << ": the judge's values digest to 0x" << std::hex << std::uppercase << judged.front().value
        << ", not as recorded; where the judge is checked against the x87 unit, what it is given has changed: "
           "record the new digest";
}

// The judge's floats and end positions on the random pieces below: drawn
// the same on every processor.
constexpr std::uint64_t JUDGED_PIECES = 0xB8F00D5DD37F032C;
// RampLevel's levels, the judge's, in the order RampLevelsMatchTheJudge
// checks them.
constexpr std::uint64_t JUDGED_RAMP_LEVELS = 0xC47B904965E1D8ED;

struct PieceRun {
    Digest judged;                      // the judge's floats, where it mixed the pieces
    std::vector<Digest> digests;        // each set's floats
    std::vector<std::uint64_t> redos;   // frames each set's guard handed to the judge
    std::int64_t frames = 0, pieces = 0;
    std::int64_t doubleAloneDiffers = 0;  // trap floats that double alone rounds apart from the judge
};

// 2^26 frames of random pieces, mixed by each set of kernels and digested;
// with judge, by the judge too, every float of each set compared with the
// judge's (the judge's own 8-bit kernels beside the sets).
void MixRandomPieces(const std::vector<const MixKernels*>& kernels, bool judge, PieceRun* run) {
    Random random{20240611};
    constexpr int LENGTH = 1 << 16;
    const std::vector<std::int16_t> block = SampleBlock(random, LENGTH);
    // An 8-bit sample of the same kinds (the high bytes), and the 16-bit
    // values its bytes stand for, which the judge mixes as the reference.
    // Each piece's values run from [-1] to [LENGTH + 1] of its block.
    std::vector<std::int8_t> narrowBlock(block.size());
    std::vector<std::int16_t> widenedBlock(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
        narrowBlock[i] = static_cast<std::int8_t>(block[i] >> 8);
        widenedBlock[i] = static_cast<std::int16_t>(narrowBlock[i] * 256);
    }

    constexpr std::int64_t FRAMES = std::int64_t{1} << 26;
    // Each float before the voice adds to it, and for a trap the sum in
    // double alone (NaN elsewhere).
    std::vector<float> prior(2 * 1024), doubleAlone(2 * 1024), expected, actual;
    run->digests.assign(kernels.size(), Digest{});
    run->redos.assign(kernels.size(), 0);
    while (run->frames < FRAMES) {
        const bool ramp = random.OneIn(3);
        const bool narrow = random.OneIn(4);
        const std::int16_t* values = (narrow ? widenedBlock.data() : block.data()) + 1;
        const std::int64_t step = random.OneIn(50) ? 0 : RandomStep(random);
        const std::int64_t distance = step < 0 ? -step : step;
        // Whole positions from -1 to LENGTH, so that every read is in the block.
        const std::int64_t room = (LENGTH + 2) * ONE - 1;
        int frames = 1 + static_cast<int>(random.Below(ramp ? 128 : random.OneIn(4) ? 16 : 1000));
        if (distance) frames = static_cast<int>(std::min<std::int64_t>(frames, room / distance + 1));
        const std::int64_t span = distance * (frames - 1);
        const std::int64_t lowest = step < 0 ? -ONE + span : -ONE;
        const std::int64_t highest = lowest + room - span;
        std::int64_t start = lowest + random.Below(highest - lowest + 1);
        const std::int64_t edgeFraction = (start & ~(ONE - 1)) | (random.OneIn(2) ? 0 : ONE - 1);
        if (random.OneIn(8) && edgeFraction >= lowest && edgeFraction <= highest) start = edgeFraction;
        const float leftGain = GainOfLevel(static_cast<int>(random.Below(random.OneIn(8) ? 256 : 129)));
        const float rightGain = random.OneIn(4) ? leftGain : GainOfLevel(static_cast<int>(random.Below(129)));
        const float leftStep = ramp ? RampStep(random) : 0.0f;
        const float rightStep = ramp ? RampStep(random) : 0.0f;

        // One frame in 2, 16 or 256 gets a trap, so that groups the guard
        // passes carry traps too.
        const int trapEvery = 1 << (1 + 3 * random.Below(3));
        std::int64_t p = start;
        for (int frame = 0; frame < frames; ++frame, p += step) {
            const double gains[2] = {leftGain + frame * double{leftStep}, rightGain + frame * double{rightStep}};
            for (int side = 0; side < 2; ++side) {
                float& before = prior[2 * frame + side];
                doubleAlone[2 * frame + side] = NAN;
                if (!random.OneIn(trapEvery)) {
                    before = OrdinaryPrior(random);
                    continue;
                }
                before = TrapPrior(random, [&] { return ExactContribution(values, p, gains[side]); });
                if (judge)
                    doubleAlone[2 * frame + side] =
                        static_cast<float>(before + DoubleContribution(values, p, gains[side]));
            }
        }
        // A set's 16-bit kernels on values, or its 8-bit ones on the bytes.
        const auto mix = [&](const MixKernels& set, bool eightBit, std::vector<float>* out, std::int64_t* end) {
            out->assign(prior.begin(), prior.begin() + 2 * frames);
            const GainRamp gains = {{leftGain, rightGain}, {leftStep, rightStep}};
            if (eightBit) {
                MixPiece8 piece = {out->data(), narrowBlock.data() + 1, start, step, frames};
                ramp ? set.ramp8(&piece, gains) : set.constant8(&piece, gains.start);
                *end = piece.position;
            } else {
                MixPiece piece = {out->data(), values, start, step, frames};
                ramp ? set.ramp(&piece, gains) : set.constant(&piece, gains.start);
                *end = piece.position;
            }
        };
        std::int64_t expectedEnd = 0;
        std::vector<const MixKernels*> sets = kernels;
        if (judge) {
            mix(JUDGE_KERNELS, false, &expected, &expectedEnd);
            Take(&run->judged, expected);
            TakePosition(&run->judged, expectedEnd);
            // Where the traps work, double alone rounds some sums apart.
            for (int i = 0; i < 2 * frames; ++i)
                run->doubleAloneDiffers += !std::isnan(doubleAlone[i]) && doubleAlone[i] != expected[i];
            if (narrow) sets.push_back(&JUDGE_KERNELS);
        }
        for (std::size_t k = 0; k < sets.size(); ++k) {
            std::int64_t end;
            const std::uint64_t before = mixGuardRedos;
            mix(*sets[k], narrow, &actual, &end);
            if (k < kernels.size()) run->redos[k] += mixGuardRedos - before;
            if (!judge) {
                Take(&run->digests[k], actual);
                TakePosition(&run->digests[k], end);
                continue;
            }
            ASSERT_EQ(end, expectedEnd) << sets[k]->name;
            if (std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)) != 0) {
                for (int i = 0; i < 2 * frames; ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(actual[i]), std::bit_cast<std::uint32_t>(expected[i]))
                        << sets[k]->name << (narrow ? " 8-bit" : "") << (ramp ? " ramp" : " constant") << " piece "
                        << run->pieces << " float " << i << ": prior " << prior[i] << ", step " << step << ", start "
                        << start << ", gains " << leftGain << " " << rightGain << ", gain steps " << leftStep << " "
                        << rightStep;
            }
        }
        run->frames += frames;
        ++run->pieces;
    }
}

TEST(MixKernels, MatchTheJudgeBitForBitOnRandomPieces) {
    const std::vector<const MixKernels*> kernels = KernelsToJudge();
    PieceRun run;
    bool judged = false;
    CheckAgainstTheJudge("the random pieces", JUDGED_PIECES, [&](bool judge) {
        run = {};
        judged = judge;
        MixRandomPieces(kernels, judge, &run);
        return judge ? std::vector<Digest>{run.judged} : run.digests;
    });
    if (HasFatalFailure()) return;
    std::printf("%lld frames in %lld pieces\n", static_cast<long long>(run.frames), static_cast<long long>(run.pieces));
    for (std::size_t k = 0; k < kernels.size(); ++k)
        std::printf("%s: the judge redid %llu frames\n", kernels[k]->name,
                    static_cast<unsigned long long>(run.redos[k]));
    if (!judged) return;
    EXPECT_GT(run.doubleAloneDiffers, 0);
    std::printf("the judge's floats digest to 0x%016llX; double alone rounds %lld floats differently\n",
                static_cast<unsigned long long>(run.judged.value), static_cast<long long>(run.doubleAloneDiffers));
}

// The level after a ramp piece, in double where that is sure, against the
// judge: every pair of the compact mode's levels at every length a piece can
// have, then random pairs of the full mode's finer levels and random float
// steps, which make the sums inexact.
TEST(MixKernels, RampLevelsMatchTheJudge) {
    std::int64_t pieces = 0, exactWay = 0;
    CheckAgainstTheJudge("the ramp levels", JUDGED_RAMP_LEVELS, [&](bool judge) {
        Random random{7};
        Digest levels;
        pieces = exactWay = 0;
        const auto check = [&](float start, float step, float levelGain) {
            for (int frames = 1; frames <= RampFramesAt(PLAYER_RATE); ++frames) {
                const std::int32_t level = RampLevel(start, step, frames, levelGain, 1.0 / levelGain);
                if (judge) {
                    ASSERT_EQ(level, RampLevelJudge(start, step, frames, levelGain))
                        << "start " << start << ", step " << step << ", frames " << frames;
                }
                levels.Take(static_cast<std::uint32_t>(level));
                exactWay += !RampIsExact(start, step, frames);
            }
            ++pieces;
        };
        for (const std::int32_t unit : {COMPACT_LEVEL_UNIT, FULL_LEVEL_UNIT}) {
            const float levelGain = static_cast<float>(1.0 / unit);
            const float stepUnit = static_cast<float>(1.0 / (static_cast<double>(unit) * RampFramesAt(PLAYER_RATE)));
            const bool every = unit == COMPACT_LEVEL_UNIT;
            for (std::int32_t pair = 0; pair < (every ? (unit + 1) * (unit + 1) : 20000); ++pair) {
                const auto from = static_cast<std::int32_t>(every ? pair / (unit + 1) : random.Below(unit + 1));
                const auto to = static_cast<std::int32_t>(every ? pair % (unit + 1) : random.Below(unit + 1));
                const float step = random.OneIn(64) ? RampStep(random) : static_cast<float>(to - from) * stepUnit;
                check(static_cast<float>(from) * levelGain, step, levelGain);
            }
        }
        return std::vector<Digest>{levels};
    });
    std::printf("%lld ramp pieces; %lld lengths with inexact sums\n", static_cast<long long>(pieces),
                static_cast<long long>(exactWay));
}

// 32 channels of notes at assorted volumes and pannings on full-scale and
// soft samples, with key-offs, so that every kind of piece occurs and the
// sums grow past the 16-bit range.
std::vector<std::uint8_t> BusySong() {
    xm::SongSpec song;
    song.channels = 32;
    for (int i = 0; i < 6; ++i) {
        xm::SampleSpec sample;
        sample.is16Bit = true;
        const int length = 300 + 1700 * i;
        for (int v = 0; v < length; ++v) {
            double wave = std::sin(0.021 * (i + 1) * v) + 0.3 * std::sin(0.37 * v);
            sample.values.push_back(i == 0 ? (v % 40 < 20 ? 32767 : -32768) : static_cast<int>(24000 * wave));
        }
        sample.loopType = i == 5 ? LOOP_NONE : i % 2 ? LOOP_PING_PONG : LOOP_FORWARD;
        sample.loopStart = i == 5 ? 0 : static_cast<std::uint32_t>(length / 3);
        sample.loopLength = i == 5 ? length : static_cast<std::uint32_t>(length - length / 3);
        song.instruments.push_back(xm::SingleSampleInstrument(sample));
    }
    song.orders = {0, 1};
    for (int number = 0; number < 2; ++number) {
        xm::PatternSpec pattern;
        for (int row = 0; row < 64; ++row)
            for (int channel = 0; channel < 32; ++channel) {
                const int mix = row * 7 + channel * 13 + number * 5;
                PatternCell cell{};
                if ((row + channel) % 3 == 0) {
                    cell.note = static_cast<std::uint8_t>(13 + mix % 80);
                    cell.instrument = static_cast<std::uint8_t>(1 + mix % 6);
                    cell.volumeColumn = static_cast<std::uint8_t>(0x10 + mix % 65);
                } else if ((row + channel) % 7 == 1) {
                    cell.note = NOTE_KEY_OFF;
                } else if (mix % 5 == 0) {
                    cell.volumeColumn = static_cast<std::uint8_t>(0xC0 + mix % 16);
                }
                xm::SetCell(pattern, 32, row, channel, cell);
            }
        song.patterns.push_back(pattern);
    }
    return xm::WriteXm(song);
}

struct Render {
    std::vector<float> floats;
    std::vector<std::int16_t> samples;
};

// Up to blocks blocks, and no further than the block in which the song
// leaves its last order: what follows plays the same rows again.
Render RenderWith(const std::vector<std::uint8_t>& image, const MixKernels& kernels, int blocks) {
    SetMixKernels(kernels);
    Render render;
    if (!LoadImage(image)) return render;
    ResetTestPlayback();
    bool lastOrder = false;
    for (int block = 0; block < blocks; ++block) {
        std::vector<float> mix;
        const std::vector<std::int16_t> out = RenderTestBlock(&mix);
        render.floats.insert(render.floats.end(), mix.begin(), mix.end());
        render.samples.insert(render.samples.end(), out.begin(), out.end());
        if (testSong.order == testSong.songLength - 1) lastOrder = true;
        else if (lastOrder) break;
    }
    ReleaseSong(&testSong);
    return render;
}

// Puts back the kernels chosen at start-up however the test ends.
struct StartupKernelsRestored {
    ~StartupKernelsRestored() { SetMixKernels(BestMixKernels()); }
};

// The judge's render of the busy song, its floats and then its samples.
constexpr std::uint64_t JUDGED_BUSY_SONG = 0x711D74EB0EB1E768;

Digest DigestOf(const Render& render) {
    Digest digest;
    Take(&digest, render.floats);
    Take(&digest, render.samples);
    return digest;
}

// Each set's render of a song against the judge's, left in expected.
void RenderAsTheJudge(const std::string& name, const std::vector<std::uint8_t>& image,
                      const std::vector<const MixKernels*>& kernels, int blocks, Render* expected) {
    *expected = RenderWith(image, JUDGE_KERNELS, blocks);
    ASSERT_FALSE(expected->floats.empty()) << name << " did not load";
    for (const MixKernels* fast : kernels) {
        const std::uint64_t before = mixGuardRedos;
        const Render actual = RenderWith(image, *fast, blocks);
        ASSERT_EQ(actual.floats.size(), expected->floats.size()) << name << ", " << fast->name;
        EXPECT_EQ(actual.samples, expected->samples) << name << ", " << fast->name;
        EXPECT_EQ(std::memcmp(actual.floats.data(), expected->floats.data(), actual.floats.size() * sizeof(float)), 0)
            << name << ", " << fast->name;
        std::printf("%s, %s: the judge redid %llu frames\n", name.c_str(), fast->name,
                    static_cast<unsigned long long>(mixGuardRedos - before));
    }
}

// The busy song and whatever XM songs the system has installed under
// /usr/share/games, one pass each, a minute at most. The ARM build renders
// the games' songs byte for byte as the native one (tests/CMakeLists.txt), so
// it renders only the busy song here.
TEST(MixKernels, RenderSongsExactlyAsTheJudge) {
    const StartupKernelsRestored restore;
    const std::vector<const MixKernels*> kernels = KernelsToJudge();
    constexpr int BLOCKS = 3000;
    const std::vector<std::uint8_t> busySong = BusySong();
    CheckAgainstTheJudge("the busy song", JUDGED_BUSY_SONG, [&](bool judge) {
        std::vector<Digest> digests;
        Render expected;
        if (judge) {
            RenderAsTheJudge("busy song", busySong, kernels, BLOCKS, &expected);
            digests.push_back(DigestOf(expected));
        } else {
            for (const MixKernels* fast : kernels) digests.push_back(DigestOf(RenderWith(busySong, *fast, BLOCKS)));
        }
        return digests;
    });
#ifndef ZIMLA_GAME_SONGS_COMPARED_NATIVELY
    for (const auto& [name, image] : GameSongs()) {
        Render expected;
        RenderAsTheJudge(name, image, kernels, BLOCKS, &expected);
        if (HasFatalFailure()) return;
    }
#endif
}

}  // namespace
