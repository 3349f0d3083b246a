/*
 * Fills one RankingTables from fixed addresses in an executable image, using small readers that
 * each turn a block of bytes into typed values or hand back a FormatError. load_into runs them in
 * sequence and stops at the first failure, then range-checks the stage-to-table indices.
 * RankingTables::load is the entry point and gives the caller either a completely filled value or
 * an error.
 */
#include "vantrel/front/ranking_tables.hpp"

#include <fmt/format.h>

namespace vantrel::front {

namespace {

// Values are decoded byte pair by byte pair as little-endian, so the result does not depend on the
// host's byte order. The request is for 2 * N bytes, so the size of the destination array sets how
// much of the image is read.
template <std::size_t N>
std::expected<void, FormatError> read_i16s(const PeImage& image, std::uint32_t va, std::array<std::int16_t, N>& out) {
    auto r = image.table_at_va(va, 2 * N, kRankingTablesLabel);
    if (!r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::int16_t>(load_le16(r->data().data() + 2 * i));
    return {};
}

// The copy takes its length from the returned sequence, not from N, so it relies on
// read_narrowed_words returning no more than the N values asked for.
template <std::size_t N>
std::expected<void, FormatError> ranking_tables_read_words(const PeImage& image, std::uint32_t va, std::array<std::int16_t, N>& out) {
    auto v = read_narrowed_words(image, va, N, kRankingTablesLabel);
    if (!v) return std::unexpected(v.error());
    std::copy(v->begin(), v->end(), out.begin());
    return {};
}

// Four-byte names up to the first whose first byte is 0xFF, which is not kept.
std::expected<std::vector<RankingName>, FormatError> read_filter(const PeImage& image, std::uint32_t va,
                                                                 std::size_t max_names) {
    // The whole block is fetched before the scan, so all 4 * max_names bytes must be readable even
    // when the list ends early. The terminator uses up one entry: a limit of 9 allows at most 8
    // names, and a limit of 3 allows 2.
    auto bytes = image.bytes_at_va(va, 4 * max_names);
    if (!bytes) return std::unexpected(bytes.error());
    std::vector<RankingName> out;
    for (std::size_t i = 0; i < max_names; ++i) {
        const auto* p = bytes->data() + 4 * i;
        if (p[0] == 0xFF) return out;
        out.push_back({p[0], p[1], p[2], p[3]});
    }
    return std::unexpected(
        FormatError::invalid(kRankingTablesLabel, fmt::format("filter list at {:#x} has no terminator", va)));
}

// Writes straight into t, so after an error t may be partly filled and must be thrown away, as
// load does.
std::expected<void, FormatError> load_into(const PeImage& image, RankingTables& t) {
    namespace va = ranking_va;
    if (auto r = read_i16s(image, va::stage_tables, t.stage_tables); !r) return r;
    if (auto r = read_i16s(image, va::column_x, t.column_x); !r) return r;
    // The image holds the two title halves as separate arrays, while the result pairs them per
    // stage: the first array goes to index 0 and the second to index 1.
    for (std::size_t k = 0; k < 2; ++k) {
        auto v = read_narrowed_words(image, k == 0 ? va::stage_titles_a : va::stage_titles_b, kRankingStages,
                                     kRankingTablesLabel);
        if (!v) return std::unexpected(v.error());
        for (std::size_t s = 0; s < kRankingStages; ++s) t.stage_titles[s][k] = (*v)[s];
    }
    {
        auto b = image.bytes_at_va(va::default_names, 4 * kRankingStages);
        if (!b) return std::unexpected(b.error());
        for (std::size_t s = 0; s < kRankingStages; ++s) t.default_names[s] = load_le32(b->data() + 4 * s);
    }
    if (auto r = ranking_tables_read_words(image, va::rank_sprites, t.rank_sprites); !r) return r;
    if (auto r = ranking_tables_read_words(image, va::row_highlights, t.row_highlights); !r) return r;
    if (auto r = ranking_tables_read_words(image, va::glyphs, t.glyphs); !r) return r;
    if (auto r = ranking_tables_read_words(image, va::pair, t.pair); !r) return r;
    auto table_rows = read_layout_rows(image, va::table_placements, 11);
    if (!table_rows) return std::unexpected(table_rows.error());
    t.table_placements = std::move(*table_rows);
    auto entry_rows = read_layout_rows(image, va::entry_placements, 11);
    if (!entry_rows) return std::unexpected(entry_rows.error());
    t.entry_placements = std::move(*entry_rows);
    auto names = read_filter(image, va::filter_names, 9);
    if (!names) return std::unexpected(names.error());
    t.filter_names = std::move(*names);
    auto endings = read_filter(image, va::filter_endings, 3);
    if (!endings) return std::unexpected(endings.error());
    t.filter_endings = std::move(*endings);
    auto beginnings = read_filter(image, va::filter_beginnings, 3);
    if (!beginnings) return std::unexpected(beginnings.error());
    t.filter_beginnings = std::move(*beginnings);
    auto keys = read_sprite_cell(image, va::hint_keys, kRankingTablesLabel);
    if (!keys) return std::unexpected(keys.error());
    t.hint_keys = *keys;
    auto levers = read_sprite_cell(image, va::hint_levers, kRankingTablesLabel);
    if (!levers) return std::unexpected(levers.error());
    t.hint_levers = *levers;
    // A stage may hold -1 for no table; otherwise the index must be below kRankingTableCount.
    // Checking here means later code has only the negative case to treat apart.
    for (std::int16_t table : t.stage_tables)
        if (table < -1 || table >= static_cast<std::int16_t>(kRankingTableCount))
            return std::unexpected(FormatError::invalid(kRankingTablesLabel, "ranking table index out of range"));
    return {};
}

}  // namespace

std::expected<RankingTables, Error> RankingTables::load(const PeImage& image) {
    RankingTables t;
    if (auto r = load_into(image, t); !r) return std::unexpected(Error(r.error()));
    return t;
}

}  // namespace vantrel::front
