/*
 * Runs a two-row language choice and an exit dialog as state machines that advance one step per
 * call and show themselves through a shared SpriteLayer. Language::step glides the cursor to the
 * selected row, takes input only when it has arrived, and after a confirm counts down before
 * returning 0 or 1; Language::draw paints that state separately. ExitDialog::step does its own
 * drawing: one call sets up the box, later calls handle input, and closing counts down before the
 * answer is returned. Until there is a result, both step functions return stay.
 */
#include <algorithm>
#include <cstdlib>

#include "vantrel/front/language.hpp"
#include "vantrel/front/title.hpp"
#include "vantrel/front/menu.hpp"

namespace vantrel::front {
namespace {

constexpr std::size_t kBackgroundSlot = 183, kCursorSlot = 146;
// The dialog's slots run from the cursor at 135 to the box at 144, and close hides that range in
// one loop. Moving a slot outside it would leave its sprite on screen after closing.
constexpr std::size_t kDialogCursorSlot = 135, kDialogTitleSlot = 136, kFirstChoiceSlot = 137, kBoxSlot = 144;
constexpr std::size_t kLanguageLastSlot = 206;
constexpr std::int16_t kBackground = 1281, kCursorFrame = 1284;
constexpr std::uint8_t kDialogPalette = 4;

void put(sprites::SpriteLayer& layer, std::size_t slot, std::int16_t tbl, std::array<std::uint8_t, 4> rect,
         std::int32_t x, std::int32_t y, std::uint8_t palette, std::uint8_t layer_index) {
    // A fresh slot, then the screens' one slot write.
    layer.slots[slot] = kHiddenSlot;
    set_slot(layer, slot, tbl, rect, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), palette, layer_index);
}

// An index past the sheet gives a default cell instead of reading out of bounds.
SpriteCell sheet_cell(std::span<const SpriteCell> sheet, std::size_t entry) {
    return entry < sheet.size() ? sheet[entry] : SpriteCell{};
}

void put_cell(sprites::SpriteLayer& layer, std::size_t slot, const SpriteCell& c, std::int32_t x, std::int32_t y) {
    put(layer, slot, c.sprite, {c.col, c.row, c.cols, c.rows}, x, y, kDialogPalette, 0);
}

// Centres the box on a 640 by 480 screen: a 400 by 200 box starts at (120, 140).
std::array<std::int32_t, 2> dialog_origin(const ExitDialog& d) {
    return {(640 - std::int32_t{d.box_size[0]}) / 2, (480 - std::int32_t{d.box_size[1]}) / 2};
}

// Clears the dialog from the layer at once but only stores the answer; ExitDialog::step returns it
// after the countdown.
void close(ExitDialog& d, bool answer, sprites::SpriteLayer& layer) {
    for (std::size_t s = kDialogCursorSlot; s <= kBoxSlot; ++s) layer.slots[s] = kHiddenSlot;
    d.answer = answer;
    d.phase = 2;
    d.close_timer = d.close_delay;
}

}  // namespace

std::uint8_t Language::step(LanguageState& st, const MenuInput& input, bool lever, SoundCodes& sounds) {
    // A running timer means the choice was confirmed, so input is ignored. The call that brings it
    // to zero plays the sound and returns the result.
    if (st.timer != 0) {
        --st.timer;
        if (st.timer != 0) return stay;
        sounds.push_back(title_sound::chosen);
        return st.selected <= 0 ? 0 : 1;
    }
    // Distance from the cursor to the selected row on screen. Until it is zero no input is read,
    // so a new move cannot start during the glide.
    const std::int32_t d = st.selected * kTitleRowPitch + st.scroll - st.cursor;
    if (d == 0) {
        if (input.confirm) {
            sounds.push_back(title_sound::confirm);
            st.timer = kTitleConfirmDelay;
        } else {
            move_cursor(st.selected, input, 1, sounds);
        }
        return stay;
    }
    // With lever the whole distance is covered in one call, otherwise half of it rounded up: 40 is
    // covered as 20, 10, 5, 3, 1, 1. Rounding down would give zero steps at distance 1 and the
    // cursor would never arrive.
    const std::int32_t n = lever ? std::abs(d) : (std::abs(d) + 1) / 2;
    for (std::int32_t k = 0; k < n; ++k) {
        // Each pass closes the distance by one, by moving the cursor or, at the edge of its range,
        // by scrolling the rows the other way. As n never exceeds the distance, d need not be
        // recomputed.
        if (d > 0) {
            if (st.cursor < kTitleCursorBottom) ++st.cursor;
            else --st.scroll;
        } else {
            if (st.cursor > 0) --st.cursor;
            else ++st.scroll;
        }
    }
    return stay;
}

