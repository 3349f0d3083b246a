#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/dreamcast/sprites.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/pvr_texture.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/testkit/art_writers.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::dreamcast {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

constexpr std::uint32_t kPaletteVa = 0x484000;

// The ARGB1555 texel that fills cell n of the uniform page: distinct colours, all visible.
std::uint16_t cell_texel(std::uint32_t n) { return static_cast<std::uint16_t>(0x8000 | (n * 37 % 0x7FFF)); }

// Page 0: every cell one colour, except cell 0xFF whose left half is transparent.
Bytes uniform_page() {
    std::vector<std::uint16_t> texels(256 * 256);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint32_t cell = (y / 16) * 16 + x / 16;
            texels[y * 256 + x] = cell == 0xFF && x % 16 < 8 ? 0 : cell_texel(cell);
        }
    return testkit::pvr_twiddled_chunk(0, 256, texels);
}

// The colour of cell n in cg.rom form (B, R, G from the lowest byte), as the page decodes it.
std::uint32_t cell_colour(std::uint32_t n) {
    const Bytes chunk = testkit::pvr_twiddled_chunk(0, 8, std::vector<std::uint16_t>(64, cell_texel(n)));
    const auto rgba = PvrTexture::parse(chunk)->to_rgba();
    return std::uint32_t{rgba[2]} | std::uint32_t{rgba[0]} << 8 | std::uint32_t{rgba[1]} << 16;
}

// Index n is the colour of cell n: a direct-colour cell n maps to the tile of all n.
Palette cell_palette() {
    Palette p{};
    for (std::uint32_t n = 1; n < 256; ++n) p[n] = cell_colour(n);
    return p;
}

Bytes tbl_member(bool flag, std::uint8_t width, std::uint8_t height, std::vector<std::uint16_t> cells) {
    ByteWriter w;
    w.u8(static_cast<std::uint8_t>((flag ? 0x80 : 0) | width)).u8(height);
    for (std::uint16_t c : cells) w.u16(c);
    return w.take();
}

CgTile filled(std::uint8_t v) {
    CgTile t;
    t.fill(v);
    return t;
}

struct DcArt {
    std::vector<Bytes> tilemaps;
    std::vector<Bytes> pages = {uniform_page()};
    std::vector<CgTile> cg2 = {filled(0), filled(3), filled(9)};
    DreamcastMap map;
    Bytes exe;
    std::optional<std::size_t> cg2_kept;  // the CG2.ROM bytes kept, when it is cut

    DcArt() {
        ByteWriter palette;
        for (std::uint32_t c : cell_palette()) palette.u32(c);
        exe = testkit::SynthPe().section(".data", kPaletteVa, palette.take()).bytes();
    }
    // PC id k is Dreamcast sprite k for every tile map, each quantised to the cell palette.
    DcArt& identity(std::uint16_t pc_sprites) {
        map.pc_sprites = pc_sprites;
        map.sprites = {{0, 0, static_cast<std::uint16_t>(tilemaps.size())}};
        for (std::uint16_t id = 0; id < pc_sprites; ++id) map.quantise.push_back({id, kPaletteVa});
        return *this;
    }
    std::expected<DcSprites, FormatError> convert() const {
        const auto image = PeImage::parse(exe);
        EXPECT_TRUE(image);
        Bytes cg2_rom = write_cg_rom(cg2, std::nullopt);
        if (cg2_kept) cg2_rom.resize(*cg2_kept);
        return convert_dc_sprites(Rom2::write(tilemaps), Rom2::write(pages), cg2_rom, map, *image);
    }
};

struct DreamcastSpritesConverted {
    std::vector<ArtEntry> entries;
    std::vector<CgTile> tiles;
    std::optional<ArtPalettes> palettes;
};

DreamcastSpritesConverted read_back(const DcSprites& s) {
    DreamcastSpritesConverted out;
    out.entries = *read_tbl_rom(s.tbl_rom);
    const auto art = CgArt::parse(s.cg_rom);
    EXPECT_TRUE(art);
    out.tiles = *art->tiles();
    out.palettes = *ArtPalettes::read(*art);
    return out;
}

