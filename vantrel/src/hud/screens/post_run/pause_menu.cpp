/*
 * Runs a pause menu with a main page and two confirming pages, drawing into its own slot map and
 * reporting one choice. Its data is prepared beforehand from the screen tables, with the main page
 * cut to three items and the page boxes measured for centring. A step builds the frame, reads
 * input or counts out the closing delay, and returns kPauseStays until the choice is due. Hints
 * bypass the slot map and go to the layer as a widget.
 */
#include "vantrel/hud/screens/pause_menu.hpp"

#include <algorithm>

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

constexpr std::uint32_t kPlayMenu = 0x260000;  // play 38
constexpr std::uint8_t kPauseMenuPalette = 4;
constexpr std::uint8_t kPauseMenuLayer = 3;
constexpr std::size_t kPauseMenuCursorSlot = 135;
constexpr std::size_t kTitleSlot = 136;
constexpr std::size_t kPauseMenuFirstItemSlot = 137;
constexpr std::size_t kPauseMenuBoxSlot = 144;

std::int8_t saturate_i8(std::int32_t v) { return static_cast<std::int8_t>(std::clamp(v, -128, 127)); }

// (a − b) / 2 at 16 bits, the halving toward zero.
std::int16_t half_gap(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(wrapping_sub(a, b) / 2);
}

std::int16_t cell_width(const SpriteCell& c) { return static_cast<std::int16_t>(c.cols * 16); }

}  // namespace

std::array<std::int16_t, 2> art_box(const sprites::SpriteBank& bank, std::int32_t sprite) {
    // An unknown sprite measures 0 by 0, so a page using it takes the middle of the screen as its
    // origin.
    if (sprite < 0 || static_cast<std::size_t>(sprite) >= bank.entries().size()) return {0, 0};
    const ArtEntry& e = bank.entries()[static_cast<std::size_t>(sprite)];
    return {static_cast<std::int16_t>(e.cols * 16), static_cast<std::int16_t>(e.rows * 16)};
}

PauseMenuData PauseMenuData::from(const ScreenTables& tables, const sprites::SpriteBank& bank) {
    PauseMenuData d;
    for (std::size_t i = 0; i < d.pages.size(); ++i) d.pages[i].dialog = tables.dialogs[i];
    Dialog& menu = d.pages[0].dialog;
    if (menu.items.size() >= 4) {
        // The source game keeps this sum in signed bytes, saturating.
        const auto left_out = static_cast<std::int32_t>(menu.items.size()) - 3;
        // The list moves by half the space its dropped rows took: four items with layout_c 32 and
        // layout_b 40 give 40 + 16 = 56. Five items with layout_c 100 would need 200, which is
        // held at 127, so the shift is 63.
        const std::int8_t spread = saturate_i8(static_cast<std::int8_t>(menu.layout_c) * left_out);
        const std::int8_t moved = saturate_i8(static_cast<std::int8_t>(menu.layout_b) + spread / 2);
        menu.layout_b = static_cast<std::uint8_t>(moved);
        menu.items.resize(3);
    }
    for (PausePage& p : d.pages) p.box = art_box(bank, static_cast<std::int16_t>(p.dialog.sprite));
    d.cells.assign(tables.dialog_cells.begin(), tables.dialog_cells.end());
    d.screen = {tables.value_a, tables.value_b};
    return d;
}

PauseMenu::PauseMenu(const PauseMenuData& data) : pages(data.pages), cells(data.cells), screen(data.screen) {}

std::int16_t PauseMenu::origin_x() const { return half_gap(screen[0], pages[page].box[0]); }
std::int16_t PauseMenu::origin_y() const { return half_gap(screen[1], pages[page].box[1]); }

void PauseMenu::draw_frame() {
    const Dialog& d = pages[page].dialog;
    const std::int16_t oy = origin_y();
    put_slot(slots, kPauseMenuBoxSlot, static_cast<std::int16_t>(d.sprite), origin_x(), oy, kPauseMenuPalette, kPauseMenuLayer);
    const bool has_title = d.title < 128 && d.title < cells.size();
    const SpriteCell title = has_title ? cells[d.title] : SpriteCell{};
    put_slot_cell(slots, kTitleSlot, title, half_gap(screen[0], cell_width(title)),
                  wrapping_add(oy, static_cast<std::int16_t>(d.title_y)), kPauseMenuPalette, kPauseMenuLayer);
}

void PauseMenu::draw_items() {
    const Dialog& d = pages[page].dialog;
    const std::int16_t oy = origin_y();
    std::int16_t x = 0;
    if (!d.items.empty()) {
        const std::uint8_t first = d.items[0];
        // The first item sets x for the whole list, so the rows share a left edge; an index of 128
        // or more starts them at mid-screen.
        if (first >= 128) x = static_cast<std::int16_t>(screen[0] / 2);
        else x = half_gap(screen[0], first < cells.size() ? cell_width(cells[first]) : std::int16_t{0});
    }
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        // The highlighted picture must directly follow the plain one in cells: item 6 under the
        // cursor draws cell 7. An index past the end draws a default cell.
        const std::size_t k = std::size_t{d.items[i]} + (static_cast<std::int32_t>(i) == cursor ? 1 : 0);
        const SpriteCell cell = k < cells.size() ? cells[k] : SpriteCell{};
        const auto dy = static_cast<std::int16_t>(d.layout_b + i * d.layout_c);
        // Eight items put the last one into the box's slot, as the source game does.
        put_slot_cell(slots, kPauseMenuFirstItemSlot + i, cell, x, wrapping_add(oy, dy), kPauseMenuPalette, kPauseMenuLayer);
    }
    const SpriteCell pointer = cells.empty() ? SpriteCell{-1, 0, 0, 0, 0} : cells[0];
    const auto cx = wrapping_add(static_cast<std::int16_t>(d.layout_a), origin_x());
    const auto cy = wrapping_add(static_cast<std::int16_t>(d.layout_b + d.layout_c * cursor), oy);
    put_slot_cell(slots, kPauseMenuCursorSlot, pointer, cx, cy, kPauseMenuPalette, kPauseMenuLayer);
}

