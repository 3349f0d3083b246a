/*
 * Turns a page's texture rectangles into padded tiles and puts their upscaled pictures back.
 * page_tile_rects lists the whole page first and then smaller and smaller rectangles, so pasting
 * in that order lets the more closely cut art replace what a larger tile drew there. cut_page_tile
 * splits RGBA into colours and a 0/1 mask, and paste_tile joins the two again. Both need the same
 * `pad`, and paste_tile the scale the picture was made with.
 */
#include "upscale/page_tiles.hpp"

#include <algorithm>

#include "upscale/pixels.hpp"

namespace vantrel::tools::upscale {

std::vector<TileRect> page_tile_rects(std::span<const TexRect> rects, std::size_t page,
                                      std::uint32_t width, std::uint32_t height) {
    std::vector<TileRect> out{{0, 0, width, height, true}};
    std::vector<TileRect> taken;
    const std::uint64_t w = width, h = height;
    // Edges in 1/256 of the page to texels: the start rounded down, the end up.
    const auto lo = [](std::uint64_t units, std::uint64_t side) { return std::min(units * side / 256, side); };
    // On a 128 texel side, units 3 to 5 start at 384 / 256 = 1 and end at (640 + 255) / 256 = 3,
    // so partly covered texels are kept.
    const auto hi = [](std::uint64_t units, std::uint64_t side) {
        return std::min((units * side + 255) / 256, side);
    };
    for (const TexRect& r : rects) {
        if (r.page != page) continue;
        // The size is stored less one, so the 1 is added back, in 64 bits; an end past the page is
        // cut to its side by the min in hi.
        const std::uint64_t x0 = lo(r.u, w), x1 = hi(std::uint64_t{r.u} + r.w_minus_1 + 1, w);
        const std::uint64_t y0 = lo(r.v, h), y1 = hi(std::uint64_t{r.v} + r.h_minus_1 + 1, h);
        if (x1 <= x0 || y1 <= y0) continue;
        if (x1 - x0 == w && y1 - y0 == h) continue;
        const TileRect t{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                         static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0), false};
        // Compared in texels, so rectangles that differ only in units but round to the same texels
        // count as one.
        if (std::find(taken.begin(), taken.end(), t) != taken.end()) continue;
        taken.push_back(t);
    }
    std::stable_sort(taken.begin(), taken.end(), [](const TileRect& a, const TileRect& b) {
        return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
    });
    out.insert(out.end(), taken.begin(), taken.end());
    return out;
}

PageTile cut_page_tile(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       const TileRect& rect, std::uint32_t pad, std::size_t file, std::size_t page) {
    PageTile tile;
    tile.file = file;
    tile.page = page;
    tile.x = rect.x;
    tile.y = rect.y;
    tile.width = rect.width;
    tile.height = rect.height;
    tile.wraps = rect.wraps;
    // The caller has checked that the padded sizes fit (they stay below the largest page side).
    tile.padded_width = static_cast<std::uint32_t>(std::uint64_t{rect.width} + 2ull * pad);
    tile.padded_height = static_cast<std::uint32_t>(std::uint64_t{rect.height} + 2ull * pad);
    const std::size_t n = std::size_t{tile.padded_width} * tile.padded_height;
    tile.rgb.resize(n * 3);
    tile.mask.resize(n);
    // An empty size would make the wrap below divide by zero or the clamp run with its bounds
    // reversed; the buffers stay zeroed.
    if (width == 0 || height == 0 || rect.width == 0 || rect.height == 0) return tile;
    const auto source = [&](std::int64_t start, std::int64_t offset, std::int64_t length, std::int64_t side) {
        const std::int64_t at = start + offset;
        // The remainder of a negative number is negative in C++: at -2 on a side of 64 it is -2,
        // then 62 after adding the side. The outer remainder brings the other cases back below the
        // side.
        if (rect.wraps) return ((at % side) + side) % side;
        // Padding repeats the rectangle's edge texels, so neighbouring art on the page does not
        // leak into the tile.
        return std::clamp(at, start, start + length - 1);
    };
    std::size_t i = 0;
    for (std::uint32_t r = 0; r < tile.padded_height; ++r) {
        // Signed 64-bit arithmetic lets the first `pad` rows come out as negative offsets.
        const std::int64_t sy = source(rect.y, std::int64_t{r} - pad, rect.height, height);
        for (std::uint32_t c = 0; c < tile.padded_width; ++c, ++i) {
            const std::int64_t sx = source(rect.x, std::int64_t{c} - pad, rect.width, width);
            const std::uint8_t* texel = &rgba[static_cast<std::size_t>((sy * width + sx) * 4)];
            tile.rgb[i * 3] = texel[0];
            tile.rgb[i * 3 + 1] = texel[1];
            tile.rgb[i * 3 + 2] = texel[2];
            tile.mask[i] = texel[3] != 0 ? 1 : 0;
        }
    }
    bleed_transparent(tile.rgb, tile.mask, tile.padded_width, tile.padded_height);
    return tile;
}

void paste_tile(PackPage& page, const PageTile& tile, std::span<const std::uint8_t> picture,
                std::span<const std::uint8_t> mask, std::uint32_t scale, std::uint32_t pad) {
    const std::uint64_t s = scale;
    const std::uint64_t src_w = s * tile.padded_width;
    const std::uint64_t skip = s * pad;
    for (std::uint64_t r = 0; r < s * tile.height; ++r)
        for (std::uint64_t c = 0; c < s * tile.width; ++c) {
            // The picture still has its padding: at scale 4 and pad 2, the first 8 rows and
            // columns are skipped.
            const std::uint64_t from = (skip + r) * src_w + skip + c;
            const std::uint64_t to = (s * tile.y + r) * page.width + s * tile.x + c;
            std::uint8_t* px = &page.rgba[static_cast<std::size_t>(to * 4)];
            px[0] = picture[static_cast<std::size_t>(from * 3)];
            px[1] = picture[static_cast<std::size_t>(from * 3 + 1)];
            px[2] = picture[static_cast<std::size_t>(from * 3 + 2)];
            // Transparent pixels are written too, so a later tile also replaces the alpha of an
            // earlier one.
            px[3] = mask[static_cast<std::size_t>(from)] == 1 ? 255 : 0;
        }
}

}  // namespace vantrel::tools::upscale
