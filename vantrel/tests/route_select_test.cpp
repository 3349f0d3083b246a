// Route selection: the line and stage levels stepped tick by tick, the row panels as slot
// dumps, the clear badges and replay marks, the header's legend and the cursor.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "front_fixture.hpp"
#include "vantrel/front/route_select.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

// The screen's x, added to the x of each placement row: the frame part at 300 is drawn at 364. The
// literal positions in the row dumps below depend on it.
constexpr std::uint16_t kX = 64;

// Five lines on PC data, four on Dreamcast data: a repeated service, the variant with 17 and
// 18, a line without services, six services (more rows than the slots hold) and one.
FrontTables route_select_route_tables(bool dreamcast) {
    FrontTables t;
    t.is_dreamcast = dreamcast;
    t.group_count = dreamcast ? 4 : 5;
    t.origin_x = 16;
    // Each list holds the stage numbers of one line in row order, so a row's position and its
    // stage number are different things. Tests pick a line by its index here.
    t.groups = {{3, 5, 3}, {20, 17, 18}, {}, {0, 1, 2, 4, 6, 7}, {8}};
    // The first sprite of a line is its name and the other four are its pictures; -1 leaves that
    // picture's slot hidden.
    t.group_sprites = {{600, 601, -1, 105, 4}, {610, 611, 612, 613, 614}, {620, -1, -1, -1, -1},
                       {630, 631, 632, 633, 634}, {640, 641, 642, 643, 644}};
    // The lists are written for five lines and then cut to group_count, so Dreamcast data loses
    // the last line, the one with the single service 8.
    t.groups.resize(t.group_count);
    t.group_sprites.resize(t.group_count);
    // The sprite numbers encode the stage, so a dump shows which service and which part was drawn:
    // service 3 has sprites 303, 323, 343, 363 and 383. Difficulty runs from 1 to 5 and repeats,
    // giving service 3 a 4 and service 5 a 1, and the route equals the stage number.
    for (std::size_t s = 0; s < kSelectStages; ++s) {
        const auto i = static_cast<std::int16_t>(s);
        t.select_stages[s] = {static_cast<std::int16_t>(300 + i), static_cast<std::int16_t>(320 + i),
                              static_cast<std::int16_t>(340 + i), static_cast<std::int16_t>(360 + i),
                              static_cast<std::int16_t>(380 + i), static_cast<std::uint32_t>(s % 5 + 1),
                              static_cast<std::uint32_t>(s)};
    }
    // A placement row reads x, y, layer, palette, slot. The slot is that of the first line, and
    // each further line adds 20 to it and 106 to y, so the third line's first frame part lands in
    // slot 80.
    t.group_frame_rows = {{{0, 0, 2, 24, 40}, {0, 90, 2, 24, 41}, {8, 0, 2, 24, 42}, {300, 0, 2, 24, 43}}};
    // Palette 7 here and 8 in the picture rows are markers: the dumps expect palette 4 for the
    // name and the sprite's class palette for the pictures, so drawing with the row's own palette
    // would show up.
    t.group_name_row = {20, 10, 2, 7, 44};
    t.group_picture_rows = {{{40, 30, 1, 8, 45}, {80, 30, 1, 8, 46}, {120, 30, 1, 8, 47}, {160, 30, 1, 8, 48}}};
    // Each part steps 10 to the right and 1 down, with its own palette and slot, so a dump line
    // identifies its panel row. Slots start at 10 and each further service adds 20, which keeps 20
    // slots per row.
    for (std::size_t i = 0; i < 16; ++i)
        t.stage_panel_rows[i] = {static_cast<std::int16_t>(10 * i), static_cast<std::int16_t>(i), 2,
                                 static_cast<std::uint16_t>(30 + i), static_cast<std::int16_t>(10 + i)};
    // The Dreamcast layout has no replay-mark sprite: its sixteenth row is unused.
    if (dreamcast) t.stage_panel_rows[15].x = -1;
    // The first cell is the header title of the line level and the second that of the stage level.
    t.route_header_cells = {{{1302, 0, 0, 4, 2}, {1303, 0, 2, 4, 2}}};
    // Both the sprite and the left edge of the rectangle carry the cell index, so a test can see
    // which legend cell a slot received.
    for (std::size_t i = 0; i < 10; ++i)
        t.route_legend[i] = {static_cast<std::int16_t>(1400 + i), static_cast<std::uint8_t>(i), 0, 3, 2};
    t.legend_extra = {{{1420, 0, 0, 2, 2}, {1421, 1, 0, 3, 2}}};
    return t;
}

// Takes a pointer to member, so that each call names the one button it sets while the rest keep
// their defaults.
MenuInput route_select_press(std::uint8_t MenuInput::*field) {
    MenuInput m;
    m.*field = 1;
    return m;
}

