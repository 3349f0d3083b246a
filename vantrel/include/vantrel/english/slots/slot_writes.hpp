#pragma once
// The slot writes the HUD layers share: the hidden slot that a line leaves behind and the
// placing of one art slot, both kept across the layer's clearing.

#include <cstddef>
#include <cstdint>

#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::slots {

// x = y = 2048, no art, whole-art rectangle, palette 0, layer 3, keep set.
void reset_slot(sprites::SpriteLayer& layer, std::size_t slot);

// No art and the whole-art rectangle; the position, palette and layer stay.
void clear_art(sprites::SpriteLayer& layer, std::size_t slot);

// At (x, y) in `palette` on layer 3, keep set; the art and its rectangle stay.
void place_slot(sprites::SpriteLayer& layer, std::size_t slot, std::int32_t x, std::int32_t y, std::uint8_t palette);

}  // namespace vantrel::slots
