/*
 * Checks numeric conversion and integer arithmetic helpers at the values where plain C++ would
 * round wrongly, overflow or be undefined. Table-driven tests feed one floating-point input to a
 * signed and an unsigned target. A template derives its boundary inputs from numeric_limits, so
 * the same checks run for the fixed-width integers from 8 to 64 bits. Wrapping helpers are held to
 * arithmetic modulo 2^N, partly at compile time. The tests share only the two constants for
 * infinity and NaN and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "vantrel/base/numeric.hpp"

namespace vantrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SaturateCast, TruncatesTowardZeroAndMapsNaNToZero) {
    // Both results are stored because they part below zero: -1.9 truncates to -1 for int32_t but
    // clamps to 0 for uint32_t, while -0.5 truncates to 0 for both.
    struct Case { double v; std::int32_t i32; std::uint32_t u32; };
    const Case cases[] = {
        {0.0, 0, 0},    {-0.0, 0, 0},   {0.5, 0, 0},      {-0.5, 0, 0},  {0.999, 0, 0},
        {1.0, 1, 1},    {-1.0, -1, 0},  {1.9, 1, 1},      {-1.9, -1, 0}, {-0.9999, 0, 0},
        {2.5, 2, 2},    {-2.5, -2, 0},  {kNaN, 0, 0},     {-kNaN, 0, 0},
        {kInf, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
        {-kInf, std::numeric_limits<std::int32_t>::min(), 0},
        {5e-324, 0, 0}, {-5e-324, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturate_cast<std::int32_t>(c.v), c.i32) << c.v;
        EXPECT_EQ(saturate_cast<std::uint32_t>(c.v), c.u32) << c.v;
        // Table values must keep their expected results after narrowing to float: 0.999 stays
        // below 1, and 5e-324 underflows to zero. A new row such as 0.99999999999 would become
        // 1.0f and break this.
        EXPECT_EQ(saturate_cast<std::int32_t>(static_cast<float>(c.v)), c.i32) << c.v;
        EXPECT_EQ(saturate_cast<std::uint32_t>(static_cast<float>(c.v)), c.u32) << c.v;
    }
}

// For each type: the limits, the values just inside and just outside, in double and float.
template <class I>
void expect_limits() {
    constexpr I lo = std::numeric_limits<I>::min();
    constexpr I hi = std::numeric_limits<I>::max();
    const double dlo = static_cast<double>(lo);
    // 2^N or 2^(N−1): one past the maximum, exact in double.
    const double past = std::ldexp(1.0, std::numeric_limits<I>::digits);
    // The digit count identifies the failing instantiation, since it differs for all eight types:
    // 7 for int8_t, 8 for uint8_t, up to 63 and 64.
    SCOPED_TRACE(std::numeric_limits<I>::digits);
    // The first value out of range. For 64-bit types hi itself rounds up to this value in double,
    // so a bound check of the form v > double(hi) would let it through.
    EXPECT_EQ(saturate_cast<I>(past), hi);
    EXPECT_EQ(saturate_cast<I>(std::nextafter(past, kInf)), hi);
    EXPECT_EQ(saturate_cast<I>(past * 4), hi);
    EXPECT_EQ(saturate_cast<I>(1e300), hi);
    EXPECT_EQ(saturate_cast<I>(-1e300), lo);
    EXPECT_EQ(saturate_cast<I>(static_cast<float>(past)), hi);
    EXPECT_EQ(saturate_cast<I>(std::numeric_limits<float>::max()), hi);
    EXPECT_EQ(saturate_cast<I>(std::numeric_limits<float>::lowest()), lo);
    EXPECT_EQ(saturate_cast<I>(static_cast<long double>(past)), hi);
    EXPECT_EQ(saturate_cast<I>(static_cast<long double>(past) - 1), hi);
    // For int8_t this is 128 − 1.5 = 126.5, which truncates to 126. For uint64_t with a 64-bit
    // significand, 2^64 − 1.5 is a tie that rounds to the even 2^64 − 2, again hi − 1.
    EXPECT_EQ(saturate_cast<I>(static_cast<long double>(past) - 1.5L), static_cast<I>(hi - 1));
    EXPECT_EQ(saturate_cast<I>(static_cast<long double>(dlo)), lo);
    EXPECT_EQ(saturate_cast<I>(static_cast<long double>(dlo) - 0.5L), lo);
    EXPECT_EQ(saturate_cast<I>(static_cast<long double>(dlo) - 1.0L), lo);
    EXPECT_EQ(saturate_cast<I>(dlo), lo);
    EXPECT_EQ(saturate_cast<I>(dlo - 1.0), lo);
    // The largest double below one past the maximum converts exactly (or truncates to it).
    const double below = std::nextafter(past, 0.0);
    // Up to 53 digits, double can hold fractions next to the limits. At 2^63 the doubles below are
    // 1024 apart, so past - 1.5 would round back to past and yield hi, not hi − 1.
    if constexpr (std::numeric_limits<I>::digits <= 53) {
        EXPECT_EQ(saturate_cast<I>(below + 0.0), static_cast<I>(below));
        EXPECT_EQ(saturate_cast<I>(past - 1.0), hi);
        EXPECT_EQ(saturate_cast<I>(past - 0.5), hi);
        EXPECT_EQ(saturate_cast<I>(past - 1.5), static_cast<I>(hi - 1));
        EXPECT_EQ(saturate_cast<I>(dlo - 0.5), lo);
        // Signed only: int8_t gives -127.5, truncated to -127, or lo + 1. With an unsigned type lo
        // is 0, and 0.5 truncates to 0 instead of 1.
        if constexpr (std::is_signed_v<I>) {
            EXPECT_EQ(saturate_cast<I>(dlo + 0.5), static_cast<I>(lo + 1));
            EXPECT_EQ(saturate_cast<I>(dlo + 1.0), static_cast<I>(lo + 1));
        }
    } else {
        // 64-bit: the double below 2^N is 2^N − 2^(N−53).
        const auto expected = static_cast<I>(hi - ((I{1} << (std::numeric_limits<I>::digits - 53)) - 1));
        // int64_t expects 2^63 − 1024 and uint64_t 2^64 − 2048. These are in range, so clamping to
        // hi here would be an error.
        EXPECT_EQ(saturate_cast<I>(below), expected);
        EXPECT_EQ(saturate_cast<I>(-below), std::is_signed_v<I> ? static_cast<I>(-expected) : I{0});
    }
}

TEST(SaturateCast, SaturatesAtEachTypesLimits) {
    expect_limits<std::int8_t>();
    expect_limits<std::uint8_t>();
    expect_limits<std::int16_t>();
    expect_limits<std::uint16_t>();
    expect_limits<std::int32_t>();
    expect_limits<std::uint32_t>();
    expect_limits<std::int64_t>();
    expect_limits<std::uint64_t>();
}

TEST(SaturateCast, IsUsableInConstantExpressions) {
    // Converting an out-of-range floating value is undefined and therefore not a constant
    // expression, so these compile only if the cast clamps before it converts. The last literal is
    // exactly 2^64.
    static_assert(saturate_cast<std::int16_t>(40000.0) == 32767);
    static_assert(saturate_cast<std::int16_t>(-40000.0f) == -32768);
    static_assert(saturate_cast<std::uint16_t>(-3.0) == 0);
    static_assert(saturate_cast<std::uint64_t>(1.8446744073709552e19) == UINT64_MAX);
}

TEST(SaturateRound, RoundsHalvesAwayFromZeroThenSaturates) {
    struct Case { double v; std::int32_t i32; std::uint16_t u16; };
    // Rounding comes before clamping: 65535.5 becomes 65536, which fits int32_t but clamps to
    // 65535 for uint16_t. The value just under 0.5 catches an implementation that adds 0.5 and
    // floors, because that sum rounds to 1.0.
    const Case cases[] = {
        {0.5, 1, 1},       {-0.5, -1, 0},     {0.49999999999999994, 0, 0}, {1.5, 2, 2},
        {2.5, 3, 3},       {-2.5, -3, 0},     {-0.4, 0, 0},                {-0.0, 0, 0},
        {65534.5, 65535, 65535},              {65535.4, 65535, 65535},     {65535.5, 65536, 65535},
        {2147483646.5, 2147483647, 65535},    {2147483647.5, 2147483647, 65535},
        {-2147483648.5, std::numeric_limits<std::int32_t>::min(), 0},
        {kNaN, 0, 0},      {kInf, 2147483647, 65535}, {-kInf, std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturate_round<std::int32_t>(c.v), c.i32) << c.v;
        EXPECT_EQ(saturate_round<std::uint16_t>(c.v), c.u16) << c.v;
    }
    // Single precision rounds its own value: 0.49999997f stays below the half.
    EXPECT_EQ(saturate_round<std::int32_t>(0.49999997f), 0);
    EXPECT_EQ(saturate_round<std::int32_t>(-1.5f), -2);
    EXPECT_EQ(saturate_round<std::int16_t>(32767.5f), 32767);
    EXPECT_EQ(saturate_round<std::int16_t>(-32768.5f), -32768);
    // Rounds to exactly -32768 without needing the clamp, unlike the line before, where -32769 is
    // out of range.
    EXPECT_EQ(saturate_round<std::int16_t>(-32767.5f), -32768);
}

TEST(RoundHalfAway, KeepsTheTypeTheSignOfZeroAndValuesWithoutAFraction) {
    // Halves just below and above the boundary, odd and even integers, zero of both signs and
    // values at and above the last one with a fraction (2^52 for double, 2^23 for float).
    struct Case { double v; double want; };
    // 4503599627370497 is odd and already whole; adding 0.5 would tie and round to the even
    // 4503599627370498.
    const Case doubles[] = {
        {0.49999999999999994, 0.0}, {-0.49999999999999994, -0.0}, {0.5, 1.0}, {-0.5, -1.0},
        {4503599627370495.5, 4503599627370496.0}, {4503599627370497.0, 4503599627370497.0},
        {-4503599627370495.5, -4503599627370496.0}, {2.5, 3.0}, {3.5, 4.0}, {-0.0, -0.0}, {0.0, 0.0},
        {kInf, kInf}, {-kInf, -kInf},
    };
    for (const auto& c : doubles) {
        const double got = round_half_away(c.v);
        EXPECT_EQ(got, c.want) << c.v;
        // -0.0 == 0.0 compares equal, so the sign of zero needs its own check.
        EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.v;
    }
    EXPECT_TRUE(std::isnan(round_half_away(kNaN)));
    EXPECT_EQ(round_half_away(0.49999997f), 0.0f);
    EXPECT_EQ(round_half_away(8388607.5f), 8388608.0f);
    EXPECT_EQ(round_half_away(-8388609.0f), -8388609.0f);
    // As a double this literal would round to 0.5, so a detour through double would return 1.
    EXPECT_EQ(round_half_away(0.49999999999999999996L), 0.0L);
    EXPECT_EQ(round_half_away(-2.5L), -3.0L);
}

TEST(Wrapping, StoresTheLowBitsOfTheWideResult) {
    // 40000 − 65536 = -25536: a result above the range comes back by one full period of the target
    // type.
    static_assert(wrap_to<std::int16_t>(40000) == -25536);
    static_assert(wrap_to<std::int16_t>(-32769) == 32767);
    static_assert(wrap_to<std::uint16_t>(-1) == 65535);
    static_assert(wrap_to<std::uint8_t>(std::int64_t{0x1234}) == 0x34);
    static_assert(wrap_to<std::int8_t>(200u) == -56);
    static_assert(wrap_to<std::int32_t>(std::uint64_t{0x1'8000'0000}) == std::numeric_limits<std::int32_t>::min());
    static_assert(wrap_to<std::int32_t>(std::int64_t{-1}) == -1);

    EXPECT_EQ(wrapping_add<std::int16_t>(32767, 1), -32768);
    EXPECT_EQ(wrapping_add<std::int16_t>(-32768, -1), 32767);
    EXPECT_EQ(wrapping_add<std::uint16_t>(65535, 2), 1);
    EXPECT_EQ(wrapping_add<std::int8_t>(127, 127), -2);
    // int addition would overflow here, which is undefined for signed types; the expected result
    // is that of addition modulo 2^32.
    EXPECT_EQ(wrapping_add<std::int32_t>(std::numeric_limits<std::int32_t>::max(), 1),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(wrapping_add<std::uint32_t>(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFEu);

    EXPECT_EQ(wrapping_sub<std::int16_t>(-32768, 1), 32767);
    EXPECT_EQ(wrapping_sub<std::uint16_t>(0, 1), 65535);
    EXPECT_EQ(wrapping_sub<std::int32_t>(std::numeric_limits<std::int32_t>::min(), 1),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(wrapping_sub<std::uint8_t>(3, 5), 254);

    // Narrow unsigned products promote to int and would overflow it without the unsigned work type.
    EXPECT_EQ(wrapping_mul<std::uint16_t>(65535, 65535), 1);
    EXPECT_EQ(wrapping_mul<std::int16_t>(-32768, -1), -32768);
    // 90000 − 65536 = 24464.
    EXPECT_EQ(wrapping_mul<std::int16_t>(300, 300), wrap_to<std::int16_t>(90000));
    EXPECT_EQ(wrapping_mul<std::int32_t>(std::numeric_limits<std::int32_t>::min(), -1),
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(wrapping_mul<std::int32_t>(65536, 65536), 0);
    // An in-range product must come through unchanged, sign included, even when computed on
    // unsigned values.
    EXPECT_EQ(wrapping_mul<std::int32_t>(-7, 3), -21);
    EXPECT_EQ(wrapping_mul<std::uint32_t>(0xFFFFFFFFu, 0xFFFFFFFFu), 1u);
    // The true product, 2^63, is one past the maximum and maps back to the minimum modulo 2^64.
    EXPECT_EQ(wrapping_mul<std::int64_t>(std::numeric_limits<std::int64_t>::min(), -1),
              std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace vantrel
