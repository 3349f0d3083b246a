#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "vantrel/base/x87.hpp"

namespace vantrel {
namespace {

constexpr double kX87Inf = std::numeric_limits<double>::infinity();
constexpr double kX87NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;  // the double nearest to pi

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Distance in units in the last place between two finite doubles of the same sign.
std::uint64_t ulps(double a, double b) {
    if (a == b) return 0;
    const auto ordered = [](double v) {
        const auto u = static_cast<std::int64_t>(bits(v));
        return u < 0 ? std::numeric_limits<std::int64_t>::min() - u : u;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? static_cast<std::uint64_t>(-d) : static_cast<std::uint64_t>(d);
}

// Arguments for the sweeps: ordinary ones and large ones, including beyond 2^63.
std::vector<double> sample_arguments(double span, int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-span, span);
    std::vector<double> xs;
    xs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) xs.push_back(dist(rng));
    return xs;
}

TEST(X87, ZerosKeepTheirSignAndExactValuesComeOut) {
    for (double z : {0.0, -0.0}) {
        SCOPED_TRACE(z);
        EXPECT_EQ(bits(x87::sin(z)), bits(z));
        EXPECT_EQ(bits(x87::cos(z)), bits(1.0));
        EXPECT_EQ(bits(x87::sincos(z).sin), bits(z));
        EXPECT_EQ(bits(x87::sincos(z).cos), bits(1.0));
        EXPECT_EQ(bits(x87::atan(z)), bits(z));
    }
    EXPECT_EQ(bits(x87::atan(1.0)), bits(kPi / 4));
    EXPECT_EQ(bits(x87::atan(kX87Inf)), bits(kPi / 2));
    EXPECT_EQ(bits(x87::atan(-kX87Inf)), bits(-kPi / 2));
    // Tiny arguments: sin x = x and atan x = x after rounding.
    EXPECT_EQ(bits(x87::sin(1e-300)), bits(1e-300));
    EXPECT_EQ(bits(x87::sin(-5e-324)), bits(-5e-324));
    EXPECT_EQ(bits(x87::atan(1e-300)), bits(1e-300));
}

TEST(X87, Atan2FollowsTheQuadrantsAndSignedZeros) {
    struct Case { double y, x, r; };
    const Case cases[] = {
        {0.0, 0.0, 0.0},          {-0.0, 0.0, -0.0},        {0.0, -0.0, kPi},        {-0.0, -0.0, -kPi},
        {0.0, 1.0, 0.0},          {-0.0, 1.0, -0.0},        {0.0, -1.0, kPi},        {-0.0, -1.0, -kPi},
        {1.0, 0.0, kPi / 2},      {1.0, -0.0, kPi / 2},     {-1.0, 0.0, -kPi / 2},   {-1.0, -0.0, -kPi / 2},
        {1.0, 1.0, kPi / 4},      {-1.0, 1.0, -kPi / 4},
        {1.0, -1.0, 2.356194490192345},                     {-1.0, -1.0, -2.356194490192345},
        {kX87Inf, kX87Inf, kPi / 4},    {-kX87Inf, kX87Inf, -kPi / 4},
        {kX87Inf, -kX87Inf, 2.356194490192345},                   {-kX87Inf, -kX87Inf, -2.356194490192345},
        {kX87Inf, 5.0, kPi / 2},     {-kX87Inf, -5.0, -kPi / 2},
        {5.0, kX87Inf, 0.0},         {-5.0, kX87Inf, -0.0},       {5.0, -kX87Inf, kPi},       {-5.0, -kX87Inf, -kPi},
        {1e-300, -1e300, kPi},    {1e300, 1e-300, kPi / 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(x87::atan2(c.y, c.x)), bits(c.r)) << c.y << ", " << c.x;
        EXPECT_EQ(bits(x87::portable::atan2(c.y, c.x)), bits(c.r)) << c.y << ", " << c.x;
    }
}

TEST(X87, NaNAndInfinitiesGiveNaN) {
    for (double v : {kX87NaN, -kX87NaN, kX87Inf, -kX87Inf}) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(std::isnan(x87::sin(v)));
        EXPECT_TRUE(std::isnan(x87::cos(v)));
        EXPECT_TRUE(std::isnan(x87::sincos(v).sin));
        EXPECT_TRUE(std::isnan(x87::sincos(v).cos));
    }
    EXPECT_TRUE(std::isnan(x87::atan(kX87NaN)));
    EXPECT_TRUE(std::isnan(x87::atan2(kX87NaN, 1.0)));
    EXPECT_TRUE(std::isnan(x87::atan2(1.0, kX87NaN)));
    EXPECT_TRUE(std::isnan(x87::atan2(kX87NaN, kX87Inf)));
}

