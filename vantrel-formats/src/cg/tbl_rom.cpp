/*
 * Converts between a tbl.rom archive and a list of tilemaps. The Rom2 container supplies the
 * members, and ArtEntry::parse decodes each as a column byte, a row byte and little-endian 16-bit
 * tile ids. Reading and writing keep the member order, so an entry's index stays the same both
 * ways.
 */
#include "vantrel/formats/tbl_rom.hpp"

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/rom2.hpp"

namespace vantrel {

namespace {

constexpr const char* kWhat = "tbl.rom tilemap";

}  // namespace

std::expected<ArtEntry, FormatError> ArtEntry::parse(std::span<const std::uint8_t> member) {
    const Reader r(member, kWhat);
    auto cols = r.u8_at(0);
    if (!cols) return std::unexpected(std::move(cols.error()));
    auto rows = r.u8_at(1);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // At most 255 * 255 = 65025 ids. A zero dimension gives no ids, and a 2-byte member is then
    // valid.
    const std::uint64_t count = std::uint64_t{*cols} * *rows;
    auto ids = r.slice_at(2, 2 * count);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // slice_at has ruled out a short member; this rules out a long one. A 2x3 map must be exactly
    // 2 + 12 = 14 bytes.
    if (member.size() > 2 + 2 * count)
        return std::unexpected(FormatError::invalid(
            kWhat, fmt::format("size {} for {}x{}", member.size(), *cols, *rows)));
    ArtEntry entry;
    entry.cols = *cols;
    entry.rows = *rows;
    entry.tiles.resize(count);
    for (std::size_t i = 0; i < count; ++i) entry.tiles[i] = load_le16(ids->data() + 2 * i);
    return entry;
}

std::expected<std::vector<ArtEntry>, FormatError> read_tbl_rom(
    std::span<const std::uint8_t> bytes) {
    auto rom = Rom2::parse(bytes);
    if (!rom) return std::unexpected(std::move(rom.error()));
    std::vector<ArtEntry> out;
    out.reserve(rom->count());
    for (std::size_t i = 0; i < rom->count(); ++i) {
        auto entry = ArtEntry::parse(*rom->entry(i));
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.push_back(std::move(*entry));
    }
    return out;
}

// Ids are written as they stand, so tiles.size() must equal cols * rows for parse to accept the
// member again.
std::vector<std::uint8_t> write_tbl_rom(std::span<const ArtEntry> entries) {
    std::vector<std::vector<std::uint8_t>> members;
    members.reserve(entries.size());
    for (const ArtEntry& e : entries) {
        std::vector<std::uint8_t>& m = members.emplace_back();
        m.reserve(2 + 2 * e.tiles.size());
        m.push_back(e.cols);
        m.push_back(e.rows);
        for (std::uint16_t id : e.tiles) append_le16(m, id);
    }
    return Rom2::write(std::span<const std::vector<std::uint8_t>>(members));
}

}  // namespace vantrel
