#pragma once
// Which Dreamcast sprite is which PC sprite. The two releases number their sprites differently
// but keep almost the same order, and many Dreamcast sprites are drawn in direct colour, so
// every sprite of both becomes a picture, pictures are scored by likeness, and the two lists
// are aligned in order by a banded dynamic programme.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/tbl_rom.hpp"

namespace vantrel::tools {

// Exactly one of `indexed` and `rgba` is present; either covers cols × 16 by rows × 16 pixels.
struct SpritePicture {
    std::optional<std::vector<std::uint8_t>> indexed;  // palette indices, row-major
    std::optional<std::vector<std::uint8_t>> rgba;     // R, G, B, A per pixel, row-major
    std::uint8_t cols = 0;
    std::uint8_t rows = 0;
};

// Only pairs this many places apart or closer are compared.
inline constexpr std::size_t kAlignmentBand = 160;

// For each PC picture: the Dreamcast picture it matches and how alike the two are.
using SpriteAlignment = std::vector<std::optional<std::pair<std::size_t, double>>>;

// One picture per PC art entry.
std::expected<std::vector<SpritePicture>, Error> pc_sprite_pictures(std::span<const ArtEntry> entries,
                                                                    const CgArt& art);
// One picture per Dreamcast tile map: flagged maps index the `cg2` tiles, the others are drawn
// from the cg1 pages (RGBA8, 256 pixels wide). A cell on a missing page fails "cg1 cell {:#x}".
std::expected<std::vector<SpritePicture>, Error> dc_sprite_pictures(
    std::span<const DcTilemap> tilemaps, const CgArt& cg2, std::span<const std::vector<std::uint8_t>> pages);

// Defined only for pictures of the same size (none otherwise): identical indices when both are
// indexed, else agreement on opacity, as a share of the pixels; 1.0 for an empty picture.
std::optional<double> sprite_similarity(const SpritePicture& pc, const SpritePicture& dc);

SpriteAlignment align_sprites(std::span<const SpritePicture> pc, std::span<const SpritePicture> dc);

// The map's `pc_sprites`, `sprites` and `extra` from an alignment of `pc_count` PC pictures
// with `dc_count` Dreamcast ones. A number beyond 16 bits fails.
std::expected<void, Error> fill_sprite_lines(const SpriteAlignment& alignment, std::size_t dc_count,
                                             dreamcast::DreamcastMap& map);

// Matches of similarity exactly 1.0 whose Dreamcast map is flagged.
std::size_t count_identical_sprites(const SpriteAlignment& alignment, std::span<const DcTilemap> dc);

void print_sprite_report(const SpriteAlignment& alignment, std::span<const SpritePicture> pc,
                         std::span<const DcTilemap> dc, std::ostream& out);

}  // namespace vantrel::tools
