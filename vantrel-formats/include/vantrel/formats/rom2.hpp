#pragma once
// ROM2 archives: a small header, a table of (offset, length) pairs and the members' bytes.
// `effect.rom`, `bgm.rom`, `tbl.rom`, the parts files and the Dreamcast CG1.ROM and TBL.ROM
// all use this container.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pvr_texture.hpp"

namespace vantrel {

struct Rom2Entry {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    bool operator==(const Rom2Entry&) const = default;
};

// Borrows the file bytes: the caller keeps them alive as long as the archive and its members.
class Rom2 {
public:
    static std::expected<Rom2, FormatError> parse(std::span<const std::uint8_t> bytes);

    // The archive holding `members` in order, each placed directly after the previous one.
    static std::vector<std::uint8_t> write(std::span<const std::span<const std::uint8_t>> members);
    static std::vector<std::uint8_t> write(std::span<const std::vector<std::uint8_t>> members);

    // The member's bytes, or none when `index` is not below the member count.
    std::optional<std::span<const std::uint8_t>> entry(std::size_t index) const;
    std::size_t count() const { return entries.size(); }

    std::vector<Rom2Entry> entries;
    std::span<const std::uint8_t> data;
};

// One member of the Dreamcast TBL.ROM: a tile map of `width` × `height` cells.
struct DcTilemap {
    std::vector<std::uint16_t> cells;  // row by row
    std::uint8_t flag = 0;             // 0 or 1: the top bit of the first byte
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    bool operator==(const DcTilemap&) const = default;
};

std::expected<std::vector<DcTilemap>, FormatError> read_dc_tbl_rom(
    std::span<const std::uint8_t> bytes);

// Every member of the Dreamcast CG1.ROM as a texture; each one must be 256 texels wide. The
// textures borrow `bytes`.
std::expected<std::vector<PvrTexture>, FormatError> read_dc_cg1_rom(
    std::span<const std::uint8_t> bytes);

// The RGBA8 picture of texture `index`, or none past the end of the list.
std::optional<std::vector<std::uint8_t>> pvr_rgba_at(std::span<const PvrTexture> textures,
                                                     std::size_t index);

}  // namespace vantrel
