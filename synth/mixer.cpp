// The voice mixer: resamples every active voice by linear interpolation (or
// the synth's choice of synth/mixer_quality.h) into the float block, ramps
// levels over the synth's ramp length and carries out the sample loops.
//
// Each voice is mixed in pieces. A piece is planned once (how far to the
// sample boundary, whether a ramp cuts it short), then its frames run in a
// tight loop with no boundary test; the boundary is dealt with between
// pieces. Positions are 32.32 fixed point held in one 64-bit integer
// (whole << 32 | fraction), so a frame advances by a single add.
#include "synth/mixer.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "synth/mixer_kernels.h"
#include "synth/mixer_quality.h"
#include "synth/voice.h"

namespace {

// Distances of this many whole samples or more cannot be covered by one call
// (884 frames below 256 samples each), so they are not tested.
constexpr std::int64_t UNTESTED_DISTANCE = std::int64_t{1} << 24;
// Frames into a turn kept with a voice for the guess of its next boundary
// (Stepping), at most: past them the guess misses, but its product with a
// step stays far inside 64 bits.
constexpr std::int64_t LONGEST_GUESSED_TURN = std::int64_t{1} << 24;
// Stands in for a reduced step of 0, which would divide by zero.
constexpr std::uint32_t SMALLEST_REDUCED_STEP = 97391;

// Voice positions are 32-bit; a longer sample is played up to here, which
// keeps a position plus one step representable.
constexpr std::int64_t LONGEST_PLAYABLE = INT32_MAX - 256;

// The part of a sample a voice plays. The loop is kept within the data and a
// loop without values does not loop, whatever the sample record says: the
// loader cuts such loops, and the mixer must not read outside the block or
// spin on a loop of length 0 even if it did not.
struct Region {
    std::int64_t length;     // values before the guard
    std::int64_t loopStart;  // boundary when playing backward
    std::int64_t loopEnd;    // E = loopStart + loopLength, at most length
    std::uint8_t loopType;   // LOOP_FORWARD, LOOP_PING_PONG, or LOOP_NONE: the voice ends at E
};

Region RegionOf(const Sample& sample) {
    Region region;
    region.length = std::min<std::int64_t>(sample.length, LONGEST_PLAYABLE);
    region.loopStart = std::min<std::int64_t>(sample.loopStart, region.length);
    region.loopEnd = std::min(std::int64_t{sample.loopStart} + sample.loopLength, region.length);
    bool loops = sample.loopType == LOOP_FORWARD || sample.loopType == LOOP_PING_PONG;
    region.loopType = loops && region.loopStart < region.loopEnd ? sample.loopType : LOOP_NONE;
    return region;
}

// The loops, the fastest this processor runs.
MixKernels mixKernels = BestMixKernels();

// Where a voice is in its sample while the mixer moves it, held apart from
// the voice for a call so that it stays in registers: the 32.32 position
// (whole << 32 | fraction, the whole part within 32 bits) and the direction.
struct Motion {
    std::int64_t position;
    bool backward;
};

Motion MotionOf(const Voice& voice) {
    return {static_cast<std::int64_t>(static_cast<std::uint64_t>(std::int64_t{voice.position}) << 32 | voice.fraction),
            voice.direction != 0};
}

void StoreMotion(Voice* voice, const Motion& motion) {
    voice->position = static_cast<std::int32_t>(motion.position >> 32);
    voice->fraction = static_cast<std::uint32_t>(motion.position);
    voice->direction = motion.backward ? 1 : 0;
}

std::int64_t WholeOf(const Motion& motion) { return motion.position >> 32; }

void EndVoice(Voice* voice) {
    voice->sample = nullptr;
    voice->position = 0;
    voice->fraction = 0;
}

float GainOf(const Synth* synth, std::int32_t level) { return static_cast<float>(level) * synth->levelToGain; }

// Takes the heard targets over; starts a fresh ramp from the current levels
// if either side has to move. Returns whether a ramp runs.
bool TakeTargets(const Synth* synth, Voice* voice, std::int32_t left, std::int32_t right) {
    voice->leftRampTarget = left;
    voice->rightRampTarget = right;
    bool leftMoves = left != voice->leftLevel;
    bool rightMoves = right != voice->rightLevel;
    const float levelToRampStep = synth->levelToRampStep;
    voice->leftRampStep = leftMoves ? static_cast<float>(left - voice->leftLevel) * levelToRampStep : 0.0f;
    voice->rightRampStep = rightMoves ? static_cast<float>(right - voice->rightLevel) * levelToRampStep : 0.0f;
    voice->rampFrames = leftMoves || rightMoves ? synth->rampFrames : 0;
    return voice->rampFrames != 0;
}

// After a ramp piece of n frames: exactly the targets it ramps to once the
// ramp is over; while it goes on, the whole levels it reached, left for
// SettleLevels.
void EndRampPiece(Voice* voice, int frames) {
    voice->rampFrames -= frames;
    voice->unsettledFrames = frames;
    if (voice->rampFrames == 0) {
        voice->unsettledFrames = 0;
        voice->leftRampStep = 0.0f;
        voice->rightRampStep = 0.0f;
        voice->leftLevel = voice->leftRampTarget;
        voice->rightLevel = voice->rightRampTarget;
    }
}

// From the gains of the levels the piece started at. Inline in the mixer,
// which settles a voice before each of its pieces.
[[gnu::always_inline]] inline void Settle(const Synth* synth, Voice* voice) {
    const int frames = voice->unsettledFrames;
    if (frames == 0) return;
    const float levelToGain = synth->levelToGain;
    const double gainToLevels = synth->gainToLevels;
    voice->leftLevel =
        RampLevel(GainOf(synth, voice->leftLevel), voice->leftRampStep, frames, levelToGain, gainToLevels);
    voice->rightLevel =
        RampLevel(GainOf(synth, voice->rightLevel), voice->rightRampStep, frames, levelToGain, gainToLevels);
    voice->unsettledFrames = 0;
}

}  // namespace