void Language::draw(const LanguageState& st, const LanguageLayout& layout,
                    const std::shared_ptr<const sprites::Picture>& logo, sprites::SpriteLayer& layer) {
    put(layer, kBackgroundSlot, kBackground, {}, 0, 0, kTextPalette, 3);
    if (logo) layer.push_picture(3, {166, 44, 308, 66}, logo);
    layer.push_styled_text(3, {0, 130, 640, 40}, "Language / 言語", layout.colour_a[0], layout.colour_a[1], 22.0f);
    // The lower limits keep the text box usable for small layouts: a width of 300 gives 260, while
    // anything up to 41 gives 1.
    const float w = static_cast<float>(std::max(layout.width - 40, 1));
    const float h = static_cast<float>(std::max(layout.height - 16, 26));
    const float x = static_cast<float>(layout.x + 20);
    const char* rows[2] = {"English", "日本語"};
    for (std::int32_t i = 0; i < 2; ++i) {
        const TextColourCode& c = i == st.selected ? layout.colour_a : layout.colour_b;
        // Uses the same scroll and pitch as step, so once the glide ends the selected text lies 8
        // below the cursor's y.
        const float y = static_cast<float>(st.scroll + 208 + kTitleRowPitch * i);
        layer.push_styled_text(3, {x, y, w, h}, rows[i], c[0], c[1], 26.0f);
    }
    // With the timer at 0 the cursor stays visible. During the countdown it blinks, hidden while
    // the remainder is 4 or 5 and shown for 0 to 3.
    if (st.timer % 6 <= 3) put(layer, kCursorSlot, kCursorFrame, {}, layout.x, st.cursor + 200, kTextPalette, 3);
    else layer.slots[kCursorSlot] = kHiddenSlot;
}

// The record has no box size or closing delay, so the caller supplies them. Phase, selection and
// title text keep their defaults.
ExitDialog ExitDialog::make(const Dialog& record, std::uint16_t width, std::uint16_t height,
                            std::int32_t close_delay) {
    ExitDialog d;
    d.items = record.items;
    d.box = static_cast<std::int16_t>(record.sprite);
    d.title = record.title;
    d.title_y = record.title_y;
    d.cursor_x = record.layout_a;
    d.items_y = record.layout_b;
    d.spacing = record.layout_c;
    d.box_size = {width, height};
    d.close_delay = close_delay;
    return d;
}

ExitDialog ExitDialog::with_title(ExitDialog state, std::string text) {
    state.title_text = std::move(text);
    return state;
}

// On Dreamcast a text title is added, because FrontTables loads that dialog with title 255, which
// stands for no title cell.
ExitDialog front_exit_dialog(const Dialog& record, bool dreamcast, const locale::UiStrings& strings, std::uint16_t width,
                             std::uint16_t height, std::int32_t close_delay) {
    ExitDialog d = ExitDialog::make(record, width, height, close_delay);
    if (dreamcast) d = ExitDialog::with_title(std::move(d), std::string(strings.get("exit_title")));
    return d;
}

