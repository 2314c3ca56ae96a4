// Numbers with the 64-bit significand of the x87 extended format, rounded to
// nearest with ties to even after every operation, worked out in integers.
// The player's output is defined by that arithmetic; this is how processors
// without it (and tests on any processor) get the same bits. Zeros keep
// their sign as the hardware's do. The exponent is unbounded: nothing the
// player computes comes near the limits of any format, so infinities and NaN
// are not represented.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

struct Extended {
    std::uint64_t significand;  // 0 for zero, otherwise with the top bit set
    std::int32_t exponent;      // the value is significand x 2^exponent
    bool negative;
};

using Wide = unsigned __int128;

// Whether a number rounds up to the next unit of its kept part when its low
// `bits` bits, `rest`, are dropped: to nearest, halves to even. keptOdd is
// the lowest kept bit; sticky stands for a nonzero amount below rest's last
// bit. The one place every exact rounding of the player is decided.
inline bool RoundsUp(bool keptOdd, Wide rest, int bits, bool sticky = false) {
    const Wide half = Wide{1} << (bits - 1);
    return rest > half || (rest == half && (sticky || keptOdd));
}

// 2^52 + 2^51: added to a double below 2^51 in magnitude and taken off again,
// it rounds the double to an integer, halves to even, as lrint does in the
// default rounding mode; but lrint is a library call wherever the compiler
// may not fuse operations, and ticks of one frame round levels every frame.
constexpr double INTEGER_BIAS = 0x1.8p52;
constexpr double LARGEST_BIASED = 0x1p51;
inline double RoundToInteger(double value) { return value + INTEGER_BIAS - INTEGER_BIAS; }

namespace extended_detail {

inline int LeadingZeros(Wide value) {
    const auto high = static_cast<std::uint64_t>(value >> 64);
    return high ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(value));
}

// Rounds (magnitude + s) x 2^exponent to 64 bits, where s stands for a
// nonzero amount below one unit when sticky is set. A sticky magnitude
// always has more than 64 bits, so the bit that decides is in it.
inline Extended Round(bool negative, Wide magnitude, std::int32_t exponent, bool sticky) {
    if (magnitude == 0) return {0, 0, negative};
    const int bits = 128 - LeadingZeros(magnitude);
    if (bits <= 64) return {static_cast<std::uint64_t>(magnitude) << (64 - bits), exponent - (64 - bits), negative};
    const int shift = bits - 64;
    auto kept = static_cast<std::uint64_t>(magnitude >> shift);
    const Wide rest = magnitude & ((Wide{1} << shift) - 1);
    exponent += shift;
    if (RoundsUp(kept & 1, rest, shift, sticky)) {
        if (++kept == 0) {  // carried out of the top: 2^64
            kept = std::uint64_t{1} << 63;
            ++exponent;
        }
    }
    return {kept, exponent, negative};
}

}  // namespace extended_detail

// Exactly n x 2^exponent.
inline Extended ExtendedOf(std::int64_t n, std::int32_t exponent = 0) {
    const bool negative = n < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    return extended_detail::Round(negative, magnitude, exponent, false);
}

// Exactly the double (finite).
inline Extended ExtendedOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 63;
    const auto field = static_cast<std::int32_t>(bits >> 52 & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (field != 0) mantissa |= std::uint64_t{1} << 52;
    return extended_detail::Round(negative, mantissa, (field ? field : 1) - 1075, false);
}

inline Extended Multiply(const Extended& a, const Extended& b) {
    return extended_detail::Round(a.negative != b.negative, Wide{a.significand} * b.significand,
                                  a.exponent + b.exponent, false);
}

