// The Dreamcast sprite conversion at the real release's scale: 1,400 sprites over 40 pages of
// CG1.ROM and 20,000 shared CG2.ROM tiles, of which 300 are direct-colour (183 with own
// palettes in runs of consecutive ids, the rest quantised to an executable palette) and the
// rest flagged maps. Runs the conversion once and prints its time; the peak memory is the
// process's (run it under /usr/bin/time -v). The inputs are synthetic.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/dreamcast/sprites.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace {

using vantrel::testkit::Bytes;
using vantrel::testkit::ByteWriter;

constexpr std::size_t kSprites = 1400;
constexpr std::size_t kPages = 40;
constexpr std::size_t kSharedTiles = 20000;
constexpr std::size_t kDirect = 300;
constexpr std::size_t kOwn = 183;
constexpr std::uint32_t kPaletteVa = 0x484000;

std::uint32_t next(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Smooth shading with a little noise and transparent corners, like drawn art.
Bytes page(std::uint32_t p) {
    std::uint32_t s = 77 + p;
    std::vector<std::uint16_t> texels(256 * 256);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint32_t cx = x % 16, cy = y % 16;
            const bool corner = (cx < 2 || cx > 13) && (cy < 2 || cy > 13);
            const std::uint32_t r = (x / 8 + p) & 31, g = (y / 8 + 3 * p) & 31, b = (x + y) / 16 + next(s) % 3;
            texels[y * 256 + x] = corner ? 0 : static_cast<std::uint16_t>(0x8000 | r << 10 | g << 5 | (b & 31));
        }
    return vantrel::testkit::pvr_twiddled_chunk(0, 256, texels);
}

Bytes tilemap(bool flag, std::uint8_t w, std::uint8_t h, std::uint32_t first, std::uint32_t modulo) {
    ByteWriter out;
    out.u8(static_cast<std::uint8_t>((flag ? 0x80 : 0) | w)).u8(h);
    for (std::uint32_t k = 0; k < std::uint32_t{w} * h; ++k) out.u16(static_cast<std::uint16_t>(1 + (first + k) % modulo));
    return out.take();
}

}  // namespace

int main() {
    using namespace vantrel;
    std::uint32_t s = 5;
    std::vector<Bytes> pages;
    for (std::uint32_t p = 0; p < kPages; ++p) pages.push_back(page(p));
    std::vector<CgTile> shared(kSharedTiles);
    for (CgTile& t : shared)
        for (std::size_t i = 0; i < t.size(); i += 8) {
            const auto v = static_cast<std::uint8_t>(next(s) % 16);
            for (std::size_t j = 0; j < 8; ++j) t[i + j] = v;
        }

    dreamcast::DreamcastMap map;
    map.pc_sprites = kSprites;
    map.sprites = {{0, 0, static_cast<std::uint16_t>(kSprites)}};
    std::vector<Bytes> tilemaps;
    std::uint32_t cell = 0;
    for (std::size_t id = 0; id < kSprites; ++id) {
        // Every fourth-and-a-bit sprite is direct-colour, spread over the ids.
        const bool direct = id % (kSprites / kDirect) == 0 && id / (kSprites / kDirect) < kDirect;
        if (direct) {
            const auto w = static_cast<std::uint8_t>(2 + next(s) % 7), h = static_cast<std::uint8_t>(1 + next(s) % 4);
            tilemaps.push_back(tilemap(false, w, h, cell, kPages * 256 - 1));
            cell += std::uint32_t{w} * h;
            map.quantise.push_back({static_cast<std::uint16_t>(id), kPaletteVa});
        } else {
            tilemaps.push_back(tilemap(true, 4, 2, next(s), kSharedTiles - 1));
        }
    }
    // Own palettes for the first 183 direct-colour ids, made consecutive by giving their
    // neighbours direct-colour maps too.
    for (std::size_t k = 0; k < kOwn; ++k) {
        const std::size_t id = (k / 3) * (kSprites / kDirect) * 3 + k % 3;
        if (id >= kSprites) break;
        tilemaps[id] = tilemap(false, 3, 2, cell, kPages * 256 - 1);
        cell += 6;
        map.own_palette.push_back(static_cast<std::uint16_t>(id));
    }

    std::vector<dreamcast::ImageSection> sections(1);
    sections[0] = {".data", kPaletteVa, Bytes(1024)};
    for (std::size_t i = 4; i < 1024; ++i) sections[0].data[i] = static_cast<std::uint8_t>(next(s));
    const Bytes exe = dreamcast::write_pe_image(sections);
    const auto image = PeImage::parse(exe);
    const Bytes tbl = Rom2::write(tilemaps), cg1 = Rom2::write(pages), cg2 = write_cg_rom(shared, std::nullopt);

    const auto start = std::chrono::steady_clock::now();
    const auto out = dreamcast::convert_dc_sprites(tbl, cg1, cg2, map, *image);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!out) {
        std::fprintf(stderr, "%s\n", to_string(out.error()).c_str());
        return 1;
    }
    const auto art = CgArt::parse(out->cg_rom);
    std::printf("converted %zu sprites (%zu quantised, %zu own-palette ids) in %.3f s: %zu tiles, cg.rom %zu bytes\n",
                kSprites, map.quantise.size(), map.own_palette.size(), took.count(), art->tile_count(), out->cg_rom.size());
    return 0;
}
