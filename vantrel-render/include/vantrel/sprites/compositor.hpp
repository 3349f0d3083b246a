#pragma once
// The reference CPU compositor: a sprite layer with its slot draws composed into an RGBA canvas
// (straight, not premultiplied), whole, clipped to a rectangle, or in bands on several threads.
//
// The GPU composition pipeline evaluates the same records per pixel with the same arithmetic,
// so every formula here is single-precision, one operation at a time in the order written (no
// fused multiply-add): round is half away from zero, float-to-integer conversions saturate (NaN
// gives 0), "smaller of" and "larger of" on floats ignore a NaN operand, and div255 is a floor.
// A change to any of them must be made on both sides.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/sprites/canvas_rect.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {

class SpriteBank;

// Draws the layer into the canvas within the target's clip: layers 3 down to 0, in each the
// slots 206 down to 0 and then the layer's widgets in push order; then the fans. `draws` holds
// 207 entries; `canvas` the canvas rows from `first_row` to the clip's bottom at full width.
void compose_layer(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                   const ComposeTarget& target, std::span<std::uint8_t> canvas);

// Leaves the target's clip as transparent black would compose: clears it, except under the
// largest fill widget that compose_layer will draw there. `canvas` as for compose_layer.
void clear_clip(const SpriteLayer& layer, const ComposeTarget& target, std::span<std::uint8_t> canvas);

// The whole canvas from transparent black, timed as the "compose" phase. The canvas must be
// exactly the layer's `new_canvas` size. Takes no snapshot: pass the snapshot's layer.
void compose_full(const SpriteLayer& layer, const SpriteBank& bank, std::span<std::uint8_t> canvas);

// Band k of a rectangle cut into bands of h rows: clears columns [x0, x1) of its rows to
// transparent black and composes them. `band` holds the band's own rows at full canvas width,
// from row rect.y0 + k × h on.
void compose_band(CanvasRect rect, std::size_t h, std::size_t k, std::size_t canvas_width,
                  std::size_t canvas_height, std::size_t scale, const SpriteLayer& layer, const SpriteBank& bank,
                  const SlotDraws& draws, std::span<std::uint8_t> band);

// Lays the clear colour (red in bits 0–7, green 8–15, blue 16–23) under the design rectangle
// within `clip`: each channel gains div255(colour × (255 − alpha)), saturating at 255, and
// alpha becomes 255. `canvas` is the whole canvas.
void put_backdrop(const SpriteLayer& layer, std::span<std::uint8_t> canvas, std::uint32_t colour, CanvasRect clip);

// --- the triangle scan rule ----------------------------------------------------------------

using Point = std::array<float, 2>;

// Writes the colour (R, G, B, A from the low byte) into every covered pixel inside the clip.
void fill_triangle(const std::array<Point, 3>& p, std::uint32_t rgba, const ComposeTarget& target,
                   std::span<std::uint8_t> canvas);
// Stores first | end << 16 of every covered row at (row − origin_row) × stride + triangle.
void triangle_row_runs(const std::array<Point, 3>& p, CanvasRect clip, std::span<std::uint32_t> table,
                       std::size_t origin_row, std::size_t stride, std::size_t triangle);
// Widens `acc` to hold every covered pixel inside the clip.
void triangle_pixel_bounds(const std::array<Point, 3>& p, CanvasRect clip, std::optional<CanvasRect>& acc);
// One pixel by the three edge values, without runs: the rule the runs must agree with.
bool triangle_covers(const std::array<Point, 3>& p, std::size_t px, std::size_t py);

// --- bounds --------------------------------------------------------------------------------

std::optional<CanvasRect> widget_bounds(const Widget& widget, std::int32_t shake_x, std::int32_t shake_y,
                                        std::int32_t shift, const ComposeTarget& target);
std::optional<CanvasRect> polygon_bounds(const Fan& fan, std::int32_t shake_x, std::int32_t shake_y,
                                         std::int32_t shift, const ComposeTarget& target);

// --- text widgets --------------------------------------------------------------------------

struct TextPixels {
    text::TextRaster coverage;                                    // width × height bytes
    std::optional<std::pair<std::size_t, std::size_t>> ink_columns;  // [first, end), widened 4s
    std::optional<std::vector<std::uint8_t>> outline;             // 1 on the outline ring
};

// Not built on Windows (no rasteriser there).
TextPixels text_widget_pixels(const text::TextRenderer& renderer, std::string_view text, const TextStyle& style,
                              std::size_t width, std::size_t height, std::size_t scale, bool ink_columns,
                              bool outline);

// --- arithmetic shared with the GPU pipeline -----------------------------------------------

// Half away from zero, to i32, saturating (NaN 0).
std::int32_t round_i32(float v);

}  // namespace vantrel::sprites
