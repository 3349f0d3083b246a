#pragma once
// The screen-space quads of weather, fades and frame borders for one frame: colour quads, and
// textured quads in rows by the texture page they sample. Their callers empty the lists at the
// start of each frame; the renderer only reads them.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/world/vertices.hpp"

namespace vantrel::effects {

using world::ColourVertex;
using world::Corners;
using world::Rgba;
using world::TexVertex;

struct EffectLists {
    std::vector<ColourVertex> colour;
    std::vector<std::vector<TexVertex>> rows;  // row = texture page index

    // Empty when the colour list and every row are.
    bool empty() const;
    // Empties the colour list and every row, keeping their storage.
    void clear();
};

// The quad's six vertices in the order 0, 1, 2, 0, 2, 3 at depth `depth`.
std::array<TexVertex, 6> quad_tex_vertices(const Corners& corners, const Corners& uvs, float depth);
std::array<ColourVertex, 6> quad_colour_vertices(const Corners& corners, const Rgba& colour,
                                                 float depth);

// Depth 1 − z / 32768. The rows grow to row + 1 when needed, new rows empty.
void push_effect_quad(EffectLists& lists, std::size_t row, const Corners& corners,
                      const Corners& uvs, std::uint16_t z);
void push_effect_tris(EffectLists& lists, const Corners& corners, const Rgba& colour,
                      std::uint16_t z);

}  // namespace vantrel::effects
