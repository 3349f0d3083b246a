// Legends (layout, glyph passes, colours, the GPU form's groups) and text widgets, drawn with
// the text tests' fixture fonts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "screen_fonts.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/legend.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/paper_art.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {
namespace {

using Px = std::array<std::uint8_t, 4>;

// Every glyph an ink box of coverage 128, 10 px wide and 12 high on the baseline.
class HalfInkFont final : public text::TextFont {
public:
    // The two metrics span exactly one size, 0.8 above and 0.2 below the baseline.
    text::LineMetrics line_metrics(float size) const override { return {0.8f * size, -0.2f * size}; }
    text::GlyphRaster rasterize_glyph(char32_t, float) const override {
        text::GlyphRaster g;
        g.width = 10;
        g.height = 12;
        // 120 = 10 × 12 bytes, one per pixel. With an advance of 12 the boxes of neighbouring
        // glyphs stay 2 px apart, so no pixel is blended twice and a single expected colour holds
        // for all the ink.
        g.coverage.assign(120, 128);
        g.advance = 12.0f;
        return g;
    }
    // Has to stay equal to the advance of the raster above, or measured widths would disagree with
    // where glyphs are drawn.
    float char_advance(char32_t, float) const override { return 12.0f; }
};

class Legends : public testing::Test {
protected:
    void SetUp() override {
        fonts_ = text::test::test_fonts().get();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may
        // dereference renderer_ without a check of their own.
        ASSERT_TRUE(fonts_) << text::test::test_fonts().error();
        renderer_ = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(fonts_->boxes));
    }

    // Runs the recording form of a legend, which collects groups of points with a coverage and one
    // colour per group instead of touching a canvas. Text is white. Bit 0 of the background turns
    // the plate on and its colour starts at bit 8, so a background of 0 draws no plate.
    LegendSink records(const std::vector<LegendItem>& items, float size, std::uint8_t align, std::uint32_t background,
                       LegendBox box, std::uint64_t w = 640, std::uint64_t h = 480) const {
        LegendSink sink{w, h, {}};
        push_legend_records(items, size, align, 0xFFFFFF, background, *renderer_, box, sink);
        return sink;
    }

    const text::test::TestFonts* fonts_ = nullptr;
    std::shared_ptr<const text::TextRenderer> renderer_;
};

// Bounding box of a group's points with exclusive right and bottom edges. It starts inverted, with
// the largest minimum and a maximum of 0, so a group without points would give a meaningless box;
// callers pass groups that went through filled().
CanvasRect extent(const BlendGroup& g) {
    CanvasRect r{~std::size_t{0}, ~std::size_t{0}, 0, 0};
    for (const auto& p : g.points) {
        r.x0 = std::min<std::size_t>(r.x0, p.x);
        r.y0 = std::min<std::size_t>(r.y0, p.y);
        r.x1 = std::max<std::size_t>(r.x1, p.x + 1);
        r.y1 = std::max<std::size_t>(r.y1, p.y + 1);
    }
    return r;
}

// Keeps the drawing order, which the tests rely on when they pick groups by position. The pointers
// refer into sink.groups, so the sink has to outlive them and its groups must not change
// meanwhile.
std::vector<const BlendGroup*> filled(const LegendSink& sink) {
    std::vector<const BlendGroup*> v;
    for (const auto& g : sink.groups)
        if (!g.points.empty()) v.push_back(&g);
    return v;
}

// A body of grey 100 gives the outer disc the shade 45, which tells it apart from the fill (100),
// the red ink and white text (255).
LegendItem face(std::string label = "") {
    return {LegendItem::Glyph{std::move(label), {GlyphShape::Face{}}, {100, 100, 100}, {255, 0, 0}}};
}

// Stands for no size given: as the largest float it leaves the box height to decide, s = height ÷
// 1.75.
constexpr float kNoSize = std::numeric_limits<float>::max();

