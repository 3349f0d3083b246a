// The port's panels of the controls page: the gamepad's buttons, and the keys and buttons of a
// control mode (drawn for Dreamcast data, whose pictures show another console's pad).

#include <algorithm>
#include <span>
#include <string>

#include "vantrel/front/options.hpp"

namespace vantrel::front {

namespace {

// Shared by the box and the text of both panels, so they move between layers together.
constexpr std::uint8_t kLayer = 3;

// A row of the pad page: one or two glyph codes for the left column and the string key of the text
// beside them.
struct PadRow {
    std::array<std::uint32_t, 2> glyphs;  // a second code of 0xFFFFFFFF: one glyph
    std::string_view text;
};
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kStickL = 13, kStickR = 14, kLt = 8, kLb = 6, kRt = 9, kRb = 7, kX = 4, kY = 5, kMenu = 10,
                        kView = 11;
// Rows are drawn in table order. Eleven rows of 22.5 just fit: they end at 170 + 247.5 = 417.5,
// and the note below starts at 419.5, so a twelfth row would run into it.
constexpr std::array<PadRow, 11> kPadRows{{
    {{kPadUpDown, kStickL}, "pad_power_dpad"},
    {{kLt, kLb}, "pad_power_shoulders"},
    {{kPadLeftRight, kNone}, "pad_brake_dpad"},
    {{kStickR, kNone}, "pad_brake_stick"},
    {{kRt, kRb}, "pad_brake_shoulders"},
    {{kGlyphA, kNone}, "pad_a"},
    {{kX, kNone}, "pad_x"},
    {{kGlyphB, kNone}, "pad_b"},
    {{kY, kNone}, "pad_y"},
    {{kMenu, kNone}, "pad_menu"},
    {{kView, kNone}, "pad_view"},
}};

struct KeyRow {
    std::string_view cap;   // a vocabulary key, or the text itself
    std::string_view text;  // always a key
};
// Added below the rows of modes 0 to 3. These caps are not vocabulary keys, so they are drawn as
// written.
constexpr KeyRow kKeyboardRows[] = {
    {"Space", "keys_horn"}, {"Enter", "keys_enter"}, {"R", "keys_r"}, {"Esc", "keys_esc"}};
constexpr KeyRow kMode0[] = {{"keys_down_up", "keys_power"}, {"keys_right_left", "keys_brake"}};
constexpr KeyRow kMode1[] = {{"Z A", "keys_power"}, {"keys_right_left", "keys_brake"}};
// The longest list: with the four keyboard rows it makes eight, the last running from 174 + 7 × 26
// = 356 to 382, inside a box that ends at 442.
constexpr KeyRow kMode2[] = {{"1–5", "keys_power_hold"},
                             {"keys_numpad_1_8", "keys_brake_notch"},
                             {"keys_numpad_9", "keys_brake_eb"},
                             {"keys_numpad_0", "keys_brake_release"}};
constexpr KeyRow kMode3[] = {{"keys_down_up", "keys_one_lever"}};
constexpr KeyRow kMode4[] = {{"joy_stick", "joy_two_levers"},
                             {"joy_button_1", "keys_enter"},
                             {"joy_button_2", "joy_horn_cancel"},
                             {"joy_button_3", "keys_esc"}};
constexpr KeyRow kMode5[] = {{"joy_stick", "joy_one_lever"},
                             {"joy_button_1", "keys_enter"},
                             {"joy_button_2", "joy_horn_cancel"},
                             {"joy_button_3", "keys_esc"}};
// The controller's levers take button 2 to confirm and button 1 for the horn.
constexpr KeyRow kMode6[] = {{"joy_levers", "joy_controller_levers"},
                             {"joy_button_2", "keys_enter"},
                             {"joy_button_1", "joy_horn_cancel"},
                             {"joy_button_3", "keys_esc"}};

// Collects the rows in drawing order, the mode's own first. Modes 4 to 6 leave out the keyboard
// rows because their lists already name buttons for the same kind of action. Any number outside 0
// to 5 gets the rows of mode 6.
std::vector<KeyRow> mode_rows(std::int32_t n) {
    std::vector<KeyRow> rows;
    const auto add = [&](std::span<const KeyRow> r) { rows.insert(rows.end(), r.begin(), r.end()); };
    switch (n) {
    case 0: add(kMode0); add(kKeyboardRows); break;
    case 1: add(kMode1); add(kKeyboardRows); break;
    case 2: add(kMode2); add(kKeyboardRows); break;
    case 3: add(kMode3); add(kKeyboardRows); break;
    case 4: add(kMode4); break;
    case 5: add(kMode5); break;
    default: add(kMode6); break;
    }
    return rows;
}

// Draws the frame both panels share. It spans 276 to 624 across and 138 to 442 down, measured from
// the tables' origin, and the row positions in the two callers are chosen against these edges.
void draw_panel_box(sprites::SpriteLayer& layer, const FrontTables& tables,
                    const TextColours& colours, std::string_view title) {
    const float x0 = tables.origin_x, y0 = tables.origin_y;
    push_menu_box(layer, kLayer, {x0 + 276, y0 + 138, 348, 304}, colours[text_colour::black]);
    push_menu_text(layer, kLayer, {x0 + 288, y0 + 144, 324, 24}, title, 13, colours[text_colour::gold]);
}

}  // namespace

// Besides naming the strings the mode panel uses, this list decides how a cap is drawn:
// draw_mode_panel looks up a cap found here and prints any other as it stands. A new cap key left
// out of the list would therefore show its raw key on screen. The size is part of the type, so it
// has to grow with the entries.
const std::array<std::string_view, 32> CONTROLS_VOCABULARY = {
    "controls_mode_0", "controls_mode_1", "controls_mode_2", "controls_mode_3", "controls_mode_4",
    "controls_mode_5", "controls_mode_6", "keys_down_up",    "keys_right_left", "keys_power",
    "keys_brake",      "keys_power_hold", "keys_numpad_1_8", "keys_numpad_9",   "keys_numpad_0",
    "keys_brake_notch", "keys_brake_eb",  "keys_brake_release", "keys_one_lever", "keys_horn",
    "keys_enter",      "keys_r",          "keys_esc",        "joy_stick",       "joy_levers",
    "joy_button_1",    "joy_button_2",    "joy_button_3",    "joy_two_levers",  "joy_one_lever",
    "joy_controller_levers", "joy_horn_cancel"};

// Draws the gamepad table, which is the same for each mode that reaches it: a title, the rows with
// glyphs on the left and text on the right, then a note under the last row.
void draw_pad_page(sprites::SpriteLayer& layer, const FrontTables& tables, const TextColours& colours,
                   const locale::UiStrings& strings) {
    draw_panel_box(layer, tables, colours, strings.get("pad_title"));
    const float x0 = tables.origin_x, y0 = tables.origin_y;
    for (std::size_t i = 0; i < kPadRows.size(); ++i) {
        const float y = y0 + 170 + 22.5f * static_cast<float>(i);
        std::vector<TextRun> runs;
        // Skips the filler of one-glyph rows, so kNone is never passed on as a glyph code.
        for (const std::uint32_t g : kPadRows[i].glyphs)
            if (g != kNone) push_button_run(runs, g);
        push_rich_text(layer, kLayer, {x0 + 286, y, 76, 22.5f}, runs, 12, colours[text_colour::white]);
        push_menu_text(layer, kLayer, {x0 + 366, y, 248, 22.5f}, strings.get(kPadRows[i].text), 12,
                       colours[text_colour::white]);
    }
    push_menu_text(layer, kLayer, {x0 + 288, y0 + 419.5f, 324, 22}, strings.get("pad_note"), 10,
                   colours[text_colour::grey]);
}

void draw_mode_panel(sprites::SpriteLayer& layer, const FrontTables& tables,
                     const TextColours& colours, const locale::UiStrings& strings,
                     std::int32_t mode) {
    // Keeps the title and the rows in step: a mode of 9 becomes 6 for both, and a negative one
    // becomes 0.
    const std::int32_t n = std::clamp(mode, 0, 6);
    const std::string title_key = "controls_mode_" + std::to_string(n);
    draw_panel_box(layer, tables, colours, strings.get(title_key));
    const float x0 = tables.origin_x, y0 = tables.origin_y;
    const std::vector<KeyRow> rows = mode_rows(n);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float y = y0 + 174 + 26 * static_cast<float>(i);
        // Compares the text of the cap, so "keys_numpad_9" is looked up while "Space" is printed
        // unchanged. The right column needs no such test, since its entries are always keys.
        const bool known = std::find(CONTROLS_VOCABULARY.begin(), CONTROLS_VOCABULARY.end(), rows[i].cap) !=
                           CONTROLS_VOCABULARY.end();
        push_menu_text(layer, kLayer, {x0 + 288, y, 96, 26}, known ? strings.get(rows[i].cap) : rows[i].cap, 12,
                       colours[text_colour::gold]);
        push_menu_text(layer, kLayer, {x0 + 388, y, 224, 26}, strings.get(rows[i].text), 12,
                       colours[text_colour::white]);
    }
}

// Picks at most one panel. Guide style 3 shows the pad page for modes below 5; modes 5 and up fall
// through to the mode panel, which appears for Dreamcast data alone. With other data and no pad
// page, nothing is drawn here.
void draw_controls_panel(sprites::SpriteLayer& layer, const FrontTables& tables,
                         const TextColours& colours, const locale::UiStrings& strings,
                         const MenuContext& context, std::int32_t mode) {
    if (context.guide_style == 3 && mode < 5) draw_pad_page(layer, tables, colours, strings);
    else if (tables.is_dreamcast) draw_mode_panel(layer, tables, colours, strings, mode);
}

}  // namespace vantrel::front
