/*
 * Checks how a sprite layer stores slots, fans and widgets, and what clearing and snapshots do to
 * them. The tests set the layer's fields directly, push fans or text, then compare what is stored.
 * The snapshot test's bank comes from a helper that writes art to ROM bytes and parses them back.
 * Window, anchor and picture-scaling rules are checked without a layer.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::sprites {
namespace {

using Point = std::array<std::int32_t, 2>;

TEST(SpriteLayer, ScaleZeroActsAsOne) {
    SpriteLayer layer;
    layer.scale = 0;
    layer.wide = 64;
    EXPECT_EQ(layer.canvas_width(), 704u);
    EXPECT_EQ(layer.canvas_height(), 480u);
    EXPECT_EQ(layer.new_canvas().size(), 704u * 480u * 4u);
    // The scale multiplies the 640 × 480 base but not the extra width, so a row is 3 × 640 + 64 =
    // 1984 pixels.
    layer.scale = 3;
    EXPECT_EQ(layer.new_canvas().size(), (3u * 640u + 64u) * 1440u * 4u);
}

TEST(SpriteLayer, FansAreLimitedPerTickAndInPoints) {
    SpriteLayer layer;
    layer.anchor = 2;
    const Point five[] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
    const Point two[] = {{1, 2}, {3, 4}};
    // Two points are too few and store nothing; five are cut to the first four.
    layer.push_fan(two, 0xFF112233);
    EXPECT_TRUE(layer.fans.empty());
    layer.push_fan(five, 0xFF112233);
    ASSERT_EQ(layer.fans.size(), 1u);
    EXPECT_EQ(layer.fans[0].count, 4);
    EXPECT_EQ(layer.fans[0].points[3], (Point{7, 8}));
    EXPECT_EQ(layer.fans[0].anchor, 2);
    // One fan is already stored, so the last of these 16 pushes is dropped.
    for (int i = 0; i < 16; ++i) layer.push_fan(std::span(five).first(3), 1);
    EXPECT_EQ(layer.fans.size(), 16u);
    EXPECT_EQ(layer.fans.back().count, 3);
    EXPECT_EQ(layer.fans.back().points[3], (Point{0, 0}));
    layer.clear();
    for (int i = 0; i < 17; ++i) layer.push_fan(five, 1);
    EXPECT_EQ(layer.fans.size(), 16u);
}

TEST(SpriteLayer, ClearHidesSlotsWithoutKeepAndDropsTheFrame) {
    SpriteLayer layer;
    const Slot shown{10, 20, 7, {1, 2, 3, 4}, 9, 1, false};
    Slot kept = shown;
    kept.keep = true;
    layer.slots[3] = shown;
    layer.slots[4] = kept;
    layer.push_styled_text(0, {0, 0, 10, 10}, "A", 1, 2, 12.0f);
    layer.framed.push_back(3);
    layer.shake = {2, -1};
    layer.palettes[5].set = 1;
    layer.clear();
    EXPECT_EQ(layer.slots[3], Slot{});
    EXPECT_EQ(layer.slots[3].x, 2048);
    EXPECT_EQ(layer.slots[3].tbl, -1);
    // The 3 is a default slot's layer, not this slot's index.
    EXPECT_EQ(layer.slots[3].layer, 3);
    EXPECT_EQ(layer.slots[4], kept);
    EXPECT_TRUE(layer.widgets.empty());
    EXPECT_TRUE(layer.framed.empty());
    // shake and palettes outlive clear, so a caller must reset them itself.
    EXPECT_EQ(layer.shake, (std::array<std::int8_t, 2>{2, -1}));
    EXPECT_EQ(layer.palettes[5].set, 1u);
}

TEST(SpriteLayer, StyledTextIsCentredWithTheCurrentAnchor) {
    SpriteLayer layer;
    layer.anchor = 1;
    layer.push_styled_text(2, {1, 2, 3, 4}, "word", 7, 8, std::nullopt);
    ASSERT_EQ(layer.widgets.size(), 1u);
    const Widget& w = layer.widgets[0];
    EXPECT_EQ(w.layer, 2);
    EXPECT_EQ(w.anchor, 1);
    const auto& text = std::get<WidgetKind::Text>(w.kind.value);
    EXPECT_EQ(text.text, "word");
    EXPECT_EQ(text.style.palette, 7);
    EXPECT_EQ(text.style.colour, 8);
    EXPECT_EQ(text.style.align, 1);
    EXPECT_FALSE(text.style.size.has_value());
    EXPECT_EQ(text.style.outline + text.style.backing + text.style.vertical + text.style.display_font, 0);
}

TEST(SpriteLayer, SlotWindowReadsRectBytesAsSigned) {
    struct Case {
        std::array<std::uint8_t, 4> rect;
        SlotWindow want;
    };
    // With 5 columns and 3 rows, byte 200 reads as −56 and counts as 0. A size of 0 reaches the
    // edge: a start of 1, 2 leaves 4 by 1. A positive size is kept even past the edge, like the 7,
    // and a start of 9 gives width 0, not a negative one.
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 5, 3}},
        {{200, 200, 200, 200}, {0, 0, 5, 3}},
        {{1, 2, 0, 0}, {1, 2, 4, 1}},
        {{1, 0, 2, 7}, {1, 0, 2, 7}},
        {{9, 0, 0, 0}, {9, 0, 0, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(slot_window(c.rect, 5, 3), c.want);
}

TEST(SpriteLayer, AnchorShifts) {
    struct Case {
        Anchor anchor;
        bool widget;
        std::size_t want;
    };
    // Anchor 0 halves 101, rounding down to 50; anchor 3 gives the full 101 without the widget
    // flag but 50 with it.
    const Case cases[] = {{0, false, 50}, {1, false, 0}, {2, false, 101}, {3, false, 101},
                          {0, true, 50},  {1, true, 0},  {2, true, 101},  {3, true, 50}};
    for (const Case& c : cases) EXPECT_EQ(anchor_shift(c.anchor, 101, c.widget), c.want) << int(c.anchor);
}

SpriteBank bank_with_palettes(std::size_t count, std::vector<ArtPaletteEntry> entries) {
    ArtPalettes art;
    for (std::size_t k = 0; k < count; ++k) {
        vantrel::Palette p{};
        // Colour 1 is the palette's number plus one, which shows where each palette lands.
        p[1] = static_cast<std::uint32_t>(k + 1);
        art.palettes.push_back(p);
    }
    art.entries = std::move(entries);
    const std::vector<CgTile> tiles(2);
    const auto bytes = write_cg_rom(tiles, art);
    const auto cg = CgArt::parse(bytes);
    EXPECT_TRUE(cg.has_value());
    return SpriteBank::load(*cg, {});
}

TEST(SpriteLayer, SnapshotInstallsArtPalettesAndSlotPalettes) {
    SpriteLayer layer;
    layer.palettes[130].set = 0;
    layer.slots[0].tbl = 5;
    layer.slots[0].pal = 9;
    layer.slots[1].tbl = 6;
    layer.slots[1].pal = 9;
    layer.slots[2].tbl = -1;
    layer.slots[2].pal = 9;
    layer.slots[3].tbl = 7;
    layer.slots[3].pal = 9;

    const SpriteBank plain = bank_with_palettes(0, {});
    const auto same = layer.snapshot(plain);
    // Without art palettes the snapshot refers to the layer itself, which must then outlive it.
    EXPECT_EQ(&same.get(), &layer);

    // Art palettes go to 128 and up, and the last two of the 130 replace none of the first 128.
    // For tbl 5, byte 0x05 gives 128 + 5 = 133; the later entry would give 129, so the first match
    // wins.
    const SpriteBank bank = bank_with_palettes(130, {{5, 0x05}, {6, 0x85}, {-1, 0x02}, {5, 0x01}});
    const auto snap = layer.snapshot(bank);
    ASSERT_NE(&snap.get(), &layer);
    const SpriteLayer& copy = snap.get();
    EXPECT_EQ(copy.slots[0].pal, 133);
    EXPECT_EQ(copy.slots[1].pal, 9);  // 0x85: the flag leaves it
    EXPECT_EQ(copy.slots[2].pal, 9);  // tbl −1 is no art
    EXPECT_EQ(copy.slots[3].pal, 9);  // no assignment
    for (std::size_t k = 0; k < 128; ++k) {
        EXPECT_EQ(copy.palettes[128 + k].set, 1u);
        EXPECT_EQ(copy.palettes[128 + k].colours[1], k + 1);
    }
    EXPECT_EQ(copy.palettes[127].set, 0u);
    EXPECT_EQ(layer.palettes[130].set, 0u);
    EXPECT_EQ(layer.slots[0].pal, 9);
}

TEST(SpriteLayer, PictureScaledReusesItsCopyAtAnUnchangedSize) {
    const std::vector<std::uint8_t> rgba = {10, 20, 30, 255, 50, 60, 70, 255, 1, 2, 3, 255, 4, 5, 6, 255};
    const auto picture = std::make_shared<Picture>(rgba, 2, 2);
    const auto same = picture->scaled(2, 2);
    ASSERT_EQ(same->size(), 4u);
    // Red is the low byte and alpha the high one: 10, 20, 30, 255 packs to 0xFF1E140A.
    EXPECT_EQ((*same)[0], 0xFF1E140Au);
    picture->scaled_copy->pixels[0] = 99;  // only a reused copy shows this
    EXPECT_EQ((*picture->scaled(2, 2))[0] & 0xFF, 99u);
    // A new size replaces the one kept copy, so going back to 2 × 2 means scaling again.
    const auto small = picture->scaled(1, 1);
    EXPECT_EQ(small->size(), 1u);
    EXPECT_EQ(picture->scaled_copy->width, 1u);
}

}  // namespace
}  // namespace vantrel::sprites