TEST_F(Legends, WithoutASizeTheBoxHeightSetsIt) {
    // s = 24 ÷ 1.75 = 13.714…, so L = 24: the face's outer disc fills the 24-pixel line box.
    const auto sink = records({face()}, kNoSize, 0, 0, {100, 50, 400, 74});
    const auto groups = filled(sink);
    ASSERT_EQ(groups.size(), 2u);  // the dark disc and the fill disc
    EXPECT_EQ(extent(*groups[0]), (CanvasRect{100, 50, 124, 74}));
    EXPECT_EQ(groups[0]->colour.r, 45);  // round(0.45 × 100)
}

TEST_F(Legends, ARowTooWideShrinksOnceProportionally) {
    // A gap of 10 at s0 = 13.714 is 137 wide in a box of 50: s becomes 5, the plate
    // (total + 1.2 s) 56 wide from 100 − 3, its half height min(0.62 × 8.75, 12).
    const auto sink = records({{LegendItem::Gap{10.0f}}}, kNoSize, 1, 0x14141401, {100, 0, 150, 24});
    const auto groups = filled(sink);
    ASSERT_EQ(groups.size(), 1u);
    // The row shrinks by 50 ÷ 137.14, and 13.714 × 0.3646 is 5. Vertically, 12 ± 0.62 × 8.75 runs
    // from 6.575 to 17.425, which touches rows 6 to 17 and so gives the edges 6 and 18.
    EXPECT_EQ(extent(*groups[0]), (CanvasRect{97, 6, 153, 18}));
    // Centre or right alignment never moves the row left of x0.
    for (const std::uint8_t align : {1, 2}) {
        const auto row = records({{LegendItem::Gap{1.0f}}}, 10.0f, align, 0x01, {100, 0, 150, 24});
        const auto g = filled(row);
        ASSERT_EQ(g.size(), 1u);
        const std::size_t start = align == 1 ? 120 : 140;  // (50 − 10) ÷ 2 or 50 − 10
        // The plate is 1.2 × s wider than the row, half of it on either side: 0.6 × 10 = 6 px. It
        // therefore begins at 114 when centred and at 134 when aligned right.
        EXPECT_EQ(extent(*g[0]).x0, start - 6) << int(align);
    }
}

TEST_F(Legends, NoItemsStillDrawAPlate) {
    const auto sink = records({}, 10.0f, 0, 0x336699 << 8 | 1, {100, 0, 300, 40});
    const auto groups = filled(sink);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(extent(*groups[0]).x0, 94u);  // 1.2 × s = 12 wide around x0
    EXPECT_EQ(extent(*groups[0]).x1, 106u);
    // Red comes from the lowest byte of 0x336699 and blue from the highest, so the background
    // colour is packed with red first, at bits 8–15 of the whole word.
    EXPECT_EQ(groups[0]->colour.r, 0x99);
    EXPECT_EQ(groups[0]->colour.b, 0x33);
}

TEST_F(Legends, SpaceAfterAGlyphDependsOnWhatFollows) {
    // A face, then nothing, a gap or a word, then a face whose dark disc shows where it
    // starts: 0.35 × s of space follows the first only when a word comes next.
    const float s = 10.0f, L = 17.5f;
    // Measured with the renderer that lays out the row, so the expected start follows the fixture
    // font and needs no fixed width.
    const float word = renderer_->text_width("H", s);
    struct Case {
        std::vector<LegendItem> items;
        float start;
    };
    // With s = 10 the first two rows start the last face at 17.5 + 1.5 = 19. In the third, 3.5 px
    // precede the word and nothing is added between the word and the face after it.
    const Case cases[] = {
        {{face(), face()}, L + 0.15f * s},
        {{face(), {LegendItem::Gap{0.0f}}, face()}, L + 0.15f * s},
        {{face(), {LegendItem::Text{"H"}}, face()}, L + 0.35f * s + word},
    };
    for (const auto& c : cases) {
        const auto sink = records(c.items, s, 0, 0, {0, 0, 400, 40});
        const auto groups = filled(sink);
        // The groups come in drawing order, so the last one with the dark shade 45 is the outer
        // disc of the second face.
        const BlendGroup* last_dark = nullptr;
        for (const auto* g : groups)
            if (g->colour.r == 45) last_dark = g;
        ASSERT_NE(last_dark, nullptr);
        // The first pixel touched is the one that contains the fractional start, hence the floor.
        EXPECT_EQ(extent(*last_dark).x0, static_cast<std::size_t>(std::floor(c.start))) << c.items.size();
    }
}