void SettleLevels(const Synth* synth, Voice* voice) { Settle(synth, voice); }

// Reflection k at the loop end and start in turn (k = 0, 1, ...) is the
// first that lands inside the loop once k loop lengths cover the overshoot:
// for a voice moving forward the position past E - 2^-33 less a loop length,
// moving backward the position before S less a loop length. An even k ends
// after an odd number of reflections, turned round; an odd k keeps the
// direction, a whole number of round trips (2 loop lengths each) further on.
// Modular 64-bit arithmetic: 2 x E x 2^32 may not fit a signed value while
// the reflected position always does. Inline in the mixer, which reflects
// a voice on a short loop every few frames.
namespace {

[[gnu::always_inline]] inline LoopReflection Reflect(std::int64_t position, bool backward, std::int64_t loopStart,
                                                     std::int64_t loopEnd) {
    const std::uint64_t p = static_cast<std::uint64_t>(position);
    const std::uint64_t start = static_cast<std::uint64_t>(loopStart) << 32;
    const std::uint64_t end = static_cast<std::uint64_t>(loopEnd) << 32;
    const std::int64_t length = static_cast<std::int64_t>(end - start);
    const std::int64_t overshoot = backward ? static_cast<std::int64_t>(start - p) - length
                                            : static_cast<std::int64_t>(p - end) + 1 - length;
    const std::int64_t k = overshoot <= 0 ? 0 : (overshoot + length - 1) / length;
    const std::uint64_t travel = static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(length);
    if (k % 2 == 0) {
        const std::uint64_t mirrored = backward ? (start << 1) - 1 - p - travel : (end << 1) - 1 - p + travel;
        return {static_cast<std::int64_t>(mirrored), !backward};
    }
    const std::uint64_t roundTrips = travel + static_cast<std::uint64_t>(length);
    return {static_cast<std::int64_t>(backward ? p + roundTrips : p - roundTrips), backward};
}

}  // namespace

LoopReflection ReflectIntoPingPongLoop(std::int64_t position, bool backward, std::int64_t loopStart,
                                       std::int64_t loopEnd) {
    return Reflect(position, backward, loopStart, loopEnd);
}

