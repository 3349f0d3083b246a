/*
 * Turns four-cornered effect quads into six vertices each, two triangles in kQuadOrder, and
 * appends them to an EffectLists: textured quads to the list of their row, plain coloured ones to
 * a single shared list, both in call order.
 */
#include "vantrel/effects/effect_lists.hpp"

#include <algorithm>

namespace vantrel::effects {
namespace {

// Maps z linearly to reversed depth: 0 gives 1 (nearest), 16384 gives 0.5, 32768 gives 0 (far
// plane); larger values go negative.
float effect_depth(std::uint16_t z) { return 1.0f - static_cast<float>(z) / 32768.0f; }

// The quad builders index the four-element corner arrays with these values unchecked.
static_assert(std::ranges::all_of(world::kQuadOrder, [](std::size_t i) { return i < 4; }));

}  // namespace

bool EffectLists::empty() const {
    // Rows outlive clear(), so each one is tested instead of the row count.
    return colour.empty() && std::ranges::all_of(rows, [](const auto& r) { return r.empty(); });
}

void EffectLists::clear() {
    colour.clear();
    for (auto& r : rows) r.clear();
}

std::array<TexVertex, 6> quad_tex_vertices(const Corners& corners, const Corners& uvs, float depth) {
    std::array<TexVertex, 6> out{};
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t i = world::kQuadOrder[k];
        out[k] = {{corners[i][0], corners[i][1], depth}, uvs[i]};
    }
    return out;
}

std::array<ColourVertex, 6> quad_colour_vertices(const Corners& corners, const Rgba& colour,
                                                 float depth) {
    std::array<ColourVertex, 6> out{};
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t i = world::kQuadOrder[k];
        out[k] = {{corners[i][0], corners[i][1], depth}, colour};
    }
    return out;
}

void push_effect_quad(EffectLists& lists, std::size_t row, const Corners& corners,
                      const Corners& uvs, std::uint16_t z) {
    // Row 3 on a fresh list creates rows 0 to 3, leaving 0 to 2 empty.
    if (lists.rows.size() <= row) lists.rows.resize(row + 1);
    const auto quad = quad_tex_vertices(corners, uvs, effect_depth(z));
    lists.rows[row].insert(lists.rows[row].end(), quad.begin(), quad.end());
}

void push_effect_tris(EffectLists& lists, const Corners& corners, const Rgba& colour,
                      std::uint16_t z) {
    const auto quad = quad_colour_vertices(corners, colour, effect_depth(z));
    lists.colour.insert(lists.colour.end(), quad.begin(), quad.end());
}

}  // namespace vantrel::effects