TEST(X87, MatchesTheLongDoubleLibraryToOneUlpOnOrdinaryArguments) {
    for (double x : sample_arguments(8.0, 20000, 1)) {
        const auto sc = x87::sincos(x);
        ASSERT_LE(ulps(x87::sin(x), x87::portable::sin(x)), 1u) << x;
        ASSERT_LE(ulps(x87::cos(x), x87::portable::cos(x)), 1u) << x;
        ASSERT_LE(ulps(sc.sin, x87::portable::sincos(x).sin), 1u) << x;
        ASSERT_LE(ulps(sc.cos, x87::portable::sincos(x).cos), 1u) << x;
        ASSERT_LE(ulps(x87::atan(x), x87::portable::atan(x)), 1u) << x;
        const double y = x * 0.75 - 1.0;
        ASSERT_LE(ulps(x87::atan2(y, x), x87::portable::atan2(y, x)), 1u) << y << ", " << x;
    }
}

#if VANTREL_X87_NATIVE

// FSIN reduces against pi held to 66 bits, 0xC90FDAA22168C234C × 2^-66; the double nearest to
// pi is 0xC90FDAA22168C000 × 2^-62. Near a multiple of pi the instruction's result is the
// difference of the two, not the true sine: sin(pi_d) = 0x234C × 2^-66 where a correctly
// rounding library gives 1.2246467991473532e-16.
TEST(X87, ReducesAgainstTheInstructionsOwnPi) {
    const double delta = std::ldexp(static_cast<double>(0x234C), -66);
    EXPECT_EQ(bits(x87::sin(kPi)), bits(delta));
    EXPECT_EQ(bits(x87::sincos(kPi).sin), bits(delta));
    EXPECT_EQ(bits(x87::sin(-kPi)), bits(-delta));
    EXPECT_EQ(bits(x87::cos(kPi / 2)), bits(delta / 2));
    EXPECT_EQ(bits(x87::sin(2 * kPi)), bits(-2 * delta));
    EXPECT_NE(bits(x87::sin(kPi)), bits(1.2246467991473532e-16));
    EXPECT_EQ(bits(x87::cos(kPi)), bits(-1.0));
}

// FSIN, FCOS and FSINCOS are separate instructions; their results agree bit for bit, also on
// arguments large enough for the reduction to matter.
TEST(X87, SeparateInstructionsAgreeBitForBit) {
    std::vector<double> xs = sample_arguments(1000.0, 20000, 2);
    for (double x : sample_arguments(1e18, 2000, 3)) xs.push_back(x);
    for (double x : xs) {
        const auto sc = x87::sincos(x);
        ASSERT_EQ(bits(sc.sin), bits(x87::sin(x))) << x;
        ASSERT_EQ(bits(sc.cos), bits(x87::cos(x))) << x;
    }
}

// An independent sequence for arguments beyond 2^63: the exact IEEE remainder by 2 × FLDPI's
// value (which FPREM1 computes) is taken in long double and handed to the instruction.
double fsin_extended(long double x) {
    double r;
    __asm__("fldt %1\n\tfsin\n\tfstpl %0" : "=m"(r) : "m"(x) : "st");
    return r;
}
double fcos_extended(long double x) {
    double r;
    __asm__("fldt %1\n\tfcos\n\tfstpl %0" : "=m"(r) : "m"(x) : "st");
    return r;
}

TEST(X87, ArgumentsBeyondTheInstructionRangeAreReducedFirst) {
    const long double two_pi = 2 * 0xC.90FDAA22168C235p-2L;  // FLDPI under round-to-nearest
    for (double x : {0x1p63, -0x1p63, 0x1.8p70, 1e300, -1.7976931348623157e308, 0x1.fffffffffffffp1023}) {
        SCOPED_TRACE(x);
        const long double reduced = std::remainder(static_cast<long double>(x), two_pi);
        const double s = x87::sin(x), c = x87::cos(x);
        EXPECT_EQ(bits(s), bits(fsin_extended(reduced)));
        EXPECT_EQ(bits(c), bits(fcos_extended(reduced)));
        EXPECT_EQ(bits(x87::sincos(x).sin), bits(s));
        EXPECT_EQ(bits(x87::sincos(x).cos), bits(c));
        EXPECT_NEAR(s * s + c * c, 1.0, 1e-15);
    }
    // Just below 2^63 the instruction runs directly.
    const double below = std::nextafter(0x1p63, 0.0);
    EXPECT_EQ(bits(x87::sin(below)), bits(fsin_extended(static_cast<long double>(below))));
}

#endif

}  // namespace
}  // namespace vantrel
