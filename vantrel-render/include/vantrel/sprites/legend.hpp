#pragma once
// Legends: one-line rows of controller glyphs and words over an optional rounded plate, laid
// out in a box and drawn by coverage passes. `draw_legend` blends them into a compose target;
// `push_legend_records` computes the same blends as colour groups of sparse points, which the
// GPU pipeline applies with the same `blend` arithmetic. The drawing needs the rasteriser and
// is not built on Windows; the comparison and the blend are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/sprites/legend_item.hpp"
#include "vantrel/sprites/slot_draw.hpp"

namespace vantrel::text {
class TextRenderer;
}

namespace vantrel::sprites {

struct BlendPoint {
    std::uint32_t x = 0, y = 0;
    std::uint8_t coverage = 0;  // 1 … 255
    bool operator==(const BlendPoint&) const = default;
};

struct BlendGroup {
    Rgb colour;
    std::vector<BlendPoint> points;
};

struct LegendSink {
    std::uint64_t width = 0, height = 0;  // the canvas
    std::vector<BlendGroup> groups;
};

// The legend's box in canvas pixels, ends exclusive.
struct LegendBox {
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// `size`: the cap height in canvas pixels (the largest finite float when the widget has none);
// `text_colour`: 24-bit RGB, red in the low byte; `background`: bit 0 turns the plate on,
// bytes 1, 2, 3 are its red, green, blue.
void draw_legend(std::span<const LegendItem> items, float size, std::uint8_t align, std::uint32_t text_colour,
                 std::uint32_t background, const text::TextRenderer& renderer, LegendBox box,
                 const ComposeTarget& target, std::span<std::uint8_t> canvas);

void push_legend_records(std::span<const LegendItem> items, float size, std::uint8_t align,
                         std::uint32_t text_colour, std::uint32_t background, const text::TextRenderer& renderer,
                         LegendBox box, LegendSink& sink);

// One pixel: nothing outside the clip or for coverage 0; over alpha 0 the colour with alpha
// v; otherwise (old × (255 − v) + colour × v) / 255 per channel and the larger alpha.
void blend(const ComposeTarget& target, std::span<std::uint8_t> canvas, std::size_t x, std::size_t y, Rgb rgb,
           std::uint8_t v);

// The first n items of both pairwise equal (a NaN gap never is).
bool legend_items_equal(std::span<const LegendItem> a, std::span<const LegendItem> b, std::size_t n);

}  // namespace vantrel::sprites
