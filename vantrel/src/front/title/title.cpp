/*
 * Runs the title menu one tick at a time and checks the save for cleared routes. Title::step
 * either counts down after a confirm, glides the cursor towards the selected row, or, once the
 * cursor has arrived, takes input; it then draws the result into the sprite layer. The item list
 * is not stored but built anew from the context and tables wherever it is needed, and its order is
 * both the order on screen and what TitleState::selected counts. Position is split between the
 * cursor and the list's scroll, which together must reach the selected row before input counts
 * again.
 */
#include <algorithm>
#include <cstdlib>

#include "vantrel/front/title.hpp"
#include "vantrel/front/menu.hpp"

namespace vantrel::front {
namespace {

constexpr std::size_t kDownArrowSlot = 144, kUpArrowSlot = 145, kTitleCursorSlot = 146, kFirstItemSlot = 147;
// Caps the item slots at 147 to 206; further items are not drawn.
constexpr std::size_t kDrawnItems = 60;
constexpr std::int16_t kTitleCursorFrame = 1284, kDownArrow = 1285, kUpArrow = 1286;
constexpr std::uint8_t kTitlePalette = 24;
constexpr std::size_t kTitleClearMarks = 826, kRoutes = 21;

TitleItem item_of(std::uint8_t code, const SpriteCell& c) { return {code, c.sprite, {c.col, c.row, c.cols, c.rows}}; }

// Label 4's rectangle moved down by `cells` of its own height: the cells under it in the sheet.
TitleItem below_label_four(const FrontTables& tables, std::uint8_t cells) {
    SpriteCell c = tables.title_labels[4];
    // With label 4 at row 20 and two rows high, one cell down is row 22 and two cells down is row
    // 24.
    c.row = static_cast<std::uint8_t>(c.row + cells * c.rows);
    return item_of(title_item::movie, c);
}

void title_put(sprites::SpriteLayer& layer, std::size_t slot, std::int16_t tbl, std::array<std::uint8_t, 4> rect,
         std::int32_t x, std::int32_t y) {
    // A fresh slot, then the screens' one slot write.
    layer.slots[slot] = kHiddenSlot;
    set_slot(layer, slot, tbl, rect, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), kTitlePalette, 3);
}

// Items move with the scroll and the cursor with its own offset. Once settled, the cursor frame
// sits 8 pixels above the y of the selected item, 134 against 142.
void draw(const TitleState& st, std::int32_t blink, const MenuContext& context, const FrontTables& tables,
          sprites::SpriteLayer& layer) {
    draw_menu_frame(layer, tables, context, 0);
    const auto items = Title::items(context, tables);
    const std::int32_t count = static_cast<std::int32_t>(items.size());
    for (std::size_t i = 0; i < std::min(items.size(), kDrawnItems); ++i)
        title_put(layer, kFirstItemSlot + i, items[i].tbl, items[i].rect, st.x + 20,
            st.scroll + 142 + kTitleRowPitch * static_cast<std::int32_t>(i));
    // Outside the countdown blink is 0 and the cursor shows. During it, remainders 4 and 5 hide
    // cursor and arrows for two ticks in six.
    if (blink % 6 <= 3) {
        title_put(layer, kTitleCursorSlot, kTitleCursorFrame, {}, st.x, st.cursor + 134);
        if (st.selected < count - 1) title_put(layer, kDownArrowSlot, kDownArrow, {}, st.x + 240, st.cursor + 239);
        else layer.slots[kDownArrowSlot] = kHiddenSlot;
        if (st.selected > 0) title_put(layer, kUpArrowSlot, kUpArrow, {}, st.x + 240, st.cursor + 110);
        else layer.slots[kUpArrowSlot] = kHiddenSlot;
    } else {
        for (std::size_t s : {kDownArrowSlot, kUpArrowSlot, kTitleCursorSlot}) layer.slots[s] = kHiddenSlot;
    }
}

}  // namespace

// Splits the selected row's offset so that step finds no distance left to glide: the cursor takes
// as much as fits above kTitleCursorBottom, and the scroll takes the rest as a negative number.
TitleState::TitleState(std::int32_t selected_item, std::uint16_t left)
    : selected(selected_item),
      cursor(std::min(kTitleRowPitch * selected_item, kTitleCursorBottom)),
      scroll(-std::max(0, kTitleRowPitch * selected_item - kTitleCursorBottom)),
      x(left) {}

