/*
 * Fills a FrontTables from fixed addresses in a PE image, covering sprite ids, option lists, stage
 * groups, selectable stages, cells, placement rows, id lists and one dialog. FrontTables::load
 * starts from a fresh table and hands it to load_into, which runs the readers one after another
 * and stops at the first error, so a caller gets either a full table or an error. The templated
 * readers take their element count from the destination array, which ties the bytes read to the
 * declared field size. Values are range-checked as they are read, and list sizes that are known
 * only afterwards are checked at the end.
 */
#include "vantrel/front/front_tables.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/base/hex.hpp"

namespace vantrel::front {

namespace {

constexpr const char* kLabel = kFrontTablesLabel;

// N is deduced from the destination, so resizing the field also changes how many bytes are
// requested: an array of 6 asks for 12.
template <std::size_t N>
std::expected<void, FormatError> read_u16s(const PeImage& image, std::uint32_t va, std::array<std::uint16_t, N>& out) {
    auto r = image.table_at_va(va, 2 * N, kLabel);
    if (!r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < N; ++i) out[i] = load_le16(r->data().data() + 2 * i);
    return {};
}

// For cells scattered through the image, each with its own address; read_cells_from handles cells
// stored back to back. On an error the earlier elements of out are already overwritten, which does
// no harm because load drops the whole table.
template <std::size_t N>
std::expected<void, FormatError> read_cells_at(const PeImage& image, const std::array<std::uint32_t, N>& vas,
                                               std::array<SpriteCell, N>& out) {
    for (std::size_t i = 0; i < N; ++i) {
        auto c = read_sprite_cell(image, vas[i], kLabel);
        if (!c) return std::unexpected(c.error());
        out[i] = *c;
    }
    return {};
}

template <std::size_t N>
std::expected<void, FormatError> read_cells_from(const PeImage& image, std::uint32_t va,
                                                 std::array<SpriteCell, N>& out) {
    auto c = read_sprite_cells(image, va, N, kLabel);
    if (!c) return std::unexpected(c.error());
    std::copy(c->begin(), c->end(), out.begin());
    return {};
}

template <std::size_t N>
std::expected<void, FormatError> read_rows_from(const PeImage& image, std::uint32_t va,
                                                std::array<PlacementRow, N>& out) {
    auto r = read_placement_rows(image, va, N, kLabel);
    if (!r) return std::unexpected(r.error());
    std::copy(r->begin(), r->end(), out.begin());
    return {};
}

// Works in two levels: a table of 32-bit addresses, then a 16-byte window at each address that is
// cut at the first 0xFF. Bytes 03 05 07 FF give the list {3, 5, 7}.
std::expected<void, FormatError> read_option_lists(const PeImage& image, FrontTables& t) {
    auto pointers = image.table_at_va(front_va::option_lists, 4 * t.option_lists.size(), kLabel);
    if (!pointers) return std::unexpected(pointers.error());
    for (std::size_t k = 0; k < t.option_lists.size(); ++k) {
        const std::uint32_t pointer = load_le32(pointers->data().data() + 4 * k);
        auto r = image.table_at_va(pointer, 16, kOptionListLabel);
        if (!r) return std::unexpected(r.error());
        const auto bytes = r->data();
        // With no 0xFF in the window, find returns the end and the whole window becomes the list,
        // so a missing terminator is not an error here.
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0xFF});
        std::vector<std::uint8_t> list(bytes.begin(), end);
        // kOptionCells is also the count used for selected_cells and normal_cells, so a byte that
        // passes is a valid index into both.
        const bool cells_fit =
            std::all_of(list.begin(), list.end(), [](std::uint8_t b) { return b < kOptionCells; });
        // Two entries are the minimum because option_values drops the first one and must still
        // have something to return.
        if (list.size() < 2 || !cells_fit)
            return std::unexpected(
                FormatError::invalid(kLabel, fmt::format("option list {} at {:#x}: {}", k, pointer, byte_list(list))));
        t.option_lists[k] = std::move(list);
    }
    return {};
}