void draw_dialog_title(const ExitDialog& d, sprites::SpriteLayer& layer) {
    // The opposite of the title < 128 test in step, so a dialog shows either a title cell or a
    // text, never both.
    if (!d.title_text || d.title < 128) return;
    // The dialog's dark blue, as near as palette 4 holds it.
    const std::uint8_t colour = nearest_palette_index(layer.palettes[kDialogPalette], {16, 48, 112});
    const auto [ox, oy] = dialog_origin(d);
    layer.push_styled_text(3,
                           {static_cast<float>(ox), static_cast<float>(oy + d.title_y),
                            static_cast<float>(d.box_size[0]), 32.0f},
                           *d.title_text, kDialogPalette, colour, 22.0f);
}

std::uint8_t ExitDialog::step(ExitDialog& d, const MenuInput& input, std::span<const SpriteCell> sheet,
                              sprites::SpriteLayer& layer, SoundCodes& sounds) {
    const auto [ox, oy] = dialog_origin(d);
    switch (d.phase) {
    case 0:
        put(layer, kBoxSlot, d.box, {}, ox, oy, kDialogPalette, 0);
        if (d.title < 128) {
            const SpriteCell c = sheet_cell(sheet, d.title);
            // Half the width is 8 per column, so a title of 10 columns starts at 240 and is
            // centred on 320.
            put_cell(layer, kDialogTitleSlot, c, 320 - 8 * std::int32_t{c.cols}, oy + d.title_y);
        }
        // The text is pushed again on each step while the dialog is open, whereas the box and
        // title cell are written to their slots once, in phase 0.
        draw_dialog_title(d, layer);
        d.phase = 1;
        return stay;
    case 1: {
        draw_dialog_title(d, layer);
        // Tested first, so it wins over confirm and back; it answers no and plays no sound.
        if (input.button23) {
            close(d, false, layer);
            return stay;
        }
        if (input.confirm) {
            sounds.push_back(dialog_sound::answer);
            // The first item is the yes answer; any other selection closes with false.
            close(d, d.selected == 0, layer);
            return stay;
        }
        if (input.back) {
            sounds.push_back(dialog_sound::answer);
            close(d, false, layer);
            return stay;
        }
        // The sounds move_cursor adds go into a local list that is dropped; a move plays the
        // dialog's own sound instead.
        SoundCodes moved;
        if (move_cursor(d.selected, input, static_cast<std::int32_t>(d.items.size()) - 1, moved))
            sounds.push_back(dialog_sound::answer);
        std::int32_t xc = 320;
        // All choices share the left edge that centres the first one: 6 columns give 272. If the
        // first item has no cell, the edge stays at 320.
        if (!d.items.empty() && d.items[0] < 128) xc = 320 - 8 * std::int32_t{sheet_cell(sheet, d.items[0]).cols};
        for (std::size_t i = 0; i < d.items.size() && kFirstChoiceSlot + i <= kLanguageLastSlot; ++i) {
            // The selected look is the next cell on the sheet. The sum is made in size_t, so 0xFF
            // plus 1 is 256 and does not wrap round to cell 0, the cursor.
            const std::size_t entry = std::size_t{d.items[i]} + (static_cast<std::int32_t>(i) == d.selected ? 1 : 0);
            put_cell(layer, kFirstChoiceSlot + i, sheet_cell(sheet, entry), xc,
                     oy + d.items_y + d.spacing * static_cast<std::int32_t>(i));
        }
        put_cell(layer, kDialogCursorSlot, sheet_cell(sheet, 0), ox + d.cursor_x, oy + d.items_y + d.spacing * d.selected);
        return stay;
    }
    default:
        // A delay of 3 returns stay twice and the answer on the third call; a delay of 0 or 1
        // answers on the first call after closing.
        if (d.close_timer > 1) {
            --d.close_timer;
            return stay;
        }
        return d.answer ? 1 : 0;
    }
}

}  // namespace vantrel::front
