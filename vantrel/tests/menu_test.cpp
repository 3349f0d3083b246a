// The shared machinery of the front-end screens: the menu input, the list cursor, hiding the
// slots, the menu frame and backdrop, the guide labels, the rich-text runs and their button
// glyphs, and the text colour codes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/front/menu.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

using testkit::layer_dump;

std::vector<std::string> slot_lines(const sprites::SpriteLayer& layer) {
    std::vector<std::string> out;
    for (const std::string& line : layer_dump(layer))
        if (line.starts_with("slot ")) out.push_back(line);
    return out;
}

TEST(MenuInput, EachBitOfThePressedAndHeldWordsFillsItsField) {
    struct Case {
        std::uint32_t pressed, held;
        std::uint8_t MenuInput::*field;
    };
    const Case cases[] = {
        {1u << 12, 0, &MenuInput::confirm},  {1u << 13, 0, &MenuInput::back},    {1u << 23, 0, &MenuInput::button23},
        {1u << 4, 0, &MenuInput::up},        {1u << 5, 0, &MenuInput::down},     {1u << 7, 0, &MenuInput::left},
        {1u << 6, 0, &MenuInput::right},     {1u << 8, 0, &MenuInput::button8},  {1u << 14, 0, &MenuInput::button14},
        {1u << 20, 0, &MenuInput::button20}, {0, 1u << 2, &MenuInput::left_held}, {0, 1u << 3, &MenuInput::right_held},
    };
    for (const Case& c : cases) {
        MenuInput expected;
        expected.*c.field = 1;
        EXPECT_EQ(menu_input(c.pressed, c.held, false, 0, 0), expected) << c.pressed << " " << c.held;
    }
    // Bits no field reads, and the held word's direction bits as pressed bits, fill nothing.
    EXPECT_EQ(menu_input(0xFF80'0E0Fu & ~(1u << 23), 0xFFFF'FFF3u, false, 0, 0), MenuInput{});
    MenuInput levers;
    levers.lever_select = levers.lever_active = 1;
    levers.power_notch = 4;
    levers.brake_notch = 9;
    EXPECT_EQ(menu_input(0, 0, true, 4, 9), levers);
}

TEST(MoveCursor, NeverWrapsAndFollowsTheLeversOneRowATick) {
    auto keys = [](bool up, bool down) {
        MenuInput m;
        m.up = up;
        m.down = down;
        return m;
    };
    auto lever = [](std::uint8_t notch) {
        MenuInput m;
        m.lever_select = 1;
        m.power_notch = notch;
        return m;
    };
    struct Case {
        const char* name;
        std::int32_t cursor, last;
        MenuInput input;
        std::int32_t after;
    };
    const Case cases[] = {
        {"up at the top", 0, 3, keys(true, false), 0},
        {"up", 2, 3, keys(true, false), 1},
        {"down at the bottom", 3, 3, keys(false, true), 3},
        {"down", 1, 3, keys(false, true), 2},
        {"nothing pressed", 1, 3, {}, 1},
        {"lever beyond the last row", 3, 3, lever(7), 3},
        {"lever above", 0, 3, lever(5), 1},
        {"lever below", 3, 5, lever(0), 2},
        {"lever on the row", 2, 5, lever(2), 2},
        {"lever with an empty list", 0, -1, lever(4), 0},
    };
    for (const Case& c : cases) {
        std::int32_t cursor = c.cursor;
        SoundCodes sounds;
        const bool moved = move_cursor(cursor, c.input, c.last, sounds);
        EXPECT_EQ(cursor, c.after) << c.name;
        EXPECT_EQ(moved, c.after != c.cursor) << c.name;
        EXPECT_EQ(sounds, moved ? SoundCodes{sound_code::cursor} : SoundCodes{}) << c.name;
    }
    // A notch beyond the list moves one row a tick and stops at the last row.
    std::int32_t cursor = 0;
    SoundCodes sounds;
    std::vector<std::int32_t> rows;
    for (int tick = 0; tick < 5; ++tick) {
        move_cursor(cursor, lever(9), 3, sounds);
        rows.push_back(cursor);
    }
    EXPECT_EQ(rows, (std::vector<std::int32_t>{1, 2, 3, 3, 3}));
    EXPECT_EQ(sounds.size(), 3u);
}

