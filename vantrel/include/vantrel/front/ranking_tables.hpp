#pragma once
// The ranking tables of the executable: which top-ten table each stage uses, the table
// display's columns and sprites, the 59 letter glyphs of the name wheel, the default names and
// the lists of names that are replaced by them.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/table_records.hpp"

namespace vantrel::front {

inline constexpr const char* kRankingTablesLabel = "ranking tables";
inline constexpr std::size_t kRankingStages = 20;
inline constexpr std::size_t kRankingTableCount = 13;
inline constexpr std::size_t kRankingGlyphs = 59;

namespace ranking_va {
inline constexpr std::uint32_t stage_tables = 0x46BBE8;
inline constexpr std::uint32_t column_x = 0x46BE42;
inline constexpr std::uint32_t stage_titles_a = 0x46BC10;
inline constexpr std::uint32_t stage_titles_b = 0x46BC64;
inline constexpr std::uint32_t default_names = 0x46BF14;
inline constexpr std::uint32_t rank_sprites = 0x46BCD8;
inline constexpr std::uint32_t row_highlights = 0x46BD04;
inline constexpr std::uint32_t glyphs = 0x46BD30;
inline constexpr std::uint32_t pair = 0x46BE1C;
inline constexpr std::uint32_t table_placements = 0x46BE54;
inline constexpr std::uint32_t entry_placements = 0x46BEC4;
inline constexpr std::uint32_t filter_names = 0x46BF64;
inline constexpr std::uint32_t filter_endings = 0x46BF88;
inline constexpr std::uint32_t filter_beginnings = 0x46BF94;
inline constexpr std::uint32_t hint_keys = 0x486184;
inline constexpr std::uint32_t hint_levers = 0x48618A;
}  // namespace ranking_va

using RankingName = std::array<std::uint8_t, 4>;  // glyph indices, first letter first

struct RankingTables {
    std::array<std::int16_t, kRankingStages> stage_tables{};  // 0 … 12, or -1 for none
    std::array<std::int16_t, 8> column_x{};
    std::array<std::array<std::int16_t, 2>, kRankingStages> stage_titles{};
    std::array<std::uint32_t, kRankingStages> default_names{};  // first letter in the low byte
    std::array<std::int16_t, 10> rank_sprites{};
    std::array<std::int16_t, 10> row_highlights{};
    std::array<std::int16_t, kRankingGlyphs> glyphs{};
    std::array<std::int16_t, 2> pair{};
    std::vector<PlacementRow> table_placements;
    std::vector<PlacementRow> entry_placements;
    std::vector<RankingName> filter_names;
    std::vector<RankingName> filter_endings;
    std::vector<RankingName> filter_beginnings;
    SpriteCell hint_keys;
    SpriteCell hint_levers;

    bool operator==(const RankingTables&) const = default;

    static std::expected<RankingTables, Error> load(const PeImage& image);
};

}  // namespace vantrel::front
