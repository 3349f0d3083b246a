#pragma once
// The sprite art of `cg.rom`: a table of tile offsets and the 16 × 16 tiles of palette indices
// it points at, the art-palette trailer a converted file carries, and the palettes of the
// executable.
//
// File (little-endian): u32 tile count N, N u32 tile offsets from the start of the file, the
// tile records; then optionally the trailer, its u32 length S and the magic "VTRARTPL".
// Tile record: type 1 (RLE runs) or 2 (an LZ stream), then the encoded 256 index bytes.
// Trailer: u32 palette count P, P palettes of 256 u32 colours, u32 entry count E, E entries of
// (i16 art entry number, u8 palette byte, one zero byte).
//
// A colour is a u32 whose bytes are B, R, G and one ignored byte, B lowest; index 0 is
// transparent wherever a palette is applied.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/tbl_rom.hpp"

namespace vantrel {

class PeImage;

// 256 palette indices, 16 rows of 16, row 0 first.
using CgTile = std::array<std::uint8_t, 256>;
// 256 colours, B, R, G from the lowest byte.
using Palette = std::array<std::uint32_t, 256>;

// Borrows the file bytes.
struct CgArt {
    std::vector<std::size_t> offsets;  // one per tile, from the start of the file
    std::span<const std::uint8_t> data;
    // The file's name in the errors: the Dreamcast keeps its shared tiles in the same form in
    // CG2.ROM, whose damage must not be reported as the PC file's.
    const char* what = "cg.rom";

    // `what` is a string literal (FormatError keeps the pointer).
    static std::expected<CgArt, FormatError> parse(std::span<const std::uint8_t> bytes, const char* what = "cg.rom");

    std::size_t tile_count() const { return offsets.size(); }
    // Tile `index`, decoded from its offset to the end of the file.
    std::expected<CgTile, FormatError> tile(std::size_t index) const;
    // Every tile in index order; the first one that does not decode ends the list with its error.
    std::expected<std::vector<CgTile>, FormatError> tiles() const;
    // The index picture of one art entry: cols × 16 by rows × 16, row-major. Only the first
    // cols × rows ids are drawn; id 0 leaves its tile 0.
    std::expected<std::vector<std::uint8_t>, FormatError> to_image(const ArtEntry& entry) const;
};

// Decodes the tile record that starts at `bytes` (its type byte first).
std::expected<CgTile, FormatError> decode_cg_tile(std::span<const std::uint8_t> bytes);
// The type-1 (RLE) record of one tile; the only form this system writes.
std::vector<std::uint8_t> encode_cg_tile(const CgTile& tile);

struct ArtPaletteEntry {
    std::int16_t tbl = 0;      // art entry number
    std::uint8_t palette = 0;  // bits 0-6 a palette of the trailer, bit 7 a flag; as stored
    bool operator==(const ArtPaletteEntry&) const = default;
};

struct ArtPalettes {
    std::vector<Palette> palettes;
    std::vector<ArtPaletteEntry> entries;

    // The trailer at the end of the art's bytes, or none when the file has none.
    static std::expected<std::optional<ArtPalettes>, FormatError> read(const CgArt& art);
    bool operator==(const ArtPalettes&) const = default;
};

// A complete cg.rom of `tiles`, each written as RLE, with the trailer when `palettes` is given.
std::vector<std::uint8_t> write_cg_rom(std::span<const CgTile> tiles,
                                       const std::optional<ArtPalettes>& palettes);

// 256 little-endian colours from the start of `bytes` (at least 1024 of them).
std::expected<Palette, FormatError> read_palette(std::span<const std::uint8_t> bytes);

// The fixed palettes of the PC executable: the sprite layer's palette slot and the virtual
// address of its 1024 bytes.
struct ExePaletteRow {
    std::uint8_t slot;
    std::uint32_t va;
};
inline constexpr std::array<ExePaletteRow, 19> EXE_PALETTES = {{
    {1, 0x4636C0},  {4, 0x488290},  {5, 0x489E90},  {6, 0x48A290},  {7, 0x489290},
    {8, 0x487E90},  {9, 0x487A90},  {10, 0x48AA90}, {11, 0x488E90}, {12, 0x487690},
    {13, 0x489690}, {14, 0x489A90}, {15, 0x488690}, {16, 0x488A90}, {17, 0x48A690},
    {18, 0x463740}, {24, 0x48AE90}, {25, 0x48B290}, {26, 0x48B690},
}};

struct SlotPalette {
    std::uint8_t slot = 0;
    Palette colours{};
    bool operator==(const SlotPalette&) const = default;
};

// Every row of EXE_PALETTES in table order; the first row that cannot be read ends the read
// with its error unchanged.
std::expected<std::vector<SlotPalette>, FormatError> read_exe_palettes(const PeImage& exe);

// Four bytes R, G, B, A per index; index 0 is (0, 0, 0, 0), any other is opaque.
std::vector<std::uint8_t> indexed_to_rgba(const Palette& palette,
                                          std::span<const std::uint8_t> pixels);

}  // namespace vantrel
