// The CPU compositor's order, widget kinds, fans, bounds, bands and backdrop, and the triangle
// scan rule.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "layer_fixture.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/paper_art.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

using test::place;

namespace art = testkit::screen_art;

using Px = std::array<std::uint8_t, 4>;

// A composed canvas kept with its row length, so that a test can ask for a pixel by column and
// row. The lookup has no bounds check: x must be below width, or it reads from the next row.
struct Composed {
    std::vector<std::uint8_t> bytes;
    std::size_t width = 0;
    Px at(std::size_t x, std::size_t y) const {
        const std::uint8_t* p = bytes.data() + (y * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Each call composes onto a canvas of its own, so one layer can be composed before and after a
// change and the two results compared.
Composed compose(const SpriteLayer& l, const SpriteBank& bank) {
    Composed c{l.new_canvas(), l.canvas_width()};
    compose_full(l, bank, c.bytes);
    return c;
}

// Expected colours are read from the layer's own palette, not written as literals, so the tests
// hold whatever colours the testkit puts there.
Px rgba(const SpriteLayer& l, std::uint8_t pal, std::uint8_t i) {
    const Colour c = l.palettes[pal].rgba(i);
    return {c.r, c.g, c.b, c.a};
}

// The colour slot art pixel (x, y) of entry `tbl` shows through palette `pal`.
Px art_pixel(const SpriteBank& bank, const SpriteLayer& l, std::int16_t tbl, std::uint8_t pal, std::size_t x,
             std::size_t y) {
    // The image is dereferenced without a check, so tbl must name an entry that the bank has.
    // Pixels are palette indices stored row by row.
    const auto img = bank.art_image(static_cast<std::uint16_t>(tbl));
    return rgba(l, pal, img->pixels[y * img->width + x]);
}

TEST(Compositor, LowerSlotNumbersAndLowerLayersEndOnTop) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    // The last two arguments are the layer and the palette. Both slots sit on layer 2 at the same
    // place, so the slot number alone decides which is on top, and the different palettes tell
    // them apart.
    place(l, 0, art::small, 10, 10, 2, 1);
    place(l, 5, art::small, 10, 10, 2, 2);
    l.push_widget(3, {0, 0, 60, 60}, WidgetKind{WidgetKind::Fill{3, 77}});
    const auto c = compose(l, *bank);
    // Where slot 0's art is opaque it shows; where it has holes slot 5 shows, over the fill.
    std::size_t holes = 0;
    for (std::size_t y = 0; y < 32; ++y)
        for (std::size_t x = 0; x < 32; ++x) {
            const Px zero = art_pixel(*bank, l, art::small, 1, x, y);
            const Px five = art_pixel(*bank, l, art::small, 2, x, y);
            const Px want = zero[3] ? zero : five[3] ? five : rgba(l, 3, 77);
            holes += zero[3] == 0;
            ASSERT_EQ(c.at(10 + x, 10 + y), want) << x << ',' << y;
        }
    // Without a hole in slot 0's art the loop would only have compared slot 0's own colours, and
    // what lies beneath would have gone untested.
    EXPECT_GT(holes, 0u);
    // A layer-0 slot covers a layer-3 widget even though the widget was pushed after it.
    SpriteLayer m = testkit::palette_layer(1, 0);
    // A high slot number must not matter once the layers differ: slot 100 on layer 0 still beats
    // the fill on layer 3.
    place(m, 100, art::small, 10, 10, 0, 1);
    m.push_widget(3, {0, 0, 60, 60}, WidgetKind{WidgetKind::Fill{3, 77}});
    const auto d = compose(m, *bank);
    const Px top = art_pixel(*bank, m, art::small, 1, 5, 5);
    // Canvas (15, 15) is art pixel (5, 5) of a slot placed at (10, 10). If that pixel is a hole it
    // says nothing about the order, so it is compared only when opaque.
    if (top[3]) {
        EXPECT_EQ(d.at(15, 15), top);
    }
    // Inside the fill's box but up and left of the slot, so the fill must show: it was drawn, and
    // merely covered elsewhere.
    EXPECT_EQ(d.at(5, 5), rgba(m, 3, 77));
}

TEST(Compositor, AFillOfColourZeroClearsItsBox) {
    const auto bank = testkit::screen_bank({}, 2, false);
    SpriteLayer l = testkit::palette_layer(2, 0);
    place(l, 0, art::small, 10, 10, 1, 1);       // its own layer, drawn before the fill
    place(l, 1, art::small, 12, 12, 3, 2);       // a higher-numbered layer
    // Index 0 writes transparency over what is there; it does not leave the canvas alone. In
    // design units the box runs from 8 to 48 and the two pieces of art end by 44, so both vanish
    // entirely, the one on layer 3 as well as the one on the fill's own layer.
    l.push_widget(1, {8, 8, 40, 40}, WidgetKind{WidgetKind::Fill{1, 0}});
    // Pushed last on the same layer, so if it drew anything the colour would still be there in the
    // scan below.
    l.push_widget(1, {30, 30, 20, 20}, WidgetKind{WidgetKind::Fill{4, 9}});  // unset palette
    const auto c = compose(l, *bank);
    // At multiple 2 the cleared box ends at pixel 96, so 200 pixels each way also take in the
    // surroundings of both fills.
    for (std::size_t y = 0; y < 200; ++y)
        for (std::size_t x = 0; x < 200; ++x)
            ASSERT_EQ(c.at(x, y), (Px{0, 0, 0, 0})) << x << ',' << y;
}

TEST(Compositor, MarkersAndTriangles) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    const ComposeTarget t{{0, 0, 640, 480}, 640, 480, 1, 0};
    // A marker of no height draws nothing, yet its bounds are two rows high.
    const Widget flat{{10, 10, 20, 0}, WidgetKind{WidgetKind::Marker{1, 5}}, 0, 0};
    // The bounds reach one pixel beyond the box on each side: x 10 … 30 becomes 9 … 31, and y 10 …
    // 10 becomes 9 … 11.
    EXPECT_EQ(widget_bounds(flat, 0, 0, 0, t), (CanvasRect{9, 9, 31, 11}));
    // The widget that was measured is also the one drawn, so bounds that are not empty are shown
    // to go with no pixels at all.
    l.widgets.push_back(flat);
    const auto c = compose(l, *bank);
    EXPECT_EQ(c.bytes, std::vector<std::uint8_t>(c.bytes.size(), 0));
    // A marker points down from its top edge to the middle of its bottom edge.
    SpriteLayer m = testkit::palette_layer(1, 0);
    m.push_widget(0, {10, 10, 20, 10}, WidgetKind{WidgetKind::Marker{1, 5}});
    const auto d = compose(m, *bank);
    EXPECT_EQ(d.at(20, 10), rgba(m, 1, 5));
    EXPECT_EQ(d.at(20, 19), rgba(m, 1, 5));
    // Inside the marker's box but outside its triangle: the left side runs from (10, 10) to (20,
    // 20), so at height 18 it has already moved in to x = 18.
    EXPECT_EQ(d.at(11, 18), (Px{0, 0, 0, 0}));
    // Two equal points cover nothing.
    std::optional<CanvasRect> acc;
    // The optional starts empty and has to stay so; a rectangle of no area would not count as the
    // same thing.
    triangle_pixel_bounds({Point{5, 5}, Point{5, 5}, Point{50, 40}}, {0, 0, 640, 480}, acc);
    EXPECT_FALSE(acc.has_value());
}

// Checks triangle_row_runs and triangle_pixel_bounds against a plain scan that asks
// triangle_covers about every pixel in the clip. The three must agree exactly, so a change to the
// edge rule in one has to be made in the others.
TEST(Compositor, TheRowRunsEqualTestingEveryPixel) {
    // A fixed seed, so a triangle that fails comes back on the next run.
    std::mt19937 rng(1027);
    // The range passes the 64 × 64 grid by 20 on both sides, so that many triangles are cut by a
    // clip or miss it.
    std::uniform_real_distribution<float> coord(-20.0f, 84.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<Point, 3>> tris;
    for (int k = 0; k < 400; ++k) tris.push_back({Point{coord(rng), coord(rng)}, Point{coord(rng), coord(rng)}, Point{coord(rng), coord(rng)}});
    for (int k = 0; k < 40; ++k) {
        // Degenerate: collinear or repeated points, whole-pixel corners, thin slivers.
        const float x = std::round(coord(rng)), y = std::round(coord(rng));
        tris.push_back({Point{x, y}, Point{x + 8, y + 4}, Point{x + 16, y + 8}});
        tris.push_back({Point{x, y}, Point{x, y}, Point{x + 3, y + 40}});
        tris.push_back({Point{x, y}, Point{x + 30, y}, Point{x + 15, y + 0.001f}});
        tris.push_back({Point{x, y}, Point{x + 10, y}, Point{x, y + 10}});
    }
    // No result is written down for corners that are not finite: whatever triangle_covers answers
    // for them is what the runs and the bounds have to give.
    tris.push_back({Point{nan, 5}, Point{20, 30}, Point{40, 2}});
    tris.push_back({Point{5, 5}, Point{20, nan}, Point{40, 2}});
    tris.push_back({Point{-inf, 5}, Point{20, 30}, Point{40, 2}});
    tris.push_back({Point{5, 5}, Point{20, 30}, Point{inf, inf}});
    // The whole grid, an inset rectangle, and a strip only two columns wide, where most runs are
    // cut at one end or both.
    const CanvasRect clips[] = {{0, 0, 64, 64}, {3, 7, 50, 40}, {10, 10, 12, 64}};
    for (const auto& clip : clips)
        for (const auto& tri : tris) {
            // One word for each row: the first covered column in the low half, one past the last
            // in the high half, and all bits set for a row without coverage. Columns 3 … 9 give 3
            // | 10 << 16 = 0x000A0003.
            std::vector<std::uint32_t> runs(64, 0xFFFFFFFFu);
            triangle_row_runs(tri, clip, runs, 0, 1, 0);
            std::optional<CanvasRect> bounds;
            triangle_pixel_bounds(tri, clip, bounds);
            std::optional<CanvasRect> want_bounds;
            for (std::size_t y = 0; y < 64; ++y) {
                std::size_t first = 0, end = 0;
                bool any = false;
                for (std::size_t x = 0; x < 64; ++x) {
                    if (!clip.contains(x, y) || !triangle_covers(tri, x, y)) continue;
                    if (!any) first = x;
                    // end is one past the last covered column, so it differs from x as soon as a
                    // gap has been crossed. A word has room for one run only, so a row in two
                    // pieces could not be expressed.
                    ASSERT_TRUE(!any || end == x) << "a row's coverage is one run";
                    any = true;
                    end = x + 1;
                }
                const std::uint32_t word = any ? static_cast<std::uint32_t>(first | end << 16) : 0xFFFFFFFFu;
                ASSERT_EQ(runs[y], word) << tri[0][0] << ',' << tri[0][1] << ' ' << tri[1][0] << ',' << tri[1][1] << ' '
                                         << tri[2][0] << ',' << tri[2][1] << " row " << y;
                if (any) {
                    // The union of the rows' runs is the tightest rectangle around the coverage.
                    // The bounds are compared for equality, so being merely large enough does not
                    // pass.
                    const CanvasRect r{first, y, end, y + 1};
                    want_bounds = want_bounds ? CanvasRect{std::min(want_bounds->x0, r.x0), std::min(want_bounds->y0, r.y0),
                                                           std::max(want_bounds->x1, r.x1), std::max(want_bounds->y1, r.y1)}
                                              : r;
                }
            }
            ASSERT_EQ(bounds, want_bounds);
        }
}

TEST(Compositor, SpriteWidgetsResampleTheArt) {
    const auto bank = testkit::screen_bank({}, 3, false);
    SpriteLayer l = testkit::palette_layer(3, 0);
    // These three must draw nothing: a factor of 0, a source rectangle of no width, and entry 99,
    // for which the bank is expected to have no art.
    l.push_widget(0, {0, 0, 40, 40}, WidgetKind{WidgetKind::Sprite{1, static_cast<std::uint16_t>(art::small), 0.0f, {0, 0, 8, 8}}});
    l.push_widget(0, {0, 0, 40, 40}, WidgetKind{WidgetKind::Sprite{1, static_cast<std::uint16_t>(art::small), 2.0f, {0, 0, 0, 8}}});
    l.push_widget(0, {0, 0, 40, 40}, WidgetKind{WidgetKind::Sprite{1, 99, 2.0f, {0, 0, 8, 8}}});
    const auto none = compose(l, *bank);
    EXPECT_EQ(none.bytes, std::vector<std::uint8_t>(none.bytes.size(), 0));
    // Factor 2 at multiple 3: each art pixel a 6 × 6 block of its colour, opaque; centred in
    // the box, the 8 × 8 source is 48 × 48 from (60 − 24, 60 − 24).
    SpriteLayer m = testkit::palette_layer(3, 0);
    // The source rectangle starts at (2, 3), not at the art's corner, so the offset is tested
    // along with the scale.
    m.push_widget(0, {0, 0, 40, 40}, WidgetKind{WidgetKind::Sprite{1, static_cast<std::uint16_t>(art::small), 2.0f, {2, 3, 8, 8}}});
    const auto c = compose(m, *bank);
    for (std::size_t y = 0; y < 48; ++y)
        for (std::size_t x = 0; x < 48; ++x) {
            const Px want = art_pixel(*bank, m, art::small, 1, 2 + x / 6, 3 + y / 6);
            ASSERT_EQ(c.at(36 + x, 36 + y), want) << x << ',' << y;
        }
    // The picture covers columns 36 … 83. Columns 35 and 84 still lie in the 120-pixel box, which
    // shows that the widget leaves the rest of its box alone.
    EXPECT_EQ(c.at(35, 40), (Px{0, 0, 0, 0}));
    EXPECT_EQ(c.at(84, 40), (Px{0, 0, 0, 0}));
}

TEST(Compositor, PicturesKeepTheirAspectCentredInTheBox) {
    const auto bank = testkit::screen_bank({}, 1, false);
    std::vector<std::uint8_t> px(100 * 50 * 4);
    // Red and alpha are set; green and blue keep the zero the vector starts with.
    for (std::size_t i = 0; i < 100 * 50; ++i) px[4 * i] = 200, px[4 * i + 3] = 255;
    auto pic = std::make_shared<Picture>(px, 100, 50);
    SpriteLayer l = testkit::palette_layer(1, 0);
    l.push_widget(0, {0, 0, 100, 100}, WidgetKind{WidgetKind::Fill{2, 3}});
    l.push_picture(0, {0, 0, 100, 100}, pic);
    const auto c = compose(l, *bank);
    for (std::size_t y = 0; y < 100; ++y) {
        // 100 × 50 in a 100 × 100 box fits by width at scale 1. That leaves 50 rows, 25 above and
        // 25 below, where the fill beneath shows through.
        const Px want = (y < 25 || y >= 75) ? rgba(l, 2, 3) : Px{200, 0, 0, 255};
        ASSERT_EQ(c.at(50, y), want) << y;
    }
    // Half-transparent pixels over the transparent canvas take the backdrop when there is one.
    for (std::size_t i = 0; i < 100 * 50; ++i) px[4 * i + 3] = 128;
    for (const bool backdrop : {false, true}) {
        auto half = std::make_shared<Picture>(px, 100, 50);
        if (backdrop) half->backdrop = std::array<std::uint8_t, 3>{0, 0, 100};
        SpriteLayer m = testkit::palette_layer(1, 0);
        m.push_picture(0, {0, 0, 100, 100}, half);
        const auto d = compose(m, *bank);
        // oa = 128·255 + 255·127, m = 255·127: red (200·128·255 + 0 + oa ÷ 2) ÷ oa = 100, blue 50.
        EXPECT_EQ(d.at(50, 50), backdrop ? (Px{100, 0, 50, 255}) : (Px{200, 0, 0, 128})) << backdrop;
        // Row 10 is in the box but above the picture. The backdrop goes under the picture's own
        // pixels and does not colour the bars.
        EXPECT_EQ(d.at(50, 10), (Px{0, 0, 0, 0}));
    }
}

TEST(Compositor, FramedSlotsKeepTheMarginsOfTheirRows) {
    const auto bank = testkit::screen_bank({}, 2, false);
    // With no margins there is nothing to keep clear, so framing must change no byte; 38 extra
    // columns put 19 on each side.
    for (const std::size_t wide : {0u, 38u}) {
        SpriteLayer l = testkit::palette_layer(2, wide);
        // Spans −40 … 680 in design units, 40 past each edge, so the margins have a known colour
        // that the slot either covers or leaves bare.
        l.push_widget(3, {-40, 0, 720, 480}, WidgetKind{WidgetKind::Fill{3, 7}});
        place(l, 4, art::wide, -24, 20, 1, 1);  // 704 pixels from −24: past both design edges
        const auto plain = compose(l, *bank);
        // Set on the layer already composed, so the two canvases differ by this setting alone.
        l.framed = {4};
        const auto framed = compose(l, *bank);
        if (wide == 0) {
            EXPECT_EQ(framed.bytes, plain.bytes);
            continue;
        }
        // The 640-unit design is 1280 pixels at multiple 2, here columns 19 … 1298. The slot
        // starts at −24 units, 48 pixels left of that, so unframed it would run across the entire
        // left margin.
        const std::size_t c0 = wide / 2, c1 = wide / 2 + 1280;
        for (std::size_t y = 40; y < 72; ++y)
            for (std::size_t x = 0; x < l.canvas_width(); ++x) {
                if (x < c0 || x >= c1)
                    ASSERT_EQ(framed.at(x, y), rgba(l, 3, 7)) << x << ',' << y;
                else
                    ASSERT_EQ(framed.at(x, y), plain.at(x, y)) << x << ',' << y;
            }
        EXPECT_NE(plain.at(c0 - 1, 41), rgba(l, 3, 7));  // unframed, it spills
    }
}

TEST(Compositor, FansAreOpaqueTrianglesFromTheFirstPoint) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 20);
    // With anchor 1 the fan's x counts from the canvas's left edge. The design starts 10 pixels
    // in, yet the quad is expected at column 10 and not at 20.
    l.anchor = 1;
    const std::array<std::int32_t, 2> quad[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    // The word holds red in bits 16 … 23 and blue in the lowest byte. Its top byte is 0, yet the
    // pixels come out with alpha 255.
    l.push_fan(quad, 0x00112233u);
    const auto c = compose(l, *bank);
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 40; ++x) {
            // Two triangles from the first point share a diagonal. Together they must fill the 20
            // × 20 square without a seam, and the right and bottom edges at 30 are left out.
            const bool in = x >= 10 && x < 30 && y >= 10 && y < 30;
            ASSERT_EQ(c.at(x, y), in ? (Px{0x11, 0x22, 0x33, 255}) : (Px{0, 0, 0, 0})) << x << ',' << y;
        }
    const ComposeTarget t{{0, 0, 660, 480}, 660, 480, 1, 0};
    // Moved by (2, −1), the quad spans 12 … 32 by 9 … 29; one pixel more on each side gives the
    // rectangle expected here.
    EXPECT_EQ(polygon_bounds(l.fans[0], 2, -1, 0, t), (CanvasRect{11, 8, 33, 30}));
    // A fan needs three points for its first triangle, so two have no bounds.
    Fan two = l.fans[0];
    two.count = 2;
    EXPECT_FALSE(polygon_bounds(two, 0, 0, 0, t).has_value());
}

