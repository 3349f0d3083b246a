// The pause menu: its pages from the dialog records, the page drawing with its 16-bit centring,
// the transitions between pages as tick tables, the levers and the hint line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "post_run_fixture.hpp"
#include "vantrel/hud/screens/pause_menu.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

using test::pause_art;
using test::patterned_bank;
using test::post_run_tables;

// Built on first use and shared as a const reference, so a test that needs other art must make its
// own bank.
const sprites::SpriteBank& bank() {
    static const auto built = patterned_bank(pause_art());
    return *built;
}

PauseMenuData data() { return PauseMenuData::from(post_run_tables(), bank()); }

// Applies the slots to a blank layer, so the lines hold nothing but what the menu has placed so
// far. The menu is const here and does not advance.
std::vector<std::string> drawn(const PauseMenu& m) {
    sprites::SpriteLayer layer;
    apply_maps(m.slots, m.cells_map, layer);
    return testkit::layer_dump(layer);
}

MenuInput key(std::uint8_t MenuInput::*field) {
    MenuInput m;
    m.*field = 1;
    return m;
}
const MenuInput kNone{};
const MenuInput kConfirm = key(&MenuInput::confirm);
const MenuInput kBack = key(&MenuInput::back);
const MenuInput kUp = key(&MenuInput::up);
const MenuInput kDown = key(&MenuInput::down);
const MenuInput kPause = key(&MenuInput::button23);

// The moved y is first y + (items - 3) * spacing / 2 on signed bytes. Four items at 40 with
// spacing 24 give 40 + 12 = 52. Eight items with spacing 60 give a product of 300, held at 127 and
// halved to 63, so 10 becomes 73, while 100 would reach 163 and is held at 127. The last row
// saturates at -128 in the same two places.
TEST(PauseMenuData, FirstPageKeepsThreeItemsAndMovesThemByHalfTheRest) {
    // layout_b is the first item's y and layout_c the spacing; moved is the expected y as a raw
    // byte, so 230 stands for -26. The two-item row checks that a short page is not moved the
    // other way.
    struct Case {
        std::vector<std::uint8_t> items;
        std::uint8_t layout_b, layout_c;
        std::uint8_t moved;
    };
    const Case cases[] = {
        {{4, 6, 8}, 40, 24, 40},
        {{4, 6}, 40, 24, 40},
        {{4, 6, 8, 10}, 40, 24, 52},
        {{4, 6, 8, 10, 12}, 40, 24, 64},
        // Signed bytes: a spacing of -15 moves up by 7 (halved toward zero) …
        {{4, 6, 8, 10}, 40, 0xF1, 33},
        // … the product saturates at 127 before the halving, the sum at 127 after it …
        {{4, 6, 8, 10, 12, 14, 16, 18}, 100, 60, 127},
        {{4, 6, 8, 10, 12, 14, 16, 18}, 10, 60, 73},
        // … and a first y of 200 is -56.
        {{4, 6, 8, 10, 12}, 200, 30, 230},
        {{4, 6, 8, 10, 12, 14, 16, 18}, 0x80, 0xC0, 0x80},
    };
    for (const Case& c : cases) {
        ScreenTables t = post_run_tables();
        t.dialogs[0].items = c.items;
        t.dialogs[0].layout_b = c.layout_b;
        t.dialogs[0].layout_c = c.layout_c;
        const PauseMenuData d = PauseMenuData::from(t, bank());
        EXPECT_EQ(d.pages[0].dialog.layout_b, c.moved) << c.items.size() << " " << int{c.layout_b};
        EXPECT_EQ(d.pages[0].dialog.items.size(), std::min<std::size_t>(c.items.size(), 3));
        EXPECT_EQ(d.pages[0].dialog.layout_c, c.layout_c);
    }
    // The cut and the move apply to page 0; the other two dialogs must come through unchanged.
    const PauseMenuData d = data();
    EXPECT_EQ(d.pages[1].dialog, post_run_tables().dialogs[1]);
    EXPECT_EQ(d.pages[2].dialog, post_run_tables().dialogs[2]);
    EXPECT_EQ(d.screen, (std::array<std::int16_t, 2>{640, 480}));
    EXPECT_EQ(d.cells.size(), kDialogCells);
}

