#pragma once
// The HUD's navigator sink: the guide animation's frames in sprite slot 96 (row 0) or 97
// (every other row), kept across the layer's clear; the slots' position and layer are the
// HUD layout's.

#include <cstdint>

#include "vantrel/engine/navigator.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

inline constexpr std::size_t kNavigatorSlotRow0 = 96;
inline constexpr std::size_t kNavigatorSlotOther = 97;

struct NavigatorSpriteSink {
    sprites::SpriteLayer& layer;

    static std::size_t slot_of(std::uint64_t row) { return row == 0 ? kNavigatorSlotRow0 : kNavigatorSlotOther; }
    void tick(std::uint64_t, const engine::NavigatorRow&, std::int32_t) {}
    void show(std::uint64_t row, const engine::NavigatorRow& line, std::int32_t frame);
    void hide(std::uint64_t row, const engine::NavigatorRow& line);
};

}  // namespace vantrel::hud
