#include "vantrel/english/slots/slot_writes.hpp"

namespace vantrel::slots {

void reset_slot(sprites::SpriteLayer& layer, std::size_t slot) {
    sprites::Slot hidden;
    hidden.keep = true;
    layer.slots.at(slot) = hidden;
}

void clear_art(sprites::SpriteLayer& layer, std::size_t slot) {
    sprites::Slot& s = layer.slots.at(slot);
    s.tbl = -1;
    s.rect = {};
}

void place_slot(sprites::SpriteLayer& layer, std::size_t slot, std::int32_t x, std::int32_t y, std::uint8_t palette) {
    sprites::Slot& s = layer.slots.at(slot);
    // The device's registers are 16 bits wide; positions made from the HUD tables stay far
    // inside them, and a wider value wraps as it would there.
    s.x = static_cast<std::int16_t>(x);
    s.y = static_cast<std::int16_t>(y);
    s.pal = palette;
    s.layer = 3;
    s.keep = true;
}

}  // namespace vantrel::slots
