#pragma once
// The sprite art of `cg.rom`: a table of tile offsets and the 16 × 16 tiles of palette indices
// it points at.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// 256 palette indices, 16 rows of 16, row 0 first.
using CgTile = std::array<std::uint8_t, 256>;

// Borrows the file bytes.
struct CgArt {
    std::vector<std::size_t> offsets;  // one per tile, from the start of the file
    std::span<const std::uint8_t> data;

    static std::expected<CgArt, FormatError> parse(std::span<const std::uint8_t> bytes);

    std::size_t tile_count() const { return offsets.size(); }
    // Tile `index`, decoded from its offset to the end of the file.
    std::expected<CgTile, FormatError> tile(std::size_t index) const;
    // Every tile in index order; the first one that does not decode ends the list with its error.
    std::expected<std::vector<CgTile>, FormatError> tiles() const;
};

// Decodes the tile record that starts at `bytes` (its type byte first).
std::expected<CgTile, FormatError> decode_cg_tile(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
