#pragma once
// Surface measures of model instances and the ground test of their parts: which flat parts of
// a model lie on the ground, for the ground enhancements of the world shader.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/formats/parts.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::ground {

using Point = std::array<float, 3>;

// Sums of twice the triangle areas |n|, n = (p1 − p0) × (p2 − p0).
struct SlopeStats {
    float total = 0;
    float flat = 0;        // triangles with |n.y| / |n| ≥ cos 50°
    float steep = 0;       // triangles with |n.y| / |n| ≤ cos 70°
    float height_sum = 0;  // centroid y × |n|
    bool operator==(const SlopeStats&) const = default;
};

inline constexpr float kFlatCos = 0.64278764f;   // cos 50°
inline constexpr float kSteepCos = 0.34202015f;  // cos 70°

// Triangles with an index at or past the point count, and degenerate ones, do not count.
SlopeStats edge_length_sum(std::span<const Point> points, const PartTriangles& triangles);

struct InstanceMeasure {
    bool steep = false;                // a sizeable share (12 %) of the area is steep faces
    float lowest_y = 0;                // the lowest transformed y; NaN ys are ignored
    bool operator==(const InstanceMeasure&) const = default;
};

// Every vertex of every part through the f32 transform into `scratch` (the caller's, reused,
// so that only a part larger than any before it allocates). No parts: (false, +∞).
InstanceMeasure measure_instance(std::span<const Part> parts, const world::Mat4& transform,
                                 std::vector<Point>& scratch);

// Surface bits of the world vertices.
inline constexpr std::uint32_t SURFACE_GROUND = 1;
inline constexpr std::uint32_t SURFACE_TILE_U = 2;
inline constexpr std::uint32_t SURFACE_TILE_V = 4;

// Bits of the repeat flags of a texture (texture_region_wraps).
inline constexpr std::uint16_t kWrapsU = 0x0001;
inline constexpr std::uint16_t kWrapsV = 0x0100;

// 0 for a part that is not ground; otherwise SURFACE_GROUND, with SURFACE_TILE_U (_V) when
// the texture repeats along u (v) and the part's raw 8.8 s (t) values span at least 255, a
// whole rectangle. On a steep (upright) instance only the flat parts whose mean height lies
// within 0.04 units of its lowest point count.
std::uint32_t ground_part_flags(std::span<const Point> points, const PartTriangles& triangles,
                                std::span<const PartVertex> vertices, std::uint16_t wraps,
                                const InstanceMeasure& instance);

// base + index for each index of each whole triangle, in order.
void append_instance_indices(std::vector<std::uint32_t>& indices, const PartTriangles& triangles,
                             std::uint32_t base);

}  // namespace vantrel::ground
