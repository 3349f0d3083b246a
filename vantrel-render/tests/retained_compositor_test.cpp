// The retained compositor: what counts as damage, how the rectangles merge, when a frame is
// redrawn whole, what the overlay is told to upload, GPU mode, the mode switches read from
// the environment, the verification's stop and the frame-trace counters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "vantrel/perf/frame_trace.hpp"
#include "layer_fixture.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {

// For the assertions' messages.
void PrintTo(const CanvasRect& r, std::ostream* os) { *os << '[' << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ']'; }
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// its type and not in the unnamed one below. The rectangles are printed for kind Rects only; the
// two other kinds print as one word.
void PrintTo(const CanvasDirty& d, std::ostream* os) {
    if (d.kind != CanvasDirty::Kind::Rects) {
        *os << (d.kind == CanvasDirty::Kind::Whole ? "Whole" : "Clean");
        return;
    }
    *os << "Rects";
    for (const auto& r : d.rects) PrintTo(r, os);
}

namespace {

using test::place;
using test::fill;
using test::fresh;
using test::canvas_is;

namespace art = testkit::screen_art;
using Kind = CanvasDirty::Kind;
using Rects = std::vector<PixelRect>;

// A CPU compositor whatever the process-wide permission, without verification unless asked.
RetainedCompositor cpu_compositor(const SpriteLayer& l, bool verify = false) {
    // The constructor reads the variable, so it has to be set only until this function returns.
    // Without verify it is unset for that time, so a value in the caller's environment cannot turn
    // the check on.
    testkit::ScopedEnv env("VANTREL_VERIFY_COMPOSE", verify ? std::optional<std::string>("1") : std::nullopt);
    RetainedCompositor c(l.canvas_width(), l.canvas_height());
    // A new compositor starts with the process-wide GPU permission. Switching it off here gives
    // the tests a CPU canvas on any machine.
    c.set_gpu(false);
    return c;
}

// The small art (32 × 32 at s = 1) on slot 10, palette 1, of an s = 1 layer.
struct OneSlot {
    std::shared_ptr<SpriteBank> bank = testkit::screen_bank({}, 1, false);
    // The arguments are the scale s and the extra width: s = 1 and wide = 0 give the plain 640 ×
    // 480 canvas that the expected rectangles below assume.
    SpriteLayer layer = testkit::palette_layer(1, 0);
    OneSlot() { place(layer, 10, art::small, 100, 100, 1, 1); }
};

// Lists what a frame of this layer would draw, without composing it. The same whole-canvas target
// goes to both calls, so the slot draws and the item bounds refer to the same area.
std::vector<RetainedItem> items_of(const SpriteLayer& l, const SpriteBank& bank) {
    const auto target = testkit::whole_canvas(l);
    return retained_items(l, prepare_slot_draws(l, bank, target), target);
}

// Damage lists name an item's rectangle once for its old and once for its new bounds.
Rects distinct(Rects r) {
    // std::unique removes only neighbours that are equal, so the order has to compare all four
    // edges to bring equal rectangles together.
    std::sort(r.begin(), r.end(), [](const PixelRect& a, const PixelRect& b) {
        return std::tie(a.x0, a.y0, a.x1, a.y1) < std::tie(b.x0, b.y0, b.x1, b.y1);
    });
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

// The palette state a compositor would remember from the previous frame, indexed by palette
// number. An unset palette keeps a default entry in place of its colours, so edits to those
// colours cannot look like a change later.
PaletteCopy copy_of(const SpriteLayer& l) {
    PaletteCopy p(l.palettes.size());
    for (std::size_t k = 0; k < l.palettes.size(); ++k)
        if (l.palettes[k].set == 1) p[k] = l.palettes[k].colours;
    return p;
}

// --- damage and merging --------------------------------------------------------------------

TEST(RetainedCompositor, AnIdenticalFrameRedrawsNothingAndRunsNoVerification) {
    OneSlot f;
    // A picture changed behind the compositor's back: by identity the frame is unchanged, so
    // only a verification (which would stop the program) could see the difference.
    auto pic = std::make_shared<Picture>(std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16);
    // The layer shares ownership of pic, so writing through pic below changes what the layer would
    // draw while the pointer it holds stays the same.
    f.layer.push_picture(1, {300.0f, 300.0f, 16.0f, 16.0f}, pic);
    auto c = cpu_compositor(f.layer, true);
    c.compose(f.layer, *f.bank, 0);
    EXPECT_EQ(c.take_dirty(), CanvasDirty::whole());
    std::fill(pic->pixels.begin(), pic->pixels.end(), std::uint8_t{7});
    // The scaled copy was made from the old bytes. It is dropped with them so that it cannot hide
    // the edit from a full redraw.
    pic->scaled_copy.reset();
    const std::vector<std::uint8_t> before(c.canvas().begin(), c.canvas().end());
    c.compose(f.layer, *f.bank, 0);
    EXPECT_EQ(c.dirty(), CanvasDirty::clean());
    EXPECT_TRUE(canvas_is(c, before));
    // The bytes have to be back before the slot moves. That frame does change, so it is verified,
    // and a full redraw with 7s in the picture would differ from the kept 200s and stop the
    // program.
    std::fill(pic->pixels.begin(), pic->pixels.end(), std::uint8_t{200});
    pic->scaled_copy.reset();

    // Rects already waiting for the overlay stay as they were.
    f.layer.slots[10].x = 110;
    c.compose(f.layer, *f.bank, 0);
    // dirty() only reads what is waiting, whereas take_dirty() also empties it. Reading here
    // leaves the rectangles in place for the next compose to preserve.
    const CanvasDirty waiting = c.dirty();
    ASSERT_EQ(waiting.kind, Kind::Rects);
    c.compose(f.layer, *f.bank, 0);
    EXPECT_EQ(c.dirty(), waiting);
}

TEST(RetainedCompositor, AMovedSlotDamagesItsOldAndNewRectangles) {
    // The slot covers [x, x + 32) × [100, 132). Two 32 × 32 rectangles merge when they overlap
    // or fill four fifths of their bounding box: up to 80 columns wide, a gap of 16.
    struct Case {
        std::int16_t x;
        Rects want;
    };
    // Traced for x = 148: the box spans 100 to 180, 80 × 32 = 2560 pixels, and the two rectangles
    // fill 2048, exactly four fifths. At 149 the box has 2592 pixels, 2048 is about 79 percent,
    // and they stay apart. At 132 they touch and fill their box completely.
    const Case cases[] = {
        {101, {{100, 100, 133, 132}}},
        {132, {{100, 100, 164, 132}}},
        {148, {{100, 100, 180, 132}}},
        {149, {{100, 100, 132, 132}, {149, 100, 181, 132}}},
        {100, {}},
    };
    for (const Case& k : cases) {
        OneSlot f;
        auto c = cpu_compositor(f.layer, true);
        c.compose(f.layer, *f.bank, 0);
        (void)c.take_dirty();
        // The first frame's Whole was taken above. Left waiting, it would have covered up the
        // rectangles this move is meant to produce.
        f.layer.slots[10].x = k.x;
        c.compose(f.layer, *f.bank, 0);
        // A frame without damage is reported as kind Clean, not as Rects with an empty list, so
        // the x = 100 case needs its own expected value.
        const CanvasDirty want = k.want.empty() ? CanvasDirty::clean() : CanvasDirty{Kind::Rects, k.want};
        EXPECT_EQ(c.dirty(), want) << "to x " << k.x;
        EXPECT_TRUE(canvas_is(c, fresh(f.layer, *f.bank, 0))) << "to x " << k.x;
    }
}

TEST(RetainedCompositor, MergeRectsFollowsOverlapAndTheFourFifthsRule) {
    struct Case {
        const char* what;
        Rects in, want;
    };
    // The fill rule in numbers: a gap of 5 gives 200 of 250 pixels, exactly four fifths, and
    // merges; a gap of 6 gives 200 of 260 and does not. The diagonal pair fills 200 of 400. In the
    // cascade the first two fill only 200 of 300, but the third overlaps the first, giving [0,
    // 21), which then overlaps the second. The order of the results is part of what is checked.
    const Case cases[] = {
        {"empty ones are dropped", {{5, 5, 5, 9}, {0, 0, 2, 2}, {3, 4, 9, 4}}, {{0, 0, 2, 2}}},
        {"touching edges do not overlap, but fill their box", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"exactly four fifths merge", {{0, 0, 10, 10}, {15, 0, 25, 10}}, {{0, 0, 25, 10}}},
        {"just below four fifths stay apart", {{0, 0, 10, 10}, {16, 0, 26, 10}}, {{0, 0, 10, 10}, {16, 0, 26, 10}}},
        {"a one-pixel overlap merges however large the box", {{0, 0, 100, 2}, {99, 1, 101, 200}}, {{0, 0, 101, 200}}},
        {"a diagonal neighbour is not an overlap", {{0, 0, 10, 10}, {10, 10, 20, 20}}, {{0, 0, 10, 10}, {10, 10, 20, 20}}},
        // After a merge the last rectangle takes the merged one's place and the pass starts again.
        {"the last moves into the gap",
         {{0, 0, 10, 10}, {5, 5, 12, 12}, {100, 0, 110, 10}, {200, 0, 210, 10}},
         {{0, 0, 12, 12}, {200, 0, 210, 10}, {100, 0, 110, 10}}},
        {"merging cascades", {{0, 0, 10, 10}, {20, 0, 30, 10}, {9, 0, 21, 10}}, {{0, 0, 30, 10}}},
    };
    for (const Case& k : cases) EXPECT_EQ(merge_rects(k.in), k.want) << k.what;
}

TEST(RetainedCompositor, ChangedPaletteColoursDamageExactlyTheItemsNamingThem) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 1, art::small, 10, 10, 0, 1);
    place(l, 2, art::small, 100, 10, 0, 2);
    // The arguments after the box are the palette and the colour index. This fill is the only item
    // drawn through palette 3, which the unsetting case further down relies on.
    fill(l, 1, {200.0f, 10.0f, 20.0f, 20.0f}, 3, 9);
    TextStyle style;
    style.palette = 1;
    style.outline = 1;
    style.outline_palette = 2;
    l.push_text(1, {300.0f, 10.0f, 50.0f, 20.0f}, "x", style);  // damaged through its outline
    // The style is reused, so y and z keep outline palette 3 with the outline off. Neither may be
    // damaged when palette 3 is unset below, just as z may not be when palette 2 changes.
    style.outline_palette = 3;
    style.outline = 0;
    style.backing = 1;
    style.backing_palette = 2;
    l.push_text(1, {400.0f, 10.0f, 50.0f, 20.0f}, "y", style);  // through its backing
    style.backing = 0;
    l.push_text(1, {500.0f, 10.0f, 50.0f, 20.0f}, "z", style);  // palette 2 switched off: not
    const auto old_items = items_of(l, *bank);
    // The old palettes are copied before any edit, because the comparison takes the remembered
    // copy on one side and the live palette list of the new layer on the other.
    const PaletteCopy old_palettes = copy_of(l);
    SpriteLayer changed = l;
    // One flipped bit in one entry makes palette 2 count as changed. The items themselves are
    // equal in both layers, so all the damage here comes from the palettes they name.
    changed.palettes[2].colours[77] ^= 1;
    const Rects want = {{100, 10, 132, 42}, {300, 10, 350, 30}, {400, 10, 450, 30}};
    const Rects damage = collect_damage(old_items, items_of(changed, *bank), old_palettes, changed.palettes);
    EXPECT_EQ(damage.size(), 6u) << "old and new bounds of each";
    EXPECT_EQ(distinct(damage), want);
    // Unsetting is a change too; the colours of an unset palette are not.
    changed = l;
    // Only the set flag changes and the colours stay, so the damage must come from the flag. The
    // fill's rectangle is the whole expected result, although texts y and z still carry palette 3
    // in their style.
    changed.palettes[3].set = 0;
    EXPECT_EQ(distinct(collect_damage(old_items, items_of(changed, *bank), old_palettes, changed.palettes)),
              (Rects{{200, 10, 220, 30}}));
    changed = l;
    changed.palettes[9].colours[1] = 5;
    EXPECT_EQ(collect_damage(old_items, items_of(changed, *bank), old_palettes, changed.palettes), Rects{});
}

