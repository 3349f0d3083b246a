#pragma once
// `tbl.rom`: the source game's art entries, each a small map of the `cg.rom` tiles that make up
// one sprite picture. The file is a ROM2 archive; a member's position is the entry's number.
//
// Member (little-endian): u8 cols, u8 rows, then cols × rows u16 tile ids row by row, and
// nothing after them.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

struct ArtEntry {
    std::vector<std::uint16_t> tiles;  // row-major; 0 is an empty tile, else a cg.rom tile index
    std::uint8_t cols = 0;             // in 16-pixel tiles
    std::uint8_t rows = 0;

    static std::expected<ArtEntry, FormatError> parse(std::span<const std::uint8_t> member);
    bool operator==(const ArtEntry&) const = default;
};

// Every member in archive order; the first one that does not parse ends the read with its error.
std::expected<std::vector<ArtEntry>, FormatError> read_tbl_rom(std::span<const std::uint8_t> bytes);
// The entries as they stand: the tile count is not checked against cols × rows.
std::vector<std::uint8_t> write_tbl_rom(std::span<const ArtEntry> entries);

}  // namespace vantrel
