#pragma once
// The HUD's fixed tables in the executable: the driver's-cab tables (CabHudTables), and the
// sprite-id tables, slot layout and per-stage station lists (HudTables). Both read the PC
// executable and the image converted from the Dreamcast release at the same addresses; for the
// converted image (PeImage::is_dreamcast) the cab tables take the station values and the
// first of the six pairs as fixed values, and the stack table from its stored words.
// The records hold the game's numbers range-tested and narrowed, and interpret nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/record_steps.hpp"

namespace vantrel {

// Addresses of the tables (PC executable).
namespace hud_va {
inline constexpr std::uint32_t slot_records = 0x464C18;  // 40-byte records; the layout from the fourth
inline constexpr std::uint32_t group_a = 0x464C22;
inline constexpr std::uint32_t group_b = 0x464C4A;
inline constexpr std::uint32_t group_c = 0x464C72;
inline constexpr std::uint32_t labels = 0x46594C;
inline constexpr std::uint32_t row_11 = 0x465588;
inline constexpr std::uint32_t pairs_30 = 0x466A20;
inline constexpr std::uint32_t rows_20_pointers = 0x48606C;
inline constexpr std::uint32_t station_values = 0x46645C;
inline constexpr std::uint32_t words_20 = 0x466CA8;
inline constexpr std::uint32_t row_7a = 0x465500;
inline constexpr std::uint32_t last_7a = 0x465518;
inline constexpr std::uint32_t row_7b = 0x465520;
inline constexpr std::uint32_t last_7b = 0x465538;
inline constexpr std::uint32_t row_32 = 0x465C8C;
inline constexpr std::uint32_t block_a = 0x466B10;
inline constexpr std::uint32_t block_b = 0x466B70;
inline constexpr std::uint32_t block_c = 0x466BD0;
// The two 16-byte records of each pair; the i32 at offset 4 of each is the value.
inline constexpr std::array<std::array<std::uint32_t, 2>, 6> pairs_6 = {{
    {0x466EC8, 0x466ED8}, {0x466EE8, 0x466EF8}, {0x47C9E8, 0x47C9F8},
    {0x47CA28, 0x47CA38}, {0x47CA48, 0x47CA58}, {0x463D78, 0x463D88},
}};

inline constexpr std::uint32_t mode_sizes_first = 0x48C1E0;
inline constexpr std::uint32_t mode_sizes_second = 0x48C1F0;
inline constexpr std::uint32_t slots = 0x464C90;
inline constexpr std::size_t slots_len = 1760;
inline constexpr std::uint32_t station_pairs = 0x4665C4;   // 93 × 8 bytes
inline constexpr std::uint32_t station_singles = 0x4668AC; // 93 × 4 bytes
inline constexpr std::uint32_t stage_station_pointers = 0x4860BC;
inline constexpr std::uint32_t segment_masks = 0x4676A0;
inline constexpr std::array<std::uint32_t, 4> rows_10 = {0x4653D4, 0x465370, 0x4653A8, 0x465540};
inline constexpr std::uint32_t row_11u = 0x46540C;
inline constexpr std::uint32_t row_6 = 0x46543C;
}  // namespace hud_va

inline constexpr std::size_t kHudStations = 93;  // station-name ids 0..92
inline constexpr std::size_t kHudStages = 20;
inline constexpr std::size_t kCabStackWords = 336;

struct CabHudTables {
    // Values 5-9 of the first three slot records; value 9 is each record's id.
    std::array<std::uint16_t, 5> group_a{};
    std::array<std::uint16_t, 5> group_b{};
    std::array<std::uint16_t, 5> group_c{};
    std::array<std::array<std::int16_t, 3>, 23> labels{};  // (a, b, c); d is not read
    std::array<std::int16_t, 11> row_11{};
    std::array<std::array<std::int16_t, 2>, 30> pairs_30{};
    std::vector<std::array<std::int16_t, 32>> rows_20;  // 20 rows, in pointer order
    std::array<std::int16_t, kHudStations> station_values{};
    std::array<std::int32_t, 20> words_20{};
    std::array<std::int16_t, 7> row_7a{};
    std::int16_t last_7a = 0;
    std::array<std::int16_t, 7> row_7b{};
    std::int16_t last_7b = 0;
    std::array<std::int16_t, 32> row_32{};
    std::array<std::int32_t, 16> block_a{};
    std::array<std::int32_t, 16> block_b{};
    std::array<std::int32_t, 16> block_c{};
    std::array<std::uint32_t, kCabStackWords> stack_words{};
    std::array<std::array<std::int16_t, 2>, 6> pairs_6{};

    bool operator==(const CabHudTables&) const = default;

    // A 32-bit value outside the 16-bit signed range fails as `Invalid` "cab HUD tables"
    // "value {:#x}"; the image's and the stack table's errors pass unchanged.
    static std::expected<CabHudTables, FormatError> load(const PeImage& image);
};

// One 40-byte record of a slot layout: four groups of five values (0-4, 5-9, 10-14, 15-19).
struct HudSlot {
    std::array<std::int16_t, 20> values{};
    std::int16_t id() const { return values[9]; }
    bool operator==(const HudSlot&) const = default;
};

struct HudTables {
    std::array<std::array<std::uint16_t, 2>, 4> mode_sizes{};  // (first[i], second[i])
    std::vector<HudSlot> slots;
    std::array<StationTriple, kHudStations> station_sprites{};  // by station-name id
    std::array<std::vector<std::uint16_t>, kHudStages> stage_stations;  // station-name ids
    std::array<std::uint8_t, 10> segment_masks{};
    std::array<std::array<std::uint16_t, 10>, 4> rows_10{};  // in the order of hud_va::rows_10
    std::array<std::uint16_t, 11> row_11u{};
    std::array<std::uint16_t, 6> row_6{};

    bool operator==(const HudTables&) const = default;

    // Failures are `Invalid` "HUD tables", read_hud_slots' errors or the image's, unchanged.
    static std::expected<HudTables, FormatError> load(const PeImage& image);
};

// The records before the first whose value 0 is -1. A record cut off by the slice's end is
// `Truncated` "HUD slot layout" at its first missing value; 256 records without the end
// record are `Invalid` "HUD slot layout".
std::expected<std::vector<HudSlot>, FormatError> read_hud_slots(std::span<const std::uint8_t> bytes);

// The first slot whose id (value 9) is `id`; nullptr when none is.
const HudSlot* find_hud_slot(std::span<const HudSlot> slots, std::int16_t id);

}  // namespace vantrel
