/*
 * Checks how text is split into lines, sized to a box, aligned, turned and drawn, and how the
 * enclosed insides of letters are found. The fixture's tests call lay(), which passes the
 * generated boxes font to rasterize_text, so that sizes and pixel columns can be worked out by
 * hand. The helpers then look for ink in the returned coverage, one byte per pixel, row after row,
 * where non-zero is ink. The final test uses the built-in font chain instead and needs no
 * generated fonts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text_fonts.hpp"
#include "vantrel/text/layout.hpp"

namespace vantrel::text {
namespace {

using test::picture;
using test::TestFonts;

class LayoutTest : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests may use
    // fonts_ without checking it.
    void SetUp() override {
        fonts_ = test::test_fonts().get();
        ASSERT_TRUE(fonts_) << test::test_fonts().error();
    }
    // The order differs from rasterize_text: vertical comes last here because few tests need it,
    // but goes in right after align below.
    RasterizedText lay(std::string_view text, std::size_t w, std::size_t h, std::uint8_t align = kAlignLeft,
                       std::optional<float> cap = std::nullopt, std::optional<float> max_size = std::nullopt,
                       bool steady = false, bool vertical = false) const {
        return rasterize_text(text, w, h, align, vertical, fonts_->boxes, cap, std::nullopt, max_size, steady);
    }
    // Borrowed from the static fixture that test_fonts() keeps for all tests, hence const.
    const TestFonts* fonts_ = nullptr;
};

bool any_ink(const std::vector<std::uint8_t>& v) {
    return std::any_of(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
}
// Starts at x and steps one row width at a time. w must not be 0, or the loop would never advance.
bool column_inked(const std::vector<std::uint8_t>& v, std::size_t w, std::size_t x) {
    for (std::size_t i = x; i < v.size(); i += w)
        if (v[i]) return true;
    return false;
}
// A blank raster gives w, one past the last column, so "no ink" cannot be mistaken for column 0.
std::size_t first_inked_column(const std::vector<std::uint8_t>& v, std::size_t w) {
    for (std::size_t x = 0; x < w; ++x)
        if (column_inked(v, w, x)) return x;
    return w;
}
// Rows are stored from the top down, so the first inked byte lies in the topmost inked row and i /
// w is that row. A blank raster gives its height.
std::size_t first_inked_row(const std::vector<std::uint8_t>& v, std::size_t w) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i]) return i / w;
    return v.size() / w;
}

TEST(Layout, LinesEndAtLineFeedsOnly) {
    struct Case { std::string text; std::vector<std::string_view> lines; };
    // A line feed ends a line instead of separating two: "a\n" is one line, and "a\n\n" is "a" and
    // an empty one. One "\r" directly before it is dropped with it, so "\r\r\n" keeps its first
    // "\r".
    const Case cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"\n", {""}},
        {"a\rb", {"a\rb"}},
        {"a\n\n", {"a", ""}},
        {"\r\r\n", {"\r"}},
        {"a long sentence without breaks", {"a long sentence without breaks"}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_line_breaks(c.text), c.lines) << c.text;
}

TEST_F(LayoutTest, FitsTheLargestSizeAndDrawsIntoTheBox) {
    struct Case {
        std::string what, text;
        std::size_t w, h;
        std::optional<float> cap, max_size;
        float size_min, size_max;  // the size lies in [min, max]
        bool ink;
    };
    // Size 0 means that nothing was laid out. Otherwise 4 is the floor, kept even when the word
    // overflows, and 256 the ceiling, however large the box. A cap height limits the size through
    // the font's capitals, 72 units high per 100: 18 × 100 / 72 = 25.
    const Case cases[] = {
        {"narrow box", "H", 2, 100, {}, {}, 0.0f, 0.0f, false},
        {"low box", "H", 100, 2, {}, {}, 0.0f, 0.0f, false},
        {"empty text", "", 100, 100, {}, {}, 0.0f, 0.0f, false},
        {"one line break: an empty line that still fits a size", "\n", 100, 50, {}, {}, 4.0f, 256.0f, false},
        {"one character, huge box", "H", 1000, 1000, {}, {}, 256.0f, 256.0f, true},
        {"long word, narrow box", "HHHHHHHHHHHHHHHHHHHH", 40, 30, {}, {}, 4.0f, 4.0f, true},
        {"a sentence shrinks rather than wraps", "HpH oH CH pH HHpH OoC", 40, 200, {}, {}, 4.0f, 4.0f, true},
        {"cap height 18 with h100 72", "H", 400, 400, 18.0f, {}, 4.0f, 25.0f, true},
        {"maximum size", "H", 400, 400, {}, 12.0f, 4.0f, 12.0f, true},
        {"a NaN cap height limits nothing", "H", 1000, 1000, std::numeric_limits<float>::quiet_NaN(), {}, 256.0f,
         256.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RasterizedText r = lay(c.text, c.w, c.h, kAlignLeft, c.cap, c.max_size);
        // The plane has the full w × h bytes even when nothing is drawn: the 2 × 100 box still
        // gives 200 zeros.
        ASSERT_EQ(r.coverage.size(), c.w * c.h);
        EXPECT_GE(r.size, c.size_min);
        EXPECT_LE(r.size, c.size_max);
        EXPECT_EQ(any_ink(r.coverage), c.ink);
    }
}

TEST_F(LayoutTest, LineBreaksGiveTheSameRasterAsTheirLines) {
    // Comparing whole planes checks size and position together: a second, empty line after the H
    // would show in either.
    EXPECT_EQ(lay("H\n", 100, 60).coverage, lay("H", 100, 60).coverage);
    EXPECT_EQ(lay("H\r\np", 100, 60).coverage, lay("H\np", 100, 60).coverage);
    // A lone "\r" stays in its line, drawn as boxes.otf's glyph 0: one line of three glyphs.
    const RasterizedText cr = lay("H\rp", 100, 60);
    const RasterizedText two = lay("H\np", 100, 60);
    // The two texts hold the same letters, so only the treatment of "\r" can make the planes
    // differ.
    EXPECT_NE(cr.coverage, two.coverage);
    EXPECT_GT(cr.size, two.size);  // one line of 3 fits larger than two lines in a low box
}

TEST_F(LayoutTest, AWordTooLongIsClippedAtTheEdgeItRunsInto) {
    const std::string word(20, 'H');
    const RasterizedText left = lay(word, 40, 30, kAlignLeft);
    // This word and box end at the 4 px floor in the size test above and are still too wide: the
    // line starts inside the left edge and is cut off at column 39.
    EXPECT_FALSE(column_inked(left.coverage, 40, 0)) << picture(left.coverage, 40);
    EXPECT_TRUE(column_inked(left.coverage, 40, 39)) << picture(left.coverage, 40);
    // Right-aligned, the line starts left of the raster.
    const RasterizedText right = lay(word, 40, 30, kAlignRight);
    EXPECT_TRUE(column_inked(right.coverage, 40, 0)) << picture(right.coverage, 40);
    EXPECT_FALSE(column_inked(right.coverage, 40, 39)) << picture(right.coverage, 40);
}

TEST_F(LayoutTest, VerticalTextIsTheTurnedBoxTurnedClockwise) {
    const std::size_t w = 20, h = 200;
    const RasterizedText upright = lay("HpO", h, w);  // 200 wide, 20 high
    const RasterizedText turned = lay("HpO", w, h, kAlignLeft, {}, {}, false, true);
    ASSERT_EQ(turned.coverage.size(), w * h);
    EXPECT_EQ(turned.size, upright.size);
    // Two blank planes would pass the loop below without proving anything.
    ASSERT_TRUE(any_ink(upright.coverage));
    // y and x walk the upright raster. A clockwise turn sends its (x, y) to row x, column w − 1 −
    // y: the top left pixel (0, 0) lands in row 0, column 19, the top right corner.
    for (std::size_t y = 0; y < w; ++y)
        for (std::size_t x = 0; x < h; ++x)
            ASSERT_EQ(turned.coverage[x * w + (w - 1 - y)], upright.coverage[y * h + x]) << x << ", " << y;
}

TEST_F(LayoutTest, AlignmentMeasuresAdvancesNotInk) {
    // Cap height 18 pins both texts to 25 px.
    const RasterizedText h = lay("H", 300, 60, kAlignRight, 18.0f);
    const RasterizedText h_space = lay("H ", 300, 60, kAlignRight, 18.0f);
    ASSERT_EQ(h.size, 25.0f);
    ASSERT_EQ(h_space.size, 25.0f);
    // The space's 6.25 px move the ink left (the pen starts near 281.5 and at 275.25, and
    // FreeType's advances are a hair off whole 64ths, so the first may round either way).
    const std::size_t moved = first_inked_column(h.coverage, 300) - first_inked_column(h_space.coverage, 300);
    EXPECT_GE(moved, 6u);
    // The difference is unsigned, so ink moved the wrong way would wrap to a huge number and fail
    // here.
    EXPECT_LE(moved, 7u);
    EXPECT_EQ(lay("H", 300, 60, kAlignLeft, 18.0f).coverage, lay("H ", 300, 60, kAlignLeft, 18.0f).coverage);
    // Centred: half the space's advance.
    const std::size_t centred = first_inked_column(lay("H", 300, 60, kAlignCentre, 18.0f).coverage, 300) -
                                first_inked_column(lay("H ", 300, 60, kAlignCentre, 18.0f).coverage, 300);
    // Half of 6.25 is 3.125, which shows as 3 whole columns, or 4 when the two starts round apart.
    EXPECT_GE(centred, 3u);
    EXPECT_LE(centred, 4u);
}

TEST_F(LayoutTest, SteadyBaselineKeepsWordsOnOneBaseline) {
    // "oo" has no descender, "pp" does; both tops are 500 units above the baseline, so their
    // first inked rows show where the baselines went. Maximum size 20 pins the size.
    const auto top = [&](std::string_view text, bool steady) {
        const RasterizedText r = lay(text, 200, 60, kAlignLeft, {}, 20.0f, steady);
        // An ASSERT macro returns void and cannot be used in a lambda that returns a row.
        EXPECT_EQ(r.size, 20.0f);
        return first_inked_row(r.coverage, 200);
    };
    EXPECT_EQ(top("oo", true), top("pp", true));
    // The descender now counts in the placing. This also shows that the equality above is not true
    // of just any layout.
    EXPECT_NE(top("oo", false), top("pp", false));
}

TEST_F(LayoutTest, EnclosedHolesAreTheInsidesOfLetters) {
    // Holes are marked with 1, not 255, so only that value is counted.
    const auto count = [](const std::vector<std::uint8_t>& v) { return std::count(v.begin(), v.end(), 1); };
    // The O of boxes.otf at 100 px: its ring touches every edge of its own bitmap, and the
    // 30 × 40 inside is still a hole.
    const GlyphRaster o = fonts_->boxes.rasterize_glyph(U'O', 100.0f);
    ASSERT_EQ(o.width, 60u);
    ASSERT_EQ(o.height, 70u);
    const auto ring_holes = enclosed_holes(o.coverage, o.width, o.height);
    EXPECT_EQ(count(ring_holes), 30 * 40);
    // Index 35 × 60 + 30 is row 35, column 30, the middle of the 60 × 70 bitmap; index 0 is its
    // corner.
    EXPECT_EQ(ring_holes[35 * 60 + 30], 1);
    EXPECT_EQ(ring_holes[0], 0);
    const GlyphRaster c = fonts_->boxes.rasterize_glyph(U'C', 100.0f);
    // The C is open on one side, so its inside joins the background and is no hole.
    EXPECT_EQ(count(enclosed_holes(c.coverage, c.width, c.height)), 0);

    // Laid out in a box with margins: 1 inside the ring only, 0 on the ink and outside.
    const RasterizedText laid = lay("O", 80, 80);
    const auto holes = enclosed_holes(laid.coverage, 80, 80);
    EXPECT_GT(count(holes), 0);
    for (std::size_t i = 0; i < holes.size(); ++i) {
        if (holes[i]) {
            ASSERT_EQ(laid.coverage[i], 0) << i;
        }
        // First and last column, then first and last row; 79 × 80 is where the last row begins. A
        // clear pixel there is open to the outside.
        if (i % 80 == 0 || i % 80 == 79 || i < 80 || i >= 79 * 80) {
            ASSERT_EQ(holes[i], 0) << i;
        }
    }
    EXPECT_EQ(count(enclosed_holes(lay("C", 80, 80).coverage, 80, 80)), 0);
    EXPECT_TRUE(enclosed_holes({}, 0, 0).empty());
}

TEST_F(LayoutTest, TheSimpleFormsDropTheSize) {
    // lay() leaves its remaining options unset, so equality also shows that the short forms add no
    // limits of their own.
    EXPECT_EQ(rasterize_text_boxed("Hp", 100, 40, 1, false, fonts_->boxes, 10.0f),
              lay("Hp", 100, 40, 1, 10.0f).coverage);
    EXPECT_EQ(rasterize_text_simple("Hp", 100, 40, 1, false, fonts_->boxes), lay("Hp", 100, 40, 1).coverage);
}

TEST(LayoutBuiltin, DrawsLatinAndCjkWithMplus2) {
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    const RasterizedText latin = rasterize_text("Departure 10:42", 300, 40, 1, false, *chain, {}, {}, {}, false);
    const RasterizedText cjk = rasterize_text("国語 hello", 300, 40, 1, false, *chain, {}, {}, {}, true);
    EXPECT_TRUE(any_ink(latin.coverage));
    EXPECT_TRUE(any_ink(cjk.coverage));
    EXPECT_GT(latin.size, 4.0f);
}

}  // namespace
}  // namespace vantrel::text
