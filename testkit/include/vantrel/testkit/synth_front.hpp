#pragma once
// The front-end layout tables in a synthetic executable: the screen tables (dialogs, the
// station result's placements, the report card, digit words, single values), the ranking
// tables and the front-end tables (select groups and stages, option lists, menu cells and
// rows, the departure board), at the addresses their loaders read. SynthExe writes them (its
// `front` member) before the sheet tables and the HUD tables, so the synthetic game carries
// them. Values are kept as the words the executable stores, so a test can put any value where
// a loader expects a narrow one. Synthetic throughout.
//
// Shared with other writers, and so not held here: the dialog cells (0x48BBB0), the hint cells
// of the ranking (0x486184, 0x48618A) are sheet tables (SynthExe::sheet_tables); the values at
// 0x48C1E0/0x48C1F0 (HUD mode sizes), 0x463D78/0x463D88 (the menu origin, the HUD's sixth
// pair), 0x466EE8/0x466EF8 (its second pair) and the digit words at 0x4653D4 (its first row of
// ten) are the HUD tables' (SynthExe::hud). Cells at sheet-table addresses (title labels,
// option cells, guide cells 7-9, route header cells) are overwritten by the sheet tables, which
// are written later; sample() keeps the two agreeing.
//
// Tables whose reads overlap the next table are sized to end before it: the entry placements
// (before the default names), each id list of the departure board (before the next list or
// the board targets), the departure-board layout (before the station result's placements) and
// the report card (before the HUD slot records). The 38th selected option cell ends four bytes
// into the first normal cell (0x47C664), which is written after it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_hud.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

struct SynthCell {
    std::int16_t sprite = 0;
    std::array<std::uint8_t, 4> rect{};  // col, row, cols, rows
    bool operator==(const SynthCell&) const = default;
};
// x, y, layer, palette, slot: five 16-bit words.
using SynthRow = std::array<std::int16_t, 5>;

struct SynthDialog {
    std::uint16_t sprite = 0;
    std::uint8_t title = 0, title_y = 0, layout_a = 0, layout_b = 0, layout_c = 0;
    std::vector<std::uint8_t> items;       // written in the pool
    std::optional<std::uint8_t> count;     // the stored count; items.size() when not set
    std::optional<std::uint32_t> items_va; // the stored address; the pool's when not set
};

// A list of rows or records written followed by an end row whose first word is -1 when `end`.
template <class T>
struct SynthEnded {
    std::vector<T> rows;
    bool end = true;
};

struct SynthRankingTables {
    std::array<std::uint16_t, 20> stage_tables{};
    std::array<std::uint16_t, 8> column_x{};
    std::array<std::uint32_t, 20> stage_titles_a{};
    std::array<std::uint32_t, 20> stage_titles_b{};
    std::array<std::uint32_t, 20> default_names{};
    std::array<std::uint32_t, 10> rank_sprites{};
    std::array<std::uint32_t, 10> row_highlights{};
    std::array<std::uint32_t, 59> glyphs{};
    std::array<std::uint32_t, 2> pair{};
    SynthEnded<SynthRow> table_placements;  // at most 10 rows with the end row
    SynthEnded<SynthRow> entry_placements;  // at most 7 rows with the end row
    SynthEnded<std::array<std::uint8_t, 4>> filter_names;       // ended by 0xFF
    SynthEnded<std::array<std::uint8_t, 4>> filter_endings;
    SynthEnded<std::array<std::uint8_t, 4>> filter_beginnings;
};

struct SynthFrontTables {
    // Screen tables.
    std::array<std::uint32_t, 4> lead_values{};
    SynthEnded<HudRecord> placements_a;  // 40-byte records, at most 26 with the end record
    SynthEnded<HudRecord> placements_b;
    SynthEnded<SynthRow> report_card;    // 34 rows leave the end row before the HUD's records
    std::array<std::uint32_t, 10> words_b{};
    // The value at offset 4 of the records at 0x466F48, 0x466F58, 0x467680, 0x467690; the
    // records' other words hold `record_filler`.
    std::array<std::uint32_t, 4> single_values{};
    std::uint32_t record_filler = 0xA5A5A5A5;
    // 0x47C810, 0x47C820, 0x47C830, 0x47C848 (the front-end dialog), 0x47C858.
    std::array<SynthDialog, 5> dialogs;
    SynthRankingTables ranking;

    // Front-end tables.
    std::array<std::uint16_t, 11> title_sprites{};
    // 16 bytes each behind the pointer: the list, then 0xFF when it is shorter, then zeros.
    std::array<Bytes, 6> option_lists;
    std::array<std::uint16_t, 6> mode_captions{};
    std::array<std::array<std::uint32_t, 5>, 5> group_sprites{};
    std::array<std::array<std::uint32_t, 6>, 5> groups{};  // stored words; -1 ends a list
    // thumb, caption, from, to, train type, unused, difficulty, route.
    std::array<std::array<std::uint32_t, 8>, 21> select_stages{};
    SynthEnded<HudRecord> hud_rows;  // at most 8 records with the end record
    std::array<std::array<std::uint32_t, 4>, 20> board_targets{};
    std::array<SynthCell, 11> subtitle_cells{};
    std::array<SynthCell, 10> guide_cells{};
    std::array<SynthCell, 10> route_legend{};
    std::array<SynthCell, 2> legend_extra{};
    std::array<SynthCell, 5> title_labels{};
    std::array<SynthCell, 38> selected_cells{};
    std::array<SynthCell, 38> normal_cells{};
    std::array<SynthRow, 4> group_frame_rows{};
    SynthRow group_name_row{};
    std::array<SynthRow, 4> group_picture_rows{};
    std::array<SynthRow, 16> stage_panel_rows{};
    std::array<SynthCell, 2> route_header_cells{};
    SynthEnded<SynthRow> board_layout;  // five rows
    // Each list written followed by 0xFFFFFFFF when its `end` is set.
    std::array<SynthEnded<std::uint32_t>, 3> board_ids;
    std::array<SynthCell, 2> hint_cells{};

    // Every table loadable, every value its own; the cells at sheet-table addresses as the
    // default sheet tables hold them.
    static SynthFrontTables sample();

    std::size_t pool_size() const;
    // Writes every table; the pool area [pool_va, pool_va + pool_size()) must be backed.
    void write(BuiltPe& pe, std::uint32_t pool_va) const;
    // Where write() put the option lists and the dialogs' items.
    std::array<std::uint32_t, 6> option_list_vas(std::uint32_t pool_va) const;
    std::array<std::uint32_t, 5> dialog_item_vas(std::uint32_t pool_va) const;
};

namespace front_synth_va {
inline constexpr std::array<std::uint32_t, 5> dialogs{0x47C810, 0x47C820, 0x47C830, 0x47C848, 0x47C858};
inline constexpr std::array<std::uint32_t, 4> single_values{0x466F48, 0x466F58, 0x467680, 0x467690};
}  // namespace front_synth_va

}  // namespace vantrel::testkit
