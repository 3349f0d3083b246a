#pragma once
// The second map of the post-run screens and the slot-map operations they share. A screen that
// builds its picture over several ticks keeps a SlotMap of whole slot records and a CellMap of
// sprite-and-palette cells laid over them; the flow's draw applies both.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/table_records.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

// Slot number → packed cell: bits 0-15 the sprite, bit 16 set when a palette is given, bits
// 24-31 the palette.
class CellMap {
public:
    void set(std::size_t slot, std::int16_t sprite, std::optional<std::uint8_t> palette = std::nullopt);
    void clear() { cells_.clear(); }
    bool empty() const { return cells_.empty(); }
    const std::map<std::size_t, std::uint32_t>& cells() const { return cells_; }
    bool operator==(const CellMap&) const = default;

private:
    std::map<std::size_t, std::uint32_t> cells_;
};

inline constexpr std::uint32_t kCellHasPalette = 1u << 16;
inline constexpr std::int16_t cell_sprite(std::uint32_t cell) { return static_cast<std::int16_t>(cell & 0xFFFFu); }
inline constexpr std::uint8_t cell_palette(std::uint32_t cell) { return static_cast<std::uint8_t>(cell >> 24); }

// The operations below touch the slot first, so a new number starts as the hidden slot.
// Position, sprite, palette and layer; rectangle 0; not kept.
void put_slot(SlotMap& map, std::size_t slot, std::int16_t sprite, std::int16_t x, std::int16_t y,
              std::uint8_t palette, std::uint8_t layer);
// The same with the cell's sprite and rectangle bytes.
void put_slot_cell(SlotMap& map, std::size_t slot, const SpriteCell& cell, std::int16_t x, std::int16_t y,
                   std::uint8_t palette, std::uint8_t layer);
// Position, layer and palette; sprite and rectangle stay.
void move_slot(SlotMap& map, std::size_t slot, std::int16_t x, std::int16_t y, std::uint8_t layer,
               std::uint8_t palette);
// A row with a non-negative slot moves that slot to the row's place, layer and palette.
void place_row(SlotMap& map, const PlacementRow& row);

// Whole slot records of the SlotMap, then the CellMap's sprite with a zero rectangle and, with
// bit 16, its palette; position and layer stay. Numbers of 207 and above are skipped. Appends
// the numbers written to `written` when given.
void apply_maps(const SlotMap& slots, const CellMap& cells, sprites::SpriteLayer& layer,
                std::vector<std::size_t>* written = nullptr);

}  // namespace vantrel::front
