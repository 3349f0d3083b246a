/*
 * Computes on the CPU the shading steps that the shader also performs: fog, dithered distance
 * fade, stepped depth and ground colour noise. The fog, fade and depth vectors use the layout that
 * frame_uniform packs, with the third element of fog and fade as the on switch. For the noise,
 * hash_u feeds hash2, value_noise blends its four corner values, and ground_variation combines
 * three such layers into a colour multiplier.
 */
#include "vantrel/world/shading.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::world {
namespace {

float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
float fract(float v) { return v - std::floor(v); }

}  // namespace

Vec3 apply_fog(const Vec3& colour, float depth, const Vec4& fog, const Vec3& fog_colour) {
    if (fog[2] == 0.0f) return colour;
    // Share of the surface colour that remains: with fog from 10 to 30, depth 15 keeps 0.75.
    const float f = std::clamp((fog[1] - depth) / (fog[1] - fog[0]), 0.0f, 1.0f);
    return {mix(fog_colour[0], colour[0], f), mix(fog_colour[1], colour[1], f),
            mix(fog_colour[2], colour[2], f)};
}

bool faded_out(float depth, std::uint32_t x, std::uint32_t y, const Vec4& fade) {
    if (fade[2] == 0.0f) return false;
    const float t = std::clamp((depth - fade[0]) / (fade[1] - fade[0]), 0.0f, 1.0f);
    // The pattern repeats every 4 pixels. The added half lifts an entry of 0 to 0.03125, so a
    // pixel at the fade's start, where t is 0, still shows.
    const float threshold = (static_cast<float>(kDither[(y & 3) * 4 + (x & 3)]) + 0.5f) / 16.0f;
    return t > threshold;
}

float stepped_depth(float r, float order, const Vec4& depth) {
    float far = 0.0f;
    float near = 0.0f;
    if (depth[0] < 0.5f) {
        // Ties to even, as the shader's roundEven.
        const float z = std::nearbyint((1.0f - r) * 65535.0f);
        far = 1.0f - (z + 0.5f) / 65535.0f;
        near = 1.0f - (z - 0.5f) / 65535.0f;
    } else {
        const float k = depth[1];
        const float c = depth[2];
        const float n = depth[3];
        // Scaling by r + c, which is k over the view distance, makes the bias the same fraction at
        // every distance.
        const float rb = r + (r + c) * FINE_ORDER_BIAS * order;
        // The logarithm of view distance sets the step, so steps widen with distance; at n = 1024,
        // distance 2 without bias falls in step 1024.
        const float s = std::floor(std::log2(k / std::max(rb + c, 1e-30f)) * n);
        far = k / std::exp2((s + 1.0f) / n) - c;
        near = k / std::exp2(s / n) - c;
    }
    // Orders from 0 to 1 land between 25% and 75% of the step, clear of both its edges.
    return std::clamp(far + (near - far) * (0.25f + 0.5f * order), 0.0f, 1.0f);
}

std::uint32_t hash_u(std::uint32_t x) {
    std::uint32_t h = x * 747796405u + 2891336453u;
    h = ((h >> ((h >> 28) + 4)) ^ h) * 277803737u;
    return (h >> 22) ^ h;
}

float hash2(float px, float py, std::uint32_t seed) {
    // Truncation as the shader's int conversion; the noise only feeds it whole numbers.
    const auto qx = static_cast<std::uint32_t>(static_cast<std::int32_t>(px));
    const auto qy = static_cast<std::uint32_t>(static_cast<std::int32_t>(py));
    // Nesting the hashes makes the order of coordinates matter, so (1, 2) and (2, 1) differ. The
    // result runs from 0 to 1 inclusive.
    return static_cast<float>(hash_u(qx ^ hash_u(qy ^ hash_u(seed)))) / 4294967295.0f;
}

float value_noise(float px, float py, std::uint32_t seed) {
    const float ix = std::floor(px);
    const float iy = std::floor(py);
    const float fx = fract(px);
    const float fy = fract(py);
    // The curve is level at 0 and 1, which hides creases at cell borders; 0.25 becomes 0.15625.
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float a = hash2(ix, iy, seed);
    const float b = hash2(ix + 1.0f, iy, seed);
    const float c = hash2(ix, iy + 1.0f, seed);
    const float d = hash2(ix + 1.0f, iy + 1.0f, seed);
    return mix(mix(a, b, sx), mix(c, d, sx), sy);
}

Vec3 ground_variation(float x, float z) {
    const float broad = value_noise(x * 0.4f, z * 0.4f, 1);
    const float fine = value_noise(x * 1.5f + 37.0f, z * 1.5f + 11.0f, 2);
    // The weights sum to 1, so n stays within ±0.5 and brightness b between 0.85 and 1.15.
    const float n = 0.7f * broad + 0.3f * fine - 0.5f;
    const float t = value_noise(x * 0.25f + 5.0f, z * 0.25f + 91.0f, 3) - 0.5f;
    const float b = 1.0f + 0.3f * n;
    // Red and blue move in opposite directions: t = 0.5 gives red 3% more and blue 4% less before
    // brightness.
    return {(1.0f + 0.06f * t) * b, b, (1.0f - 0.08f * t) * b};
}

}  // namespace vantrel::world
