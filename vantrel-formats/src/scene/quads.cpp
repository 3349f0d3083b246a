#include "vantrel/formats/quads.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/base/x87.hpp"

namespace vantrel {
namespace {

constexpr std::int16_t kPanel1Depth = 32765;
constexpr std::int16_t kPanel2Depth = 32736;

// Dot products are summed as z + (y + x).
float dot(const Vec3& a, const std::array<float, 3>& d) {
    return a.z * d[2] + (a.y * d[1] + a.x * d[0]);
}

}  // namespace

void stretch_quad(ScreenQuad& quad, QuadPoints& uv, float lo, float hi) {
    const QuadPoints c = quad.corners;
    const QuadPoints t = uv;
    float mn = c[0][0], mx = c[0][0];
    for (const auto& p : c) {
        mn = std::min(mn, p[0]);
        mx = std::max(mx, p[0]);
    }
    if (mx <= mn) return;
    for (std::size_t i = 0; i < 4; ++i) {
        float target;
        if (c[i][0] == mn)
            target = lo;
        else if (c[i][0] == mx)
            target = hi;
        else
            continue;
        for (std::size_t k = 0; k < 4; ++k) {
            if (k == i || c[k][1] != c[i][1] || c[k][0] == c[i][0]) continue;
            const float f = (target - c[i][0]) / (c[k][0] - c[i][0]);
            uv[i] = {t[i][0] + (t[k][0] - t[i][0]) * f, t[i][1] + (t[k][1] - t[i][1]) * f};
            break;
        }
        quad.corners[i][0] = target;
    }
}

ScreenQuad texture_quad(const CornerBlock& corners, float lo, float hi) {
    ScreenQuad q;
    for (std::size_t i = 0; i < 4; ++i)
        q.corners[i] = {static_cast<float>(corners[i].x), static_cast<float>(corners[i].y)};
    QuadPoints uv{};
    stretch_quad(q, uv, lo, hi);
    return q;
}

std::optional<PixelRect> quad_pixel_rect(std::span<const TexCorner> model_corners,
                                         const std::array<std::uint8_t, 4>& page_rect,
                                         std::int16_t page_row) {
    if (model_corners.size() < 4) return std::nullopt;
    const float px = page_rect[0], py = page_rect[1];
    const float pw = static_cast<float>(page_rect[2] + 1), ph = page_rect[3];
    PixelRect r;
    r.page_row = page_row;
    for (std::size_t i = 0; i < 4; ++i) {
        const float u = static_cast<float>(model_corners[i].u) / 256.0f;
        const float v = static_cast<float>(model_corners[i].v) / 256.0f;
        r.corners[i] = {saturate_cast<std::uint16_t>(px + pw * u),
                        saturate_cast<std::int32_t>(py + ph * v)};
    }
    return r;
}

CornerBlock orient_quad(const CornerBlock& corners, std::uint8_t orientation) {
    std::int16_t min_x = corners[0].x, min_y = corners[0].y;
    for (const auto& c : corners) {
        min_x = std::min(min_x, c.x);
        min_y = std::min(min_y, c.y);
    }
    CornerBlock inset;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto step = [](std::int16_t v, std::int16_t lo) {
            return static_cast<std::int16_t>(v == lo ? v + 1 : v - 1);
        };
        inset[i] = {step(corners[i].x, min_x), step(corners[i].y, min_y)};
    }
    if (orientation & 4) std::reverse(inset.begin(), inset.end());
    std::rotate(inset.begin(), inset.begin() + (orientation & 3), inset.end());
    return inset;
}

std::optional<TexturedQuad> project_quad(const SceneTables& tables, std::uint32_t panel,
                                         const PoseFrame& f, const ViewRect& view, bool snap) {
    if (panel != 1 && panel != 2) return std::nullopt;
    const Panel& p = tables.panels[panel - 1];
    QuadPoints s{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::array<float, 3> d = {p[i][0] - f.origin.x, p[i][1] - f.origin.y,
                                        p[i][2] - f.origin.z};
        const float depth = dot(f.forward, d);
        if (!(depth > 0.0f)) return std::nullopt;
        s[i] = {dot(f.right, d) * view.scale_x / depth, -(dot(f.up, d) * view.scale_y) / depth};
    }
    const float j = ((view.centre_x - view.half_width) - view.centre_x) / view.half_width;
    const float k = ((view.centre_x + view.half_width) - view.centre_x) / view.half_width;
    const QuadPoints e = s;
    // Moves corner i along its edge to corner o until x = to.
    auto clip = [&](std::size_t i, std::size_t o, float to) {
        const float y = e[i][1] + (e[o][1] - e[i][1]) * ((to - e[i][0]) / (e[o][0] - e[i][0]));
        s[i] = {to, y};
    };
    if (e[0][0] < j) clip(0, 1, j);
    if (e[1][0] > k) clip(1, 0, k);
    if (e[2][0] > k) clip(2, 3, k);
    if (e[3][0] < j) clip(3, 2, j);
    TexturedQuad q;
    for (std::size_t i = 0; i < 4; ++i) {
        float x = s[i][0] * view.half_width + view.centre_x;
        float y = s[i][1] * view.half_height + view.centre_y;
        if (snap) {
            x = std::round(x);
            y = std::round(y);
        }
        q.corners[i] = {x, y};
    }
    const QuadRecord& page = tables.backdrops[2];
    for (std::size_t i = 0; i < 4; ++i)
        q.uv[i] = {static_cast<float>(page.corners[i].x), static_cast<float>(page.corners[i].y)};
    q.page_row = page.info0;
    q.depth = panel == 1 ? kPanel1Depth : kPanel2Depth;
    return q;
}

QuadPoints quad_corners_8_8(const CornerBlock& corners) {
    QuadPoints q{};
    for (std::size_t i = 0; i < 4; ++i)
        q[i] = {static_cast<float>(corners[i].x) / 256.0f, static_cast<float>(corners[i].y) / 256.0f};
    return q;
}

PlacementInstance placement_instance(const Route& route, const SceneTables& tables,
                                     std::uint32_t scene_index, std::int64_t position,
                                     std::size_t index) {
    PlacementInstance inst;
    if (index >= route.placements.size()) return inst;
    const Placement& p = route.placements[index];
    inst.index = static_cast<std::uint16_t>(index);
    if (p.id == 4911 && scene_index == 10 && position >= 1401 && position <= 1999) return inst;
    // The words after the id: x, y and z, then the angle in radians.
    const float x = p.at4;
    const float y = std::bit_cast<float>(p.at8);
    const float z = p.at12;
    const x87::SinCos sc = x87::sincos(static_cast<double>(p.at16));
    const auto s = static_cast<float>(sc.sin);
    const auto c = static_cast<float>(sc.cos);
    inst.model = static_cast<std::uint32_t>(p.id);
    inst.x_axis = {c, 0.0f, -s};
    inst.y_axis = {0.0f, 1.0f, 0.0f};
    inst.z_axis = {s, 0.0f, c};
    inst.translation = {x, y, z};
    inst.state = find_animation(tables, inst.model) ? kPlacementAnimated : kPlacementPlain;
    return inst;
}

}  // namespace vantrel