TEST(HideAllSlots, SparesKeptSlotsAndEmptiesFansAndWidgets) {
    sprites::SpriteLayer layer;
    layer.slots[4] = {10, 20, 7, {1, 2, 3, 4}, 5, 1, true};
    layer.slots[5] = {30, 40, 8, {1, 1, 1, 1}, 6, 0, false};
    layer.slots[206] = {1, 2, 9, {}, 24, 2, false};
    const std::array<std::int32_t, 2> points[] = {{0, 0}, {1, 0}, {1, 1}};
    layer.push_fan(points, 0xFF000000u);
    layer.push_widget(3, {0, 0, 1, 1}, sprites::WidgetKind{sprites::WidgetKind::Fill{24, 1}});
    hide_all_slots(layer);
    EXPECT_EQ(layer_dump(layer), (std::vector<std::string>{"slot 4: sprite 7 rect 1 2 3 4 at 10,20 pal 5 layer 1 keep"}));
}

TEST(SlotMap, TouchedSlotsStartHiddenAndPlacementsSkipNegativeSlots) {
    SlotMap map;
    map.show(7, 42);
    const PlacementRow rows[] = {{100, 200, 0x0102, 0x0318, 7}, {5, 6, 3, 4, -1}, {50, 60, 2, 0x0104, 9}};
    apply_placements(map, rows);
    sprites::SpriteLayer layer;
    layer.slots[9].tbl = 77;  // the map writes its whole slot
    map.apply(layer);
    EXPECT_EQ(slot_lines(layer), (std::vector<std::string>{
                                     "slot 7: sprite 42 rect 0 0 0 0 at 100,200 pal 24 layer 2",
                                     "slot 9: sprite -1 rect 0 0 0 0 at 50,60 pal 4 layer 2",
                                 }));
}

FrontTables menu_frame_tables(bool dreamcast) {
    FrontTables t;
    t.origin_x = 16;
    t.is_dreamcast = dreamcast;
    for (std::size_t i = 0; i < 11; ++i) {
        t.title_sprites[i] = static_cast<std::uint16_t>(1500 + i);
        t.subtitle_cells[i] = {static_cast<std::int16_t>(2000 + i), static_cast<std::uint8_t>(i), 1, 6, 2};
    }
    for (std::size_t i = 0; i < 10; ++i)
        t.guide_cells[i] = {static_cast<std::int16_t>(2100 + i), static_cast<std::uint8_t>(i), 0, 3, 2};
    return t;
}

TEST(MenuFrame, PcFrameOfTheOptionsTitle) {
    sprites::SpriteLayer layer;
    draw_menu_frame(layer, menu_frame_tables(false), MenuContext{}, 8);
    EXPECT_EQ(layer_dump(layer), (std::vector<std::string>{
                                     "slot 135: sprite 2008 rect 8 1 6 2 at 112,32 pal 24 layer 3",
                                     "slot 136: sprite 2100 rect 0 0 3 2 at 400,32 pal 24 layer 3",
                                     "slot 137: sprite 2107 rect 7 0 3 2 at 400,80 pal 4 layer 3",
                                     "slot 138: sprite 1282 rect 0 0 0 0 at 464,32 pal 24 layer 3",
                                     "slot 139: sprite 2108 rect 8 0 3 2 at 496,32 pal 4 layer 3",
                                     "slot 140: sprite 2103 rect 3 0 3 2 at 608,32 pal 24 layer 3",
                                     "slot 141: sprite 2109 rect 9 0 3 2 at 496,64 pal 4 layer 3",
                                     "slot 142: sprite 2105 rect 5 0 3 2 at 608,64 pal 24 layer 3",
                                     "slot 143: sprite 1508 rect 0 0 0 0 at 16,0 pal 24 layer 3",
                                     "slot 183: sprite 1281 rect 0 0 0 0 at 0,0 pal 24 layer 3",
                                 }));
}

