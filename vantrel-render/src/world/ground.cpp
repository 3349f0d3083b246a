/*
 * Decides which model parts count as ground and along which axes their texture tiles, judging by
 * triangle slope and height. measure_instance first looks at the whole model, then
 * ground_part_flags weighs each part against that measure. Both get their sums from
 * edge_length_sum and need points in the same space, since heights are compared between them.
 * append_instance_indices is separate and only extends an index list.
 */
#include "vantrel/world/ground.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::ground {

SlopeStats edge_length_sum(std::span<const Point> points, const PartTriangles& triangles) {
    SlopeStats s;
    for (const auto tri : triangles) {
        if (tri[0] >= points.size() || tri[1] >= points.size() || tri[2] >= points.size())
            continue;
        const Point& p0 = points[tri[0]];
        const Point& p1 = points[tri[1]];
        const Point& p2 = points[tri[2]];
        const float ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
        const float bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
        const float nx = ay * bz - az * by;
        const float ny = az * bx - ax * bz;
        const float nz = ax * by - ay * bx;
        // The cross product's length is twice the triangle's area, so large faces weigh more.
        // Callers use only ratios of these sums, so the factor of two cancels out.
        const float l2 = nx * nx + ny * ny + nz * nz;
        // A triangle with no area has no normal, and the slope below would divide by zero.
        if (l2 == 0.0f) continue;
        const float l = std::sqrt(l2);
        s.total += l;
        s.height_sum += (p0[1] + p1[1] + p2[1]) / 3.0f * l;
        // Cosine of the tilt from level: 1 for a floor, 0 for a wall. The absolute value makes
        // winding irrelevant, and slopes between the two limits add to total alone.
        const float r = std::fabs(ny) / l;
        if (r >= kFlatCos)
            s.flat += l;
        else if (r <= kSteepCos)
            s.steep += l;
    }
    return s;
}

InstanceMeasure measure_instance(std::span<const Part> parts, const world::Mat4& m,
                                 std::vector<Point>& scratch) {
    float lowest = std::numeric_limits<float>::infinity();
    float area = 0.0f;
    float steep = 0.0f;
    for (const Part& part : parts) {
        scratch.clear();
        for (const PartVertex& v : part.vertices) {
            // vertex_position's values, formed here so the matrix stays in registers.
            const Point p = {static_cast<float>(v.x) / 256.0f, static_cast<float>(v.y) / 256.0f,
                             static_cast<float>(v.z) / 256.0f};
            Point q{};
            for (std::size_t r = 0; r < 3; ++r)
                q[r] = p[0] * m[r] + p[1] * m[4 + r] + p[2] * m[8 + r] + m[12 + r];
            if (q[1] < lowest) lowest = q[1];  // false for NaN
            scratch.push_back(q);
        }
        const SlopeStats s = edge_length_sum(scratch, part_triangles(part));
        area += s.total;
        steep += s.steep;
    }
    // A model is steep when at least 12% of its area is; with no area it is not, and with no
    // vertices lowest stays infinite.
    return {area > 0.0f && steep >= 0.12f * area, lowest};
}

std::uint32_t ground_part_flags(std::span<const Point> points, const PartTriangles& triangles,
                                std::span<const PartVertex> vertices, std::uint16_t wraps,
                                const InstanceMeasure& instance) {
    const SlopeStats s = edge_length_sum(points, triangles);
    // The negated test also rejects a NaN total. At least 60% of the area must be flat, so a total
    // of 10 needs 6.
    if (!(s.total > 0.0f) || 0.6f * s.total > s.flat) return 0;
    // In a steep model a flat part is ground only if its mean height is within 0.04 of the lowest
    // vertex, which rules out raised surfaces such as a roof.
    if (instance.steep && s.height_sum / s.total - instance.lowest_y > 0.04f) return 0;
    std::uint32_t flags = SURFACE_GROUND;
    if (vertices.empty()) return flags;
    std::int32_t min_s = vertices[0].s, max_s = vertices[0].s;
    std::int32_t min_t = vertices[0].t, max_t = vertices[0].t;
    for (const PartVertex& v : vertices) {
        min_s = std::min<std::int32_t>(min_s, v.s);
        max_s = std::max<std::int32_t>(max_s, v.s);
        min_t = std::min<std::int32_t>(min_t, v.t);
        max_t = std::max<std::int32_t>(max_t, v.t);
    }
    // Coordinates count 256 to one repeat, so a span of 0 to 255 already passes as a full one.
    if ((wraps & kWrapsU) != 0 && max_s - min_s >= 255) flags |= SURFACE_TILE_U;
    if ((wraps & kWrapsV) != 0 && max_t - min_t >= 255) flags |= SURFACE_TILE_V;
    return flags;
}

void append_instance_indices(std::vector<std::uint32_t>& indices, const PartTriangles& triangles,
                             std::uint32_t base) {
    const std::size_t at = indices.size();
    indices.resize(at + 3 * triangles.size());
    // Taken after the resize, which may move the storage.
    std::uint32_t* out = indices.data() + at;
    for (const auto tri : triangles)
        for (const std::uint16_t i : tri) *out++ = base + i;
}

}  // namespace vantrel::ground
