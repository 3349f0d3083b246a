/*
 * Checks how text is cached, measured and laid out in legend rows. The fixture builds a renderer
 * over a test font whose glyphs have round sizes, so that widths and bounds can be worked out by
 * hand. Caching is judged by whether two calls return the same raster handle, and pixels by
 * comparison with a direct call of the rasterizer. Legend widths are then derived from the same
 * text measurements, and a last test runs the renderer over the built-in fonts, where mostly
 * inequalities are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "text_fonts.hpp"
#include "vantrel/text/layout.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::text {
namespace {

using sprites::GlyphShape;
using sprites::LegendItem;
using test::TestFonts;

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer is borrowed from the shared test fonts, so the fixture must not free it. If
        // loading failed, the assertion in SetUp keeps the test body from running and
        // dereferencing null.
        fonts_ = test::test_fonts().get();
        ASSERT_TRUE(fonts_) << test::test_fonts().error();
        boxes_ = std::make_unique<TextRenderer>(std::make_shared<FontChain>(fonts_->boxes));
    }
    const TestFonts* fonts_ = nullptr;
    std::unique_ptr<TextRenderer> boxes_;
};

TEST_F(RendererTest, EqualKeysShareOneRasterAndAnyChangeLaysOutAnew) {
    struct Args { std::string text; std::uint64_t w, h; std::optional<float> cap; std::uint8_t align; bool vertical; };
    const Args base{"Hp", 120, 40, 0.0f, 1, false};
    const TextRaster first = boxes_->raster(base.text, base.w, base.h, base.cap, base.align, base.vertical);
    // This compares the handles, not the pixels: a second call must return the raster already
    // made.
    EXPECT_EQ(boxes_->raster(base.text, base.w, base.h, base.cap, base.align, base.vertical), first);
    ASSERT_EQ(first->size(), 120u * 40u);
    EXPECT_EQ(*first, rasterize_text_boxed("Hp", 120, 40, 1, false, fonts_->boxes, 0.0f));

    // Each row differs from base in one argument only, so a key that left that argument out would
    // return a raster already seen. 0.0f and -0.0f compare equal as floats, so the key has to tell
    // them apart by their bits.
    const Args changed[] = {
        {"Hq", 120, 40, 0.0f, 1, false},
        {"Hp", 121, 40, 0.0f, 1, false},
        {"Hp", 120, 41, 0.0f, 1, false},
        {"Hp", 120, 40, -0.0f, 1, false},
        {"Hp", 120, 40, std::nullopt, 1, false},
        {"Hp", 120, 40, 0.0f, 2, false},
        {"Hp", 120, 40, 0.0f, 1, true},
    };
    // Holding the earlier handles keeps their rasters alive, so a new raster cannot reuse an old
    // address and pass for a repeat.
    std::vector<TextRaster> seen{first};
    for (const auto& a : changed) {
        const TextRaster r = boxes_->raster(a.text, a.w, a.h, a.cap, a.align, a.vertical);
        for (const auto& s : seen) EXPECT_NE(r, s) << a.text << " " << a.w << "x" << a.h;
        seen.push_back(r);
    }
    // One raster for base and seven for the changes; the repeated base call added none.
    EXPECT_EQ(boxes_->cached_rasters(), 8u);

    // A NaN cap height is a key of its own bits.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TextRaster a = boxes_->raster("Hp", 120, 40, nan, 1, false);
    // NaN is unequal to itself, so a key compared by float value would miss here and draw again.
    EXPECT_EQ(boxes_->raster("Hp", 120, 40, nan, 1, false), a);
    EXPECT_NE(boxes_->raster("Hp", 120, 40, -nan, 1, false), a);
    // A tiny box is still exactly its size, all zero.
    const TextRaster tiny = boxes_->raster("Hp", 2, 9, std::nullopt, 0, false);
    EXPECT_EQ(*tiny, std::vector<std::uint8_t>(18, 0));
}

TEST_F(RendererTest, TextWidthIsTheWidestLineAtTheCapHeight) {
    // Cap height 72 is 100 px: H 70, p 60.
    EXPECT_NEAR(boxes_->text_width("H\npH", 72.0f), 130.0f, 1e-3);
    // The empty line after the last break adds no width: the lines are 60 + 70 = 130, 70 and 0.
    EXPECT_NEAR(boxes_->text_width("pH\nH\n", 72.0f), 130.0f, 1e-3);
    EXPECT_EQ(boxes_->text_width("pH\nH\n", 72.0f), boxes_->text_width("pH", 72.0f));
    EXPECT_NEAR(boxes_->text_width("H", 36.0f), 35.0f, 1e-3);
    EXPECT_EQ(boxes_->text_width("", 72.0f), 0.0f);
    const TextRenderer no_h(std::make_shared<FontChain>(fonts_->one));
    EXPECT_EQ(no_h.text_width("xx", 72.0f), 0.0f);
}

TEST_F(RendererTest, VerticalBoundsAreMeasuredAtOneHundredAndScaled) {
    // H reaches 72 above the baseline and p 20 below, at 100 px; cap height 36 halves both.
    EXPECT_EQ(boxes_->vertical_bounds("Hp", 36.0f), (InkBounds{-36.0f, 10.0f}));
    EXPECT_EQ(boxes_->vertical_bounds("   ", 36.0f), (InkBounds{0.0f, 0.0f}));
    EXPECT_EQ(boxes_->vertical_bounds("", 36.0f), (InkBounds{0.0f, 0.0f}));
    // A line break is one more character: boxes.otf draws it as its glyph 0, 70 tall.
    EXPECT_EQ(boxes_->vertical_bounds("p\n", 72.0f), (InkBounds{-70.0f, 20.0f}));
    const TextRenderer no_h(std::make_shared<FontChain>(fonts_->one));
    EXPECT_EQ(no_h.vertical_bounds("x", 72.0f), (InkBounds{0.0f, 0.0f}));
}

TEST_F(RendererTest, LegendItemWidths) {
    const float s = 72.0f;  // text_width at cap height 72 is the advance at 100 px
    const float m = 1.75f * s;
    const LegendItem face{LegendItem::Glyph{"A", GlyphShape{GlyphShape::Face{}}, {}, {}}};
    const LegendItem word{LegendItem::Text{"HpH"}};
    const LegendItem gap{LegendItem::Gap{1.5f}};
    const LegendItem pad{LegendItem::Glyph{"", GlyphShape{GlyphShape::DPad{}}, {}, {}}};

    const std::vector<LegendItem> row{face, word, face, gap, pad, face};
    // Here s is 72 and m is 126, so the last mark is 126 + 10.8 = 136.8 wide, and the first, which
    // a word follows, is 14.4 wider.
    const auto w = layout_item_widths(row, s, m, *boxes_);
    ASSERT_EQ(w.size(), row.size());
    EXPECT_NEAR(w[1], 200.0f, 1e-3);
    EXPECT_EQ(w[3], 1.5f * s);
    // Followed by a word, a mark is 0.20 × s wider than followed by a gap, a mark or nothing.
    EXPECT_NEAR(w[0] - w[2], 0.20f * s, 1e-4);
    EXPECT_EQ(w[2], w[4]);
    EXPECT_EQ(w[2], w[5]);
    EXPECT_FLOAT_EQ(w[5], m + 0.15f * s);

    // The pill carries its label: at least 1.3 × m, wider when the label needs it.
    const auto pill = [&](std::string label) {
        const std::vector<LegendItem> items{LegendItem{LegendItem::Glyph{label, GlyphShape{GlyphShape::Pill{}}, {}, {}}}};
        return layout_item_widths(items, s, m, *boxes_)[0];
    };
    EXPECT_FLOAT_EQ(pill(""), 1.3f * m + 0.15f * s);
    const std::string label = "HHHH";
    // The label is measured at cap height 0.42 × 126 = 52.92, giving 280 × 52.92 / 72 = 205.8.
    // With 69.3 of padding that is 275.1, above the minimum of 163.8.
    EXPECT_FLOAT_EQ(pill(label), 0.55f * m + boxes_->text_width(label, 0.42f * m) + 0.15f * s);
    EXPECT_GT(pill(label), pill(""));
}

TEST(RendererBuiltin, DrawsWithMplus2) {
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    const TextRenderer r(std::make_shared<FontChain>(*chain));
    const TextRaster raster = r.raster("Press A to start", 300, 40, 20.0f, 1, false);
    ASSERT_EQ(raster->size(), 300u * 40u);
    EXPECT_NE(std::count(raster->begin(), raster->end(), 0), 300 * 40);
    EXPECT_GT(r.text_width("Press A", 20.0f), 0.0f);
    const InkBounds b = r.vertical_bounds("Hp", 20.0f);
    // Cap height is the height of H, so the top is exact in this font too, while the depth of p
    // depends on the font.
    EXPECT_FLOAT_EQ(b.top, -20.0f);
    EXPECT_GT(b.bottom, 0.0f);
}

}  // namespace
}  // namespace vantrel::text
