/*
 * Turns tables stored in the game's executable into the typed records the HUD works with.
 * HudSprites::load reads the label for the stage, has CabHudTables and HudTables parse the rest,
 * and hands all three to from_tables, which only copies and narrows values. cab_meanings gives
 * names to further fields of the same cab tables. CouplingTables::load and read_signal_sets read
 * raw words from the image themselves. The functions that take the image stop at the first
 * FormatError and return it.
 */
#include "vantrel/hud/hud_sprites.hpp"

#include <algorithm>

// The HUD's table readers, apart from the layer steps so that the readers-only build (the fuzz
// targets) takes them without the sprite layer's code.

namespace vantrel::hud {

namespace {

constexpr const char* kLabelsWhat = "HUD labels";
constexpr const char* kCouplingWhat = "coupling tables";
constexpr const char* kSignalSetsWhat = "signal sets";

// N must be at most 10, because copy_n takes N values from a ten-value row without checking.
template <std::size_t N>
std::array<std::uint16_t, N> first_of(const std::array<std::uint16_t, 10>& row) {
    std::array<std::uint16_t, N> out{};
    std::copy_n(row.begin(), N, out.begin());
    return out;
}

Point point_of(const std::array<std::int16_t, 2>& p) { return {p[0], p[1]}; }

// A table address of the executable for a stage: the larger stage numbers address past the
// table's twenty rows, as the game does.
std::uint32_t stage_va(std::uint32_t base, std::uint64_t stage, std::uint32_t stride) {
    // The product is formed in 64 bits and the sum is cut to 32: with stride 16, stage 3 gives
    // base + 48 and stage 0x1002 gives base + 0x10020.
    return static_cast<std::uint32_t>(base + stride * stage);
}

}  // namespace

// Folds a stage number with bit 0x1000 set into an index after the first twenty rows: 0x1002 keeps
// its low 12 bits, 2, and becomes 22. Other numbers pass through without a range check. stage_va
// multiplies the raw number instead, so the two are not interchangeable.
std::uint64_t stage_table_index(std::uint64_t stage) {
    return (stage & 0x1000) != 0 ? (stage & 0xFFF) + 20 : stage;
}

HudSprites HudSprites::from_tables(const CabHudTables& cab, const HudTables& tables, std::uint16_t label_sprite) {
    HudSprites s;
    s.slot_records.reserve(tables.slots.size());
    for (const HudSlot& r : tables.slots) {
        // Bytes 10 to 19 of the record: the second group of five values.
        s.slot_records.push_back({static_cast<std::uint16_t>(r.values[5]), r.values[6], r.values[7],
                                  static_cast<std::uint8_t>(r.values[8]), static_cast<std::uint8_t>(r.values[9])});
    }
    // The first record for slot 30 wins and later duplicates are ignored; without one, sign_pos
    // keeps the value it was constructed with. The search for slot 27 works the same way but takes
    // only x.
    for (const SlotRecord& r : s.slot_records) {
        if (r.slot == 30) {
            s.sign_pos = {r.x, r.y};
            break;
        }
    }
    for (const SlotRecord& r : s.slot_records) {
        if (r.slot == 27) {
            s.sec_x = r.x;
            break;
        }
    }
    s.stations.reserve(tables.station_sprites.size());
    for (const StationTriple& t : tables.station_sprites)
        s.stations.push_back({t.pair_first, t.pair_second, t.single});
    s.station_lists = tables.stage_stations;
    s.time_digits = tables.rows_10[0];
    s.clock_digits = tables.rows_10[1];
    s.clock_tens = first_of<6>(tables.rows_10[2]);
    s.panel_digits = tables.rows_10[3];
    s.brake_sprites = tables.row_11u;
    s.power_sprites = tables.row_6;
    s.segment_masks = tables.segment_masks;
    // The destination sets the count, so cab.labels needs at least as many rows as sign_records.
    // limit_margins and cab.row_11 are tied in the same way.
    for (std::size_t i = 0; i < s.sign_records.size(); ++i) {
        const auto& l = cab.labels[i];
        s.sign_records[i] = {static_cast<std::uint16_t>(l[0]), static_cast<std::uint16_t>(l[1]),
                             static_cast<std::uint16_t>(l[2])};
    }
    s.plate_sprites = cab.station_values;
    // Entries 2 to 4 of pairs_6 are used here; cab_meanings takes 0, 1 and 5.
    s.needle_pos = point_of(cab.pairs_6[2]);
    s.counter_pos = point_of(cab.pairs_6[3]);
    s.lamp_pos = point_of(cab.pairs_6[4]);
    for (std::size_t i = 0; i < s.limit_margins.size(); ++i)
        s.limit_margins[i] = static_cast<std::uint16_t>(cab.row_11[i]);
    const std::array<const std::array<std::uint16_t, 5>*, 3> groups{&cab.group_a, &cab.group_b, &cab.group_c};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& g = *groups[i];
        // The second and third values are read as signed, so 0xFFFE becomes -2.
        s.plate_slots[i] = {g[0], static_cast<std::int16_t>(g[1]), static_cast<std::int16_t>(g[2]), g[3], g[4]};
    }
    s.label_sprite = label_sprite;
    return s;
}

