#pragma once
// The record shapes the front-end layout tables of the executable share (sprite cells,
// placement rows, dialogs) and their readers. Every reader goes through PeImage with the
// caller's table label, so a damaged table is named in the message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel::front {

inline constexpr const char* kScreenTablesLabel = "screen tables";

// Six bytes: the art entry, then the tile window in the sprite layer's rectangle order.
struct SpriteCell {
    std::int16_t sprite = 0;
    std::uint8_t col = 0, row = 0, cols = 0, rows = 0;
    bool operator==(const SpriteCell&) const = default;
};

// Ten bytes. x = -1 ends a list; a negative slot is skipped when the rows are applied.
struct PlacementRow {
    std::int16_t x = 0, y = 0;
    std::uint16_t layer = 0, palette = 0;
    std::int16_t slot = 0;
    bool operator==(const PlacementRow&) const = default;
};

// A 12-byte record and the item bytes it points at (indices into the dialog cells).
struct Dialog {
    std::uint16_t sprite = 0;
    std::uint8_t title = 0;  // 0x80 and above: no title
    std::uint8_t title_y = 0;
    std::uint8_t layout_a = 0, layout_b = 0, layout_c = 0;
    std::vector<std::uint8_t> items;
    bool operator==(const Dialog&) const = default;
};

// The one wording of every failed i32 → i16 narrowing of these tables.
FormatError narrowing_error(const char* what, std::int64_t value);
std::expected<std::int16_t, FormatError> narrow_i16(const char* what, std::int64_t value);

SpriteCell sprite_cell_from(std::span<const std::uint8_t, 6> bytes);
PlacementRow placement_row_from(std::span<const std::uint8_t, 10> bytes);

std::expected<SpriteCell, FormatError> read_sprite_cell(const PeImage& image, std::uint32_t va, const char* what);
// `count` cells one after another from `va`.
std::expected<std::vector<SpriteCell>, FormatError> read_sprite_cells(const PeImage& image, std::uint32_t va,
                                                                      std::size_t count, const char* what);
// `count` rows one after another from `va`, none of them an end mark.
std::expected<std::vector<PlacementRow>, FormatError> read_placement_rows(const PeImage& image, std::uint32_t va,
                                                                          std::size_t count, const char* what);

// The i32 at offset 4 of the 16-byte record at `va`, narrowed.
std::expected<std::int16_t, FormatError> read_record_value(const PeImage& image, std::uint32_t va, const char* what);
// `count` i32 from `va`, each narrowed.
std::expected<std::vector<std::int16_t>, FormatError> read_narrowed_words(const PeImage& image, std::uint32_t va,
                                                                          std::size_t count, const char* what);

// Reads max_rows × 10 bytes at `va` (label "screen tables") and keeps the rows before the first
// whose x is -1; max_rows rows without one fail "placement list at {va} has no terminator".
std::expected<std::vector<PlacementRow>, FormatError> read_layout_rows(const PeImage& image, std::uint32_t va,
                                                                       std::size_t max_rows);

// The second placement row (bytes 10 to 19) of every 40-byte record of the slot layout in the
// `len` bytes at `va`, read without a label and cut by read_hud_slots.
std::expected<std::vector<PlacementRow>, FormatError> read_layout_second_rows(const PeImage& image,
                                                                              std::uint32_t va, std::size_t len);

// 1 to 8 items, else "dialog at {va}: {count} items"; the items' failure is wrapped in
// "dialog items at {address}".
std::expected<Dialog, Error> read_dialog(const PeImage& image, std::uint32_t va);

}  // namespace vantrel::front
