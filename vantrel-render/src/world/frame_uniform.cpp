/*
 * Turns frame settings, camera and lens into the uniform block the shaders read, and makes a few
 * related choices for rendering: sample count, group key, buffer capacity and the split viewport.
 * frame_uniform builds the projection and view first, multiplies them, then packs switches and
 * ranges into four-float vectors. The view is relative to the same kind of origin that the
 * geometry subtracts, so both must use one value per frame.
 */
#include "vantrel/world/frame_uniform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vantrel::world {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 scaled(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Column-major product a × b.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (std::size_t col = 0; col < 4; ++col)
        for (std::size_t row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    return out;
}

}  // namespace

Mat4 view_matrix(const WorldCamera& camera, const Vec3& origin) {
    const Vec3 e = sub(camera.eye, origin);
    const Vec3 g = sub(camera.target, origin);
    const Vec3 d = sub(g, e);
    const float dl = length(d);
    // An eye that sits on its target has no direction, so +z stands in and the division by zero is
    // avoided.
    const Vec3 f = dl == 0.0f ? Vec3{0.0f, 0.0f, 1.0f} : scaled(d, 1.0f / dl);
    Vec3 side = cross(f, {0.0f, 1.0f, 0.0f});
    // Looking straight up or down is parallel to the y axis and gives a zero cross product; for f
    // = (0, 1, 0) the z axis yields side (1, 0, 0).
    if (length(side) == 0.0f) side = cross(f, {0.0f, 0.0f, 1.0f});
    const Vec3 s = scaled(side, 1.0f / length(side));
    const Vec3 u = cross(s, f);
    Mat4 m{};
    const Vec3* rows[3] = {&s, &u, &f};
    for (std::size_t r = 0; r < 3; ++r) {
        const Vec3& v = *rows[r];
        m[0 * 4 + r] = v[0];
        m[1 * 4 + r] = v[1];
        m[2 * 4 + r] = v[2];
        // Moves the eye to the origin of view space; the third row then gives distance along the
        // view direction, positive in front.
        m[3 * 4 + r] = -dot(v, e);
    }
    m[15] = 1.0f;
    return m;
}

Projection projection(const Lens& lens, float aspect) {
    // The same truncated tangent as the scene's culling, bit for bit.
    const float t = fixed_half_tangent(lens.fov_tenths);
    Projection p;
    // Depth is reversed: at view distance z it is k / z - c, which is 1 at the near plane and 0 at
    // far. With near 1 and far 11, c is 0.1 and k is 1.1.
    p.c = kNearPlane / (lens.far - kNearPlane);
    p.k = lens.far * p.c;
    p.matrix[0] = lens.x_stretch / (aspect * t);
    p.matrix[5] = 1.0f / t;
    p.matrix[10] = -p.c;
    p.matrix[11] = 1.0f;
    p.matrix[14] = p.k;
    return p;
}

FrameUniform frame_uniform(const FrameSettings& s, const WorldCamera& camera, const Lens& lens, float aspect,
                           const Vec3& origin, std::uint32_t instances, std::uint32_t samples) {
    const Projection p = projection(lens, aspect);
    FrameUniform u;
    u.view = view_matrix(camera, origin);
    u.view_proj = multiply(p.matrix, u.view);
    // Brings a display-encoded colour to roughly linear light; 0.5 becomes about 0.22.
    for (std::size_t i = 0; i < 3; ++i) u.fog_colour[i] = std::pow(s.fog_colour[i], 2.2f);
    u.fog_colour[3] = 1.0f;
    u.fog = {s.fog_start, s.fog_end, s.fog_on ? 1.0f : 0.0f, 0.0f};
    // Texture filtering takes precedence over anisotropy, which counts only from 2 up.
    const float mode = s.texture_filtering ? 1.0f : s.anisotropic >= 2 ? 2.0f : 0.0f;
    u.shade = {mode, samples >= 2 ? 1.0f : 0.0f, s.ground_variation ? 1.0f : 0.0f,
               s.ground_detiling ? 1.0f : 0.0f};
    if (s.distance_fade) u.fade = {s.distance_fade->first, s.distance_fade->second, 1.0f, 0.0f};
    // Same order as stepped_depth reads: fine switch, k, c, and steps per doubling of distance.
    u.depth = {s.fine_depth ? 1.0f : 0.0f, p.k, p.c, 1024.0f};
    u.origin = {origin[0], origin[1], origin[2], 1.0f / static_cast<float>(std::max<std::uint32_t>(instances, 1))};
    return u;
}

std::array<std::uint8_t, 224> uniform_bytes(const FrameUniform& uniform) {
    static_assert(std::endian::native == std::endian::little);
    std::array<std::uint8_t, 224> out{};
    // Two 64-byte matrices and six 16-byte vectors fill the 224 bytes, so a new field needs a
    // larger array.
    std::memcpy(out.data(), &uniform, out.size());
    return out;
}

std::uint32_t requested_samples(std::uint32_t msaa) {
    if (msaa == 0) return 1;
    // Capping comes before rounding up to a power of two: 3 gives 4, 5 gives 8 and 20 gives 16.
    return std::bit_ceil(std::min<std::uint32_t>(msaa, 16));
}

std::uint32_t choose_samples(std::uint32_t msaa, std::uint32_t current, std::vector<std::uint32_t>& unsupported,
                             const std::function<bool(std::uint32_t)>& probe,
                             const std::function<void(std::string_view)>& warn) {
    std::uint32_t e = requested_samples(msaa);
    while (e > 1) {
        if (std::ranges::find(unsupported, e) != unsupported.end()) {
            e /= 2;
            continue;
        }
        // The count in use is accepted without a probe. A failed count is remembered in the
        // caller's list, so later calls skip both its probe and its warning.
        if (e == current || probe(e)) break;
        warn(fmt::format("warning: msaa {} is not supported here; trying fewer samples\n", e));
        unsupported.push_back(e);
        e /= 2;
    }
    return e;
}

FrameGroupKey frame_group_key(std::uint16_t anisotropic, bool texture_filtering, bool gl) {
    // 0 and 1 both clamp to 1, so they share a key.
    return {std::clamp<std::uint16_t>(anisotropic, 1, 16), anisotropic < 2 && !texture_filtering && gl};
}

std::uint64_t grown_capacity(std::uint64_t n) { return std::max<std::uint64_t>(256, std::bit_ceil(n)); }

WorldView split_view(std::uint32_t width, std::uint32_t height, float split, const Lens& lens) {
    const float top = std::round(split * static_cast<float>(height));
    WorldView v;
    v.x = 0.0f;
    v.y = top;
    v.width = static_cast<float>(width);
    // At least one pixel of height remains when the split reaches the bottom edge.
    v.height = std::max(static_cast<float>(height) - top, 1.0f);
    v.lens = lens;
    v.clear = 1;
    return v;
}

}  // namespace vantrel::world
