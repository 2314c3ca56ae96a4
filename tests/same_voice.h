// The one comparison of voices the tests make: every field, the gains to the
// bit, but the mixer's guess (fewestSteps, framesIntoTurn), which only
// speeds its planning. Field by field, because the record has padding, which
// a byte comparison would also compare.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "synth/voice.h"

inline void ExpectSameVoice(const Voice& a, const Voice& b) {
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.volume, b.volume);
    EXPECT_EQ(a.pan, b.pan);
    EXPECT_EQ(a.sample, b.sample);
    EXPECT_EQ(a.leftTarget, b.leftTarget);
    EXPECT_EQ(a.rightTarget, b.rightTarget);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.fraction, b.fraction);
    EXPECT_EQ(a.stepFraction, b.stepFraction);
    EXPECT_EQ(a.stepInteger, b.stepInteger);
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.leftRampTarget, b.leftRampTarget);
    EXPECT_EQ(a.rightRampTarget, b.rightRampTarget);
    EXPECT_EQ(a.leftLevel, b.leftLevel);
    EXPECT_EQ(a.rightLevel, b.rightLevel);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.leftRampStep), std::bit_cast<std::uint32_t>(b.leftRampStep));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.rightRampStep), std::bit_cast<std::uint32_t>(b.rightRampStep));
    EXPECT_EQ(a.rampFrames, b.rampFrames);
    EXPECT_EQ(a.unsettledFrames, b.unsettledFrames);
    EXPECT_EQ(a.stepPitch, b.stepPitch);
    EXPECT_EQ(a.stepFromPitch, b.stepFromPitch);
}
