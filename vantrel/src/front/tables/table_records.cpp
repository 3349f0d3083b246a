/*
 * Decodes the small little-endian records that the table loaders share: 6-byte sprite cells,
 * 10-byte placement rows, 16-byte value records and 12-byte dialog headers. The readers request a
 * byte range from the image, decode it and return owned values or an error. Lists come in two
 * kinds, those with a known count and those that run until a row with x of -1. The 32-bit values
 * read here pass through narrow_i16 before they are stored in 16 bits, so an oversized number
 * becomes an error instead of being cut.
 */
#include "vantrel/front/table_records.hpp"

#include <limits>

#include <fmt/format.h>

#include "vantrel/formats/hud_tables.hpp"

namespace vantrel::front {

FormatError narrowing_error(const char* what, std::int64_t value) {
    return FormatError::invalid(what, fmt::format("value {} out of range", value));
}

// Accepts -32768 to 32767, so -1 passes and 40000 is refused. The 64-bit parameter lets the range
// test see the full value before the cast.
std::expected<std::int16_t, FormatError> narrow_i16(const char* what, std::int64_t value) {
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
        return std::unexpected(narrowing_error(what, value));
    return static_cast<std::int16_t>(value);
}

// The first two bytes form a signed id and the other four are copied unchanged: 01 05 starts a
// cell with sprite 1281. The fixed-size span makes the length part of the type, so these reads
// need no check.
SpriteCell sprite_cell_from(std::span<const std::uint8_t, 6> b) {
    return {static_cast<std::int16_t>(load_le16(b.data())), b[2], b[3], b[4], b[5]};
}

// Words one, two and five are signed, three and four unsigned. The signed reading matters for x,
// since FF FF has to become -1 for read_layout_rows to see the end of a list.
PlacementRow placement_row_from(std::span<const std::uint8_t, 10> b) {
    return {static_cast<std::int16_t>(load_le16(b.data())), static_cast<std::int16_t>(load_le16(b.data() + 2)),
            load_le16(b.data() + 4), load_le16(b.data() + 6), static_cast<std::int16_t>(load_le16(b.data() + 8))};
}

// The request covers 6 * count bytes, which keeps each 6-byte slice in the loop within the
// returned data.
std::expected<std::vector<SpriteCell>, FormatError> read_sprite_cells(const PeImage& image, std::uint32_t va,
                                                                      std::size_t count, const char* what) {
    auto r = image.table_at_va(va, 6 * count, what);
    if (!r) return std::unexpected(r.error());
    std::vector<SpriteCell> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(sprite_cell_from(r->data().subspan(6 * i).first<6>()));
    return out;
}

std::expected<SpriteCell, FormatError> read_sprite_cell(const PeImage& image, std::uint32_t va, const char* what) {
    auto cells = read_sprite_cells(image, va, 1, what);
    if (!cells) return std::unexpected(cells.error());
    return cells->front();
}

std::expected<std::vector<PlacementRow>, FormatError> read_placement_rows(const PeImage& image, std::uint32_t va,
                                                                          std::size_t count, const char* what) {
    auto r = image.table_at_va(va, 10 * count, what);
    if (!r) return std::unexpected(r.error());
    std::vector<PlacementRow> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(placement_row_from(r->data().subspan(10 * i).first<10>()));
    return out;
}

// A record is requested as 16 bytes although only the signed 32-bit value at offset 4 is used.
std::expected<std::int16_t, FormatError> read_record_value(const PeImage& image, std::uint32_t va,
                                                           const char* what) {
    auto r = image.table_at_va(va, 16, what);
    if (!r) return std::unexpected(r.error());
    auto v = r->i32_at(4);
    if (!v) return std::unexpected(v.error());
    return narrow_i16(what, *v);
}

std::expected<std::vector<std::int16_t>, FormatError> read_narrowed_words(const PeImage& image, std::uint32_t va,
                                                                          std::size_t count, const char* what) {
    auto r = image.table_at_va(va, 4 * count, what);
    if (!r) return std::unexpected(r.error());
    std::vector<std::int16_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The cast to signed keeps negatives: FE FF FF FF becomes -2, not a large positive number
        // that narrow_i16 would refuse.
        auto v = narrow_i16(what, static_cast<std::int32_t>(load_le32(r->data().data() + 4 * i)));
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
    }
    return out;
}