TEST_F(Legends, ADPadLightsItsLitArrowsAndIgnoresALabel) {
    const LegendItem pad{LegendItem::Glyph{
        "H", {GlyphShape::DPad{{ArrowState::Dim, ArrowState::Dim, ArrowState::Lit, ArrowState::Lit}}}, {100, 100, 100},
        {255, 0, 0}}};
    // A box height of 42 gives s = 24 and L = 42, so the pad fills the box and its centre is at
    // 21, 21. If the label were drawn, the count below would exceed six.
    const auto sink = records({pad}, kNoSize, 0, 0, {0, 0, 400, 42});
    const auto groups = filled(sink);
    // The dark cross, the fill cross, then up, down, left, right; no label.
    ASSERT_EQ(groups.size(), 6u);
    const float cx = 21.0f, cy = 21.0f;  // L = 42
    // For a body of grey 100 a dim arrow is grey 60, while a lit one takes the glyph's ink. The
    // states are listed in the order up, down, left, right, the same as groups 2 to 5.
    const Rgb dim{60, 60, 60}, ink{255, 0, 0};
    const auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    const CanvasRect up = extent(*groups[2]), down = extent(*groups[3]), left = extent(*groups[4]), right = extent(*groups[5]);
    EXPECT_TRUE(same(groups[2]->colour, dim) && same(groups[3]->colour, dim));
    EXPECT_TRUE(same(groups[4]->colour, ink) && same(groups[5]->colour, ink));
    // Right and bottom edges are exclusive, so these four comparisons require each arrow to lie
    // entirely on its own side of the centre.
    EXPECT_LT(static_cast<float>(up.y1), cy);
    EXPECT_GT(static_cast<float>(down.y0), cy);
    EXPECT_LT(static_cast<float>(left.x1), cx);
    EXPECT_GT(static_cast<float>(right.x0), cx);
}

TEST_F(Legends, BlendTakesCoverageAsAlphaOnlyOverTransparentPixels) {
    std::vector<std::uint8_t> canvas{0, 0, 0, 0, 100, 100, 100, 255, 10, 20, 30, 200, 1, 2, 3, 0};
    const ComposeTarget t{{0, 0, 3, 1}, 4, 1, 1, 0};
    // White at coverage 128 of 255 meets four cases. A pixel of alpha 0 takes the colour whole
    // with alpha 128. Opaque grey 100 moves about halfway, to 177, and alpha 200 stays 200 while
    // its colour still mixes. The pixel at x = 3 is outside the clip, whose right edge is
    // exclusive, and keeps its bytes.
    for (std::size_t x = 0; x < 4; ++x) blend(t, canvas, x, 0, {255, 255, 255}, 128);
    EXPECT_EQ(canvas, (std::vector<std::uint8_t>{255, 255, 255, 128, 177, 177, 177, 255, 132, 137, 142, 200, 1, 2, 3, 0}));
}

TEST_F(Legends, WordsAreWhiteWithoutAPaletteAndBlackForColourZero) {
    auto bank = testkit::screen_bank({renderer_, nullptr, nullptr}, 1, false);
    struct Case {
        std::uint8_t palette, colour;
        Px ink;
    };
    // Palette 4 is not set in this layer, so colour 9 has nothing to look up and the word is
    // white. Palette 1 is set, yet its colour 0 gives black rather than the stored value.
    const Case cases[] = {{4, 9, {255, 255, 255, 255}}, {1, 0, {0, 0, 0, 255}}};
    for (const auto& c : cases) {
        SpriteLayer l;
        l.palettes[1].set = 1;
        // A value that is neither white nor black, so reading the palette in either case would
        // show up as a wrong ink.
        l.palettes[1].colours.fill(0x123456);
        TextStyle style;
        style.palette = c.palette;
        style.colour = c.colour;
        style.size = 30.0f;
        l.push_widget(0, {0, 0, 200, 60}, WidgetKind{WidgetKind::Legend{style, {{LegendItem::Text{"H"}}}}});
        auto canvas = l.new_canvas();
        compose_full(l, *bank, canvas);
        // Edge pixels over the empty canvas have a partial alpha and are passed over. The count
        // shows that enough fully covered pixels were compared, since the loop would also pass on
        // a blank canvas.
        std::size_t full = 0;
        for (std::size_t i = 0; i < canvas.size(); i += 4)
            if (canvas[i + 3] == 255) {
                ++full;
                ASSERT_EQ((Px{canvas[i], canvas[i + 1], canvas[i + 2], canvas[i + 3]}), c.ink);
            }
        EXPECT_GT(full, 100u);
    }
}

