#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vantrel/image/mip.hpp"
#include "vantrel/image/rgba.hpp"

namespace vantrel::image {
namespace {

using Px = std::vector<std::uint8_t>;

TEST(ResizeRgba, AveragesByAreaWeightedByAlpha) {
    const RgbaImage red_and_clear{{255, 0, 0, 255, 0, 255, 0, 0}, 2, 1};
    // The transparent green pixel adds no green; alpha is round(127.5).
    EXPECT_EQ(resize_rgba(red_and_clear, 1, 1), (RgbaImage{{255, 0, 0, 128}, 1, 1}));
    // The same size gives identical bytes, colours of transparent pixels included.
    EXPECT_EQ(resize_rgba(red_and_clear, 2, 1), red_and_clear);
    // Enlarging one pixel repeats it exactly.
    const RgbaImage one{{10, 200, 30, 77}, 1, 1};
    Px nine;
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {10, 200, 30, 77});
    EXPECT_EQ(resize_rgba(one, 3, 3), (RgbaImage{nine, 3, 3}));
    // Empty on either side.
    EXPECT_EQ(resize_rgba(one, 0, 3), (RgbaImage{{}, 0, 3}));
    EXPECT_EQ(resize_rgba(RgbaImage{{}, 0, 0}, 4, 4), (RgbaImage{Px(64, 0), 4, 4}));
}

TEST(ResizeRgba, MixesAcrossASourceBoundaryInProportion) {
    // 2 → 3 columns: the middle target pixel straddles both source pixels half and half.
    const RgbaImage two{{0, 0, 0, 255, 200, 100, 50, 255}, 2, 1};
    EXPECT_EQ(resize_rgba(two, 3, 1), (RgbaImage{{0, 0, 0, 255, 100, 50, 25, 255, 200, 100, 50, 255}, 3, 1}));
}

TEST(ResampleWeights, AreRawOverlapsOfTheSpan) {
    EXPECT_EQ(resample_weights(0, 2, 0.5f, 1.5f), (std::vector<Weight>{{0, 0.5f}, {1, 0.5f}}));
    // Source pixels outside the span are left out; the span's share of a pixel is not scaled.
    EXPECT_EQ(resample_weights(0, 4, 1.25f, 2.0f), (std::vector<Weight>{{1, 0.75f}}));
    EXPECT_TRUE(resample_weights(3, 3, 0.0f, 9.0f).empty());
}

TEST(MipChain, HalvesDownToOnePixel) {
    struct Case { std::uint32_t w, h; std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes; };
    const Case cases[] = {
        {4, 4, {{2, 2}, {1, 1}}},
        {3, 3, {{1, 1}}},
        {8, 1, {{4, 1}, {2, 1}, {1, 1}}},
        {1, 1, {}},
        {256, 256, {{128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}},
    };
    for (const auto& c : cases) {
        const auto chain = mip_chain(c.w, c.h, Px(std::size_t{c.w} * c.h * 4, 9));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        for (const auto& level : chain) sizes.emplace_back(level.width, level.height);
        EXPECT_EQ(sizes, c.sizes) << c.w << "x" << c.h;
    }
}

TEST(MipChain, WeightsColourByAlphaAndDropsAnOddLastLine) {
    // One opaque white pixel among three transparent ones: white, alpha 255 / 4.
    EXPECT_EQ(mip_chain(2, 2, Px{255, 255, 255, 255, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0})[0].pixels,
              (Px{255, 255, 255, 63}));
    // 3 × 3: only the top-left 2 × 2 block is read; colour sums are truncated.
    Px page(9 * 4, 0);
    const std::uint8_t top_left[4][4] = {{10, 0, 0, 255}, {11, 0, 0, 255}, {0, 30, 0, 255}, {0, 0, 0, 255}};
    const int at[4] = {0, 1, 3, 4};
    for (int k = 0; k < 4; ++k) std::copy_n(top_left[k], 4, page.begin() + at[k] * 4);
    for (int k : {2, 5, 6, 7, 8}) page[static_cast<std::size_t>(k) * 4] = 250, page[static_cast<std::size_t>(k) * 4 + 3] = 255;
    const auto chain = mip_chain(3, 3, page);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].pixels, (Px{5, 7, 0, 255}));
    // A 1-pixel-high page reads its one row twice.
    EXPECT_EQ(mip_chain(2, 1, Px{100, 0, 0, 255, 0, 0, 0, 0})[0].pixels, (Px{100, 0, 0, 127}));
}

}  // namespace
}  // namespace vantrel::image
