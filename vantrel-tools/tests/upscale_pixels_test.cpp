// The pixel routines of the upscalers against plain transcriptions of their rules.

#include <gtest/gtest.h>

#include <random>

#include "upscale/pixels.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::tools::upscale {
namespace {

using testkit::Bytes;

// Checks the pixel routines on small pictures in two ways: against results worked out by hand, and
// against slower reference code that follows the rule literally. Masks hold one byte per texel and
// colours three. The random inputs come from fixed seeds, so a failing case comes back on the next
// run. For the colour fill, bleed_by_the_rule works on a copy taken beforehand, because
// bleed_transparent changes its picture in place.
TEST(UpscalePixels, BoxDownscaleRoundsTheBlockMeanHalfUp) {
    struct Case { Bytes rgb; std::uint32_t w, h, f; Bytes expected; };
    // The expected byte is (sum + half the block's pixel count) / pixel count, cut to a whole
    // number. The last channel of the near-white block gives (1019 + 2) / 4 = 255.
    const Case cases[] = {
        // 2 × 2 blocks of one channel's sums 2 (0.5 → 1), 1 (0.25 → 0), 6 (1.5 → 2).
        {{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 2, 2, {1, 0, 0}},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 2, 2, {0, 0, 0}},
        {{1, 0, 0, 2, 0, 0, 1, 0, 0, 2, 0, 0}, 2, 2, 2, {2, 0, 0}},
        {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254}, 2, 2, 2, {255, 255, 255}},
        // 3 × 2 at factor 2: the last column is dropped.
        {{10, 20, 30, 30, 40, 50, 99, 99, 99, 10, 20, 30, 30, 40, 50, 99, 99, 99}, 3, 2, 2, {20, 30, 40}},
        // 9 pixels of 0 and 1 at factor 3: (5 + 4) / 9 → 1; (4 + 4) / 9 → 0.
        {{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 3, 3, {1, 0, 0}},
        {{1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 3, 3, {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(box_downscale(c.rgb, c.w, c.h, c.f), c.expected);
}

TEST(UpscalePixels, NearestCopiesEachPixelIntoItsBlock) {
    // The last argument of nearest_upscale is the bytes per pixel: 1 for a mask, 3 for colours.
    const Bytes mask = {1, 0, 0, 1, 1, 0};  // 3 × 2
    EXPECT_EQ(nearest_upscale(mask, 3, 2, 2, 1),
              (Bytes{1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0}));
    const Bytes rgb = {1, 2, 3, 4, 5, 6};  // 2 × 1
    EXPECT_EQ(nearest_upscale(rgb, 2, 1, 1, 3), rgb);
    EXPECT_EQ(nearest_upscale(rgb, 2, 1, 2, 3),
              (Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
}

TEST(UpscalePixels, MaskUpscaleIsTheInputAtFactorOneAndReplicatesWhenNotSmooth) {
    std::mt19937 rng(7);
    Bytes mask(9 * 7);
    for (auto& m : mask) m = rng() % 2;
    // Factor 1 leaves no room for smoothing, so both settings return the mask itself.
    EXPECT_EQ(upscale_mask(mask, 9, 7, 1, true), mask);
    EXPECT_EQ(upscale_mask(mask, 9, 7, 1, false), mask);
    EXPECT_EQ(upscale_mask(mask, 9, 7, 3, false), nearest_upscale(mask, 9, 7, 3, 1));
}

TEST(UpscalePixels, SmoothMaskKeepsSolidAreasAndRoundsADiagonalEdge) {
    // A solid block stays solid and empty stays empty; outputs are only 0 and 1.
    EXPECT_EQ(upscale_mask(Bytes(16, 1), 4, 4, 4, true), Bytes(256, 1));
    EXPECT_EQ(upscale_mask(Bytes(16, 0), 4, 4, 4, true), Bytes(256, 0));
    // A staircase (lower-left triangle): the smooth mask cuts the steps' corners, so it
    // differs from replication, but only along the edge.
    const std::uint32_t n = 8, f = 4;
    // Row y has its first y + 1 texels set, from one in the top row to all eight in the last.
    Bytes stairs(n * n);
    for (std::uint32_t y = 0; y < n; ++y)
        for (std::uint32_t x = 0; x <= y; ++x) stairs[y * n + x] = 1;
    const Bytes smooth = upscale_mask(stairs, n, n, f, true);
    const Bytes blocky = nearest_upscale(stairs, n, n, f, 1);
    ASSERT_EQ(smooth.size(), blocky.size());
    EXPECT_NE(smooth, blocky);
    for (std::size_t i = 0; i < smooth.size(); ++i) {
        EXPECT_LE(smooth[i], 1);
        // Turns the output index into its source texel. Output rows are 32 long: i = 100 is column
        // 4, row 3, so texel (1, 0).
        const std::uint32_t X = static_cast<std::uint32_t>(i % (n * f)) / f;
        const std::uint32_t Y = static_cast<std::uint32_t>(i / (n * f)) / f;
        // Texels within one step of the diagonal may differ, the others must match: (2, 5) is
        // checked since 3 < 5, (4, 5) is not.
        if (X + 1 < Y || X > Y + 1) {
            EXPECT_EQ(smooth[i], blocky[i]) << X << "," << Y;
        }
    }
}

// The fill exactly as its rule reads: whole passes over the picture, each reading only what
// earlier passes filled. Returns the number of passes that noted something.
int bleed_by_the_rule(Bytes& rgb, const Bytes& mask, int w, int h) {
    bool any = false;
    for (auto m : mask) any = any || m != 0;
    if (!any || w <= 0 || h <= 0) return 0;
    std::vector<int> filled(mask.begin(), mask.end());
    for (int passes = 0;; ++passes) {
        // Colours wait here until the pass ends. Writing them at once would let later texels of
        // the same pass read them and spread the fill too far.
        std::vector<std::pair<int, std::array<std::uint8_t, 3>>> noted;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (filled[y * w + x]) continue;
                int n = 0, sum[3] = {0, 0, 0};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || !filled[ny * w + nx]) continue;
                        ++n;
                        for (int c = 0; c < 3; ++c) sum[c] += rgb[(ny * w + nx) * 3 + c];
                    }
                if (n == 0) continue;
                std::array<std::uint8_t, 3> colour{};
                // Adding n / 2 rounds halves up: two neighbours of 10 and 15 give (25 + 1) / 2 =
                // 13.
                for (int c = 0; c < 3; ++c) colour[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
                noted.push_back({y * w + x, colour});
            }
        // A pass that gets beyond this line fills at least one texel, so the loop ends. The final,
        // empty pass is not counted.
        if (noted.empty()) return passes;
        for (const auto& [i, colour] : noted) {
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = colour[c];
            filled[i] = 1;
        }
    }
}

TEST(UpscalePixels, BleedEqualsItsRuleOnRandomMasks) {
    std::mt19937 rng(79);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + static_cast<int>(rng() % 17), h = 1 + static_cast<int>(rng() % 13);
        // From nearly empty to nearly full masks.
        const unsigned density = rng() % 10;
        Bytes rgb(static_cast<std::size_t>(w * h * 3)), mask(static_cast<std::size_t>(w * h));
        // Texels outside the mask start with random colours too, so a fill that read one before
        // its turn would very likely give a different picture.
        for (auto& b : rgb) b = static_cast<std::uint8_t>(rng());
        for (auto& m : mask) m = rng() % 10 < density ? 1 : 0;
        Bytes expected = rgb;
        bleed_by_the_rule(expected, mask, w, h);
        const Bytes mask_before = mask;
        bleed_transparent(rgb, mask, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        EXPECT_EQ(rgb, expected) << w << "×" << h << " density " << density;
        EXPECT_EQ(mask, mask_before);
    }
}

TEST(UpscalePixels, BleedFromALoneCornerTakesTheLargerSideMinusOnePasses) {
    struct Case { int w, h; };
    for (const Case c : {Case{7, 4}, Case{3, 9}, Case{1, 1}, Case{5, 5}}) {
        Bytes rgb(static_cast<std::size_t>(c.w * c.h * 3), 0), mask(static_cast<std::size_t>(c.w * c.h), 0);
        const std::size_t corner = static_cast<std::size_t>(c.w * c.h - 1);  // bottom right
        mask[corner] = 1;
        rgb[corner * 3] = 200, rgb[corner * 3 + 1] = 100, rgb[corner * 3 + 2] = 50;
        Bytes expected = rgb;
        // A pass reaches one step further, diagonals included, so the distance is the larger of
        // the two offsets: 7×4 takes 6 passes and 1×1 none.
        EXPECT_EQ(bleed_by_the_rule(expected, mask, c.w, c.h), std::max(c.w, c.h) - 1);
        bleed_transparent(rgb, mask, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h));
        EXPECT_EQ(rgb, expected);
        for (std::size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(rgb[i * 3], 200) << i;
    }
}

TEST(UpscalePixels, BleedLeavesAnAllTransparentTileAlone) {
    Bytes rgb = {0, 0, 0, 9, 9, 9, 0, 0, 0, 1, 2, 3};
    const Bytes before = rgb;
    // No texel is filled, so there is no colour to spread and the values under the mask stay.
    bleed_transparent(rgb, Bytes(4, 0), 2, 2);
    EXPECT_EQ(rgb, before);
    bleed_transparent(rgb, Bytes{}, 0, 0);
    EXPECT_EQ(rgb, before);
}

}  // namespace
}  // namespace vantrel::tools::upscale
