#pragma once
// The PC sprite art (tbl.rom and cg.rom) built from the Dreamcast TBL.ROM, CG1.ROM and
// CG2.ROM: sprites renumbered into PC order, tile maps over shared CG2.ROM tiles copied, and
// every direct-colour sprite re-drawn into new 16 × 16 index tiles through a palette of the
// PC executable or an own palette that travels in cg.rom's art-palette trailer.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/rom2.hpp"

namespace vantrel {
class PeImage;
}

namespace vantrel::dreamcast {

// The sprite layer holds 128 art palettes, and bit 7 of a trailer entry's palette byte is a
// flag of the sprite bank: an own palette numbered 128 or more cannot be told apart.
inline constexpr std::size_t kMaxOwnPalettes = 128;

struct DcSprites {
    std::vector<std::uint8_t> tbl_rom;
    std::vector<std::uint8_t> cg_rom;
};

// `image` is the PC-layout executable that map_dreamcast_exe built; the `quantise` palettes
// are read from it. Writes nothing; the first failure is returned.
std::expected<DcSprites, FormatError> convert_dc_sprites(std::span<const std::uint8_t> tbl,
                                                         std::span<const std::uint8_t> cg1,
                                                         std::span<const std::uint8_t> cg2,
                                                         const DreamcastMap& map,
                                                         const PeImage& image);

// One tile map drawn from RGBA8 pages 256 pixels wide: (width × 16) × (height × 16) pixels,
// row-major, 4 bytes a pixel; cell 0 stays transparent, cell c is the 16 × 16 block at
// column (c & 15) and row ((c >> 4) & 15) of page c >> 8. Fails `Invalid` "Dreamcast cg1.rom"
// "no cell {:#x}" for a cell on a missing page or outside its page.
std::expected<std::vector<std::uint8_t>, FormatError> render_dc_tilemap(
    const DcTilemap& tilemap, std::span<const std::vector<std::uint8_t>> pages);

}  // namespace vantrel::dreamcast
