#pragma once
// The seam test of a texture rectangle: whether its texels repeat seamlessly along u and v,
// so that the ground enhancements may tile them.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/image/rgba.hpp"

namespace vantrel::world {

// A texture page as RGBA8, rows top first.
using PageImage = image::RgbaImage;

// The rectangle in page pixels: [x0, x1) × [y0, y1), edges from its 1/256 units, clipped to
// the page (and never inverted).
struct PixelSpan {
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool operator==(const PixelSpan&) const = default;
};
PixelSpan rect_pixels(const PageImage& page, const TexRect& rect);

// The mean colour difference of the pixels (x, y) and (x + 1, y) over the rows y0 ≤ y < y1
// where both are opaque (alpha ≥ 128); none without such a row. Pixels past the page's data
// count as not opaque.
std::optional<float> column_step_diffs(const PageImage& page, std::uint32_t x, std::uint32_t y0,
                                       std::uint32_t y1);
// The defined column_step_diffs of x0 ≤ x < x1.
std::vector<float> collect_column_diffs(const PageImage& page, std::uint32_t x0, std::uint32_t x1,
                                        std::uint32_t y0, std::uint32_t y1);
// The same down the rows: (x, y) against (x, y + 1) over x0 ≤ x < x1.
std::optional<float> row_step_diffs(const PageImage& page, std::uint32_t y, std::uint32_t x0,
                                    std::uint32_t x1);
std::vector<float> collect_row_diffs(const PageImage& page, std::uint32_t y0, std::uint32_t y1,
                                     std::uint32_t x0, std::uint32_t x1);

// Bit 0: the rectangle's first and last columns differ no more than twice the mean step
// between neighbouring columns inside it, plus 6 (and it is at least 4 pixels wide); bit 8:
// the same for the first and last rows.
std::uint16_t texture_region_wraps(const PageImage& page, const TexRect& rect);

}  // namespace vantrel::world
