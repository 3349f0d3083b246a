/*
 * Turns Dreamcast sprite art into a PC tile table and tile archive. Texture pages are decoded to
 * RGBA once, and the tiles of the Dreamcast's CG2 archive become the start of the output tile
 * list. Sprites that already number those tiles are copied, while direct-colour ones are drawn
 * from the pages, reduced to a palette and cut into 16 × 16 tiles appended to the list. Shared
 * palettes must be built before that loop, because it looks them up by sprite id. One entry is
 * written per id, even for ids without art.
 */
#include "vantrel/dreamcast/sprites.hpp"

#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/palette_quantiser.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/tbl_rom.hpp"

namespace vantrel::dreamcast {

namespace {

constexpr const char* kMapWhat = "dreamcast map";
constexpr const char* kCg1What = "Dreamcast cg1.rom";
constexpr const char* kTblWhat = "Dreamcast tbl.rom";
constexpr const char* kSpritesWhat = "Dreamcast sprites";
constexpr std::size_t kCell = 16;
constexpr std::size_t kPageRow = 256 * 4;  // bytes of one page row
constexpr std::size_t kCellRow = kCell * 4;
// Tile numbers are 16-bit, so the list can hold numbers 0 to 65535.
constexpr std::size_t kMaxTiles = 65536;
constexpr std::size_t kMaxGroup = 8;

FormatError too_many() {
    return FormatError::invalid(kSpritesWhat, "more than 65535 tiles or 255 palettes");
}

// The Dreamcast sprite of a PC id, as DreamcastMap::dc_sprite_id resolves it.
std::optional<std::uint16_t> dc_sprite(const DreamcastMap& map, std::uint32_t pc_id) {
    return map.dc_sprite_id(static_cast<std::uint16_t>(pc_id));
}

// Hashes the raw bytes of a tile, so tiles with equal contents get equal hashes, as the lookup in
// the map of made tiles needs.
struct TileKey {
    std::size_t operator()(const CgTile& t) const {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
    }
};

// The 16 × 16 block of cell k of an index picture `width` cells wide.
CgTile block_of(std::span<const std::uint8_t> indices, std::size_t width, std::size_t k) {
    CgTile tile;
    // One byte per pixel here, unlike the RGBA pictures. For width 3 and k = 4 the stride is 48
    // and the block starts at x = 16, y = 16, byte 784.
    const std::size_t stride = width * kCell;
    const std::size_t x0 = (k % width) * kCell, y0 = (k / width) * kCell;
    for (std::size_t y = 0; y < kCell; ++y)
        std::memcpy(tile.data() + y * kCell, indices.data() + (y0 + y) * stride + x0, kCell);
    return tile;
}

}  // namespace

// Draws a tile map as a tightly packed RGBA picture of width × height cells. Zero cells, and
// places the cell list does not reach, stay fully transparent.
std::expected<std::vector<std::uint8_t>, FormatError> render_dc_tilemap(
    const DcTilemap& tilemap, std::span<const std::vector<std::uint8_t>> pages) {
    const std::size_t width = tilemap.width, height = tilemap.height;
    const std::size_t stride = width * kCell * 4;
    std::vector<std::uint8_t> picture(stride * height * kCell, 0);
    for (std::size_t k = 0; k < tilemap.cells.size(); ++k) {
        const std::uint16_t c = tilemap.cells[k];
        // Zero means an empty cell, so the first cell of page 0 cannot be drawn.
        if (c == 0) continue;
        const std::size_t page = c >> 8;
        // The high byte is the page, the next four bits the row and the low four the column. For
        // 0x0123 that is page 1, row 2, column 3: 2 * 16 * 1024 + 3 * 64 = 32960.
        const std::size_t start = ((c >> 4) & 15u) * (kCell * kPageRow) + (c & 15u) * kCellRow;
        // Tests the end of the cell's last pixel row, which covers all sixteen. It runs before the
        // skip below, so a bad cell fails even when it lies beyond the picture.
        if (page >= pages.size() || start + (kCell - 1) * kPageRow + kCellRow > pages[page].size())
            return std::unexpected(FormatError::invalid(kCg1What, fmt::format("no cell {:#x}", c)));
        // A tile map may list more cells than width × height; they have nowhere to go.
        if (k >= width * height) continue;
        const std::uint8_t* from = pages[page].data() + start;
        std::uint8_t* to = picture.data() + (k / width) * kCell * stride + (k % width) * kCellRow;
        // Copies row by row because page and picture have different strides.
        for (std::size_t y = 0; y < kCell; ++y) std::memcpy(to + y * stride, from + y * kPageRow, kCellRow);
    }
    return picture;
}

// Errors in any input or in the map end the conversion; nothing partial is returned.
std::expected<DcSprites, FormatError> convert_dc_sprites(std::span<const std::uint8_t> tbl,
                                                         std::span<const std::uint8_t> cg1,
                                                         std::span<const std::uint8_t> cg2,
                                                         const DreamcastMap& map,
                                                         const PeImage& image) {
    auto tilemaps = read_dc_tbl_rom(tbl);
    if (!tilemaps) return std::unexpected(std::move(tilemaps.error()));
    auto art = CgArt::parse(cg2, "Dreamcast cg2.rom");
    if (!art) return std::unexpected(std::move(art.error()));
    auto textures = read_dc_cg1_rom(cg1);
    if (!textures) return std::unexpected(std::move(textures.error()));
    // Every page once, shared by every sprite drawn from it.
    std::vector<std::vector<std::uint8_t>> pages;
    pages.reserve(textures->size());
    for (const PvrTexture& t : *textures) pages.push_back(t.to_rgba());
    auto shared = art->tiles();
    if (!shared) return std::unexpected(std::move(shared.error()));
    // These tiles keep their positions at the front, so sprites that refer to them by number need
    // no renumbering.
    std::vector<CgTile> tiles = std::move(*shared);

    // Own palettes: runs of up to 8 consecutive ids share one palette cut from all their
    // pixels.
    std::vector<std::vector<std::uint16_t>> groups;
    // Grouping follows the order of the list: ids 5, 6, 7, 9 give {5, 6, 7} and {9}. A run of ten
    // splits into eight and two.
    for (std::uint16_t id : map.own_palette) {
        if (!groups.empty() && groups.back().size() < kMaxGroup && id == groups.back().back() + 1)
            groups.back().push_back(id);
        else
            groups.push_back({id});
    }
    ArtPalettes own;
    std::map<std::uint16_t, std::uint8_t> own_of;
    for (const std::vector<std::uint16_t>& group : groups) {
        ColourHistogram histogram;
        for (std::uint16_t id : group) {
            const auto dc = dc_sprite(map, id);
            if (!dc || *dc >= tilemaps->size())
                return std::unexpected(FormatError::invalid(
                    kMapWhat, fmt::format("sprite {:#x} has no Dreamcast art", id)));
            auto picture = render_dc_tilemap((*tilemaps)[*dc], pages);
            if (!picture) return std::unexpected(std::move(picture.error()));
            // Only pixels with alpha of at least 128 count, so transparent areas do not take up
            // palette colours.
            for (std::size_t p = 0; p < picture->size(); p += 4)
                if ((*picture)[p + 3] >= 128) ++histogram[{(*picture)[p], (*picture)[p + 1], (*picture)[p + 2]}];
        }
        if (own.palettes.size() >= kMaxOwnPalettes)
            return std::unexpected(FormatError::invalid(kSpritesWhat, "more than 128 own palettes"));
        // Taken before the push, so it is the index the new palette will have. The limit above
        // also keeps it within 8 bits.
        const auto number = static_cast<std::uint8_t>(own.palettes.size());
        own.palettes.push_back(median_cut_palette(histogram));
        for (std::uint16_t id : group) {
            // own_of serves the lookup in the sprite loop below, while own.entries goes into the
            // written archive.
            own_of[id] = number;
            own.entries.push_back({static_cast<std::int16_t>(id), number});
        }
    }

    // Tiles this step made, for sharing between sprites; CG2.ROM's own tiles are not among
    // them.
    std::unordered_map<CgTile, std::uint16_t, TileKey> made;
    std::vector<ArtEntry> entries;
    // PC ids come first, then the extra sprites: with 100 PC sprites, the first extra gets id 100.
    const std::size_t count = std::size_t{map.pc_sprites} + map.extra.size();
    entries.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        if (j >= kMaxTiles) return std::unexpected(too_many());
        // PC ids go through the map, whereas extras already hold Dreamcast numbers.
        const std::optional<std::uint16_t> dc =
            j < map.pc_sprites ? dc_sprite(map, static_cast<std::uint32_t>(j))
                               : std::optional<std::uint16_t>(map.extra[j - map.pc_sprites]);
        // An id with no Dreamcast counterpart gets an empty entry, so the ids after it keep their
        // positions.
        if (!dc) {
            entries.emplace_back();
            continue;
        }
        if (*dc >= tilemaps->size())
            return std::unexpected(FormatError::invalid(kTblWhat, fmt::format("no sprite {:#x}", *dc)));
        const DcTilemap& tm = (*tilemaps)[*dc];
        if (tm.flag != 0) {
            // Its cells already number shared tiles; nothing checks them.
            entries.push_back(ArtEntry{tm.cells, tm.width, tm.height});
            continue;
        }
        Palette palette{};
        // The limit check at the top of the loop ensures that j fits in 16 bits.
        const auto id = static_cast<std::uint16_t>(j);
        // An own palette takes precedence; otherwise the map must name the address of one in the
        // executable image. A sprite with neither is an error.
        if (const auto it = own_of.find(id); it != own_of.end()) {
            palette = own.palettes[it->second];
        } else {
            const MapQuantise* q = nullptr;
            // The first match wins if an id is listed more than once.
            for (const MapQuantise& m : map.quantise)
                if (m.id == id) {
                    q = &m;
                    break;
                }
            if (q == nullptr)
                return std::unexpected(FormatError::invalid(
                    kMapWhat, fmt::format("direct-colour sprite {:#x} has no palette", id)));
            auto bytes = image.bytes_at_va(q->palette_addr, sizeof(Palette));
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            auto read = read_palette(*bytes);
            if (!read) return std::unexpected(std::move(read.error()));
            palette = *read;
        }
        auto picture = render_dc_tilemap(tm, pages);
        if (!picture) return std::unexpected(std::move(picture.error()));
        const std::vector<std::uint8_t> indices = map_to_palette(*picture, palette);
        ArtEntry entry;
        entry.cols = tm.width;
        entry.rows = tm.height;
        const std::size_t cells = std::size_t{tm.width} * tm.height;
        entry.tiles.reserve(cells);
        for (std::size_t k = 0; k < cells; ++k) {
            const CgTile tile = block_of(indices, tm.width, k);
            // A block whose indices are all 0 is stored as tile number 0 and adds nothing to the
            // list.
            bool blank = true;
            for (std::uint8_t b : tile) blank = blank && b == 0;
            if (blank) {
                entry.tiles.push_back(0);
                continue;
            }
            // Checked before the number is taken, so the size is at most 65535 and the cast below
            // loses nothing.
            if (tiles.size() >= kMaxTiles) return std::unexpected(too_many());
            // Offers the next free number, which is kept only if the tile is new; a repeated tile
            // gets its earlier number. With 1000 tiles from CG2 the first new one is number 1000.
            const auto [it, added] = made.try_emplace(tile, static_cast<std::uint16_t>(tiles.size()));
            if (added) tiles.push_back(tile);
            entry.tiles.push_back(it->second);
        }
        entries.push_back(std::move(entry));
    }

    DcSprites out;
    out.tbl_rom = write_tbl_rom(entries);
    // Without own palettes the writer is given nullopt instead of an empty set. own is moved from
    // only after the emptiness test.
    out.cg_rom = write_cg_rom(tiles, own.entries.empty() ? std::nullopt : std::optional<ArtPalettes>(std::move(own)));
    return out;
}

}  // namespace vantrel::dreamcast
