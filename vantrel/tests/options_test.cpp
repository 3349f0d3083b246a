// The Options list, the value page, the controls page and its panels, and the option values in
// the save image.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options_fixture.hpp"
#include "vantrel/front/options.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_save.hpp"

namespace vantrel::front {
namespace {

using test::kColours;
using test::option_tables;
using test::slot_lines;
using test::widget_lines;
using Sounds = std::vector<std::uint32_t>;

// The pointer to member picks the one field to set, so a table row can spell a key press as
// keys(&MenuInput::down). The rest of the input keeps its defaults, which is how the tables tell a
// key from a lever.
MenuInput keys(std::uint8_t MenuInput::*field) {
    MenuInput m;
    m.*field = 1;
    return m;
}
// Sets both lever flags together with the notch, so the step takes power_notch as a position to go
// to. Button8 is the horn: it opens row 6 in the Options list when the lever flags are set, and
// does nothing there without them.
MenuInput lever(std::uint8_t notch, bool button8 = false) {
    MenuInput m;
    m.lever_select = m.lever_active = 1;
    m.power_notch = notch;
    m.button8 = button8 ? 1 : 0;
    return m;
}
// Availability sits in bit 0 of each byte, so 1 and 0 are the plain forms; the OptionValue test
// tries bytes whose other bits are set.
MenuContext available(bool two, bool three) {
    MenuContext c;
    c.option2_available = two ? 1 : 0;
    c.option3_available = three ? 1 : 0;
    return c;
}

// Rows 2 and 3 can be missing. The arrow keys pass over a missing row in the direction of travel,
// while a lever notch that points at one falls back to the nearest available row below it in
// number: notch 3 gives row 2 without option 3, and row 1 without both. The list has two ends and
// does not wrap.
TEST(OptionsStep, CursorSkipsUnavailableRowsAndFollowsTheLevers) {
    // These tables hold cells 0 to 37, so the port's row has no cell of its own here; the cursor
    // must reach row 6 all the same.
    const FrontTables tables = option_tables();
    const SaveImage save{};
    struct Case {
        const char* name;
        std::int32_t cursor;
        MenuInput input;
        bool two, three;
        OptionsOutcome outcome;
        // The row expected after one step. A confirm, a back or the horn leaves the cursor where
        // it was; the row to open travels in the outcome instead, as in the horn case, which
        // selects 6 with the cursor still on 2.
        std::int32_t after;
        // The exact sounds of one step, empty for a silent one. A blocked arrow key is silent, and
        // so is a lever whose notch equals the row. Notch 7 on row 5 does sound although the
        // cursor ends on 5, since the notch differs from the row.
        Sounds sounds;
    };
    using O = OptionsOutcome;
    const std::uint32_t cur = sound_code::cursor, chosen = sound_code::chosen, back = sound_code::back;
    const Case cases[] = {
        {"down from 1 without option 2", 1, keys(&MenuInput::down), false, true, O::stay(), 3, {cur}},
        {"up from 3 without option 2", 3, keys(&MenuInput::up), false, true, O::stay(), 1, {cur}},
        {"down from 1 without options 2 and 3", 1, keys(&MenuInput::down), false, false, O::stay(), 4, {cur}},
        {"up from 4 without options 2 and 3", 4, keys(&MenuInput::up), false, false, O::stay(), 1, {cur}},
        {"down from 2 without option 3", 2, keys(&MenuInput::down), true, false, O::stay(), 4, {cur}},
        {"up from 4 without option 3", 4, keys(&MenuInput::up), true, false, O::stay(), 2, {cur}},
        {"down onto row 6", 5, keys(&MenuInput::down), true, true, O::stay(), 6, {cur}},
        {"down at row 6", 6, keys(&MenuInput::down), true, true, O::stay(), 6, {}},
        {"up at row 0", 0, keys(&MenuInput::up), true, true, O::stay(), 0, {}},
        {"up from row 6", 6, keys(&MenuInput::up), true, true, O::stay(), 5, {cur}},
        {"lever jumps to its notch", 0, lever(5), true, true, O::stay(), 5, {cur}},
        {"lever at the row", 4, lever(4), true, true, O::stay(), 4, {}},
        {"lever from row 6", 6, lever(0), true, true, O::stay(), 0, {cur}},
        {"lever on 3 without option 3", 0, lever(3), true, false, O::stay(), 2, {cur}},
        {"lever on 3 without options 2 and 3", 0, lever(3), false, false, O::stay(), 1, {cur}},
        {"lever on 2 without option 2", 0, lever(2), false, true, O::stay(), 1, {cur}},
        {"lever beyond row 5", 5, lever(7), true, true, O::stay(), 5, {cur}},
        {"horn with the levers opens row 6", 2, lever(2, true), true, true, O::select(6), 2, {chosen}},
        {"horn without the levers", 2, keys(&MenuInput::button8), true, true, O::stay(), 2, {}},
        {"confirm", 3, keys(&MenuInput::confirm), true, true, O::select(3), 3, {chosen}},
        {"back", 3, keys(&MenuInput::back), true, true, O::back(), 3, {back}},
    };
    // Cursor, layer and sound list are made anew for each case, so a sound or a row from one case
    // cannot leak into the next.
    for (const Case& c : cases) {
        Options o{c.cursor};
        sprites::SpriteLayer layer;
        Sounds sounds;
        const MenuContext context = available(c.two, c.three);
        EXPECT_EQ(o.step(c.input, context, save, tables, layer, sounds), c.outcome) << c.name;
        EXPECT_EQ(o.cursor, c.after) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
}

// The first cell of an option's list is its label and the following ones are its values, so value
// v is drawn with entry v + 1. Option 0 with value 3 gives entry 4 of {0, 1, 2, …}, cell 4, and so
// sprite 704. On the cursor's row both label and value come from the selected cells: 613 and 615
// for row 2.
TEST(OptionsStep, RowsAndValueCellsFromTheListOfTheirRow) {
    SaveImage save{};
    // The option bytes do not follow the order of the rows: option 0 is at 818, 2 at 819, 3 at
    // 822, 4 at 820 and 5 at 821, while option 1 shares byte 7 with other bits. Different values
    // per byte make a mixed-up offset show as a wrong sprite.
    save[818] = 3;
    // Gives 0x95: bits 6 and 7 hold 2, which is option 1's value and leads to cell 11, sprite 711.
    // The 0x15 below them must not change the result.
    save[7] = 0x80 | 0x15;
    save[819] = 1;
    save[822] = 0;
    save[820] = 2;
    save[821] = 5;  // the list of option 5 has one value: no value cell
    struct Case {
        const char* name;
        // The size of both cell lists. The port's row uses cell 38, so 39 cells are just enough
        // for it and 38 leave slot 150 empty.
        std::size_t cells;
        bool two, three;
        std::int32_t cursor;
        std::vector<std::string> lines;
    };
    // In the second case the bytes of options 2 and 3 still hold 1 and 0, yet the cells drawn are
    // 714 and 718, those of values 0 and 1: an unavailable option shows its fixed default and not
    // the save. Its row stays on the page, although the cursor skips it.
    const Case cases[] = {
        {"every option available, cursor on 2",
         38,
         true,
         true,
         2,
         {"slot 144: sprite 700 rect 0 1 4 2 at 112,144 pal 24 layer 3",
          "slot 145: sprite 708 rect 2 1 4 2 at 112,192 pal 24 layer 3",
          "slot 146: sprite 613 rect 1 0 4 2 at 112,240 pal 24 layer 3",
          "slot 147: sprite 716 rect 1 1 4 2 at 112,288 pal 24 layer 3",
          "slot 148: sprite 719 rect 1 1 4 2 at 112,336 pal 24 layer 3",
          "slot 149: sprite 723 rect 2 1 4 2 at 112,384 pal 24 layer 3",
          "slot 154: sprite 704 rect 1 1 4 2 at 352,144 pal 24 layer 3",
          "slot 155: sprite 711 rect 2 1 4 2 at 352,192 pal 24 layer 3",
          "slot 156: sprite 615 rect 0 0 4 2 at 352,240 pal 24 layer 3",
          "slot 157: sprite 717 rect 2 1 4 2 at 352,288 pal 24 layer 3",
          "slot 158: sprite 722 rect 1 1 4 2 at 352,336 pal 24 layer 3"}},
        {"options 2 and 3 unavailable, the port's cell, cursor on 6",
         39,
         false,
         false,
         6,
         {"slot 144: sprite 700 rect 0 1 4 2 at 112,144 pal 24 layer 3",
          "slot 145: sprite 708 rect 2 1 4 2 at 112,192 pal 24 layer 3",
          "slot 146: sprite 713 rect 1 1 4 2 at 112,240 pal 24 layer 3",
          "slot 147: sprite 716 rect 1 1 4 2 at 112,288 pal 24 layer 3",
          "slot 148: sprite 719 rect 1 1 4 2 at 112,336 pal 24 layer 3",
          "slot 149: sprite 723 rect 2 1 4 2 at 112,384 pal 24 layer 3",
          "slot 150: sprite 638 rect 2 0 4 2 at 112,432 pal 24 layer 3",
          "slot 154: sprite 704 rect 1 1 4 2 at 352,144 pal 24 layer 3",
          "slot 155: sprite 711 rect 2 1 4 2 at 352,192 pal 24 layer 3",
          "slot 156: sprite 714 rect 2 1 4 2 at 352,240 pal 24 layer 3",
          "slot 157: sprite 718 rect 0 1 4 2 at 352,288 pal 24 layer 3",
          "slot 158: sprite 722 rect 1 1 4 2 at 352,336 pal 24 layer 3"}},
    };
    for (const Case& c : cases) {
        const FrontTables tables = option_tables(c.cells);
        Options o{c.cursor};
        sprites::SpriteLayer layer;
        Sounds sounds;
        // Input without a key or lever still draws the page, so the slots can be checked without
        // moving the cursor.
        ASSERT_EQ(o.step({}, available(c.two, c.three), save, tables, layer, sounds), OptionsOutcome::stay());
        // The range takes in the whole band that hide_option_slots clears, and slot_lines leaves
        // out slots equal to a default one. A stray cell anywhere in the band therefore makes the
        // comparison fail, not just a wrong one.
        EXPECT_EQ(slot_lines(layer, 144, 182), c.lines) << c.name;
        EXPECT_EQ(layer.slots[143].tbl, 1508) << c.name;  // the Options title bar
        EXPECT_EQ(port_row_has_cells(tables), c.cells == 39) << c.name;
    }
}

// With 38 cells the port's row cannot be drawn as a sprite and becomes a text widget instead. The
// test catalogue has no entry for options_item, so the key itself appears as the text. Selection
// changes the ink from entry 2 to entry 1 of the palette; the outline stays the same.
TEST(OptionsStep, PortRowAsTextWhenTheCellListsLackItsCell) {
    const FrontTables tables = option_tables();
    const test::TestStrings s;
    for (const bool selected : {true, false}) {
        sprites::SpriteLayer layer;
        draw_options_port_item(layer, tables, kColours, s.strings, selected);
        EXPECT_EQ(widget_lines(layer),
                  std::vector<std::string>{fmt::format(
                      "widget layer 3 box 112,428,300,32: text 'options_item' size 24 ink 24,{} outline 24,5",
                      selected ? 1 : 2)});
    }
}

// The value is read as stored, without a check against the length of the option's list: the 9 in
// byte 819 comes back as 9 although the fixture's list for option 2 has two values. Callers that
// index a list with it have to allow for that.
TEST(OptionValue, ReadsTheSaveBytesAndTheUnavailableDefaults) {
    SaveImage save = testkit::SynthFactorySave::sample().image;
    save[818] = 5;
    // Bits 6 and 7 of 0xC7 are both set, so option 1 reads as 3; the 7 in the low bits is not part
    // of it.
    save[7] = 0xC7;
    save[819] = 9;
    save[822] = 0;
    save[820] = 4;
    save[821] = 2;
    // Indexed by option number. The last two entries, 6 and 7, have no byte behind them and read
    // as 0.
    const std::int32_t all[] = {5, 3, 9, 0, 4, 2, 0, 0};
    for (std::size_t o = 0; o < 8; ++o) EXPECT_EQ(option_value(save, available(true, true), o), all[o]) << o;
    // The bytes hold 9 and 0 at this point, so the expected 0 and 1 can come from the defaults
    // alone.
    EXPECT_EQ(option_value(save, available(false, false), 2), 0);
    EXPECT_EQ(option_value(save, available(false, false), 3), 1);
    // Only bit 0 of the context's bytes says that the option is there.
    MenuContext other_bits = available(false, false);
    other_bits.option2_available = 2;
    other_bits.option3_available = 0xFE;
    EXPECT_EQ(option_value(save, other_bits, 2), 0);
    EXPECT_EQ(option_value(save, other_bits, 3), 1);
}

// Writing changes the one byte or bit field of the option and returns what has to happen outside
// the save. The effect depends on the old value as well as the new one: control mode 4 over 2 asks
// for the input to be rebuilt, 2 over 2 asks for nothing.
TEST(ApplyOptionValue, WritesItsByteAndReportsWhatTheAppMustDo) {
    const SaveImage base = [] {
        SaveImage s = testkit::SynthFactorySave::sample().image;
        s[818] = 2;
        // The neighbour of the shared byte 7 gets a known pattern, so a write that lands one byte
        // too low shows up in the comparison of the images.
        s[6] = 0x5A;
        s[7] = 0x69;  // bits 6-7: 1, the rest 0x29
        s[822] = 1;
        return s;
    }();
    struct Case {
        const char* name;
        std::size_t option;
        std::int32_t value;
        // An empty list means that the image must come out unchanged.
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // changed bytes
        OptionEffect effect;
    };
    // Option 1 keeps two bits of the value: 6 is binary 110, its low bits are 2, and 2 shifted to
    // bits 6 and 7 over the old 0x29 gives 0xA9, the same as for value 2. Option 3 is stored as 0
    // or 1, so choosing 2 over a stored 1 changes no byte and has no effect.
    const Case cases[] = {
        {"control mode", 0, 4, {{818, 4}}, OptionEffect::RebuildInput},
        {"the same control mode", 0, 2, {}, OptionEffect::None},
        {"option 1 in bits 6 and 7", 1, 2, {{7, 0xA9}}, OptionEffect::None},
        {"option 1 with a value above 3 keeps the low bits", 1, 6, {{7, 0xA9}}, OptionEffect::None},
        {"option 2", 2, 7, {{819, 7}}, OptionEffect::None},
        {"option 3 to 0", 3, 0, {{822, 0}}, OptionEffect::PlayMenuMusic},
        {"option 3 to a non-zero value it has", 3, 2, {}, OptionEffect::None},
        {"option 4", 4, 3, {{820, 3}}, OptionEffect::None},
        {"option 5", 5, 1, {{821, 1}}, OptionEffect::None},
        {"row 6 has no byte", 6, 1, {}, OptionEffect::None},
    };
    for (const Case& c : cases) {
        SaveImage save = base;
        EXPECT_EQ(apply_option_value(save, c.option, c.value), c.effect) << c.name;
        // The whole image is compared, not just the option's byte, so a write to an unrelated
        // place fails too.
        SaveImage expected = base;
        for (const auto& [at, v] : c.bytes) expected[at] = v;
        EXPECT_EQ(save, expected) << c.name;
    }
    // The base image has option 3 on, so the change from off to on needs an image of its own. It
    // is the opposite of the 0 case in the table: there menu music starts, here the sounds stop.
    SaveImage off = base;
    off[822] = 0;
    EXPECT_EQ(apply_option_value(off, 3, 1), OptionEffect::StopSounds);
    EXPECT_EQ(off[822], 1);
}

// The file write hangs on the choice and on save_on_change_switch, not on whether the value
// changed. Choosing 3 over a stored 3 has no effect to report, but the file must appear.
TEST(ChooseOptionValue, WritesTheSaveAgainEvenForTheValueItHad) {
    const testkit::TempDir dir;
    const auto path = dir / "eeprom.dat";
    SaveImage image = testkit::SynthFactorySave::sample().image;
    image[818] = 3;
    Save save = unpack_save(image, path);
    EXPECT_EQ(choose_option_value(save, 0, 3), OptionEffect::None);
    // Without this wait the check for the file would race with the write.
    wait_for_writes_behind();  // the save is written behind the game
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(testkit::read_file(path), testkit::Bytes(image.begin(), image.end()));

    // With the first file gone, a file found further down could only come from the second choice.
    std::filesystem::remove(path);
    save.save_on_change_switch = false;
    EXPECT_EQ(choose_option_value(save, 2, 1), OptionEffect::None);
    // The wait matters for a missing file as well: without it the check could pass simply because
    // a write had not finished yet.
    wait_for_writes_behind();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Turning the switch off holds back the file alone; the image in memory still takes the new
    // value.
    EXPECT_EQ(save.image[819], 1);
}

// The last value is the list length minus 2, as the first entry is the label: option 1 has five
// entries, so its cursor stops at 3. The lever gives a direction here and not a position as in the
// Options list: notch 5 from value 0 moves to 1, and notch 0 from value 3 moves to 2.
TEST(OptionsValueStep, StepsOneValueATickAndNeverWraps) {
    const FrontTables tables = option_tables();
    struct Case {
        const char* name;
        std::size_t option;
        std::int32_t cursor;
        MenuInput input;
        PageOutcome outcome;
        // For the negative cursor the outcome and the cursor part ways: the chosen value is raised
        // to 0, while the cursor itself keeps its -3.
        std::int32_t after;
        Sounds sounds;
    };
    using P = PageOutcome;
    const std::uint32_t cur = sound_code::cursor;
    const Case cases[] = {
        {"down", 1, 0, keys(&MenuInput::down), P::stay(), 1, {cur}},
        {"down at the last value", 1, 3, keys(&MenuInput::down), P::stay(), 3, {}},
        {"up at 0", 1, 0, keys(&MenuInput::up), P::stay(), 0, {}},
        {"one value stays at 0", 5, 0, keys(&MenuInput::down), P::stay(), 0, {}},
        {"one value with the levers", 5, 0, lever(4), P::stay(), 0, {}},
        {"lever one value a tick", 1, 0, lever(5), P::stay(), 1, {cur}},
        {"lever down one value a tick", 1, 3, lever(0), P::stay(), 2, {cur}},
        {"confirm", 2, 1, keys(&MenuInput::confirm), P::chosen(1), 1, {sound_code::chosen}},
        {"confirm a negative cursor", 2, -3, keys(&MenuInput::confirm), P::chosen(0), -3, {sound_code::chosen}},
        {"back", 2, 1, keys(&MenuInput::back), P::cancel(), 1, {sound_code::back}},
    };
    for (const Case& c : cases) {
        OptionsValue v{c.option, c.cursor};
        sprites::SpriteLayer layer;
        Sounds sounds;
        EXPECT_EQ(v.step(c.input, {}, tables, layer, sounds), c.outcome) << c.name;
        EXPECT_EQ(v.cursor, c.after) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
}

// Option 4's list is {19, 20, 21, 22}. Cell 19 is the label and is not drawn; cells 20 to 22 fill
// the slots from 144 on, 48 units apart, and value 1 under the cursor takes sprite 621 from the
// selected cells.
TEST(OptionsValueStep, DrawsEveryValueUnderTheOptionsTitle) {
    const FrontTables tables = option_tables();
    OptionsValue v{4, 1};
    sprites::SpriteLayer layer;
    Sounds sounds;
    ASSERT_EQ(v.step({}, {}, tables, layer, sounds), PageOutcome::stay());
    EXPECT_EQ(slot_lines(layer, 144, 182), (std::vector<std::string>{
                                               "slot 144: sprite 720 rect 2 1 4 2 at 112,168 pal 24 layer 3",
                                               "slot 145: sprite 621 rect 0 0 4 2 at 112,216 pal 24 layer 3",
                                               "slot 146: sprite 722 rect 1 1 4 2 at 112,264 pal 24 layer 3"}));
    // Entry 5 of the title sprites, for option 4. The Options list shows entry 8 in the same slot
    // and the controls page entry 1.
    EXPECT_EQ(layer.slots[143].tbl, 1505);
}

// The lever acts on crossing notch 2 and not on its position. With last_notch 0 and notch 3 the
// mode goes up by one; moving on from 3 to 5 does nothing, and returning to 2 does nothing either
// but lets the next push count again. The lever wraps from mode 6 to 0, while the arrow keys stop
// at the ends.
TEST(OptionsControlStep, ModeSteps) {
    const FrontTables tables = option_tables();
    MenuContext pads;
    // Lets the down key go past mode 3, up to 6. Confirm does not look at it: mode 5 is accepted
    // with a default context.
    pads.pad_modes = 1;
    struct Case {
        const char* name;
        std::int32_t mode;
        std::uint8_t last_notch;
        MenuInput input;
        MenuContext context;
        PageOutcome outcome;
        std::int32_t after;
        // The remembered notch must follow the lever even when the mode stays put, or a held lever
        // would count as a new crossing on the next tick.
        std::uint8_t notch_after;
        Sounds sounds;
    };
    using P = PageOutcome;
    const std::uint32_t cur = sound_code::cursor;
    const Case cases[] = {
        {"lever past notch 2", 1, 0, lever(3), {}, P::stay(), 2, 3, {cur}},
        {"lever held past notch 2", 2, 3, lever(5), {}, P::stay(), 2, 5, {}},
        {"lever back to notch 2", 2, 5, lever(2), {}, P::stay(), 2, 2, {}},
        {"lever from 6 wraps", 6, 1, lever(4), {}, P::stay(), 0, 4, {cur}},
        {"down without pad modes stops at 3", 3, 0, keys(&MenuInput::down), {}, P::stay(), 3, 0, {}},
        {"down with pad modes", 3, 0, keys(&MenuInput::down), pads, P::stay(), 4, 0, {cur}},
        {"down at 6", 6, 0, keys(&MenuInput::down), pads, P::stay(), 6, 0, {}},
        {"up at 0", 0, 0, keys(&MenuInput::up), pads, P::stay(), 0, 0, {}},
        {"up", 2, 0, keys(&MenuInput::up), {}, P::stay(), 1, 0, {cur}},
        {"confirm", 5, 0, keys(&MenuInput::confirm), {}, P::chosen(5), 5, 0, {sound_code::chosen}},
        {"back", 5, 0, keys(&MenuInput::back), {}, P::cancel(), 5, 0, {sound_code::back}},
    };
    for (const Case& c : cases) {
        OptionsControl s{c.mode, c.last_notch};
        sprites::SpriteLayer layer;
        Sounds sounds;
        EXPECT_EQ(s.step(c.input, c.context, tables, layer, sounds), c.outcome) << c.name;
        EXPECT_EQ(s.mode, c.after) << c.name;
        EXPECT_EQ(s.last_notch, c.notch_after) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
}

// The names of modes 0 to 6 are the values of list 0, so mode m stands in slot 144 + m with cell m
// + 1. At mode 5 that makes slot 149 the selected one, with sprite 606.
TEST(OptionsControlStep, ModeNamesAndPictures) {
    const std::string names_at_mode_5[] = {
        "slot 144: sprite 701 rect 1 1 4 2 at 48,144 pal 24 layer 3",
        "slot 145: sprite 702 rect 2 1 4 2 at 48,192 pal 24 layer 3",
        "slot 146: sprite 703 rect 0 1 4 2 at 48,240 pal 24 layer 3",
        "slot 147: sprite 704 rect 1 1 4 2 at 48,288 pal 24 layer 3",
        "slot 148: sprite 705 rect 2 1 4 2 at 48,336 pal 24 layer 3",
    };
    // Slot 154 is the caption and slot 155 the picture. Captions of modes 0 to 5 come from
    // mode_captions; mode 6 has a sprite and a position of its own. The picture sprites run from
    // 1172 to 1176 for modes 0 to 4, but modes 5 and 6 break the row with 1171 and 1185.
    const std::vector<std::pair<std::int32_t, std::vector<std::string>>> pictures = {
        {0, {"slot 154: sprite 1190 rect 0 0 0 0 at 296,152 pal 24 layer 3",
             "slot 155: sprite 1172 rect 0 0 0 0 at 312,224 pal 24 layer 3"}},
        {1, {"slot 154: sprite 1191 rect 0 0 0 0 at 296,152 pal 24 layer 3",
             "slot 155: sprite 1173 rect 0 0 0 0 at 296,224 pal 24 layer 3"}},
        {2, {"slot 154: sprite 1192 rect 0 0 0 0 at 296,152 pal 24 layer 3",
             "slot 155: sprite 1174 rect 0 0 0 0 at 306,222 pal 24 layer 3"}},
        {3, {"slot 154: sprite 1193 rect 0 0 0 0 at 296,152 pal 24 layer 3",
             "slot 155: sprite 1175 rect 0 0 0 0 at 312,224 pal 24 layer 3"}},
        {4, {"slot 154: sprite 1194 rect 0 0 0 0 at 296,152 pal 24 layer 3",
             "slot 155: sprite 1176 rect 0 0 0 0 at 323,222 pal 24 layer 3"}},
        {5, {"slot 154: sprite 1195 rect 0 0 0 0 at 296,152 pal 24 layer 3",
             "slot 155: sprite 1171 rect 0 0 0 0 at 391,199 pal 24 layer 3"}},
        {6, {"slot 154: sprite 1181 rect 0 0 0 0 at 328,152 pal 24 layer 3",
             "slot 155: sprite 1185 rect 0 0 0 0 at 400,256 pal 24 layer 3"}},
        {7, {}},  // a damaged save's mode: no picture
    };
    const FrontTables tables = option_tables();
    for (const auto& [mode, lines] : pictures) {
        OptionsControl s{mode, 0};
        sprites::SpriteLayer layer;
        // Earlier content of the picture slots must go.
        layer.slots[154].tbl = layer.slots[155].tbl = 3;
        Sounds sounds;
        ASSERT_EQ(s.step({}, {}, tables, layer, sounds), PageOutcome::stay());
        EXPECT_EQ(slot_lines(layer, 154, 155), lines) << mode;
        EXPECT_EQ(layer.slots[143].tbl, 1501) << mode;
        if (mode == 5) {
            auto names = slot_lines(layer, 144, 150);
            ASSERT_EQ(names.size(), 7u);
            EXPECT_EQ(names[5], "slot 149: sprite 606 rect 0 0 4 2 at 48,384 pal 24 layer 3");
            EXPECT_EQ(names[6], "slot 150: sprite 707 rect 1 1 4 2 at 48,432 pal 24 layer 3");
            // The two last names, the selected one and the one after it, were checked just above;
            // cutting them off leaves the five that the shared list holds.
            names.resize(5);
            EXPECT_EQ(names, std::vector<std::string>(std::begin(names_at_mode_5), std::end(names_at_mode_5)));
        }
    }
    // The pad guide with a keyboard mode, or Dreamcast data, hide the pictures for the panels.
    struct Hidden {
        std::uint8_t style;
        std::int32_t mode;
        bool dreamcast;
        bool hidden;
    };
    // Guide style 3 hides the pictures for mode 4 but not for mode 5, and Dreamcast tables hide
    // them whatever the style. This has to agree with the choice made by draw_controls_panel: the
    // panel's box starts at 292,146 and covers the place of the pictures, so a mismatch would show
    // both or neither.
    for (const Hidden h : {Hidden{3, 4, false, true}, Hidden{3, 5, false, false}, Hidden{0, 2, true, true},
                           Hidden{3, 6, true, true}, Hidden{2, 2, false, false}}) {
        const FrontTables t = option_tables(38, h.dreamcast);
        MenuContext context;
        context.guide_style = h.style;
        OptionsControl s{h.mode, 0};
        sprites::SpriteLayer layer;
        Sounds sounds;
        s.step({}, context, t, layer, sounds);
        EXPECT_EQ(slot_lines(layer, 154, 155).empty(), h.hidden) << int{h.style} << " " << h.mode;
    }
}

// The page is a fill, a title, eleven rows of two widgets and a note, in that order. The later
// checks find their widget by its index, so a widget added in between shifts them.
TEST(ControlsPanels, PadPageRows) {
    const FrontTables tables = option_tables();
    const test::TestStrings s;
    sprites::SpriteLayer layer;
    draw_pad_page(layer, tables, kColours, s.strings);
    const auto lines = widget_lines(layer);
    ASSERT_EQ(lines.size(), 2u + 22u + 1u);
    EXPECT_EQ(lines[0], "widget layer 3 box 292,146,348,304: fill 24,5");
    EXPECT_EQ(lines[1], "widget layer 3 box 304,152,324,24: text 'pad_title' size 13 ink 24,3");
    // A legend widget can carry more than one glyph, separated here by a colon: the first row
    // shows the directional pad and the left stick side by side for one explanation.
    const std::string glyphs[11] = {
        "glyph '' dpad lit up,down fill 90,94,102 ink 255,255,255: glyph 'L' stick fill 90,94,102 ink 255,255,255",
        "glyph 'LT' pill fill 60,63,68 ink 255,255,255: glyph 'LB' pill fill 60,63,68 ink 255,255,255",
        "glyph '' dpad lit left,right fill 90,94,102 ink 255,255,255",
        "glyph 'R' stick fill 90,94,102 ink 255,255,255",
        "glyph 'RT' pill fill 60,63,68 ink 255,255,255: glyph 'RB' pill fill 60,63,68 ink 255,255,255",
        "glyph 'A' face fill 92,184,45 ink 255,255,255",
        "glyph 'X' face fill 42,119,224 ink 255,255,255",
        "glyph 'B' face fill 226,58,49 ink 255,255,255",
        "glyph 'Y' face fill 242,192,30 ink 42,34,8",
        "glyph 'Menu' pill fill 60,63,68 ink 255,255,255",
        "glyph 'View' pill fill 60,63,68 ink 255,255,255",
    };
    const char* texts[11] = {"pad_power_dpad", "pad_power_shoulders", "pad_brake_dpad", "pad_brake_stick",
                             "pad_brake_shoulders", "pad_a", "pad_x", "pad_b", "pad_y", "pad_menu", "pad_view"};
    for (std::size_t i = 0; i < 11; ++i) {
        // The 8 is the fixture's origin_y. Rows are 22.5 high, so row 10 starts at 403 and ends at
        // 425.5, just above the note at 427.5.
        const float y = 8 + 170 + 22.5f * static_cast<float>(i);
        EXPECT_EQ(lines[2 + 2 * i], fmt::format("widget layer 3 box 302,{},76,22.5: legend size 12: {} ink 24,1", y,
                                                glyphs[i]));
        EXPECT_EQ(lines[3 + 2 * i],
                  fmt::format("widget layer 3 box 382,{},248,22.5: text '{}' size 12 ink 24,1", y, texts[i]));
    }
    EXPECT_EQ(lines[24], "widget layer 3 box 304,427.5,324,22: text 'pad_note' size 10 ink 24,2");
}

// Key caps that belong to the vocabulary go through the interface strings, while caps such as Z A,
// Space or Esc are drawn as written. In the test catalogue both kinds look alike, since a missing
// key answers with itself, so a second catalogue with real words is needed to tell them apart.
TEST(ControlsPanels, ModePanelRowsLookUpOnlyTheVocabulary) {
    const FrontTables tables = option_tables();
    const test::TestStrings s;
    const auto rows = [&](std::int32_t mode) {
        sprites::SpriteLayer layer;
        draw_mode_panel(layer, tables, kColours, s.strings, mode);
        return widget_lines(layer);
    };
    const std::vector<std::string> mode1 = rows(1);
    // Fill and title, then six rows of a cap and its explanation. Row r has its cap at index 2 +
    // 2r and its text right after it, 26 units further down per row: the Esc row is r = 5, at 182
    // + 130 = 312.
    ASSERT_EQ(mode1.size(), 2u + 12u);
    EXPECT_EQ(mode1[0], "widget layer 3 box 292,146,348,304: fill 24,5");
    EXPECT_EQ(mode1[1], "widget layer 3 box 304,152,324,24: text 'controls_mode_1' size 13 ink 24,3");
    EXPECT_EQ(mode1[2], "widget layer 3 box 304,182,96,26: text 'Z A' size 12 ink 24,3");
    EXPECT_EQ(mode1[3], "widget layer 3 box 404,182,224,26: text 'keys_power' size 12 ink 24,1");
    EXPECT_EQ(mode1[4], "widget layer 3 box 304,208,96,26: text 'keys_right_left' size 12 ink 24,3");
    EXPECT_EQ(mode1[6], "widget layer 3 box 304,234,96,26: text 'Space' size 12 ink 24,3");
    EXPECT_EQ(mode1[12], "widget layer 3 box 304,312,96,26: text 'Esc' size 12 ink 24,3");
    EXPECT_EQ(mode1[13], "widget layer 3 box 404,312,224,26: text 'keys_esc' size 12 ink 24,1");

    // The caps of each mode, then the explanation keys; with the built-in English the
    // vocabulary's caps turn into words while the others stay as they stand.
    const locale::UiStrings english("en", std::nullopt);
    const auto caps = [&](std::int32_t mode) {
        sprites::SpriteLayer layer;
        draw_mode_panel(layer, tables, kColours, english, mode);
        std::vector<std::string> out;
        // Starts behind the fill and the title and takes the even indexes, which are the caps; the
        // loop over the explanations further down starts at 3 for the other half.
        for (std::size_t i = 2; i < layer.widgets.size(); i += 2)
            out.push_back(std::get<sprites::WidgetKind::Text>(layer.widgets[i].kind.value).text);
        return out;
    };
    EXPECT_EQ(caps(2), (std::vector<std::string>{"1–5", std::string(english.get("keys_numpad_1_8")),
                                                 std::string(english.get("keys_numpad_9")),
                                                 std::string(english.get("keys_numpad_0")), "Space", "Enter", "R",
                                                 "Esc"}));
    // Guards the comparison above it: if get answered with the key itself, both sides would hold
    // the same untranslated key and still match.
    EXPECT_NE(english.get("keys_numpad_9"), "keys_numpad_9");
    struct Explained {
        std::int32_t mode;
        std::string title;
        std::vector<std::string> texts;
    };
    // Mode 9 is outside the known range and gets the title and rows of mode 6, so a damaged save
    // still shows a panel.
    const Explained explained[] = {
        {0, "controls_mode_0", {"keys_power", "keys_brake", "keys_horn", "keys_enter", "keys_r", "keys_esc"}},
        {3, "controls_mode_3", {"keys_one_lever", "keys_horn", "keys_enter", "keys_r", "keys_esc"}},
        {4, "controls_mode_4", {"joy_two_levers", "keys_enter", "joy_horn_cancel", "keys_esc"}},
        {5, "controls_mode_5", {"joy_one_lever", "keys_enter", "joy_horn_cancel", "keys_esc"}},
        {6, "controls_mode_6", {"joy_controller_levers", "keys_enter", "joy_horn_cancel", "keys_esc"}},
        {9, "controls_mode_6", {"joy_controller_levers", "keys_enter", "joy_horn_cancel", "keys_esc"}},
    };
    for (const Explained& e : explained) {
        sprites::SpriteLayer layer;
        draw_mode_panel(layer, tables, kColours, s.strings, e.mode);
        std::vector<std::string> texts;
        for (std::size_t i = 3; i < layer.widgets.size(); i += 2)
            texts.push_back(std::get<sprites::WidgetKind::Text>(layer.widgets[i].kind.value).text);
        EXPECT_EQ(std::get<sprites::WidgetKind::Text>(layer.widgets[1].kind.value).text, e.title) << e.mode;
        EXPECT_EQ(texts, e.texts) << e.mode;
    }
    // Mode 6 swaps the first two buttons.
    const auto m6 = rows(6);
    // The second row is the one explained by keys_enter and the third by joy_horn_cancel, so in
    // mode 6 button 2 confirms and button 1 is horn and cancel.
    EXPECT_EQ(m6[4], "widget layer 3 box 304,208,96,26: text 'joy_button_2' size 12 ink 24,3");
    EXPECT_EQ(m6[6], "widget layer 3 box 304,234,96,26: text 'joy_button_1' size 12 ink 24,3");
}

// The pad page comes first: style 3 with mode 0 or 4 shows it, even with Dreamcast tables.
// Otherwise Dreamcast tables bring the panel of the mode, and other tables draw nothing because
// the pictures stay visible.
TEST(ControlsPanels, WhichPanelTheAppDraws) {
    const test::TestStrings s;
    struct Case {
        std::uint8_t style;
        std::int32_t mode;
        bool dreamcast;
        const char* title;  // none: nothing drawn
    };
    const Case cases[] = {
        {3, 4, false, "pad_title"}, {3, 5, false, nullptr},        {0, 2, false, nullptr},
        {0, 2, true, "controls_mode_2"}, {3, 6, true, "controls_mode_6"}, {3, 0, true, "pad_title"},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer;
        MenuContext context;
        context.guide_style = c.style;
        draw_controls_panel(layer, option_tables(38, c.dreamcast), kColours, s.strings, context, c.mode);
        if (!c.title) {
            EXPECT_TRUE(layer.widgets.empty()) << int{c.style} << " " << c.mode;
            continue;
        }
        // Stops the test before widget 1, the title behind the fill, is read from a layer that is
        // too short.
        ASSERT_GE(layer.widgets.size(), 2u);
        EXPECT_EQ(std::get<sprites::WidgetKind::Text>(layer.widgets[1].kind.value).text, c.title);
    }
}

// Ties the two lists together: a vocabulary entry unknown to the interface strings would have no
// text to look up for its cap.
TEST(ControlsVocabulary, EveryKeyIsAnInterfaceKey) {
    for (const std::string_view k : CONTROLS_VOCABULARY) EXPECT_TRUE(locale::is_known_ui_key(k)) << k;
}

TEST(HideOptionSlots, HidesTheListBandOnly) {
    sprites::SpriteLayer layer;
    // A visible value in each slot beforehand makes a slot that was hidden by mistake as
    // noticeable as one that was missed. The title bar in slot 143 lies just outside the band and
    // must keep its sprite.
    for (auto& slot : layer.slots) slot.tbl = 9;
    hide_option_slots(layer);
    for (std::size_t n = 0; n < layer.slots.size(); ++n)
        EXPECT_EQ(layer.slots[n].tbl, n >= 144 && n <= 182 ? -1 : 9) << n;
}

}  // namespace
}  // namespace vantrel::front
