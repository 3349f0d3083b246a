#pragma once
// The black margins of the play screens whose picture is 512 pixels wide in the middle of the
// 640 × 480 design: two quads in the world, two fans in the sprite layer, and the opening
// scene's colour band behind the world.

#include <vector>

#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

// Two black quads at the nearest depth, outside x = ±(16 / 15) / aspect.
void push_world_side_masks(effects::EffectLists& lists, float aspect);
// Six vertices of seven floats (x, y, z, r, g, b, a) covering x −1 … 1 between top and bottom.
void push_band_vertices(std::vector<float>& vertices, float top, float bottom);
// Two black fans over the margins, past the layer's per-frame fan limit; `extra` is the extra
// design width on each side of a wide canvas.
void push_side_bars(sprites::SpriteLayer& layer, std::int32_t extra);

}  // namespace vantrel::hud
