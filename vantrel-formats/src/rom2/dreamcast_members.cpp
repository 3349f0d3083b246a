/*
 * Unpacks two Dreamcast archives, one into tile maps and the other into textures. Both readers
 * split the input with Rom2::parse, convert the entries in archive order and give up at the first
 * error, so a position in the result is also the entry's number in the archive. pvr_rgba_at takes
 * such a position and converts that one texture.
 */
#include "vantrel/formats/rom2.hpp"

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel {

namespace {

constexpr const char* kTblWhat = "Dreamcast tbl.rom";
constexpr const char* kCg1What = "Dreamcast cg1.rom";
// Every cell page of CG1.ROM is a 256 × 256 texture.
constexpr std::uint16_t kCg1PageWidth = 256;

std::expected<DcTilemap, FormatError> parse_dc_tilemap(std::span<const std::uint8_t> member) {
    if (member.size() < 2)
        return std::unexpected(FormatError::invalid(kTblWhat, "entry shorter than 2 bytes"));
    DcTilemap map;
    // The first byte carries the flag in its top bit and the width in the other seven: 0x94 is
    // flag 1 and width 20.
    map.flag = static_cast<std::uint8_t>(member[0] >> 7);
    map.width = static_cast<std::uint8_t>(member[0] & 0x7F);
    map.height = member[1];
    const std::size_t cells = std::size_t{map.width} * map.height;
    // The size must match exactly, with no trailing bytes: a 20x15 map has 300 cells and needs 602
    // bytes. This also keeps the cell reads below inside the member.
    if (member.size() != 2 + 2 * cells)
        return std::unexpected(FormatError::invalid(
            kTblWhat, fmt::format("size {} for {}x{}", member.size(), map.width, map.height)));
    map.cells.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) map.cells[i] = load_le16(member.data() + 2 + 2 * i);
    return map;
}

}  // namespace

std::expected<std::vector<DcTilemap>, FormatError> read_dc_tbl_rom(
    std::span<const std::uint8_t> bytes) {
    auto rom = Rom2::parse(bytes);
    if (!rom) return std::unexpected(std::move(rom.error()));
    std::vector<DcTilemap> out;
    out.reserve(rom->count());
    for (std::size_t i = 0; i < rom->count(); ++i) {
        // entry is empty only for an index beyond the entry table, so the loop bound is what makes
        // the dereference valid.
        auto map = parse_dc_tilemap(*rom->entry(i));
        if (!map) return std::unexpected(std::move(map.error()));
        out.push_back(std::move(*map));
    }
    return out;
}

std::expected<std::vector<PvrTexture>, FormatError> read_dc_cg1_rom(
    std::span<const std::uint8_t> bytes) {
    auto rom = Rom2::parse(bytes);
    if (!rom) return std::unexpected(std::move(rom.error()));
    std::vector<PvrTexture> out;
    out.reserve(rom->count());
    for (std::size_t i = 0; i < rom->count(); ++i) {
        auto tex = PvrTexture::parse(*rom->entry(i));
        if (!tex) return std::unexpected(std::move(tex.error()));
        out.push_back(*tex);
    }
    // Every texture parses before any width is looked at.
    for (const PvrTexture& t : out)
        if (t.width != kCg1PageWidth)
            return std::unexpected(
                FormatError::invalid(kCg1What, fmt::format("a {}² texture", t.width)));
    return out;
}

std::optional<std::vector<std::uint8_t>> pvr_rgba_at(std::span<const PvrTexture> textures,
                                                     std::size_t index) {
    if (index >= textures.size()) return std::nullopt;
    return textures[index].to_rgba();
}

}  // namespace vantrel
