#pragma once
// The framed label box: a short label of the system's own in a two-line frame, where Dreamcast
// data lacks a text sprite that the PC layout has (the replay mark, the HUD's framed boxes).

#include <cstdint>
#include <string_view>

#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::locale {

// Nine widgets on `layer` at (x, y) design pixels: the outer frame (80 × 29, 4-pixel edges,
// palette 4 colour 1), the inner frame over it (78 × 27, 2-pixel edges, colour 57) and the
// text in the box (x + 12, y + 1, 72, 29). An empty text still draws the frame. The caller
// sets the layer's anchor.
void draw_name_frame(sprites::SpriteLayer& layer, std::uint8_t widget_layer, float x, float y, std::string_view text);

}  // namespace vantrel::locale
