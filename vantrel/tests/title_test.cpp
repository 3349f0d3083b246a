// The title screen: its item lists on both releases, the cursor's glide and jump, the
// confirmation delay, back, the slots it draws, and the all-cleared check.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/front/title.hpp"

namespace vantrel::front {
namespace {

constexpr std::int16_t kTitleRigSheet = 1299;

// Stacks the five labels on one sheet, six rows each, so the first row of a cell identifies it:
// label 3 starts at row 18. The port cells follow at rows 30, 36 and 42 and stay unset unless
// asked for.
FrontTables tables_of(bool dreamcast, bool port_cells) {
    FrontTables t;
    t.is_dreamcast = dreamcast;
    t.origin_x = 16;
    for (std::size_t i = 0; i < 5; ++i) t.title_labels[i] = {kTitleRigSheet, 0, static_cast<std::uint8_t>(6 * i), 32, 6};
    if (port_cells) {
        PortTitleCells p;
        for (std::size_t i = 0; i < 3; ++i) p.cells[i] = {kTitleRigSheet, 0, static_cast<std::uint8_t>(30 + 6 * i), 32, 6};
        t.port_title_cells = p;
    }
    return t;
}

struct Item {
    std::uint8_t code;
    std::uint8_t row;  // of the title sheet
    bool operator==(const Item&) const = default;
};

TEST(TitleState, NewSettlesOnTheItem) {
    // The cursor goes down 106 a step as far as the third place, 212; past it the list scrolls up
    // instead. Item 4 therefore has its cursor at 2 * 106 = 212 and its scroll at -(4 - 2) * 106 =
    // -212.
    const struct {
        std::int32_t selected, cursor, scroll;
    } cases[] = {{0, 0, 0}, {1, 106, 0}, {2, 212, 0}, {3, 212, -106}, {4, 212, -212}};
    for (const auto& c : cases) {
        const TitleState s(c.selected, 16);
        EXPECT_EQ(s.cursor, c.cursor) << c.selected;
        EXPECT_EQ(s.scroll, c.scroll) << c.selected;
        EXPECT_EQ(s.timer, 0);
        EXPECT_EQ(s.x, 16);
    }
}

TEST(Title, ItemListsByReleaseModeAndSwitches) {
    struct Case {
        bool dreamcast, port_cells;
        std::uint8_t mode, movie, cleared;
        std::vector<Item> items;
    };
    const std::vector<Item> head{{0, 0}, {1, 6}, {2, 12}};
    auto with = [&](std::vector<Item> tail) {
        std::vector<Item> v = head;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // On PC data the movie depends on movie_in_menu alone, while on Dreamcast data all_cleared
    // brings it as well. Calibration needs control mode 6, so mode 3 in the last case leaves it
    // out. With the port cells it takes row 36 as the fifth item and row 42 when the movie makes
    // it the sixth; its code stays 4.
    const Case cases[] = {
        // PC data: the composed movie copy (rows 36-41) when calibration is hidden, the
        // sheet's own movie cell (30-35) after calibration.
        {false, false, 0, 0, 0, with({{3, 18}})},
        {false, false, 0, 1, 0, with({{3, 18}, {5, 36}})},
        {false, false, 6, 0, 0, with({{3, 18}, {4, 24}})},
        {false, false, 6, 1, 0, with({{3, 18}, {4, 24}, {5, 30}})},
        {false, true, 6, 1, 1, with({{3, 18}, {4, 24}, {5, 30}})},
        {false, false, 0, 0, 1, with({{3, 18}})},
        // Dreamcast data without the port cells: label 3 quits, label 4 is the movie, no
        // calibration.
        {true, false, 0, 0, 0, with({{3, 18}})},
        {true, false, 6, 1, 0, with({{3, 18}, {5, 24}})},
        {true, false, 0, 0, 1, with({{3, 18}, {5, 24}})},
        // With them: the composed quit, and calibration numbered 5 or 6.
        {true, true, 0, 0, 0, with({{3, 30}})},
        {true, true, 6, 0, 0, with({{3, 30}, {4, 36}})},
        {true, true, 6, 1, 0, with({{3, 30}, {5, 24}, {4, 42}})},
        {true, true, 6, 0, 1, with({{3, 30}, {5, 24}, {4, 42}})},
        {true, true, 3, 1, 1, with({{3, 30}, {5, 24}})},
    };
    for (const Case& c : cases) {
        MenuContext context;
        context.control_mode = c.mode;
        context.movie_in_menu = c.movie;
        context.all_cleared = c.cleared;
        const auto items = Title::items(context, tables_of(c.dreamcast, c.port_cells));
        std::vector<Item> got;
        for (const TitleItem& i : items) {
            EXPECT_EQ(i.tbl, kTitleRigSheet);
            EXPECT_EQ(i.rect[2], 32);
            EXPECT_EQ(i.rect[3], 6);
            got.push_back({i.code, i.rect[1]});
        }
        EXPECT_EQ(got, c.items) << "dreamcast " << c.dreamcast << ", port cells " << c.port_cells << ", mode "
                                << int{c.mode} << ", movie " << int{c.movie} << ", cleared " << int{c.cleared};
    }
}

// Keeps one state and one layer across ticks, since a glide or a confirmation delay spans several.
// A test that starts on another item replaces the state with a TitleState already settled there.
struct TitleScreen {
    FrontTables tables = tables_of(false, false);
    MenuContext context;
    TitleState state{0, 16};
    sprites::SpriteLayer layer;
    SoundCodes sounds;
    TitleScreen() {
        context.control_mode = 6;
        context.movie_in_menu = 1;  // six items
    }
    std::uint8_t tick(MenuInput in = {}) {
        // Cleared first, so that the codes left afterwards are those of this tick alone and a
        // silent tick leaves none.
        sounds.clear();
        return Title::step(state, in, context, tables, layer, sounds);
    }
    // What is left of the move: just after stepping from item 2 to 3 it is 3 * 106 + 0 - 212 =
    // 106, and at 0 the screen is settled and reads input again.
    std::int32_t distance() const { return state.selected * 106 + state.scroll - state.cursor; }
};

MenuInput title_pressed(std::uint8_t MenuInput::*field) {
    MenuInput in;
    in.*field = 1;
    return in;
}

TEST(Title, CursorGlidesHalfTheWayOrJumpsWithTheLever) {
    // The press only changes the selection, leaving a distance of 106; the move starts in the next
    // tick. Without the lever the distance halves and drops the fraction: 53, 26, 13, 6, 3, 1, 0.
    // With it one tick covers everything. From item 2 the cursor is already at 212, so the scroll
    // moves; from item 0 the cursor does.
    const struct {
        std::uint8_t lever;
        std::int32_t from;
        std::vector<std::int32_t> distances;  // after each tick of the move
        std::int32_t cursor, scroll;
    } cases[] = {
        {0, 2, {53, 26, 13, 6, 3, 1, 0}, 212, -106},
        {1, 2, {0}, 212, -106},
        {0, 0, {53, 26, 13, 6, 3, 1, 0}, 106, 0},
    };
    for (const auto& c : cases) {
        TitleScreen s;
        s.context.lever = c.lever;
        s.state = TitleState(c.from, 16);
        EXPECT_EQ(s.tick(title_pressed(&MenuInput::down)), title_item::stay);
        EXPECT_EQ(s.sounds, SoundCodes{0x160000});
        std::vector<std::int32_t> seen;
        // The limit of 20 ticks makes a move that never ends fail the comparison below instead of
        // hanging. One tick that read the held up button would take the selection back to where it
        // began.
        while (s.distance() != 0 && seen.size() < 20) {
            s.tick(title_pressed(&MenuInput::up));  // no input is read while moving
            seen.push_back(s.distance());
            EXPECT_TRUE(s.sounds.empty());
        }
        EXPECT_EQ(seen, c.distances);
        EXPECT_EQ(s.state.selected, c.from + 1);
        EXPECT_EQ(s.state.cursor, c.cursor);
        EXPECT_EQ(s.state.scroll, c.scroll);
    }
}

TEST(Title, LeverSelectionStepsTowardsTheNotch) {
    TitleScreen s;
    s.context.lever = 1;
    MenuInput in;
    in.lever_select = 1;
    in.power_notch = 3;
    // The tick that selects leaves a distance of 106, the next one closes it in a single jump, and
    // only then is the notch read again: two ticks an item until notch 3 is reached.
    std::vector<std::int32_t> selected;
    for (int t = 0; t < 8; ++t) {
        s.tick(in);
        selected.push_back(s.state.selected);
    }
    // A step on each settled tick, the list following in the tick after.
    EXPECT_EQ(selected, (std::vector<std::int32_t>{1, 1, 2, 2, 3, 3, 3, 3}));
    EXPECT_EQ(s.distance(), 0);
    in.power_notch = 9;
    // At two ticks a step, twelve would carry the selection from 3 to 9 if the end of the list did
    // not stop it.
    for (int t = 0; t < 12; ++t) s.tick(in);
    EXPECT_EQ(s.state.selected, 5) << "clamped to the last item";
}

TEST(Title, UpAndDownTogetherOnTheFirstItemSelectTheSecond) {
    TitleScreen s;
    MenuInput in;
    in.up = in.down = 1;
    s.tick(in);
    EXPECT_EQ(s.state.selected, 1);
    EXPECT_EQ(s.sounds, SoundCodes{0x160000});
    // On the last item, down alone does nothing and makes no sound.
    TitleScreen last;
    last.state = TitleState(5, 16);
    last.tick(title_pressed(&MenuInput::down));
    EXPECT_EQ(last.state.selected, 5);
    EXPECT_TRUE(last.sounds.empty());
}

TEST(Title, ConfirmationDelayBlinksAndReadsNoInput) {
    TitleScreen s;
    s.state = TitleState(3, 16);
    EXPECT_EQ(s.tick(title_pressed(&MenuInput::confirm)), title_item::stay);
    EXPECT_EQ(s.sounds, SoundCodes{0xD0000});
    std::string shown = s.layer.slots[146].tbl == 1284 ? "+" : "-";
    const MenuInput noise[] = {title_pressed(&MenuInput::back), title_pressed(&MenuInput::down), title_pressed(&MenuInput::confirm)};
    // Down, confirm and back take turns here. None may move the selection, restart the delay or
    // leave the screen, and the tick after the loop still returns quit although back is pressed in
    // it.
    for (int t = 1; t < 30; ++t) {
        EXPECT_EQ(s.tick(noise[t % 3]), title_item::stay) << t;
        EXPECT_TRUE(s.sounds.empty()) << t;
        const bool on = s.layer.slots[146].tbl == 1284;
        EXPECT_EQ(on, s.layer.slots[144].tbl == 1285) << t;
        shown += on ? "+" : "-";
    }
    // Delay values 30 down to 1.
    EXPECT_EQ(shown, "+--++++--++++--++++--++++--+++");
    EXPECT_EQ(s.state.selected, 3);
    EXPECT_EQ(s.tick(title_pressed(&MenuInput::back)), title_item::quit);
    EXPECT_EQ(s.sounds, SoundCodes{0xD0001});
}

TEST(Title, BackLeavesAtOnceDrawingNothing) {
    TitleScreen s;
    // A mark in the slot of item 3, 147 + 3: drawing the list would overwrite it and the
    // comparison with the earlier slots would fail.
    s.layer.slots[150].tbl = 77;
    const auto before = s.layer.slots;
    EXPECT_EQ(s.tick(title_pressed(&MenuInput::back)), title_item::back);
    EXPECT_EQ(s.sounds, SoundCodes{0x130000});
    EXPECT_EQ(s.layer.slots, before);
    EXPECT_TRUE(s.layer.widgets.empty());
}

TEST(Title, ItemsArrowsAndCursorSlots) {
    TitleScreen s;
    s.state = TitleState(5, 16);
    s.tick();
    const auto items = Title::items(s.context, s.tables);
    ASSERT_EQ(items.size(), 6u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const sprites::Slot& slot = s.layer.slots[147 + i];
        EXPECT_EQ(slot.tbl, items[i].tbl) << i;
        EXPECT_EQ(slot.rect, items[i].rect) << i;
        EXPECT_EQ(slot.x, 36) << i;
        // Settled on item 5, the scroll is -(5 - 2) * 106 = -318, which puts item 0 at -176 and
        // item 5 at 354. The cursor at 212 + 134 = 346 starts 8 above the item it frames.
        EXPECT_EQ(slot.y, -318 + 142 + 106 * static_cast<std::int32_t>(i)) << i;
        EXPECT_EQ(slot.pal, 24);
        EXPECT_EQ(slot.layer, 3);
    }
    EXPECT_EQ(s.layer.slots[153], kHiddenSlot);
    const sprites::Slot cursor = s.layer.slots[146];
    EXPECT_EQ((std::array<std::int32_t, 4>{cursor.tbl, cursor.x, cursor.y, cursor.pal}),
              (std::array<std::int32_t, 4>{1284, 16, 212 + 134, 24}));
    EXPECT_EQ(s.layer.slots[144], kHiddenSlot) << "no down arrow on the last item";
    const sprites::Slot up = s.layer.slots[145];
    EXPECT_EQ((std::array<std::int32_t, 3>{up.tbl, up.x, up.y}), (std::array<std::int32_t, 3>{1286, 256, 212 + 110}));

    TitleScreen first;
    first.tick();
    EXPECT_EQ(first.layer.slots[145], kHiddenSlot);
    const sprites::Slot down = first.layer.slots[144];
    EXPECT_EQ((std::array<std::int32_t, 3>{down.tbl, down.x, down.y}), (std::array<std::int32_t, 3>{1285, 256, 239}));
}

TEST(Title, AllRoutesCleared) {
    FrontTables t;
    // Groups hold indices into select_stages, and a stage's route selects the mark at 826 + route
    // in the save. The empty third group must not count against the result.
    t.groups = {{0, 1}, {2}, {}};
    t.select_stages[0].route = 3;
    t.select_stages[1].route = 20;
    t.select_stages[2].route = 0;
    t.select_stages[5].route = 7;  // in no group
    SaveImage all{};
    // Route 21 gets its mark too, so the last case is false because of the route number and not
    // because of a zero byte.
    for (std::size_t r = 0; r <= 21; ++r) all[826 + r] = 1;
    const struct {
        const char* name;
        std::size_t route_of_stage_2;
        std::size_t cleared_off;  // a clear mark set to 0; 99 for none
        bool expected;
    } cases[] = {
        {"every listed route", 0, 99, true},
        {"a route not listed", 0, 7, true},
        {"route 0 not", 0, 0, false},
        {"route 20 not", 0, 20, false},
        {"route 21 counts as not cleared", 21, 99, false},
    };
    for (const auto& c : cases) {
        FrontTables tables = t;
        tables.select_stages[2].route = static_cast<std::uint32_t>(c.route_of_stage_2);
        SaveImage save = all;
        if (c.cleared_off != 99) save[826 + c.cleared_off] = 0;
        EXPECT_EQ(all_routes_cleared(tables, save), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::front
