#pragma once
// Sprite banks of the caption and translation tests: a bank of empty art entries and pictures
// put into it tile by tile, as the bank's own setters do.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"

namespace vantrel::test {

// `entries` art entries without tiles; tile 0 is the empty tile.
inline sprites::SpriteBank empty_bank(std::size_t entries) {
    const testkit::ArtBank art = testkit::art_bank_of({});
    auto cg = CgArt::parse(art.cg_rom);
    if (!cg) throw std::runtime_error("cg.rom of the empty bank does not parse");
    return sprites::SpriteBank::load(*cg, std::vector<ArtEntry>(entries));
}

// A row-major picture of palette indices.
struct Art {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(width * height);

    Art& box(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint8_t index) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x) pixels.at(y * width + x) = index;
        return *this;
    }
};

// The picture as art entry `id`, cut into tiles (padded with index 0 to whole tiles).
inline void put_art(sprites::SpriteBank& bank, std::size_t id, const std::vector<std::uint8_t>& pixels,
                    std::size_t width, std::size_t height) {
    ArtEntry e;
    e.cols = static_cast<std::uint8_t>((width + 15) / 16);
    e.rows = static_cast<std::uint8_t>((height + 15) / 16);
    for (std::size_t ty = 0; ty < e.rows; ++ty)
        for (std::size_t tx = 0; tx < e.cols; ++tx) {
            sprites::Tile t{};
            for (std::size_t y = 0; y < 16; ++y)
                for (std::size_t x = 0; x < 16; ++x) {
                    const std::size_t px = tx * 16 + x, py = ty * 16 + y;
                    if (px < width && py < height) t[y * 16 + x] = pixels[py * width + px];
                }
            const auto tile = bank.add_tile(t);
            if (!tile) throw std::runtime_error("bank full");
            e.tiles.push_back(*tile);
        }
    bank.set_art_entry(id, std::move(e));
}
inline void put_art(sprites::SpriteBank& bank, std::size_t id, const Art& art) {
    put_art(bank, id, art.pixels, art.width, art.height);
}

}  // namespace vantrel::test