inline Extended Add(const Extended& a, const Extended& b) {
    if (b.significand == 0) return a.significand == 0 ? Extended{0, 0, a.negative && b.negative} : a;
    if (a.significand == 0) return b;
    // big has the larger magnitude; both go to bits 126..63 before aligning,
    // so that a carry fits and a cancellation keeps 62 bits below the result.
    const bool aBigger = a.exponent > b.exponent || (a.exponent == b.exponent && a.significand >= b.significand);
    const Extended& big = aBigger ? a : b;
    const Extended& small = aBigger ? b : a;
    const Wide top = Wide{big.significand} << 63;
    const std::int64_t distance = std::int64_t{big.exponent} - small.exponent;
    Wide lower = 0;
    bool sticky = false;
    if (distance < 127) {
        const Wide placed = Wide{small.significand} << 63;
        lower = placed >> distance;
        sticky = (lower << distance) != placed;
    } else {
        sticky = true;
    }
    const std::int32_t exponent = big.exponent - 63;
    if (big.negative == small.negative) return extended_detail::Round(big.negative, top + lower, exponent, sticky);
    if (top == lower) return {0, 0, false};
    // Less than a unit lost off the subtrahend: the difference lies strictly
    // between top - lower - 1 and top - lower.
    return extended_detail::Round(big.negative, top - lower - (sticky ? 1 : 0), exponent, sticky);
}

inline Extended Divide(const Extended& a, const Extended& b) {
    if (a.significand == 0) return {0, 0, a.negative != b.negative};
    // 65 or 66 bits of quotient, then two more from the remainder, so that
    // the rounding bit and a sticky rest lie below the 64 kept.
    const Wide numerator = Wide{a.significand} << 64;
    const Wide quotient = numerator / b.significand;
    const Wide remainder = (numerator % b.significand) << 2;
    const Wide extended = quotient << 2 | remainder / b.significand;
    const bool sticky = remainder % b.significand != 0;
    return extended_detail::Round(a.negative != b.negative, extended, a.exponent - 66 - b.exponent, sticky);
}

// Rounded to single precision, ties to even, subnormals included.
inline float FloatOf(const Extended& e) {
    if (e.significand == 0) return e.negative ? -0.0f : 0.0f;
    const std::int32_t top = e.exponent + 63;  // the exponent of the leading bit
    if (top < -150) return e.negative ? -0.0f : 0.0f;
    // 24 bits, fewer below the normal range.
    const int keptBits = top >= -126 ? 24 : 24 - (-126 - top);
    const int shift = 64 - keptBits;
    const Wide significand = e.significand;
    auto kept = static_cast<std::uint32_t>(significand >> shift);
    const Wide rest = significand & ((Wide{1} << shift) - 1);
    std::int32_t power = e.exponent + shift;
    if (RoundsUp(kept & 1, rest, shift)) {
        if (++kept >> 24) {  // carried into the next binade: 2^24
            kept >>= 1;
            ++power;
        }
    }
    // kept x 2^power, built from its bits: exact.
    std::uint32_t bits;
    if (kept == 0) {
        bits = 0;
    } else {
        const int length = 32 - std::countl_zero(kept);
        const std::int32_t field = power + length - 1 + 127;
        if (field <= 0) {
            bits = kept << (power + 149);  // subnormal: kept in units of 2^-149
        } else if (field >= 255) {
            bits = 0x7F800000;
        } else {
            bits = static_cast<std::uint32_t>(field) << 23 | ((kept << (24 - length)) & 0x7FFFFF);
        }
    }
    if (e.negative) bits |= 0x80000000u;
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// Rounded to the nearest integer, ties to even, as rint in the default mode.
// The value must lie well inside the 64-bit range.
inline std::int64_t IntegerOf(const Extended& e) {
    std::uint64_t magnitude;
    if (e.significand == 0 || e.exponent < -64) {
        magnitude = 0;
    } else if (e.exponent >= 0) {
        magnitude = e.significand << e.exponent;
    } else {
        const Wide significand = e.significand;
        const int shift = -e.exponent;
        magnitude = static_cast<std::uint64_t>(significand >> shift);
        const Wide rest = significand & ((Wide{1} << shift) - 1);
        if (RoundsUp(magnitude & 1, rest, shift)) ++magnitude;
    }
    return e.negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}