TEST(RetainedCompositor, AppendingAPaletteChangesThatNumberOnly) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    // Ten palettes are numbers 0 to 9, so number 10, named by slot 2, does not exist until the
    // push_back below.
    l.palettes.resize(10);
    place(l, 1, art::small, 10, 10, 0, 1);
    place(l, 2, art::small, 100, 10, 0, 10);  // names a palette the layer does not have yet
    fill(l, 1, {200.0f, 10.0f, 20.0f, 20.0f}, 9, 9);
    auto c = cpu_compositor(l, true);
    c.compose(l, *bank, 0);
    (void)c.take_dirty();
    // The argument lives in the same vector, which push_back has to cope with even when it
    // reallocates. The copy becomes number 10, so slot 2 starts to draw; slot 1 and the fill name
    // numbers that did not change and stay undamaged.
    l.palettes.push_back(l.palettes[1]);
    c.compose(l, *bank, 0);
    EXPECT_EQ(c.dirty(), (CanvasDirty{Kind::Rects, {{100, 10, 132, 42}}}));
    EXPECT_TRUE(canvas_is(c, fresh(l, *bank, 0)));
    // Appending an unset palette changes nothing drawn, yet it is a change of that number.
    (void)c.take_dirty();
    l.palettes.push_back({});
    // The palette just appended is number 11 and is unset. A new slot naming it adds nothing to
    // draw, so neither the slot nor the palette produces damage.
    place(l, 3, art::small, 300, 10, 0, 11);
    c.compose(l, *bank, 0);
    EXPECT_EQ(c.dirty(), CanvasDirty::clean());  // slot 3 draws nothing without its palette
}

