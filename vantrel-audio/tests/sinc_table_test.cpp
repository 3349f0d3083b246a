/*
 * Checks the sinc resampling table and the two functions that read it. A resampling ratio picks
 * one of the tables, the fraction between two samples picks and blends two neighbouring phases,
 * and sinc_frame weights a window of stereo frames with the result. Many comparisons are exact,
 * some down to the bits, so a change in rounding or in summing order makes a test fail. The last
 * test compares the table with one computed by a Python script, where one unit in the last place
 * is tolerated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "vantrel/audio/sinc_table.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::audio {
namespace {

using Row = std::array<float, SincTable::kTaps>;

// The distance of two finite floats in units in the last place.
std::uint32_t ulps(float a, float b) {
    // Puts neighbouring floats one apart on a number line: positives count up from 0x80000000,
    // negatives down from it. Both zeros land on 0x80000000, so they are 0 apart, and the smallest
    // negative and positive denormals are 2 apart.
    const auto key = [](float f) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        return (u & 0x80000000u) ? std::int64_t{0x80000000} - (u & 0x7FFFFFFFu) : std::int64_t{0x80000000} + u;
    };
    const std::int64_t d = key(a) - key(b);
    return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

TEST(SincTable, HasNineTablesOf257PhasesThatEachSumToOne) {
    const SincTable& t = sinc_table();
    ASSERT_EQ(t.coefficients.size(), 74016u);
    for (std::size_t c = 0; c < SincTable::kTables; ++c) {
        EXPECT_DOUBLE_EQ(t.thresholds[c], std::pow(2.0, static_cast<double>(c) / 4.0)) << c;
        for (std::size_t j = 0; j < SincTable::kPhases; ++j) {
            // Summed in double, so the tolerance covers the rounding of the 32 stored floats,
            // 2^-24 for each, and not errors of the addition itself.
            double sum = 0;
            for (float v : t.row(c, j)) sum += static_cast<double>(v);
            EXPECT_NEAR(sum, 1.0, 32 * std::ldexp(1.0, -24)) << c << " " << j;
        }
    }
    const auto centre = t.row(0, 0);
    EXPECT_EQ(std::ranges::max_element(centre) - centre.begin(), 15);
    // The current sample alone at phase 0 would be a pass-through; the cut-off spreads it.
    EXPECT_LT(centre[15], 1.0f);
    EXPECT_GT(centre[15], 0.85f);
}

TEST(SincTable, Phase256IsPhase0ShiftedOneTap) {
    const SincTable& t = sinc_table();
    // Fraction 1 has to meet phase 0 of the next sample, or the output would jump there. Phase 256
    // has a zero in front and phase 0 one at the end, so the other 31 taps line up one place
    // apart.
    for (std::size_t c = 0; c < SincTable::kTables; ++c) {
        const auto p0 = t.row(c, 0);
        const auto p256 = t.row(c, 256);
        EXPECT_EQ(p256[0], 0.0f);
        EXPECT_EQ(p0[31], 0.0f);
        for (std::size_t k = 0; k + 1 < SincTable::kTaps; ++k)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(p256[k + 1]), std::bit_cast<std::uint32_t>(p0[k])) << c << " " << k;
    }
}

TEST(SincTable, TableForTheRatio) {
    const SincTable& t = sinc_table();
    struct Case {
        double ratio;
        std::size_t table;
    };
    // Expected is the lowest table whose threshold is not below the ratio, with a little slack:
    // 1e-10 above 1.0 still gives table 0, while a relative excess of 1e-8 over 2^0.25 gives table
    // 2. Ratios above 4, such as 48000 / 8000 = 6, stay at table 8.
    const Case cases[] = {
        {0.25, 0}, {1.0, 0}, {1.0 + 1e-10, 0}, {1.001, 1}, {std::pow(2.0, 0.25), 1},
        {std::pow(2.0, 0.25) * 1.00000001, 2}, {2.0, 4}, {std::pow(2.0, 1.75), 7},
        {std::pow(2.0, 1.75) * 1.00000001, 8}, {4.0, 8}, {48000.0 / 8000.0, 8},
    };
    for (const Case& c : cases) EXPECT_EQ(t.table_for(c.ratio), c.table) << c.ratio;
}

TEST(SincTable, CoefficientsInterpolateBetweenTwoPhases) {
    const SincTable& t = sinc_table();
    const auto lerp = [&](std::size_t k, std::size_t p, float d) {
        Row r{};
        for (std::size_t i = 0; i < SincTable::kTaps; ++i)
            r[i] = t.row(k, p)[i] + d * (t.row(k, p + 1)[i] - t.row(k, p)[i]);
        return r;
    };
    struct Case {
        std::size_t table;
        double fraction;
        std::size_t phase;
        float d;
    };
    // The position is fraction * 256: 0.25 + 1/1024 gives 64.25, so phase 64 and d = 0.25. The
    // phase stops at 255 because the blend reads phase + 1 and 256 is the last; 1.0 and above,
    // infinity included, give 255 with d = 1. Negative fractions and NaN give phase 0 with d = 0.
    const Case cases[] = {
        {0, 0.0, 0, 0.0f},          {3, 0.5, 128, 0.0f},      {8, 0.25 + 1.0 / 1024, 64, 0.25f},
        {0, 1.0, 255, 1.0f},        {2, 1.5, 255, 1.0f},       {5, std::numeric_limits<double>::infinity(), 255, 1.0f},
        {1, -0.5, 0, 0.0f},         {0, 255.5 / 256, 255, 0.5f},
        {7, std::numeric_limits<double>::quiet_NaN(), 0, 0.0f},
    };
    for (const Case& c : cases) {
        Row got{};
        sinc_coefficients(t, c.table, c.fraction, got);
        EXPECT_EQ(got, lerp(c.table, c.phase, c.d)) << c.table << " " << c.fraction;
    }
    // d = 1 is the next phase itself.
    Row at_one{};
    sinc_coefficients(t, 4, 1.0, at_one);
    for (std::size_t i = 0; i < SincTable::kTaps; ++i) EXPECT_EQ(at_one[i], t.row(4, 256)[i]);
}

SampleWindow random_window(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    SampleWindow w;
    // 45 pushes exceed the 32 taps the filter reads, so random values reach all of them. The
    // braces fix the order of the draws, left before right.
    for (int i = 0; i < 45; ++i) w.push({u(rng), u(rng)});
    return w;
}

TEST(SincFrame, RatioOneWithFractionZeroPassesTheCurrentSampleBitExact) {
    const SincTable& t = sinc_table();
    SampleWindow w = random_window(1);
    // Negative zero and the smallest denormal would be lost in a weighted sum with non-zero
    // neighbours, so getting their bits back proves a plain copy. Sixteen more pushes bring this
    // frame to w[15], the current sample.
    w.push({-0.0f, std::numeric_limits<float>::denorm_min()});
    for (int i = 0; i < 16; ++i) w.push({0.5f, 0.25f});
    ASSERT_EQ(std::bit_cast<std::uint32_t>(w[15].left), 0x80000000u);
    const StereoFrame f = sinc_frame(t, w, 1.0, 0.0, false);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f.left), 0x80000000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f.right), 1u);
}

TEST(SincFrame, FiltersInTapOrderWithTheChosenTable) {
    const SincTable& t = sinc_table();
    const SampleWindow w = random_window(2);
    struct Case {
        double ratio;
        double fraction;
        bool mono;
    };
    // {0.5, 0.0} is filtered although its fraction is 0: the pass-through needs ratio 1 as well.
    const Case cases[] = {{1.0, 0.25, false}, {1.0, 0.5, true}, {0.5, 0.0, false},
                          {1.3, 0.75, false}, {4.0, 0.1, true}, {22050.0 / 48000.0, 0.999, false}};
    for (const Case& c : cases) {
        Row k{};
        sinc_coefficients(t, t.table_for(c.ratio), c.fraction, k);
        // Float addition is not associative, so the expectation adds in float from tap 0 to tap
        // 31, the order sinc_frame has to keep for equal results.
        float l = 0.0f;
        float r = 0.0f;
        for (std::size_t i = 0; i < 32; ++i) {
            l += k[i] * w[i].left;
            r += k[i] * w[i].right;
        }
        const StereoFrame f = sinc_frame(t, w, c.ratio, c.fraction, c.mono);
        EXPECT_EQ(f.left, l) << c.ratio << " " << c.fraction;
        EXPECT_EQ(f.right, c.mono ? l : r) << c.ratio << " " << c.fraction;
    }
}

TEST(SincTable, TheProcessTableIsTheBuiltOne) {
    const SincTable fresh = build_sinc_table();
    EXPECT_EQ(&sinc_table(), &sinc_table());
    EXPECT_TRUE(std::ranges::equal(fresh.coefficients, sinc_table().coefficients, [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }));
}

TEST(Transcription, SincTableAgreesWithinOneUlp) {
    testkit::require_python_module("numpy");
    testkit::TempDir dir;
    const auto out = dir / "sinc.f32";
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/vantrel-audio/tests/sinc_transcription.py";
    int status = -1;
    const std::string log =
        testkit::run_command(fmt::format("/usr/bin/python3 '{}' '{}' 2>&1", script, out.string()), &status);
    ASSERT_EQ(status, 0) << log;
    const testkit::Bytes bytes = testkit::read_file(out);
    ASSERT_EQ(bytes.size(), 4 * SincTable::kCoefficients);
    const SincTable& t = sinc_table();
    std::size_t exact = 0;
    std::uint32_t worst = 0;
    for (std::size_t i = 0; i < SincTable::kCoefficients; ++i) {
        std::uint32_t u = 0;
        // Joins little-endian bytes from the highest down, whatever the host's byte order: 00 00
        // 80 3F becomes 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) u = u << 8 | bytes[4 * i + static_cast<std::size_t>(b)];
        const float py = std::bit_cast<float>(u);
        const std::uint32_t d = ulps(py, t.coefficients[i]);
        worst = std::max(worst, d);
        if (d == 0) ++exact;
        if (d > 1) {
            // Splits the index back into its place: 8325 is table 1, phase 3, tap 5. The loop ends
            // here, so the counts printed below then cover just the coefficients reached.
            ADD_FAILURE() << fmt::format("coefficient {} (table {}, phase {}, tap {}): {} here, {} there",
                                         i, i / (257 * 32), i / 32 % 257, i % 32, t.coefficients[i], py);
            break;
        }
    }
    std::printf("sinc table: %zu of %zu coefficients equal, at most %u ulp apart\n", exact,
                SincTable::kCoefficients, worst);
}

}  // namespace
}  // namespace vantrel::audio
