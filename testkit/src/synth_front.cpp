/*
 * Builds made-up front-end, ranking and dialog tables and pokes them into a built image at fixed
 * addresses. sample() fills the tables, borrowing cells from the default sheet tables where both
 * describe the same addresses. write() lays the tables out through the small put_ helpers, which
 * turn values into little-endian bytes and check lists against the room they have. Option lists
 * and dialog items have no fixed place: they go into a pool whose address the caller passes, with
 * pool_size() telling how much to reserve and the two _vas() methods giving the slots.
 */
#include "vantrel/testkit/synth_front.hpp"

#include <stdexcept>

#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::size_t kOptionListBytes = 16;
// Both pool slots are 16 bytes, and pool_size(), the address methods and the checks in write()
// rely on these two constants together.
constexpr std::size_t kDialogItemRoom = 16;

// Emits the low width bytes, lowest first, and drops the rest: 0x1234 with width 2 becomes 34 12.
void synth_front_put_le(Bytes& out, std::uint32_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class Words>
void put_words(BuiltPe& pe, std::uint32_t va, const Words& words) {
    Bytes b;
    for (auto w : words) synth_front_put_le(b, static_cast<std::uint32_t>(w), 4);
    pe.poke(va, b);
}

template <class Halves>
void put_halves(BuiltPe& pe, std::uint32_t va, const Halves& halves) {
    Bytes b;
    // The cast to 16 bits comes first, so a negative half keeps its bit pattern: -1 is stored as
    // FF FF.
    for (auto h : halves) synth_front_put_le(b, static_cast<std::uint16_t>(h), 2);
    pe.poke(va, b);
}

// A cell takes 6 bytes, 2 for the sprite and 4 for the rectangle, with no padding. It is built by
// hand because the layout of the struct in memory is not guaranteed to match.
void put_cell(BuiltPe& pe, std::uint32_t va, const SynthCell& c) {
    Bytes b;
    synth_front_put_le(b, static_cast<std::uint16_t>(c.sprite), 2);
    b.insert(b.end(), c.rect.begin(), c.rect.end());
    pe.poke(va, b);
}

template <std::size_t N>
void put_cells(BuiltPe& pe, std::uint32_t va, const std::array<SynthCell, N>& cells) {
    for (std::size_t i = 0; i < N; ++i) put_cell(pe, va + 6 * static_cast<std::uint32_t>(i), cells[i]);
}

void put_rows(BuiltPe& pe, std::uint32_t va, std::span<const SynthRow> rows) {
    // A row is five halves, hence the stride of 10 bytes.
    for (std::size_t i = 0; i < rows.size(); ++i) put_halves(pe, va + 10 * static_cast<std::uint32_t>(i), rows[i]);
}

void put_ended_rows(BuiltPe& pe, std::uint32_t va, const SynthEnded<SynthRow>& rows, std::size_t room,
                    const char* what) {
    // The end row counts toward the room, so 9 rows with an end need 10. The check runs before the
    // first poke, which keeps a list that is too long from spilling into the table behind it.
    if (rows.rows.size() + (rows.end ? 1 : 0) > room)
        throw std::invalid_argument(std::string("synthetic front tables: too many rows for ") + what);
    put_rows(pe, va, rows.rows);
    // Without the end flag the list is left open, and a reader runs on into whatever bytes follow.
    if (rows.end) put_halves(pe, va + 10 * static_cast<std::uint32_t>(rows.rows.size()), SynthRow{-1, 0, 0, 0, 0});
}

void put_records(BuiltPe& pe, std::uint32_t va, const SynthEnded<HudRecord>& records, std::size_t room,
                 const char* what) {
    if (records.rows.size() + (records.end ? 1 : 0) > room)
        throw std::invalid_argument(std::string("synthetic front tables: too many records for ") + what);
    // A record is 20 halves, hence the stride of 40 bytes.
    for (std::size_t i = 0; i < records.rows.size(); ++i)
        put_halves(pe, va + 40 * static_cast<std::uint32_t>(i), records.rows[i]);
    if (records.end) {
        // Only the first half marks the end; the other 19 are zero.
        HudRecord end{};
        end[0] = -1;
        put_halves(pe, va + 40 * static_cast<std::uint32_t>(records.rows.size()), end);
    }
}

void put_names(BuiltPe& pe, std::uint32_t va, const SynthEnded<std::array<std::uint8_t, 4>>& names,
               std::size_t room) {
    // The filter lists sit back to back: 9 names of 4 bytes from 0x46BF64 reach 0x46BF88, where
    // the endings begin, so one name more would overwrite them.
    if (names.rows.size() + (names.end ? 1 : 0) > room)
        throw std::invalid_argument("synthetic front tables: too many names for a filter list");
    Bytes b;
    for (const auto& n : names.rows) b.insert(b.end(), n.begin(), n.end());
    if (names.end) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    pe.poke(va, b);
}

// The value is the second of four words, at va + 4. The filler around it exposes a reader that
// takes the wrong word.
void put_value_record(BuiltPe& pe, std::uint32_t va, std::uint32_t value, std::uint32_t filler) {
    put_words(pe, va, std::array<std::uint32_t, 4>{filler, value, filler, filler});
}

// Finds the cell that starts exactly at va and returns it with its sheet number as the sprite. An
// address inside a cell does not match and throws, as does one outside the tables.
SynthCell sheet_cell(const std::vector<SynthSheetTable>& tables, std::uint32_t va) {
    for (const SynthSheetTable& t : tables)
        for (std::size_t i = 0; i < t.cells.size(); ++i)
            if (t.va + 6 * i == va) return {static_cast<std::int16_t>(t.cells[i].sheet), t.cells[i].rect};
    throw std::logic_error("synthetic front tables: no sheet cell there");
}

HudRecord record(std::int16_t base, std::size_t k) {
    HudRecord r{};
    // Records from one base never share a value: record(2000, 1) holds 2020 to 2039 and the next
    // starts at 2040.
    for (std::size_t j = 0; j < r.size(); ++j) r[j] = static_cast<std::int16_t>(base + 20 * k + j);
    return r;
}

}  // namespace

