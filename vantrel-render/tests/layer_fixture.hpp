#pragma once
// What the compositor tests share: placing a slot, pushing a fill widget, and the full
// compose (with its backdrop) that every partial one must equal.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::sprites::test {

inline void place(SpriteLayer& l, std::size_t i, std::int16_t tbl, std::int16_t x, std::int16_t y, std::uint8_t layer,
                  std::uint8_t pal) {
    l.slots[i].tbl = tbl;
    l.slots[i].x = x;
    l.slots[i].y = y;
    l.slots[i].pal = pal;
    l.slots[i].layer = layer;
}

inline void fill(SpriteLayer& l, std::uint8_t layer, std::array<float, 4> box, std::uint8_t pal, std::uint8_t colour) {
    l.push_widget(layer, box, WidgetKind{WidgetKind::Fill{pal, colour}});
}

// compose_full of the snapshot with the backdrop (bit 0 on, colour above bit 8) laid under it.
inline std::vector<std::uint8_t> fresh(const SpriteLayer& layer, const SpriteBank& bank, std::uint32_t backdrop) {
    const auto snap = layer.snapshot(bank);
    auto canvas = snap.get().new_canvas();
    compose_full(snap.get(), bank, canvas);
    if (backdrop & 1)
        put_backdrop(snap.get(), canvas, backdrop >> 8, {0, 0, snap.get().canvas_width(), snap.get().canvas_height()});
    return canvas;
}

// The canvas of anything with a canvas(), byte for byte.
template <class Compositor>
bool canvas_is(const Compositor& c, const std::vector<std::uint8_t>& want) {
    return std::equal(c.canvas().begin(), c.canvas().end(), want.begin(), want.end());
}

}  // namespace vantrel::sprites::test
