#pragma once
// The driving HUD's sprites in the twelve groups of the contact sheets, built from the game's
// sprite art, its HUD tables and its start-up palettes; and the same sprite building over a
// layer dump's palettes for the frame recomposition.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hud_upscale/sprite_methods.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/tbl_rom.hpp"

namespace vantrel::tools::hud_upscale {

// Everything the sprites are built from. `art` borrows `cg_bytes`, so the record moves but
// never copies.
struct HudArt {
    std::vector<std::uint8_t> cg_bytes;
    CgArt art;
    std::vector<ArtEntry> entries;  // tbl.rom; the position is the tbl id
    HudTables hud;
    CabHudTables cab;
    std::map<std::uint8_t, Palette> palettes;  // the start-up palettes by number

    HudArt() = default;
    HudArt(HudArt&&) = default;
    HudArt& operator=(HudArt&&) = default;
    HudArt(const HudArt&) = delete;
    HudArt& operator=(const HudArt&) = delete;

    // Takes the bytes of cg.rom and parses them.
    std::expected<void, Error> set_art(std::vector<std::uint8_t> bytes);
    // A later record of the same number replaces an earlier one.
    void set_palettes(std::span<const SlotPalette> rows);
};

// Entries 219 to 239 of the speedometer's 7-segment sprite lit (green) or unlit (grey) so
// that it reads 1, 2, 3 from the digits' segment masks.
struct SegmentPatch {
    std::array<std::uint8_t, 10> masks{};
};
// Entries 80 to 95 of the route board: table B's colours 0-2, then table A's 3-15.
struct RouteBoardPatch {
    std::array<std::int32_t, 16> a{};
    std::array<std::int32_t, 16> b{};
};
using PalettePatch = std::variant<SegmentPatch, RouteBoardPatch>;
void apply_patch(Palette& palette, const PalettePatch& patch);

struct TileRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // in cells; < 1 as the rules say
};
struct TilemapImage {
    std::vector<std::uint8_t> indices;
    std::uint32_t width = 0, height = 0;
};
// The rectangle's cells of the tile map (16 × 16 pixels each); cells outside the map and
// tiles that do not decode stay index 0.
TilemapImage tilemap_image(const ArtEntry& entry, const CgArt& art, const TileRect& rect);

// The whole tile map with a start-up palette (patched), cropped to its visible pixels.
std::expected<IndexedSprite, Error> hud_sprite(const HudArt& art, std::uint32_t tbl, std::uint8_t palette,
                                               const std::optional<PalettePatch>& patch = std::nullopt);

// A layer dump's slot: its cut of the tile map with the dump's palette, uncropped.
std::expected<IndexedSprite, Error> dump_slot_sprite(const HudArt& art,
                                                     const std::map<std::uint8_t, Palette>& dump_palettes,
                                                     std::uint32_t tbl, std::uint8_t palette, const TileRect& rect);

struct SpriteGroup {
    std::string name;
    std::vector<IndexedSprite> sprites;
};

// The twelve groups in sheet order, or the first error met in building order.
std::expected<std::vector<SpriteGroup>, Error> hud_sprite_groups(const HudArt& art);

// Where the named group's first sprite stands in the flat list of all sprites; 0 for no group.
std::size_t group_start(std::span<const SpriteGroup> groups, std::string_view name);

}  // namespace vantrel::tools::hud_upscale