TEST(DcTilemapRender, CellsAddressTheirPageRowAndColumn) {
    // Every texel of the two pages distinct enough to tell any two blocks apart.
    std::vector<Bytes> pages;
    std::vector<std::vector<std::uint8_t>> rgba;
    for (std::uint32_t p = 0; p < 2; ++p) {
        std::vector<std::uint16_t> texels(256 * 256);
        for (std::uint32_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint16_t>(0x8000 | ((i + 977 * p) & 0x7FFF));
        pages.push_back(testkit::pvr_twiddled_chunk(0, 256, texels));
        rgba.push_back(PvrTexture::parse(pages.back())->to_rgba());
    }
    // 0x123: page 1, block row 2, block column 3; 0x0F1: page 0, row 15, column 1.
    const DcTilemap tm{{0x123, 0, 0x0F1, 0x100}, 0, 2, 2};
    const auto picture = render_dc_tilemap(tm, rgba);
    ASSERT_TRUE(picture) << to_string(picture.error());
    ASSERT_EQ(picture->size(), 32u * 32 * 4);
    auto pixel = [](const std::vector<std::uint8_t>& img, std::size_t width, std::size_t x, std::size_t y) {
        return std::vector<std::uint8_t>(img.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4),
                                         img.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4 + 4));
    };
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 0; x < 16; ++x) {
            ASSERT_EQ(pixel(*picture, 32, x, y), pixel(rgba[1], 256, 48 + x, 32 + y)) << x << "," << y;
            ASSERT_EQ(pixel(*picture, 32, 16 + x, y), std::vector<std::uint8_t>(4, 0));
            ASSERT_EQ(pixel(*picture, 32, x, 16 + y), pixel(rgba[0], 256, 16 + x, 240 + y));
            ASSERT_EQ(pixel(*picture, 32, 16 + x, 16 + y), pixel(rgba[1], 256, x, y));
        }
    const auto missing = render_dc_tilemap(DcTilemap{{1, 0x200}, 0, 2, 1}, rgba);
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), "Dreamcast cg1.rom: no cell 0x200");
    // A page smaller than 256 × 256 holds only some of its cells.
    const std::vector<std::vector<std::uint8_t>> small = {std::vector<std::uint8_t>(256 * 16 * 4, 1)};
    EXPECT_TRUE(render_dc_tilemap(DcTilemap{{0x0F}, 0, 1, 1}, small));
    EXPECT_EQ(to_string(render_dc_tilemap(DcTilemap{{0x10}, 0, 1, 1}, small).error()), "Dreamcast cg1.rom: no cell 0x10");
}

TEST(DcSprites, RedrawsDirectColourSpritesIntoSharedNewTiles) {
    DcArt art;
    art.tilemaps = {
        tbl_member(false, 1, 1, {3}),             // dc 0: equal to CG2 tile 1, still a new tile
        tbl_member(false, 2, 1, {5, 3}),          // dc 1: shares dc 0's tile
        tbl_member(false, 2, 1, {0, 0}),          // dc 2: all transparent
        tbl_member(true, 2, 1, {2, 0xBEEF}),      // dc 3: flagged, copied unchecked
        tbl_member(false, 1, 2, {0xFF, 5}),       // dc 4: half transparent, then dc 1's first tile
        tbl_member(false, 1, 1, {7}),             // dc 5: only reached as an extra id
    };
    art.map.pc_sprites = 6;
    // PC 4 lies in no run: empty. PC 5 is dc 4; the extra PC id 6 is dc 5.
    art.map.sprites = {{0, 0, 4}, {5, 4, 1}};
    art.map.extra = {5};
    for (std::uint16_t id = 0; id < 7; ++id) art.map.quantise.push_back({id, kPaletteVa});
    const auto out = art.convert();
    ASSERT_TRUE(out) << to_string(out.error());
    const DreamcastSpritesConverted c = read_back(*out);

    CgTile half{};
    for (std::size_t i = 0; i < 256; ++i) half[i] = i % 16 < 8 ? 0 : 0xFF;
    const std::vector<CgTile> tiles = {filled(0), filled(3), filled(9), filled(3), filled(5), half, filled(7)};
    EXPECT_EQ(c.tiles, tiles);
    const std::vector<ArtEntry> entries = {
        {{3}, 1, 1}, {{4, 3}, 2, 1}, {{0, 0}, 2, 1}, {{2, 0xBEEF}, 2, 1}, {{}, 0, 0}, {{5, 4}, 1, 2}, {{6}, 1, 1},
    };
    EXPECT_EQ(c.entries, entries);
    // No own palettes: the file ends after its last tile.
    EXPECT_FALSE(c.palettes);
    EXPECT_EQ(out->cg_rom, write_cg_rom(tiles, std::nullopt));
}

TEST(DcSprites, OwnPalettesGroupUpToEightConsecutiveIds) {
    struct Case {
        std::vector<std::uint16_t> own;
        std::vector<ArtPaletteEntry> entries;
        std::size_t palettes;
    };
    const Case cases[] = {
        {{5, 6, 7, 9}, {{5, 0}, {6, 0}, {7, 0}, {9, 1}}, 2},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 1}}, 2},
        // A repeated id keeps its later palette, and both assignments are written.
        {{4, 2, 4}, {{4, 0}, {2, 1}, {4, 2}}, 3},
    };
    for (const Case& k : cases) {
        DcArt art;
        for (std::uint16_t i = 0; i < 10; ++i) art.tilemaps.push_back(tbl_member(false, 1, 1, {static_cast<std::uint16_t>(i + 1)}));
        art.identity(10);
        art.map.own_palette = k.own;
        const auto out = art.convert();
        ASSERT_TRUE(out) << to_string(out.error());
        const DreamcastSpritesConverted c = read_back(*out);
        ASSERT_TRUE(c.palettes);
        EXPECT_EQ(c.palettes->entries, k.entries);
        ASSERT_EQ(c.palettes->palettes.size(), k.palettes);
    }

    // The group {5, 6, 7} gets one palette cut from the three sprites' colours, and each of
    // its sprites is drawn through it.
    DcArt art;
    for (std::uint16_t i = 0; i < 10; ++i) art.tilemaps.push_back(tbl_member(false, 1, 1, {static_cast<std::uint16_t>(i + 1)}));
    art.identity(10);
    art.map.own_palette = {5, 6, 7};
    const DreamcastSpritesConverted c = read_back(*art.convert());
    const Palette& own = c.palettes->palettes[0];
    for (std::uint16_t id = 5; id <= 7; ++id) {
        const std::uint16_t tile = c.entries[id].tiles.at(0);
        const std::uint32_t colour = own[c.tiles.at(tile)[0]];
        EXPECT_EQ(colour, cell_colour(id + 1u)) << id;
    }
}

