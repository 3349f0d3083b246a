#pragma once
// The vertex records of the world pass, byte for byte as the GPU buffers hold them
// (little-endian, no padding).

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vantrel::world {

// A world vertex. Positions are world units minus the frame's origin.
struct Vertex {
    std::array<float, 3> pos;
    std::array<float, 2> uv;     // page coordinates
    std::array<float, 2> tile;   // within the part's texture rectangle, 1.0 = one rectangle
    std::array<float, 4> rect;   // the rectangle's x, y, width, height in page coordinates
    std::uint32_t surface;       // SURFACE_GROUND, SURFACE_TILE_U, SURFACE_TILE_V
    std::uint32_t order;         // the instance's index in the frame
};

// Backgrounds, lines and colour effects. Background and effect positions are normalized device
// coordinates with z the stored reversed depth (1 nearest, 0 the far plane).
struct ColourVertex {
    std::array<float, 3> pos;
    std::array<float, 4> colour;  // RGBA
};

// Textured backgrounds and effect quads.
struct TexVertex {
    std::array<float, 3> pos;
    std::array<float, 2> uv;
};

static_assert(sizeof(Vertex) == 52 && std::is_trivially_copyable_v<Vertex>);
static_assert(offsetof(Vertex, uv) == 12 && offsetof(Vertex, tile) == 20 &&
              offsetof(Vertex, rect) == 28 && offsetof(Vertex, surface) == 44 &&
              offsetof(Vertex, order) == 48);
static_assert(sizeof(ColourVertex) == 28 && offsetof(ColourVertex, colour) == 12);
static_assert(sizeof(TexVertex) == 20 && offsetof(TexVertex, uv) == 12);

using Corners = std::array<std::array<float, 2>, 4>;
using QuadColours = std::array<std::array<float, 4>, 4>;
using Rgba = std::array<float, 4>;

// The two triangles of a quad take its corners in this order.
inline constexpr std::array<std::size_t, 6> kQuadOrder = {0, 1, 2, 0, 2, 3};

}  // namespace vantrel::world
