#pragma once
// What the golden-canvas tests of the screens share: a sprite bank built from synthetic art
// of given sizes, palettes of their own, and the check that composes a layer and compares the
// canvas's SHA-256, writing the picture for review when it differs.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"

namespace vantrel::test {

using ArtSizes = std::map<std::int16_t, std::pair<std::size_t, std::size_t>>;  // id → (cols, rows)

// `pixels[i]` is the picture of the i-th entry of `art` (16 × cols by 16 × rows indices); ids
// without art are empty entries.
inline std::shared_ptr<sprites::SpriteBank> bank_from_pixels(const ArtSizes& art,
                                                             const std::vector<std::vector<std::uint8_t>>& pixels) {
    std::vector<testkit::PictureRef> pictures;
    std::size_t i = 0;
    for (const auto& [id, size] : art) pictures.push_back({pixels[i++], 16 * size.first, 16 * size.second});
    const testkit::ArtBank built = testkit::art_bank_of(pictures);
    auto cg = CgArt::parse(built.cg_rom);
    if (!cg) throw std::runtime_error("canvas art: cg.rom does not parse");
    std::vector<ArtEntry> entries(static_cast<std::size_t>(art.rbegin()->first) + 1);
    i = 0;
    for (const auto& [id, size] : art) entries[static_cast<std::size_t>(id)] = built.entries[i++];
    return std::make_shared<sprites::SpriteBank>(sprites::SpriteBank::load(*cg, std::move(entries)));
}

// Each sprite a pattern of its own id with transparent holes.
inline std::shared_ptr<sprites::SpriteBank> patterned_bank(const ArtSizes& art) {
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const auto& [id, size] : art) {
        const std::size_t w = 16 * size.first, h = 16 * size.second;
        std::vector<std::uint8_t> p(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                p[y * w + x] = (x + y) % 11 == 0 ? 0 : static_cast<std::uint8_t>(1 + (x / 4 + 3 * (y / 4) + 7 * id) % 250);
        pixels.push_back(std::move(p));
    }
    return bank_from_pixels(art, pixels);
}

inline void set_palette(sprites::SpriteLayer& layer, std::size_t p, std::uint32_t seed) {
    layer.palettes[p].set = 1;
    for (std::uint32_t i = 0; i < 256; ++i)
        layer.palettes[p].colours[i] =
            ((i * 53 + seed) & 0xFF) | ((i * 91 + seed * 3) & 0xFF) << 8 | ((i * 37 + seed * 7) & 0xFF) << 16;
}

// Composes the layer with the reference compositor and compares the canvas's SHA-256; a
// mismatch writes the picture as <folder>/<name>.png.
inline void expect_canvas(const std::string& name, const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank,
                          const std::string& golden, const std::string& folder = "front_canvases") {
    auto canvas = layer.new_canvas();
    const auto snap = layer.snapshot(bank);
    sprites::compose_full(snap.get(), bank, canvas);
    const std::string digest = to_hex(sha256(canvas));
    EXPECT_EQ(digest, golden) << name;
    if (digest != golden) {
        std::filesystem::create_directories(folder);
        const auto png = encode_png(static_cast<std::uint32_t>(layer.canvas_width()),
                                    static_cast<std::uint32_t>(layer.canvas_height()), canvas);
        std::ofstream(folder + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
}

}  // namespace vantrel::test
