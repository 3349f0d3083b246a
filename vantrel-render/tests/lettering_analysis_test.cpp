/*
 * Checks the analysis of lettering in indexed art, from a region of palette indices to its
 * background, ink box and ink index. The art is a row-major byte vector, either written by hand
 * where exact counts matter or drawn by the test kit with known margins, strokes and effects.
 * analyse_cells clips the region, reads the background from its border and takes what differs as
 * ink. The tests for dominant indices, the ink index and the shadow lean call their functions
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/testkit/lettering_art.hpp"

namespace vantrel::lettering {
namespace {

using testkit::BackdropKind;
using testkit::LetteringSpec;

// No region means the whole art. The outline flag keeps its default, so a test that depends on it
// has to set it afterwards.
EntryPart part_of(std::optional<PixelRect> region, BoxStyle style = BoxStyle::Auto, Backdrop backdrop = Backdrop::Art) {
    EntryPart p;
    p.region = region;
    p.style = style;
    p.backdrop = backdrop;
    return p;
}

TEST(LetteringAnalysis, ClipsTheRegionToTheArt) {
    const std::vector<std::uint8_t> art(10 * 6, 3);
    struct Case {
        std::optional<PixelRect> region;
        std::optional<Region> clipped;
    };
    // Rectangles are x, y, width and height. From 4, 2 in art of 10 × 6, a size of 100 × 100 is
    // cut to 6 × 4. A region that starts at the art's edge or has no width leaves nothing, and the
    // analysis is then absent rather than empty.
    const Case cases[] = {
        {std::nullopt, Region{0, 0, 10, 6}},
        {PixelRect{4, 2, 100, 100}, Region{4, 2, 6, 4}},
        {PixelRect{9, 5, 1, 1}, Region{9, 5, 1, 1}},
        {PixelRect{10, 0, 1, 1}, std::nullopt},
        {PixelRect{0, 6, 1, 1}, std::nullopt},
        {PixelRect{2, 2, 0, 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = analyse_cells(part_of(c.region), art, 10, 6);
        // Has to be fatal, because a result without an expected region would make the comparison
        // below dereference an empty optional.
        ASSERT_EQ(a.has_value(), c.clipped.has_value());
        if (a) {
            EXPECT_EQ(a->region(), *c.clipped);
        }
    }
}

TEST(LetteringAnalysis, TransparentRegionHasNoInkAndNoBox) {
    // Index 0 is transparent: it counts neither as a used index nor as a box behind the lettering.
    const std::vector<std::uint8_t> art(8 * 8, 0);
    const auto a = analyse_cells(part_of(std::nullopt), art, 8, 8);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->used.empty());
    EXPECT_FALSE(a->ink_box);
    EXPECT_EQ(a->background, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(a->boxed);
}

TEST(LetteringAnalysis, BackgroundPhasesFromTheBorder) {
    struct Case {
        const char* name;
        testkit::LetteringBackdrop backdrop;
        std::array<std::uint8_t, 4> background;
        InkBox ink;
    };
    // An ink box is x start, x end, y start, y end, with exclusive ends, so this one is 8, 41, 8,
    // 29.
    const InkBox strokes{8, 8 + 33, 8, 8 + 21};  // margin 8, "HE" at stroke 3
    const Case cases[] = {
        {"solid", {BackdropKind::Solid, 7, 0}, {7, 7, 7, 7}, strokes},
        // Stripes are no pattern: the border's most frequent index (the higher on this tie);
        // the rows of the other index are then ink.
        {"stripes", {BackdropKind::Stripes, 7, 8}, {8, 8, 8, 8}, {0, 48, 0, 35}},
        {"checkerboard", {BackdropKind::Dither, 7, 8}, {7, 8, 8, 7}, strokes},
    };
    for (const Case& c : cases) {
        LetteringSpec spec;
        spec.backdrop = c.backdrop;
        const testkit::LetteringArt art = testkit::draw_lettering(spec);
        // An even number of columns and rows, so that the border's phases are balanced.
        const auto a = analyse_cells(part_of(PixelRect{0, 0, 48, 36}), art.pixels, art.width, art.height);
        ASSERT_TRUE(a) << c.name;
        // The four entries belong to the parities of column and row. The checkerboard has 7 where
        // both parities agree and 8 elsewhere, which gives 7, 8, 8, 7.
        EXPECT_EQ(a->background, c.background) << c.name;
        EXPECT_TRUE(a->boxed) << c.name;
        // For the stripes, index 7 lies on the even rows. In a region 36 rows high its last row is
        // 34, so the ink ends at 35 and spans the full width of 48.
        EXPECT_EQ(a->ink_box, c.ink) << c.name;
    }
}

TEST(LetteringAnalysis, OnePixelWideRegionTakesTheCombinedArgmaxForOddColumns) {
    // Column 0 alternates 4 (even rows) and 6 (odd rows), 6 winning the border by count.
    const std::vector<std::uint8_t> art = {4, 1, 6, 1, 4, 1, 6, 1, 6, 1};
    // The region is one column of art that is two wide. The 1s in the other column are outside it
    // and must not enter any count.
    const auto a = analyse_cells(part_of(PixelRect{0, 0, 1, 5}), art, 2, 5);
    ASSERT_TRUE(a);
    // Even rows 4, 4, 6 → 4; odd rows 6, 6 → 6; odd columns: none, so the combined 6. That is
    // (4, 6, 6, 6): no stripe rule applies.
    EXPECT_EQ(a->background, (std::array<std::uint8_t, 4>{4, 6, 6, 6}));
}

TEST(LetteringAnalysis, PlainStyleCountsAPanelAsInk) {
    const std::vector<std::uint8_t> art(6 * 4, 9);
    const auto plain = analyse_cells(part_of(std::nullopt, BoxStyle::Plain), art, 6, 4);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->boxed);
    EXPECT_EQ(plain->ink_box, (InkBox{0, 6, 0, 4}));
    // The same uniform panel under the automatic style: index 9 fills the border, becomes the
    // background and leaves no ink.
    const auto automatic = analyse_cells(part_of(std::nullopt), art, 6, 4);
    EXPECT_TRUE(automatic->boxed);
    EXPECT_FALSE(automatic->ink_box);
}

TEST(LetteringAnalysis, DominantIndexNeedsThreeQuartersOfItsSamples) {
    std::array<Histogram, 16> h{};
    h[0][5] = 3;   // 3 of 4: kept
    h[0][2] = 1;
    h[1][5] = 2;   // 2 of 3 (one sample fewer): falls back
    h[1][2] = 1;
    h[2][0] = 3;   // index 0 takes part
    h[3][7] = 1;   // a tie goes to the higher index, but 1 of 2 is not enough
    h[3][8] = 1;
    // The second argument, 99, is the fallback for every histogram without a clear winner. The
    // share is inclusive: 3 of 4 is exactly three quarters and passes, while 2 of 3 is about 67 %
    // and does not.
    const auto d = dominant_indices(h, 99);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d[1], 99);
    EXPECT_EQ(d[2], 0);
    EXPECT_EQ(d[3], 99);
    EXPECT_EQ(d[4], 99);  // empty
}

TEST(LetteringAnalysis, GridBackdropKeepsItsDotPattern) {
    LetteringSpec spec;
    spec.backdrop = {BackdropKind::DotGrid, 7, 8};
    const testkit::LetteringArt art = testkit::draw_lettering(spec);
    const auto a = analyse_cells(part_of(std::nullopt, BoxStyle::Auto, Backdrop::Grid), art.pixels, art.width, art.height);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->grid);
    EXPECT_TRUE(a->boxed);
    std::array<std::uint8_t, 16> want{};
    want.fill(7);
    // Entry 0 of the 4 × 4 cell is the dot. Among pixels on even columns and rows the dots are one
    // in four, so the plain background below is still 7 throughout.
    want[0] = 8;
    EXPECT_EQ(a->grid_pattern, want);
    EXPECT_EQ(a->background, (std::array<std::uint8_t, 4>{7, 7, 7, 7}));
    EXPECT_EQ(a->ink_box, (InkBox{8, 8 + 33, 8, 8 + 21}));
    EXPECT_TRUE(a->on_grid_line(4, 8));
    // Row 8 fits the period of 4 but column 5 does not, so one matching coordinate is not enough.
    EXPECT_FALSE(a->on_grid_line(5, 8));
}

TEST(LetteringAnalysis, InkIndexIsTheIndexAroundTheStrokes) {
    struct Case {
        const char* name;
        testkit::DrawnStyle style;
        std::size_t stroke;
        bool outline;
        testkit::LetteringBackdrop backdrop;
        std::optional<std::uint8_t> ink;
    };
    const testkit::LetteringBackdrop clear{};
    const Case cases[] = {
        {"one-pixel outline", {5, testkit::DrawnRing{9, 1}, {}, {}}, 3, true, clear, 9},
        {"outline off", {5, testkit::DrawnRing{9, 1}, {}, {}}, 3, false, clear, std::nullopt},
        {"boxed", {5, testkit::DrawnRing{9, 1}, {}, {}}, 3, true, {BackdropKind::Solid, 7, 0}, std::nullopt},
        {"strokes 1 px thick", {5, {}, {}, {}}, 1, true, clear, std::nullopt},
        {"strokes 2 px thick", {5, {}, {}, {}}, 2, true, clear, std::nullopt},
        {"drop shadow", {5, {}, {}, testkit::DrawnShadow{false, 2, 2, 3}}, 3, true, clear, 3},
    };
    // Index 5 is the stroke itself. In the two thin cases it is the sole index drawn, and it must
    // not be reported as the index around the strokes.
    for (const Case& c : cases) {
        LetteringSpec spec;
        spec.style = c.style;
        spec.stroke = c.stroke;
        spec.backdrop = c.backdrop;
        const testkit::LetteringArt art = testkit::draw_lettering(spec);
        EntryPart p = part_of(std::nullopt);
        p.outline = c.outline;
        EXPECT_EQ(detect_ink_index(p, art.pixels, art.width, art.height), c.ink) << c.name;
    }
}

TEST(LetteringAnalysis, ShadowLeanOfADropShadow) {
    LetteringSpec spec;
    spec.style = {5, {}, {}, testkit::DrawnShadow{false, 2, 2, 3}};
    const testkit::LetteringArt art = testkit::draw_lettering(spec);
    const Region all{0, 0, art.width, art.height};
    // The shadow is offset by 2, 2 and drawn in index 3, so that index leans clearly to one side,
    // while the strokes in index 5 do not lean the same way.
    EXPECT_GE(shadow_lean(art.pixels, art.width, all, 3), 0.4);
    EXPECT_LE(shadow_lean(art.pixels, art.width, all, 5), 0.0);
    // The first 4 columns lie within the margin of 8, where index 3 does not occur. Without any
    // pixels the lean is exactly 0.
    EXPECT_EQ(shadow_lean(art.pixels, art.width, Region{0, 0, 4, art.height}, 3), 0.0);
}

}  // namespace
}  // namespace vantrel::lettering