TEST(PauseMenuData, BoxSizesFromTheArt) {
    const PauseMenuData d = data();
    EXPECT_EQ(d.pages[0].box, (std::array<std::int16_t, 2>{320, 128}));
    EXPECT_EQ(d.pages[1].box, (std::array<std::int16_t, 2>{256, 96}));
    EXPECT_EQ(d.pages[2].box, (std::array<std::int16_t, 2>{0, 0}));  // beyond the bank
    EXPECT_EQ(art_box(bank(), -1), (std::array<std::int16_t, 2>{0, 0}));
    EXPECT_EQ(art_box(bank(), 1601), (std::array<std::int16_t, 2>{128, 32}));
    EXPECT_EQ(art_box(bank(), 5), (std::array<std::int16_t, 2>{0, 0}));  // an empty entry
    ScreenTables t = post_run_tables();
    // With the top bit set the number reads as -31067 in signed 16 bits, and must end in the same
    // empty box as -1.
    t.dialogs[1].sprite = 0x8000 | 1701;  // negative as a signed sprite
    EXPECT_EQ(PauseMenuData::from(t, bank()).pages[1].box, (std::array<std::int16_t, 2>{0, 0}));
}

// A whole page takes two steps: the first places the box and title, the second adds the cursor and
// items. The 320 by 128 box is centred on the screen, at (640 - 320) / 2 = 160 and (480 - 128) / 2
// = 176.
TEST(PauseMenu, BuildsTheFrameThenDrawsItemsAndCursor) {
    PauseMenu m(data());
    SoundCodes sounds;
    EXPECT_EQ(m.step(kNone, sounds), kPauseStays);
    EXPECT_EQ(m.phase, PausePhase::Asking);
    const std::vector<std::string> frame = {
        "slot 136: sprite 1601 rect 1 1 3 1 at 296,184 pal 4 layer 3",
        "slot 144: sprite 1700 rect 0 0 0 0 at 160,176 pal 4 layer 3",
    };
    EXPECT_EQ(drawn(m), frame);
    EXPECT_EQ(m.step(kNone, sounds), kPauseStays);
    const std::vector<std::string> page = {
        "slot 135: sprite 1600 rect 0 1 2 1 at 176,240 pal 4 layer 3",
        "slot 136: sprite 1601 rect 1 1 3 1 at 296,184 pal 4 layer 3",
        "slot 137: sprite 1605 rect 1 1 4 1 at 296,240 pal 4 layer 3",
        "slot 138: sprite 1606 rect 2 1 2 1 at 296,264 pal 4 layer 3",
        "slot 139: sprite 1608 rect 0 1 4 1 at 296,288 pal 4 layer 3",
        "slot 144: sprite 1700 rect 0 0 0 0 at 160,176 pal 4 layer 3",
    };
    EXPECT_EQ(drawn(m), page);
    EXPECT_TRUE(sounds.empty());
}

