#pragma once
// The front-end tables of the executable the menu screens draw from: select groups and stages
// of route selection, option lists, menu cells and placement rows, the departure board, the
// menu origin and the Dreamcast flag. Loaded whole or not at all.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/table_records.hpp"
#include "vantrel/paper/margin_table.hpp"

namespace vantrel::front {

inline constexpr const char* kFrontTablesLabel = "front-end tables";
inline constexpr const char* kOptionListLabel = "option list";
inline constexpr std::size_t kOptionCells = 38;
inline constexpr std::size_t kSelectStages = 21;

namespace front_va {
inline constexpr std::uint32_t title_sprites = 0x47C50C;
inline constexpr std::uint32_t option_lists = 0x48766C;
inline constexpr std::uint32_t mode_captions = 0x487684;
inline constexpr std::uint32_t group_sprites = 0x47CB10;
inline constexpr std::uint32_t groups = 0x47CB74;
inline constexpr std::uint32_t select_stages = 0x4656AC;
inline constexpr std::uint32_t hud_rows = 0x463FB0;
inline constexpr std::size_t hud_rows_len = 320;
inline constexpr std::uint32_t board_targets = 0x467040;
inline constexpr std::uint32_t origin_x = 0x463D78;
inline constexpr std::uint32_t origin_y = 0x463D88;
inline constexpr std::uint32_t subtitle_cells = 0x47C4C8;
inline constexpr std::array<std::uint32_t, 10> guide_cells{0x47C524, 0x47C52A, 0x47C530, 0x47C558, 0x47C564,
                                                           0x47C55E, 0x47C56A, 0x47C538, 0x47C53E, 0x47C544};
inline constexpr std::array<std::uint32_t, 10> route_legend{0x47CAB0, 0x47CAB6, 0x47CABC, 0x47CAE4, 0x47CAF0,
                                                            0x47CAEA, 0x47CAF6, 0x47CAC4, 0x47CACA, 0x47CAD0};
inline constexpr std::array<std::uint32_t, 2> legend_extra{0x47CADC, 0x47CB08};
inline constexpr std::uint32_t title_labels = 0x47C778;
inline constexpr std::uint32_t selected_cells = 0x47C584;
inline constexpr std::uint32_t normal_cells = 0x47C664;
inline constexpr std::uint32_t group_frame_rows = 0x463D98;
inline constexpr std::uint32_t group_name_row = 0x463DC0;
inline constexpr std::uint32_t group_picture_rows = 0x463E10;
inline constexpr std::uint32_t stage_panel_rows = 0x463E6C;
inline constexpr std::array<std::uint32_t, 2> route_header_cells{0x48C584, 0x48C58A};
inline constexpr std::uint32_t board_layout = 0x46425C;
inline constexpr std::size_t board_layout_max_rows = 8;
inline constexpr std::array<std::uint32_t, 3> board_ids{0x466FA0, 0x466FD8, 0x466FF8};
inline constexpr std::array<std::uint32_t, 2> hint_cells{0x48C478, 0x48C47E};
inline constexpr std::uint32_t dialog_pc = 0x47C848;
inline constexpr std::uint32_t dialog_dreamcast = 0x47C820;
}  // namespace front_va

struct SelectStage {
    std::int16_t thumb = 0;
    std::int16_t caption = 0;
    std::int16_t from = 0;
    std::int16_t to = 0;
    std::int16_t train_type = 0;
    std::uint32_t difficulty = 0;  // 1 … 5
    std::uint32_t route = 0;       // 0 … 20
    bool operator==(const SelectStage&) const = default;
};
// "SelectStage { thumb: 1, caption: 2, … }", the fields in table order.
std::string debug_form(const SelectStage& s);

// The port's composed title cells (written by the title screen's port art).
struct PortTitleCells {
    std::array<SpriteCell, 3> cells{};
    bool operator==(const PortTitleCells&) const = default;
};

struct CellSize {
    std::int16_t sprite = 0;
    std::uint8_t rows = 0;
    bool operator==(const CellSize&) const = default;
};

struct FrontTables {
    std::array<std::uint16_t, 11> title_sprites{};
    std::array<std::vector<std::uint8_t>, 6> option_lists;
    std::array<std::uint16_t, 6> mode_captions{};
    std::size_t group_count = 0;  // 5 on PC data, 4 on Dreamcast data
    std::vector<std::array<std::int16_t, 5>> group_sprites;
    std::vector<std::vector<std::uint8_t>> groups;  // select-stage indices per group
    std::array<SelectStage, kSelectStages> select_stages{};
    std::vector<PlacementRow> hud_rows;
    std::array<std::array<std::uint32_t, 4>, 20> board_targets{};
    std::int16_t origin_x = 0;
    std::int16_t origin_y = 0;
    std::array<SpriteCell, 11> subtitle_cells{};
    std::array<SpriteCell, 10> guide_cells{};
    std::array<SpriteCell, 10> route_legend{};
    std::array<SpriteCell, 2> legend_extra{};
    std::array<SpriteCell, 5> title_labels{};
    bool is_dreamcast = false;
    std::vector<SpriteCell> selected_cells;
    std::vector<SpriteCell> normal_cells;
    std::array<PlacementRow, 4> group_frame_rows{};
    PlacementRow group_name_row;
    std::array<PlacementRow, 4> group_picture_rows{};
    std::array<PlacementRow, 16> stage_panel_rows{};
    std::array<SpriteCell, 2> route_header_cells{};
    std::vector<PlacementRow> board_layout;
    std::array<std::vector<std::int16_t>, 3> board_ids;
    std::array<SpriteCell, 2> hint_cells{};
    Dialog dialog;
    std::optional<PortTitleCells> port_title_cells;
    std::vector<CellSize> cell_sizes;

    bool operator==(const FrontTables&) const = default;

    static std::expected<FrontTables, Error> load(const PeImage& image);

    // Option list `index` without its label byte; empty above 5.
    std::vector<std::uint8_t> option_values(std::size_t index) const;
};

// The paper side fill of the title picture, in the order of the paper side-fill record.
inline constexpr paper::PaperParams kTitlePaper{256, 480, 128, 24, 1, 12};
inline constexpr std::uint16_t kTitlePictureSprite = 1040;

// Asks the bank for the front-end side fills: repeats for 0x0301, 0x0515 and every title bar
// not negative as i16, in table order, then the paper of the title picture. A sprite that
// cannot take a fill is drawn without one, so the answers are not looked at. `Bank` is the
// sprite bank or a stand-in with the same two calls.
template <class Bank>
void prepare_front_side_fills(Bank& bank, const FrontTables& tables) {
    bank.widen_by_repeat(0x0301);
    bank.widen_by_repeat(0x0515);
    for (std::uint16_t sprite : tables.title_sprites)
        if (static_cast<std::int16_t>(sprite) >= 0) bank.widen_by_repeat(sprite);
    bank.widen_by_paper(kTitlePictureSprite, kTitlePaper);
}

}  // namespace vantrel::front