namespace {

// The kernels for a sample's width.
void MixConstant(MixPiece* piece, StereoGains gains) { mixKernels.constant(piece, gains); }
void MixConstant(MixPiece8* piece, StereoGains gains) { mixKernels.constant8(piece, gains); }
void MixRamp(MixPiece* piece, const GainRamp& ramp) { mixKernels.ramp(piece, ramp); }
void MixRamp(MixPiece8* piece, const GainRamp& ramp) { mixKernels.ramp8(piece, ramp); }

template <typename Value>
TapSource<Value> TapSourceOf(const Value* data, const Region& region) {
    return {data, region.length, region.loopStart, region.loopEnd, region.loopType};
}

// Carries out the sample's loop, of type LOOP (the region's), at the
// boundary a piece reached. Returns false when the voice has ended (the
// caller ends it).
template <std::uint8_t LOOP>
[[gnu::always_inline]] inline bool HandleBoundary(Motion* motion, const Region& region) {
    if constexpr (LOOP == LOOP_FORWARD) {
        // Back by the loop length at least once and until before E, as a
        // single step; the fraction is unchanged.
        std::int64_t loopLength = region.loopEnd - region.loopStart;
        // Mostly within one loop length past E, where no division is needed.
        std::int64_t over = WholeOf(*motion) - region.loopEnd;
        std::int64_t times = over < loopLength ? 1 : over / loopLength + 1;
        motion->position -= static_cast<std::int64_t>(static_cast<std::uint64_t>(times * loopLength) << 32);
        return true;
    } else if constexpr (LOOP == LOOP_PING_PONG) {
        const LoopReflection reflected = Reflect(motion->position, motion->backward, region.loopStart, region.loopEnd);
        *motion = {reflected.position, reflected.backward};
        return true;
    } else {
        return false;
    }
}

bool HandleBoundary(Motion* motion, const Region& region) {
    switch (region.loopType) {
        case LOOP_FORWARD: return HandleBoundary<LOOP_FORWARD>(motion, region);
        case LOOP_PING_PONG: return HandleBoundary<LOOP_PING_PONG>(motion, region);
        default: return HandleBoundary<LOOP_NONE>(motion, region);
    }
}

// A voice's step for one call: in 32.32, and in 2^-24 sample units, kept
// to 32 bits (exact below 256 samples per frame, which the voice update
// guarantees), with its reciprocal in units of 2^-64, floor((2^64 - 1) / s),
// once a piece reaches a boundary (0 before: at ticks of one frame few do).
// The turns of a loop start within a step of one another, so a turn takes
// about as many steps as the one before: that count less one, less the
// frames already run since the last boundary, is the guess for the next
// boundary. Both are kept with the voice from call to call, as a call's
// first piece starts partway through a turn.
struct Stepping {
    std::int64_t step;
    std::uint32_t reduced;
    std::uint64_t perReduced;
    std::int64_t fewest;  // the last whole turn's count of steps, less one
    std::int64_t into;    // frames since the last boundary
};

Stepping SteppingOf(const Voice& voice) {
    Stepping stepping;
    stepping.step = static_cast<std::int64_t>(std::uint64_t{voice.stepInteger} << 32 | voice.stepFraction);
    stepping.reduced = static_cast<std::uint32_t>(stepping.step >> 8);
    if (stepping.reduced == 0) stepping.reduced = SMALLEST_REDUCED_STEP;
    stepping.perReduced = 0;
    stepping.fewest = voice.fewestSteps;
    stepping.into = voice.framesIntoTurn;
    return stepping;
}

// The reduced steps that cover distance (below 2^48), rounded up. Within
// (q - 1) s < distance <= (q + 3) s of the guess q that count is q plus the
// comparisons of distance with q s, (q + 1) s and (q + 2) s, which run side
// by side. Elsewhere the product with the reciprocal falls short of
// distance / s by less than 2^-16, so its whole part is the count or up to
// two less, which the integer products settle without a branch to
// mispredict (a loop of one sample has a boundary every few frames): a
// multiply, not a division or a round trip through double.
int StepsToCover(std::int64_t distance, Stepping* stepping) {
    const std::int64_t step = stepping->reduced;
    const std::int64_t guess = stepping->fewest - stepping->into;
    const std::int64_t reach = guess * step;
    if (distance > reach - step && distance <= reach + 3 * step)
        return static_cast<int>(guess + (distance > reach) + (distance > reach + step) + (distance > reach + 2 * step));
    if (stepping->perReduced == 0) stepping->perReduced = UINT64_MAX / stepping->reduced;
    auto steps =
        static_cast<std::int64_t>((static_cast<unsigned __int128>(distance) * stepping->perReduced) >> 64);
    steps += steps * step < distance;
    steps += steps * step < distance;
    stepping->fewest = steps - 1 + stepping->into;
    return static_cast<int>(steps);
}

// The frames of a piece and whether it ends at the sample's boundary.
struct Piece {
    int frames;
    bool reachesBoundary;
};

// Planning keeps every read within data[-1] .. data[length + 1] for a voice
// that starts a piece inside -1 .. length; a voice found outside has no
// sound left to give and ends.
bool Inside(const Motion& motion, const Region& region) {
    return WholeOf(motion) >= -1 && WholeOf(motion) <= region.length;
}

// Frames to the boundary, in the reduced precision of 2^-24 sample, or all
// remaining frames if it lies beyond them. A piece that ended a hair past it
// unnoticed leaves a negative distance: counted as 0, so the boundary is
// handled at once.
[[gnu::always_inline]] inline Piece PlanPiece(const Motion& motion, const Region& region, Stepping* stepping,
                                              int remaining) {
    const std::int64_t p = motion.position;
    std::int64_t distance;
    if (motion.backward) {
        distance = p - (region.loopStart << 32);
    } else {
        std::int64_t boundary = WholeOf(motion) <= region.loopEnd ? region.loopEnd : region.length;
        distance = (boundary << 32) - p;
    }
    if (distance < 0) distance = 0;
    // ceil(d / s) <= remaining exactly when d <= s x remaining, so the
    // division is left to the pieces that do reach the boundary.
    if ((distance >> 32) < UNTESTED_DISTANCE && (distance >> 8) <= std::int64_t{stepping->reduced} * remaining)
        return {StepsToCover(distance >> 8, stepping), true};
    return {remaining, false};
}

// The rest of a call once the levels have reached the heard targets left
// and right, from a piece already planned: the gains stay what they are to
// the end of it, so the pieces only meet the boundaries. A released voice
// runs on at level 0 until its channel takes it back; adding s x 0 would
// leave every float as it is (the block never holds -0), so only its
// position moves, as in a skip, with nowhere to mix into. Returns false when
// the voice has ended. For each type of loop its own loop: most pieces of a
// short loop meet its boundary.
template <std::uint8_t LOOP, typename Value>
bool MixSteady(const Synth* synth, const Value* data, Motion* motion, const Region& region, Stepping* stepping,
               float* out, int remaining, Piece piece, std::int32_t left, std::int32_t right) {
    const bool silent = out == nullptr || (left == 0 && right == 0);
    const StereoGains gains = silent ? StereoGains{} : StereoGains{GainOf(synth, left), GainOf(synth, right)};
    for (;;) {
        const std::int64_t signedStep = motion->backward ? -stepping->step : stepping->step;
        if (silent) {
            motion->position += signedStep * piece.frames;
        } else {
            MixPieceOf<Value> run = {out, data, motion->position, signedStep, piece.frames};
            if (synth->interpolation != Interpolation::LINEAR)
                MixInterpolated(synth->interpolation, TapSourceOf(data, region), &run, {gains, {0.0f, 0.0f}});
            else
                MixConstant(&run, gains);
            motion->position = run.position;
            out += 2 * piece.frames;
        }
        remaining -= piece.frames;
        stepping->into = piece.reachesBoundary ? 0 : stepping->into + piece.frames;
        if (piece.reachesBoundary && !HandleBoundary<LOOP>(motion, region)) return false;
        if (remaining == 0) return true;
        if (!Inside(*motion, region)) return false;
        piece = PlanPiece(*motion, region, stepping, remaining);
    }
}

// Returns false when the voice has ended.
template <typename Value>
bool MixMotion(const Synth* synth, Voice* voice, const Value* data, Motion* motion, Stepping* stepping, float* out,
               int frameCount) {
    const bool muted = synth->mutedChannels >> (voice->index % MAX_CHANNELS) & 1;
    const Region region = RegionOf(*voice->sample);
    int remaining = frameCount;
    while (remaining > 0) {
        if (!Inside(*motion, region)) return false;
        // 1. Frames to the boundary.
        const Piece piece = PlanPiece(*motion, region, stepping, remaining);

        // 2. Level ramp: goes on while the heard targets stay, else
        // restarts; with none, the levels are the heard targets for the rest
        // of the call. A muted channel's voices are heard at level 0, so that
        // they fade out and in as on any change of level.
        Settle(synth, voice);
        const std::int32_t left = muted ? 0 : voice->leftTarget;
        const std::int32_t right = muted ? 0 : voice->rightTarget;
        const bool ramping =
            (voice->rampFrames != 0 && left == voice->leftRampTarget && right == voice->rightRampTarget) ||
            TakeTargets(synth, voice, left, right);
        if (!ramping) {
            switch (region.loopType) {
                case LOOP_FORWARD:
                    return MixSteady<LOOP_FORWARD>(synth, data, motion, region, stepping, out, remaining, piece,
                                                   left, right);
                case LOOP_PING_PONG:
                    return MixSteady<LOOP_PING_PONG>(synth, data, motion, region, stepping, out, remaining,
                                                     piece, left, right);
                default:
                    return MixSteady<LOOP_NONE>(synth, data, motion, region, stepping, out, remaining, piece,
                                                left, right);
            }
        }
        const int frames = std::min(piece.frames, voice->rampFrames);

        // 3. The frames. A skip, with nowhere to mix into, moves the position
        // by whole steps as the kernels do. From level 0 on both sides (a
        // note that starts) the first frame adds s x 0, which leaves the
        // block as it is, so only the position moves; the gains of the others
        // are then the steps themselves, 0 + step exactly. At ticks of one
        // frame that frame is the whole piece.
        const std::int64_t signedStep = motion->backward ? -stepping->step : stepping->step;
        GainRamp ramp = {{GainOf(synth, voice->leftLevel), GainOf(synth, voice->rightLevel)},
                         {voice->leftRampStep, voice->rightRampStep}};
        float* at = out;
        int mixed = out == nullptr ? 0 : frames;
        if (mixed > 0 && (voice->leftLevel | voice->rightLevel) == 0) {
            at += 2;
            --mixed;
            ramp.start = ramp.step;
        }
        motion->position += signedStep * (frames - mixed);
        if (mixed > 0) {
            MixPieceOf<Value> run = {at, data, motion->position, signedStep, mixed};
            if (synth->interpolation != Interpolation::LINEAR)
                MixInterpolated(synth->interpolation, TapSourceOf(data, region), &run, ramp);
            else
                MixRamp(&run, ramp);
            motion->position = run.position;
        }
        EndRampPiece(voice, frames);
        remaining -= frames;
        if (out != nullptr) out += 2 * frames;

        // 4. A piece cut short by the end of its ramp did not reach the boundary.
        const bool boundary = piece.reachesBoundary && frames == piece.frames;
        stepping->into = boundary ? 0 : stepping->into + frames;
        if (boundary && !HandleBoundary(motion, region)) return false;
    }
    return true;
}

void MixVoice(const Synth* synth, Voice* voice, float* out, int frameCount) {
    Motion motion = MotionOf(*voice);
    Stepping stepping = SteppingOf(*voice);
    const Sample& sample = *voice->sample;
    const bool sounds = sample.data8 ? MixMotion(synth, voice, sample.data8, &motion, &stepping, out, frameCount)
                                     : MixMotion(synth, voice, sample.data, &motion, &stepping, out, frameCount);
    StoreMotion(voice, motion);
    voice->fewestSteps = stepping.fewest;
    voice->framesIntoTurn = static_cast<std::int32_t>(std::min(stepping.into, LONGEST_GUESSED_TURN));
    if (!sounds) EndVoice(voice);
}

}  // namespace

void SetMixKernels(const MixKernels& kernels) {
    mixKernels = kernels;
}

void ConvertBlock(std::int16_t* out, const float* in, int count) { mixKernels.convert(out, in, count); }

void SetMixLevels(Synth* synth, std::int32_t levelsPerUnitGain, std::int32_t rate) {
    synth->rampFrames = RampFramesAt(rate);
    synth->levelToGain = static_cast<float>(1.0 / levelsPerUnitGain);
    synth->gainToLevels = 1.0 / synth->levelToGain;
    synth->levelToRampStep = static_cast<float>(1.0 / (static_cast<double>(levelsPerUnitGain) * synth->rampFrames));
}

void MixVoices(Synth* synth, float* destination, int frameCount) {
    for (Voice& voice : synth->voices) {
        if (voice.sample) MixVoice(synth, &voice, destination, frameCount);
    }
}