TEST(Compositor, ClipToCanvasClampsEachSide) {
    struct Case {
        std::int32_t x0, y0, x1, y1;
        std::optional<CanvasRect> want;
    };
    // The canvas is 100 × 50 and the far edges are exclusive, so a rectangle starting at x = 100
    // has no column left. Equal or reversed edges also give no rectangle.
    const Case cases[] = {
        {-5, -5, 10, 10, CanvasRect{0, 0, 10, 10}},
        {90, 40, 200, 200, CanvasRect{90, 40, 100, 50}},
        {10, 10, 10, 20, std::nullopt},
        {20, 10, 10, 20, std::nullopt},
        {100, 0, 120, 10, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_to_canvas(c.x0, c.y0, c.x1, c.y1, 100, 50), c.want) << c.x0;
}

TEST(Compositor, TheBackdropWrapsUnderTheDesignRectangle) {
    // Ten extra columns make margins of five, so column 4 is the last one left of the design
    // rectangle.
    SpriteLayer l = testkit::palette_layer(1, 10);
    auto canvas = l.new_canvas();
    const std::size_t w = l.canvas_width();
    const auto set = [&](std::size_t x, std::size_t y, Px p) { std::copy(p.begin(), p.end(), canvas.begin() + (y * w + x) * 4); };
    const auto get = [&](std::size_t x, std::size_t y) {
        Px p;
        std::copy_n(canvas.begin() + (y * w + x) * 4, 4, p.begin());
        return p;
    };
    set(100, 100, {200, 0, 0, 100});
    set(101, 100, {10, 20, 30, 255});
    set(4, 100, {1, 2, 3, 4});
    set(100, 300, {1, 2, 3, 4});
    // The lowest byte is red, so the word means red 255, green 0, blue 64. A pixel of alpha 100
    // takes 155 / 255 of that added to its own channels, with fractions dropped: blue 38.9 becomes
    // 38. The opaque pixel takes none.
    put_backdrop(l, canvas, 0x0000FFu | 0x400000u, {0, 0, w, 200});
    EXPECT_EQ(get(100, 100), (Px{99, 0, 38, 255}));  // 200 + 155 = 355 wraps to 99; 64 × 155 ÷ 255
    EXPECT_EQ(get(101, 100), (Px{10, 20, 30, 255}));
    EXPECT_EQ(get(4, 100), (Px{1, 2, 3, 4}));          // the margin
    EXPECT_EQ(get(100, 300), (Px{1, 2, 3, 4}));        // outside the clip
    EXPECT_EQ(get(10, 0), (Px{255, 0, 64, 255}));
}

TEST(Compositor, BandKComposesItsOwnRowsOnly) {
    const auto screen = testkit::busy_screen({}, 1, 0);
    const SpriteLayer& l = screen.layer;
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    auto reference = l.new_canvas();
    compose_full(l, *screen.bank, reference);
    const ComposeTarget t{{0, 0, w, h}, w, h, 1, 0};
    // Prepared once for the whole canvas; the two band calls below share the result although they
    // cut the rows differently.
    const auto draws = prepare_slot_draws(l, *screen.bank, t);
    // Rows 100 … 199 in bands of 25: band 1 holds rows 125 … 149 and composes only those.
    std::vector<std::uint8_t> band(25 * w * 4, 0xAB);
    // Band k starts at the rectangle's top plus k times the band height, here 100 + 25. The buffer
    // holds that band alone, its row 0 being canvas row 125, but its rows have the full canvas
    // width.
    compose_band({30, 100, 600, 200}, 25, 1, w, h, 1, l, *screen.bank, draws, band);
    for (std::size_t y = 0; y < 25; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* got = band.data() + (y * w + x) * 4;
            if (x < 30 || x >= 600) {
                // Columns outside the rectangle must keep the 0xAB they were filled with: the band
                // neither draws nor clears there.
                ASSERT_EQ(std::vector<std::uint8_t>(got, got + 4), std::vector<std::uint8_t>(4, 0xAB)) << x;
                continue;
            }
            const std::uint8_t* want = reference.data() + ((125 + y) * w + x) * 4;
            ASSERT_EQ(std::vector<std::uint8_t>(got, got + 4), std::vector<std::uint8_t>(want, want + 4)) << x << ',' << y;
        }
    // The last band of the rectangle is shorter: band 3 of bands of 30 ends at row 199.
    std::vector<std::uint8_t> last(10 * w * 4, 0xAB);
    // 100 + 3 × 30 = 190, and the rectangle ends at 200, so the band has 10 rows instead of 30 and
    // the buffer is sized to match.
    compose_band({0, 100, w, 200}, 30, 3, w, h, 1, l, *screen.bank, draws, last);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), reference.begin() + 190 * w * 4));
}

