// The texture-pack builder's tiles over any texture ROM: the rectangles of each page, the
// padded tiles cut from it, their masks and pasting them back into an upscaled page. The
// padding, scale and mask kind come from the input's length and first byte (a texture ROM
// takes no trailing bytes), and pages are kept small so that each input stays quick.
#include <algorithm>

#include "upscale/page_tiles.hpp"
#include "upscale/pixels.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    using namespace vantrel::tools::upscale;
    auto rom = TexRom::parse(fuzz::input(data, size));
    if (!rom) return 0;
    const std::uint32_t pad = static_cast<std::uint32_t>(size % 5);
    const std::uint32_t scale = 1 + (size > 0 ? data[0] % 3u : 0u);
    const bool smooth = (size / 5) % 2 == 1;
    for (std::size_t p = 0; p < rom->pages.size(); ++p) {
        const TexPage& page = rom->pages[p];
        if (page.width == 0 || page.height == 0 || std::size_t{page.width} * page.height > 4096) continue;
        const std::vector<std::uint8_t> rgba = expand_texels(page);
        PackPage out{page.width * scale, page.height * scale,
                     std::vector<std::uint8_t>(std::size_t{page.width} * page.height * scale * scale * 4, 0)};
        const std::vector<TileRect> rects = page_tile_rects(rom->rects, p, page.width, page.height);
        fuzz::check(!rects.empty() && rects[0].wraps);
        for (const TileRect& r : rects) {
            fuzz::check(r.width > 0 && r.height > 0 && r.x + r.width <= page.width && r.y + r.height <= page.height);
            const PageTile tile = cut_page_tile(rgba, page.width, page.height, r, pad, 0, p);
            const std::vector<std::uint8_t> picture =
                nearest_upscale(tile.rgb, tile.padded_width, tile.padded_height, scale, 3);
            const std::vector<std::uint8_t> mask =
                upscale_mask(tile.mask, tile.padded_width, tile.padded_height, scale, smooth);
            fuzz::check(mask.size() * 3 == picture.size());
            paste_tile(out, tile, picture, mask, scale, pad);
        }
        for (std::size_t i = 3; i < out.rgba.size(); i += 4) fuzz::check(out.rgba[i] == 0 || out.rgba[i] == 255);
    }
    return 0;
}
