// The judge: the mixer's kernels exactly as defined, in the extended
// arithmetic worked out in integers (synth/extended.h), frame by frame. Slow;
// the other sets give its floats and hand it whatever frames their guards
// cannot vouch for.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "synth/kernel_parts.h"

// Frames handed to the judge by the portable code: one for each frame its guard turns down, a
// whole piece where a ramp fails RampIsExact. Relaxed increments make it a tally that orders no
// other memory.
std::atomic<std::uint64_t> mixGuardRedos{0};

// The value carries a factor of 2^31, which the exponent -31 takes out: a sample of 1 at fraction
// 0 arrives as 2^31 and becomes 1.
void AddFrameExact(float* out, std::int64_t value, const Extended& left, const Extended& right) {
    const Extended v = ExtendedOf(value, -31);
    out[0] = FloatOf(Add(ExtendedOf(double{out[0]}), Multiply(v, left)));
    out[1] = FloatOf(Add(ExtendedOf(double{out[1]}), Multiply(v, right)));
}

template <typename Value>
void MixConstantJudge(MixPieceOf<Value>* piece, StereoGains gains) {
    const Extended left = ExtendedOf(double{gains.left});
    const Extended right = ExtendedOf(double{gains.right});
    float* out = piece->out;
    std::int64_t p = piece->position;
    for (int frames = piece->frames; frames > 0; --frames, out += 2, p += piece->step)
        AddFrameExact(out, ValueAt(piece->data, p), left, right);
    // Left one step past the last frame, where the next piece goes on.
    piece->position = p;
}

template <typename Value>
void MixRampJudge(MixPieceOf<Value>* piece, const GainRamp& ramp) {
    Extended left = ExtendedOf(double{ramp.start.left});
    Extended right = ExtendedOf(double{ramp.start.right});
    const Extended leftIncrement = ExtendedOf(double{ramp.step.left});
    const Extended rightIncrement = ExtendedOf(double{ramp.step.right});
    float* out = piece->out;
    std::int64_t p = piece->position;
    for (int frames = piece->frames; frames > 0; --frames, out += 2, p += piece->step) {
        AddFrameExact(out, ValueAt(piece->data, p), left, right);
        // Adding step by step, rounding each time, defines the ramp; RampGain may replace it only
        // where RampIsExact holds.
        left = Add(left, leftIncrement);
        right = Add(right, rightIncrement);
    }
    piece->position = p;
}

// MixRampJudge is called from kernels_portable.cpp, which needs these instantiations to link.
template void MixConstantJudge(MixPiece*, StereoGains);
template void MixConstantJudge(MixPiece8*, StereoGains);
template void MixRampJudge(MixPiece*, const GainRamp&);
template void MixRampJudge(MixPiece8*, const GainRamp&);

namespace {

// The extended gain after frames steps of a ramp from start.
Extended RampGainAfter(float start, float step, int frames) {
    // Same number as the loop below, without its cost.
    if (RampIsExact(start, step, frames)) return ExtendedOf(RampGain(start, step, frames));
    Extended gain = ExtendedOf(double{start});
    const Extended increment = ExtendedOf(double{step});
    for (; frames > 0; --frames) gain = Add(gain, increment);
    return gain;
}

}  // namespace

// Start 0.5, step 0.25, 2 frames and levelGain 0.5 give 1.0 / 0.5 = 2.
std::int32_t RampLevelJudge(float start, float step, int frames, float levelGain) {
    const Extended gain = RampGainAfter(start, step, frames);
    return static_cast<std::int32_t>(IntegerOf(Divide(gain, ExtendedOf(double{levelGain}))));
}

std::int16_t ConvertSample(float value) {
    // Clamp would let NaN through to the integer cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4; 40000 clamps to 32767.
    return static_cast<std::int16_t>(std::rint(std::clamp(value, -32768.0f, 32767.0f)));
}

// Also converts the last values of ConvertPortable, so both must round alike.
void ConvertJudge(std::int16_t* out, const float* in, int count) {
    for (int i = 0; i < count; ++i) out[i] = ConvertSample(in[i]);
}

const MixKernels JUDGE_KERNELS = {"judge", MixConstantJudge<std::int16_t>, MixRampJudge<std::int16_t>,
                                   MixConstantJudge<std::int8_t>, MixRampJudge<std::int8_t>, ConvertJudge};
