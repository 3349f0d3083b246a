#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/palette_quantiser.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;

constexpr std::uint32_t colour(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return b | r << 8 | g << 16;
}

// The palette's colours from index 1 up to the first 0 after them.
std::vector<std::uint32_t> filled(const Palette& p) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 1; i < p.size() && p[i] != 0; ++i) out.push_back(p[i]);
    return out;
}

TEST(MedianCut, SplitsTheWidestBoxAtTheWeightedMedian) {
    struct Case {
        const char* name;
        ColourHistogram histogram;
        std::vector<std::uint32_t> colours;  // indices 1 upwards; everything after them is 0
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one colour, not split", {{{10, 20, 30}, 5}}, {colour(10, 20, 30)}},
        {"two entries split between them", {{{10, 0, 0}, 1}, {{200, 0, 0}, 100}},
         {colour(10, 0, 0), colour(200, 0, 0)}},
        // Three colours, every one its own box in the end; the order of the boxes shows where
        // each split fell. Counts 100, 1, 1: the median is the first entry (d = 1). Counts
        // 1, 100, 1: the first two stay together (d = 2), and when that box is split the last
        // box moves into its place.
        {"heavy first", {{{10, 1, 0}, 100}, {{20, 1, 0}, 1}, {{30, 1, 0}, 1}},
         {colour(10, 1, 0), colour(20, 1, 0), colour(30, 1, 0)}},
        {"heavy middle", {{{10, 1, 0}, 1}, {{20, 1, 0}, 100}, {{30, 1, 0}, 1}},
         {colour(30, 1, 0), colour(10, 1, 0), colour(20, 1, 0)}},
        // Two boxes of equal range after the first split: the later one is split first.
        {"later box on a tie", {{{0, 5, 0}, 1}, {{10, 5, 0}, 1}, {{100, 5, 0}, 1}, {{110, 5, 0}, 1}},
         {colour(110, 5, 0), colour(100, 5, 0), colour(0, 5, 0), colour(10, 5, 0)}},
        // R, G and B all range 10: B decides the first split, then G the second.
        {"B over G over R", {{{0, 10, 5}, 1}, {{10, 0, 0}, 1}, {{5, 5, 10}, 1}},
         {colour(5, 5, 10), colour(10, 0, 0), colour(0, 10, 5)}},
        // A box whose counts sum to 0 divides by 1: its sums are 0 too.
        {"zero counts", {{{40, 40, 40}, 0}}, {}},
    };
    for (const auto& c : cases) {
        const Palette p = median_cut_palette(c.histogram);
        EXPECT_EQ(p[0], 0u) << c.name;
        EXPECT_EQ(filled(p), c.colours) << c.name;
        for (std::size_t i = c.colours.size() + 1; i < p.size(); ++i)
            ASSERT_EQ(p[i], 0u) << c.name << " " << i;
    }
}

TEST(MedianCut, AveragesTheLastUnsplitBoxByItsCounts) {
    // 256 colours on a grid of 16 in R and G: 255 boxes, so exactly one keeps two colours, and
    // its count-weighted average falls between grid points.
    ColourHistogram h;
    std::set<std::uint32_t> inputs;
    for (std::uint32_t i = 0; i < 256; ++i) {
        const auto r = static_cast<std::uint8_t>(i % 16 * 16);
        const auto g = static_cast<std::uint8_t>(i / 16 * 16 + 1);
        h[{r, g, 9}] = 1 + i % 7;
        inputs.insert(colour(r, g, 9));
    }
    const Palette p = median_cut_palette(h);
    std::vector<std::uint32_t> averaged;
    std::set<std::uint32_t> missing = inputs;
    for (std::size_t i = 1; i < 256; ++i) {
        if (inputs.count(p[i]))
            missing.erase(p[i]);
        else
            averaged.push_back(p[i]);
    }
    ASSERT_EQ(averaged.size(), 1u);
    ASSERT_EQ(missing.size(), 2u);
    std::uint64_t sums[3] = {}, weight = 0;
    for (std::uint32_t c : missing) {
        const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16),
                                     static_cast<std::uint8_t>(c)};
        const std::uint32_t count = h.at({rgb[0], rgb[1], rgb[2]});
        for (int k = 0; k < 3; ++k) sums[k] += std::uint64_t{rgb[k]} * count;
        weight += count;
    }
    EXPECT_EQ(averaged[0], colour(static_cast<std::uint32_t>(sums[0] / weight),
                                  static_cast<std::uint32_t>(sums[1] / weight),
                                  static_cast<std::uint32_t>(sums[2] / weight)));
}

