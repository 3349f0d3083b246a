/*
 * Checks the small pure functions behind the view: fitting the picture into the window, lens
 * tangents, instance matrices, grid steps, texture coordinate sharpening, palette hashing and
 * colour packing. They share no state, so each test stands alone and mostly runs a table of inputs
 * with results worked out by hand. Many rows sit on a limit: zero sizes, halves, NaN, or values
 * that must be clamped.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "vantrel/world/view.hpp"

namespace vantrel::world {
namespace {

TEST(WorldView, FitViewportPlacesTheSource) {
    struct Case {
        const char* name;
        // The window's width and height; the next two are the source's.
        std::uint32_t ww, wh;
        std::uint64_t w, h;
        bool integer;
        ViewportRect expected;
    };
    // In the first row 1920 / 640 = 3 and 1080 / 480 = 2.25, so the whole multiple is 2 and the
    // margins are (1920 − 1280) / 2 = 320 and (1080 − 960) / 2 = 60. Without the integer rule the
    // height fills the window and the width follows: 640 × 1080 / 480 = 1440.
    const Case cases[] = {
        {"integer: twice, centred", 1920, 1080, 640, 480, true, {320, 60, 1280, 960}},
        {"smooth: full height", 1920, 1080, 640, 480, false, {240, 0, 1440, 1080}},
        // Not even one multiple fits: the height rule, 640 × 400 / 480 = 533.333.
        {"integer falls back", 600, 400, 640, 480, true,
         {(600.0f - 640.0f * 400.0f / 480.0f) * 0.5f, 0, 640.0f * 400.0f / 480.0f, 400}},
        // Odd leftovers are halved downwards: (1001 − 640) / 2 = 180, (701 − 480) / 2 = 110.
        {"integer, odd leftovers", 1001, 701, 640, 480, true, {180, 110, 640, 480}},
        // Narrower than 4:3: the picture overflows left and right, never letterboxed.
        {"narrow window", 800, 1200, 640, 480, false, {-400, 0, 1600, 1200}},
        // A zero source size counts as 1 in the divisions.
        {"zero source", 100, 50, 0, 0, true, {50, 25, 0, 0}},
    };
    for (const auto& c : cases) {
        const ViewportRect r = fit_viewport(c.ww, c.wh, c.w, c.h, c.integer);
        EXPECT_EQ(r, c.expected) << c.name << ": " << r.x << ", " << r.y << ", " << r.width
                                 << ", " << r.height;
    }
    // The table repeats the formula for this case, so these two lines check it against plain
    // numbers as well.
    EXPECT_NEAR(fit_viewport(600, 400, 640, 480, true).width, 533.333f, 0.001f);
    EXPECT_NEAR(fit_viewport(600, 400, 640, 480, true).x, 33.333f, 0.001f);
}

TEST(WorldView, CanvasMultipleRoundsUpUnlessInteger) {
    struct Case { std::uint32_t height; bool integer; std::uint32_t multiple; };
    // The height is divided by 480: 1080 gives 2.25, so 3 rounded up or 2 as an integer. The
    // result is at least 1, even for height 0, and 4000, which would round up to 9, stops at 4.
    const Case cases[] = {
        {1080, false, 3}, {1080, true, 2}, {0, false, 1}, {0, true, 1},
        {4000, false, 4}, {960, false, 2}, {961, false, 3}, {479, true, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canvas_multiple(c.height, c.integer), c.multiple) << c.height << " " << c.integer;
}

TEST(WorldView, HalfTangentsAreTruncatedTo4096ths) {
    // The angle is in tenths of a degree and is halved first: 450 is 45 degrees, and tan 22.5° ×
    // 4096 = 1696.6.
    EXPECT_EQ(fixed_half_tangent(450), 1696.0f / 4096.0f);  // 1696.6 truncated
    EXPECT_EQ(fixed_half_tangent(300), 1097.0f / 4096.0f);  // 1097.5 truncated
    EXPECT_EQ(fixed_half_tangent(0), 0.0f);
    const Lens lens;
    EXPECT_EQ(half_fov_tangent(lens, 4.0f / 3.0f),
              1097.0f / 4096.0f * (4.0f / 3.0f) / 1.0790828f);
    // Here the result is just the tangent of the lens's own angle times the aspect ratio of 2,
    // with no further divisor.
    EXPECT_EQ(half_fov_tangent({1.0f, 32.0f, 450}, 2.0f), 1696.0f / 4096.0f * 2.0f);
}

TEST(WorldView, YawMatrixRotatesAboutYThenTranslates) {
    const float yaw = 0.5f;
    const Mat4 m = instance_matrix_yaw(yaw, 1.0f, 2.0f, 3.0f);
    // Written column by column: the first column turns +X towards −Z for a positive yaw, and the
    // last holds the translation, which is not rotated.
    const Mat4 expected = {std::cos(yaw), 0, -std::sin(yaw), 0, 0, 1, 0, 0,
                           std::sin(yaw), 0, std::cos(yaw), 0, 1, 2, 3, 1};
    EXPECT_EQ(m, expected);
}

TEST(WorldView, GridNeighbourStaysInsideTheGrid) {
    // The grid holds the current cell, then width and height. A cell is inside while x is below
    // the width and y below the height.
    struct Case { Grid grid; std::int32_t dx, dy; std::optional<GridCell> cell; };
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    // A step of (0, 0) gives nothing, since a cell is not its own neighbour. From (3, 1) one step
    // right reaches x 4, which equals the width and is outside.
    const Case cases[] = {
        {{{0, 0}, 4, 4}, 0, 0, std::nullopt},
        {{{2, 2}, 4, 4}, 0, 0, std::nullopt},
        {{{0, 0}, 4, 4}, 1, 1, GridCell{1, 1}},
        {{{0, 0}, 4, 4}, -1, 0, std::nullopt},
        {{{3, 1}, 4, 4}, 1, 0, std::nullopt},
        {{{3, 3}, 4, 4}, 0, -3, GridCell{3, 0}},
        {{{1, 1}, 4, 2}, 0, 1, std::nullopt},
        // Near the i32 limit the sum must not wrap round into the grid.
        {{{big, 0}, big, 4}, 1, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid_neighbour(c.grid, c.dx, c.dy), c.cell)
            << c.grid.current.x << "," << c.grid.current.y << " + " << c.dx << "," << c.dy;
}

TEST(WorldView, SharpBilinearRampsAtTexelEdges) {
    struct Case { float a, s, expected; };
    // Within r = 0.5 − 0.5 / s of the texel's centre the coordinate snaps to the centre. Beyond
    // that the excess is multiplied by s. At s = 1, r is 0 and the coordinate comes back
    // unchanged.
    const Case cases[] = {
        {2.5f, 4.0f, 2.5f},    // the centre
        {2.3f, 4.0f, 2.5f},    // inside the inner part (r = 0.375)
        {2.0625f, 4.0f, 2.25f},  // f = −0.4375: 2.5 + 4 × (−0.0625)
        {2.3f, 1.0f, 2.3f},    // s = 1: plain bilinear
        // Below 1 the scale counts as 1.
        {2.3f, 0.5f, 2.3f},
        {2.3f, 0.0f, 2.3f},
        {2.3f, std::numeric_limits<float>::quiet_NaN(), 2.3f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(sharp_bilinear_coord(c.a, c.s), c.expected) << c.a << " at " << c.s;
}

TEST(WorldView, UsedPaletteHashCountsOnlyFlagsOfOne) {
    std::array<std::uint8_t, 768> palette{};
    // Differing bytes in neighbouring entries, so hashing the wrong entry or the wrong channel
    // order changes the result.
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 7);
    std::array<std::uint8_t, 256> used{};
    // With no entry in use the hash stays at the FNV-1a starting value.
    EXPECT_EQ(used_palette_hash(palette, used), 0xcbf29ce484222325ull);  // nothing hashed
    used[1] = 1;
    used[2] = 2;     // not exactly 1
    used[3] = 255;   // nor this
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Entry 1 takes bytes 3 to 5, three per colour. FNV-1a mixes the byte in before it multiplies,
    // and swapping the two steps gives another hash.
    for (std::uint8_t b : {palette[3], palette[4], palette[5]}) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(used_palette_hash(palette, used), h);
    // FNV-1a of the three bytes 21, 28, 35, worked out apart from the code.
    EXPECT_EQ(h, 0x3887a618a1fb6325ull);
}

TEST(WorldView, ColourPackingRoundsHalvesAwayAndClamps) {
    struct Case { Rgb c; std::uint32_t packed; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Red goes into the lowest byte. In the first row 0.5 becomes 1 and 1.5 becomes 2; rounding
    // halves to even would turn 0.5 into 0. NaN packs as 0.
    const Case cases[] = {
        {{0.5f, 1.5f, 2.49f}, 0x020201},
        {{254.5f, 255.6f, -0.5f}, 0x00FFFF},
        {{-3.0f, 300.0f, nan}, 0x00FF00},
        {{10.0f, 20.0f, 30.0f}, 0x1E140A},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_rgb(c.c), c.packed) << c.c[0];
    EXPECT_EQ(unpack_rgb(0xAB1E140A), (Rgb{10, 20, 30}));
    EXPECT_EQ(unpack_rgba(0xAB1E140A), (std::array<std::uint32_t, 4>{10, 20, 30, 0xAB}));
    EXPECT_EQ(scale_packed_rgb(0xFF1E140A, 0.25f), 0x080503u);  // 2.5 → 3, 5, 7.5 → 8; no alpha
    // 128 × 3 = 384 is clamped to 255 and must not carry into the next channel.
    EXPECT_EQ(scale_packed_rgb(0x808080, 3.0f), 0xFFFFFFu);
}

TEST(WorldView, UnpremultiplyPicksChannelsAndSurvivesZeroAlpha) {
    // The second argument names the source channel for red, green and blue. Dividing by alpha 0.5
    // gives 0.25 × 255 / 0.5 = 127.5, rounded to 128 (0x80), then 255 and 51 (0x33).
    EXPECT_EQ(unpremultiply_rgb({0.25f, 0.5f, 0.1f, 0.5f}, {0, 1, 2}), 0x33FF80u);
    EXPECT_EQ(unpremultiply_rgb({0.25f, 0.5f, 0.1f, 0.5f}, {2, 1, 0}), 0x80FF33u);
    EXPECT_EQ(unpremultiply_rgb({0.25f, 0.5f, 0.1f, 0.5f}, {3, 3, 3}), 0xFFFFFFu);
    // 0 × 255 / 0 is NaN (0), 0.25 × 255 / 0 is +∞ (255), −1 × 255 / 0 is −∞ (0).
    EXPECT_EQ(unpremultiply_rgb({0.0f, 0.25f, -1.0f, 0.0f}, {0, 1, 2}), 0x00FF00u);
}

TEST(WorldView, ColourArithmetic) {
    EXPECT_EQ(colour_div({2, 4, 6}, 2.0f), (Rgb{1, 2, 3}));
    EXPECT_EQ(colour_div_count({3, 6, 9}, 3), (Rgb{1, 2, 3}));
    // A negative channel gives 0, not −8, while large values are not capped.
    EXPECT_EQ(colour_cube({-2, 0.5f, 3}), (Rgb{0, 0.125f, 27}));
    // Two signed 16-bit numbers in 1/256 steps, the low half first: 0x0180 is 384 / 256 = 1.5 and
    // 0xFF80 is −128 / 256 = −0.5.
    EXPECT_EQ(fixed_pair(0xFF800180u), (std::array<float, 2>{1.5f, -0.5f}));
}

}  // namespace
}  // namespace vantrel::world