// The labels carry their numbers in the art, so the picture chosen for an item has to match its
// place in the list. That is why the movie has one cell for fifth place and another for sixth.
std::vector<TitleItem> Title::items(const MenuContext& context, const FrontTables& tables) {
    const auto& labels = tables.title_labels;
    std::vector<TitleItem> out{item_of(title_item::arcade, labels[0]), item_of(title_item::settings, labels[1]),
                               item_of(title_item::rankings, labels[2])};
    if (!tables.is_dreamcast) {
        out.push_back(item_of(title_item::quit, labels[3]));
        if (context.control_mode == 6) {
            out.push_back(item_of(title_item::calibration, labels[4]));
            // The sheet's own movie cell, numbered 6, under label 4.
            if (context.movie_in_menu) out.push_back(below_label_four(tables, 1));
        } else if (context.movie_in_menu) {
            // The copy numbered 5 that the port cells composed under the movie cell.
            out.push_back(below_label_four(tables, 2));
        }
        return out;
    }
    const auto& port = tables.port_title_cells;
    out.push_back(item_of(title_item::quit, port ? port->cells[0] : labels[3]));
    const bool movie = context.movie_in_menu || context.all_cleared;
    // On Dreamcast data label 4 is the movie.
    if (movie) out.push_back(item_of(title_item::movie, labels[4]));
    // Calibration needs an appended cell here, since label 4 is taken by the movie. It is sixth
    // after the movie and uses cell 2, otherwise fifth with cell 1.
    if (port && context.control_mode == 6)
        out.push_back(item_of(title_item::calibration, port->cells[movie ? 2 : 1]));
    return out;
}

// Returns stay until a countdown ends or back is pressed; those ticks return without drawing.
// Input is not read while the countdown runs or the cursor glides.
std::uint8_t Title::step(TitleState& st, const MenuInput& input, const MenuContext& context,
                         const FrontTables& tables, sprites::SpriteLayer& layer, SoundCodes& sounds) {
    std::int32_t blink = 0;
    if (st.timer != 0) {
        --st.timer;
        if (st.timer == 0) {
            sounds.push_back(title_sound::chosen);
            const auto items = Title::items(context, tables);
            if (items.empty()) return title_item::stay;
            // The list is rebuilt when the countdown ends and may differ from the one confirmed,
            // so an index outside it falls back to the first item.
            const std::size_t i = st.selected >= 0 && static_cast<std::size_t>(st.selected) < items.size()
                                      ? static_cast<std::size_t>(st.selected)
                                      : 0;
            return items[i].code;
        }
        blink = st.timer;
    } else {
        // Pixels still to go, positive when the selected row is below the cursor.
        const std::int32_t d = st.selected * kTitleRowPitch + st.scroll - st.cursor;
        if (d == 0) {
            const std::int32_t last = static_cast<std::int32_t>(Title::items(context, tables).size()) - 1;
            if (input.confirm) {
                sounds.push_back(title_sound::confirm);
                st.timer = kTitleConfirmDelay;
                blink = st.timer;
            } else if (input.back) {
                sounds.push_back(sound_code::back);
                return title_item::back;
            } else {
                move_cursor(st.selected, input, last, sounds);
            }
        } else {
            // Without the levers the cursor glides, halving the distance each tick.
            const std::int32_t n = context.lever ? std::abs(d) : (std::abs(d) + 1) / 2;
            // Pixel by pixel, the cursor moves until it reaches its top or bottom limit, and from
            // there the list scrolls instead. Either way the distance shrinks by one.
            for (std::int32_t k = 0; k < n; ++k) {
                if (d > 0) {
                    if (st.cursor < kTitleCursorBottom) ++st.cursor;
                    else --st.scroll;
                } else {
                    if (st.cursor > 0) --st.cursor;
                    else ++st.scroll;
                }
            }
        }
    }
    draw(st, blink, context, tables, layer);
    return title_item::stay;
}

// True when the save holds a nonzero mark for the route of each stage in the groups. A route
// number outside the table counts as not cleared, and is tested before the save is read.
bool all_routes_cleared(const FrontTables& tables, std::span<const std::uint8_t, kSaveImageSize> save) {
    for (const auto& group : tables.groups)
        for (std::uint8_t s : group) {
            // The loader keeps every index within the 21 select stages.
            if (s >= kSelectStages) std::abort();
            const std::uint32_t route = tables.select_stages[s].route;
            if (route >= kRoutes || save[kTitleClearMarks + route] == 0) return false;
        }
    return true;
}

}  // namespace vantrel::front