// Needs t.is_dreamcast to be set already, since it decides the group count. Results are appended,
// so running this twice on one table would double the entries.
std::expected<void, FormatError> read_groups(const PeImage& image, FrontTables& t) {
    t.group_count = t.is_dreamcast ? 4 : 5;
    // Each group has five 32-bit sprite ids here (20 bytes) and six 32-bit stage numbers in the
    // next table (24 bytes).
    auto sprites = image.table_at_va(front_va::group_sprites, 20 * t.group_count, kLabel);
    if (!sprites) return std::unexpected(sprites.error());
    auto stages = image.table_at_va(front_va::groups, 24 * t.group_count, kLabel);
    if (!stages) return std::unexpected(stages.error());
    for (std::size_t k = 0; k < t.group_count; ++k) {
        std::array<std::int16_t, 5> ids{};
        for (std::size_t i = 0; i < 5; ++i) {
            // The cast to signed comes first so that FF FF FF FF reads as -1 and fits 16 bits; as
            // an unsigned value it would be refused as 4294967295.
            auto v = narrow_i16(kLabel, static_cast<std::int32_t>(load_le32(sprites->data().data() + 20 * k + 4 * i)));
            if (!v) return std::unexpected(v.error());
            ids[i] = *v;
        }
        t.group_sprites.push_back(ids);
        std::vector<std::uint8_t> list;
        for (std::size_t i = 0; i < 6; ++i) {
            const auto v = static_cast<std::int32_t>(load_le32(stages->data().data() + 24 * k + 4 * i));
            // -1 ends a list early, while a group with six stages needs no terminator. A leading
            // -1 leaves an empty list, which is still stored so that groups and group_sprites keep
            // matching indices.
            if (v == -1) break;
            if (v < 0) return std::unexpected(narrowing_error(kLabel, v));
            // Stages run from 0 to 20, so the cast to a byte below loses nothing.
            if (v > 20) return std::unexpected(FormatError::invalid(kLabel, fmt::format("group {} stage {}", k, v)));
            list.push_back(static_cast<std::uint8_t>(v));
        }
        t.groups.push_back(std::move(list));
    }
    return {};
}

// Walks 32-byte records: five signed words at offsets 0 to 19, then two unsigned words at 24 and
// 28. Bytes 20 to 23 are not read.
std::expected<void, FormatError> read_select_stages(const PeImage& image, FrontTables& t) {
    auto r = image.table_at_va(front_va::select_stages, 32 * kSelectStages, kLabel);
    if (!r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < kSelectStages; ++i) {
        const std::uint8_t* p = r->data().data() + 32 * i;
        std::int16_t ids[5];
        for (std::size_t j = 0; j < 5; ++j) {
            auto v = narrow_i16(kLabel, static_cast<std::int32_t>(load_le32(p + 4 * j)));
            if (!v) return std::unexpected(v.error());
            ids[j] = *v;
        }
        const SelectStage s{ids[0], ids[1], ids[2], ids[3], ids[4], load_le32(p + 24), load_le32(p + 28)};
        // The message prints the whole record through debug_form, so a bad table can be diagnosed
        // from the error alone.
        if (s.difficulty < 1 || s.difficulty > 5 || s.route > 20)
            return std::unexpected(FormatError::invalid(kLabel, fmt::format("select stage {}: {}", i, debug_form(s))));
        t.select_stages[i] = s;
    }
    return {};
}

// Looks through 32 words for a -1, so a list holds at most 31 ids. The -1 test must precede
// narrowing, because -1 fits 16 bits and would otherwise be stored as an id.
std::expected<std::vector<std::int16_t>, FormatError> read_id_list(const PeImage& image, std::uint32_t va) {
    auto r = image.table_at_va(va, 128, kLabel);
    if (!r) return std::unexpected(r.error());
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < 32; ++i) {
        const auto v = static_cast<std::int32_t>(load_le32(r->data().data() + 4 * i));
        if (v == -1) return out;
        auto id = narrow_i16(kLabel, v);
        if (!id) return std::unexpected(id.error());
        out.push_back(*id);
    }
    return std::unexpected(FormatError::invalid(kLabel, fmt::format("id list at {:#x} has no terminator", va)));
}

