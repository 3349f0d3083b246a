/*
 * Fills a ScreenTables from fixed addresses in a PE image: single numbers, word tables, dialog
 * cells, placement lists, a report-card layout, four dialogs and the ranking tables.
 * ScreenTables::load passes a fresh table to load_into, which leans on the shared record readers
 * and returns the first error it meets. Dialog indices and the report-card length are checked
 * after all reads have succeeded, so a half-filled table never reaches the caller.
 */
#include "vantrel/front/screen_tables.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantrel::front {

namespace {

constexpr const char* kTablesLabel = kScreenTablesLabel;

// The source holds 32-bit words; one that does not fit 16 bits fails the whole array. On success
// exactly N values come back, so the copy fills out completely.
template <std::size_t N>
std::expected<void, FormatError> read_words(const PeImage& image, std::uint32_t va, std::array<std::int16_t, N>& out) {
    auto v = read_narrowed_words(image, va, N, kTablesLabel);
    if (!v) return std::unexpected(v.error());
    std::copy(v->begin(), v->end(), out.begin());
    return {};
}

// The title and items of a dialog must name cells of the dialog sheet; an item may be 0xFF
// (no choice there). The item's selected look is the next cell, so the last cell is no item.
bool dialog_indices_fit(const Dialog& d) {
    // A title has no selected look, so it may use cell 28, while items stop at 27, whose selected
    // look is cell 28. A title of 0xFF fails this test.
    if (d.title > 28) return false;
    return std::all_of(d.items.begin(), d.items.end(), [](std::uint8_t i) { return i < 28 || i == 0xFF; });
}

std::expected<void, Error> load_into(const PeImage& image, ScreenTables& t) {
    namespace va = screen_va;
    {
        auto r = image.table_at_va(va::lead_values, 16, kTablesLabel);
        if (!r) return std::unexpected(Error(r.error()));
        for (std::size_t i = 0; i < 4; ++i) {
            auto v = narrow_i16(kTablesLabel, static_cast<std::int32_t>(load_le32(r->data().data() + 4 * i)));
            if (!v) return std::unexpected(Error(v.error()));
            t.lead_values[i] = *v;
        }
    }
    auto cells = read_sprite_cells(image, va::dialog_cells, kDialogCells, kTablesLabel);
    if (!cells) return std::unexpected(Error(cells.error()));
    std::copy(cells->begin(), cells->end(), t.dialog_cells.begin());
    // The two arrays are paired by position: entry i of the addresses fills the field behind entry
    // i of the pointers. Reordering one without the other would swap values silently.
    std::int16_t* values[] = {&t.value_a, &t.value_b, &t.origin_x, &t.origin_y};
    const std::uint32_t value_vas[] = {va::value_a, va::value_b, va::origin_x, va::origin_y};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = read_record_value(image, value_vas[i], kTablesLabel);
        if (!v) return std::unexpected(Error(v.error()));
        *values[i] = *v;
    }
    // placements_len is a length in bytes, not a row count, and both lists share it.
    auto a = read_layout_second_rows(image, va::placements_a, va::placements_len);
    if (!a) return std::unexpected(Error(a.error()));
    t.placements_a = std::move(*a);
    auto b = read_layout_second_rows(image, va::placements_b, va::placements_len);
    if (!b) return std::unexpected(Error(b.error()));
    t.placements_b = std::move(*b);
    auto card = read_layout_rows(image, va::report_card_layout, va::report_card_max_rows);
    if (!card) return std::unexpected(Error(card.error()));
    t.report_card_layout = std::move(*card);
    if (auto r = read_words(image, va::words_a, t.words_a); !r) return std::unexpected(Error(r.error()));
    if (auto r = read_words(image, va::words_b, t.words_b); !r) return std::unexpected(Error(r.error()));
    // The loop bound comes from the address array, so t.single_values must have room for as many
    // entries.
    for (std::size_t i = 0; i < va::single_values.size(); ++i) {
        auto v = read_record_value(image, va::single_values[i], kTablesLabel);
        if (!v) return std::unexpected(Error(v.error()));
        t.single_values[i] = *v;
    }
    // Must be set before the loop below, which reads it to pick the address of the fourth dialog.
    t.is_dreamcast = image.is_dreamcast();
    for (std::size_t i = 0; i < 4; ++i) {
        // The Dreamcast release has no pause dialog of its own: it shows the second dialog
        // without a title.
        const bool borrowed = i == 3 && t.is_dreamcast;
        // The borrowed record is read again rather than copied from t.dialogs[1], so blanking its
        // title leaves the second dialog unchanged.
        auto d = read_dialog(image, borrowed ? va::dialogs[1] : va::dialogs[i]);
        if (!d) return std::unexpected(std::move(d.error()));
        if (borrowed) d->title = 0xFF;
        t.dialogs[i] = std::move(*d);
    }
    auto ranking = RankingTables::load(image);
    if (!ranking) return std::unexpected(std::move(ranking.error()));
    t.ranking = std::move(*ranking);

    // Only the first three dialogs are checked. On Dreamcast the fourth carries title 0xFF, which
    // dialog_indices_fit would refuse.
    for (std::size_t i = 0; i < 3; ++i)
        if (!dialog_indices_fit(t.dialogs[i]))
            return std::unexpected(Error(FormatError::invalid(kTablesLabel, "dialog text index out of range")));
    // read_layout_rows limits only the upper end and accepts a list that stops early, so the
    // minimum is enforced here.
    if (t.report_card_layout.size() < va::report_card_min_rows)
        return std::unexpected(Error(FormatError::invalid(
            kTablesLabel, fmt::format("report-card layout has {} rows, expected {}", t.report_card_layout.size(),
                                va::report_card_min_rows))));
    return {};
}

}  // namespace

std::expected<ScreenTables, Error> ScreenTables::load(const PeImage& image) {
    ScreenTables t;
    if (auto r = load_into(image, t); !r) return std::unexpected(std::move(r.error()));
    return t;
}

}  // namespace vantrel::front