ColourHistogram random_histogram(std::uint32_t seed, std::size_t colours) {
    std::mt19937 rng(seed);
    ColourHistogram h;
    while (h.size() < colours)
        // Few values per channel, so that many entries tie on the channel a box is sorted by.
        h[{static_cast<std::uint8_t>(rng() % 16 * 16), static_cast<std::uint8_t>(1 + rng() % 200),
           static_cast<std::uint8_t>(rng() % 8 * 30)}] = 1 + rng() % 1000;
    return h;
}

TEST(MedianCut, FillsExactly255ColoursFromALargerHistogram) {
    const Palette p = median_cut_palette(random_histogram(5, 2000));
    EXPECT_EQ(p[0], 0u);
    // Every box keeps G of at least 1, so none averages to 0.
    for (std::size_t i = 1; i < 256; ++i) EXPECT_NE(p[i], 0u) << i;
    EXPECT_EQ(filled(p).size(), 255u);
}

TEST(MedianCut, GivesTheSamePaletteOnEveryRunAndBuild) {
    const ColourHistogram h = random_histogram(115, 20000);
    const Palette first = median_cut_palette(h);
    EXPECT_EQ(median_cut_palette(h), first);
    Bytes bytes;
    for (std::uint32_t c : first)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(c >> (8 * b)));
    // Pinned from a Debug and a Release build alike: the stable split sort leaves nothing to
    // the standard library's choice.
    EXPECT_EQ(to_hex(sha256(bytes)), "cba1cb911716243383372e2f625c8e15f8fa6599031762655f047ccbf0eaf01e");
}

TEST(MapToPalette, ChoosesTheNearestVisibleColourAndTheLowestOnATie) {
    Palette p{};
    p[0] = colour(1, 1, 1);  // never chosen, however near
    p[1] = colour(10, 0, 0);
    p[2] = colour(0, 10, 0);
    p[3] = colour(200, 200, 200);
    p[4] = colour(200, 200, 200);  // a copy of 3: 3 wins
    p[5] = colour(0, 0, 250);
    const Bytes pixels = {
        1,   1,   1,   255,  // black is nearest (the zero colours from 6 on)
        5,   5,   0,   128,  // 1 and 2 at equal distance
        5,   5,   0,   127,  // transparent
        0,   0,   0,   0,   //
        201, 199, 200, 200,  //
        0,   1,   240, 255,  //
        9,   0,   0,   255,  //
        5,   5,   0,   255,  // the same colour again, from the cache
    };
    EXPECT_EQ(map_to_palette(pixels, p), (Bytes{6, 1, 0, 0, 3, 5, 1, 1}));

    // A palette cut from a picture maps every visible pixel to 1..255.
    ColourHistogram h;
    std::mt19937 rng(9);
    Bytes picture;
    for (int i = 0; i < 5000; ++i) {
        const std::uint8_t px[] = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                   static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
        picture.insert(picture.end(), std::begin(px), std::end(px));
        if (px[3] >= 128) ++h[{px[0], px[1], px[2]}];
    }
    const Bytes indices = map_to_palette(picture, median_cut_palette(h));
    ASSERT_EQ(indices.size(), 5000u);
    for (std::size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(indices[i] == 0, picture[4 * i + 3] < 128) << i;
}

}  // namespace
}  // namespace vantrel