// Gives nearly every table its own number range, so a reader that looks in the wrong place returns
// a value that can be traced back.
SynthFrontTables SynthFrontTables::sample() {
    SynthFrontTables t;
    const std::vector<SynthSheetTable> sheets = default_sheet_tables();
    auto u8 = [](std::size_t v) { return static_cast<std::uint8_t>(v); };
    auto i16 = [](std::size_t v) { return static_cast<std::int16_t>(v); };

    for (std::size_t i = 0; i < 4; ++i) t.lead_values[i] = static_cast<std::uint32_t>(100 + i);
    // The bases 2000, 3000 and 4000 are far enough apart for three records of 20 values each.
    for (std::size_t k = 0; k < 3; ++k) {
        t.placements_a.rows.push_back(record(2000, k));
        t.placements_b.rows.push_back(record(3000, k));
        t.hud_rows.rows.push_back(record(4000, k));
    }
    for (std::size_t k = 0; k < 34; ++k) t.report_card.rows.push_back({i16(10 + k), i16(20 + k), 3, i16(4 + k % 3), i16(k)});
    for (std::size_t i = 0; i < 10; ++i) t.words_b[i] = static_cast<std::uint32_t>(600 + i);
    for (std::size_t i = 0; i < 4; ++i) t.single_values[i] = static_cast<std::uint32_t>(700 + i);
    // The last list contains 0xFF as its fourth item. Dialog records carry a count, so this byte
    // is an item like the others and must not end the list.
    const std::vector<std::uint8_t> items[] = {{1, 3}, {5, 7, 9}, {11}, {13, 15}, {17, 19, 21, 0xFF}};
    for (std::size_t d = 0; d < t.dialogs.size(); ++d) {
        SynthDialog& g = t.dialogs[d];
        g.sprite = static_cast<std::uint16_t>(800 + d);
        // Titles are even, 2 to 10, while the items are odd, so the two cannot be confused.
        g.title = u8(2 + 2 * d);
        g.title_y = u8(10 + d);
        g.layout_a = u8(20 + d);
        g.layout_b = u8(30 + d);
        g.layout_c = u8(40 + d);
        g.items = items[d];
    }

    SynthRankingTables& r = t.ranking;
    for (std::size_t s = 0; s < 20; ++s) {
        // Stages 13 to 18 share tables 0 to 5 with the first six stages, and stage 19 has 0xFFFF
        // in place of a table number.
        r.stage_tables[s] = s == 19 ? 0xFFFF : static_cast<std::uint16_t>(s % 13);
        r.stage_titles_a[s] = static_cast<std::uint32_t>(900 + s);
        r.stage_titles_b[s] = static_cast<std::uint32_t>(950 + s);
        // The low byte grows from 20 to 39 and never carries. Stored little-endian, stage 0 reads
        // as the bytes 20, 21, 22, 23.
        r.default_names[s] = 0x17161500u + static_cast<std::uint32_t>(20 + s);
    }
    for (std::size_t c = 0; c < 8; ++c) r.column_x[c] = static_cast<std::uint16_t>(144 + 40 * c);
    for (std::size_t i = 0; i < 10; ++i) {
        r.rank_sprites[i] = static_cast<std::uint32_t>(1100 + i);
        r.row_highlights[i] = static_cast<std::uint32_t>(1120 + i);
    }
    for (std::size_t i = 0; i < 59; ++i) r.glyphs[i] = static_cast<std::uint32_t>(1200 + i);
    r.pair = {1300, 1301};
    for (std::size_t k = 0; k < 9; ++k) r.table_placements.rows.push_back({i16(200 + k), i16(20 + k), 3, 4, i16(103 + k)});
    // The countdown digits, its label and the frame of the entry.
    const std::int16_t entry_slots[] = {24, 25, 26, 27, 28, 107};
    // The x positions go from 400 to 480 in steps of 16, and the last field takes the slot numbers
    // listed above.
    for (std::size_t k = 0; k < 6; ++k)
        r.entry_placements.rows.push_back({i16(400 + 16 * k), 424, 3, 4, entry_slots[k]});
    r.filter_names.rows = {{30, 31, 32, 33}, {40, 41, 42, 43}};
    // An ending has its 0 in the first byte and a beginning has it in the last.
    r.filter_endings.rows = {{0, 44, 45, 46}};
    r.filter_beginnings.rows = {{47, 48, 49, 0}};

    for (std::size_t i = 0; i < 11; ++i) t.title_sprites[i] = static_cast<std::uint16_t>(1500 + i);
    for (std::size_t k = 0; k < 6; ++k) t.option_lists[k] = {u8(k), u8(10 + k), u8(20 + k)};
    for (std::size_t i = 0; i < 6; ++i) t.mode_captions[i] = static_cast<std::uint16_t>(1600 + i);
    for (std::size_t k = 0; k < 5; ++k) {
        for (std::size_t i = 0; i < 5; ++i) t.group_sprites[k][i] = static_cast<std::uint32_t>(1700 + 10 * k + i);
        // Filling first leaves an end mark behind the entries: a group has six words, of which
        // four are used, or five in the last group. Together the groups name stages 0 to 20 once
        // each, with group 3 holding 12 to 15 and group 4 holding 16 to 20.
        t.groups[k].fill(0xFFFFFFFF);
        for (std::size_t i = 0; i < (k == 4 ? 5 : 4); ++i) t.groups[k][i] = static_cast<std::uint32_t>(4 * k + i);
    }
    for (std::size_t i = 0; i < 21; ++i) {
        auto w = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
        // The first five words come from ranges 30 apart, enough for 21 stages. The seventh word
        // cycles through 1 to 5, and the last repeats the index i.
        t.select_stages[i] = {w(1800 + i), w(1830 + i), w(1860 + i), w(1890 + i), w(1920 + i),
                              w(0xDEAD0000 + i), w(1 + i % 5), w(i)};
    }
    for (std::size_t i = 0; i < 20; ++i)
        for (std::size_t j = 0; j < 4; ++j) t.board_targets[i][j] = static_cast<std::uint32_t>(5000 + 4 * i + j);
    for (std::size_t k = 0; k < 11; ++k) t.subtitle_cells[k] = {i16(2000 + k), {u8(k), 1, 6, 2}};
    for (std::size_t i = 0; i < 7; ++i) t.guide_cells[i] = {i16(2100 + i), {u8(i), 0, 3, 2}};
    // These three cells lie at addresses the sheet tables also fill, so they are copied from
    // there. Other values would make the result depend on which writer ran last.
    for (std::size_t i = 7; i < 10; ++i) t.guide_cells[i] = sheet_cell(sheets, 0x47C538 + 6 * static_cast<std::uint32_t>(i - 7));
    for (std::size_t i = 0; i < 10; ++i) t.route_legend[i] = {i16(2200 + i), {u8(i), 2, 2, 1}};
    for (std::size_t i = 0; i < 2; ++i) t.legend_extra[i] = {i16(2300 + i), {u8(i), 3, 4, 1}};
    // The start addresses here and in the loop below must stay equal to those in write(), or the
    // copied cells would land somewhere else.
    for (std::size_t i = 0; i < 5; ++i) t.title_labels[i] = sheet_cell(sheets, 0x47C778 + 6 * static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < 37; ++i) {
        t.selected_cells[i] = sheet_cell(sheets, 0x47C584 + 6 * static_cast<std::uint32_t>(i));
        t.normal_cells[i] = sheet_cell(sheets, 0x47C664 + 6 * static_cast<std::uint32_t>(i));
    }
    // The last selected cell runs four bytes into the first normal cell.
    const SynthCell& normal0 = t.normal_cells[0];
    // Cell 37 starts at 0x47C584 + 37 * 6 = 0x47C662, and normal cell 0 at 0x47C664. Its rectangle
    // is therefore the sprite and the first two rectangle bytes of that cell, low byte first. With
    // equal bytes the order of the two pokes does not matter.
    t.selected_cells[37] = {2400, {static_cast<std::uint8_t>(normal0.sprite), static_cast<std::uint8_t>(normal0.sprite >> 8),
                                   normal0.rect[0], normal0.rect[1]}};
    t.normal_cells[37] = {2500, {6, 5, 2, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        // The last fields differ across these tables: 150 to 153 here, 160 to 163 for the
        // pictures, 170 for the name and 171 to 186 for the stage panels.
        t.group_frame_rows[i] = {i16(100 + i), i16(110 + i), 3, 24, i16(150 + i)};
        t.group_picture_rows[i] = {i16(120 + i), i16(130 + i), 2, 24, i16(160 + i)};
    }
    t.group_name_row = {140, 141, 3, 4, 170};
    for (std::size_t i = 0; i < 16; ++i) t.stage_panel_rows[i] = {i16(300 + i), i16(320 + i), 3, 24, i16(171 + i)};
    t.route_header_cells = {sheet_cell(sheets, 0x48C584), sheet_cell(sheets, 0x48C58A)};
    for (std::size_t i = 0; i < 5; ++i) t.board_layout.rows.push_back({i16(64 + 96 * i), 200, 3, 24, i16(144 + i)});
    // The three lists differ in length, so a reader has to find each end instead of assuming a
    // fixed count.
    t.board_ids[0].rows = {2600, 2601, 2602, 2603};
    t.board_ids[1].rows = {2610, 2611};
    t.board_ids[2].rows = {2620, 2621, 2622};
    t.hint_cells = {SynthCell{2700, {0, 0, 4, 1}}, SynthCell{2701, {4, 0, 4, 1}}};
    return t;
}

// Six option lists and five dialogs of 16 bytes each make 176 bytes.
std::size_t SynthFrontTables::pool_size() const {
    return kOptionListBytes * option_lists.size() + kDialogItemRoom * dialogs.size();
}

std::array<std::uint32_t, 6> SynthFrontTables::option_list_vas(std::uint32_t pool_va) const {
    std::array<std::uint32_t, 6> out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = pool_va + static_cast<std::uint32_t>(kOptionListBytes * k);
    return out;
}

std::array<std::uint32_t, 5> SynthFrontTables::dialog_item_vas(std::uint32_t pool_va) const {
    std::array<std::uint32_t, 5> out{};
    // The dialog items follow the option lists, 96 bytes into the pool; dialog 3 gets pool_va + 96
    // + 48.
    const auto base = pool_va + static_cast<std::uint32_t>(kOptionListBytes * option_lists.size());
    for (std::size_t d = 0; d < out.size(); ++d) out[d] = base + static_cast<std::uint32_t>(kDialogItemRoom * d);
    return out;
}

// The pool at pool_va must have pool_size() bytes. The checks run as each table is reached, so an
// exception leaves the earlier tables already written.
void SynthFrontTables::write(BuiltPe& pe, std::uint32_t pool_va) const {
    // Screen tables.
    put_words(pe, 0x4654EC, lead_values);
    // The limits follow from the addresses: 26 records of 40 bytes take 0x410 bytes, which leads
    // from 0x464298 to the second list at 0x4646A8.
    put_records(pe, 0x464298, placements_a, 26, "placements a");
    put_records(pe, 0x4646A8, placements_b, 26, "placements b");
    put_ended_rows(pe, 0x464AB8, report_card, 48, "the report card");
    put_words(pe, 0x465458, words_b);
    for (std::size_t i = 0; i < single_values.size(); ++i)
        put_value_record(pe, front_synth_va::single_values[i], single_values[i], record_filler);
    const auto item_vas = dialog_item_vas(pool_va);
    for (std::size_t d = 0; d < dialogs.size(); ++d) {
        const SynthDialog& g = dialogs[d];
        if (g.items.size() > kDialogItemRoom) throw std::invalid_argument("synthetic front tables: too many items");
        Bytes b;
        synth_front_put_le(b, g.sprite, 2);
        // The count and the address below can be overridden to build a record that contradicts its
        // items. The items still go to their usual pool slot.
        b.insert(b.end(), {g.title, g.title_y, g.layout_a, g.layout_b, g.layout_c,
                           g.count.value_or(static_cast<std::uint8_t>(g.items.size()))});
        synth_front_put_le(b, g.items_va.value_or(item_vas[d]), 4);
        pe.poke(front_synth_va::dialogs[d], b);
        pe.poke(item_vas[d], g.items);
    }

    // Ranking tables.
    const SynthRankingTables& r = ranking;
    put_halves(pe, 0x46BBE8, r.stage_tables);
    put_halves(pe, 0x46BE42, r.column_x);
    put_words(pe, 0x46BC10, r.stage_titles_a);
    put_words(pe, 0x46BC64, r.stage_titles_b);
    put_words(pe, 0x46BF14, r.default_names);
    put_words(pe, 0x46BCD8, r.rank_sprites);
    put_words(pe, 0x46BD04, r.row_highlights);
    put_words(pe, 0x46BD30, r.glyphs);
    put_words(pe, 0x46BE1C, r.pair);
    put_ended_rows(pe, 0x46BE54, r.table_placements, 11, "the table placements");
    // Eight rows of 10 bytes end at 0x46BF14, where the default names were just written.
    put_ended_rows(pe, 0x46BEC4, r.entry_placements, 8, "the entry placements");
    put_names(pe, 0x46BF64, r.filter_names, 9);
    put_names(pe, 0x46BF88, r.filter_endings, 3);
    put_names(pe, 0x46BF94, r.filter_beginnings, 3);

    // Front-end tables.
    put_halves(pe, 0x47C50C, title_sprites);
    const auto list_vas = option_list_vas(pool_va);
    for (std::size_t k = 0; k < option_lists.size(); ++k) {
        if (option_lists[k].size() > kOptionListBytes)
            throw std::invalid_argument("synthetic front tables: an option list longer than 16 bytes");
        Bytes b = option_lists[k];
        // A shorter list gets 0xFF as its end, then zeros: {2, 12, 22} becomes 02 0C 16 FF and
        // twelve zeros. A list of exactly 16 bytes fills its slot and has no end mark.
        if (b.size() < kOptionListBytes) b.push_back(0xFF);
        b.resize(kOptionListBytes, 0);
        pe.poke(list_vas[k], b);
        // The six pointers take 24 bytes and stop at 0x487684, where the mode captions begin.
        pe.poke_u32(0x48766C + 4 * static_cast<std::uint32_t>(k), list_vas[k]);
    }
    put_halves(pe, 0x487684, mode_captions);
    for (std::size_t k = 0; k < 5; ++k) {
        put_words(pe, 0x47CB10 + 20 * static_cast<std::uint32_t>(k), group_sprites[k]);
        put_words(pe, 0x47CB74 + 24 * static_cast<std::uint32_t>(k), groups[k]);
    }
    for (std::size_t i = 0; i < select_stages.size(); ++i)
        put_words(pe, 0x4656AC + 32 * static_cast<std::uint32_t>(i), select_stages[i]);
    put_records(pe, 0x463FB0, hud_rows, 8, "the HUD rows");
    for (std::size_t i = 0; i < board_targets.size(); ++i)
        put_words(pe, 0x467040 + 80 * static_cast<std::uint32_t>(i), board_targets[i]);
    put_cells(pe, 0x47C4C8, subtitle_cells);
    // The position in these lists is the cell index, and the addresses do not rise steadily: cells
    // 4 and 5 are swapped in memory and 7 to 9 lie before cell 3. Sorting them would put cells in
    // the wrong place.
    constexpr std::array<std::uint32_t, 10> guide{0x47C524, 0x47C52A, 0x47C530, 0x47C558, 0x47C564,
                                                  0x47C55E, 0x47C56A, 0x47C538, 0x47C53E, 0x47C544};
    constexpr std::array<std::uint32_t, 10> legend{0x47CAB0, 0x47CAB6, 0x47CABC, 0x47CAE4, 0x47CAF0,
                                                   0x47CAEA, 0x47CAF6, 0x47CAC4, 0x47CACA, 0x47CAD0};
    for (std::size_t i = 0; i < 10; ++i) {
        put_cell(pe, guide[i], guide_cells[i]);
        put_cell(pe, legend[i], route_legend[i]);
    }
    put_cell(pe, 0x47CADC, legend_extra[0]);
    put_cell(pe, 0x47CB08, legend_extra[1]);
    put_cells(pe, 0x47C778, title_labels);
    put_cells(pe, 0x47C584, selected_cells);
    put_cells(pe, 0x47C664, normal_cells);
    put_rows(pe, 0x463D98, group_frame_rows);
    // The lone name row directly follows the four frame rows: 0x463D98 + 40 = 0x463DC0.
    put_rows(pe, 0x463DC0, std::span<const SynthRow>(&group_name_row, 1));
    put_rows(pe, 0x463E10, group_picture_rows);
    put_rows(pe, 0x463E6C, stage_panel_rows);
    put_cell(pe, 0x48C584, route_header_cells[0]);
    put_cell(pe, 0x48C58A, route_header_cells[1]);
    put_ended_rows(pe, 0x46425C, board_layout, 8, "the departure-board layout");
    constexpr std::array<std::uint32_t, 3> id_lists{0x466FA0, 0x466FD8, 0x466FF8};
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<std::uint32_t> words = board_ids[i].rows;
        // The end word is added to a copy before the length check, so it counts toward the 32
        // words.
        if (board_ids[i].end) words.push_back(0xFFFFFFFF);
        if (words.size() > 32) throw std::invalid_argument("synthetic front tables: an id list longer than 32");
        put_words(pe, id_lists[i], words);
    }
    put_cell(pe, 0x48C478, hint_cells[0]);
    put_cell(pe, 0x48C47E, hint_cells[1]);
}

}  // namespace vantrel::testkit