TEST(PauseMenu, PagesWithoutTitlesItemsBeyondTheCellsAndEightItems) {
    PauseMenuData d = data();
    // Assigned after `from` has run, so the cut to three items does not apply and eight items
    // reach the drawing. The 100 by 50 box sits at 270,215; the offsets 8, 16 and 40 give the
    // title's y 223, the cursor's x 286 and the first item's y 255, and the items follow 10 apart.
    d.pages[0].dialog = {1700, 29, 8, 16, 40, 10, {0xFF, 40, 3, 3, 3, 3, 3, 25}};
    d.pages[0].box = {100, 50};
    PauseMenu m(d);
    SoundCodes sounds;
    m.step(kNone, sounds);
    m.step(kNone, sounds);
    // The title index is beyond the cells; the first item's 0xFF centres the items on the
    // screen; its highlighted cell 256 and cell 40 are beyond the cells; the eighth item takes
    // the box's slot.
    const std::vector<std::string> expected = {
        "slot 135: sprite 1600 rect 0 1 2 1 at 286,255 pal 4 layer 3",
        "slot 136: sprite 0 rect 0 0 0 0 at 320,223 pal 4 layer 3",
        "slot 137: sprite 0 rect 0 0 0 0 at 320,255 pal 4 layer 3",
        "slot 138: sprite 0 rect 0 0 0 0 at 320,265 pal 4 layer 3",
        "slot 139: sprite 1603 rect 3 1 2 1 at 320,275 pal 4 layer 3",
        "slot 140: sprite 1603 rect 3 1 2 1 at 320,285 pal 4 layer 3",
        "slot 141: sprite 1603 rect 3 1 2 1 at 320,295 pal 4 layer 3",
        "slot 142: sprite 1603 rect 3 1 2 1 at 320,305 pal 4 layer 3",
        "slot 143: sprite 1603 rect 3 1 2 1 at 320,315 pal 4 layer 3",
        "slot 144: sprite 1625 rect 1 1 3 1 at 320,325 pal 4 layer 3",
    };
    EXPECT_EQ(drawn(m), expected);
}

// The subtraction wraps before it is halved: 31536 / 2 puts the box at 15768 and the cursor 16
// further on. The 48-wide title stays in range at -30048 / 2 = -15024, away from its own box.
// Wider arithmetic would put the box at -17000 and fail here.
TEST(PauseMenu, CentresAt16Bits) {
    PauseMenuData d = data();
    d.screen = {-30000, 480};
    d.pages[0].box = {4000, 100};
    PauseMenu m(d);
    SoundCodes sounds;
    m.step(kNone, sounds);
    m.step(kNone, sounds);
    // (-30000 - 4000) wraps to 31536; (-30000 - 48) does not.
    const std::vector<std::string> expected = {
        "slot 135: sprite 1600 rect 0 1 2 1 at 15784,254 pal 4 layer 3",
        "slot 136: sprite 1601 rect 1 1 3 1 at -15024,198 pal 4 layer 3",
        "slot 137: sprite 1605 rect 1 1 4 1 at -15024,254 pal 4 layer 3",
        "slot 138: sprite 1606 rect 2 1 2 1 at -15024,278 pal 4 layer 3",
        "slot 139: sprite 1608 rect 0 1 4 1 at -15024,302 pal 4 layer 3",
        "slot 144: sprite 1700 rect 0 0 0 0 at 15768,190 pal 4 layer 3",
    };
    EXPECT_EQ(drawn(m), expected);
}

// One row of a transition table: the input of a step and the state expected right after it, with
// the sounds of that step alone.
struct MenuTick {
    MenuInput input;
    std::uint8_t returned;
    std::uint8_t page;
    std::int32_t cursor;
    PausePhase phase;
    SoundCodes sounds;
};

// Runs the rows as consecutive steps of one menu, so a row depends on those before it. The step
// that places the frame is taken before the table starts.
void play(const char* name, const std::vector<MenuTick>& ticks) {
    PauseMenu m(data());
    SoundCodes ignored;
    m.step(kNone, ignored);
    std::size_t i = 0;
    for (const MenuTick& t : ticks) {
        SoundCodes sounds;
        EXPECT_EQ(m.step(t.input, sounds), t.returned) << name << " tick " << i;
        EXPECT_EQ(m.page, t.page) << name << " tick " << i;
        EXPECT_EQ(m.cursor, t.cursor) << name << " tick " << i;
        EXPECT_EQ(m.phase, t.phase) << name << " tick " << i;
        EXPECT_EQ(sounds, t.sounds) << name << " tick " << i;
        // The slots must be empty from the tick that starts the closing, not just once the result
        // comes back.
        if (m.phase == PausePhase::Closing) {
            EXPECT_TRUE(m.slots.slots().empty()) << name << " tick " << i;
        }
        ++i;
    }
}

