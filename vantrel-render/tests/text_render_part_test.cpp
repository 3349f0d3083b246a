/*
 * Checks render_part, which draws a new text over a region of palette-indexed art at a whole
 * multiple of its size. Tests have draw_lettering make art with a known fill, outline, shadow and
 * backdrop, set a few fields of an EntryPart and inspect the result: area, coverage of the text,
 * base of palette indices beneath it, ink index and ink plane. Expected planes are rebuilt with
 * rasterize_text or outline_masks, or read off the art, instead of being stored. At multiple s,
 * output pixel (x, y) belongs to art pixel (x / s, y / s). The last test also puts art and part
 * together through a palette and writes a picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "text_fonts.hpp"
#include "vantrel/lettering/analysis.hpp"
#include "vantrel/lettering/painting.hpp"
#include "vantrel/lettering/style.hpp"
#include "vantrel/testkit/lettering_art.hpp"
#include "vantrel/text/layout.hpp"
#include "vantrel/text/render_part.hpp"

namespace vantrel::text {
namespace {

using lettering::EntryPart;
using testkit::BackdropKind;
using testkit::DrawnRing;
using testkit::DrawnShadow;
using testkit::LetteringSpec;

class RenderPartTest : public ::testing::Test {
protected:
    void SetUp() override {
        fonts_ = test::test_fonts().get();
        ASSERT_TRUE(fonts_) << test::test_fonts().error();
    }
    // Dereferences fonts_, so it may be called only after SetUp has succeeded.
    const FontChain& boxes() const { return fonts_->boxes; }
    const test::TestFonts* fonts_ = nullptr;
};

// Sets only style and backdrop; text, stroke and margin keep the defaults of LetteringSpec.
testkit::LetteringArt lettering(const testkit::DrawnStyle& style, testkit::LetteringBackdrop backdrop = {}) {
    LetteringSpec spec;
    spec.style = style;
    spec.backdrop = backdrop;
    return testkit::draw_lettering(spec);
}

// The other fields keep their defaults, so each test shows just the settings it depends on.
EntryPart part_with(std::string text) {
    EntryPart p;
    p.text = std::move(text);
    return p;
}

// Also true for an empty vector, so a false result proves that there are bytes and that some are
// set.
bool all_zero(const std::vector<std::uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; });
}

TEST_F(RenderPartTest, ARegionOutsideTheArtGivesNone) {
    const auto art = lettering({5, {}, {}, {}});
    EntryPart p = part_with("HH");
    // x is the first column past the right edge, so the region shares no pixel with the art.
    p.region = lettering::PixelRect{static_cast<std::uint16_t>(art.width), 0, 4, 4};
    EXPECT_FALSE(render_part(p, art.pixels, art.width, art.height, boxes(), 1, std::nullopt));
    p.region = lettering::PixelRect{4, 4, 1000, 1000};
    const auto clipped = render_part(p, art.pixels, art.width, art.height, boxes(), 2, std::nullopt);
    ASSERT_TRUE(clipped);
    // A region that only sticks out is cut to the art, and the area is in output pixels: the
    // corner (4, 4) becomes (8, 8) at multiple 2.
    EXPECT_EQ(clipped->part.area, (PartArea{8, 8, static_cast<std::uint16_t>((art.width - 4) * 2),
                                            static_cast<std::uint16_t>((art.height - 4) * 2)}));
}

TEST_F(RenderPartTest, AnEmptyTextOnABoxErasesTheLettering) {
    const auto art = lettering({5, DrawnRing{9, 1}, {}, {}}, {BackdropKind::Solid, 7, 0});
    const auto r = render_part(part_with(""), art.pixels, art.width, art.height, boxes(), 2, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(all_zero(*r->part.coverage));
    // At multiple 2 the base has 2 × 2 = 4 bytes per art pixel. All of them being 7 means that
    // both the fill 5 and the outline 9 were painted over.
    EXPECT_EQ(*r->part.base, std::vector<std::uint8_t>(art.width * art.height * 4, 7));
    EXPECT_EQ(r->size, 0.0f);
}

// The coverage plane holds the text raster at its place: with `layout` cell the text box is the
// whole region, and the raster is the box less the shadow's margins and the pad on every side.
TEST_F(RenderPartTest, TheRasterLeavesRoomForShadowAndPad) {
    struct Case {
        const char* name;
        testkit::DrawnStyle style;
        lettering::ShadowSpec shadow;
        std::uint64_t multiple;
        std::size_t narrower, left;  // px less than the box at the multiple; px from its left
    };
    const testkit::DrawnStyle outlined{5, DrawnRing{9, 1}, {}, {}}, flat{5, {}, {}, {}};
    // A shadow of 2 art pixels takes 2 × 3 = 6 px on the side it falls on, and the pad of 2 px
    // comes off both sides, 10 in all. With (2, 2) the raster starts after the pad, at 2; with
    // (-2, -2) the shadow lies to the top left and the start moves to 6 + 2 = 8.
    const Case cases[] = {
        // The outline is drawn with a shadow: pad = 1 × 3 − 1.
        {"shadow (2, 2) at 3", outlined, lettering::ShadowSpec::offset(2, 2), 3, 6 + 2 * 2, 2},
        {"shadow (-2, -2) at 3", outlined, lettering::ShadowSpec::offset(-2, -2), 3, 6 + 2 * 2, 6 + 2},
        // No outline in use and no shadow on a region that is not boxed: pad = s − 1.
        {"plain outline at 1", flat, lettering::ShadowSpec::found(), 1, 0, 0},
        {"plain outline at 4", flat, lettering::ShadowSpec::found(), 4, 2 * 3, 3},
    };
    for (const Case& c : cases) {
        const auto art = lettering(c.style);
        EntryPart p = part_with("HH");
        p.layout = lettering::PartLayout::Cell;
        p.shadow = c.shadow;
        const auto r = render_part(p, art.pixels, art.width, art.height, boxes(), c.multiple, std::nullopt);
        ASSERT_TRUE(r) << c.name;
        const std::size_t s = c.multiple, W = art.width * s, H = art.height * s;
        const auto a = lettering::analyse_cells(p, art.pixels, art.width, art.height);
        // The cap height is three quarters of the old lettering's ink height, at the multiple: 20
        // rows at 3 give 20 × 0.75 × 3 = 45 px.
        const float cap = static_cast<float>(a->ink_box->y1 - a->ink_box->y0) * 0.75f * static_cast<float>(s);
        const std::size_t aw = W - c.narrower, ah = H - c.narrower;
        // Repeats the call that render_part has to match: align 1, horizontal, steady baseline and
        // no maximum size. A change to those choices there must be made here too.
        const RasterizedText raster = rasterize_text("HH", aw, ah, 1, false, boxes(), cap, 1.0f, std::nullopt, true);
        ASSERT_FALSE(all_zero(raster.coverage)) << c.name;
        std::vector<std::uint8_t> want(W * H);
        // Copies the raster row by row into a blank plane of the whole region. One inset serves
        // for top and left because the shadows have equal x and y offsets; at an inset of 8,
        // raster pixel (0, 0) lands on (8, 8).
        for (std::size_t y = 0; y < ah; ++y)
            std::copy_n(raster.coverage.begin() + static_cast<std::ptrdiff_t>(y * aw), aw,
                        want.begin() + static_cast<std::ptrdiff_t>((y + c.left) * W + c.left));
        EXPECT_EQ(*r->part.coverage, want) << c.name;
        EXPECT_EQ(r->size, raster.size) << c.name;
    }
}

// A one-pixel outline is no decoration: the text gets a plain ring of the outline index, the
// coverage dilated by the multiple, unless the part's outline is off.
TEST_F(RenderPartTest, AThinOutlineBecomesAPlainRing) {
    const auto art = lettering({5, DrawnRing{9, 1}, {}, {}});
    for (const bool outline : {true, false}) {
        EntryPart p = part_with("HH");
        p.outline = outline;
        const auto r = render_part(p, art.pixels, art.width, art.height, boxes(), 2, std::nullopt);
        ASSERT_TRUE(r);
        const std::size_t W = art.width * 2, H = art.height * 2;
        // The ring is built from the coverage that render_part returned, so this pins the ring to
        // the text wherever the text was placed. The radius 2 is the 1 px outline times the
        // multiple.
        std::vector<std::uint8_t> want = outline_masks(*r->part.coverage, W, H, 2, 128);
        // Turns the mask into palette indices: 9 on the ring and 0 elsewhere, or 0 throughout when
        // the part's outline is off.
        for (auto& b : want) b = outline && b ? 9 : 0;
        // With blank coverage the mask would be blank as well, and the comparison below would hold
        // for no text at all.
        EXPECT_FALSE(all_zero(*r->part.coverage));
        EXPECT_EQ(*r->part.base, want) << "outline " << outline;
        EXPECT_EQ(r->part.ink_index, 5);
    }
}

TEST_F(RenderPartTest, GridDotsShowThroughTheText) {
    const auto art = lettering({5, {}, {}, {}}, {BackdropKind::DotGrid, 7, 8});
    EntryPart p = part_with("HH");
    p.backdrop = lettering::Backdrop::Grid;
    p.layout = lettering::PartLayout::Cell;
    const auto r = render_part(p, art.pixels, art.width, art.height, boxes(), 2, std::nullopt);
    ASSERT_TRUE(r);
    std::size_t dots_in_text = 0;
    const std::size_t W = art.width * 2;
    for (std::size_t y = 0; y < art.height * 2; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            // Maps the output pixel back to the art: (5, 3) belongs to art pixel (2, 1). Each dot
            // of index 8 thus fills a 2 × 2 block, and the other pixels are skipped.
            if (art.pixels[(y / 2) * art.width + x / 2] != 8) continue;
            EXPECT_EQ((*r->part.coverage)[y * W + x], 0) << x << ", " << y;
            EXPECT_EQ((*r->part.base)[y * W + x], 8) << x << ", " << y;
            // Inside the letters: a neighbour outside the dot is covered.
            if (x + 2 < W && (*r->part.coverage)[y * W + x + 2] == 255) ++dots_in_text;
        }
    }
    // Without this, a text that missed the dots altogether would pass.
    EXPECT_GT(dots_in_text, 0u);
    EXPECT_EQ(r->part.ink_index, 5);
}

TEST_F(RenderPartTest, AnInkPlaneOnlyForOneHorizontalLineWithoutOutlineOrShadow) {
    // Strokes 5 px thick (35 rows) whose rows run through colours by `colour(row)`.
    const auto banded = [](std::optional<DrawnRing> ring, auto colour) {
        LetteringSpec spec;
        spec.stroke = 5;
        spec.style = {5, ring, {}, {}};
        testkit::LetteringArt art = testkit::draw_lettering(spec);
        // Recolours stroke pixels only, so a ring keeps its index. k / width is the pixel's row,
        // and taking off the margin makes the first row of the letters row 0.
        for (std::size_t k = 0; k < art.pixels.size(); ++k)
            if (art.strokes[k]) art.pixels[k] = colour(k / art.width - spec.margin);
        return art;
    };
    // Three bands over the 35 rows: 20 for rows 0 to 11, 21 for 12 to 23 and 22 for 24 to 34.
    const testkit::LetteringArt graded =
        banded(std::nullopt, [](std::size_t row) { return static_cast<std::uint8_t>(20 + row / 12); });
    struct Case {
        const char* name;
        EntryPart part;
        bool ink_plane;
    };
    EntryPart two_lines = part_with("H\nH"), vertical = part_with("HH"), off = part_with("HH"), shadow = part_with("HH");
    vertical.vertical = true;
    off.gradient = false;
    shadow.shadow = lettering::ShadowSpec::offset(1, 1);
    // Every case uses the same graded art, and each later one departs from the first in a single
    // setting, so that setting alone must account for the missing plane.
    const Case cases[] = {
        {"one line", part_with("HH"), true},
        {"two lines", two_lines, false},
        {"vertical", vertical, false},
        {"gradient off", off, false},
        {"a shadow", shadow, false},
    };
    for (const Case& c : cases) {
        const auto r = render_part(c.part, graded.pixels, graded.width, graded.height, boxes(), 2, std::nullopt);
        ASSERT_TRUE(r) << c.name;
        // One ink for the whole text is reported as an empty plane behind a valid pointer, not as
        // a null pointer.
        EXPECT_EQ(r->part.ink_plane->empty(), !c.ink_plane) << c.name;
        if (c.ink_plane) {
            // One index per output pixel: 2 × 2 for each art pixel.
            EXPECT_EQ(r->part.ink_plane->size(), graded.width * graded.height * 4) << c.name;
        }
    }
    // A found outline keeps one ink too: a fill of 5 with a first row of 20 and a last of 22
    // inside a ring of 9, which the stroke gradient alone would follow.
    const testkit::LetteringArt ringed = banded(DrawnRing{9, 1}, [](std::size_t row) -> std::uint8_t {
        // Row 34 is the last of the 35 stroke rows.
        return row == 0 ? 20 : row == 34 ? 22 : 5;
    });
    const auto a = lettering::analyse_cells(part_with("HH"), ringed.pixels, ringed.width, ringed.height);
    // Both the gradient and the outline must really be found in this art; otherwise the empty
    // plane below would say nothing about which of them wins.
    ASSERT_TRUE(lettering::detect_stroke_gradient(*a, ringed.pixels, ringed.width, ringed.height));
    ASSERT_TRUE(lettering::detect_lettering_style(ringed.pixels, ringed.width, ringed.height)->outline);
    const auto r = render_part(part_with("HH"), ringed.pixels, ringed.width, ringed.height, boxes(), 1, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->part.ink_plane->empty());
}

// A part drawn over its art, written as a PPM picture for review: 
// <build>/vantrel-render/tests/lettering_part.ppm.
TEST(RenderPartPicture, WritesAPartOverItsArt) {
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    LetteringSpec spec;
    spec.text = "NOTE";
    spec.style = {5, DrawnRing{9, 1}, {}, DrawnShadow{false, 1, 1, 3}};
    spec.backdrop = {BackdropKind::Dither, 7, 8};
    spec.frame = 9;
    const auto art = testkit::draw_lettering(spec);
    const std::uint64_t s = 3;
    EntryPart part = part_with("Next stop");
    // Inside the frame, so that the border shows the dither.
    part.region = lettering::PixelRect{1, 1, static_cast<std::uint16_t>(art.width - 2), static_cast<std::uint16_t>(art.height - 2)};
    const auto r = render_part(part, art.pixels, art.width, art.height, *chain, s, std::nullopt);
    ASSERT_TRUE(r);

    std::array<std::uint32_t, 256> palette{};
    // Packs blue into the low byte, red into bits 8 to 15 and green into bits 16 to 23: (250, 240,
    // 120) becomes 0xF0FA78. The unpacking into the canvas below must use the same shifts.
    const auto word = [](std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
        return std::uint32_t{b8} | std::uint32_t{r8} << 8 | std::uint32_t{g8} << 16;
    };
    // Entries that are not set stay 0, so an unexpected index would show up as black in the
    // picture.
    palette[3] = word(40, 40, 60);
    palette[5] = word(250, 240, 120);
    palette[7] = word(30, 70, 140);
    palette[8] = word(40, 90, 170);
    palette[9] = word(10, 10, 20);
    const std::size_t W = art.width * s, H = art.height * s;
    std::vector<std::uint8_t> canvas(W * H * 4);
    const PartArea& area = r->part.area;
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            // The region starts at art pixel (1, 1), so the area starts at (3, 3) and a border of
            // 3 px of art is drawn around it.
            if (x >= area.x && x < std::size_t{area.x} + area.w && y >= area.y && y < std::size_t{area.y} + area.h)
                continue;  // the slot drawing leaves the art under its parts out
            const std::uint8_t i = art.pixels[(y / s) * art.width + x / s];
            const std::uint32_t p = palette[i];
            std::uint8_t* out = &canvas[(y * W + x) * 4];
            out[0] = static_cast<std::uint8_t>(p >> 8);
            out[1] = static_cast<std::uint8_t>(p >> 16);
            out[2] = static_cast<std::uint8_t>(p);
            // Index 0 is transparent; the others are opaque.
            out[3] = i ? 255 : 0;
        }
    }
    const TranslatedPart parts[] = {r->part};
    // Has to follow the loop, which left the bytes of the area at zero: what appears there comes
    // from this call alone.
    draw_parts(parts, palette, 0, 0, canvas, W, 0, {0, 0, W, H});

    // P6 is the binary PPM form: a text header, then three bytes per pixel without alpha, which is
    // why the canvas is blended first.
    std::string ppm = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    std::size_t inked = 0;
    for (std::size_t k = 0; k < W * H; ++k) {
        const std::uint8_t* p = &canvas[k * 4];
        // Transparent pixels over a mid grey.
        for (int c = 0; c < 3; ++c) ppm += static_cast<char>((p[c] * p[3] + 128 * (255 - p[3])) / 255);
        // Matches palette entry 5 exactly, so edge pixels mixed with another colour do not count.
        if (p[0] == 250 && p[1] == 240 && p[2] == 120) ++inked;
    }
    // Written before the checks below, so the picture can be looked at even when they fail. The
    // path is relative to the working directory.
    std::ofstream("lettering_part.ppm", std::ios::binary) << ppm;
    EXPECT_GT(inked, 100u);
    EXPECT_EQ(r->part.ink_index, 5);
}

}  // namespace
}  // namespace vantrel::text
