#pragma once
// Pure functions around the world pass: where the 640 × 480 design canvas and the world view
// go in a window, the canvas multiple, the quantised field-of-view tangent that the projection
// and the scene's culling share, and small colour, matrix and grid helpers. None keeps state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantrel::world {

// The projection's lens. The default x_stretch widens the view by 7.9 % horizontally, as the
// source game's picture is; 1.0 gives square pixels.
struct Lens {
    float x_stretch = 1.0790828f;
    float far = 32.0f;                // far plane, world units
    std::uint16_t fov_tenths = 300;   // vertical field of view, tenths of a degree
    bool operator==(const Lens&) const = default;
};

// Pixels of the window.
struct ViewportRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const ViewportRect&) const = default;
};

// Places a source of w × h in a window of W × H. With `integer`, at the largest whole multiple
// that fits, centred (leftovers halved downwards); without it, or when not even one multiple
// fits, at the window's height with the aspect kept, overflowing left and right when the window
// is narrower than the source's aspect (x is then negative). Never letterboxed vertically.
ViewportRect fit_viewport(std::uint32_t window_width, std::uint32_t window_height,
                          std::uint64_t source_width, std::uint64_t source_height, bool integer);

// The largest canvas multiple.
inline constexpr std::uint32_t kLargestCanvasMultiple = 4;

// The multiple (1 to kLargestCanvasMultiple) of 480 rows that the canvas is drawn at for a
// window height: rounded up for smooth and nearest scaling, down for integer scaling.
std::uint32_t canvas_multiple(std::uint32_t window_height, bool integer);

// tan(angle / 2) truncated to 1/4096 steps, the tangent taken in double. The projection and the
// culling must agree on this value bit for bit.
float fixed_half_tangent(std::uint16_t angle_tenths);

// The horizontal half-extent of the view at distance 1.
float half_fov_tangent(const Lens& lens, float aspect);

// Column-major 4 × 4: element [column × 4 + row].
using Mat4 = std::array<float, 16>;

// A rotation about +Y by `yaw` radians, then the translation.
Mat4 instance_matrix_yaw(float yaw, float x, float y, float z);

struct GridCell {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const GridCell&) const = default;
};

struct Grid {
    GridCell current;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The cell at the offset from the current one when it lies inside the grid; none for (0, 0).
std::optional<GridCell> grid_neighbour(const Grid& grid, std::int32_t dx, std::int32_t dy);

// Sharp bilinear sampling: the texel centre inside the inner part of each texel and a linear
// ramp one output pixel wide at its edges, for a magnification `scale`. Scales below 1 (and
// NaN) count as 1, where the ramp covers the whole texel.
float sharp_bilinear_coord(float coord, float scale);

// FNV-1a 64 over the RGB bytes of every palette entry whose used flag is exactly 1, in index
// order.
std::uint64_t used_palette_hash(std::span<const std::uint8_t, 768> palette,
                                std::span<const std::uint8_t, 256> used);

using Rgb = std::array<float, 3>;

Rgb colour_div(const Rgb& c, float divisor);
Rgb colour_div_count(const Rgb& c, std::uint64_t count);
// Each channel clamped below at 0, then cubed.
Rgb colour_cube(const Rgb& c);

// Channels on the 0..255 scale, each rounded half away from zero and clamped to 0..255;
// R | G << 8 | B << 16.
std::uint32_t pack_rgb(const Rgb& c);
Rgb unpack_rgb(std::uint32_t packed);
std::uint32_t scale_packed_rgb(std::uint32_t packed, float factor);
// The four bytes, lowest first.
std::array<std::uint32_t, 4> unpack_rgba(std::uint32_t packed);
// The chosen channels of a premultiplied colour (each index below 4) × 255 / alpha, packed as
// pack_rgb packs. Alpha 0 gives NaN or infinities, which the saturating rounding turns into
// 0 or 255.
std::uint32_t unpremultiply_rgb(const std::array<float, 4>& rgba,
                                const std::array<std::size_t, 3>& channels);

// Two i16 (low half first) in 8.8 fixed point.
std::array<float, 2> fixed_pair(std::uint32_t packed);

}  // namespace vantrel::world
