/*
 * Checks how lettering in a small palette-index picture is turned into colours, gradients and
 * painted planes. The first tests draw lettering or fill a block by hand, let analyse_cells
 * describe it, and hand pixels, size and analysis together to the colour and gradient functions.
 * The painting tests skip the analysis: they start from a coverage plane with a few set pixels and
 * compare the resulting base or ink plane pixel by pixel. The last test fills in a CellAnalysis by
 * hand, so that the grid and its origin are known exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/lettering/painting.hpp"
#include "vantrel/testkit/lettering_art.hpp"

namespace vantrel::lettering {
namespace {

using testkit::DrawnRing;
using testkit::DrawnShadow;
using testkit::LetteringSpec;

// Keeps a picture beside the analysis made from it. The two are passed on as a pair, so whoever
// changes `pixels` has to refresh `analysis` too.
struct Art {
    std::vector<std::uint8_t> pixels;
    std::size_t width = 0, height = 0;
    CellAnalysis analysis;
};

// The analysis reads a.pixels because the parameter has already been moved from by then.
Art analysed(std::vector<std::uint8_t> pixels, std::size_t width, std::size_t height, const EntryPart& part = {}) {
    Art a{std::move(pixels), width, height, {}};
    a.analysis = *analyse_cells(part, a.pixels, width, height);
    return a;
}

// Style and stroke are the two settings a test can vary; the text and the other LetteringSpec
// settings keep their defaults. The analysis is made with a default EntryPart, so a part's
// overrides play no role until lettering_colours gets them.
Art drawn(const testkit::DrawnStyle& style, std::size_t stroke = 3) {
    LetteringSpec spec;
    spec.style = style;
    spec.stroke = stroke;
    testkit::LetteringArt art = testkit::draw_lettering(spec);
    return analysed(std::move(art.pixels), art.width, art.height);
}

TEST(LetteringColours, PartOverridesApplyToTheFoundStyle) {
    const Art shadowed = drawn({5, {}, {}, DrawnShadow{false, 2, 1, 3}});
    const Art ringed = drawn({5, DrawnRing{9, 1}, DrawnRing{12, 2}, {}});
    const Art flat = drawn({5, {}, {}, {}});
    Art two_colours = drawn({5, {}, {}, {}});
    for (std::size_t x = 0; x < 4; ++x) two_colours.pixels[x] = 6;  // a second colour, too few to rank
    // drawn() analysed the picture before the 6s were written, so the analysis is taken again to
    // match the pixels.
    two_colours.analysis = *analyse_cells({}, two_colours.pixels, two_colours.width, two_colours.height);

    // An empty want_ field means that the result must lack that ring or shadow, not that it goes
    // unchecked.
    struct Case {
        const char* name;
        const Art* art;
        bool outline;
        ShadowSpec shadow;
        std::optional<LetteringOutline> want_outline, want_outer;
        std::optional<LetteringShadow> want_shadow;
    };
    // Turning the outline off drops the outer ring along with the inner one. An explicit offset
    // replaces the found offset of (2, 1) and, with extrude, the plain shadow becomes a swept one;
    // the colour 3 stays.
    const Case cases[] = {
        {"as found", &shadowed, true, ShadowSpec::found(), {}, {}, LetteringShadow{false, 2, 1, 3}},
        {"shadow false", &shadowed, true, ShadowSpec::none(), {}, {}, {}},
        {"an offset takes the found shadow's colour", &shadowed, true, ShadowSpec::extrude(-1, 3), {}, {},
         LetteringShadow{true, -1, 3, 3}},
        {"rings as found", &ringed, true, ShadowSpec::found(), LetteringOutline{9, 1}, LetteringOutline{12, 2}, {}},
        {"outline false", &ringed, false, ShadowSpec::found(), {}, {}, {}},
        {"[2, 1] without a shadow: second", &two_colours, true, ShadowSpec::offset(2, 1), {}, {},
         LetteringShadow{false, 2, 1, 6}},
        {"[2, 1] without a second: fill", &flat, true, ShadowSpec::offset(2, 1), {}, {}, LetteringShadow{false, 2, 1, 5}},
    };
    for (const Case& c : cases) {
        EntryPart part;
        part.outline = c.outline;
        part.shadow = c.shadow;
        const auto got = lettering_colours(part, c.art->analysis, c.art->pixels, c.art->width, c.art->height);
        // Stops the test on an empty result, since the lines below dereference it.
        ASSERT_TRUE(got) << c.name;
        // The overrides touch rings and shadow, so the fill stays 5 in all the cases.
        EXPECT_EQ(got->fill, 5) << c.name;
        EXPECT_EQ(got->outline, c.want_outline) << c.name;
        EXPECT_EQ(got->outer, c.want_outer) << c.name;
        EXPECT_EQ(got->shadow, c.want_shadow) << c.name;
    }
}

// A 16 × 8 block at (2, 2) of a 20 × 12 art, each row in the colours of `row(y, x)`; its
// interior rows are 3 to 8.
template <class Row>
Art block(Row row) {
    // The raster starts as zeros, which leaves a margin of two pixels of index 0 on all four sides
    // of the block.
    std::vector<std::uint8_t> px(20 * 12);
    for (std::size_t y = 2; y < 10; ++y)
        for (std::size_t x = 2; x < 18; ++x) px[y * 20 + x] = row(y, x);
    return analysed(std::move(px), 20, 12);
}

// 20 + x mod 7 across a row: no index holds half of it.
std::uint8_t mixed(std::size_t x) { return static_cast<std::uint8_t>(20 + x % 7); }

TEST(LetteringGradient, RowsOfTheStrokesGiveColourPairs) {
    using G = std::vector<GradientPair>;
    struct Case {
        const char* name;
        Art art;
        std::optional<G> rows;
    };
    // A pair is {even column, odd column}, one for each interior row. In the first case rows 3 and
    // 4 are 4, rows 5 and 6 are 5, rows 7 and 8 are 6, which makes six pairs of equal halves. In
    // the dither of three the odd columns stay 4 while the even ones go from 5 to 6 at row 6.
    const Case cases[] = {
        {"three colours down the rows",
         block([](std::size_t y, std::size_t) -> std::uint8_t { return y < 5 ? 4 : y < 7 ? 5 : 6; }),
         G{{4, 4}, {4, 4}, {5, 5}, {5, 5}, {6, 6}, {6, 6}}},
        {"a dither of two inks", block([](std::size_t, std::size_t x) -> std::uint8_t { return x % 2 ? 4 : 5; }),
         std::nullopt},
        {"a dither of three", block([](std::size_t y, std::size_t x) -> std::uint8_t { return x % 2 ? 4 : y < 6 ? 5 : 6; }),
         G{{5, 4}, {5, 4}, {5, 4}, {6, 4}, {6, 4}, {6, 4}}},
        // Row 3 has no pair and is dropped; row 6 repeats row 5.
        {"gaps", block([](std::size_t y, std::size_t x) -> std::uint8_t {
             // Rows 4 and 5 are 4, row 7 is 5 and row 8 is 6. A missing pair at the top has no
             // earlier row to repeat, so five pairs are left of six rows.
             return y == 3 || y == 6 ? mixed(x) : y < 6 ? 4 : y == 7 ? 5 : 6;
         }),
         G{{4, 4}, {4, 4}, {4, 4}, {5, 5}, {6, 6}}},
        // Pairs on fewer than 60 % of the lettering rows (3 of 6).
        {"too few pairs", block([](std::size_t y, std::size_t x) -> std::uint8_t { return y < 6 ? mixed(x) : static_cast<std::uint8_t>(y); }),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto g = detect_stroke_gradient(c.art.analysis, c.art.pixels, c.art.width, c.art.height);
        // With both sides known to agree, a present `g` also means that c.rows may be
        // dereferenced.
        ASSERT_EQ(g.has_value(), c.rows.has_value()) << c.name;
        if (g) {
            EXPECT_EQ(g->rows, *c.rows) << c.name;
        }
    }
}

TEST(LetteringGradient, PartsThatMayNotUseIt) {
    // The same rows as "three colours down the rows" above, which do give a gradient, so a refusal
    // here comes from the part or the colours and not from the picture.
    const Art art = block([](std::size_t y, std::size_t) -> std::uint8_t { return y < 5 ? 4 : y < 7 ? 5 : 6; });
    // The initialisers run second colour, outline, outer ring, shadow, fill; the trailing 4 is the
    // fill.
    const LetteringStyle plain{{}, {}, {}, {}, 4};
    const LetteringStyle outlined{{}, LetteringOutline{9, 1}, {}, {}, 4};
    const LetteringStyle shadowed{{}, {}, {}, LetteringShadow{false, 1, 1, 9}, 4};
    struct Case {
        const char* name;
        EntryPart part;
        std::optional<LetteringStyle> colours;
        bool gradient;
    };
    // These parts differ from the default in one property apiece, so a failing case points at its
    // cause.
    EntryPart two_lines, vertical, off;
    two_lines.text = "A\nB";
    vertical.vertical = true;
    off.gradient = false;
    const Case cases[] = {
        {"plain", {}, plain, true},
        {"no colours", {}, std::nullopt, true},
        {"two lines", two_lines, plain, false},
        {"vertical", vertical, plain, false},
        {"gradient off", off, plain, false},
        {"outline", {}, outlined, false},
        {"shadow", {}, shadowed, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lettering_gradient_for_entry(c.part, art.analysis, art.pixels, art.width, art.height, c.colours)
                      .has_value(),
                  c.gradient)
            << c.name;
}

TEST(LetteringGradient, InkPlaneStretchesThePairsOverTheTextRows) {
    const LetteringGradient g{{{1, 2}, {3, 4}, {5, 6}}};
    // A 4 × 10 coverage with text on rows 2 to 6.
    std::vector<std::uint8_t> cov(4 * 10);
    // One covered pixel is enough to make a row a text row.
    for (std::size_t y = 2; y <= 6; ++y) cov[y * 4 + 1] = 200;
    // The phase counts whole periods, not pixels: x / 2 + 1 is odd for columns 0 and 1. A shift by
    // one pixel would split them.
    const std::vector<std::uint8_t> plane = gradient_ink_plane(g, cov, 4, 10, 2, 1);
    ASSERT_EQ(plane.size(), 40u);
    // Pairs by row: t = (y − 2) / 4, the nearest of 0, 1, 2 with halves away from zero.
    const std::size_t pair_of_row[10] = {0, 0, 0, 1, 1, 2, 2, 2, 2, 2};
    // Row 3 has t = 0.25, which times the last index 2 is 0.5 and rounds up to pair 1; row 5 gives
    // 1.5 and pair 2. Rows 0 and 1 lie above the text and keep the first pair, rows 7 to 9 below
    // it keep the last.
    for (std::size_t y = 0; y < 10; ++y) {
        const GradientPair p = g.rows[pair_of_row[y]];
        // Period 2 and phase 1: columns 0 and 1 are odd, 2 and 3 even.
        EXPECT_EQ((std::vector<std::uint8_t>(plane.begin() + y * 4, plane.begin() + y * 4 + 4)),
                  (std::vector<std::uint8_t>{p.odd, p.odd, p.even, p.even}))
            << "row " << y;
    }
    std::vector<std::uint8_t> one_row(4 * 10);
    // With a single text row the first and last text rows coincide and there is no span to stretch
    // over, so all ten rows are expected to take the first pair, {1, 2}.
    one_row[5 * 4] = 128;
    const std::vector<std::uint8_t> flat = gradient_ink_plane(g, one_row, 4, 10, 1, 0);
    EXPECT_EQ(flat, (std::vector<std::uint8_t>{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2,
                                              1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));
    // Coverage of 127 is not text although 128 was above, and without a text row the plane comes
    // back empty.
    EXPECT_TRUE(gradient_ink_plane(g, std::vector<std::uint8_t>(40, 127), 4, 10, 1, 0).empty());
}

// Rows of the base plane as text, '.' for 0 and the letters a, b, c for 1, 2, 3.
std::string rows_of(const std::vector<std::uint8_t>& plane, std::size_t w) {
    std::string s;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        s += plane[i] ? static_cast<char>('a' + plane[i] - 1) : '.';
        // The last row gets its newline too, so expected strings end in one.
        if ((i + 1) % w == 0) s += '\n';
    }
    return s;
}

TEST(LetteringPainting, SweptShadowAtScaleTwoMovesTheSilhouetteOneToFourPixels) {
    std::vector<std::uint8_t> cov(10 * 3), base(10 * 3);
    cov[1 * 10 + 2] = 255;
    paint_lettering_style(cov, base, 10, 3, 2, std::nullopt, std::nullopt, LetteringShadow{true, 2, 0, 3});
    // The offset of 2 at scale 2 reaches 4 pixels: the pixel at column 2 sweeps over columns 3 to
    // 6. Column 2 itself stays 0, as the base holds what lies under the lettering and there is no
    // outline here.
    EXPECT_EQ(rows_of(base, 10), "..........\n...cccc...\n..........\n");
    // Clears the swept shadow, so that the next check sees just the plain one, which lands on
    // column 6 alone.
    std::fill(base.begin(), base.end(), 0);
    paint_lettering_style(cov, base, 10, 3, 2, std::nullopt, std::nullopt, LetteringShadow{false, 2, 0, 3});
    EXPECT_EQ(rows_of(base, 10), "..........\n......c...\n..........\n");
}

TEST(LetteringPainting, OutlineAndOuterRingDilateByTheirScaledWidths) {
    const std::size_t n = 17;
    std::vector<std::uint8_t> cov(n * n), base(n * n);
    cov[8 * n + 8] = 128;
    paint_lettering_style(cov, base, n, n, 2, LetteringOutline{1, 1}, LetteringOutline{2, 2}, std::nullopt);
    for (std::size_t y = 0; y < n; ++y) {
        for (std::size_t x = 0; x < n; ++x) {
            // Distance as the larger of the two axis distances, which makes the rings square. The
            // coordinates are unsigned, so the smaller is always subtracted from the larger to
            // avoid wrapping.
            const std::size_t d = std::max(x > 8 ? x - 8 : 8 - x, y > 8 ? y - 8 : 8 - y);
            // At scale 2 the outline of 1 reaches 2 pixels, and the outer ring of 2 adds 4 more
            // beyond it, up to 6. The outline colour also fills the centre, under the lettering
            // itself.
            const std::uint8_t want = d <= 2 ? 1 : d <= 6 ? 2 : 0;
            EXPECT_EQ(base[y * n + x], want) << x << ", " << y;
        }
    }
    std::vector<std::uint8_t> itself(n * n);
    // A radius of 0 spreads nothing but still turns coverage into a mask: 128 becomes 1.
    itself[8 * n + 8] = 1;
    EXPECT_EQ(dilate_coverage(cov, n, n, 0), itself);
}

TEST(LetteringPixels, GridLinesBetweenLetteringTakeTheLeftColour) {
    // Art 9 × 2: a grid line (8) on the columns 0, 4 and 8 over a panel of 7; lettering 5.
    //   row 0:  8 5 7 5 8 5 7 7 8
    //   row 1:  8 7 7 7 8 7 7 5 8
    std::vector<std::uint8_t> art = {8, 5, 7, 5, 8, 5, 7, 7, 8, 8, 7, 7, 7, 8, 7, 7, 5, 8};
    CellAnalysis a;
    a.w = 9;
    a.h = 2;
    a.boxed = a.grid = true;
    a.background.fill(7);
    a.grid_pattern.fill(7);
    // Marks the first of every four pattern entries as grid line, which puts the lines on columns
    // 0, 4 and 8.
    for (std::size_t r = 0; r < 4; ++r) a.grid_pattern[4 * r] = 8;
    // In row 0 the line at column 4 has a 5 on both sides and becomes 5; in row 1 it lies between
    // panel pixels and becomes 0. Column 8 of row 1 has lettering on its left but nothing on its
    // right, so it becomes 0 as well.
    EXPECT_EQ(lettering_pixels(a, art, 9, Region{0, 0, 9, 2}),
              (std::vector<std::uint8_t>{0, 5, 0, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}));
    // Left of the region's origin nothing is repaired.
    a.x = 5;
    a.w = 4;
    // Columns 3 to 5 of row 0 read 5 8 5. The line at column 4 was filled in above, but now lies
    // left of a.x = 5 and comes out as 0.
    EXPECT_EQ(lettering_pixels(a, art, 9, Region{3, 0, 3, 1}), (std::vector<std::uint8_t>{5, 0, 5}));
}

}  // namespace
}  // namespace vantrel::lettering