// Holds what a tick reads and writes, so a test can set state directly, step, and look at the
// slots, widgets, sounds and toggle. The layer lives on between ticks as in a running menu, which
// is why a part that is no longer shown has to be hidden by the step itself.
struct RouteSelectScreen {
    // The state is made in the body because create needs the line count from tables and writes to
    // sounds, and both must exist by then.
    explicit RouteSelectScreen(bool dreamcast = false, bool unique = false) : tables(route_select_route_tables(dreamcast)) {
        state = RouteSelectState::create(kX, unique, static_cast<std::int32_t>(tables.group_count), sounds);
        if (dreamcast) state = RouteSelectState::with_replay_mark(std::move(state), "REPLAY");
    }
    // Clearing first means that sounds holds just what this tick produced; without it, the checks
    // for silence would see codes from earlier ticks.
    RouteSelectOutcome step(const MenuInput& input = {}) {
        sounds.clear();
        return RouteSelect::step(state, input, context, tables, toggle, save, layer, sounds);
    }
    // Confirms the line `g` from a settled list and waits out the delay.
    void enter(std::int32_t g) {
        state.selected = g;
        state.cursor = std::min(106 * g, 212);
        state.scroll = -std::max(0, 106 * g - 212);
        // This tick starts the delay at 30 and the loop runs it out; the last of those ticks opens
        // the stage level. A failed assertion below leaves this method but not the test that
        // called it.
        step(route_select_press(&MenuInput::confirm));
        for (int i = 0; i < 30; ++i) step();
        ASSERT_TRUE(state.at_stages);
    }
    void keep_replay(std::int32_t difficulty, std::uint32_t stage) {
        save.replays.keep(difficulty, KeptReplay{stage, true, {}});
    }
    // Both ends are included and hidden slots are skipped, so a slot missing from an expected list
    // is a check that it is hidden.
    std::vector<std::string> slots(std::size_t first, std::size_t last) const {
        std::vector<std::string> out;
        for (std::size_t n = first; n <= last; ++n)
            if (layer.slots[n] != kHiddenSlot) out.push_back(testkit::slot_line(n, layer.slots[n]));
        return out;
    }
    // Widgets count too, because framed text and button caps are drawn without using a slot.
    bool nothing_drawn() const {
        for (const auto& s : layer.slots)
            if (s != kHiddenSlot) return false;
        return layer.widgets.empty();
    }

    FrontTables tables;
    // Unpacked from a value-initialized image. Tests write clear marks straight into save.image
    // afterwards, and the drawing has to pick them up from there.
    Save save = unpack_save(SaveImage{}, std::nullopt);
    sprites::SpriteLayer layer;
    SoundCodes sounds;
    bool toggle = false;
    MenuContext context;
    // Given its real value in the constructor body. A test that swaps the tables has to create it
    // again, because it carries the line count.
    RouteSelectState state;
};

// Creating the state is what emits the code; adding the replay mark emits none, so both layouts
// end with the same single entry.
TEST(RouteSelect, NewStateStartsAtTheLineLevelWithTheMusic) {
    for (bool dreamcast : {false, true}) {
        RouteSelectScreen s(dreamcast, true);
        EXPECT_EQ(s.sounds, SoundCodes{0x19E0002});
        EXPECT_FALSE(s.state.at_stages);
        EXPECT_EQ(s.state.count, dreamcast ? 4 : 5);
        EXPECT_EQ(s.state.group_count, s.state.count);
        EXPECT_EQ(s.state.x, kX);
        EXPECT_TRUE(s.state.unique_routes);
        EXPECT_EQ(s.state.replay_mark, dreamcast ? std::optional<std::string>("REPLAY") : std::nullopt);
    }
    // Setting a mark on a state that already has one replaces the text.
    auto marked = RouteSelectState::with_replay_mark(RouteSelectScreen(true).state, "again");
    EXPECT_EQ(marked.replay_mark, "again");
}

// A confirmed line waits 30 ticks with the cursor blinking and no input read, then enters the
// stage level of the line with the slots hidden and nothing drawn that tick.
TEST(RouteSelect, ConfirmedLineOpensItsServicesThirtyTicksLater) {
    RouteSelectScreen s;
    s.state.selected = 1;
    s.state.cursor = 106;
    s.step(route_select_press(&MenuInput::confirm));
    EXPECT_EQ(s.sounds, SoundCodes{0xD0000});
    EXPECT_EQ(s.state.timer, 30);
    struct Tick {
        std::int32_t timer;
        bool cursor_shown;
    };
    // The cursor frame shows while the delay modulo 6 is 3 or less.
    const Tick delay[] = {{29, false}, {28, false}, {27, true}, {24, true}, {23, false}, {21, true}, {1, true}};
    // The timer values must fall from row to row, since the inner loop can only step downwards.
    // The borders of the blink are covered: 28 % 6 = 4 hides the cursor and 27 % 6 = 3 shows it.
    for (const Tick& t : delay) {
        while (s.state.timer > t.timer) {
            // Back and moves during the delay change nothing.
            ASSERT_TRUE(std::holds_alternative<route_select::Stay>(s.step(route_select_press(&MenuInput::back))));
            ASSERT_TRUE(s.sounds.empty());
        }
        EXPECT_FALSE(s.state.at_stages);
        EXPECT_EQ(s.state.selected, 1);
        EXPECT_EQ(s.layer.slots[146].tbl, t.cursor_shown ? 1284 : -1) << t.timer;
        EXPECT_EQ(s.layer.slots[143].tbl, 1301);
    }
    // The timer stands at 1 here, so this step is the thirtieth after the confirm and the one that
    // changes level.
    EXPECT_TRUE(std::holds_alternative<route_select::Stay>(s.step()));
    EXPECT_EQ(s.sounds, SoundCodes{0xD0001});
    EXPECT_TRUE(s.nothing_drawn());
    EXPECT_TRUE(s.state.at_stages);
    EXPECT_EQ(s.state.group, 1u);
    EXPECT_EQ(s.state.stages, (std::vector<std::uint64_t>{20, 17, 18}));
    // From here on count is the number of services instead of lines, and selected, cursor and
    // scroll start over for the new list.
    EXPECT_EQ(s.state.count, 3);
    EXPECT_EQ(s.state.selected, 0);
    EXPECT_EQ(s.state.cursor, 0);
    EXPECT_EQ(s.state.scroll, 0);
    EXPECT_EQ(s.state.timer, 0);
}

