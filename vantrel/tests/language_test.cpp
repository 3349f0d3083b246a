// The first-start language prompt and the yes/no dialog step.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/front/language.hpp"

namespace vantrel::front {
namespace {

// Takes a pointer to member, so one helper can press whichever button a test names while the other
// fields keep their defaults.
MenuInput pressed(std::uint8_t MenuInput::*field) {
    MenuInput in;
    in.*field = 1;
    return in;
}

// Walks through a whole run: move to row 1, wait for the cursor to arrive, confirm, then sit out
// the delay. Sounds are cleared between stages so that a check sees its own stage alone.
TEST(Language, SecondRowConfirmedReturnsOneAfterThirtyTicks) {
    LanguageState s;
    SoundCodes sounds;
    EXPECT_EQ(Language::step(s, pressed(&MenuInput::down), false, sounds), Language::stay);
    EXPECT_EQ(sounds, SoundCodes{0x160000});
    EXPECT_EQ(s.selected, 1);
    int moving = 0;
    // Confirm is held during the glide and must be ignored: had it been taken early, the timer
    // would already be running and the check for 30 below would fail. The limit of 20 stops a
    // cursor that never arrives from hanging the test.
    while (s.cursor != 106 && moving < 20) {
        Language::step(s, pressed(&MenuInput::confirm), false, sounds);
        ++moving;
    }
    // Halving the remaining distance and dropping fractions gives 53, 26, 13, 6, 3, 1, 0, so the
    // seventh tick lands on 106.
    EXPECT_EQ(moving, 7) << "the glide halves 106 each tick";
    sounds.clear();
    Language::step(s, pressed(&MenuInput::confirm), false, sounds);
    EXPECT_EQ(sounds, SoundCodes{0xD0000});
    EXPECT_EQ(s.timer, 30);
    sounds.clear();
    // Confirming set the timer to 30, so 29 ticks still answer stay. Up is held to show that the
    // choice is frozen: the result is still 1.
    for (int t = 1; t < 30; ++t)
        EXPECT_EQ(Language::step(s, pressed(&MenuInput::up), false, sounds), Language::stay) << t;
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(Language::step(s, {}, false, sounds), 1);
    EXPECT_EQ(sounds, SoundCodes{0xD0001});
}

TEST(Language, RowsMoveOnlyBetweenTheTwo) {
    // The lever picks a row directly by notch, 4 for row 1 and 0 for row 0, and makes a sound only
    // if the row changes.
    const struct {
        std::int32_t from;
        MenuInput input;
        std::int32_t to;
        bool sound;
    } cases[] = {
        {0, pressed(&MenuInput::up), 0, false},
        {1, pressed(&MenuInput::down), 1, false},
        {1, pressed(&MenuInput::up), 0, true},
        {0, pressed(&MenuInput::back), 0, false},
        {0, MenuInput{.lever_select = 1, .power_notch = 4}, 1, true},
        {1, MenuInput{.lever_select = 1, .power_notch = 4}, 1, false},
        {1, MenuInput{.lever_select = 1, .power_notch = 0}, 0, true},
    };
    for (const auto& c : cases) {
        // A cursor at 106 times the row is already at rest, so the input is read on this tick and
        // not lost to a glide.
        LanguageState s{c.from, 106 * c.from, 0, 0};
        SoundCodes sounds;
        EXPECT_EQ(Language::step(s, c.input, true, sounds), Language::stay);
        EXPECT_EQ(s.selected, c.to) << c.from;
        EXPECT_EQ(sounds.size(), c.sound ? 1u : 0u) << c.from;
    }
    // English when the delay ends on row 0.
    LanguageState s;
    SoundCodes sounds;
    // With the timer at 1 the next step ends the delay, so no confirm is needed first.
    s.timer = 1;
    EXPECT_EQ(Language::step(s, {}, false, sounds), 0);
}

TEST(Language, DrawsTheBackgroundLogoAndBothRows) {
    // The row boxes follow from 300, 90 and 170: x is 170 + 20, width 300 - 40 and height 90 - 16.
    // The second row sits 106 lower, at 314.
    const LanguageLayout layout{300, 90, 170, {24, 7}, {24, 9}};
    auto logo = std::make_shared<const sprites::Picture>(std::vector<std::uint8_t>(16, 255), 2, 2);
    for (std::int32_t selected : {0, 1}) {
        sprites::SpriteLayer layer;
        Language::draw(LanguageState{selected, 106 * selected, 0, 0}, layout, logo, layer);
        const sprites::Slot& bg = layer.slots[183];
        EXPECT_EQ((std::array<std::int32_t, 5>{bg.tbl, bg.x, bg.y, bg.pal, bg.layer}),
                  (std::array<std::int32_t, 5>{1281, 0, 0, 24, 3}));
        ASSERT_EQ(layer.widgets.size(), 4u);
        const auto& pic = layer.widgets[0];
        EXPECT_EQ(pic.box, (std::array<float, 4>{166, 44, 308, 66}));
        ASSERT_TRUE(std::holds_alternative<sprites::WidgetKind::Picture>(pic.kind.value));
        EXPECT_EQ(std::get<sprites::WidgetKind::Picture>(pic.kind.value).picture, logo);
        struct Text {
            std::string text;
            std::array<float, 4> box;
            float size;
            std::uint8_t colour;
        };
        const Text expected[] = {
            {"Language / 言語", {0, 130, 640, 40}, 22, 7},
            {"English", {190, 208, 260, 74}, 26, static_cast<std::uint8_t>(selected == 0 ? 7 : 9)},
            {"日本語", {190, 314, 260, 74}, 26, static_cast<std::uint8_t>(selected == 1 ? 7 : 9)},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& w = layer.widgets[1 + i];
            ASSERT_TRUE(std::holds_alternative<sprites::WidgetKind::Text>(w.kind.value));
            const auto& t = std::get<sprites::WidgetKind::Text>(w.kind.value);
            EXPECT_EQ(t.text, expected[i].text);
            EXPECT_EQ(w.box, expected[i].box) << expected[i].text;
            EXPECT_EQ(t.style.size, expected[i].size);
            EXPECT_EQ(t.style.palette, 24);
            EXPECT_EQ(t.style.colour, expected[i].colour) << expected[i].text << " " << selected;
            EXPECT_EQ(w.layer, 3);
        }
        const sprites::Slot& cursor = layer.slots[146];
        EXPECT_EQ((std::array<std::int32_t, 3>{cursor.tbl, cursor.x, cursor.y}),
                  (std::array<std::int32_t, 3>{1284, 170, 106 * selected + 200}));
    }
    // Small cells keep the text boxes from collapsing; the cursor blinks with the delay.
    sprites::SpriteLayer layer;
    // Without a logo its widget is left out, so index 1 is now the English row. The 20 by 10 cell
    // would give a width of -20 and a height of -6; they are held at 1 and 26.
    Language::draw(LanguageState{0, 0, 0, 29}, LanguageLayout{20, 10, 0, {}, {}}, nullptr, layer);
    ASSERT_EQ(layer.widgets.size(), 3u);
    EXPECT_EQ(layer.widgets[1].box, (std::array<float, 4>{20, 208, 1, 26}));
    EXPECT_EQ(layer.slots[146], kHiddenSlot);
}

// Dialog-sheet cells: entry k is k + 1 columns wide.
std::vector<SpriteCell> dialog_sheet() {
    std::vector<SpriteCell> sheet;
    // Each entry has its own sprite number, so a slot's tbl tells which entry was drawn: 603 is
    // entry 3.
    for (std::size_t k = 0; k < 29; ++k)
        sheet.push_back({static_cast<std::int16_t>(600 + k), 1, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k + 1), 2});
    return sheet;
}

// A 320 by 160 box centred on a 640 by 480 screen has its corner at (160, 160). The record's
// offsets are added to that: title y 12, cursor x 20, first choice y 50, then 30 per further
// choice. The final 4 is the palette.
ExitDialog dialog(std::uint8_t title = 3) {
    Dialog record{1700, title, 12, 20, 50, 30, {5, 7}};
    return ExitDialog::make(record, 320, 160, 4);
}

struct Dialogue {
    ExitDialog d = dialog();
    std::vector<SpriteCell> sheet = dialog_sheet();
    sprites::SpriteLayer layer;
    SoundCodes sounds;
    std::uint8_t tick(MenuInput in = {}) {
        sounds.clear();
        return ExitDialog::step(d, in, sheet, layer, sounds);
    }
};

TEST(ExitDialog, OpensWithItsBoxAndTitleCell) {
    Dialogue g;
    EXPECT_EQ(g.tick(pressed(&MenuInput::confirm)), ExitDialog::stay);
    EXPECT_EQ(g.d.phase, 1);
    EXPECT_TRUE(g.sounds.empty()) << "the opening tick reads no input";
    const sprites::Slot& box = g.layer.slots[144];
    EXPECT_EQ((std::array<std::int32_t, 5>{box.tbl, box.x, box.y, box.pal, box.layer}),
              (std::array<std::int32_t, 5>{1700, 160, 160, 4, 0}));
    // Entry 3 is four columns wide and half a column is 8 pixels, so centring on 320 gives x 288.
    const sprites::Slot& title = g.layer.slots[136];
    EXPECT_EQ((std::array<std::int32_t, 4>{title.tbl, title.x, title.y, title.rect[1]}),
              (std::array<std::int32_t, 4>{603, 320 - 8 * 4, 172, 3}));
    // An odd box size halves toward zero; a box wider than the screen goes left of it.
    ExitDialog wide = ExitDialog::make(Dialog{1, 200, 0, 0, 0, 0, {5}}, 641, 481, 1);
    sprites::SpriteLayer layer;
    SoundCodes sounds;
    ExitDialog::step(wide, {}, g.sheet, layer, sounds);
    EXPECT_EQ(layer.slots[144].x, 0);
    EXPECT_EQ(layer.slots[144].y, 0);
    EXPECT_EQ(layer.slots[136], kHiddenSlot);
}

TEST(ExitDialog, AnswersAfterTheCloseDelay) {
    struct Case {
        const char* name;
        std::vector<MenuInput> inputs;  // from the asking phase on
        SoundCodes sounds;              // of the answering tick
        std::uint8_t answer;
    };
    // Back answers 0 although the first choice is selected, and button 23 overrides a confirm held
    // on the same tick, which alone would answer 1 with a sound.
    const Case cases[] = {
        {"confirm on the first choice", {pressed(&MenuInput::confirm)}, {0x260000}, 1},
        {"confirm on the second", {pressed(&MenuInput::down), pressed(&MenuInput::confirm)}, {0x260000}, 0},
        {"back", {pressed(&MenuInput::back)}, {0x260000}, 0},
        {"button 23, silently", {MenuInput{.confirm = 1, .button23 = 1}}, {}, 0},
    };
    for (const Case& c : cases) {
        Dialogue g;
        // The opening tick takes no input, so it is spent before the case's inputs begin.
        g.tick();
        for (const MenuInput& in : c.inputs) EXPECT_EQ(g.tick(in), ExitDialog::stay) << c.name;
        EXPECT_EQ(g.sounds, c.sounds) << c.name;
        EXPECT_EQ(g.d.phase, 2) << c.name;
        // Cursor, title, choices and box vanish on the answering tick, while the answer itself is
        // still held back.
        for (std::size_t s = 135; s <= 144; ++s) EXPECT_EQ(g.layer.slots[s], kHiddenSlot) << c.name << " " << s;
        // Close delay 4: three more ticks of waiting, the answer on the fourth.
        for (int t = 0; t < 3; ++t) EXPECT_EQ(g.tick(pressed(&MenuInput::confirm)), ExitDialog::stay) << c.name;
        EXPECT_EQ(g.tick(), c.answer) << c.name;
    }
}

TEST(ExitDialog, ChoicesAndCursor) {
    Dialogue g;
    g.tick();
    g.tick(pressed(&MenuInput::down));
    EXPECT_EQ(g.sounds, SoundCodes{0x260000}) << "the dialog's own move sound";
    EXPECT_EQ(g.d.selected, 1);
    // xc from the first choice's entry 5 (6 columns); the selected choice shows entry k + 1.
    const sprites::Slot& first = g.layer.slots[137];
    const sprites::Slot& second = g.layer.slots[138];
    EXPECT_EQ((std::array<std::int32_t, 3>{first.tbl, first.x, first.y}), (std::array<std::int32_t, 3>{605, 272, 210}));
    EXPECT_EQ((std::array<std::int32_t, 3>{second.tbl, second.x, second.y}), (std::array<std::int32_t, 3>{608, 272, 240}));
    const sprites::Slot& cursor = g.layer.slots[135];
    EXPECT_EQ((std::array<std::int32_t, 4>{cursor.tbl, cursor.x, cursor.y, cursor.rect[2]}),
              (std::array<std::int32_t, 4>{600, 180, 240, 1}));
    g.tick(pressed(&MenuInput::down));
    EXPECT_TRUE(g.sounds.empty()) << "the list does not wrap";

    // Entries past the sheet draw sprite 0; choices stop at slot 206.
    Dialogue many;
    // Entry 40 lies beyond the sheet's 29 and counts as having no width, so x stays at 320. Slots
    // 137 to 206 hold 70 of the 80 choices, the last being number 69 counted from 0.
    many.d.items.assign(80, 40);
    many.tick();
    many.tick();
    EXPECT_EQ(many.layer.slots[137].x, 320);
    EXPECT_EQ(many.layer.slots[137].tbl, 0);
    EXPECT_EQ(many.layer.slots[206].tbl, 0);
    EXPECT_EQ(many.layer.slots[206].y, 160 + 50 + 30 * 69);
}

TEST(ExitDialog, TitleText) {
    sprites::Palette four;
    four.set = 1;
    for (std::size_t i = 0; i < 256; ++i) four.colours[i] = 0x00FFFFFF;
    // Blue, red, green from the low byte: (16, 48, 112) at 9 and 5, a near miss at 3.
    four.colours[9] = 112 | 16 << 8 | 48 << 16;
    // Two exact matches show that the lowest index wins. Index 3 is lower still but one off in its
    // low byte, so a nearest-colour search would pick it and fail.
    four.colours[5] = four.colours[9];
    four.colours[3] = 113 | 16 << 8 | 48 << 16;
    // Title 127 still counts as a title cell and suppresses the text, while 128 lets it through.
    // With the palette unset, colour 1 is used.
    const struct {
        const char* name;
        std::uint8_t title;
        std::optional<std::string> text;
        bool palette;
        std::optional<std::uint8_t> colour;  // none: no title drawn
    } cases[] = {
        {"text, no title cell", 200, "Quit?", true, 5},
        {"palette 4 unset", 128, "Quit?", false, 1},
        {"a title cell", 127, "Quit?", true, std::nullopt},
        {"no text", 200, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        ExitDialog d = dialog(c.title);
        // Setting the title twice checks that the later text replaces the earlier one.
        if (c.text) d = ExitDialog::with_title(std::move(d), "dropped");
        if (c.text) d = ExitDialog::with_title(std::move(d), *c.text);
        sprites::SpriteLayer layer;
        if (c.palette) layer.palettes[4] = four;
        draw_dialog_title(d, layer);
        ASSERT_EQ(layer.widgets.size(), c.colour ? 1u : 0u) << c.name;
        if (!c.colour) continue;
        const auto& w = layer.widgets[0];
        const auto& t = std::get<sprites::WidgetKind::Text>(w.kind.value);
        EXPECT_EQ(t.text, *c.text);
        EXPECT_EQ(t.style.palette, 4);
        EXPECT_EQ(t.style.colour, *c.colour) << c.name;
        EXPECT_EQ(t.style.size, 22.0f);
        EXPECT_EQ(w.box, (std::array<float, 4>{160, 172, 320, 32}));
        EXPECT_EQ(w.layer, 3);
    }
}

}  // namespace
}  // namespace vantrel::front
