#pragma once
// The tiles of a texture page: the rectangles to upscale, cutting them out with their padding,
// and pasting their upscaled pictures back into the page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "upscale/upscale.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel::tools::upscale {

struct TileRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool wraps = false;
    bool operator==(const TileRect&) const = default;
};

// The whole page, then the page's texture rectangles in texels, empty, whole-page and
// repeated ones dropped, the rest by decreasing area (ties in ROM order).
std::vector<TileRect> page_tile_rects(std::span<const TexRect> rects, std::size_t page,
                                      std::uint32_t width, std::uint32_t height);

// The rectangle with `pad` texels around it, read from the page's RGBA texels (wrapping for
// the whole page, clamped into the rectangle otherwise), its transparent colours filled.
PageTile cut_page_tile(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       const TileRect& rect, std::uint32_t pad, std::size_t file, std::size_t page);

// One output page: (scale × width) × (scale × height) RGBA pixels.
struct PackPage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// The tile's upscaled picture and mask, padding cut away, over its place on the page.
void paste_tile(PackPage& page, const PageTile& tile, std::span<const std::uint8_t> picture,
                std::span<const std::uint8_t> mask, std::uint32_t scale, std::uint32_t pad);

}  // namespace vantrel::tools::upscale
