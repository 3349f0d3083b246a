/*
 * Shows or hides a navigator row by writing its slot's art, with -1 for none; position and layer
 * are left alone, and hide also keeps the palette.
 */
#include "vantrel/hud/navigator_sprites.hpp"

namespace vantrel::hud {

void NavigatorSpriteSink::show(std::uint64_t row, const engine::NavigatorRow& line, std::int32_t frame) {
    sprites::Slot& slot = layer.slots[slot_of(row)];
    slot.tbl = static_cast<std::int16_t>(frame);
    slot.rect = {};
    slot.keep = true;
    slot.pal = line.palette;
}

void NavigatorSpriteSink::hide(std::uint64_t row, const engine::NavigatorRow&) {
    sprites::Slot& slot = layer.slots[slot_of(row)];
    slot.tbl = -1;
    slot.rect = {};
    slot.keep = true;
}

}  // namespace vantrel::hud