TEST(RouteSelect, UniqueRoutesListsARepeatedServiceOnceInItsFirstPlace) {
    const struct {
        bool unique;
        std::vector<std::uint64_t> stages;
    } cases[] = {{true, {3, 5}}, {false, {3, 5, 3}}};
    // The line lists 3, 5, 3. Slot 10 + 20 * k holds the first part of row k, so with unique
    // routes slot 50 must be hidden, and without them slot 50 shows service 3 again and slot 70 is
    // hidden.
    for (const auto& c : cases) {
        RouteSelectScreen s(false, c.unique);
        s.enter(0);
        EXPECT_EQ(s.state.stages, c.stages);
        EXPECT_EQ(s.state.count, static_cast<std::int32_t>(c.stages.size()));
        s.step();
        // Each listed service is a row of its own, and there are no more rows.
        for (std::size_t k = 0; k < c.stages.size(); ++k)
            EXPECT_EQ(s.layer.slots[10 + 20 * k].tbl, 300 + static_cast<std::int16_t>(c.stages[k]));
        EXPECT_EQ(s.layer.slots[10 + 20 * c.stages.size()], kHiddenSlot);
    }
}

// Back at the stage level selects the line that was entered, the list settled on it as the
// title settles; back at the line level leaves. Neither draws.
TEST(RouteSelect, BackReturnsToTheLineSettledOnItThenLeaves) {
    const struct {
        std::int32_t group, cursor, scroll;
    } cases[] = {{0, 0, 0}, {1, 106, 0}, {2, 212, 0}, {4, 212, -212}};
    for (const auto& c : cases) {
        RouteSelectScreen s;
        s.enter(c.group);
        // Draws the stage level once, so that the check after back proves the slots were hidden
        // again and not just never filled.
        s.step();
        EXPECT_TRUE(std::holds_alternative<route_select::Stay>(s.step(route_select_press(&MenuInput::back))));
        EXPECT_EQ(s.sounds, SoundCodes{0x130000});
        EXPECT_TRUE(s.nothing_drawn());
        EXPECT_FALSE(s.state.at_stages);
        EXPECT_TRUE(s.state.stages.empty());
        EXPECT_EQ(s.state.selected, c.group);
        EXPECT_EQ(s.state.count, 5);
        EXPECT_EQ(s.state.cursor, c.cursor) << c.group;
        EXPECT_EQ(s.state.scroll, c.scroll) << c.group;
        // One drawn tick shows the entered line's frame in its own block of slots, 40 + 20 *
        // group, before the second back leaves the screen.
        s.step();
        EXPECT_EQ(s.layer.slots[40 + 20 * c.group].tbl, 779);
        EXPECT_TRUE(std::holds_alternative<route_select::Back>(s.step(route_select_press(&MenuInput::back))));
        EXPECT_EQ(s.sounds, SoundCodes{0x130000});
        EXPECT_TRUE(s.nothing_drawn());
    }
}

// The toggle is owned by the caller and passed into each step, so its value outlives the level
// changes. The press at the line level comes first to show that it is ignored there.
TEST(RouteSelect, ReplayButtonFlipsTheToggleSilentlyOnlyAtTheStageLevel) {
    RouteSelectScreen s;
    s.step(route_select_press(&MenuInput::button14));
    EXPECT_FALSE(s.toggle);
    EXPECT_TRUE(s.sounds.empty());
    s.enter(0);
    s.step(route_select_press(&MenuInput::button14));
    EXPECT_TRUE(s.toggle);
    EXPECT_TRUE(s.sounds.empty());
    EXPECT_EQ(s.layer.slots[143].tbl, 1301);  // the tick is drawn
    s.step(route_select_press(&MenuInput::button14));
    EXPECT_FALSE(s.toggle);
}

TEST(RouteSelect, StartReportsTheServiceRouteVariantAndKeptReplay) {
    struct Case {
        std::int32_t group, row;
        bool toggle;
        std::optional<std::int32_t> kept;  // difficulty a replay of the service is kept at
        RouteStart start;
        bool toggle_after;
    };
    // The expected start reads: difficulty of the replay to play, line, service, route, variant
    // flag. With the toggle on and no kept replay the start carries no difficulty and the toggle
    // is switched off; with the toggle off a kept replay is ignored. Service 20 reports route 10
    // with the flag set, while 5 and 17 report the route from their own table rows.
    const Case cases[] = {
        {1, 0, false, std::nullopt, {std::nullopt, 1, 20, 10, true}, false},
        {1, 1, false, std::nullopt, {std::nullopt, 1, 17, 17, false}, false},
        {0, 1, true, 2, {2, 0, 5, 5, false}, true},
        {0, 1, true, std::nullopt, {std::nullopt, 0, 5, 5, false}, false},
        {0, 1, false, 1, {std::nullopt, 0, 5, 5, false}, false},
        {1, 0, true, 3, {3, 1, 20, 10, true}, true},
    };
    for (const Case& c : cases) {
        RouteSelectScreen s;
        if (c.kept) s.keep_replay(*c.kept, static_cast<std::uint32_t>(s.tables.groups[c.group][c.row]));
        s.enter(c.group);
        s.toggle = c.toggle;
        // The cursor has to match the new selection, or the step would spend its ticks moving it
        // and not read the confirm. Rows 0 and 1 need no scroll.
        s.state.selected = c.row;
        s.state.cursor = 106 * c.row;
        s.step(route_select_press(&MenuInput::confirm));
        EXPECT_EQ(s.sounds, SoundCodes{0xD0000});
        // Declared outside the loop to keep the outcome of the last tick, the one that ends the
        // delay.
        RouteSelectOutcome out;
        for (int i = 0; i < 30; ++i) out = s.step();
        ASSERT_TRUE(std::holds_alternative<RouteStart>(out)) << c.group << " " << c.row;
        EXPECT_EQ(std::get<RouteStart>(out), c.start) << c.group << " " << c.row;
        EXPECT_EQ(s.toggle, c.toggle_after);
        EXPECT_EQ(s.sounds, SoundCodes{0xD0001});
        EXPECT_TRUE(s.nothing_drawn());
    }
}

