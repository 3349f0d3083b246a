/*
 * Holds the shared parts of the menu screens: writing sprite slots, turning button words into a
 * MenuInput, moving a cursor, drawing the common frame and backdrop, and matching text colours to
 * a palette. Screens can write to a SpriteLayer directly, or collect changes in a SlotMap and copy
 * them over with apply. The frame places its guide cells first and then, for guide style 3, swaps
 * some of them for button glyphs at the same spots, so that order matters.
 */
#include "vantrel/front/menu.hpp"

#include <algorithm>

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

std::uint8_t bit(std::uint32_t word, unsigned n) { return static_cast<std::uint8_t>((word >> n) & 1u); }

// The sum goes through wrapping_add in 16 bits; d is narrowed first, so it must itself fit an
// int16.
std::int16_t offset(std::int16_t origin, std::int32_t d) {
    return wrapping_add(origin, static_cast<std::int16_t>(d));
}

}  // namespace

void set_slot(sprites::SpriteLayer& layer, std::size_t n, std::int16_t sprite, std::array<std::uint8_t, 4> rect,
              std::int16_t x, std::int16_t y, std::uint8_t palette, std::uint8_t layer_index) {
    sprites::Slot& s = layer.slots.at(n);
    s.tbl = sprite;
    s.rect = rect;
    s.x = x;
    s.y = y;
    s.pal = palette;
    s.layer = layer_index;
}

void set_cell(sprites::SpriteLayer& layer, std::size_t n, const SpriteCell& c, std::int16_t x, std::int16_t y,
              std::uint8_t palette, std::uint8_t layer_index) {
    set_slot(layer, n, c.sprite, {c.col, c.row, c.cols, c.rows}, x, y, palette, layer_index);
}


// Unpacks the button words. Left is bit 7 and right bit 6, the reverse of the order of up (4) and
// down (5), and the held directions come from bits 2 and 3 of the other word.
MenuInput menu_input(std::uint32_t pressed, std::uint32_t held, bool lever_select, std::uint8_t power_notch,
                     std::uint8_t brake_notch) {
    MenuInput m;
    m.confirm = bit(pressed, 12);
    m.back = bit(pressed, 13);
    m.button23 = bit(pressed, 23);
    m.up = bit(pressed, 4);
    m.down = bit(pressed, 5);
    m.left = bit(pressed, 7);
    m.right = bit(pressed, 6);
    m.button8 = bit(pressed, 8);
    m.button14 = bit(pressed, 14);
    m.button20 = bit(pressed, 20);
    m.left_held = bit(held, 2);
    m.right_held = bit(held, 3);
    m.lever_select = lever_select ? 1 : 0;
    m.power_notch = power_notch;
    // Follows lever_select, so the two are equal in an input built here.
    m.lever_active = m.lever_select;
    m.brake_notch = brake_notch;
    return m;
}

void SlotMap::place(std::size_t slot, std::int16_t sprite, std::int16_t x, std::int16_t y, std::uint8_t palette,
                    std::uint8_t layer) {
    sprites::Slot& s = touch(slot);
    s.tbl = sprite;
    s.rect = {};
    s.x = x;
    s.y = y;
    s.pal = palette;
    s.layer = layer;
}

void SlotMap::show(std::size_t slot, std::int16_t sprite) {
    sprites::Slot& s = touch(slot);
    s.tbl = sprite;
    s.rect = {};
}

// Replaces whole slots, not single fields, and skips numbers beyond the layer's end.
void SlotMap::apply(sprites::SpriteLayer& layer) const {
    for (const auto& [n, slot] : slots_)
        if (n < layer.slots.size()) layer.slots[n] = slot;
}

// Sets position, layer and palette but leaves sprite and rect alone, so it can run before or after
// show. Coordinates are taken as they are, with no origin added, and rows with a negative slot are
// passed over.
void apply_placements(SlotMap& map, std::span<const PlacementRow> rows) {
    for (const PlacementRow& r : rows) {
        if (r.slot < 0) continue;
        sprites::Slot& s = map.touch(static_cast<std::size_t>(r.slot));
        s.x = r.x;
        s.y = r.y;
        s.layer = static_cast<std::uint8_t>(r.layer);
        s.pal = static_cast<std::uint8_t>(r.palette);
    }
}