std::expected<HudSprites, FormatError> HudSprites::load(const PeImage& exe, std::uint64_t stage) {
    // A stage's row is 16 bytes long, and only its first two bytes are needed here. Nothing else
    // in this function depends on the stage.
    auto labels = exe.table_at_va(stage_va(kHudLabelsVa, stage, 16), 2, kLabelsWhat);
    if (!labels) return std::unexpected(labels.error());
    auto label = labels->u16_at(0);
    if (!label) return std::unexpected(label.error());
    auto cab = CabHudTables::load(exe);
    if (!cab) return std::unexpected(cab.error());
    auto tables = HudTables::load(exe);
    if (!tables) return std::unexpected(tables.error());
    return from_tables(*cab, *tables, *label);
}

CabMeanings cab_meanings(const CabHudTables& cab) {
    CabMeanings m;
    m.caption_pos = point_of(cab.pairs_6[0]);
    m.anchor2 = point_of(cab.pairs_6[1]);
    // pairs_6[5] also fills caption_base and strip_origin, so the three start out equal.
    m.anchor = point_of(cab.pairs_6[5]);
    m.caption_base = point_of(cab.pairs_6[5]);
    m.strip_origin = point_of(cab.pairs_6[5]);
    for (std::size_t k = 0; k < captions::caption_kinds; ++k) {
        m.caption_words[k] = static_cast<std::uint16_t>(cab.row_7a[k]);
        m.banner_words[k] = static_cast<std::uint16_t>(cab.row_7b[k]);
    }
    m.caption_station = static_cast<std::uint16_t>(cab.last_7a);
    m.banner_station = static_cast<std::uint16_t>(cab.last_7b);
    for (std::size_t i = 0; i < m.landmarks.size(); ++i)
        m.landmarks[i] = {static_cast<std::uint16_t>(cab.pairs_30[i][0]), static_cast<std::uint16_t>(cab.pairs_30[i][1])};
    m.stage_speed_modes = cab.words_20;
    m.strip_records.reserve(cab.rows_20.size());
    for (const auto& row : cab.rows_20) {
        std::array<std::uint16_t, 32> r{};
        for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<std::uint16_t>(row[k]);
        m.strip_records.push_back(r);
    }
    // stack_words is one flat run with 16 values to a row, so row 2, column 3 comes from index 35.
    for (std::size_t r = 0; r < m.mark_offsets.size(); ++r)
        for (std::size_t k = 0; k < 16; ++k)
            m.mark_offsets[r][k] = static_cast<std::int32_t>(cab.stack_words[16 * r + k]);
    for (std::size_t k = 0; k < m.late_record.size(); ++k) m.late_record[k] = static_cast<std::uint16_t>(cab.row_32[k]);
    for (std::size_t k = 0; k < 16; ++k) {
        m.base_colours[k] = static_cast<std::uint32_t>(cab.block_a[k]);
        m.lit_colours[k] = static_cast<std::uint32_t>(cab.block_b[k]);
        m.extra_colours[k] = static_cast<std::uint32_t>(cab.block_c[k]);
    }
    return m;
}

std::expected<CouplingTables, FormatError> CouplingTables::load(const PeImage& exe) {
    CouplingTables t;
    // The records are 32 bytes apart, so record 3 starts at offset 96. Only the words at offsets 8
    // and 12 of each are used.
    for (std::uint32_t i = 0; i < 16; ++i) {
        auto r = exe.table_at_va(kCouplingPositionsVa + 32 * i, 32, kCouplingWhat);
        if (!r) return std::unexpected(r.error());
        auto x = r->u32_at(8);
        if (!x) return std::unexpected(x.error());
        auto y = r->u32_at(12);
        if (!y) return std::unexpected(y.error());
        // The low half of each word is kept and read as signed: 0x0000FFF0 gives -16.
        t.positions[i] = {static_cast<std::int16_t>(*x & 0xFFFF), static_cast<std::int16_t>(*y & 0xFFFF)};
    }
    const std::array<std::pair<std::uint32_t, std::array<std::uint16_t, 10>*>, 3> rows{{
        {kCouplingSpeedDigitsVa, &t.speed_digits},
        {kCouplingDistanceDigitsVa, &t.distance_digits},
        {kCouplingTimerDigitsVa, &t.timer_digits},
    }};
    // Each row is ten 32-bit words, 40 bytes, of which the low halves are kept; k = 9 reads the
    // last word at offset 36.
    for (const auto& [va, out] : rows) {
        auto r = exe.table_at_va(va, 40, kCouplingWhat);
        if (!r) return std::unexpected(r.error());
        for (std::size_t k = 0; k < 10; ++k) {
            auto w = r->u32_at(4 * k);
            if (!w) return std::unexpected(w.error());
            (*out)[k] = static_cast<std::uint16_t>(*w & 0xFFFF);
        }
    }
    return t;
}

// A row is two 32-bit words, so stage 5 is read at base + 40. The words come back in table order,
// uninterpreted.
std::expected<std::array<std::uint32_t, 2>, FormatError> read_signal_sets(const PeImage& exe, std::uint64_t stage) {
    auto r = exe.table_at_va(stage_va(kSignalSetsVa, stage, 8), 8, kSignalSetsWhat);
    if (!r) return std::unexpected(r.error());
    auto a = r->u32_at(0);
    if (!a) return std::unexpected(a.error());
    auto b = r->u32_at(4);
    if (!b) return std::unexpected(b.error());
    return std::array<std::uint32_t, 2>{*a, *b};
}

}  // namespace vantrel::hud