// Requests room for max_rows at once, then stops at the first row whose x is -1. That row is not
// returned, so at most max_rows - 1 rows come back, and a terminator in first place gives an empty
// list.
std::expected<std::vector<PlacementRow>, FormatError> read_layout_rows(const PeImage& image, std::uint32_t va,
                                                                       std::size_t max_rows) {
    auto r = image.table_at_va(va, 10 * max_rows, kScreenTablesLabel);
    if (!r) return std::unexpected(r.error());
    std::vector<PlacementRow> out;
    for (std::size_t i = 0; i < max_rows; ++i) {
        const PlacementRow row = placement_row_from(r->data().subspan(10 * i).first<10>());
        if (row.x == -1) return out;
        out.push_back(row);
    }
    // Reached only when none of the max_rows rows was a terminator; the rows gathered so far are
    // dropped.
    return std::unexpected(
        FormatError::invalid(kScreenTablesLabel, fmt::format("placement list at {:#x} has no terminator", va)));
}

// len counts bytes. read_hud_slots splits them into slots, and values 5 to 9 of each slot become
// one placement row; values 0 to 4 are ignored.
std::expected<std::vector<PlacementRow>, FormatError> read_layout_second_rows(const PeImage& image,
                                                                              std::uint32_t va, std::size_t len) {
    auto bytes = image.bytes_at_va(va, len);
    if (!bytes) return std::unexpected(bytes.error());
    auto slots = read_hud_slots(*bytes);
    if (!slots) return std::unexpected(slots.error());
    std::vector<PlacementRow> out;
    out.reserve(slots->size());
    // Values 7 and 8 are stored unsigned, so -1 becomes 65535. The casts are required, because a
    // braced initializer does not allow an implicit signed-to-unsigned conversion.
    for (const HudSlot& s : *slots)
        out.push_back({s.values[5], s.values[6], static_cast<std::uint16_t>(s.values[7]),
                       static_cast<std::uint16_t>(s.values[8]), s.values[9]});
    return out;
}

// Reads the header first, then follows the address in bytes 8 to 11 to the item bytes, whose
// number is in byte 7.
std::expected<Dialog, Error> read_dialog(const PeImage& image, std::uint32_t va) {
    auto r = image.table_at_va(va, 12, kScreenTablesLabel);
    if (!r) return std::unexpected(Error(r.error()));
    const std::span<const std::uint8_t> b = r->data();
    const std::uint8_t count = b[7];
    // Checked before the item address is used, so each dialog returned has between one and eight
    // items.
    if (count == 0 || count > 8)
        return std::unexpected(Error(
            FormatError::invalid(kScreenTablesLabel, fmt::format("dialog at {:#x}: {} items", va, count))));
    const std::uint32_t items_va = load_le32(b.data() + 8);
    auto items = image.table_at_va(items_va, count, kScreenTablesLabel);
    // The added context names the item address, which separates a bad pointer from a bad header.
    if (!items) return std::unexpected(Error(items.error()).context(fmt::format("dialog items at {:#x}", items_va)));
    Dialog d;
    d.sprite = load_le16(b.data());
    d.title = b[2];
    d.title_y = b[3];
    d.layout_a = b[4];
    d.layout_b = b[5];
    d.layout_c = b[6];
    // The items are copied, so the dialog does not depend on the image data afterwards.
    d.items.assign(items->data().begin(), items->data().end());
    return d;
}

}  // namespace vantrel::front