TEST_F(Legends, ANaNGapNeverComparesEqual) {
    const std::vector<LegendItem> nan{{LegendItem::Gap{std::numeric_limits<float>::quiet_NaN()}}};
    const std::vector<LegendItem> a{face("A"), {LegendItem::Text{"x"}}};
    auto b = a;
    // NaN differs from itself, so even a list compared with itself counts as changed when it holds
    // such a gap.
    EXPECT_FALSE(legend_items_equal(nan, nan, 1));
    EXPECT_TRUE(legend_items_equal(a, b, 2));
    std::get<LegendItem::Glyph>(b[0].value).ink.g = 1;
    EXPECT_FALSE(legend_items_equal(a, b, 2));
    // The last argument says how many leading items to compare. With 0 nothing is compared, so
    // lists that differ in their first item still count as equal.
    EXPECT_TRUE(legend_items_equal(a, b, 0));
    const LegendItem lit{LegendItem::Glyph{"", {GlyphShape::DPad{{ArrowState::Lit}}}, {}, {}}};
    const LegendItem dim{LegendItem::Glyph{"", {GlyphShape::DPad{}}, {}, {}}};
    EXPECT_FALSE(legend_items_equal(std::vector{lit}, std::vector{dim}, 1));
}

TEST_F(Legends, ReplayingTheGroupsGivesTheDrawnPixelsInsideTheClip) {
    const auto screen = testkit::synth_screens({renderer_, nullptr, nullptr}, {37}, "widgets")[1];  // s 2
    std::mt19937 rng(7);
    const std::size_t w = screen.layer.canvas_width(), h = screen.layer.canvas_height();
    std::vector<std::uint8_t> base(w * h * 4);
    // About a quarter of the bytes are forced to 0, so many pixels have alpha 0 and both branches
    // of blend are exercised.
    for (auto& b : base) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    for (const auto& widget : screen.layer.widgets) {
        const auto* legend = std::get_if<WidgetKind::Legend>(&widget.kind.value);
        if (!legend) continue;
        // A widget's box is x, y, width and height in layer units, while LegendBox holds two
        // corners in canvas pixels, hence the sums and the factor of 2.
        const LegendBox box{static_cast<std::uint64_t>(widget.box[0] * 2 + 18), static_cast<std::uint64_t>(widget.box[1] * 2),
                            static_cast<std::uint64_t>((widget.box[0] + widget.box[2]) * 2 + 18),
                            static_cast<std::uint64_t>((widget.box[1] + widget.box[3]) * 2)};
        LegendSink sink{w, h, {}};
        // Recorded once for the whole canvas and then replayed under four clips; blend applies the
        // clip during the replay.
        push_legend_records(legend->items, kNoSize, 1, 0x30A0F0, 0x80402001, *renderer_, box, sink);
        for (int k = 0; k < 4; ++k) {
            // The two random ends may be equal, which gives an empty clip. Both paths then have to
            // leave the base untouched.
            std::size_t x0 = rng() % w, x1 = rng() % w, y0 = rng() % h, y1 = rng() % h;
            if (x0 > x1) std::swap(x0, x1);
            if (y0 > y1) std::swap(y0, y1);
            const ComposeTarget t{{x0, y0, x1, y1}, w, h, 2, 0};
            auto drawn = base, replayed = base;
            draw_legend(legend->items, kNoSize, 1, 0x30A0F0, 0x80402001, *renderer_, box, t, drawn);
            // The groups have to be replayed in recorded order, because overlapping shapes blend
            // over one another and another order would give other bytes.
            for (const auto& g : sink.groups)
                for (const auto& p : g.points) blend(t, replayed, p.x, p.y, g.colour, p.coverage);
            ASSERT_EQ(drawn, replayed);
        }
    }
}

