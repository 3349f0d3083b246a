#pragma once
// Processor copies of the world shader's arithmetic (src/gpu/shaders/world_common.glsl): fog,
// the distance fade's screen door, the stepped depth and the value noise. The renderer's tests
// compare the GPU's pictures against these; the two must change together.

#include <array>
#include <cstdint>

namespace vantrel::world {

// The bits of a world vertex's `surface` are ground::SURFACE_GROUND, SURFACE_TILE_U and
// SURFACE_TILE_V (1, 2, 4); the shader declares them again.
inline constexpr float DETILE_SCALE = 0.6f;
inline constexpr float FINE_ORDER_BIAS = 1e-4f;

// The 4 × 4 ordered-dither table of the distance fade, row by row.
inline constexpr std::array<std::uint32_t, 16> kDither = {0, 8, 2, 10, 12, 4, 14, 6,
                                                         3, 11, 1, 9, 15, 7, 13, 5};

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

// `fog` is (start, end, on, 0); unchanged when fog.z is 0, else the mix towards the fog colour
// that is pure colour up to the start and pure fog from the end on.
Vec3 apply_fog(const Vec3& colour, float depth, const Vec4& fog, const Vec3& fog_colour);

// `fade` is (start, end, on, 0); (x, y) the pixel position.
bool faded_out(float depth, std::uint32_t x, std::uint32_t y, const Vec4& fade);

// `depth` is (fine, k, c, steps per octave); r the reversed depth, order the instance's place
// in 0..1.
float stepped_depth(float r, float order, const Vec4& depth);

std::uint32_t hash_u(std::uint32_t x);
// Uniform in 0..1; p is truncated to integers.
float hash2(float px, float py, std::uint32_t seed);
float value_noise(float px, float py, std::uint32_t seed);
// The ground's brightness and tint factor at world (x, z).
Vec3 ground_variation(float x, float z);

}  // namespace vantrel::world
