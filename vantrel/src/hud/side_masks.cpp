/*
 * Builds the shapes that cover the sides of a picture and a shaded band. The world masks and the
 * band use coordinates from -1 to 1, while the side bars are fans on a 640 by 480 sprite layer.
 * Each function just appends to the list or layer it is given.
 */
#include "vantrel/hud/side_masks.hpp"

namespace vantrel::hud {

void push_world_side_masks(effects::EffectLists& lists, float aspect) {
    // The two bounds are rounded apart in f32, as the masks have always been drawn.
    const float left = -1.0666667f / aspect;
    // With an aspect of 16 / 9 the bounds fall at about -0.6 and 0.6.
    const float right = 1.0666666f / aspect;
    const effects::Rgba black{0.0f, 0.0f, 0.0f, 1.0f};
    // z 0 is depth 1, the nearest of the reversed depth the world is drawn with.
    constexpr std::uint16_t nearest = 0;
    effects::push_effect_tris(lists, {{{-1.0f, 1.0f}, {left, 1.0f}, {left, -1.0f}, {-1.0f, -1.0f}}}, black, nearest);
    effects::push_effect_tris(lists, {{{right, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {right, -1.0f}}}, black, nearest);
}

// Adds two triangles, six vertices of seven floats: position, then colour. The colour blends from
// the top edge's to the bottom edge's grey.
void push_band_vertices(std::vector<float>& vertices, float top, float bottom) {
    constexpr float z = 1.0f / 16384.0f;
    const auto vertex = [&](float x, bool at_top) {
        const float y = at_top ? top : bottom;
        if (at_top) vertices.insert(vertices.end(), {x, y, z, 0.6730491f, 0.6730491f, 0.8591736f, 1.0f});
        else vertices.insert(vertices.end(), {x, y, z, 0.585973f, 0.585973f, 0.585973f, 1.0f});
    };
    vertex(-1.0f, true);
    vertex(1.0f, true);
    vertex(1.0f, false);
    vertex(-1.0f, true);
    vertex(1.0f, false);
    vertex(-1.0f, false);
}

void push_side_bars(sprites::SpriteLayer& layer, std::int32_t extra) {
    sprites::Fan left;
    // The extra width goes outwards, so the inner edges stay at 64 and 576.
    left.points = {{{-extra, 0}, {64, 0}, {64, 480}, {-extra, 480}}};
    left.argb = 0xFF000000;
    left.count = 4;
    left.anchor = layer.anchor;
    sprites::Fan right = left;
    right.points = {{{576, 0}, {640 + extra, 0}, {640 + extra, 480}, {576, 480}}};
    layer.fans.push_back(left);
    layer.fans.push_back(right);
}

}  // namespace vantrel::hud