constexpr std::uint8_t S = kPauseStays;
constexpr auto Ask = PausePhase::Asking;
constexpr auto Close = PausePhase::Closing;
const SoundCodes kBeep{0x260000};

// A choice that ends the menu returns kPauseStays on its own tick and the next, then the result: 0
// to resume, 1 from page 1's item 0, 2 from page 2's. Items 1 and 2 of page 0 open the page of the
// same number with the cursor on item 1, so a repeated confirm goes back instead of accepting.
TEST(PauseMenu, Transitions) {
    play("back on page 0 resumes after two closing ticks",
         {{kBack, S, 0, 0, Close, kBeep}, {kNone, S, 0, 0, Close, {}}, {kNone, 0, 0, 0, Close, {}},
          {kConfirm, 0, 0, 0, Close, {}}});
    play("confirm on item 0 resumes",
         {{kConfirm, S, 0, 0, Close, kBeep}, {kNone, S, 0, 0, Close, {}}, {kNone, 0, 0, 0, Close, {}}});
    play("quit asks on page 1, whose confirm on item 0 returns 1",
         {{kDown, S, 0, 1, Ask, kBeep}, {kConfirm, S, 1, 1, Ask, kBeep}, {kUp, S, 1, 0, Ask, kBeep},
          {kConfirm, S, 1, 0, Close, kBeep}, {kNone, S, 1, 0, Close, {}}, {kNone, 1, 1, 0, Close, {}}});
    play("page 1: confirm on item 1 or back returns to page 0, item 0",
         {{kDown, S, 0, 1, Ask, kBeep}, {kConfirm, S, 1, 1, Ask, kBeep}, {kConfirm, S, 0, 0, Ask, kBeep},
          {kDown, S, 0, 1, Ask, kBeep}, {kConfirm, S, 1, 1, Ask, kBeep}, {kBack, S, 0, 0, Ask, kBeep}});
    play("retry opens page 2 on its no item; a second confirm goes back",
         {{kDown, S, 0, 1, Ask, kBeep}, {kDown, S, 0, 2, Ask, kBeep}, {kConfirm, S, 2, 1, Ask, kBeep},
          {kConfirm, S, 0, 0, Ask, kBeep}});
    play("page 2: confirm on item 0 returns 2",
         {{kDown, S, 0, 1, Ask, kBeep}, {kDown, S, 0, 2, Ask, kBeep}, {kConfirm, S, 2, 1, Ask, kBeep},
          {kUp, S, 2, 0, Ask, kBeep}, {kConfirm, S, 2, 0, Close, kBeep}, {kNone, S, 2, 0, Close, {}},
          {kNone, 2, 2, 0, Close, {}}});
    play("page 2: back returns to page 0",
         {{kDown, S, 0, 1, Ask, kBeep}, {kDown, S, 0, 2, Ask, kBeep}, {kConfirm, S, 2, 1, Ask, kBeep},
          {kBack, S, 0, 0, Ask, kBeep}});
    play("button23 resumes from page 0",
         {{kPause, S, 0, 0, Close, {}}, {kNone, S, 0, 0, Close, {}}, {kNone, 0, 0, 0, Close, {}}});
    // The result does not follow the page: button23 leaves page and cursor at 1 yet returns 0, and
    // unlike back and confirm it makes no beep.
    play("button23 resumes from page 1",
         {{kDown, S, 0, 1, Ask, kBeep}, {kConfirm, S, 1, 1, Ask, kBeep}, {kPause, S, 1, 1, Close, {}},
          {kNone, S, 1, 1, Close, {}}, {kNone, 0, 1, 1, Close, {}}});
    play("button23 resumes from page 2",
         {{kDown, S, 0, 1, Ask, kBeep}, {kDown, S, 0, 2, Ask, kBeep}, {kConfirm, S, 2, 1, Ask, kBeep},
          {kPause, S, 2, 1, Close, {}}, {kNone, S, 2, 1, Close, {}}, {kNone, 0, 2, 1, Close, {}}});
    play("the cursor stops at both ends without a sound",
         {{kUp, S, 0, 0, Ask, {}}, {kDown, S, 0, 1, Ask, kBeep}, {kDown, S, 0, 2, Ask, kBeep},
          {kDown, S, 0, 2, Ask, {}}});
    // The cursor is moved to item 1 first, where neither direction is blocked by an end. The two
    // moves then cancel out, but both beeps remain.
    MenuInput both;
    both.up = 1;
    both.down = 1;
    play("up and down in one tick both move", {{kDown, S, 0, 1, Ask, kBeep}, {both, S, 0, 1, Ask, {0x260000, 0x260000}}});
}