TEST_F(Legends, EveryPixelGetsTheBlendOfItsOwnCoverageAtAnySize) {
    // The canvas passes skip the pixels far outside a shape and lay those far inside it as
    // whole rows; the groups are computed pixel by pixel. From shapes a few pixels across to
    // those of a tall box, over random pixels, clipped anywhere, both must give the same bytes.
    const std::vector<LegendItem> items{
        face("A"),
        {LegendItem::Text{"Ho"}},
        {LegendItem::Glyph{"LB", {GlyphShape::Pill{}}, {90, 90, 100}, {250, 250, 250}}},
        {LegendItem::Glyph{"", {GlyphShape::DPad{{ArrowState::Lit, ArrowState::Dim, ArrowState::Lit, ArrowState::Dim}}},
                           {120, 120, 130}, {255, 220, 0}}},
        {LegendItem::Gap{0.5f}},
        {LegendItem::Glyph{"L", {GlyphShape::Stick{}}, {70, 70, 80}, {255, 255, 255}}},
    };
    struct Case {
        LegendBox box;
        float size;
        std::uint8_t align;
    };
    const Case cases[] = {
        {{3, 5, 40, 9}, kNoSize, 0},          // L = 4: shapes smaller than a tile
        {{20, 30, 300, 47}, 6.3f, 1},         // a row shrunk to its box
        {{0, 100, 640, 196}, kNoSize, 1},     // L = 96, as on a canvas of multiple 4
        {{500, 200, 900, 350}, kNoSize, 2},   // running off the canvas's right edge
        {{37, 411, 610, 480}, 21.7f, 1},      // at the canvas's bottom edge
    };
    std::mt19937 rng(11);
    const std::size_t w = 640, h = 480;
    std::vector<std::uint8_t> base(w * h * 4);
    for (auto& b : base) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    for (const Case& c : cases) {
        LegendSink sink{w, h, {}};
        push_legend_records(items, c.size, c.align, 0x30A0F0, 0x80402001, *renderer_, c.box, sink);
        // The first pass uses the whole canvas and the other two a random clip.
        for (int k = 0; k < 3; ++k) {
            CanvasRect clip{0, 0, w, h};
            if (k > 0) {
                std::size_t x0 = rng() % w, x1 = rng() % w, y0 = rng() % h, y1 = rng() % h;
                if (x0 > x1) std::swap(x0, x1);
                if (y0 > y1) std::swap(y0, y1);
                clip = {x0, y0, x1, y1};
            }
            const ComposeTarget t{clip, w, h, 4, 0};
            auto drawn = base, replayed = base;
            draw_legend(items, c.size, c.align, 0x30A0F0, 0x80402001, *renderer_, c.box, t, drawn);
            std::size_t solid = 0;
            for (const auto& g : sink.groups)
                for (const auto& p : g.points) {
                    blend(t, replayed, p.x, p.y, g.colour, p.coverage);
                    // Counts fully covered pixels inside the clip, the kind that the canvas passes
                    // lay as whole rows.
                    solid += p.coverage == 255 && t.clip.contains(p.x, p.y);
                }
            ASSERT_EQ(drawn, replayed) << c.box.x0 << ',' << c.box.y0 << " clip " << clip.x0 << ',' << clip.y0 << ' '
                                       << clip.x1 << ',' << clip.y1;
            // Tested on the unclipped pass, since a random clip can miss the legend altogether.
            // Without a solid pixel the comparison would say nothing about the whole-row path.
            if (k == 0) {
                EXPECT_GT(solid, 0u) << c.box.x0 << ',' << c.box.y0;
            }
        }
    }
}

TEST_F(Legends, ABoxRightOfOrBelowTheCanvasRastersNothing) {
    const std::vector<LegendItem> items{face("H"), {LegendItem::Text{"HH"}}};
    for (const LegendBox box : {LegendBox{700, 10, 900, 40}, LegendBox{10, 500, 300, 540}}) {
        // A background of 1 turns the plate on in black, so the plate as well as the glyphs and
        // words must yield no points. Groups may still be present, but they have to be empty.
        const auto sink = records(items, kNoSize, 0, 1, box, 640, 480);
        EXPECT_TRUE(filled(sink).empty());
    }
}