TEST(MenuFrame, GuideCellsByStyleAndData) {
    struct Case {
        std::uint8_t style;
        bool dreamcast;
        std::int16_t select, first, second;
    };
    const Case cases[] = {
        {0, false, 2100, 2103, 2105}, {1, false, 2101, 2104, 2106}, {2, false, 2102, 2104, 2106},
        {0, true, 2100, 2103, 2105},  {1, true, 2100, 2103, 2105},  {2, true, 2101, 2104, 2106},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer;
        MenuContext context;
        context.guide_style = c.style;
        draw_menu_frame(layer, menu_frame_tables(c.dreamcast), context, 1);
        EXPECT_EQ(layer.slots[136].tbl, c.select) << int(c.style) << c.dreamcast;
        EXPECT_EQ(layer.slots[140].tbl, c.first) << int(c.style) << c.dreamcast;
        EXPECT_EQ(layer.slots[142].tbl, c.second) << int(c.style) << c.dreamcast;
        EXPECT_TRUE(layer.widgets.empty());
    }
}

TEST(MenuFrame, PadStyleHidesTheGuideCellsAndDrawsPadBAndACaps) {
    for (bool dc : {false, true}) {
        sprites::SpriteLayer layer;
        MenuContext context;
        context.guide_style = 3;
        draw_menu_frame(layer, menu_frame_tables(dc), context, 2);
        for (std::size_t slot : {136, 140, 142}) EXPECT_EQ(layer.slots[slot], kHiddenSlot) << slot;
        const auto dump = layer_dump(layer);
        const std::vector<std::string> widgets(dump.end() - 3, dump.end());
        // Cells of 3 × 2 tiles: the caps fit the 32-pixel height.
        EXPECT_EQ(widgets, (std::vector<std::string>{
                               fmt::format("widget layer 3 box {},{},{},{}: legend size {}: glyph '' dpad lit up,down "
                                           "fill 90,94,102 ink 255,255,255",
                                           424.0f - 32.0f * 1.1f, 48.0f - 16.0f * 1.1f, 64.0f * 1.1f, 32.0f * 1.1f,
                                           32.0f * 1.1f / 1.75f),
                               fmt::format("widget layer 3 box {},{},{},{}: legend size {}: glyph 'B' face fill "
                                           "226,58,49 ink 255,255,255",
                                           632.0f - 32.0f * 0.85f, 48.0f - 16.0f * 0.85f, 64.0f * 0.85f,
                                           32.0f * 0.85f, 32.0f * 0.85f / 1.75f),
                               fmt::format("widget layer 3 box {},{},{},{}: legend size {}: glyph 'A' face fill "
                                           "92,184,45 ink 255,255,255",
                                           632.0f - 32.0f * 0.85f, 80.0f - 16.0f * 0.85f, 64.0f * 0.85f,
                                           32.0f * 0.85f, 32.0f * 0.85f / 1.75f),
                           }))
            << dc;
        EXPECT_EQ(layer.widgets.size(), 3u);
    }
}

