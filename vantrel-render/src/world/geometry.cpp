#include "vantrel/world/geometry.hpp"

#include <algorithm>
#include <utility>

namespace vantrel::world {

float background_depth(std::uint16_t z, std::optional<float> far) {
    float b = static_cast<float>(z) / 32768.0f;
    // 1.6 / (32 − 31.95 b) is the eye distance that b encodes under the source game's
    // projection (near 0.05, far 32). Beyond b = 1 that distance turns infinite and then
    // negative, so such a z (past the source game's far plane anyway) keeps the plain depth.
    if (far && *far != 32.0f && b <= 1.0f) {
        const float f = *far;
        const float d = f - 32.0f + 1.6f / (32.0f - 31.95f * b);
        b = (d - 0.05f) * f / ((f - 0.05f) * d);
    }
    return 1.0f - b;
}

void FrameGeometry::clear(const WorldAssets& assets) {
    const std::size_t pages = assets.pages.size();
    batches.resize(pages);
    for (PageBatch& b : batches) {
        b.vertices.clear();
        b.indices.clear();
    }
    instances = 0;
    backgrounds.clear();
    lines.clear();
    textured_backgrounds.resize(pages);
    for (auto& list : textured_backgrounds) list.clear();
    missing = 0;
}

void FrameGeometry::push_background(const Corners& corners, const QuadColours& colours,
                                    std::uint16_t z) {
    const float depth = background_depth(z, far);
    for (const std::size_t i : kQuadOrder)
        backgrounds.push_back({{corners[i][0], corners[i][1], depth}, colours[i]});
}

void FrameGeometry::push_textured_background(std::size_t page, const Corners& corners,
                                             const Corners& uvs, std::uint16_t z) {
    if (page >= textured_backgrounds.size()) return;
    const float depth = background_depth(z, far);
    auto& list = textured_backgrounds[page];
    for (const std::size_t i : kQuadOrder)
        list.push_back({{corners[i][0], corners[i][1], depth}, uvs[i]});
}

void FrameGeometry::push_lines(std::span<const std::array<float, 3>> points, const Rgba& colour) {
    if (points.size() < 2) return;
    const auto rel = [&](const std::array<float, 3>& p) {
        return std::array<float, 3>{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    };
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        lines.push_back({rel(points[i]), colour});
        lines.push_back({rel(points[i + 1]), colour});
    }
}

bool FrameGeometry::add_instance(const WorldAssets& assets, std::uint32_t id, const Mat4& transform,
                                 bool classify) {
    const std::vector<Part>* model = find_model(assets, id);
    if (model == nullptr) {
        ++missing;
        return false;
    }
    std::vector<ground::Point> points = std::move(scratch);
    ground::InstanceMeasure measure;
    if (classify) measure = ground::measure_instance(*model, transform, points);

    // Widened before use: near (1e6, 0, 1e6) an f32 sum would lose the vertex's own offset,
    // so the origin is taken off in double and only the small remainder is narrowed.
    std::array<double, 16> m{};
    for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<double>(transform[i]);
    const std::array<double, 3> o = {static_cast<double>(origin[0]), static_cast<double>(origin[1]),
                                     static_cast<double>(origin[2])};

    for (const Part& part : *model) {
        const auto entry = assets.rects.find(part.rect);
        if (entry == assets.rects.end()) continue;
        // Geometry cleared against other assets could name a page past the batches.
        if (entry->second.page >= batches.size()) continue;
        PageBatch& batch = batches[entry->second.page];
        const TexRect& r = entry->second.rect;
        const float u = static_cast<float>(r.u);
        const float v = static_cast<float>(r.v);
        const float w = static_cast<float>(r.w_minus_1 + 1u);
        const float h1 = static_cast<float>(r.h_minus_1);
        // The height term is h1, not h1 + 1, as the source game maps its rectangles.
        const std::array<float, 4> rect = {u / 256.0f, v / 256.0f, (u + w) / 256.0f - u / 256.0f,
                                           (v + h1) / 256.0f - v / 256.0f};
        const std::size_t first = batch.vertices.size();
        const auto base = static_cast<std::uint32_t>(first);
        for (const PartVertex& pv : part.vertices) {
            // vertex_position's values (8.8 over 256, exact in either width), formed here so
            // the widened transform stays in registers across the loop.
            const double x = static_cast<double>(pv.x) / 256.0;
            const double y = static_cast<double>(pv.y) / 256.0;
            const double z = static_cast<double>(pv.z) / 256.0;
            std::array<float, 3> pos{};
            for (std::size_t k = 0; k < 3; ++k)
                pos[k] = static_cast<float>(m[k] * x + m[4 + k] * y + m[8 + k] * z + m[12 + k] - o[k]);
            const float s = static_cast<float>(pv.s) / 256.0f;
            const float t = static_cast<float>(pv.t) / 256.0f;
            batch.vertices.push_back({pos, {(u + w * s) / 256.0f, (v + h1 * t) / 256.0f}, {s, t},
                                      rect, 0, instances});
        }
        if (classify) {
            points.clear();
            for (std::size_t k = first; k < batch.vertices.size(); ++k) {
                const auto& q = batch.vertices[k].pos;
                points.push_back({q[0] + origin[0], q[1] + origin[1], q[2] + origin[2]});
            }
            const std::uint32_t surface = ground::ground_part_flags(
                points, part_triangles(part), part.vertices, prepared_model_page(assets, part.rect),
                measure);
            for (std::size_t k = first; k < batch.vertices.size(); ++k)
                batch.vertices[k].surface = surface;
        }
        ground::append_instance_indices(batch.indices, part_triangles(part), base);
    }
    scratch = std::move(points);
    ++instances;
    return true;
}

std::uint64_t triangle_count(const FrameGeometry& geometry) {
    std::uint64_t n = 0;
    for (const PageBatch& b : geometry.batches) n += b.indices.size() / 3;
    return n;
}

}  // namespace vantrel::world