// Order matters in two places: is_dreamcast is set before read_groups and the dialog choice use
// it, and the size checks come last, once the lists exist.
std::expected<void, Error> load_into(const PeImage& image, FrontTables& t) {
    namespace va = front_va;
    // The readers report FormatError while this function returns Error; the lambda does the
    // wrapping.
    auto fail = [](FormatError e) { return std::unexpected(Error(std::move(e))); };
    t.is_dreamcast = image.is_dreamcast();
    if (auto r = read_u16s(image, va::title_sprites, t.title_sprites); !r) return fail(r.error());
    if (auto r = read_option_lists(image, t); !r) return fail(r.error());
    if (auto r = read_u16s(image, va::mode_captions, t.mode_captions); !r) return fail(r.error());
    if (auto r = read_groups(image, t); !r) return fail(r.error());
    if (auto r = read_select_stages(image, t); !r) return fail(r.error());
    auto hud_rows = read_layout_second_rows(image, va::hud_rows, va::hud_rows_len);
    if (!hud_rows) return fail(hud_rows.error());
    t.hud_rows = std::move(*hud_rows);
    // Records are 80 bytes apart and only the first 16 bytes of each, four words, are kept: entry
    // 2 starts at the base plus 160.
    for (std::size_t i = 0; i < t.board_targets.size(); ++i) {
        auto r = image.table_at_va(va::board_targets + 80 * static_cast<std::uint32_t>(i), 16, kLabel);
        if (!r) return fail(r.error());
        for (std::size_t j = 0; j < 4; ++j) t.board_targets[i][j] = load_le32(r->data().data() + 4 * j);
    }
    auto ox = read_record_value(image, va::origin_x, kLabel);
    if (!ox) return fail(ox.error());
    auto oy = read_record_value(image, va::origin_y, kLabel);
    if (!oy) return fail(oy.error());
    t.origin_x = *ox;
    t.origin_y = *oy;
    if (auto r = read_cells_from(image, va::subtitle_cells, t.subtitle_cells); !r) return fail(r.error());
    if (auto r = read_cells_at(image, va::guide_cells, t.guide_cells); !r) return fail(r.error());
    if (auto r = read_cells_at(image, va::route_legend, t.route_legend); !r) return fail(r.error());
    if (auto r = read_cells_at(image, va::legend_extra, t.legend_extra); !r) return fail(r.error());
    if (auto r = read_cells_from(image, va::title_labels, t.title_labels); !r) return fail(r.error());
    // Both looks are read with the same count, so one option byte selects matching cells in either
    // list.
    auto selected = read_sprite_cells(image, va::selected_cells, kOptionCells, kLabel);
    if (!selected) return fail(selected.error());
    t.selected_cells = std::move(*selected);
    auto normal = read_sprite_cells(image, va::normal_cells, kOptionCells, kLabel);
    if (!normal) return fail(normal.error());
    t.normal_cells = std::move(*normal);
    if (auto r = read_rows_from(image, va::group_frame_rows, t.group_frame_rows); !r) return fail(r.error());
    // One row was requested, so front() is valid once the read has succeeded.
    auto name_row = read_placement_rows(image, va::group_name_row, 1, kLabel);
    if (!name_row) return fail(name_row.error());
    t.group_name_row = name_row->front();
    if (auto r = read_rows_from(image, va::group_picture_rows, t.group_picture_rows); !r) return fail(r.error());
    if (auto r = read_rows_from(image, va::stage_panel_rows, t.stage_panel_rows); !r) return fail(r.error());
    if (auto r = read_cells_at(image, va::route_header_cells, t.route_header_cells); !r) return fail(r.error());
    auto board = read_layout_rows(image, va::board_layout, va::board_layout_max_rows);
    if (!board) return fail(board.error());
    t.board_layout = std::move(*board);
    for (std::size_t i = 0; i < t.board_ids.size(); ++i) {
        auto ids = read_id_list(image, va::board_ids[i]);
        if (!ids) return fail(ids.error());
        t.board_ids[i] = std::move(*ids);
    }
    if (auto r = read_cells_at(image, va::hint_cells, t.hint_cells); !r) return fail(r.error());
    auto dialog = read_dialog(image, t.is_dreamcast ? va::dialog_dreamcast : va::dialog_pc);
    // read_dialog already returns Error, so this result is passed on without going through fail.
    if (!dialog) return std::unexpected(std::move(dialog.error()));
    // The Dreamcast record is the yes/no dialog of another screen; shown here without a title.
    if (t.is_dreamcast) dialog->title = 255;
    t.dialog = std::move(*dialog);

    // read_layout_rows stops at a terminator, so the row count is known only now; exactly five are
    // accepted.
    if (t.board_layout.size() != 5)
        return fail(FormatError::invalid(kLabel, fmt::format("departure-board layout has {} records", t.board_layout.size())));
    // The first two lists need at least one id and the third at least three.
    if (t.board_ids[0].empty() || t.board_ids[1].empty() || t.board_ids[2].size() < 3)
        return fail(FormatError::invalid(kLabel, "departure-board lists"));
    return {};
}

}  // namespace

std::string debug_form(const SelectStage& s) {
    return fmt::format("SelectStage {{ thumb: {}, caption: {}, from: {}, to: {}, train_type: {}, difficulty: {}, "
                       "route: {} }}",
                       s.thumb, s.caption, s.from, s.to, s.train_type, s.difficulty, s.route);
}

std::expected<FrontTables, Error> FrontTables::load(const PeImage& image) {
    FrontTables t;
    if (auto r = load_into(image, t); !r) return std::unexpected(std::move(r.error()));
    return t;
}

// Returns the list without its first entry: {3, 5, 7} gives {5, 7}. An index past the end or an
// empty list gives an empty result, and the emptiness test must stay because begin() + 1 is
// invalid on an empty vector.
std::vector<std::uint8_t> FrontTables::option_values(std::size_t index) const {
    if (index >= option_lists.size() || option_lists[index].empty()) return {};
    return {option_lists[index].begin() + 1, option_lists[index].end()};
}

}  // namespace vantrel::front