TEST(MenuFrame, NoTitleBarAboveIndexTenAndTheDreamcastBackdropIsTwelveTiles) {
    sprites::SpriteLayer layer;
    draw_menu_frame(layer, menu_frame_tables(true), MenuContext{}, 11);
    EXPECT_EQ(layer.slots[143].tbl, -1);
    EXPECT_EQ(layer.slots[143].x, 16);
    EXPECT_EQ(layer.slots[135], kHiddenSlot);
    std::vector<std::string> backdrop;
    for (const std::string& line : slot_lines(layer))
        if (line >= "slot 183" && line < "slot 195") backdrop.push_back(line);
    std::vector<std::string> expected;
    const int ys[] = {-112, 112, 336};
    const int xs[] = {-224, 0, 224, 448};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 4; ++c)
            expected.push_back(fmt::format("slot {}: sprite 1279 rect 0 0 0 0 at {},{} pal 24 layer 3", 183 + 4 * r + c,
                                           xs[c], ys[r]));
    EXPECT_EQ(backdrop, expected);

    // On PC data one sprite, on the layer asked for, and the other backdrop slots untouched.
    sprites::SpriteLayer pc;
    draw_menu_backdrop(pc, menu_frame_tables(false), 1);
    EXPECT_EQ(slot_lines(pc), (std::vector<std::string>{"slot 183: sprite 1281 rect 0 0 0 0 at 0,0 pal 24 layer 1"}));
}