// The cursor travels a row in halves (ceil) a tick, or at once with the levers, and no input
// is read on the way; past the third row the list scrolls instead.
TEST(RouteSelect, CursorGlidesOrJumpsAndTheListScrollsPastTheThirdRow) {
    struct Case {
        bool lever;
        std::int32_t from;
        std::vector<std::pair<std::int32_t, std::int32_t>> path;  // cursor, scroll after each tick
    };
    // Each tick covers half of what is left, rounded up. From 0 to 106 that is 53, 27, 13, 7, 3, 2
    // and 1, seven ticks in total; rounding down would never cover the last unit. From the third
    // row the cursor stays at 212 and the scroll goes through the same steps downwards.
    const Case cases[] = {
        {false, 0, {{53, 0}, {80, 0}, {93, 0}, {100, 0}, {103, 0}, {105, 0}, {106, 0}}},
        {true, 0, {{106, 0}}},
        {false, 2, {{212, -53}, {212, -80}, {212, -93}, {212, -100}, {212, -103}, {212, -105}, {212, -106}}},
    };
    for (const Case& c : cases) {
        RouteSelectScreen s;
        s.context.lever = c.lever;
        s.state.selected = c.from;
        s.state.cursor = 106 * c.from;
        // The tick that reads the press changes the selection and sounds; the cursor first moves
        // on the tick after it.
        s.step(route_select_press(&MenuInput::down));
        EXPECT_EQ(s.sounds, SoundCodes{0x160000});
        EXPECT_EQ(s.state.selected, c.from + 1);
        for (const auto& [cursor, scroll] : c.path) {
            // Down stays pressed while the cursor travels. The selection must not advance again,
            // not even on the tick that reaches the row.
            s.step(route_select_press(&MenuInput::down));
            EXPECT_TRUE(s.sounds.empty());
            EXPECT_EQ(s.state.cursor, cursor);
            EXPECT_EQ(s.state.scroll, scroll);
            EXPECT_EQ(s.state.selected, c.from + 1);
            EXPECT_EQ(s.layer.slots[146].y, cursor + 134);
        }
    }
    // At the ends the list does not wrap and stays silent.
    RouteSelectScreen s;
    s.step(route_select_press(&MenuInput::up));
    EXPECT_TRUE(s.sounds.empty());
    EXPECT_EQ(s.state.selected, 0);
}

// A line whose list starts with -1 has no services: its stage level shows the header and the
// cursor only, confirm does nothing at all, back works as usual.
TEST(RouteSelect, LineWithoutServicesIgnoresConfirmAndGoesBack) {
    RouteSelectScreen s;
    s.enter(2);
    EXPECT_EQ(s.state.count, 0);
    // Forty ticks outlast the 30-tick delay, so a confirm that had started it would show up in the
    // timer, the sounds or the outcome.
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(std::holds_alternative<route_select::Stay>(s.step(route_select_press(&MenuInput::confirm))));
        EXPECT_TRUE(s.sounds.empty());
        EXPECT_EQ(s.state.timer, 0);
    }
    EXPECT_EQ(s.slots(0, 134), std::vector<std::string>{});  // no rows
    EXPECT_EQ(s.layer.slots[143].tbl, 1301);
    EXPECT_EQ(s.layer.slots[146].tbl, 1284);
    // With no rows there is nothing above or below, so both arrows stay hidden.
    EXPECT_EQ(s.layer.slots[144].tbl, -1);
    EXPECT_EQ(s.layer.slots[145].tbl, -1);
    // With a count of 0 the selection has to stay at 0 instead of moving to a row that does not
    // exist.
    s.step(route_select_press(&MenuInput::down));
    EXPECT_EQ(s.state.selected, 0);
    s.step(route_select_press(&MenuInput::back));
    EXPECT_EQ(s.sounds, SoundCodes{0x130000});
    EXPECT_FALSE(s.state.at_stages);
    EXPECT_EQ(s.state.selected, 2);
}

