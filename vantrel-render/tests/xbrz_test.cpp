/*
 * Checks the xBRZ scaler from the inside out: the coverage lists of the blend shapes, the colour
 * distance and its palette table, the corner blends found by preprocessing, then whole pictures in
 * RGB and in palette indices. Expected pictures start from the plain enlargement that blocks()
 * builds, and only the cells that should blend are then changed by hand. Random inputs come from
 * fixed seeds, so each run sees the same data. Index scaling is tested both with a distance table
 * and with an RGB copy that decides the edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "vantrel/base/numeric.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::xbrz {
namespace {

using Cells = std::vector<std::tuple<int, int, int>>;  // column, row, coverage × 4096

// Turns coverages into whole sample counts, so the tests compare integers rather than rounded
// floats. Multiplying by 4096, a power of two, only shifts the float's exponent, so a count
// survives exactly and any other fraction fails the floor test.
Cells cells_of(const CoverageList& list) {
    Cells out;
    for (const auto& c : list) {
        const float scaled = c.coverage * 4096.0f;
        EXPECT_EQ(scaled, std::floor(scaled)) << "coverage is a count of 4096 samples";
        out.emplace_back(c.column, c.row, static_cast<int>(scaled));
    }
    return out;
}

TEST(Xbrz, CoverageListsOfFactorsTwoAndFour) {
    const auto two = scaler_for(2);
    // Cells compare as vectors, so the order within a list counts as well as its values.
    EXPECT_EQ(cells_of((*two)[BlendShape::Corner]), (Cells{{1, 1, 873}}));
    EXPECT_EQ(cells_of((*two)[BlendShape::Diagonal]), (Cells{{1, 1, 2080}}));
    EXPECT_EQ(cells_of((*two)[BlendShape::Shallow]), (Cells{{0, 1, 1024}, {1, 1, 3072}}));
    // The steep list mirrors the shallow one across the diagonal: cell (0, 1) becomes (1, 0) with
    // the same counts.
    EXPECT_EQ(cells_of((*two)[BlendShape::Steep]), (Cells{{1, 0, 1024}, {1, 1, 3072}}));
    // Where both slopes meet, the two side cells keep their 1024, but the shared corner cell gets
    // 3413 rather than the 3072 of one slope alone.
    EXPECT_EQ(cells_of((*two)[BlendShape::SteepAndShallow]), (Cells{{1, 0, 1024}, {0, 1, 1024}, {1, 1, 3413}}));
    const auto four = scaler_for(4);
    EXPECT_EQ(cells_of((*four)[BlendShape::Corner]), (Cells{{3, 2, 355}, {2, 3, 355}, {3, 3, 2807}}));
    EXPECT_EQ(cells_of((*four)[BlendShape::Diagonal]), (Cells{{3, 2, 2080}, {2, 3, 2080}, {3, 3, 4096}}));
}

TEST(Xbrz, ColourDistanceIsTheYCbCrDifference) {
    EXPECT_EQ(colour_distance({0, 0, 0}, {0, 0, 0}), 0.0f);
    // White and black differ in luma only, as greys have no chroma, so the distance is the full
    // 255. The float comparison leaves room for rounding in the weights.
    EXPECT_FLOAT_EQ(colour_distance({255, 255, 255}, {0, 0, 0}), 255.0f);
    EXPECT_EQ(colour_distance({255, 0, 0}, {0, 0, 0}), colour_distance({0, 0, 0}, {255, 0, 0}));

    std::array<std::uint8_t, 768> palette{};
    std::mt19937 rng(3);
    for (auto& b : palette) b = static_cast<std::uint8_t>(rng());
    // Copies entry 10 over entry 9, channel by channel, so that the palette surely holds one
    // colour under two indices.
    palette[3 * 9] = palette[3 * 10], palette[3 * 9 + 1] = palette[3 * 10 + 1], palette[3 * 9 + 2] = palette[3 * 10 + 2];
    const auto table = palette_distances(palette);
    ASSERT_EQ(table.size(), 65536u);
    for (std::size_t i = 0; i < 256; ++i) {
        // 257 × i is 256 × i + i, the diagonal of the table, where an index meets itself.
        EXPECT_EQ(table[257 * i], 0.0f);
        for (std::size_t j = 0; j < 256; ++j) {
            // ASSERT ends the test at the first mismatch, where EXPECT could print tens of
            // thousands of them.
            ASSERT_EQ(table[256 * i + j], table[256 * j + i]);
            const Rgb a{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
            const Rgb b{palette[3 * j], palette[3 * j + 1], palette[3 * j + 2]};
            if (i != j) {
                ASSERT_EQ(table[256 * i + j], colour_distance(a, b));
            }
        }
    }
    EXPECT_EQ(table[256 * 9 + 10], 0.0f);  // two indices of one colour
}

// Draws each pixel from a small random palette, so that equal neighbours are common and edges form
// between them. There must be at least one colour, since the draw takes a remainder by the
// palette's size.
std::vector<Rgb> random_rgb(std::size_t n, unsigned seed, int colours) {
    std::mt19937 rng(seed);
    std::vector<Rgb> palette;
    for (int k = 0; k < colours; ++k)
        palette.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
    std::vector<Rgb> out(n);
    for (auto& p : out) p = palette[rng() % palette.size()];
    return out;
}

TEST(Xbrz, CornersOnTheBorderNeverBlend) {
    const std::size_t w = 23, h = 17;
    const auto px = random_rgb(w * h, 5, 6);
    // The row argument runs from 0 to h inclusive, and both ends yield nothing, as no pair of rows
    // meets there.
    EXPECT_TRUE(preprocess_rgb_rows(px, w, h, 0, false).empty());
    EXPECT_TRUE(preprocess_rgb_rows(px, w, h, h, false).empty());
    std::size_t emitted = 0;
    for (std::size_t y = 0; y <= h; ++y)
        for (const CornerBlend& e : preprocess_rgb_rows(px, w, h, y, false)) {
            ++emitted;
            // The pixel number is row-major: 50 in a picture 23 wide is column 4 of row 2. Corners
            // count 0 top left, 1 top right, 2 bottom left and 3 bottom right.
            const std::size_t x = e.pixel % w, row = e.pixel / w;
            const bool left = e.corner == 0 || e.corner == 2, top = e.corner == 0 || e.corner == 1;
            EXPECT_FALSE(left && x == 0);
            EXPECT_FALSE(!left && x == w - 1);
            EXPECT_FALSE(top && row == 0);
            EXPECT_FALSE(!top && row == h - 1);
            EXPECT_NE(e.type, BlendType::None);
        }
    // Without this, a preprocessing step that emitted nothing would pass the loop above.
    EXPECT_GT(emitted, 50u) << "a busy picture blends many inner corners";
}

// Each source pixel becomes an f × f block of itself.
template <class T>
std::vector<T> blocks(const std::vector<T>& src, std::size_t w, std::size_t h, std::size_t f) {
    // Output cell (x, y) reads source pixel (x / f, y / f): at width 5 and factor 2, cell (5, 4)
    // takes pixel 2 × 5 + 2 = 12.
    std::vector<T> out;
    for (std::size_t y = 0; y < h * f; ++y)
        for (std::size_t x = 0; x < w * f; ++x) out.push_back(src[(y / f) * w + x / f]);
    return out;
}

TEST(Xbrz, PlainPicturesEnlargeToPlainBlocks) {
    const Rgb a{10, 20, 30}, b{250, 0, 100}, c{0, 255, 0};
    struct Case { std::vector<Rgb> px; std::size_t w, h; };
    const Case cases[] = {
        {std::vector<Rgb>(12, a), 4, 3},                               // one colour
        {{a, a, a, b, b, b, c, c, c, a, a, a}, 3, 4},                  // horizontal stripes
        {{a, b, a, c, a, b, a, c, a, b, a, c}, 4, 3},                  // vertical stripes
        {{a, b, c, a, b, c, b}, 7, 1},                                 // one row
        {{a, b, c, b, a}, 1, 5},                                       // one column
    };
    // Straight edges and pictures one pixel thick give no corner to round off, so the result must
    // equal the plain enlargement exactly.
    for (const auto& cs : cases)
        for (std::size_t f : {2u, 3u, 5u}) EXPECT_EQ(scale_rgb(cs.px, cs.w, cs.h, f), blocks(cs.px, cs.w, cs.h, f));
    // A 1 × 1 picture: four pixels of its value; factor 1 or 0 and empty pictures: copies.
    EXPECT_EQ(scale_rgb(std::vector<Rgb>{b}, 1, 1, 2), std::vector<Rgb>(4, b));
    EXPECT_EQ(scale_rgb(cases[1].px, 3, 4, 1), cases[1].px);
    EXPECT_EQ(scale_rgb(cases[1].px, 3, 4, 0), cases[1].px);
    // Zero columns times nine rows is zero pixels, so the empty input agrees with its stated size.
    EXPECT_TRUE(scale_rgb({}, 0, 9, 3).empty());
    const std::vector<std::uint8_t> idx{1, 2, 3};
    EXPECT_EQ(scale_indexed(idx, 3, 1, 1, std::vector<float>(65536, 0.0f)), idx);
    EXPECT_EQ(scale_indexed_by_colour(std::vector<Rgb>{a, b, c}, idx, 3, 1, 0), idx);
}

TEST(Xbrz, ALonePixelBlendsItsFourCornersIntoTheBackground) {
    const std::size_t w = 5, h = 5;
    const Rgb P{200, 40, 10}, Q{0, 90, 255};
    std::vector<Rgb> px(w * h, Q);
    // Pixel 12 is column 2 of row 2, the centre, so all its neighbours lie inside the picture.
    px[12] = P;
    std::vector<CornerBlend> all;
    for (std::size_t y = 0; y <= h; ++y)
        for (const auto& e : preprocess_rgb_rows(px, w, h, y, false)) all.push_back(e);
    std::set<std::uint64_t> corners;
    for (const auto& e : all) {
        EXPECT_EQ(e.pixel, 12u);
        EXPECT_EQ(e.type, BlendType::Normal);
        corners.insert(e.corner);
    }
    EXPECT_EQ(corners, (std::set<std::uint64_t>{0, 1, 2, 3}));

    // RGB at factor 2: every cell of P's block is P + (Q − P) × 873 / 4096.
    auto expected = blocks(px, w, h, 2);
    // At factor 2 each cell of the block is a corner cell and takes the Corner coverage once. The
    // channels come to about 157.4, 50.7 and 62.2 before rounding.
    const float a = 873.0f / 4096.0f;
    Rgb mixed{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const float p = P[ch], q = Q[ch];
        mixed[ch] = saturate_round<std::uint8_t>(p + (q - p) * a);
    }
    // The output is 10 wide, and the centre pixel covers columns and rows 4 and 5.
    for (std::size_t y : {4u, 5u})
        for (std::size_t x : {4u, 5u}) expected[y * 10 + x] = mixed;
    EXPECT_EQ(scale_rgb(px, w, h, 2), expected);

    // Indices: the block stays P at factor 2 (873 / 4096 is not above one half) and gives its
    // four corner cells to Q at factor 4 (2807 / 4096 is).
    std::array<std::uint8_t, 768> palette{};
    std::copy(P.begin(), P.end(), palette.begin() + 3 * 7);
    std::copy(Q.begin(), Q.end(), palette.begin() + 3 * 3);
    const auto table = palette_distances(palette);
    std::vector<std::uint8_t> idx(w * h, 3);
    idx[12] = 7;
    EXPECT_EQ(scale_indexed(idx, w, h, 2, table), blocks(idx, w, h, 2));
    auto four = blocks(idx, w, h, 4);
    // The block spans 8 to 11 in an output 20 wide. The cells beside each corner have only 355 /
    // 4096, below one half, and so keep index 7.
    for (std::size_t y : {8u, 11u})
        for (std::size_t x : {8u, 11u}) four[y * 20 + x] = 3;
    EXPECT_EQ(scale_indexed(idx, w, h, 4, table), four);

    // Judged on the RGB copy: the same indices blend when their colours differ, and do not
    // when the copy gives both the same colour.
    std::vector<Rgb> copy(w * h, Q);
    copy[12] = P;
    EXPECT_EQ(scale_indexed_by_colour(copy, idx, w, h, 4), four);
    copy[12] = Q;
    EXPECT_EQ(scale_indexed_by_colour(copy, idx, w, h, 4), blocks(idx, w, h, 4));
    // And the edges of the copy decide even where the indices are all one value.
    copy[12] = P;
    const std::vector<std::uint8_t> flat(w * h, 4);
    // The blended corner cells take a neighbour's index, which is also 4, so the output stays
    // flat.
    EXPECT_EQ(scale_indexed_by_colour(copy, flat, w, h, 4), blocks(flat, w, h, 4));
}

TEST(Xbrz, IndexResultsHoldOnlySourceIndicesAndDoNotDependOnThreads) {
    const std::size_t w = 61, h = 45;
    std::mt19937 rng(11);
    std::array<std::uint8_t, 768> palette{};
    for (auto& b : palette) b = static_cast<std::uint8_t>(rng());
    const std::uint8_t used[] = {0, 5, 17, 18, 200, 201};
    std::vector<std::uint8_t> idx(w * h);
    std::vector<Rgb> colours(w * h);
    // Blobs of a few indices, so the scaler finds edges of every kind.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // At x = 10, y = 9 this is (3 + 2) ^ 12 = 9, and 9 % 6 = 3 picks index 18. About one
            // pixel in nine is then redrawn at random, which leaves lone pixels among the blobs.
            const std::size_t k = ((x / 3 + y / 4) ^ (x * y / 7)) % 6;
            idx[y * w + x] = used[rng() % 9 == 0 ? rng() % 6 : k];
            const std::uint8_t i = idx[y * w + x];
            colours[y * w + x] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
        }
    const auto table = palette_distances(palette);
    // An index is a name, not a quantity: mixing 5 and 17 would give an unrelated colour, so
    // scaling may only choose among indices that were there.
    const std::set<std::uint8_t> allowed(std::begin(used), std::end(used));

    for (std::size_t f : {2u, 3u, 4u, 6u}) {
        std::vector<Rgb> rgb1, rgb8;
        std::vector<std::uint8_t> ind1, ind8, byc1, byc8;
        {
            // The inner braces end this setting before the next one starts.
            par::ScopedParallelism one(1);
            rgb1 = scale_rgb(colours, w, h, f);
            ind1 = scale_indexed(idx, w, h, f, table);
            byc1 = scale_indexed_by_colour(colours, idx, w, h, f);
        }
        {
            par::ScopedParallelism eight(8);
            rgb8 = scale_rgb(colours, w, h, f);
            ind8 = scale_indexed(idx, w, h, f, table);
            byc8 = scale_indexed_by_colour(colours, idx, w, h, f);
        }
        ASSERT_EQ(rgb1.size(), w * h * f * f);
        EXPECT_EQ(rgb1, rgb8) << "factor " << f;
        EXPECT_EQ(ind1, ind8) << "factor " << f;
        EXPECT_EQ(byc1, byc8) << "factor " << f;
        // Comparing thread counts would prove little if nothing had blended.
        EXPECT_NE(ind1, blocks(idx, w, h, f)) << "the picture has edges to smooth";
        for (const auto* out : {&ind1, &byc1})
            for (std::uint8_t v : *out) ASSERT_TRUE(allowed.count(v)) << int{v};
    }
}

TEST(Xbrz, CallersShareOneScalerPerFactor) {
    std::shared_ptr<const Scaler> a, b;
    // No other test here asks for factor 7, so the two threads may race to build it.
    std::thread t1([&] { a = scaler_for(7); });
    std::thread t2([&] { b = scaler_for(7); });
    t1.join();
    t2.join();
    // Both pointers still hold their scaler, so equal addresses mean one shared object and not
    // memory used again.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->factor, 7u);
    EXPECT_EQ(scaler_for(7).get(), a.get());
    EXPECT_EQ(scale(3).get(), scaler_for(3).get());
}

TEST(XbrzDeathTest, APixelCountOtherThanWidthTimesHeightStops) {
    // The threadsafe style runs the test again in a fresh process rather than going on from a
    // fork, which matters in a binary that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(scale_rgb(std::vector<Rgb>(5), 2, 3, 2), "left == right");
    // Here the colours have the right count of 6 and the indices one too few, so the index count
    // must be checked by itself.
    EXPECT_DEATH(scale_indexed_by_colour(std::vector<Rgb>(6), std::vector<std::uint8_t>(5), 2, 3, 2),
                 "left == right");
}

}  // namespace
}  // namespace vantrel::xbrz