TEST(Compositor, BandsOverRubbishComposeAsFromTransparentBlackWhateverTheFills) {
    // The clear leaves out what the largest drawn fill covers: rubbish there must never show,
    // through the slots drawn before the fill or after it, and a fill that is not drawn (an
    // unset palette, a layer above 3) leaves nothing out.
    struct Fill {
        std::uint8_t layer, palette;
        std::array<float, 4> box;
    };
    struct Case {
        const char* name;
        std::vector<Fill> fills;
    };
    const Case cases[] = {
        {"one fill, slots under and over it", {{3, 2, {20, 30, 300, 200}}}},
        {"off the canvas's left and top", {{2, 1, {-50, -20, 200, 400}}}},
        {"the larger of two, the smaller first", {{3, 1, {0, 0, 40, 40}}, {1, 3, {10, 50, 500, 300}}}},
        {"an unset palette", {{3, 9, {0, 0, 640, 480}}}},
        {"a layer that is never drawn", {{5, 1, {0, 0, 640, 480}}}},
        {"wider than the canvas", {{0, 2, {-100, 100, 900, 40}}}},
    };
    const auto bank = testkit::screen_bank({}, 1, false);
    for (const Case& k : cases) {
        SpriteLayer l = testkit::palette_layer(1, 24);
        place(l, 3, art::small, 40, 60, 3, 1);   // under a layer-3 fill: slots come first
        place(l, 4, art::strip, 60, 80, 2, 2);   // over it
        // Spans columns 290 … 321, across the first case's right edge at 320, so one piece of art
        // lies partly over the fill and partly over cleared canvas.
        place(l, 5, art::small, 290, 190, 0, 3);
        for (const Fill& f : k.fills) l.push_widget(f.layer, f.box, WidgetKind{WidgetKind::Fill{f.palette, 40}});
        const std::size_t w = l.canvas_width(), h = l.canvas_height();
        const auto reference = compose(l, *bank).bytes;
        const ComposeTarget t{{0, 0, w, h}, w, h, 1, 0};
        const auto draws = prepare_slot_draws(l, *bank, t);
        // The smaller rectangle cuts through fills and art, so what a fill covers has to be worked
        // out within the rectangle and not for the whole canvas.
        for (const CanvasRect rect : {CanvasRect{0, 0, w, h}, CanvasRect{35, 45, 400, 260}}) {
            // Seven rows give many bands with a short last one (480 = 68 × 7 + 4), while 480 puts
            // either rectangle in a single band.
            for (const std::size_t rows : {7u, 64u, 480u}) {
                std::vector<std::uint8_t> canvas(reference.size());
                // 37 is odd, so the bytes run through all 256 values before repeating; leftovers
                // can hardly pass for transparent black.
                for (std::size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<std::uint8_t>(i * 37 + 11);
                const auto before = canvas;
                for (std::size_t b = 0; rect.y0 + b * rows < rect.y1; ++b) {
                    // The bands write into one canvas, each through a span of exactly its own
                    // rows, so the last span shrinks with the last band.
                    const std::size_t b0 = rect.y0 + b * rows, b1 = std::min(b0 + rows, rect.y1);
                    compose_band(rect, rows, b, w, h, 1, l, *bank, draws,
                                 std::span(canvas).subspan(b0 * w * 4, (b1 - b0) * w * 4));
                }
                std::size_t wrong = 0;
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x) {
                        const std::size_t i = (y * w + x) * 4;
                        // Inside the rectangle the pixels must equal the whole-canvas composition;
                        // outside it the rubbish must be unchanged.
                        const auto& want = rect.contains(x, y) ? reference : before;
                        // Counted rather than asserted, so that a failure prints one line for its
                        // case and the remaining cases still run.
                        wrong += !std::equal(canvas.begin() + i, canvas.begin() + i + 4, want.begin() + i);
                    }
                EXPECT_EQ(wrong, 0u) << k.name << ", rect " << rect.x0 << ',' << rect.y0 << ", bands of " << rows;
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::sprites