TEST(GuideLabels, CellsWithoutRowsTakeTheirHeightFromTheCellSizes) {
    struct Case {
        const char* name;
        std::vector<CellSize> sizes;
        float cap;  // the cap's height, s
    };
    // A cell of 4 columns, no rows, starting at row 1: W = 64.
    const Case cases[] = {
        {"no entry: two rows", {{999, 9}}, 32.0f * 0.85f},
        {"entry of 4 rows: three below row 1", {{999, 9}, {77, 4}}, 48.0f * 0.85f},
        {"an entry wider than the cell", {{77, 8}}, 64.0f * 0.85f},
    };
    for (const Case& c : cases) {
        FrontTables t;
        t.cell_sizes = c.sizes;
        sprites::SpriteLayer layer;
        layer.slots[20] = {100, 50, 77, {0, 1, 4, 0}, 24, 3, false};
        const GuideLabel labels[] = {{20, {77, 0, 1, 4, 0}, 4}};
        draw_guide_labels(layer, t, 2, labels);
        EXPECT_EQ(layer.slots[20], kHiddenSlot) << c.name;
        ASSERT_EQ(layer.widgets.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(layer.widgets[0].box[3], c.cap) << c.name;
        EXPECT_FLOAT_EQ(layer.widgets[0].box[0], 100.0f + 32.0f - c.cap) << c.name;
        EXPECT_EQ(layer.widgets[0].layer, 2) << c.name;
    }
}

TEST(ButtonGlyph, TableOfCodes) {
    struct Case {
        std::uint32_t code;
        std::string_view label;
        std::uint8_t shape;
        std::array<std::uint8_t, 3> fill, ink;
    };
    const Case cases[] = {
        {0x01010000, "", 0, {90, 94, 102}, {255, 255, 255}}, {0x00000101, "", 1, {90, 94, 102}, {255, 255, 255}},
        {2, "A", 2, {92, 184, 45}, {255, 255, 255}},          {3, "B", 2, {226, 58, 49}, {255, 255, 255}},
        {4, "X", 2, {42, 119, 224}, {255, 255, 255}},         {5, "Y", 2, {242, 192, 30}, {42, 34, 8}},
        {6, "LB", 3, {60, 63, 68}, {255, 255, 255}},          {9, "RT", 3, {60, 63, 68}, {255, 255, 255}},
        {10, "Menu", 3, {60, 63, 68}, {255, 255, 255}},       {11, "View", 3, {60, 63, 68}, {255, 255, 255}},
        {12, "", 12, {90, 94, 102}, {255, 255, 255}},         {13, "L", 5, {90, 94, 102}, {255, 255, 255}},
        {14, "R", 5, {90, 94, 102}, {255, 255, 255}},
        // Unknown codes are drawn as code 2.
        {15, "A", 2, {92, 184, 45}, {255, 255, 255}},         {0x1234, "A", 2, {92, 184, 45}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        const ButtonGlyph g = button_glyph(c.code);
        EXPECT_EQ(g.label, c.label) << c.code;
        EXPECT_EQ(g.shape, c.shape) << c.code;
        EXPECT_EQ((std::array<std::uint8_t, 3>{g.fill.r, g.fill.g, g.fill.b}), c.fill) << c.code;
        EXPECT_EQ((std::array<std::uint8_t, 3>{g.ink.r, g.ink.g, g.ink.b}), c.ink) << c.code;
    }
    EXPECT_EQ(button_glyph(0x01010000).code, 0x01010000u);
}

TEST(RichText, RunsBecomeLegendItems) {
    std::vector<TextRun> runs;
    push_button_run(push_gap_run(push_plain_run(runs, "Go"), 0.5f), 0x00000101);
    push_button_run(runs, 0x01010000);
    push_button_run(runs, 0x01000100);
    push_button_run(runs, 7);
    push_button_run(runs, 12);
    push_button_run(runs, 14);
    push_button_run(runs, 99);
    sprites::SpriteLayer layer;
    push_rich_text(layer, 1, {1, 2, 3, 4}, runs, 14.0f);
    EXPECT_EQ(layer_dump(layer), (std::vector<std::string>{
                                     "widget layer 1 box 1,2,3,4: legend size 14: text 'Go': gap 0.5"
                                     ": glyph '' dpad lit up,down fill 90,94,102 ink 255,255,255"
                                     ": glyph '' dpad lit left,right fill 90,94,102 ink 255,255,255"
                                     ": glyph '' dpad lit down,right fill 90,94,102 ink 255,255,255"
                                     ": glyph 'RB' pill fill 60,63,68 ink 255,255,255"
                                     ": glyph '' pill fill 90,94,102 ink 255,255,255"
                                     ": glyph 'R' stick fill 90,94,102 ink 255,255,255"
                                     ": glyph 'A' face fill 92,184,45 ink 255,255,255",
                                 }));
}

// A colour word as the palettes hold it: blue, red, green from the low byte.
constexpr std::uint32_t word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return b | std::uint32_t{r} << 8 | std::uint32_t{g} << 16;
}

TEST(TextColourCodes, NearestEntryOfPalette24WithTiesToTheLowerIndex) {
    sprites::SpriteLayer layer;
    EXPECT_EQ(text_colour_codes(layer), (std::array<TextColourCode, 5>{{{24, 1}, {24, 1}, {24, 1}, {24, 1}, {24, 1}}}));

    sprites::Palette& p = layer.palettes[24];
    p.set = 1;
    p.colours.fill(word(100, 0, 100));
    p.colours[0] = word(255, 255, 255);  // transparent: never chosen
    p.colours[9] = word(255, 255, 255);
    p.colours[5] = word(255, 255, 255);
    p.colours[7] = word(151, 149, 150);
    p.colours[3] = word(216, 184, 65);
    p.colours[4] = word(184, 216, 64);   // gold with red and green swapped
    p.colours[200] = word(16, 104, 160);
    p.colours[201] = word(160, 104, 16);
    p.colours[255] = word(1, 1, 1);
    EXPECT_EQ(text_colour_codes(layer),
              (std::array<TextColourCode, 5>{{{24, 5}, {24, 7}, {24, 3}, {24, 200}, {24, 255}}}));
    // Other palettes are not looked at.
    layer.palettes[23] = p;
    layer.palettes[24].set = 0;
    EXPECT_EQ(text_colour_codes(layer)[0], (TextColourCode{24, 1}));
    // Equal distances on both sides: the lower index wins.
    sprites::Palette q;
    q.set = 1;
    q.colours.fill(word(0, 0, 0));
    q.colours[40] = word(126, 128, 128);
    q.colours[30] = word(130, 128, 128);
    EXPECT_EQ(nearest_palette_index(q, {128, 128, 128}), 30);
}

}  // namespace
}  // namespace vantrel::front
