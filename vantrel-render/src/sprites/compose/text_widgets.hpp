#pragma once
// The widget kinds that need the rasteriser.

#include <cstdint>
#include <span>

#include "vantrel/sprites/canvas_rect.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::sprites {

// `r`: the widget's box rounded, shifted and clamped to the canvas (not to the clip).
void draw_text_widget(const WidgetKind::Text& text, const SpriteLayer& layer, const SpriteBank& bank, CanvasRect r,
                      const ComposeTarget& target, std::span<std::uint8_t> canvas);
void draw_legend_widget(const WidgetKind::Legend& legend, const SpriteLayer& layer, const SpriteBank& bank,
                        CanvasRect r, const ComposeTarget& target, std::span<std::uint8_t> canvas);

}  // namespace vantrel::sprites