// Slots marked keep survive; fans and widgets have no such mark and are dropped altogether.
void hide_all_slots(sprites::SpriteLayer& layer) {
    for (sprites::Slot& s : layer.slots)
        if (!s.keep) s = kHiddenSlot;
    layer.fans.clear();
    layer.widgets.clear();
}

void draw_menu_frame(sprites::SpriteLayer& layer, const FrontTables& tables, const MenuContext& context,
                     std::size_t title) {
    const std::int16_t x0 = tables.origin_x;
    // Titles run from 0 to 10. A higher number blanks slot 143 with sprite -1 and leaves slot 135
    // as it was.
    const bool has_title = title <= 10;
    set_slot(layer, 143, has_title ? static_cast<std::int16_t>(tables.title_sprites[title]) : std::int16_t{-1}, {},
             x0, 0, 24, 3);
    if (has_title) set_cell(layer, 135, tables.subtitle_cells[title], offset(x0, 96), 32, 24);

    const std::uint8_t s = context.guide_style;
    const bool dc = tables.is_dreamcast;
    // Style 2 takes cell 1 on Dreamcast data and cell 2 otherwise. Style 1 takes cell 1 on other
    // data but counts as the default, cell 0, on Dreamcast; second_pair below follows the same
    // split.
    const std::size_t select = s == 2 ? (dc ? 1 : 2) : dc ? 0 : s == 1 ? 1 : 0;
    const bool second_pair = s == 2 || (!dc && s == 1);
    const std::size_t first = second_pair ? 4 : 3;
    const std::size_t second = second_pair ? 6 : 5;
    set_cell(layer, 136, tables.guide_cells[select], offset(x0, 384), 32, 24);
    set_cell(layer, 140, tables.guide_cells[first], offset(x0, 592), 32, 24);
    set_cell(layer, 142, tables.guide_cells[second], offset(x0, 592), 64, 24);
    if (s == 3) {
        const GuideLabel labels[] = {{136, tables.guide_cells[select], kPadUpDown},
                                     {140, tables.guide_cells[first], kGlyphB},
                                     {142, tables.guide_cells[second], kGlyphA}};
        // Has to follow the set_cell calls above, because it reads the glyph positions from those
        // slots.
        draw_guide_labels(layer, tables, 3, labels);
    }
    set_slot(layer, 138, 1282, {}, offset(x0, 448), 32, 24, 3);
    set_cell(layer, 137, tables.guide_cells[7], offset(x0, 384), 80, 4);
    set_cell(layer, 139, tables.guide_cells[8], offset(x0, 480), 32, 4);
    set_cell(layer, 141, tables.guide_cells[9], offset(x0, 480), 64, 4);
    draw_menu_backdrop(layer, tables, 3);
}

void draw_menu_backdrop(sprites::SpriteLayer& layer, const FrontTables& tables, std::uint8_t layer_index) {
    if (!tables.is_dreamcast) {
        set_slot(layer, 183, 1281, {}, 0, 0, 24, layer_index);
        return;
    }
    // The Dreamcast backdrop is one 224 × 224 tile repeated over the screen.
    constexpr std::int16_t xs[] = {-224, 0, 224, 448};
    constexpr std::int16_t ys[] = {-112, 112, 336};
    // Fills slots 183 to 194. The tiles reach from -224 to 672 across and from -112 to 560 down,
    // so the outer ones hang over the edges.
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t col = 0; col < 4; ++col)
            set_slot(layer, 183 + 4 * row + col, 1279, {}, xs[col], ys[row], 24, layer_index);
}

