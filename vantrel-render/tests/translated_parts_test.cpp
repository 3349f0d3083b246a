/*
 * Checks how translated text parts are painted onto an RGBA canvas, how outline masks are grown
 * from glyph coverage, and how parts are looked up. Painting lays an indexed base down first and
 * then ink weighted by coverage, within a clip and a slice of rows. The mask tests go from
 * hand-drawn rasters to a brute-force check of the whole mask, which then serves as the reference
 * for masks of a range of rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "vantrel/text/translated_part.hpp"

namespace vantrel::text {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Palette words hold blue, red, green and an unused byte from the low end.
constexpr std::uint32_t word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // word(200, 100, 40) is 0xEE64C828. The top byte is not zero, so a reader that took it for
    // alpha would give 238, which no case expects.
    return 0xEE000000u | std::uint32_t{g} << 16 | std::uint32_t{r} << 8 | b;
}

std::array<std::uint32_t, 256> test_palette() {
    std::array<std::uint32_t, 256> p{};
    p[0] = word(9, 9, 9);  // never shown: index 0 is transparent
    p[3] = word(200, 100, 40);
    p[5] = word(10, 20, 30);
    p[6] = word(250, 0, 128);
    return p;
}

// The bytes are moved into a shared, immutable vector, so copies of a part share one plane.
Plane plane(std::vector<std::uint8_t> v) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(v)); }

// An empty ink plane makes the part use the single index `ink` for its colour.
TranslatedPart one_pixel(std::uint8_t base, std::uint8_t coverage, std::uint8_t ink, std::vector<std::uint8_t> ink_plane = {}) {
    return {plane({base}), plane({coverage}), plane(std::move(ink_plane)), {0, 0, 1, 1}, ink};
}

TEST(DrawParts, BlendsInkOverBaseOrCanvas) {
    const Pixel clear{0, 0, 0, 0}, opaque{100, 50, 20, 255}, faint{100, 50, 20, 10};
    struct Case {
        const char* name;
        TranslatedPart part;
        Pixel under, want;
    };
    // Integer division drops the fraction: 100 under 200 at coverage 128 is (100 × 127 + 200 ×
    // 128) / 255 = 38300 / 255 = 150.
    const auto blend = [](int u, int f, int c) { return static_cast<std::uint8_t>((u * (255 - c) + f * c) / 255); };
    // Over a fully transparent pixel the ink keeps its plain colour and the coverage becomes the
    // alpha. Over a pixel with some alpha, even 10, or over a base, the colours blend and the
    // alpha becomes 255. Index 0 means different things by plane: in the base it leaves the canvas
    // showing, while as ink it is black and not palette entry 0, which would give 9, 9, 9.
    const Case cases[] = {
        {"128 over transparent", one_pixel(0, 128, 3), clear, {200, 100, 40, 128}},
        {"128 over opaque", one_pixel(0, 128, 3), opaque, {blend(100, 200, 128), blend(50, 100, 128), blend(20, 40, 128), 255}},
        {"128 over a faint pixel", one_pixel(0, 128, 3), faint, {blend(100, 200, 128), blend(50, 100, 128), blend(20, 40, 128), 255}},
        {"255 over opaque", one_pixel(0, 255, 3), opaque, {200, 100, 40, 255}},
        {"128 over a base", one_pixel(5, 128, 3), clear, {blend(10, 200, 128), blend(20, 100, 128), blend(30, 40, 128), 255}},
        {"a base alone is opaque", one_pixel(5, 0, 3), faint, {10, 20, 30, 255}},
        {"nothing leaves the pixel", one_pixel(0, 0, 3), faint, faint},
        {"ink 0 is black", one_pixel(0, 255, 0), opaque, {0, 0, 0, 255}},
        {"ink 0 at 128 over transparent", one_pixel(0, 128, 0), clear, {0, 0, 0, 128}},
        {"ink 0 at 128 blended", one_pixel(0, 128, 0), opaque, {blend(100, 0, 128), blend(50, 0, 128), blend(20, 0, 128), 255}},
        {"the ink plane wins over the index", one_pixel(0, 255, 3, {6}), clear, {250, 0, 128, 255}},
    };
    const auto palette = test_palette();
    for (const Case& c : cases) {
        std::vector<std::uint8_t> canvas(c.under.begin(), c.under.end());
        const TranslatedPart parts[] = {c.part};
        draw_parts(parts, palette, 0, 0, canvas, 1, 0, {0, 0, 1, 1});
        EXPECT_EQ((Pixel{canvas[0], canvas[1], canvas[2], canvas[3]}), c.want) << c.name;
    }
}

TEST(DrawParts, KeepsToTheRowsGivenTheClipAndPositiveCoordinates) {
    // A 4 × 3 part of base 5 at area (1, 1) drawn from origin (dx, dy) onto a canvas 6 wide whose
    // slice starts at row `top` and holds 3 rows.
    struct Case {
        const char* name;
        std::int32_t dx, dy;
        std::size_t top;
        sprites::CanvasRect clip;
        const char* rows;  // '#' where the base was drawn
    };
    // The clip holds left, top, right and bottom with the last two exclusive, unlike the part's
    // area, which holds a width and height: {2, 0, 4, 2} leaves columns 2 and 3 of row 1. It is in
    // canvas rows, not slice rows. With origin (−3, −2) the part starts at (−2, −1), so only its
    // last two columns and rows land. A clip wider than the canvas must not let pixels run on into
    // the next row.
    const Case cases[] = {
        {"whole", 0, 0, 0, {0, 0, 6, 3}, "......\n.####.\n.####.\n"},
        {"negative origin", -3, -2, 0, {0, 0, 6, 3}, "##....\n##....\n......\n"},
        {"clipped", 0, 0, 0, {2, 0, 4, 2}, "......\n..##..\n......\n"},
        {"a slice from row 2", 0, 0, 2, {0, 0, 6, 8}, ".####.\n.####.\n......\n"},
        {"past the right edge", 3, 0, 0, {0, 0, 100, 100}, "......\n....##\n....##\n"},
    };
    const auto palette = test_palette();
    // Coverage is 0 throughout, so ink 3 never shows and only the base marks the canvas.
    const TranslatedPart part{plane(std::vector<std::uint8_t>(12, 5)), plane(std::vector<std::uint8_t>(12, 0)), plane({}),
                              {1, 1, 4, 3}, 3};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> canvas(6 * 3 * 4, 0);
        const TranslatedPart parts[] = {part};
        draw_parts(parts, palette, c.dx, c.dy, canvas, 6, c.top, c.clip);
        std::string got;
        for (std::size_t i = 0; i < 18; ++i) {
            // The canvas starts all zero and a drawn base is opaque, so alpha alone tells which
            // pixels were touched.
            got += canvas[i * 4 + 3] ? '#' : '.';
            if (i % 6 == 5) got += '\n';
        }
        EXPECT_EQ(got, c.rows) << c.name;
    }
}

std::string mask_rows(const std::vector<std::uint8_t>& m, std::size_t w) {
    std::string s;
    for (std::size_t i = 0; i < m.size(); ++i) {
        s += m[i] ? '#' : '.';
        if (i % w == w - 1) s += '\n';
    }
    return s;
}

TEST(OutlineMasks, SquareDilationClippedToTheRaster) {
    // 5 × 4 with a pixel of 200 at (0, 0), one of 127 at (2, 1) and one of 128 at (3, 3).
    std::vector<std::uint8_t> cov(20);
    cov[0] = 200;
    cov[1 * 5 + 2] = 127;
    cov[3 * 5 + 3] = 128;
    EXPECT_EQ(mask_rows(outline_masks(cov, 5, 4, 0, 128), 5), "#....\n.....\n.....\n...#.\n");
    // The pixel at (0, 0) spreads to columns and rows 0 to 1, and the one at (3, 3) to columns 2
    // to 4 and rows 2 to 3, where the raster ends. The 127 stays below the threshold.
    EXPECT_EQ(mask_rows(outline_masks(cov, 5, 4, 1, 128), 5), "##...\n##...\n..###\n..###\n");
    // The threshold is inclusive, so the 127 at (2, 1) now counts and adds columns 1 to 3 of rows
    // 0 to 2.
    EXPECT_EQ(mask_rows(outline_masks(cov, 5, 4, 1, 127), 5), "####.\n####.\n.####\n..###\n");
    // No pixel reaches 255, so even a radius larger than the raster marks nothing.
    EXPECT_EQ(mask_rows(outline_masks(cov, 5, 4, 9, 255), 5), ".....\n.....\n.....\n.....\n");
}

TEST(OutlineMasks, EachPixelIsMarkedWhenItsSquareHoldsInkAtTheThreshold) {
    // Against the definition, pixel by pixel: rasters thinner and thicker than the square,
    // inked sparsely and densely.
    struct Case {
        std::size_t w, h, radius;
        unsigned density;
    };
    const Case cases[] = {{1, 1, 0, 2}, {7, 3, 2, 9}, {3, 9, 4, 5}, {40, 31, 1, 20}, {33, 50, 4, 60}, {64, 17, 9, 200}};
    // A fixed seed gives the same rasters on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> cov(c.w * c.h);
        // About one pixel in `density` gets a value from 120 to 255. Those from 120 to 127 lie
        // below the threshold and must not count as ink.
        for (auto& v : cov) v = rng() % c.density == 0 ? static_cast<std::uint8_t>(120 + rng() % 136) : 0;
        const auto got = outline_masks(cov, c.w, c.h, c.radius, 128);
        ASSERT_EQ(got.size(), cov.size());
        // Signed, so that y − r and x − r can go below zero before they are clamped; unsigned
        // values would wrap.
        const auto r = static_cast<std::ptrdiff_t>(c.radius);
        for (std::ptrdiff_t y = 0; y < static_cast<std::ptrdiff_t>(c.h); ++y)
            for (std::ptrdiff_t x = 0; x < static_cast<std::ptrdiff_t>(c.w); ++x) {
                bool ink = false;
                for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(y - r, 0); j <= std::min<std::ptrdiff_t>(y + r, c.h - 1); ++j)
                    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(x - r, 0); i <= std::min<std::ptrdiff_t>(x + r, c.w - 1); ++i)
                        ink = ink || cov[static_cast<std::size_t>(j) * c.w + static_cast<std::size_t>(i)] >= 128;
                ASSERT_EQ(got[static_cast<std::size_t>(y) * c.w + static_cast<std::size_t>(x)], ink ? 1 : 0)
                    << c.w << 'x' << c.h << " r" << c.radius << " at " << x << ',' << y;
            }
    }
}

TEST(OutlineMasks, ARangeOfRowsIsThoseRowsOfTheWholeMask) {
    // Ranges at either edge, inside, thinner than the radius, empty and past the raster.
    struct Case {
        std::size_t w, h, radius, first, end;
    };
    // Ink outside the range still matters: with radius 3, row 17 alone depends on rows 14 to 20.
    const Case cases[] = {{9, 40, 3, 0, 40}, {9, 40, 3, 0, 2},  {9, 40, 3, 38, 40}, {9, 40, 3, 17, 18},
                          {9, 40, 3, 5, 31}, {9, 40, 0, 7, 12}, {9, 40, 9, 2, 3},   {9, 40, 50, 10, 30},
                          {9, 40, 3, 12, 12}, {9, 40, 3, 35, 90}, {9, 40, 3, 60, 90}, {1, 1, 4, 0, 1}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> cov(c.w * c.h);
        for (auto& v : cov) v = rng() % 13 == 0 ? static_cast<std::uint8_t>(100 + rng() % 156) : 0;
        const auto whole = outline_masks(cov, c.w, c.h, c.radius, 128);
        // The end is clamped to the height first and the start to that end, so the start never
        // passes it: 35..90 becomes 35..40, and 60..90 becomes the empty 40..40.
        const std::size_t end = std::min(c.end, c.h), first = std::min(c.first, end);
        const std::vector<std::uint8_t> want(whole.begin() + static_cast<std::ptrdiff_t>(first * c.w),
                                             whole.begin() + static_cast<std::ptrdiff_t>(end * c.w));
        EXPECT_EQ(outline_mask_rows(cov, c.w, c.h, c.radius, 128, c.first, c.end), want)
            << c.w << 'x' << c.h << " r" << c.radius << " rows " << c.first << ".." << c.end;
    }
}

TEST(TranslationTable, LooksPartsUpByArtEntryAndTileRectangle) {
    TranslationTable table;
    EXPECT_EQ(table.multiple, 0u);
    EXPECT_FALSE(translated_parts(table, 7, 0, 0, 2, 1));
    // A list of one default part is enough, since the lookups compare the list handed back and not
    // its contents.
    const PartList parts = std::make_shared<const std::vector<TranslatedPart>>(1);
    table.parts[{7, 0, 0, 2, 1}] = parts;
    table.multiple = 2;
    EXPECT_EQ(translated_parts(table, 7, 0, 0, 2, 1), parts);
    // The key must match in full: a rectangle one tile taller finds nothing, though it has the
    // same corner.
    EXPECT_FALSE(translated_parts(table, 7, 0, 0, 2, 2));
    EXPECT_FALSE(translated_parts(table, 8, 0, 0, 2, 1));
}

}  // namespace
}  // namespace vantrel::text