// The same on the tables as the reader gives them from the synthetic executable, whose second
// line is stored as a list that starts with -1.
TEST(RouteSelect, LoadedLineWithoutServicesStaysSilentAndTheOthersStart) {
    testkit::SynthExe exe;
    // The stored entries are unsigned, so 0xFFFFFFFF is the -1 that ends a list; in first place it
    // makes the line empty.
    exe.front.groups[1].fill(0xFFFFFFFFu);
    const auto img = test::image_of(exe);
    auto tables = FrontTables::load(img->pe);
    ASSERT_TRUE(tables) << tables.error().short_form();
    ASSERT_TRUE(tables->groups[1].empty());
    RouteSelectScreen s;
    s.tables = std::move(*tables);
    // The loaded tables may have another line count than the fixture's, so the state is rebuilt
    // after the swap and not carried over.
    s.state = RouteSelectState::create(kX, true, static_cast<std::int32_t>(s.tables.group_count), s.sounds);
    s.enter(1);
    for (int i = 0; i < 40; ++i) {
        s.step(route_select_press(&MenuInput::confirm));
        ASSERT_TRUE(s.sounds.empty());
    }
    s.step(route_select_press(&MenuInput::back));
    s.step(route_select_press(&MenuInput::up));
    // Moving up one line takes seven ticks at half the remaining way each; ten are enough to
    // settle the cursor before the next enter.
    for (int i = 0; i < 10; ++i) s.step();
    ASSERT_EQ(s.state.selected, 0);
    s.enter(0);
    EXPECT_EQ(s.state.stages, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    s.step(route_select_press(&MenuInput::confirm));
    RouteSelectOutcome out;
    for (int i = 0; i < 30; ++i) out = s.step();
    ASSERT_TRUE(std::holds_alternative<RouteStart>(out));
    EXPECT_EQ(std::get<RouteStart>(out).stage, 0u);
    EXPECT_EQ(std::get<RouteStart>(out).route, s.tables.select_stages[0].route);
}

TEST(RouteSelect, PaletteBySpriteClass) {
    // The pairs sit on both sides of each change: 8 and 9, 102 and 103, 104 to 106, and 387 to
    // 389. Numbers outside the special classes, -1 among them, get palette 9.
    const std::pair<std::int16_t, std::uint8_t> cases[] = {{0, 10},   {8, 10},   {9, 9},   {102, 9}, {103, 10},
                                                           {104, 10}, {105, 4},  {106, 9}, {387, 9}, {388, 10},
                                                           {389, 9},  {-1, 9},   {1355, 9}};
    for (const auto& [sprite, palette] : cases) EXPECT_EQ(palette_by_class(sprite), palette) << sprite;
}

TEST(RouteSelect, LineRowsAsSlotDumps) {
    RouteSelectScreen s;
    s.step();
    // Positions are the placement row plus 64 in x and 134 in y: the first picture's row is 40, 30
    // and lands at 104, 164. The pictures take their palettes by sprite class, so 601, 105 and 4
    // give 9, 4 and 10.
    const std::vector<std::string> first = {
        "slot 40: sprite 779 rect 0 0 0 0 at 64,134 pal 24 layer 2",
        "slot 41: sprite 776 rect 0 0 0 0 at 64,224 pal 24 layer 2",
        "slot 42: sprite 778 rect 0 0 0 0 at 72,134 pal 24 layer 2",
        "slot 43: sprite 777 rect 0 0 0 0 at 364,134 pal 24 layer 2",
        "slot 44: sprite 600 rect 0 0 0 0 at 84,144 pal 4 layer 2",
        "slot 45: sprite 601 rect 0 0 0 0 at 104,164 pal 9 layer 1",
        // 46: the line has no second picture (-1)
        "slot 47: sprite 105 rect 0 0 0 0 at 184,164 pal 4 layer 1",
        "slot 48: sprite 4 rect 0 0 0 0 at 224,164 pal 10 layer 1",
    };
    EXPECT_EQ(s.slots(40, 48), first);
    // The third line is two steps of 106 lower, 134 + 212 = 346, and 40 slots further on. Its four
    // pictures are -1, so the list ends with the name.
    const std::vector<std::string> third = {
        "slot 80: sprite 779 rect 0 0 0 0 at 64,346 pal 24 layer 2",
        "slot 81: sprite 776 rect 0 0 0 0 at 64,436 pal 24 layer 2",
        "slot 82: sprite 778 rect 0 0 0 0 at 72,346 pal 24 layer 2",
        "slot 83: sprite 777 rect 0 0 0 0 at 364,346 pal 24 layer 2",
        "slot 84: sprite 620 rect 0 0 0 0 at 84,356 pal 4 layer 2",
    };
    EXPECT_EQ(s.slots(80, 88), third);
    // The fifth line sits below the window, drawn all the same.
    EXPECT_EQ(s.slots(120, 120),
              std::vector<std::string>{"slot 120: sprite 779 rect 0 0 0 0 at 64,558 pal 24 layer 2"});
}

TEST(RouteSelect, StageRowAsASlotDump) {
    RouteSelectScreen s;
    // The clear marks are one byte per route from offset 826, so this marks route 3. The index is
    // the route of the service and not its row.
    s.save.image[826 + 3] = 2;
    s.enter(0);
    s.step();
    // Service 3: difficulty 4, route 3 cleared with mark 2.
    const std::vector<std::string> row = {
        "slot 10: sprite 303 rect 0 0 0 0 at 64,134 pal 9 layer 2",
        "slot 11: sprite 323 rect 0 0 0 0 at 74,135 pal 31 layer 2",
        "slot 12: sprite 780 rect 0 0 0 0 at 84,136 pal 32 layer 2",
        "slot 13: sprite 343 rect 0 0 0 0 at 94,137 pal 33 layer 2",
        "slot 14: sprite 781 rect 0 0 0 0 at 104,138 pal 34 layer 2",
        "slot 15: sprite 363 rect 0 0 0 0 at 114,139 pal 35 layer 2",
        "slot 16: sprite 383 rect 0 0 0 0 at 124,140 pal 36 layer 2",
        "slot 17: sprite 783 rect 0 0 0 0 at 134,141 pal 37 layer 2",
        "slot 18: sprite 782 rect 0 0 0 0 at 144,142 pal 38 layer 2",
        "slot 19: sprite 782 rect 0 0 0 0 at 160,142 pal 38 layer 2",
        "slot 20: sprite 782 rect 0 0 0 0 at 176,142 pal 38 layer 2",
        "slot 21: sprite 782 rect 0 0 0 0 at 192,142 pal 38 layer 2",
        "slot 23: sprite 790 rect 0 0 0 0 at 194,147 pal 43 layer 2",
        "slot 24: sprite 1355 rect 0 2 2 2 at 204,148 pal 44 layer 2",
    };
    // The range covers the row's whole block of 20 slots. Slot 22 is missing because difficulty 4
    // fills four of the five stars, which share one panel row and stand 16 apart; slot 25 is
    // missing because the replay toggle is off.
    EXPECT_EQ(s.slots(10, 29), row);
    // The second row is service 5: difficulty 1, not cleared.
    EXPECT_EQ(s.slots(30, 49), (std::vector<std::string>{
                                     "slot 30: sprite 305 rect 0 0 0 0 at 64,240 pal 9 layer 2",
                                     "slot 31: sprite 325 rect 0 0 0 0 at 74,241 pal 31 layer 2",
                                     "slot 32: sprite 780 rect 0 0 0 0 at 84,242 pal 32 layer 2",
                                     "slot 33: sprite 345 rect 0 0 0 0 at 94,243 pal 33 layer 2",
                                     "slot 34: sprite 781 rect 0 0 0 0 at 104,244 pal 34 layer 2",
                                     "slot 35: sprite 365 rect 0 0 0 0 at 114,245 pal 35 layer 2",
                                     "slot 36: sprite 385 rect 0 0 0 0 at 124,246 pal 36 layer 2",
                                     "slot 37: sprite 783 rect 0 0 0 0 at 134,247 pal 37 layer 2",
                                     "slot 38: sprite 782 rect 0 0 0 0 at 144,248 pal 38 layer 2",
                                     "slot 43: sprite 788 rect 0 0 0 0 at 194,253 pal 43 layer 2",
                                 }));
}

// The last line has a single service, 8, so changing that one stage is enough and its parts sit in
// the first block. Difficulties 2 and 3 share a badge, which is why the badge number cannot be
// derived by adding the difficulty to a base.
TEST(RouteSelect, StarsAndRankBadgeFollowTheDifficulty) {
    const struct {
        std::uint32_t difficulty;
        std::size_t stars;
        std::int16_t badge;
    } cases[] = {{1, 1, 788}, {2, 2, 789}, {3, 3, 789}, {4, 4, 790}, {5, 5, 791}};
    for (const auto& c : cases) {
        RouteSelectScreen s;
        s.tables.select_stages[8].difficulty = c.difficulty;
        s.enter(4);
        s.step();
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(s.layer.slots[18 + i].tbl, i < c.stars ? 782 : -1) << c.difficulty << " star " << i;
        EXPECT_EQ(s.layer.slots[23].tbl, c.badge) << c.difficulty;
    }
    // Difficulties 0 and 6 are refused by the table reader; the badge table still covers them.
    for (const auto& [difficulty, badge] : {std::pair<std::uint32_t, std::int16_t>{0, 788}, {6, 791}}) {
        // Outside 1 to 5 the badge is that of the nearest end, 788 for 0 and 791 for 6, while
        // difficulty 0 shows no star.
        RouteSelectScreen s;
        s.tables.select_stages[8].difficulty = difficulty;
        s.enter(4);
        s.step();
        EXPECT_EQ(s.layer.slots[23].tbl, badge);
        EXPECT_EQ(s.layer.slots[18].tbl, difficulty == 0 ? -1 : 782);
    }
}

TEST(RouteSelect, ClearBadgeRowByMarkAndNoneBeyondRoute20) {
    // The badge row falls by 2 as the mark rises: mark 1 gives 4, 2 gives 2 and 3 gives 0. Mark 9
    // gives the same row as 3. Route 20 is the last with a badge, so route 21 shows none even
    // though its byte is set to 3.
    const struct {
        std::uint32_t route;
        std::uint8_t mark;
        std::optional<std::uint8_t> badge_row;
    } cases[] = {{8, 0, std::nullopt}, {8, 1, 4}, {8, 2, 2}, {8, 3, 0}, {8, 9, 0}, {20, 1, 4}, {21, 3, std::nullopt}};
    for (const auto& c : cases) {
        RouteSelectScreen s;
        s.tables.select_stages[8].route = c.route;
        // A route 21 has no mark: the byte after the 21 marks is not read.
        s.save.image[826 + c.route] = c.mark;
        s.enter(4);
        s.step();
        const sprites::Slot& badge = s.layer.slots[24];
        if (!c.badge_row) {
            EXPECT_EQ(badge, kHiddenSlot) << c.route << " " << int(c.mark);
            continue;
        }
        EXPECT_EQ(badge.tbl, 1355);
        EXPECT_EQ(badge.rect, (std::array<std::uint8_t, 4>{0, *c.badge_row, 2, 2})) << int(c.mark);
    }
}

// The line lists 20, 17 and 18, one service per row. Rows two and three swap sprite 781 for 1353
// and 1352 and are placed 6 further left and 4 higher than the panel row gives: 98 instead of 104,
// and 240 instead of 244.
TEST(RouteSelect, ServicesSeventeenAndEighteenUseTheirOwnConnectingArt) {
    RouteSelectScreen s;
    s.enter(1);
    s.step();
    EXPECT_EQ(s.slots(14, 14), std::vector<std::string>{"slot 14: sprite 781 rect 0 0 0 0 at 104,138 pal 34 layer 2"});
    EXPECT_EQ(s.slots(34, 34), std::vector<std::string>{"slot 34: sprite 1353 rect 0 0 0 0 at 98,240 pal 34 layer 2"});
    EXPECT_EQ(s.slots(54, 54), std::vector<std::string>{"slot 54: sprite 1352 rect 0 0 0 0 at 98,346 pal 34 layer 2"});
}

// Six services: the sixth row's parts from slot 207 on (its seventh part and stars) are left
// out, the rest of it drawn.
TEST(RouteSelect, PartsPastSlot206AreNotDrawn) {
    RouteSelectScreen s;
    // Moves the panel to slots 100 and up, so that the sixth row starts at 100 + 5 * 20 = 200 and
    // its parts run across the limit at 206.
    for (std::size_t i = 0; i < 16; ++i) s.tables.stage_panel_rows[i].slot = static_cast<std::int16_t>(100 + i);
    s.enter(3);
    s.step();
    const auto rows = s.slots(200, 206);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.front(), "slot 200: sprite 307 rect 0 0 0 0 at 64,664 pal 9 layer 2");
    EXPECT_EQ(rows.back(), "slot 206: sprite 387 rect 0 0 0 0 at 124,670 pal 36 layer 2");
}

