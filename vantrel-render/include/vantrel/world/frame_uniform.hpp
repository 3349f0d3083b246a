#pragma once
// What the world renderer computes on the processor for each render: the camera's view and
// reversed-depth projection, the 224-byte frame uniform the world shader reads, and the
// multisample count it settles on. Pure functions, so they are tested without a GPU.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/world/shading.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::world {

struct WorldCamera {
    Vec3 eye{};
    Vec3 target{};
};

// Pixels of the target; clear 1 clears colour and depth, anything else draws over the
// target's content (depth is cleared either way).
struct WorldView {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    Lens lens;
    std::uint8_t clear = 1;
};

// The near plane of every projection.
inline constexpr float kNearPlane = 0.05f;

// Rows (s, −s·e), (u, −u·e), (f, −f·e), (0, 0, 0, 1) of the camera relative to `origin`: the
// eye-space z is the distance along the line of sight. Straight up or down the right-hand
// vector is taken against +z instead of +y, and an eye on its target looks along +z, so the
// matrix never holds a NaN.
Mat4 view_matrix(const WorldCamera& camera, const Vec3& origin);

struct Projection {
    Mat4 matrix{};
    float k = 0;  // the reversed depth is r = k / z − c
    float c = 0;
};
Projection projection(const Lens& lens, float aspect);

// The world shader's uniform block, field by field, 224 bytes.
struct FrameUniform {
    Mat4 view_proj{};
    Mat4 view{};
    Vec4 fog_colour{};
    Vec4 fog{};
    Vec4 shade{};
    Vec4 fade{};
    Vec4 depth{};
    Vec4 origin{};
};
static_assert(sizeof(FrameUniform) == 224);

// The renderer's fields that the uniform reads.
struct FrameSettings {
    float fog_start = 1.0f;
    float fog_end = 10.0f;
    Vec3 fog_colour{191.0f / 255.0f, 191.0f / 255.0f, 191.0f / 255.0f};  // sRGB
    bool fog_on = true;
    std::optional<std::pair<float, float>> distance_fade;
    bool texture_filtering = false;
    std::uint16_t anisotropic = 1;
    bool ground_variation = false;
    bool ground_detiling = false;
    bool fine_depth = false;
};

// `samples` is the pipelines' sample count, `instances` the last upload's instance count.
FrameUniform frame_uniform(const FrameSettings& settings, const WorldCamera& camera, const Lens& lens,
                           float aspect, const Vec3& origin, std::uint32_t instances, std::uint32_t samples);

// The uniform's bytes as the buffer takes them (little-endian floats in field order).
std::array<std::uint8_t, 224> uniform_bytes(const FrameUniform& uniform);

// The first sample count tried for a request: 1 for 0, else the next power of two of
// min(msaa, 16).
std::uint32_t requested_samples(std::uint32_t msaa);

// The sample count to draw with. Counts in `unsupported` are skipped; the current count is
// kept without probing; any other count is probed, and one the probe refuses is warned about
// once, added to `unsupported` and halved. Ends at 1.
std::uint32_t choose_samples(std::uint32_t msaa, std::uint32_t current, std::vector<std::uint32_t>& unsupported,
                             const std::function<bool(std::uint32_t)>& probe,
                             const std::function<void(std::string_view)>& warn);

// The frame bind group's sampler settings: anisotropy clamp 1..16 (0 as 1), and whether the
// filtered slot holds the nearest sampler (the single-sampler GL variant in mode 0).
struct FrameGroupKey {
    std::uint16_t anisotropy = 1;
    bool nearest_reuse = false;
    bool operator==(const FrameGroupKey&) const = default;
};
FrameGroupKey frame_group_key(std::uint16_t anisotropic, bool texture_filtering, bool gl);

// Whether pages get mip chains under these settings.
inline bool pages_mipmapped(bool texture_filtering, std::uint16_t anisotropic) {
    return texture_filtering || anisotropic > 1;
}

// The capacity a growable buffer takes for a write of n bytes: max(256, the next power of two).
std::uint64_t grown_capacity(std::uint64_t n);

// The view a split render draws into: below a band of split × height rows (rounded half away
// from zero), at least one row tall.
WorldView split_view(std::uint32_t width, std::uint32_t height, float split, const Lens& lens);

}  // namespace vantrel::world