void draw_guide_labels(sprites::SpriteLayer& layer, const FrontTables& tables, std::uint8_t layer_index,
                       std::span<const GuideLabel> labels) {
    for (const GuideLabel& g : labels) {
        sprites::Slot& slot = layer.slots.at(g.slot);
        // Copied out before the slot is hidden on the next line, which overwrites its position.
        const float x = slot.x, y = slot.y;
        slot = kHiddenSlot;
        const float w = static_cast<float>(g.cell.cols) * 16.0f;
        std::int32_t rows = g.cell.rows;
        // A cell without a row count runs to the bottom of its sprite: one starting at row 2 of a
        // 6-row sprite gets 4 rows. A sprite missing from cell_sizes gets 2.
        if (rows < 1) {
            rows = 2;
            for (const CellSize& c : tables.cell_sizes)
                if (c.sprite == g.cell.sprite) {
                    rows = static_cast<std::int32_t>(c.rows) - g.cell.row;
                    break;
                }
        }
        const float h = static_cast<float>(rows) * 16.0f;
        const bool pad = (g.glyph & 0xFFu) <= 1;
        // s is the glyph's height, taken from the cell's shorter side. A 96 × 32 cell gives 27.2,
        // or 35.2 for a pad glyph, which then stands out slightly over the cell.
        const float s = std::min(w, h) * (pad ? 1.1f : 0.85f);
        std::vector<TextRun> runs;
        push_button_run(runs, g.glyph);
        // The text box is 2s wide and s high, centred on the cell: in that 96 × 32 cell it starts
        // 20.8 in and 2.4 down.
        push_rich_text(layer, layer_index, {x + w / 2.0f - s, y + h / 2.0f - s / 2.0f, 2.0f * s, s}, runs,
                       s / 1.75f);
    }
}

// With the lever selected, the cursor moves one step per call towards the notch and the up and
// down buttons are ignored. From cursor 1 with notch 4 and last 3 it goes to 2, then 3, then
// stays. The sound and the true result come only when the cursor changed.
bool move_cursor(std::int32_t& cursor, const MenuInput& input, std::int32_t last, SoundCodes& sounds) {
    const std::int32_t before = cursor;
    if (input.lever_select == 1) {
        const std::int32_t notch = input.power_notch;
        if (notch > cursor && cursor < last) ++cursor;
        else if (notch < cursor && cursor > 0) --cursor;
        // Also pulls in a cursor that was already out of range; an empty list, with last at -1,
        // gives 0.
        cursor = std::clamp(cursor, 0, std::max(last, 0));
    } else if (input.up && cursor > 0) {
        --cursor;
    } else if (input.down && cursor < last) {
        ++cursor;
    }
    if (cursor == before) return false;
    sounds.push_back(sound_code::cursor);
    return true;
}

// Finds the entry with the smallest squared RGB distance: (140, 150, 160) lies 100 + 0 + 100 = 200
// from (150, 150, 150). Index 0 is never chosen, alpha plays no part, and the lowest index wins a
// tie. A palette whose set is not 1 gives index 1 without a search.
std::uint8_t nearest_palette_index(const sprites::Palette& palette, sprites::Rgb colour) {
    if (palette.set != 1) return 1;
    std::uint8_t best = 1;
    std::int64_t best_distance = -1;
    for (unsigned i = 1; i < 256; ++i) {
        const sprites::Colour c = palette.rgba(static_cast<std::uint8_t>(i));
        const std::int64_t dr = std::int64_t{c.r} - colour.r, dg = std::int64_t{c.g} - colour.g,
                           db = std::int64_t{c.b} - colour.b;
        const std::int64_t d = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = static_cast<std::uint8_t>(i);
        }
    }
    return best;
}

// The codes come out in the order of targets, so reordering that list changes which colour each
// position stands for.
std::array<TextColourCode, 5> text_colour_codes(const sprites::SpriteLayer& layer) {
    constexpr sprites::Rgb targets[] = {{255, 255, 255}, {150, 150, 150}, {216, 184, 64}, {16, 104, 160}, {0, 0, 0}};
    std::array<TextColourCode, 5> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {kTextPalette, nearest_palette_index(layer.palettes.at(kTextPalette), targets[i])};
    return out;
}

}  // namespace vantrel::front