TEST_F(Legends, TextInkBlendsByCoverage) {
    auto font = std::make_shared<const text::TextRenderer>(std::make_shared<const HalfInkFont>());
    auto bank = testkit::screen_bank({font, nullptr, nullptr}, 1, false);
    for (const bool over_grey : {false, true}) {
        SpriteLayer l;
        l.palettes[1].set = 1;
        l.palettes[1].colours.fill(0xFFFFFF);
        l.palettes[1].colours[7] = testkit::palette_word(100, 100, 100);
        if (over_grey) l.push_widget(0, {0, 0, 100, 40}, WidgetKind{WidgetKind::Fill{1, 7}});
        l.push_styled_text(0, {0, 0, 100, 40}, "HH", 1, 3, 20.0f);
        auto canvas = l.new_canvas();
        compose_full(l, *bank, canvas);
        const Px want = over_grey ? Px{177, 177, 177, 255} : Px{255, 255, 255, 128};
        std::size_t inked = 0;
        for (std::size_t i = 0; i < canvas.size(); i += 4) {
            const Px p{canvas[i], canvas[i + 1], canvas[i + 2], canvas[i + 3]};
            // Skips pixels without ink: transparent ones, and those showing the bare grey fill in
            // the second round.
            if (p == Px{0, 0, 0, 0} || p == Px{100, 100, 100, 255}) continue;
            ++inked;
            ASSERT_EQ(p, want);
        }
        // Two glyph boxes of 120 pixels make 240 inked pixels if none is clipped, so 100 leaves
        // room while still ruling out an empty drawing.
        EXPECT_GT(inked, 100u);
    }
}

TEST_F(Legends, TextBackingCoversTheInkColumnsWidenedOverTheBoxHeight) {
    auto bank = testkit::screen_bank({renderer_, nullptr, nullptr}, 2, false);
    SpriteLayer l;
    l.scale = 2;
    for (std::uint8_t p : {1, 2}) {
        l.palettes[p].set = 1;
        l.palettes[p].colours.fill(testkit::palette_word(p * 50, 0, 0));
    }
    TextStyle style;
    style.palette = 1;
    style.colour = 3;
    style.size = 10.0f;
    style.backing = 1;
    style.backing_palette = 2;
    style.backing_colour = 1;
    style.align = 1;
    l.push_text(0, {10, 10, 100, 20}, "H", style);
    auto canvas = l.new_canvas();
    compose_full(l, *bank, canvas);
    const std::size_t w = l.canvas_width();
    // The box of 100 × 20 at scale 2 is 200 × 40 canvas pixels. Calling the text function directly
    // gives the ink columns and coverage against which the composed canvas is checked.
    const TextPixels tp = text_widget_pixels(*renderer_, "H", style, 200, 40, 2, true, false);
    ASSERT_TRUE(tp.ink_columns.has_value());
    for (std::size_t y = 20; y < 60; ++y)
        for (std::size_t x = 20; x < 220; ++x) {
            const std::uint8_t* p = canvas.data() + (y * w + x) * 4;
            const std::size_t c = x - 20;
            // Columns count from the box's left edge at canvas x = 20, and the end column is
            // exclusive. The test does not involve y, so a backed column has to be covered in all
            // 40 rows.
            const bool backed = c >= tp.ink_columns->first && c < tp.ink_columns->second;
            ASSERT_EQ(p[3] != 0, backed) << x << ',' << y;
        }
    const auto& cov = *tp.coverage;
    std::size_t first = 200, last = 0;
    // Coverage is stored row by row with a stride of 200, so i % 200 is the column.
    for (std::size_t i = 0; i < cov.size(); ++i)
        if (cov[i]) first = std::min(first, i % 200), last = std::max(last, i % 200);
    EXPECT_EQ(tp.ink_columns->first, first - 8);
    // Backing reaches 8 canvas pixels past the ink on both sides. The end is exclusive, so the
    // last inked column gives last + 1 + 8.
    EXPECT_EQ(tp.ink_columns->second, last + 9);
}

}  // namespace
}  // namespace vantrel::sprites
