/*
 * Pins the exact text of the helpers that print floats, durations, fixed and exponent forms, and
 * quoted strings. The functions are independent of each other, and the cases concentrate on
 * rounding, signed zero, non-finite values and unit limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "vantrel/base/display.hpp"

namespace vantrel {
namespace {

// The digits are the fewest that read back as the same value, and no exponent appears however long
// the text gets.
TEST(Display, FloatsInShortestPositionalForm) {
    struct Case { double v; const char* text; };
    const Case cases[] = {
        {60.0, "60"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {1e20, "100000000000000000000"},
        {-0.0, "-0"}, {0.0, "0"}, {0.1, "0.1"}, {123.456, "123.456"}, {-2.5, "-2.5"},
        {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_float(c.v), c.text) << c.v;
    // The smallest positive double: 323 zeros follow the point before its single digit.
    EXPECT_EQ(display_float(5e-324), "0." + std::string(323, '0') + "5");
    // Single precision gives its own shortest digits.
    EXPECT_EQ(display_float(0.1f), "0.1");
    // Widening keeps the binary value of 0.1f, but telling it from neighbouring doubles takes 17
    // digits.
    EXPECT_EQ(display_float(static_cast<double>(0.1f)), "0.10000000149011612");
    EXPECT_EQ(display_float(16777216.0f), "16777216");
    EXPECT_EQ(display_float(3.0e-6f), "0.000003");
}

// The unit is picked from the magnitude before rounding, so 999'999'999 ns stays in milliseconds
// and rounds up to 1000.0ms instead of becoming 1.0s. Seconds are the largest unit.
TEST(Display, DurationsTakeTheLargestUnitBelowThemWithTheGivenDecimals) {
    using std::chrono::nanoseconds;
    struct Case { std::int64_t ns; int digits; const char* text; };
    const Case cases[] = {
        {12'345'000'000, 1, "12.3s"},   {1'000'000'000, 1, "1.0s"},   {999'999'999, 1, "1000.0ms"},
        {850'000'000, 1, "850.0ms"},    {1'000'000, 2, "1.00ms"},     {999'999, 1, "1000.0\u00b5s"},
        {1'500, 1, "1.5\u00b5s"},       {999, 1, "999.0ns"},          {0, 1, "0.0ns"},
        {2'345'678'901, 2, "2.35s"},    {-1'500'000, 1, "-1.5ms"},    {61'000'000'000, 0, "61s"},
        // The load lines' form: two decimals.
        {1'500'000'000, 2, "1.50s"},    {12'350'000, 2, "12.35ms"},   {45'000, 2, "45.00\u00b5s"},
        {7, 2, "7.00ns"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_duration(nanoseconds(c.ns), c.digits), c.text) << c.ns;
}

TEST(Display, FixedPrecision) {
    EXPECT_EQ(display_fixed(1.0, 2), "1.00");
    EXPECT_EQ(display_fixed(0.125, 2), "0.12");  // the exact binary value is a tie: to even
    EXPECT_EQ(display_fixed(0.1251, 2), "0.13");
    EXPECT_EQ(display_fixed(-0.0, 1), "-0.0");
    // Another exact tie going to even; with no decimals the point disappears too.
    EXPECT_EQ(display_fixed(2.5, 0), "2");
    EXPECT_EQ(display_fixed(std::nan(""), 3), "NaN");
    EXPECT_EQ(display_fixed(-INFINITY, 3), "-inf");
}

// Rounding can carry into a new digit: 9.9951 becomes 10.00, which is rescaled to 1.00e1.
TEST(Display, ExponentForm) {
    const struct {
        double v;
        int digits;
        const char* text;
    } cases[] = {
        {3.0517578125e-5, 2, "3.05e-5"},
        {1.0, 2, "1.00e0"},
        {0.0, 2, "0.00e0"},
        {-0.0, 2, "-0.00e0"},
        {-2.5e12, 2, "-2.50e12"},
        {9.995, 2, "9.99e0"},  // the exact binary value lies below the tie
        {9.9951, 2, "1.00e1"},
        {1e-300, 1, "1.0e-300"},
        {std::nan(""), 2, "NaN"},
        {INFINITY, 2, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_exponent(c.v, c.digits), c.text) << c.v;
}

TEST(Display, QuotedTextEscapes) {
    EXPECT_EQ(quoted("plain"), "\"plain\"");
    EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted("\n\r\t"), "\"\\n\\r\\t\"");
    // The explicit length is needed because the text starts with a NUL, which would otherwise end
    // it.
    EXPECT_EQ(quoted(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
    EXPECT_EQ(quoted("日本"), "\"日本\"");
}

}  // namespace
}  // namespace vantrel