// With lever_select set the notch is a target. Notch 9 lies past the last item, so the cursor goes
// 0, 1, 2 and rests there silently. The last rows also hold down, and the cursor still goes to
// item 0: the lever overrides the key.
TEST(PauseMenu, LeversMoveOneItemATickTowardsTheNotch) {
    MenuInput far;
    far.lever_select = 1;
    far.power_notch = 9;
    MenuInput zero;
    zero.lever_select = 1;
    MenuInput keys_ignored = kDown;
    keys_ignored.lever_select = 1;
    keys_ignored.power_notch = 0;
    play("levers", {{far, S, 0, 1, Ask, kBeep},
                    {far, S, 0, 2, Ask, kBeep},
                    {far, S, 0, 2, Ask, {}},
                    {zero, S, 0, 1, Ask, kBeep},
                    {keys_ignored, S, 0, 0, Ask, kBeep},
                    {keys_ignored, S, 0, 0, Ask, {}}});
}

// The line starts 32 above the dialog box: 176 - 32 = 144 on page 0 and 192 - 32 = 160 on page 1.
TEST(PauseMenu, HintLineOverTheBoxUntilClosing) {
    const PauseHintTexts texts{"Select", "Confirm", "Resume"};
    PauseMenu m(data());
    SoundCodes sounds;
    m.step(kNone, sounds);
    sprites::SpriteLayer layer;
    m.draw_hints(texts, layer);
    const std::string line =
        "widget layer 0 box 160,144,320,26: legend size 11: glyph '' dpad lit up,down fill 90,94,102 ink 255,255,255: "
        "text 'Select': gap 1.5: glyph 'A' face fill 92,184,45 ink 255,255,255: text 'Confirm': gap 1.5: "
        "glyph 'Menu' pill fill 60,63,68 ink 255,255,255: text 'Resume'";
    EXPECT_EQ(testkit::layer_dump(layer), std::vector<std::string>{line});
    EXPECT_EQ(std::get<sprites::WidgetKind::Legend>(layer.widgets[0].kind.value).style.align, 1);
    // Page 1's box is 256 wide: the line keeps 320 and is centred over it.
    m.step(kDown, sounds);
    m.step(kConfirm, sounds);
    sprites::SpriteLayer page1;
    m.draw_hints(texts, page1);
    EXPECT_EQ(page1.widgets[0].box, (std::array<float, 4>{160, 160, 320, 26}));
    // The first back returns from page 1 to page 0 and the second starts the closing; after one
    // alone the menu would still be asking.
    m.step(kBack, sounds);
    m.step(kBack, sounds);
    sprites::SpriteLayer closing;
    m.draw_hints(texts, closing);
    EXPECT_TRUE(closing.widgets.empty());
}

}  // namespace
}  // namespace vantrel::front
