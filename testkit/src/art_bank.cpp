/*
 * Cuts pictures into 16 × 16 tiles and packs the tiles of all of them into one CG ROM. Each
 * picture becomes an entry with its size in tiles and, row by row, the ROM index of each tile.
 */
#include "vantrel/testkit/art_bank.hpp"

#include <algorithm>
#include <optional>

#include "vantrel/formats/cg_art.hpp"

namespace vantrel::testkit {

ArtBank art_bank_of(std::span<const PictureRef> pictures) {
    // Tile 0 is blank from the start, so that index 0 can stand for every all-zero cell; the first
    // tile with content gets index 1.
    std::vector<CgTile> tiles(1);
    ArtBank out;
    for (const PictureRef& p : pictures) {
        ArtEntry e;
        // Rounds up: a width of 17 gives (17 + 15) / 16 = 2 columns, the second mostly zero
        // padding.
        e.cols = static_cast<std::uint8_t>((p.width + 15) / 16);
        e.rows = static_cast<std::uint8_t>((p.height + 15) / 16);
        for (std::size_t ty = 0; ty < e.rows; ++ty) {
            for (std::size_t tx = 0; tx < e.cols; ++tx) {
                CgTile t{};
                for (std::size_t y = 0; y < 16; ++y)
                    for (std::size_t x = 0; x < 16; ++x) {
                        const std::size_t px = tx * 16 + x, py = ty * 16 + y;
                        if (px < p.width && py < p.height) t[y * 16 + x] = p.pixels[py * p.width + px];
                    }
                if (std::all_of(t.begin(), t.end(), [](std::uint8_t v) { return v == 0; })) {
                    e.tiles.push_back(0);
                } else {
                    e.tiles.push_back(static_cast<std::uint16_t>(tiles.size()));
                    tiles.push_back(t);
                }
            }
        }
        out.entries.push_back(std::move(e));
    }
    out.cg_rom = write_cg_rom(tiles, std::nullopt);
    return out;
}

}  // namespace vantrel::testkit