TEST(DcSprites, FailuresNameTheSpriteCellOrLimit) {
    struct Case {
        std::string name;
        std::function<void(DcArt&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"own id outside every run", [](DcArt& a) { a.map.pc_sprites = 40; a.map.own_palette = {30}; },
         "dreamcast map: sprite 0x1e has no Dreamcast art"},
        {"own id past the tile maps", [](DcArt& a) { a.map.sprites[0].len = 30; a.map.own_palette = {25}; },
         "dreamcast map: sprite 0x19 has no Dreamcast art"},
        {"sprite past the tile maps", [](DcArt& a) { a.map.pc_sprites = 23; a.map.sprites[0].len = 23; },
         "Dreamcast tbl.rom: no sprite 0x15"},
        {"cell on a missing page", [](DcArt& a) { a.tilemaps[3] = tbl_member(false, 1, 1, {0x1FF}); },
         "Dreamcast cg1.rom: no cell 0x1ff"},
        {"no palette", [](DcArt& a) { a.map.quantise.erase(a.map.quantise.begin() + 3); },
         "dreamcast map: direct-colour sprite 0x3 has no palette"},
        {"palette outside the image", [](DcArt& a) { a.map.quantise[2].palette_addr = kPaletteVa + 1; },
         to_string(PeImage::parse(DcArt().exe)->bytes_at_va(kPaletteVa + 1, 1024).error())},
        // CG2.ROM is in cg.rom's form; its damage is named as its own.
        {"CG2.ROM cut short", [](DcArt& a) { a.cg2_kept = 2; },
         "Dreamcast cg2.rom: need 4 bytes at offset 0x0, input is 2 bytes"},
        {"CG2.ROM offsets past its end", [](DcArt& a) { a.cg2_kept = 16; },
         "Dreamcast cg2.rom: tile offset 0x10 past EOF"},
        {"too many tiles", [](DcArt& a) { a.cg2.assign(65536, filled(1)); },
         "Dreamcast sprites: more than 65535 tiles or 255 palettes"},
        {"too many ids", [](DcArt& a) { a.tilemaps[0] = tbl_member(true, 1, 1, {1}); a.map.pc_sprites = 0xFFFF; a.map.extra = {0, 0}; },
         "Dreamcast sprites: more than 65535 tiles or 255 palettes"},
    };
    for (const Case& k : cases) {
        DcArt art;
        for (std::uint16_t i = 0; i < 21; ++i) art.tilemaps.push_back(tbl_member(false, 1, 1, {static_cast<std::uint16_t>(i + 1)}));
        art.identity(21);
        k.change(art);
        const auto out = art.convert();
        ASSERT_FALSE(out) << k.name;
        EXPECT_EQ(to_string(out.error()), k.message) << k.name;
    }
}

TEST(DcSprites, A129thOwnPaletteFailsAndBlankTilesNeedNoRoom) {
    DcArt art;
    for (std::uint16_t i = 0; i < 258; ++i) art.tilemaps.push_back(tbl_member(false, 1, 1, {static_cast<std::uint16_t>(i % 255 + 1)}));
    art.identity(258);
    for (std::uint16_t id = 0; id < 2 * 128; id += 2) art.map.own_palette.push_back(id);
    const auto fits = art.convert();
    ASSERT_TRUE(fits) << to_string(fits.error());
    EXPECT_EQ(read_back(*fits).palettes->palettes.size(), 128u);
    art.map.own_palette.push_back(256);
    const auto over = art.convert();
    ASSERT_FALSE(over);
    EXPECT_EQ(to_string(over.error()), "Dreamcast sprites: more than 128 own palettes");

    // A full tile list still takes sprites whose tiles are all blank, and flagged maps.
    DcArt full;
    full.tilemaps = {tbl_member(false, 1, 1, {0}), tbl_member(true, 1, 1, {7})};
    full.identity(2);
    full.cg2.assign(65536, filled(1));
    const auto out = full.convert();
    ASSERT_TRUE(out) << to_string(out.error());
    const std::vector<ArtEntry> entries = {{{0}, 1, 1}, {{7}, 1, 1}};
    EXPECT_EQ(*read_tbl_rom(out->tbl_rom), entries);
}

}  // namespace
}  // namespace vantrel::dreamcast