void PauseMenu::close(std::uint8_t choice) {
    slots = SlotMap{};
    cells_map.clear();
    result = choice;
    // The step that closes still returns kPauseStays, as does the one after it; the second step
    // after closing returns the choice. The slots are already empty by then.
    close_ticks = 2;
    phase = PausePhase::Closing;
}

void PauseMenu::go_to(std::uint8_t to_page, std::int32_t to_cursor) {
    page = to_page;
    cursor = to_cursor;
    slots = SlotMap{};
    cells_map.clear();
    // Items and pointer come with the next Asking step, so a new page first shows just its box and
    // title.
    draw_frame();
    phase = PausePhase::Asking;
}

std::uint8_t PauseMenu::step(const MenuInput& input, SoundCodes& sounds) {
    switch (phase) {
    case PausePhase::Closing:
        if (close_ticks > 0) {
            close_ticks -= 1;
            return close_ticks == 0 ? result : kPauseStays;
        }
        return result;
    case PausePhase::Build:
        draw_frame();
        phase = PausePhase::Asking;
        return kPauseStays;
    case PausePhase::Asking: break;
    }

    // Tested before confirm and without regard to the page, so this button resumes from a
    // confirming page too, and without a sound.
    if (input.button23) {
        close(static_cast<std::uint8_t>(PauseChoice::Resume));
        return kPauseStays;
    }
    if (input.confirm || input.back) {
        sounds.push_back(kPlayMenu);
        // -1 matches no row, so back resumes from page 0 and returns to page 0 from the others.
        const std::int32_t b = input.confirm ? cursor : -1;
        if (page == 0) {
            // The confirming pages open on row 1, where a second confirm merely goes back; the
            // player has to move to row 0 to go through with it.
            if (b == 1) go_to(1, 1);
            else if (b == 2) go_to(2, 1);
            else close(static_cast<std::uint8_t>(PauseChoice::Resume));
        } else if (b == 0) {
            // The page number itself is returned as the choice, so page order and PauseChoice
            // values have to stay in step.
            close(page);  // page 1 confirms Quit, page 2 Retry
        } else {
            go_to(0, 0);
        }
        return kPauseStays;
    }

    const auto last = static_cast<std::int32_t>(pages[page].dialog.items.size()) - 1;
    if (input.lever_select == 1) {
        const std::int32_t notch = input.power_notch;
        // The notch names a row, approached one row per step: notch 3 with three items takes the
        // cursor from 0 to 1 to 2, where it stops.
        if (cursor > 0 && notch < cursor) {
            cursor -= 1;
            sounds.push_back(kPlayMenu);
        } else if (cursor < last && notch > cursor) {
            cursor += 1;
            sounds.push_back(kPlayMenu);
        }
        // max keeps the upper bound at 0 for an empty list, because clamp needs low <= high.
        cursor = std::clamp(cursor, 0, std::max(last, 0));
    } else {
        if (input.up && cursor > 0) {
            cursor -= 1;
            sounds.push_back(kPlayMenu);
        }
        if (input.down && cursor < last) {
            cursor += 1;
            sounds.push_back(kPlayMenu);
        }
    }
    draw_items();
    return kPauseStays;
}

void PauseMenu::draw_hints(const PauseHintTexts& texts, sprites::SpriteLayer& layer) const {
    if (phase == PausePhase::Closing) return;
    std::vector<TextRun> runs;
    push_button_run(runs, kPadUpDown);
    push_plain_run(runs, texts.select);
    push_gap_run(runs, 1.5f);
    push_button_run(runs, kGlyphA);
    push_plain_run(runs, texts.confirm);
    push_gap_run(runs, 1.5f);
    push_button_run(runs, 10);  // "Menu"
    push_plain_run(runs, texts.resume);
    const std::int32_t w = pages[page].box[0];
    // A box narrower than 320 gets a wider legend centred over it: a width of 256 gives x =
    // origin_x() - 32.
    const std::int32_t g = std::max(w, 320);
    const std::int32_t x = (w - g) / 2 + origin_x();
    const std::int32_t y = origin_y() - 32;
    sprites::WidgetKind::Legend legend;
    legend.style.size = 11.0f;
    legend.style.align = 1;  // centred
    legend.items = legend_items(runs);
    layer.push_widget(0, {static_cast<float>(x), static_cast<float>(y), static_cast<float>(g), 26.0f},
                      sprites::WidgetKind{std::move(legend)});
}

}  // namespace vantrel::front