TEST(RetainedCompositor, ChangesOfTheWholeFrameRedrawItWhole) {
    using Edit = std::function<void(SpriteLayer&, SpriteBank&, std::uint32_t&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool whole;
    };
    // The low byte of the backdrop switches it on and the three bytes above it are the colour.
    // 0x102030'00 therefore carries a colour but is off, and the frame counts as unchanged.
    // Setting the fallback font redraws whole even when the new font is null.
    const Case cases[] = {
        {"shake x", [](SpriteLayer& l, SpriteBank&, std::uint32_t&) { l.shake[0] = 1; }, true},
        {"shake y", [](SpriteLayer& l, SpriteBank&, std::uint32_t&) { l.shake[1] = -1; }, true},
        {"scale", [](SpriteLayer& l, SpriteBank&, std::uint32_t&) { l.scale = 2; }, true},
        {"scale 0 is scale 1", [](SpriteLayer& l, SpriteBank&, std::uint32_t&) { l.scale = 0; }, false},
        {"wide", [](SpriteLayer& l, SpriteBank&, std::uint32_t&) { l.wide = 37; }, true},
        {"backdrop on", [](SpriteLayer&, SpriteBank&, std::uint32_t& b) { b = 0x707070'01u; }, true},
        {"bank generation",
         [](SpriteLayer&, SpriteBank& bank, std::uint32_t&) { bank.set_fallback_font(nullptr); }, true},
        {"a colour with the backdrop off", [](SpriteLayer&, SpriteBank&, std::uint32_t& b) { b = 0x102030'00u; },
         false},
    };
    for (const Case& k : cases) {
        // Each case gets its own layer and bank, since the edits change both and would otherwise
        // carry over into the next case.
        OneSlot f;
        std::uint32_t backdrop = 0;
        auto c = cpu_compositor(f.layer, true);
        c.compose(f.layer, *f.bank, backdrop);
        (void)c.take_dirty();
        k.edit(f.layer, *f.bank, backdrop);
        c.compose(f.layer, *f.bank, backdrop);
        EXPECT_EQ(c.dirty(), k.whole ? CanvasDirty::whole() : CanvasDirty::clean()) << k.what;
        // Scale 2 and wide 37 change the canvas size, so the compositor, built for the old size,
        // has to take the new one during compose.
        EXPECT_EQ(c.width(), f.layer.canvas_width()) << k.what;
        EXPECT_TRUE(canvas_is(c, fresh(f.layer, *f.bank, backdrop))) << k.what;
    }
    // Both backdrops on with different colours.
    OneSlot f;
    auto c = cpu_compositor(f.layer, true);
    c.compose(f.layer, *f.bank, 0x707070'01u);
    (void)c.take_dirty();
    // The colours differ by one in their lowest byte. The backdrop can lie behind every pixel, so
    // even this redraws the frame whole.
    c.compose(f.layer, *f.bank, 0x707071'01u);
    EXPECT_EQ(c.dirty(), CanvasDirty::whole());
    EXPECT_TRUE(canvas_is(c, fresh(f.layer, *f.bank, 0x707071'01u)));
}

// n one-pixel fills 20 pixels apart on an s = 1 canvas: no two ever merge.
SpriteLayer dotted(std::size_t n) {
    SpriteLayer l = testkit::palette_layer(1, 0);
    // Thirty dots per row: k = 29 lands at (580, 0) and k = 30 at (0, 20). Two neighbouring dots
    // fill 2 pixels of a 21-pixel box, far below four fifths, so n changed dots give n rectangles.
    for (std::size_t k = 0; k < n; ++k)
        fill(l, 1, {static_cast<float>(k % 30 * 20), static_cast<float>(k / 30 * 20), 1.0f, 1.0f}, 1, 5);
    return l;
}

// Recolours the widgets in [from, to) from the 5 they were pushed with to 6. Bounds do not change,
// so the old and new rectangle of each fill merge into one. The widgets in the range must be
// fills, or std::get throws, and recolouring the same range twice is no change.
void recolour_fills(SpriteLayer& l, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) std::get<WidgetKind::Fill>(l.widgets[k].kind.value).colour = 6;
}

TEST(RetainedCompositor, TooManyRectanglesOrTooMuchAreaRedrawWhole) {
    const auto bank = testkit::screen_bank({}, 1, false);
    // Only the count can decide here, as 49 dots are 49 pixels, nowhere near half the canvas. 48
    // rectangles are still allowed and 49 are too many.
    for (const std::size_t n : {48u, 49u}) {
        SpriteLayer l = dotted(n);
        auto c = cpu_compositor(l, true);
        c.compose(l, *bank, 0);
        (void)c.take_dirty();
        recolour_fills(l, 0, n);
        c.compose(l, *bank, 0);
        const CanvasDirty got = c.take_dirty();
        EXPECT_EQ(got.kind, n == 48 ? Kind::Rects : Kind::Whole) << n;
        // Whole carries no rectangles, so a reader has to look at the kind first and not take an
        // empty list for no damage.
        EXPECT_EQ(got.rects.size(), n == 48 ? 48u : 0u);
        EXPECT_TRUE(canvas_is(c, fresh(l, *bank, 0))) << n;
    }
    // Half of the 640 × 480 canvas is 153600 pixels: up to that, the redraw stays partial.
    for (const float rows : {240.0f, 241.0f}) {
        SpriteLayer l = testkit::palette_layer(1, 0);
        // A single rectangle, so only the area can decide: 640 × 240 = 153600 is exactly half and
        // stays partial, while 640 × 241 = 154240 is above it.
        fill(l, 1, {0.0f, 0.0f, 640.0f, rows}, 1, 5);
        auto c = cpu_compositor(l, true);
        c.compose(l, *bank, 0);
        (void)c.take_dirty();
        recolour_fills(l, 0, 1);
        c.compose(l, *bank, 0);
        EXPECT_EQ(c.dirty().kind, rows == 240.0f ? Kind::Rects : Kind::Whole) << rows;
    }
}

TEST(RetainedCompositor, WaitingRectsGrowMergeAndBecomeWholeByTheSameBounds) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = dotted(60);
    auto c = cpu_compositor(l);
    c.compose(l, *bank, 0);
    (void)c.take_dirty();
    // Each compose is given only its own change, and nothing is taken in between, so the dots of
    // the second frame are added to those still waiting from the first.
    recolour_fills(l, 0, 2);
    c.compose(l, *bank, 0);
    recolour_fills(l, 2, 3);
    c.compose(l, *bank, 0);
    EXPECT_EQ(c.dirty(), (CanvasDirty{Kind::Rects, {{0, 0, 1, 1}, {20, 0, 21, 1}, {40, 0, 41, 1}}}));
    // A rectangle over two waiting ones merges with them.
    fill(l, 1, {0.0f, 0.0f, 41.0f, 1.0f}, 1, 5);
    // The new fill spans columns 0 to 40 of row 0 and so covers the waiting dots at 0, 20 and 40.
    // Each overlaps it, and the bounding box stays that of the fill.
    c.compose(l, *bank, 0);
    EXPECT_EQ(c.dirty(), (CanvasDirty{Kind::Rects, {{0, 0, 41, 1}}}));
    // 30 frames of 2 dots each: each frame stays partial, but together they pass 48.
    (void)c.take_dirty();
    // Dots 0 to 2 are already recoloured, so frame k takes dots 2k + 3 and 2k + 4 and leaves 2k +
    // 2 rectangles waiting. At k = 23 that is 48, still Rects; at k = 24 it is 50 and becomes
    // Whole. The last frame reaches dot 52 of the 60.
    for (std::size_t k = 0; k < 25; ++k) {
        recolour_fills(l, 2 * k + 3, 2 * k + 5);
        c.compose(l, *bank, 0);
        ASSERT_EQ(c.dirty().kind, 2 * k + 2 <= 48 ? Kind::Rects : Kind::Whole) << k;
    }
    EXPECT_TRUE(canvas_is(c, fresh(l, *bank, 0)));
}

// --- item keys and contents ----------------------------------------------------------------

TEST(RetainedCompositor, ItemsAreKeyedByPassKindAndIndex) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    place(l, 0, art::small, 10, 10, 0, 1);
    place(l, 206, art::small, 10, 10, 0, 1);
    // Layers are drawn from 3 down to 0, so the pass is 3 minus the layer. Slots go from high to
    // low, and the index is 206 minus the slot: slot 7 on layer 3 becomes pass 0, index 199, and
    // on layer 0 slot 206 gets index 0 and slot 0 gets 206.
    place(l, 7, art::small, 10, 10, 3, 1);
    place(l, 8, art::small, 10, 10, 4, 1);  // layer 4 is never drawn
    fill(l, 3, {0.0f, 0.0f, 1.0f, 1.0f}, 1, 1);
    fill(l, 0, {0.0f, 0.0f, 1.0f, 1.0f}, 1, 1);
    // Widgets are counted per layer. This is the second on layer 3 and gets index 1 there,
    // although a widget of layer 0 was pushed between the two.
    fill(l, 3, {0.0f, 0.0f, 1.0f, 1.0f}, 1, 1);
    const std::array<std::int32_t, 2> tri[] = {{0, 0}, {9, 0}, {0, 9}};
    l.push_fan(tri, 0xFF000000u);
    l.push_fan(tri, 0xFF000000u);
    using Key = std::array<int, 3>;
    std::vector<Key> keys;
    for (const auto& item : items_of(l, *bank)) keys.push_back({item.pass, item.kind, item.index});
    // The keys come in drawing order: by pass, then slots (kind 0) before widgets (1), then by
    // index. Fans (2) have pass 4 to themselves, after the four layers.
    const std::vector<Key> want = {{0, 0, 199}, {0, 1, 0}, {0, 1, 1}, {3, 0, 0},
                                   {3, 0, 206}, {3, 1, 0}, {4, 2, 0}, {4, 2, 1}};
    EXPECT_EQ(keys, want);
}

TEST(RetainedCompositor, WidgetOrdinalsStopAt65535AndStillPairInOrder) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    // Ordinals 0 to 65534 get an index of their own and the rest share 65535. With the fill below
    // there are 65539 widgets, so the last four have the same key.
    for (std::size_t k = 0; k < 65538; ++k) fill(l, 2, {1.0f, 1.0f, 1.0f, 1.0f}, 1, 1);
    fill(l, 2, {300.0f, 300.0f, 2.0f, 2.0f}, 1, 1);
    const auto items = items_of(l, *bank);
    ASSERT_EQ(items.size(), 65539u);
    EXPECT_EQ(items[65534].index, 65534);
    for (std::size_t k = 65535; k < items.size(); ++k) ASSERT_EQ(items[k].index, 65535) << k;
    // Only the last widget changed: the capped keys pair up in push order.
    SpriteLayer changed = l;
    // Ordinal 65538 is the last of the four that share a key. If they were paired in another
    // order, unchanged widgets would be compared with the wrong partner and the damage would
    // include the rectangle at (1, 1).
    recolour_fills(changed, 65538, 65539);
    EXPECT_EQ(distinct(collect_damage(items, items_of(changed, *bank), copy_of(l), l.palettes)),
              (Rects{{300, 300, 302, 302}}));
}

TEST(RetainedCompositor, ContentsCompareAsTheyDraw) {
    const auto bank = testkit::screen_bank({}, 1, false);
    // NaN is not equal to itself, so content holding one counts as changed even against an
    // identical copy. The cost is an extra redraw, never a stale pixel.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto picture = [](std::uint8_t v, std::uint32_t w) {
        return std::make_shared<Picture>(std::vector<std::uint8_t>(std::size_t{w} * 4 * 4, v), w, 4);
    };
    const std::shared_ptr<const Picture> shared = picture(9, 4);
    // Held through a non-const pointer so the backdrop can be set afterwards. Its size and bytes
    // equal those of shared, which leaves the backdrop as the only difference.
    auto with_backdrop = picture(9, 4);
    with_backdrop->backdrop = std::array<std::uint8_t, 3>{1, 2, 3};
    TextStyle sized;
    sized.size = 12.0f;
    TextStyle unsized;
    TextStyle nan_size;
    nan_size.size = nan;
    const auto text = [](std::string s, TextStyle st) { return WidgetKind{WidgetKind::Text{st, std::move(s)}}; };
    const auto pic = [](std::shared_ptr<const Picture> p) { return WidgetKind{WidgetKind::Picture{std::move(p)}}; };
    const auto sprite = [](float scale) { return WidgetKind{WidgetKind::Sprite{1, 0, scale, {0, 0, 8, 8}}}; };
    const auto legend = [](float gap) {
        return WidgetKind{WidgetKind::Legend{{}, {{LegendItem::Text{"a"}}, {LegendItem::Gap{gap}}}}};
    };
    struct Case {
        const char* what;
        WidgetKind a, b;
        std::array<float, 4> box_a{10, 10, 20, 20}, box_b{10, 10, 20, 20};
        bool equal;
    };
    // Where both boxes are given as {} they are all zero and equal, so the kinds alone decide.
    // Pictures behind different pointers compare by size, bytes and backdrop. The last case has
    // the same two numbers on both sides, so the kind itself must count.
    const Case cases[] = {
        {"the same picture", pic(shared), pic(shared), {}, {}, true},
        {"another picture of equal bytes", pic(shared), pic(picture(9, 4)), {}, {}, true},
        {"other bytes", pic(shared), pic(picture(8, 4)), {}, {}, false},
        {"another size", pic(shared), pic(picture(9, 2)), {}, {}, false},
        {"another background", pic(shared), pic(with_backdrop), {}, {}, false},
        {"no picture and one", pic(nullptr), pic(shared), {}, {}, false},
        {"a NaN box", pic(shared), pic(shared), {10, nan, 20, 20}, {10, nan, 20, 20}, false},
        {"a moved box", pic(shared), pic(shared), {10, 10, 20, 20}, {11, 10, 20, 20}, false},
        {"equal texts", text("ab", sized), text("ab", sized), {}, {}, true},
        {"other text", text("ab", sized), text("ac", sized), {}, {}, false},
        {"a size and none", text("ab", sized), text("ab", unsized), {}, {}, false},
        {"a NaN size", text("ab", nan_size), text("ab", nan_size), {}, {}, false},
        {"sprite scale", sprite(1.5f), sprite(1.5f), {}, {}, true},
        {"a NaN sprite scale", sprite(nan), sprite(nan), {}, {}, false},
        {"equal legends", legend(0.5f), legend(0.5f), {}, {}, true},
        {"a NaN legend gap", legend(nan), legend(nan), {}, {}, false},
        {"fill and marker", WidgetKind{WidgetKind::Fill{1, 2}}, WidgetKind{WidgetKind::Marker{1, 2}}, {}, {}, false},
    };
    for (const Case& k : cases) {
        // The leading 0 is the anchor shift and is the same on both sides here; the check after
        // the loop varies it alone.
        const WidgetContent a{0, Widget{k.box_a, k.a, 1, 0}};
        const WidgetContent b{0, Widget{k.box_b, k.b, 1, 0}};
        EXPECT_EQ(item_content_equal(a, b), k.equal) << k.what;
    }
    const Widget any{{}, WidgetKind{WidgetKind::Fill{}}, 0, 0};
    EXPECT_FALSE(item_content_equal(WidgetContent{0, any}, WidgetContent{2, any})) << "anchor shift";

    Fan tri;
    tri.points = {{{0, 0}, {9, 0}, {0, 9}, {5, 5}}};
    // The count leaves the fourth point out of the triangle. The comparison still includes it, so
    // a change there costs a redraw that would not strictly be needed.
    tri.count = 3;
    Fan other_fourth = tri;
    other_fourth.points[3] = {6, 6};
    EXPECT_TRUE(item_content_equal(FanContent{0, tri}, FanContent{0, tri}));
    EXPECT_FALSE(item_content_equal(FanContent{0, tri}, FanContent{0, other_fourth})) << "all four points count";

    // The framed flag counts only on a wide canvas.
    for (const std::size_t wide : {0u, 37u}) {
        SpriteLayer l = testkit::palette_layer(1, wide);
        place(l, 20, art::small, 10, 10, 1, 1);
        SpriteLayer framed = l;
        // The list holds slot numbers. Framing slot 20 makes a difference only with wide = 37;
        // with wide = 0 the item must compare equal, or toggling the flag would redraw for
        // nothing.
        framed.framed = {20};
        const auto a = items_of(l, *bank), b = items_of(framed, *bank);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(item_content_equal(a[0].content, b[0].content), wide == 0) << wide;
    }
    // Shared parts by identity: equal contents in another list still count as a change.
    const SlotContent plain{Slot{}, false, 0, nullptr, nullptr, nullptr};
    // Both start as copies of plain and then get separate empty lists. The contents are the same,
    // so only the pointers can make them unequal.
    SlotContent parts = plain, same_parts = plain;
    parts.parts = std::make_shared<const std::vector<text::TranslatedPart>>();
    same_parts.parts = std::make_shared<const std::vector<text::TranslatedPart>>();
    EXPECT_TRUE(item_content_equal(parts, parts));
    EXPECT_FALSE(item_content_equal(parts, same_parts));
    EXPECT_FALSE(item_content_equal(plain, WidgetContent{0, any}));
}

// Widget edges beyond the i32 range saturate as the compositor's own bounds do: cut to the
// low 32 bits, the left edge of a box from −3e9 would wrap past its right edge and the box,
// which is drawn over the canvas's left columns, would damage nothing.
TEST(RetainedCompositor, WidgetBoundsSaturateIntoI32) {
    const auto bank = testkit::screen_bank({}, 1, false);
    struct Case {
        std::array<float, 4> box;
        PixelRect bounds;
    };
    // The sizes are chosen to be exact as floats: near 3e9 floats are 256 apart, so 3e9 + 512 is
    // representable and the right edge is exactly 512. Near 5e9 the step is 512 and 1024 fits as
    // well; that bottom edge is then clipped to 480. In the last case both edges leave the i32
    // range and the box is clipped to the full width.
    const Case cases[] = {
        {{-3e9f, 40.0f, 3e9f + 512.0f, 10.0f}, {0, 40, 512, 50}},
        {{20.0f, -5e9f, 10.0f, 5e9f + 1024.0f}, {20, 0, 30, 480}},
        {{-1e10f, 50.0f, 2e10f, 4.0f}, {0, 50, 640, 54}},
    };
    for (const Case& k : cases) {
        SpriteLayer l = testkit::palette_layer(1, 0);
        fill(l, 1, k.box, 1, 5);
        const auto items = items_of(l, *bank);
        ASSERT_EQ(items.size(), 1u);
        const std::optional<PixelRect> want =
            k.bounds.empty() ? std::nullopt : std::optional<PixelRect>(k.bounds);
        EXPECT_EQ(items[0].bounds, want);
        // Built without verification, so a missed damage rectangle shows as a failed comparison
        // below and does not end the whole test program.
        auto c = cpu_compositor(l);
        c.compose(l, *bank, 0);
        recolour_fills(l, 0, 1);
        c.compose(l, *bank, 0);
        EXPECT_TRUE(canvas_is(c, fresh(l, *bank, 0))) << k.bounds.x1;
    }
}

// --- the switches from the environment -----------------------------------------------------

TEST(RetainedCompositor, TheComposeModeReadsExactlyCpuOrGpu) {
    struct Case {
        std::optional<std::string> value;
        ComposeMode mode;
    };
    // The match is exact: no case folding and no trimming. Anything else, an unset variable
    // included, falls back to Auto and is not an error.
    const Case cases[] = {
        {"cpu", ComposeMode::Cpu},  {"gpu", ComposeMode::Gpu},       {"CPU", ComposeMode::Auto},
        {std::nullopt, ComposeMode::Auto}, {"cpu ", ComposeMode::Auto}, {"auto", ComposeMode::Auto},
#ifndef _WIN32
        {"\xff\xfe", ComposeMode::Auto},  // not UTF-8
#endif
    };
    for (const Case& k : cases) {
        testkit::ScopedEnv env("VANTREL_COMPOSE", k.value);
        EXPECT_EQ(compose_mode_from_env(), k.mode) << k.value.value_or("(unset)");
    }
#ifdef _WIN32
    // The environment is UTF-16 there: text that is not Unicode is a lone surrogate.
    ASSERT_EQ(::_wputenv_s(L"VANTREL_COMPOSE", L"\xD800"), 0);
    // The value was set through the wide API and not by a ScopedEnv, so nothing restores it at the
    // end of the scope and it has to be unset by hand below.
    EXPECT_EQ(compose_mode_from_env(), ComposeMode::Auto);
    testkit::unset_env("VANTREL_COMPOSE");
#endif
}

TEST(RetainedCompositor, VerifyIsOnOnlyForExactlyOne) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    const Case cases[] = {{"1", true}, {"0", false}, {"true", false}, {std::nullopt, false}, {"1 ", false}, {"11", false}};
    for (const Case& k : cases) {
        testkit::ScopedEnv env("VANTREL_VERIFY_COMPOSE", k.value);
        // The variable is read on construction, so each case needs a new compositor while its env
        // is still alive. The canvas size does not matter here.
        EXPECT_EQ(RetainedCompositor(4, 4).verify(), k.on) << k.value.value_or("(unset)");
    }
}

TEST(RetainedCompositor, NewCompositorsTakeThePermissionAndAnIdOfTheirOwn) {
    // The permission belongs to the whole process. It is put back before the checks so that later
    // tests see what they would have seen without this one.
    const bool was = gpu_compose_allowed();
    set_gpu_compose_allowed(true);
    const RetainedCompositor a(8, 2);
    set_gpu_compose_allowed(false);
    const RetainedCompositor b(8, 2);
    set_gpu_compose_allowed(was);
    EXPECT_TRUE(a.gpu());
    EXPECT_FALSE(b.gpu());
    // Ids start above 0 and grow with each compositor, so 0 can stand for no compositor and a new
    // one is never mistaken for an earlier one.
    EXPECT_NE(a.instance_id(), 0u);
    EXPECT_GT(b.instance_id(), a.instance_id());
    // The CPU canvas is there from the start, even for a, which begins in GPU mode. The first
    // dirty state is Whole because nothing has been uploaded yet.
    EXPECT_EQ(a.canvas().size(), 8u * 2 * 4);
    EXPECT_EQ(b.dirty(), CanvasDirty::whole());
    EXPECT_EQ(b.serial(), 0u);
}

// --- GPU mode and switching ----------------------------------------------------------------

TEST(RetainedCompositor, GpuModeKeepsTheFrameAndRaisesTheSerialOnlyOnChange) {
    for (const bool verify : {false, true}) {
        OneSlot f;
        // Here the variable stays set for the whole iteration. The compositor is built directly,
        // not through cpu_compositor, which would set the variable itself.
        testkit::ScopedEnv env("VANTREL_VERIFY_COMPOSE", verify ? std::optional<std::string>("1") : std::nullopt);
        RetainedCompositor c(f.layer.canvas_width(), f.layer.canvas_height());
        c.set_gpu(true);
        (void)c.take_dirty();
        const std::uint32_t backdrop = 0x506070'01u;
        // The initial Whole was taken above, so the check further down can show that GPU frames
        // add nothing to dirty.
        c.compose(f.layer, *f.bank, backdrop);
        EXPECT_EQ(c.serial(), 1u);
        ASSERT_TRUE(c.gpu_frame().has_value());
        c.compose(f.layer, *f.bank, backdrop);
        EXPECT_EQ(c.serial(), 1u) << "an unchanged frame";
        f.layer.slots[10].x = 120;
        c.compose(f.layer, *f.bank, backdrop);
        EXPECT_EQ(c.serial(), 2u);
        // The layer is the same as in the frame before and only the backdrop goes off, so the
        // serial has to follow the backdrop as well as the items.
        c.compose(f.layer, *f.bank, 0);
        EXPECT_EQ(c.serial(), 3u) << "the backdrop";
        EXPECT_EQ(c.dirty(), CanvasDirty::clean()) << "GPU frames leave dirty alone";
        // Verification needs pixels to compare, so it keeps composing a CPU canvas beside the GPU
        // frame. Without it the canvas is released, and width and height must still report the
        // size.
        if (verify)
            EXPECT_TRUE(canvas_is(c, fresh(f.layer, *f.bank, 0)));
        else
            EXPECT_TRUE(c.canvas().empty());
        EXPECT_EQ(c.width(), 640u);
        EXPECT_EQ(c.height(), 480u);
    }
}

TEST(RetainedCompositor, LeavingGpuModeStartsFromAZeroedCanvasAndAFullRedraw) {
    OneSlot f;
    auto c = cpu_compositor(f.layer, true);
    c.set_gpu(true);
    c.compose(f.layer, *f.bank, 0);
    (void)c.take_dirty();
    // Setting the mode it already has must not count as a switch, or this call would discard state
    // and leave dirty at Whole.
    c.set_gpu(true);  // no change: nothing happens
    EXPECT_EQ(c.dirty(), CanvasDirty::clean());
    c.set_gpu(false);
    EXPECT_FALSE(c.gpu());
    EXPECT_FALSE(c.gpu_frame().has_value());
    EXPECT_EQ(c.dirty(), CanvasDirty::whole());
    ASSERT_EQ(c.canvas().size(), 640u * 480 * 4);
    EXPECT_TRUE(std::all_of(c.canvas().begin(), c.canvas().end(), [](std::uint8_t b) { return b == 0; }));
    // Leaving GPU mode drops the frame but does not reset the serial, so a later GPU frame cannot
    // repeat a number already used for another one.
    EXPECT_EQ(c.serial(), 1u);
    (void)c.take_dirty();
    // The layer has not changed since the GPU frame, yet the canvas is blank. Comparing with the
    // items of that frame would find no damage and leave it blank, so the switch has to forget
    // them.
    c.compose(f.layer, *f.bank, 0);
    EXPECT_EQ(c.dirty(), CanvasDirty::whole()) << "the first CPU frame is full";
    EXPECT_TRUE(canvas_is(c, fresh(f.layer, *f.bank, 0)));
}

// --- verification ----------------------------------------------------------------------------

TEST(RetainedCompositorDeathTest, AStalePixelStopsTheProgramNamingIt) {
    // The threadsafe style runs the test again in a new process instead of continuing after a bare
    // fork. The dropped rectangle is number 0, the old bounds of the slot; the drop is requested
    // before the compose it applies to. That leaves [300, 332) as the only redrawn area, as the
    // message lists, and (100, 100) as the first differing pixel.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The slot moves from [100, 132) to [300, 332); the old rectangle is left out, so the old
    // art stays. Its top-left pixel is tile 1's index 6 through palette 1: (6, 249, 6).
    EXPECT_DEATH(
        {
            OneSlot f;
            auto c = cpu_compositor(f.layer, true);
            c.compose(f.layer, *f.bank, 0);
            f.layer.slots[10].x = 300;
            c.drop_damage_for_test(0);
            c.compose(f.layer, *f.bank, 0);
        },
        "^partial compose differs at pixel \\(100, 100\\): full \\[0, 0, 0, 0\\], partial \\[6, 249, 6, 255\\]; "
        "redrawn \\[\\[300, 100, 332, 132\\]\\]\n");
}

// --- frame-trace counters --------------------------------------------------------------------

// The "composes" and "full_composes" columns of each row, as "11 10 …".
std::string traced_counts() {
    testkit::TempDir dir;
    const auto file = dir / "frames.tsv";
    // The trace file has to be named before perf::init, which starts the trace.
    testkit::set_env("VANTREL_FRAME_TRACE", file.string());
    perf::init();
    OneSlot f;
    auto c = cpu_compositor(f.layer);
    // One call is one traced frame: edit, compose, then end_frame to close the row. An edit made
    // after the compose would be counted in the next row.
    const auto frame = [&](const std::function<void()>& edit) {
        edit();
        c.compose(f.layer, *f.bank, 0);
        perf::end_frame("t", 1, 1);
    };
    // Expected per frame: 11, 10, 10, 11, 11, 10, 11. Every frame counts one compose, unchanged
    // ones too. On the CPU only a whole redraw counts as full; in GPU mode any changed frame does,
    // even though the last edit moves just one slot.
    frame([] {});                                     // first: full
    frame([] {});                                     // unchanged
    frame([&] { f.layer.slots[10].x = 120; });        // partial
    frame([&] { f.layer.shake = {1, 1}; });           // full
    frame([&] { c.set_gpu(true); });                  // a first GPU frame
    frame([] {});                                     // an unchanged GPU frame
    frame([&] { f.layer.slots[10].y = 20; });         // a changed GPU frame
    // Rows may still be buffered, so they are flushed before the file is read back.
    perf::flush();
    std::ifstream in(file);
    std::string line, got;
    // The first line holds the column names and is skipped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        // getline yields no field after a trailing tab, so a row whose last column is empty comes
        // out one field short.
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        // Columns are counted from 0, so these are the 14th and 16th of 18. A row of any other
        // width adds a question mark, which makes the comparison in the test fail instead of
        // reading past the end.
        got += fields.size() == 18 ? fields[13] + fields[15] + ' ' : "? ";
    }
    return got;
}

// The trace starts once per process: this runs in a child of its own.
TEST(RetainedCompositorDeathTest, CountsComposesAndFullComposesInTheFrameTrace) {
    // GoogleTest restores its flags after each test, so the style chosen in the earlier death test
    // does not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its verdict through the exit code and prints the counts to stderr, where
    // they help to explain a failure. _Exit ends it without running static destructors or exit
    // handlers.
    EXPECT_EXIT(
        {
            const std::string got = traced_counts();
            std::fputs(got.c_str(), stderr);
            std::_Exit(got == "11 10 10 11 11 10 11 " ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::sprites
