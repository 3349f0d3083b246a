/*
 * Places a row of sixteen marks, a strip and a board on the sprite layer, then takes them through
 * a countdown. build has to come first: it counts the stops made, stores their results in marks
 * and picks the banner row, and countdown reads all of these back. Both write to fixed slots and,
 * when palette 4 is present, recolour it from entry 80 on. The tables behind them are copied once
 * from CabMeanings.
 */
#include "vantrel/hud/route_strip.hpp"

#include <algorithm>
#include <limits>

#include "vantrel/english/slots/slot_writes.hpp"

namespace vantrel::hud {

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, so a far-off mark keeps its side.
std::int16_t clamp16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

void show_at(sprites::SpriteLayer& layer, std::size_t slot, std::uint16_t art, std::int32_t x, std::int32_t y) {
    sprites::Slot& s = layer.slots[slot];
    s.tbl = static_cast<std::int16_t>(art);
    s.rect = {};
    s.x = static_cast<std::int16_t>(x);
    s.y = static_cast<std::int16_t>(y);
    s.pal = 4;
    s.layer = 3;
    s.keep = true;
}

}  // namespace

bool palette4_ready(const sprites::SpriteLayer& layer) {
    return layer.palettes.size() >= 5 && layer.palettes[4].set != 0;
}

RouteStrip RouteStrip::make(const CabMeanings& cab) {
    RouteStrip r;
    r.records = cab.strip_records;
    r.offsets = cab.mark_offsets;
    r.late_record = cab.late_record;
    r.base_colours = cab.base_colours;
    r.lit_colours = cab.lit_colours;
    r.extra_colours = cab.extra_colours;
    r.origin = cab.strip_origin;
    return r;
}

void RouteStrip::build(const RouteStripInputs& in, sprites::SpriteLayer& layer) {
    const std::uint64_t g = in.stage, h = in.station;
    // 1. The mark slots.
    std::array<std::int32_t, 16> offset{};
    // Stage 10 has two layouts: offsets[0] for stations 0 to 7, then the usual offsets[g + 1],
    // which is offsets[11]. A stage past the table keeps sixteen zero offsets.
    if (g == 10 && h < 8) offset = offsets[0];
    else if (g + 1 < offsets.size()) offset = offsets[g + 1];
    for (std::size_t i = 0; i < 16; ++i) {
        slots::place_slot(layer, 63 + i, clamp16(std::int64_t{origin.x} + 144 + offset[i]), origin.y + 144, 4);
    }
    // 2. The marks of the stops made.
    mark_count = 0;
    marks = {};
    if (!in.stop_flags.empty()) {
        // The empty check above keeps size() - 1 from wrapping. The current station counts as
        // well, since the loop runs up to h itself.
        const std::uint64_t last = std::min<std::uint64_t>(h, in.stop_flags.size() - 1);
        for (std::uint64_t j = 0; j <= last && mark_count <= 15; ++j) {
            if (!in.stop_flags[j]) continue;
            marks[mark_count++] = in.result_of ? in.result_of(j) : 0;
        }
    }
    // The first stop's result is dropped; countdown likewise animates from mark 1 on.
    marks[0] = 0;
    // 3. The plates and the banner.
    const auto row_at = [&](std::uint64_t k) -> RowFlag {
        if (k < in.station_rows.size()) return {true, in.station_rows[k]};
        return {};
    };
    banner_row = row_at(h);
    plate_a = banner_row;
    plate_b = {};
    // Finds the nearest flagged stop after this station; with none, plate_b stays unset.
    for (std::uint64_t k = h + 1; k < in.station_rows.size() && k < in.stop_flags.size(); ++k) {
        if (in.stop_flags[k]) {
            plate_b = row_at(k);
            break;
        }
    }
    // 4. The rows from this station on.
    remaining_rows.clear();
    for (std::uint64_t k = h; k < in.station_rows.size(); ++k) remaining_rows.push_back(in.station_rows[k]);
    // 5. The strip and the board.
    const std::array<std::uint16_t, 32>* record = nullptr;
    // Splits stage 10 at station 8, as its offsets are. A stage outside the table returns with
    // marks and rows updated but strip, board and palette untouched.
    if (g == 10 && h > 7) record = &late_record;
    else if (g < records.size()) record = &records[g];
    else return;
    show_at(layer, 122, (*record)[0], origin.x + 144, origin.y + 136);
    show_at(layer, 123, (*record)[std::min<std::size_t>(mark_count, 31)], origin.x + 144, origin.y + 184);
    // 6. The stops made are lit; some lines colour more of the board.
    if (!palette4_ready(layer)) return;
    auto& p = layer.palettes[4].colours;
    // Must precede the extra colours, which overwrite some of these entries: with five marks on
    // stage 0, entries 82 to 84 end as e[0] to e[2].
    for (std::size_t k = 0; k < std::min<std::size_t>(mark_count, 16); ++k) p[80 + k] = lit_colours[k];
    const auto& e = extra_colours;
    if (g == 0 || g == 1) {
        for (std::size_t k = 0; k < 4; ++k) p[82 + k] = e[k];
        p[86] = e[4];
        p[87] = e[5];
    } else if (g == 2) {
        p[86] = e[0];
    } else if (g == 5) {
        for (std::size_t k = 0; k < 4; ++k) p[84 + k] = e[k];
        for (std::size_t k = 0; k < 4; ++k) p[88 + k] = e[4 + k];
        p[92] = e[8];
        p[93] = e[9];
        p[94] = e[10];
    } else if (g >= 17 && g <= 19) {
        p[85] = e[0];
    }
}

RouteStrip::Countdown RouteStrip::countdown(sprites::SpriteLayer& layer, std::int32_t a, std::int32_t b) {
    // 1. The next stop blinks in the last two seconds.
    if (a <= 59 && palette4_ready(layer) && mark_count <= 175) {
        // An odd tens digit is lit: 50 to 59 shows the lit colour, 40 to 49 the base one. Below
        // zero the base colour stays.
        const bool lit = a >= 0 && (a / 10) % 2 != 0;
        layer.palettes[4].colours[80 + mark_count] = lit ? lit_colours[0] : base_colours[0];
    }
    // 2. The marks animate.
    if (a <= 90) {
        // Six frames of five ticks each: a = 47 gives 9 - 6 = 3, so a mark of 1 shows 914 and a
        // mark of 2 shows 920.
        const std::int32_t phase = a / 5 - 6 * (a / 30);
        for (std::size_t i = 1; i < 16; ++i) {
            sprites::Slot& s = layer.slots[63 + i];
            if (marks[i] != 1 && marks[i] != 2) continue;
            s.tbl = static_cast<std::int16_t>((marks[i] == 1 ? 911 : 917) + phase);
            s.rect = {};
            s.keep = true;
        }
    }
    // 3. The strip leaves.
    const std::int64_t wide_a = a, wide_b = b;
    // An exact match, so a caller that skips this value misses the step. The sum is 64-bit because
    // b + 100 could overflow 32 bits.
    if (wide_a == wide_b + 100) {
        slots::clear_art(layer, 122);
        layer.slots[122].keep = true;
        slots::clear_art(layer, 123);
        layer.slots[123].keep = true;
        for (std::size_t s = 63; s <= 78; ++s) slots::reset_slot(layer, s);
    }
    // 4. The countdown ends.
    if (wide_a == wide_b + 200) {
        Countdown done{Countdown::Kind::Done, std::nullopt};
        if (banner_row.set) done.row = banner_row.row;
        return done;
    }
    return {};
}

}  // namespace vantrel::hud
