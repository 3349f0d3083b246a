#pragma once
// The front-end layout data the game takes from the executable and lends to its screens: the
// message dialogs and their glyph cells, the station result's placements, the report card,
// digit words, single values and the ranking tables. Loaded once; a failed load stops the game.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/table_records.hpp"
#include "vantrel/front/ranking_tables.hpp"

namespace vantrel::front {

namespace screen_va {
inline constexpr std::uint32_t lead_values = 0x4654EC;
inline constexpr std::uint32_t dialog_cells = 0x48BBB0;
inline constexpr std::uint32_t value_a = 0x48C1E0;
inline constexpr std::uint32_t value_b = 0x48C1F0;
inline constexpr std::uint32_t origin_x = 0x463D78;
inline constexpr std::uint32_t origin_y = 0x463D88;
inline constexpr std::uint32_t placements_a = 0x464298;
inline constexpr std::uint32_t placements_b = 0x4646A8;
inline constexpr std::size_t placements_len = 1040;
inline constexpr std::uint32_t report_card_layout = 0x464AB8;
inline constexpr std::size_t report_card_max_rows = 48;
inline constexpr std::size_t report_card_min_rows = 34;
inline constexpr std::uint32_t words_a = 0x4653D4;
inline constexpr std::uint32_t words_b = 0x465458;
inline constexpr std::array<std::uint32_t, 6> single_values{0x466EE8, 0x466EF8, 0x466F48,
                                                            0x466F58, 0x467680, 0x467690};
inline constexpr std::array<std::uint32_t, 4> dialogs{0x47C810, 0x47C820, 0x47C830, 0x47C858};
}  // namespace screen_va

inline constexpr std::size_t kDialogCells = 29;

struct ScreenTables {
    std::array<std::int16_t, 4> lead_values{};
    std::array<SpriteCell, kDialogCells> dialog_cells{};
    std::int16_t value_a = 0;
    std::int16_t value_b = 0;
    std::int16_t origin_x = 0;
    std::int16_t origin_y = 0;
    std::vector<PlacementRow> placements_a;
    std::vector<PlacementRow> placements_b;
    std::vector<PlacementRow> report_card_layout;
    std::array<std::int16_t, 10> words_a{};
    std::array<std::int16_t, 10> words_b{};
    std::array<std::int16_t, 6> single_values{};
    std::array<Dialog, 4> dialogs;
    RankingTables ranking;
    bool is_dreamcast = false;
    bool run_flag = false;

    bool operator==(const ScreenTables&) const = default;

    // Reads in field order, then checks; the first failure is returned.
    static std::expected<ScreenTables, Error> load(const PeImage& image);
};

}  // namespace vantrel::front
