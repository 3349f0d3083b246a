/*
 * Stateless arithmetic for putting a world on the screen: where a picture lands in the window,
 * lens and instance transforms, steps on a grid, sampling coordinates, and colours moved between
 * floats and packed words. Results depend on the arguments alone, so calls need no order. Float
 * colours enter a packed word through channel_byte, which rounds and clamps, and unpack_rgb leads
 * back; scale_packed_rgb runs both. Channel 0 sits in the lowest byte throughout.
 */
#include "vantrel/world/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "vantrel/base/numeric.hpp"

namespace vantrel::world {
namespace {

// The clamp comes last, so whatever the rounding gives fits one byte and pack_rgb can OR shifted
// channels without one spilling into the next.
std::uint32_t channel_byte(float v) {
    return static_cast<std::uint32_t>(std::clamp(saturate_round<std::int32_t>(v), 0, 255));
}

}  // namespace

ViewportRect fit_viewport(std::uint32_t window_width, std::uint32_t window_height,
                          std::uint64_t source_width, std::uint64_t source_height, bool integer) {
    const std::uint64_t ww = window_width;
    const std::uint64_t wh = window_height;
    // Only the divisors are raised to 1; the sizes below still use a source's true zero.
    const std::uint64_t w1 = std::max<std::uint64_t>(source_width, 1);
    const std::uint64_t h1 = std::max<std::uint64_t>(source_height, 1);
    // The tighter axis decides: 640 × 480 in 1920 × 1080 gives min(3, 2) = 2, so 1280 × 960 at
    // (320, 60). A window smaller than the source gives 0 and takes the fractional path.
    const std::uint64_t g = std::min(ww / w1, wh / h1);
    if (integer && g >= 1) {
        // g ≤ W / w' and g ≤ H / h', so neither difference can go below zero.
        const std::uint64_t w = source_width * g;
        const std::uint64_t h = source_height * g;
        return {static_cast<float>((ww - w) / 2), static_cast<float>((wh - h) / 2),
                static_cast<float>(w), static_cast<float>(h)};
    }
    // Fitted by height alone: 640 × 480 in a 400 × 480 window keeps width 640 and starts at x =
    // −120, cut evenly on both sides.
    const float height = static_cast<float>(window_height);
    const float width = static_cast<float>(source_width) * height / static_cast<float>(h1);
    return {(static_cast<float>(window_width) - width) * 0.5f, 0.0f, width, height};
}

std::uint32_t canvas_multiple(std::uint32_t window_height, bool integer) {
    const std::uint32_t h = std::max<std::uint32_t>(window_height, 1);
    // 1080 rows give 2 with whole-number scaling and 3 without, before the clamp; fewer than 480
    // rows still give 1.
    std::uint32_t m = h / 480;
    if (!integer && h % 480 != 0) ++m;
    return std::clamp<std::uint32_t>(m, 1, kLargestCanvasMultiple);
}

float fixed_half_tangent(std::uint16_t angle_tenths) {
    // Tenths of a degree become radians, then half the angle. 600 gives tan 30° = 0.57735, cut
    // down to 2364 / 4096.
    const double half = static_cast<double>(angle_tenths) * std::numbers::pi / 1800.0 / 2.0;
    return static_cast<float>(std::trunc(std::tan(half) * 4096.0) / 4096.0);
}

float half_fov_tangent(const Lens& lens, float aspect) {
    return fixed_half_tangent(lens.fov_tenths) * aspect / lens.x_stretch;
}

Mat4 instance_matrix_yaw(float yaw, float x, float y, float z) {
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    return {c, 0.0f, -s, 0.0f,  //
            0.0f, 1.0f, 0.0f, 0.0f,  //
            s, 0.0f, c, 0.0f,  //
            x, y, z, 1.0f};
}

std::optional<GridCell> grid_neighbour(const Grid& grid, std::int32_t dx, std::int32_t dy) {
    if (dx == 0 && dy == 0) return std::nullopt;
    // Summed wide: a cell near the i32 limits plus an offset must not wrap into the grid.
    const std::int64_t x = std::int64_t{grid.current.x} + dx;
    const std::int64_t y = std::int64_t{grid.current.y} + dy;
    if (x < 0 || x >= grid.width || y < 0 || y >= grid.height) return std::nullopt;
    return GridCell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

float sharp_bilinear_coord(float coord, float scale) {
    // Below 1 the clamp range r would be negative (an empty range): such scales sample as 1.
    const float s = scale >= 1.0f ? scale : 1.0f;
    // At scale 4, r is 0.375: the middle three quarters of a texel snap to its centre, and only
    // the outer eighths blend. At scale 1, r is 0 and coord comes back unchanged.
    const float r = 0.5f - 0.5f / s;
    const float base = std::floor(coord);
    const float f = coord - base - 0.5f;
    return base + 0.5f + s * (f - std::clamp(f, -r, r));
}

std::uint64_t used_palette_hash(std::span<const std::uint8_t, 768> palette,
                                std::span<const std::uint8_t, 256> used) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < 256; ++i) {
        // Entries not flagged with exactly 1 are passed over, so changing an unused colour keeps
        // the hash.
        if (used[i] != 1) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            h ^= palette[3 * i + c];
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

Rgb colour_div(const Rgb& c, float divisor) { return {c[0] / divisor, c[1] / divisor, c[2] / divisor}; }

Rgb colour_div_count(const Rgb& c, std::uint64_t count) {
    return colour_div(c, static_cast<float>(count));
}

Rgb colour_cube(const Rgb& c) {
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // An odd power keeps the sign, so negative channels are cut to 0 first.
        const float v = c[i] < 0.0f ? 0.0f : c[i];
        out[i] = v * v * v;
    }
    return out;
}

std::uint32_t pack_rgb(const Rgb& c) {
    return channel_byte(c[0]) | channel_byte(c[1]) << 8 | channel_byte(c[2]) << 16;
}

Rgb unpack_rgb(std::uint32_t packed) {
    return {static_cast<float>(packed & 0xFF), static_cast<float>((packed >> 8) & 0xFF),
            static_cast<float>((packed >> 16) & 0xFF)};
}

// The top byte does not survive: three channels are unpacked and bits 24 to 31 come back zero.
std::uint32_t scale_packed_rgb(std::uint32_t packed, float factor) {
    const Rgb c = unpack_rgb(packed);
    return pack_rgb({c[0] * factor, c[1] * factor, c[2] * factor});
}

std::array<std::uint32_t, 4> unpack_rgba(std::uint32_t packed) {
    return {packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, packed >> 24};
}

std::uint32_t unpremultiply_rgb(const std::array<float, 4>& rgba,
                                const std::array<std::size_t, 3>& channels) {
    Rgb c{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (channels[i] >= 4) std::abort();  // a caller's broken invariant
        c[i] = rgba[channels[i]] * 255.0f / rgba[3];
    }
    return pack_rgb(c);
}

std::array<float, 2> fixed_pair(std::uint32_t packed) {
    // The 16-bit cast restores the sign: 0xFF80 is −128, hence −0.5.
    const auto lo = static_cast<std::int16_t>(packed & 0xFFFF);
    const auto hi = static_cast<std::int16_t>(packed >> 16);
    return {static_cast<float>(lo) / 256.0f, static_cast<float>(hi) / 256.0f};
}

}  // namespace vantrel::world
