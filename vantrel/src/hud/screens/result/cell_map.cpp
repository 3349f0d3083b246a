/*
 * Collects sprite changes in two maps keyed by slot number and writes them to a sprite layer. The
 * slot functions fill a whole entry or just its place, layer and palette, while a cell packs a
 * sprite number and an optional palette into 32 bits. apply_maps copies the slots first and the
 * cells second, so a cell replaces the sprite of a slot with the same number.
 */
#include "vantrel/hud/screens/cell_map.hpp"

namespace vantrel::front {

void CellMap::set(std::size_t slot, std::int16_t sprite, std::optional<std::uint8_t> palette) {
    // Going through the unsigned 16-bit type keeps a negative sprite from spreading its sign into
    // the palette bits: -1 becomes 0x0000FFFF.
    std::uint32_t cell = static_cast<std::uint16_t>(sprite);
    if (palette) cell |= kCellHasPalette | std::uint32_t{*palette} << 24;
    cells_[slot] = cell;
}

void put_slot(SlotMap& map, std::size_t slot, std::int16_t sprite, std::int16_t x, std::int16_t y,
              std::uint8_t palette, std::uint8_t layer) {
    put_slot_cell(map, slot, SpriteCell{sprite, 0, 0, 0, 0}, x, y, palette, layer);
}

void put_slot_cell(SlotMap& map, std::size_t slot, const SpriteCell& cell, std::int16_t x, std::int16_t y,
                   std::uint8_t palette, std::uint8_t layer) {
    sprites::Slot& s = map.touch(slot);
    s.x = x;
    s.y = y;
    s.tbl = cell.sprite;
    s.rect = {cell.col, cell.row, cell.cols, cell.rows};
    s.pal = palette;
    s.layer = layer;
    s.keep = false;
}

// Leaves the entry's sprite number, rectangle and keep flag as they were, unlike put_slot_cell.
void move_slot(SlotMap& map, std::size_t slot, std::int16_t x, std::int16_t y, std::uint8_t layer,
               std::uint8_t palette) {
    sprites::Slot& s = map.touch(slot);
    s.x = x;
    s.y = y;
    s.layer = layer;
    s.pal = palette;
}

void place_row(SlotMap& map, const PlacementRow& row) {
    if (row.slot < 0) return;
    move_slot(map, static_cast<std::size_t>(row.slot), row.x, row.y, static_cast<std::uint8_t>(row.layer),
              static_cast<std::uint8_t>(row.palette));
}

void apply_maps(const SlotMap& slots, const CellMap& cells, sprites::SpriteLayer& layer,
                std::vector<std::size_t>* written) {
    for (const auto& [n, slot] : slots.slots()) {
        if (n >= layer.slots.size()) continue;
        layer.slots[n] = slot;
        if (written) written->push_back(n);
    }
    for (const auto& [n, cell] : cells.cells()) {
        if (n >= layer.slots.size()) continue;
        sprites::Slot& s = layer.slots[n];
        s.tbl = cell_sprite(cell);
        s.rect = {};
        if (cell & kCellHasPalette) s.pal = cell_palette(cell);
        // A number present in both maps is listed twice.
        if (written) written->push_back(n);
    }
}

}  // namespace vantrel::front