// A negative slot is never drawn, as with any placement row, even where 20 a row would bring
// it into the screen slots.
TEST(RouteSelect, PartWithANegativeSlotIsNotDrawn) {
    RouteSelectScreen s;
    // With 20 slots a row, -20 would become 0 in the second row and 20 in the third, and -40 for
    // the name would become 0 on the third line. The sign must therefore be tested on the table's
    // slot before the row offset is added.
    s.tables.stage_panel_rows[3].slot = -20;
    s.tables.group_name_row.slot = -40;
    s.step();
    EXPECT_EQ(s.slots(0, 39), std::vector<std::string>{});
    s.enter(0);
    s.step();
    EXPECT_EQ(s.layer.slots[0], kHiddenSlot);
    EXPECT_EQ(s.layer.slots[20].tbl, 782);  // the first row's third star, not the third row's station
    EXPECT_EQ(s.layer.slots[12].tbl, 780);
    EXPECT_EQ(s.layer.slots[34].tbl, 781);
}

TEST(RouteSelect, ReplayMarkSpriteOrFramedTextByLayout) {
    struct Case {
        bool dreamcast, toggle, kept, text;
        std::optional<std::string> slot;  // slot 25
        std::size_t widgets;
    };
    // The mark needs both the toggle and a kept replay. PC data then shows a sprite in slot 25,
    // while Dreamcast data draws framed text, and nothing at all when the state has no text.
    // Eighteen widgets are nine for each of the two rows of service 3.
    const Case cases[] = {
        {false, false, true, false, std::nullopt, 0},
        {false, true, false, false, std::nullopt, 0},
        {false, true, true, false, "slot 25: sprite 1291 rect 6 0 6 2 at 214,149 pal 45 layer 2", 0},
        {true, true, true, true, std::nullopt, 18},  // service 3 is listed twice
        {true, false, true, true, std::nullopt, 0},
        {true, true, false, true, std::nullopt, 0},
        {true, true, true, false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        RouteSelectScreen s(c.dreamcast);
        // Dreamcast screens are built with a text already set, so the case without one has to
        // remove it.
        if (!c.text) s.state.replay_mark.reset();
        if (c.kept) s.keep_replay(1, 3);
        s.enter(0);
        // A mark left from an earlier tick is hidden again while the toggle is off.
        if (!c.dreamcast) s.layer.slots[25].tbl = 1291;
        s.toggle = c.toggle;
        s.step();
        const auto mark = s.slots(25, 25);
        EXPECT_EQ(mark, c.slot ? std::vector<std::string>{*c.slot} : std::vector<std::string>{});
        ASSERT_EQ(s.layer.widgets.size(), c.widgets);
        if (c.widgets == 0) continue;
        // The frame sits at (x + 40, row y + 40) on the thumb's layer, the text inside it.
        EXPECT_EQ(s.layer.widgets[0].box, (std::array<float, 4>{112, 175, 80, 4}));
        EXPECT_EQ(s.layer.widgets[0].layer, 2);
        // The text is the ninth widget of the first mark, after the eight before it. std::get
        // throws if the widget there is of another kind.
        const auto& text = std::get<sprites::WidgetKind::Text>(s.layer.widgets[8].kind.value);
        EXPECT_EQ(text.text, "REPLAY");
        EXPECT_EQ(s.layer.widgets[8].box, (std::array<float, 4>{116, 175, 72, 29}));
    }
}

TEST(RouteSelect, HeaderLegendByGuideStyleDataAndLevel) {
    struct Case {
        bool dreamcast, stages;
        std::uint8_t style;
        std::array<std::int16_t, 3> cells;  // route_legend indices in slots 136, 140, 142
        std::int16_t e;
    };
    // On PC data the styles 0, 1 and 2 start at cells 0, 1 and 2, and the last two share 4 and 6.
    // On Dreamcast data style 1 draws the same cells as 0, and style 2 uses 1, 4 and 6. The offset
    // e is 16 just at the PC stage level, where the lower legend pairs make room for the extra one
    // at y 16.
    const Case cases[] = {
        {false, false, 0, {0, 3, 5}, 0}, {false, true, 0, {0, 3, 5}, 16}, {false, true, 1, {1, 4, 6}, 16},
        {false, false, 2, {2, 4, 6}, 0}, {true, true, 0, {0, 3, 5}, 0},   {true, true, 1, {0, 3, 5}, 0},
        {true, false, 2, {1, 4, 6}, 0},  {true, true, 3, {0, 3, 5}, 0},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer;
        FrontTables t = route_select_route_tables(c.dreamcast);
        MenuContext context;
        context.guide_style = c.style;
        // Called directly on a fresh layer, without a state or a tick, so untouched slots are
        // known to be hidden. The header's x comes from the tables, with origin_x 16 seen in slot
        // 143, and not from the screen's x.
        RouteSelect::draw_header(c.stages, t, context, layer);
        const auto at = [&](std::size_t n) { return std::pair<int, int>{layer.slots[n].x, layer.slots[n].y}; };
        const auto line = [&](std::size_t n) { return testkit::slot_line(n, layer.slots[n]); };
        EXPECT_EQ(line(143), "slot 143: sprite 1301 rect 0 0 0 0 at 16,0 pal 24 layer 1");
        EXPECT_EQ(line(135),
                  c.stages ? "slot 135: sprite 1303 rect 0 2 4 2 at 112,32 pal 24 layer 1"
                           : "slot 135: sprite 1302 rect 0 0 4 2 at 112,32 pal 24 layer 1");
        // Style 3 draws widgets instead of these three cells, which the next test covers; the key
        // cells beside them are checked for each style.
        if (c.style != 3) {
            EXPECT_EQ(layer.slots[136].tbl, 1400 + c.cells[0]);
            EXPECT_EQ(layer.slots[140].tbl, 1400 + c.cells[1]);
            EXPECT_EQ(layer.slots[142].tbl, 1400 + c.cells[2]);
            EXPECT_EQ(layer.slots[140].rect[0], c.cells[1]);
            EXPECT_EQ(at(136), (std::pair{400, 32}));
            EXPECT_EQ(at(140), (std::pair{608, 32 + c.e}));
            EXPECT_EQ(at(142), (std::pair{608, 64 + c.e}));
            EXPECT_EQ(layer.slots[140].pal, 24);
            EXPECT_EQ(layer.slots[140].layer, 1);
        }
        EXPECT_EQ(line(138), "slot 138: sprite 1282 rect 0 0 0 0 at 464,32 pal 24 layer 1");
        EXPECT_EQ(line(137), "slot 137: sprite 1407 rect 7 0 3 2 at 400,80 pal 4 layer 1");
        EXPECT_EQ(at(139), (std::pair{496, 32 + c.e}));
        EXPECT_EQ(at(141), (std::pair{496, 64 + c.e}));
        EXPECT_EQ(layer.slots[141].tbl, 1409);
        EXPECT_EQ(layer.slots[141].pal, 4);
        // The extra pair needs both the stage level and PC data. In the other cases its two slots
        // must still equal the hidden slot, written out in the literals below.
        const bool extra = c.stages && !c.dreamcast;
        EXPECT_EQ(line(156),
                  extra ? "slot 156: sprite 1420 rect 0 0 2 2 at 496,16 pal 4 layer 0"
                        : "slot 156: sprite -1 rect 0 0 0 0 at 2048,2048 pal 0 layer 3");
        EXPECT_EQ(line(157),
                  extra ? "slot 157: sprite 1421 rect 1 0 3 2 at 608,16 pal 24 layer 0"
                        : "slot 157: sprite -1 rect 0 0 0 0 at 2048,2048 pal 0 layer 3");
        EXPECT_EQ(layer.widgets.empty(), c.style != 3);
    }
}

// With a standard gamepad the three guide cells become button caps on layer 1, and at the PC
// stage level the replay key becomes the "Y" cap.
TEST(RouteSelect, GamepadStyleDrawsCapsInPlaceOfTheGuideCells) {
    for (bool stages : {false, true}) {
        sprites::SpriteLayer layer;
        MenuContext context;
        context.guide_style = 3;
        RouteSelect::draw_header(stages, route_select_route_tables(false), context, layer);
        // Slot 157 is hidden at both levels: the line level has no extra pair, and at the stage
        // level the cap takes its place while slot 156 keeps its sprite.
        for (std::size_t n : {136, 140, 142, 157}) EXPECT_EQ(layer.slots[n], kHiddenSlot) << n;
        EXPECT_EQ(layer.slots[156].tbl, stages ? 1420 : -1);
        std::vector<std::string> widgets;
        // Keeps the widget lines and drops the slots, whose sprites are checked above; the order
        // of the caps in the dump matters for the comparison.
        for (const std::string& line : testkit::layer_dump(layer))
            if (line.starts_with("widget")) widgets.push_back(line);
        // Caps of 0.85 (the pad 1.1) of the cell's smaller side, centred on it.
        std::vector<std::string> expected = {
            "widget layer 1 box 388.8,30.4,70.4,35.2: legend size 20.114286: glyph '' dpad lit up,down fill 90,94,102 "
            "ink 255,255,255",
            "widget layer 1 box 604.8,34.4,54.4,27.2: legend size 15.542857: glyph 'B' face fill 226,58,49 ink "
            "255,255,255",
            "widget layer 1 box 604.8,66.4,54.4,27.2: legend size 15.542857: glyph 'A' face fill 92,184,45 ink "
            "255,255,255",
        };
        // A rectangle unit is 16 pixels, so the 3 by 2 cell in slot 140 measures 48 by 32 and its
        // centre at the line level is 632, 48. The cap is 0.85 * 32 = 27.2 high and twice as wide,
        // which puts its corner at 604.8, 34.4.
        if (stages) {
            // The pair moves down by 16 at this level; the "Y" cap sits over slot 157's cell.
            expected[1] = "widget layer 1 box 604.8,50.4,54.4,27.2: legend size 15.542857: glyph 'B' face fill "
                          "226,58,49 ink 255,255,255";
            expected[2] = "widget layer 1 box 604.8,82.4,54.4,27.2: legend size 15.542857: glyph 'A' face fill "
                          "92,184,45 ink 255,255,255";
            expected.push_back("widget layer 1 box 604.8,18.4,54.4,27.2: legend size 15.542857: glyph 'Y' face fill "
                               "242,192,30 ink 42,34,8");
        }
        EXPECT_EQ(widgets, expected) << stages;
    }
}

TEST(RouteSelect, CursorAndArrowsOnLayerOne) {
    const struct {
        std::int32_t selected;
        bool up, down;
    } cases[] = {{0, false, true}, {2, true, true}, {4, true, false}};
    for (const auto& c : cases) {
        RouteSelectScreen s;
        s.state.selected = c.selected;
        s.state.cursor = std::min(106 * c.selected, 212);
        s.state.scroll = -std::max(0, 106 * c.selected - 212);
        s.step();
        const std::int32_t y = s.state.cursor;
        std::vector<std::string> expected;
        if (c.down)
            expected.push_back(fmt::format("slot 144: sprite 1285 rect 0 0 0 0 at 304,{} pal 24 layer 1", y + 239));
        if (c.up)
            expected.push_back(fmt::format("slot 145: sprite 1286 rect 0 0 0 0 at 304,{} pal 24 layer 1", y + 110));
        expected.push_back(fmt::format("slot 146: sprite 1284 rect 0 0 0 0 at 64,{} pal 24 layer 1", y + 134));
        EXPECT_EQ(s.slots(144, 146), expected) << c.selected;
    }
}

}  // namespace
}  // namespace vantrel::front
