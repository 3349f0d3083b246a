/*
 * Pins how text becomes integers and floating-point numbers at the edges: signs, radix digits,
 * type limits, rounding and the exact error texts. The integer tests pass through int_outcome,
 * which folds a value or an error into one string, so a table column can hold either. The float
 * tests unwrap the result themselves and compare bit patterns. Nothing but the constant texts is
 * shared, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vantrel/base/parse_number.hpp"

namespace vantrel {
namespace {

// The error texts are compared whole, so a reworded message fails here. Integers tell four faults
// apart. Floats have only two, because a decimal out of range becomes infinity or zero instead of
// an error.
const std::string kEmpty = "cannot parse integer from empty string";
const std::string kInvalid = "invalid digit found in string";
const std::string kLarge = "number too large to fit in target type";
const std::string kSmall = "number too small to fit in target type";
const std::string kFloatEmpty = "cannot parse float from empty string";
const std::string kFloatInvalid = "invalid float literal";

// "=" and the value when the parse succeeds, else the error text.
template <class I>
std::string int_outcome(std::string_view text, unsigned radix = 10) {
    auto r = parse_int<I>(text, radix);
    if (!r) return r.error();
    // The "=" keeps a parsed value from being mistaken for an error text.
    std::string out = "=";
    // to_string takes the 8-bit types as int and so writes digits, where a stream would write a
    // character: int8_t 127 gives "=127".
    out += std::to_string(*r);
    return out;
}

TEST(ParseInt, AcceptsOptionalSignsAndReportsTheFirstFault) {
    struct Case { std::string_view text; std::string i16; std::string u16; };
    // Each text is tried on a signed and an unsigned type of the same width. For the unsigned one
    // a minus is itself an invalid digit, so even "-0" is refused and kSmall never appears. The
    // order of faults shows in "99999x": the fifth digit already passes 32767 and 65535, so the x
    // is never judged. In "3276x" the value still fits when the x is reached, and the x is the
    // fault.
    const Case cases[] = {
        {"0", "=0", "=0"},
        {"+0", "=0", "=0"},
        {"-0", "=0", kInvalid},
        {"00042", "=42", "=42"},
        {"+42", "=42", "=42"},
        {"-42", "=-42", kInvalid},
        {"", kEmpty, kEmpty},
        {"+", kInvalid, kInvalid},
        {"-", kInvalid, kInvalid},
        {"++1", kInvalid, kInvalid},
        {"+-1", kInvalid, kInvalid},
        {"-+1", kInvalid, kInvalid},
        {" 1", kInvalid, kInvalid},
        {"1 ", kInvalid, kInvalid},
        {"1_000", kInvalid, kInvalid},
        {"0x10", kInvalid, kInvalid},
        {"1e3", kInvalid, kInvalid},
        {"1.0", kInvalid, kInvalid},
        {"32767", "=32767", "=32767"},
        {"32768", kLarge, "=32768"},
        {"-32768", "=-32768", kInvalid},
        {"-32769", kSmall, kInvalid},
        {"65535", kLarge, "=65535"},
        {"65536", kLarge, kLarge},
        {"-99999999999999999999999", kSmall, kInvalid},
        {"99999999999999999999999", kLarge, kLarge},
        // Left to right: an overflow before a bad character wins, and the reverse.
        {"99999x", kLarge, kLarge},
        {"-99999x", kSmall, kInvalid},
        {"9x99999", kInvalid, kInvalid},
        {"3276x", kInvalid, kInvalid},
        {"٣", kInvalid, kInvalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int_outcome<std::int16_t>(c.text), c.i16) << c.text;
        EXPECT_EQ(int_outcome<std::uint16_t>(c.text), c.u16) << c.text;
    }
}

// Takes the limits of each type together with the first value beyond them. The lowest signed
// values matter most: 128 does not fit int8_t, so a parser that built the positive number in the
// target type and then negated it would fail on -128.
TEST(ParseInt, ReachesEachTypesLimitsExactly) {
    EXPECT_EQ(int_outcome<std::int8_t>("-128"), "=-128");
    EXPECT_EQ(int_outcome<std::int8_t>("-129"), kSmall);
    EXPECT_EQ(int_outcome<std::int8_t>("127"), "=127");
    EXPECT_EQ(int_outcome<std::int8_t>("128"), kLarge);
    EXPECT_EQ(int_outcome<std::uint8_t>("255"), "=255");
    EXPECT_EQ(int_outcome<std::uint8_t>("256"), kLarge);
    EXPECT_EQ(int_outcome<std::int32_t>("-2147483648"), "=-2147483648");
    EXPECT_EQ(int_outcome<std::int32_t>("-2147483649"), kSmall);
    EXPECT_EQ(int_outcome<std::int32_t>("2147483647"), "=2147483647");
    EXPECT_EQ(int_outcome<std::int32_t>("+2147483648"), kLarge);
    EXPECT_EQ(int_outcome<std::uint32_t>("4294967295"), "=4294967295");
    EXPECT_EQ(int_outcome<std::uint32_t>("4294967296"), kLarge);
    EXPECT_EQ(int_outcome<std::int64_t>("-9223372036854775808"), "=-9223372036854775808");
    EXPECT_EQ(int_outcome<std::int64_t>("-9223372036854775809"), kSmall);
    EXPECT_EQ(int_outcome<std::int64_t>("9223372036854775807"), "=9223372036854775807");
    EXPECT_EQ(int_outcome<std::int64_t>("9223372036854775808"), kLarge);
    EXPECT_EQ(int_outcome<std::uint64_t>("18446744073709551615"), "=18446744073709551615");
    EXPECT_EQ(int_outcome<std::uint64_t>("18446744073709551616"), kLarge);
    EXPECT_EQ(int_outcome<std::uint64_t>("-1"), kInvalid);
}

// A letter counts from 10 in either case and must stay below the radix. "1A" in radix 16 is 1 * 16
// + 10 = 26, and "zz" in radix 36 is 35 * 36 + 35 = 1295. Z is 35, one more than the top digit of
// radix 35, so it is refused there.
TEST(ParseInt, TakesDigitsOfTheRadixInEitherCase) {
    EXPECT_EQ(int_outcome<std::uint16_t>("ffff", 16), "=65535");
    EXPECT_EQ(int_outcome<std::uint16_t>("FfFf", 16), "=65535");
    EXPECT_EQ(int_outcome<std::uint16_t>("+1A", 16), "=26");
    EXPECT_EQ(int_outcome<std::uint16_t>("10000", 16), kLarge);
    EXPECT_EQ(int_outcome<std::uint16_t>("fg", 16), kInvalid);
    EXPECT_EQ(int_outcome<std::int16_t>("-8000", 16), "=-32768");
    EXPECT_EQ(int_outcome<std::int16_t>("-8001", 16), kSmall);
    EXPECT_EQ(int_outcome<std::uint8_t>("11111111", 2), "=255");
    EXPECT_EQ(int_outcome<std::uint8_t>("2", 2), kInvalid);
    EXPECT_EQ(int_outcome<std::int32_t>("zz", 36), "=1295");
    EXPECT_EQ(int_outcome<std::int32_t>("Z", 35), kInvalid);
    EXPECT_EQ(int_outcome<std::int32_t>("a", 10), kInvalid);
}

TEST(ParseFloat, AcceptsTheDecimalAndSpecialForms) {
    struct Case { std::string_view text; double value; };
    // Huge exponents must saturate without overflowing a counter, yet a zero mantissa stays 0
    // whatever its exponent. Where long runs of zeros pull against the exponent, both together
    // decide. The two values near 2.47e-324 lie on either side of half the smallest double: the
    // upper rounds to 5e-324, the lower to 0. Of the two long decimals near 1, the first is
    // exactly 1 + 2^-53 and goes to its even neighbour, 1; the second is just above and rounds up.
    const Case cases[] = {
        {"0", 0.0},          {"+0", 0.0},       {"-0", -0.0},        {"1", 1.0},
        {"1.", 1.0},         {".5", 0.5},       {"+.5", 0.5},        {"-.5", -0.5},
        {"1.25", 1.25},      {"1e3", 1000.0},   {"1E3", 1000.0},     {"1e+3", 1000.0},
        {"25e-1", 2.5},      {"1.e2", 100.0},   {".5e1", 5.0},       {"007.50", 7.5},
        {"0.1", 0.1},        {"-1.5E-3", -0.0015},
        {"inf", INFINITY},   {"-inf", -INFINITY}, {"+Inf", INFINITY}, {"INFINITY", INFINITY},
        {"-iNfInItY", -INFINITY},
        {"1e400", INFINITY}, {"-1e400", -INFINITY}, {"1e-400", 0.0},  {"-1e-400", -0.0},
        {"1e99999999999999999999", INFINITY},   {"1e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},        {"0.000000000000000000001e330", INFINITY},
        {"1000000000000000000000e-350", 0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", INFINITY},
        {"4.9406564584124654e-324", 5e-324},    {"2.4703282292062328e-324", 5e-324},
        {"2.4703282292062327e-324", 0.0},
        // The tie between 1 and the next double, one digit either side of it.
        {"1.00000000000000011102230246251565404236316680908203125", 1.0},
        {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const auto& c : cases) {
        auto r = parse_f64(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        // Bits are compared because 0.0 == -0.0 holds: with == a lost sign in "-0" or "-1e-400"
        // would go unnoticed.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*r), std::bit_cast<std::uint64_t>(c.value)) << c.text;
    }
    // NaN is kept out of the table since its payload bits are not fixed here. Only being a NaN is
    // required and, for double, the sign, which is set by a leading minus alone.
    for (std::string_view nan : {"nan", "NaN", "+NAN", "-nan"}) {
        auto r = parse_f64(nan);
        ASSERT_TRUE(r.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*r)) << nan;
        EXPECT_EQ(std::signbit(*r), nan[0] == '-') << nan;
        auto f = parse_f32(nan);
        ASSERT_TRUE(f.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*f)) << nan;
    }
}

TEST(ParseFloat, RefusesEverythingElse) {
    EXPECT_EQ(parse_f64("").error(), kFloatEmpty);
    EXPECT_EQ(parse_f32("").error(), kFloatEmpty);
    // Besides forms cut short, such as "1e" and "infin", the list holds texts that C's strtod
    // would take: a leading blank, hexadecimal and "nan(1)". A parser resting on strtod would have
    // to refuse these itself.
    for (std::string_view bad : {"+", "-", ".", "+.", "e5", ".e5", "1e", "1e+", "1e-", "1.5.2", "1..",
                                 " 1", "1 ", "1f", "0x10", "0x1p3", "nan(1)", "nanx", "in", "infin", "infinit",
                                 "infinityy", "--1", "+-1", "1,5", "1e5.0", "1_0", "∞", "1e 5"}) {
        auto d = parse_f64(bad);
        EXPECT_FALSE(d.has_value()) << bad;
        // EXPECT_FALSE does not end the test, so the error is read only once there is known to be
        // one.
        if (!d) { EXPECT_EQ(d.error(), kFloatInvalid) << bad; }
        auto f = parse_f32(bad);
        EXPECT_FALSE(f.has_value()) << bad;
        if (!f) { EXPECT_EQ(f.error(), kFloatInvalid) << bad; }
    }
}

TEST(ParseFloat, SinglePrecisionRoundsOnceFromTheDecimal) {
    struct Case { std::string_view text; float value; };
    // The smallest float is 2^-149, about 1.4e-45. So 1e-45 is above half of it and rounds up to
    // it, while 1e-46 is below half and gives a zero that keeps its sign. 16777217 is 2^24 + 1,
    // midway between two floats, and goes to the even one, 16777216.
    const Case cases[] = {
        {"0.1", 0.1f},
        {"-2.5", -2.5f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"3.4028236e38", INFINITY},  // beyond the half-way point to 2^128
        {"1e39", INFINITY},
        {"-1e39", -INFINITY},
        {"1e-46", 0.0f},
        {"-1e-46", -0.0f},
        {"1e-45", std::numeric_limits<float>::denorm_min()},
        {"1e-310", 0.0f},
        // 1 + 2^-24 is the tie between 1 and the next float. A decimal just above it rounds up;
        // going through double first would land on the tie and then round to even, to 1.
        {"1.00000005960464477539062500001", 1.00000012f},
        {"1.000000059604644775390625", 1.0f},
        {"16777217", 16777216.0f},
    };
    for (const auto& c : cases) {
        auto r = parse_f32(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*r), std::bit_cast<std::uint32_t>(c.value)) << c.text;
    }
}

}  // namespace
}  // namespace vantrel
