// The screen tables, ranking tables and front-end tables read from the synthetic executable and
// its Dreamcast-marked twin, and every check of their loads, one broken field a case.

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "front_fixture.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/front/ranking_tables.hpp"
#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::front {
namespace {

using test::cell_of;
using test::dialog_of;
using test::image_of;
using test::row_of;
using test::second_row_of;
using testkit::SynthExe;
using testkit::SynthFrontTables;

// Converts the builder's words to the width the tables hold, for comparison. The cast wraps
// instead of checking: 0x8000 as a 16-bit signed value becomes -32768, where the loaders report an
// error. Use it only on words that fit, as the unmodified synthetic executable's do, or where the
// bits alone matter.
template <class T, std::size_t N, class W>
std::array<T, N> narrowed(const std::array<W, N>& words) {
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<T>(words[i]);
    return out;
}

// Compares each loaded record with the words the builder was given, then with what the HUD readers
// return for the same records. Because the image is built from the same exe object, changing a
// builder default moves both sides together, except where a literal is expected.
TEST(ScreenTables, LoadTheSyntheticTablesAndAgreeWithTheSharedReaders) {
    const SynthExe exe;
    const SynthFrontTables& f = exe.front;
    const auto img = image_of(exe);
    const auto t = ScreenTables::load(img->pe);
    ASSERT_TRUE(t) << t.error().short_form();

    // The parentheses around the call are needed: the comma between template arguments would
    // otherwise split the macro's arguments.
    EXPECT_EQ(t->lead_values, (narrowed<std::int16_t, 4>(f.lead_values)));
    // sheet_table finds the table by its address and throws when there is none, so a changed
    // address shows up as an exception and not as a comparison of wrong cells.
    const auto& sheet = test::sheet_table(exe, 0x48BBB0);
    for (std::size_t i = 0; i < kDialogCells; ++i) EXPECT_EQ(t->dialog_cells[i], cell_of(sheet.cells[i])) << i;
    // A literal sheet id, because the loop above would still pass if the builder's table and the
    // loaded one changed together.
    EXPECT_EQ(t->dialog_cells[0].sprite, 0x544);
    // The records other readers take too: the HUD's mode sizes, pairs and first row of ten.
    EXPECT_EQ(t->value_a, static_cast<std::int16_t>(exe.hud.mode_sizes[0][1]));
    // The builder's mode_sizes are indexed the other way round from the loaded ones: value_a comes
    // from [0][1] and value_b from [1][1], and HudTables returns the two together as
    // mode_sizes[1], as checked below.
    EXPECT_EQ(t->value_b, static_cast<std::int16_t>(exe.hud.mode_sizes[1][1]));
    EXPECT_EQ(t->origin_x, static_cast<std::int16_t>(exe.hud.pairs_6[5][0]));
    EXPECT_EQ(t->origin_y, static_cast<std::int16_t>(exe.hud.pairs_6[5][1]));
    EXPECT_EQ(t->words_a, (narrowed<std::int16_t, 10>(exe.hud.rows_10[0])));
    EXPECT_EQ(t->words_b, (narrowed<std::int16_t, 10>(f.words_b)));
    // And the HUD's readers read the same values there.
    const auto cab = CabHudTables::load(img->pe);
    const auto hud = HudTables::load(img->pe);
    // Both HUD loads have to succeed before either is dereferenced.
    ASSERT_TRUE(cab && hud);
    EXPECT_EQ(cab->pairs_6[5], (std::array<std::int16_t, 2>{t->origin_x, t->origin_y}));
    EXPECT_EQ(cab->pairs_6[1], (std::array<std::int16_t, 2>{t->single_values[0], t->single_values[1]}));
    EXPECT_EQ(hud->mode_sizes[1], (std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(t->value_a),
                                                                static_cast<std::uint16_t>(t->value_b)}));
    // words_a is signed here and rows_10 unsigned in the HUD tables; the cast back to unsigned
    // keeps the 16 bits, so this compares the same stored words.
    EXPECT_EQ(hud->rows_10[0], (narrowed<std::uint16_t, 10>(t->words_a)));
    // The first two values are the HUD's pairs_6[1] and the last four are the front tables' own
    // words, so a change to that HUD pair also changes single_values.
    const std::array<std::int16_t, 6> singles{
        static_cast<std::int16_t>(exe.hud.pairs_6[1][0]), static_cast<std::int16_t>(exe.hud.pairs_6[1][1]),
        static_cast<std::int16_t>(f.single_values[0]),    static_cast<std::int16_t>(f.single_values[1]),
        static_cast<std::int16_t>(f.single_values[2]),    static_cast<std::int16_t>(f.single_values[3])};
    EXPECT_EQ(t->single_values, singles);

    // The size is asserted first because the loop indexes the builder's rows by it. Each source
    // record has ten values, and second_row_of takes values 5 to 9, so the first row of the record
    // is not what these lists hold.
    ASSERT_EQ(t->placements_a.size(), f.placements_a.rows.size());
    for (std::size_t i = 0; i < t->placements_a.size(); ++i) {
        EXPECT_EQ(t->placements_a[i], second_row_of(f.placements_a.rows[i])) << i;
        EXPECT_EQ(t->placements_b[i], second_row_of(f.placements_b.rows[i])) << i;
    }
    // 34 is the smallest accepted row count, so index 33 is the last row a load can rely on; the
    // broken-field cases below try 33 and 35.
    ASSERT_EQ(t->report_card_layout.size(), 34u);
    EXPECT_EQ(t->report_card_layout[33], row_of(f.report_card.rows[33]));

    // The four screen dialogs come from records 0, 1, 2 and 4. Record 3 is the one FrontTables
    // loads as its own dialog.
    const std::size_t screen_dialogs[] = {0, 1, 2, 4};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(t->dialogs[i], dialog_of(f.dialogs[screen_dialogs[i]])) << i;

    const RankingTables& r = t->ranking;
    // Stage 3 uses ranking table 3, while stage 19 holds -1, which loads as it stands. The cases
    // below show 12 accepted and both 13 and -2 refused.
    EXPECT_EQ(r.stage_tables[3], 3);
    EXPECT_EQ(r.stage_tables[19], -1);
    EXPECT_EQ(r.column_x, (narrowed<std::int16_t, 8>(f.ranking.column_x)));
    EXPECT_EQ(r.stage_titles[7], (std::array<std::int16_t, 2>{907, 957}));
    EXPECT_EQ(r.default_names, f.ranking.default_names);
    EXPECT_EQ(r.glyphs, (narrowed<std::int16_t, 59>(f.ranking.glyphs)));
    EXPECT_EQ(r.rank_sprites, (narrowed<std::int16_t, 10>(f.ranking.rank_sprites)));
    EXPECT_EQ(r.row_highlights, (narrowed<std::int16_t, 10>(f.ranking.row_highlights)));
    EXPECT_EQ(r.pair, (std::array<std::int16_t, 2>{1300, 1301}));
    // The count must match before the last rows are compared; it also shows that the terminator is
    // not kept as a row.
    ASSERT_EQ(r.table_placements.size(), f.ranking.table_placements.rows.size());
    EXPECT_EQ(r.table_placements.back(), row_of(f.ranking.table_placements.rows.back()));
    ASSERT_EQ(r.entry_placements.size(), f.ranking.entry_placements.rows.size());
    EXPECT_EQ(r.filter_names, f.ranking.filter_names.rows);
    EXPECT_EQ(r.filter_endings, f.ranking.filter_endings.rows);
    EXPECT_EQ(r.filter_beginnings, f.ranking.filter_beginnings.rows);
    // The hint cells are sheet descriptors of sheet 0x53F.
    EXPECT_EQ(r.hint_keys, cell_of(test::sheet_table(exe, 0x486184).cells[0]));
    // Each hint is the first cell of a sheet table of its own, found by address. The literal check
    // that follows pins the sheet id for the first hint.
    EXPECT_EQ(r.hint_levers, cell_of(test::sheet_table(exe, 0x48618A).cells[0]));
    EXPECT_EQ(r.hint_keys.sprite, 0x53F);
    EXPECT_FALSE(t->is_dreamcast);
    EXPECT_FALSE(t->run_flag);
}

// On a marked image the fourth screen dialog is taken from record 1 and not from record 4 as on PC
// data.
TEST(ScreenTables, DreamcastImageBorrowsTheSecondDialogWithoutTitleForTheFourth) {
    const SynthExe exe = test::dreamcast_exe();
    const auto img = image_of(exe);
    const auto t = ScreenTables::load(img->pe);
    ASSERT_TRUE(t) << t.error().short_form();
    EXPECT_TRUE(t->is_dreamcast);
    // The expected value is a copy of record 1 with title 0xFF in place of its text index. The
    // second dialog is compared as well, to show that it keeps its own title.
    Dialog fourth = dialog_of(exe.front.dialogs[1]);
    fourth.title = 0xFF;
    EXPECT_EQ(t->dialogs[3], fourth);
    EXPECT_EQ(t->dialogs[1], dialog_of(exe.front.dialogs[1]));
}

// One change to an otherwise valid synthetic executable and the result expected from loading it.
// The name is printed when the case fails.
struct BrokenCase {
    std::string name;
    std::function<void(SynthExe&)> change;
    std::optional<std::string> message;  // none: the load succeeds
};

// Runs each case on a newly built executable, so changes do not add up from case to case. The
// change is applied before the build, since the image is made from the edited fields. Uses EXPECT,
// so one mismatch does not stop the cases after it.
void run_cases(const std::vector<BrokenCase>& cases,
               const std::function<std::optional<std::string>(const PeImage&)>& load) {
    for (const BrokenCase& c : cases) {
        SynthExe exe;
        c.change(exe);
        const auto img = image_of(exe);
        EXPECT_EQ(load(img->pe), c.message) << c.name;
    }
}

// Turns a load into the form BrokenCase stores: nothing for success, the short error text for
// failure. That lets run_cases compare both outcomes with a single equality.
template <class Tables>
std::optional<std::string> load_message(const PeImage& pe) {
    const auto t = Tables::load(pe);
    if (t) return std::nullopt;
    return t.error().short_form();
}

TEST(ScreenTables, EachBrokenFieldFailsWithItsMessage) {
    const std::string index = "screen tables: dialog text index out of range";
    // Builds a change to dialog record d. The returned lambda captures d and f by value because it
    // is stored in the case list and runs after this helper has returned.
    auto dialog = [](std::size_t d, std::function<void(testkit::SynthDialog&)> f) {
        return [d, f](SynthExe& exe) { f(exe.front.dialogs[d]); };
    };
    // Sets the report card to n rows, with copies of the last row when it grows. The list must not
    // be empty, as back() is read; 33 drops one of the default 34 rows and 35 adds one.
    auto card_rows = [](std::size_t n) {
        return [n](SynthExe& exe) {
            auto& rows = exe.front.report_card.rows;
            rows.resize(n, rows.back());
        };
    };
    // Most limits are tried on both sides. Titles pass up to 28 and items up to 27, while 0xFF
    // passes as an item; record 4 is loaded without these index checks, so title 0x90 passes
    // there. A dialog has 1 to 8 items. For 16-bit values the cases use the nearest values outside
    // the range, 32768 and -32769.
    const std::vector<BrokenCase> cases = {
        {"first dialog title 29", dialog(0, [](auto& d) { d.title = 29; }), index},
        {"first dialog title 28", dialog(0, [](auto& d) { d.title = 28; }), std::nullopt},
        {"second dialog title 0x80", dialog(1, [](auto& d) { d.title = 0x80; }), index},
        {"third dialog item 28", dialog(2, [](auto& d) { d.items = {3, 28}; }), index},
        {"third dialog items 27 and 0xff", dialog(2, [](auto& d) { d.items = {27, 0xFF}; }), std::nullopt},
        {"fourth dialog unchecked", dialog(4, [](auto& d) { d.title = 0x90, d.items = {40}; }), std::nullopt},
        {"report card of 33 rows", card_rows(33), "screen tables: report-card layout has 33 rows, expected 34"},
        {"report card of 35 rows", card_rows(35), std::nullopt},
        {"dialog of 0 items", dialog(0, [](auto& d) { d.count = 0; }), "screen tables: dialog at 0x47c810: 0 items"},
        {"dialog of 9 items", dialog(2, [](auto& d) { d.items.assign(9, 1); }),
         "screen tables: dialog at 0x47c830: 9 items"},
        {"dialog of 1 item", dialog(0, [](auto& d) { d.items = {4}; }), std::nullopt},
        {"dialog of 8 items", dialog(1, [](auto& d) { d.items.assign(8, 2); }), std::nullopt},
        {"dialog items outside the image", dialog(0, [](auto& d) { d.items_va = 0x10; }),
         "dialog items at 0x10: PE: VA 0x10 not in any section"},
        {"lead value beyond i16", [](SynthExe& exe) { exe.front.lead_values[2] = 0x8000; },
         "screen tables: value 32768 out of range"},
        {"digit word below i16", [](SynthExe& exe) { exe.front.words_b[9] = static_cast<std::uint32_t>(-32769); },
         "screen tables: value -32769 out of range"},
        {"single value beyond i16", [](SynthExe& exe) { exe.front.single_values[3] = 0x10000; },
         "screen tables: value 65536 out of range"},
        {"placement list without its end",
         [](SynthExe& exe) {
             // Eleven rows with no terminator fail, while the next case loads ten rows followed by
             // one. Clearing end makes the builder leave out the terminator that the reader looks
             // for.
             auto& p = exe.front.ranking.table_placements;
             p.rows.resize(11, p.rows.back());
             p.end = false;
         },
         "screen tables: placement list at 0x46be54 has no terminator"},
        {"placement list of ten rows and its end",
         [](SynthExe& exe) { exe.front.ranking.table_placements.rows.resize(10, {5, 5, 3, 4, 6}); }, std::nullopt},
        {"ranking table 13", [](SynthExe& exe) { exe.front.ranking.stage_tables[5] = 13; },
         "ranking tables: ranking table index out of range"},
        {"ranking table -2", [](SynthExe& exe) { exe.front.ranking.stage_tables[0] = 0xFFFE; },
         "ranking tables: ranking table index out of range"},
        {"ranking table 12", [](SynthExe& exe) { exe.front.ranking.stage_tables[0] = 12; }, std::nullopt},
        {"glyph beyond i16", [](SynthExe& exe) { exe.front.ranking.glyphs[58] = 0x8000; },
         "ranking tables: value 32768 out of range"},
        {"nine filter names without the end",
         [](SynthExe& exe) {
             // Nine names with no end fail and eight with an end load, so the end has to come by
             // the ninth entry.
             auto& n = exe.front.ranking.filter_names;
             n.rows.resize(9, {1, 2, 3, 4});
             n.end = false;
         },
         "ranking tables: filter list at 0x46bf64 has no terminator"},
        {"eight filter names and the end",
         [](SynthExe& exe) { exe.front.ranking.filter_names.rows.resize(8, {1, 2, 3, 4}); }, std::nullopt},
        {"three filter endings without the end",
         [](SynthExe& exe) {
             // Endings have a shorter limit than names: three entries with no end already fail.
             auto& n = exe.front.ranking.filter_endings;
             n.rows.resize(3, {1, 2, 3, 4});
             n.end = false;
         },
         "ranking tables: filter list at 0x46bf88 has no terminator"},
        // Order: the reads before the checks, the dialog check before the report card's.
        {"a dialog read failing before the checks",
         [](SynthExe& exe) {
             // Both edits break the load: the item count of 0 fails while the dialog is being
             // read, the 20-row report card only when the checks run. Getting the dialog's message
             // shows that the reads come first.
             exe.front.dialogs[1].count = 0;
             exe.front.report_card.rows.resize(20);
         },
         "screen tables: dialog at 0x47c820: 0 items"},
        {"the dialog check before the report card's",
         [](SynthExe& exe) {
             // Both edits load but fail a check, so the message tells which check runs first.
             exe.front.dialogs[0].title = 29;
             exe.front.report_card.rows.resize(20);
         },
         index},
        {"the ranking reads before the dialog check",
         [](SynthExe& exe) {
             // Title 29 is caught by a check after the reads, whereas the glyph 0x8000 already
             // fails while it is read and so is the error reported.
             exe.front.dialogs[0].title = 29;
             exe.front.ranking.glyphs[0] = 0x8000;
         },
         "ranking tables: value 32768 out of range"},
    };
    // The message template is passed for ScreenTables here and for FrontTables below, so both
    // tests share one runner.
    run_cases(cases, load_message<ScreenTables>);
}

// Checks the menu's tables in the same way as the screen tables: counts first, then chosen
// elements, many of them the last of their list, where a wrong stride or length would show.
TEST(FrontTables, LoadTheSyntheticTablesAndAgreeWithTheSharedReaders) {
    const SynthExe exe;
    const SynthFrontTables& f = exe.front;
    const auto img = image_of(exe);
    const auto t = FrontTables::load(img->pe);
    ASSERT_TRUE(t) << t.error().short_form();

    EXPECT_EQ(t->title_sprites, f.title_sprites);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(t->option_lists[k], f.option_lists[k]) << k;
    EXPECT_EQ(t->mode_captions, f.mode_captions);
    // group_count and the number of loaded groups are separate values and must agree; PC data has
    // five, Dreamcast data four.
    ASSERT_EQ(t->group_count, 5u);
    ASSERT_EQ(t->groups.size(), 5u);
    // The terminator is not kept: the fifth group holds just its stage numbers, 16 to 20.
    EXPECT_EQ(t->groups[4], (std::vector<std::uint8_t>{16, 17, 18, 19, 20}));
    EXPECT_EQ(t->group_sprites[2], (std::array<std::int16_t, 5>{1720, 1721, 1722, 1723, 1724}));
    // The ids of the synthetic stages step by 30 from field to field and by 1 from stage to stage,
    // so stage 20 has 1800 + 20, 1830 + 20 and so on. The last two values are difficulty 1 and
    // route 20, the highest route accepted.
    EXPECT_EQ(t->select_stages[20], (SelectStage{1820, 1850, 1880, 1910, 1940, 1, 20}));
    ASSERT_EQ(t->hud_rows.size(), f.hud_rows.rows.size());
    // Like the placement lists of the screen tables, these rows come from the second half of a
    // ten-value record.
    EXPECT_EQ(t->hud_rows[2], second_row_of(f.hud_rows.rows[2]));
    EXPECT_EQ(t->board_targets[19], f.board_targets[19]);
    EXPECT_EQ(t->subtitle_cells[10], cell_of(f.subtitle_cells[10]));
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(t->guide_cells[i], cell_of(f.guide_cells[i])) << i;
        EXPECT_EQ(t->route_legend[i], cell_of(f.route_legend[i])) << i;
    }
    EXPECT_EQ(t->legend_extra[1], cell_of(f.legend_extra[1]));
    EXPECT_EQ(t->selected_cells[37], cell_of(f.selected_cells[37]));
    EXPECT_EQ(t->normal_cells[37], cell_of(f.normal_cells[37]));
    EXPECT_EQ(t->group_frame_rows[3], row_of(f.group_frame_rows[3]));
    EXPECT_EQ(t->group_name_row, row_of(f.group_name_row));
    EXPECT_EQ(t->group_picture_rows[0], row_of(f.group_picture_rows[0]));
    EXPECT_EQ(t->stage_panel_rows[15], row_of(f.stage_panel_rows[15]));
    // Exactly five rows are accepted; the cases below refuse both four and six.
    ASSERT_EQ(t->board_layout.size(), 5u);
    EXPECT_EQ(t->board_ids[2], (std::vector<std::int16_t>{2620, 2621, 2622}));
    EXPECT_EQ(t->hint_cells[1], cell_of(f.hint_cells[1]));
    // Record 3 is used on PC data only. The Dreamcast test below expects record 1 without its
    // title instead.
    EXPECT_EQ(t->dialog, dialog_of(f.dialogs[3]));
    EXPECT_FALSE(t->is_dreamcast);
    // The load leaves these two unset and empty, so code that uses them must cope with that state.
    EXPECT_FALSE(t->port_title_cells);
    EXPECT_TRUE(t->cell_sizes.empty());

    // The cell lists that are sheet descriptors start with their sheet's id.
    const std::pair<SpriteCell, std::int16_t> sheets[] = {
        {t->title_labels[0], 0x513},   {t->selected_cells[0], 0x4FA}, {t->normal_cells[0], 0x4FB},
        {t->route_header_cells[0], 0x54D}, {t->route_header_cells[1], 0x54D}, {t->guide_cells[7], 0x50B}};
    // Compares literal sheet ids, so a cell list read from the wrong sheet fails even if its
    // rectangles happen to agree.
    for (const auto& [cell, sheet] : sheets) EXPECT_EQ(cell.sprite, sheet);
    // The menu origin is the screen tables' (and the HUD's) record.
    const auto screen = ScreenTables::load(img->pe);
    ASSERT_TRUE(screen);
    // Both loaders take the origin from the HUD's pairs_6[5], so changing that record moves the
    // menu and the screens together.
    EXPECT_EQ(t->origin_x, screen->origin_x);
    EXPECT_EQ(t->origin_y, screen->origin_y);
}

// Besides having four groups, a marked image replaces the menu dialog with record 1, its title set
// to 255, just as ScreenTables does for its fourth dialog.
TEST(FrontTables, DreamcastImageHasFourGroupsAndItsOwnDialog) {
    SynthExe exe = test::dreamcast_exe();
    // The fifth group is not read on Dreamcast data.
    exe.front.groups[4][0] = 99;
    const auto img = image_of(exe);
    const auto t = FrontTables::load(img->pe);
    ASSERT_TRUE(t) << t.error().short_form();
    EXPECT_TRUE(t->is_dreamcast);
    EXPECT_EQ(t->group_count, 4u);
    EXPECT_EQ(t->groups.size(), 4u);
    EXPECT_EQ(t->group_sprites.size(), 4u);
    // 99 is above the highest stage, 20, so the load would have failed if the fifth group had been
    // read; on PC data, 21 in that same place is an error.
    Dialog d = dialog_of(exe.front.dialogs[1]);
    d.title = 255;
    EXPECT_EQ(t->dialog, d);
}

TEST(FrontTables, EachBrokenFieldFailsWithItsMessage) {
    // The error text contains the address of option list 2, which lies 32 bytes into the front
    // pool. It is computed from an unmodified build, so the expected messages depend on the
    // changed executables keeping the pool at the same address.
    const std::uint32_t list2 = SynthExe().build().front_pool + 32;
    // Sets one word of a stage record by its position in the executable, which is not the position
    // in SelectStage: difficulty is word 6 and route word 7, although they are the sixth and
    // seventh members.
    auto stage = [](std::size_t i, std::size_t field, std::uint32_t v) {
        return [=](SynthExe& exe) { exe.front.select_stages[i][field] = v; };
    };
    // Option lists need at least two bytes and cell numbers up to 37; the message prints bytes in
    // hex, so 38 appears as 26. Stages run from 0 to 20, and 0xFFFFFFFF ends a group, even as its
    // first word, while -2 is refused as a value. Difficulty runs from 1 to 5. Placement lists and
    // dialogs report errors as "screen tables" here too, because that text comes from the readers
    // both loaders share.
    const std::vector<BrokenCase> cases = {
        {"option list of 16 bytes", [](SynthExe& exe) { exe.front.option_lists[2].assign(16, 37); }, std::nullopt},
        {"option list of one byte", [](SynthExe& exe) { exe.front.option_lists[2] = {5}; },
         fmt::format("front-end tables: option list 2 at {:#x}: [05]", list2)},
        {"option list with cell 38", [](SynthExe& exe) { exe.front.option_lists[2] = {1, 38}; },
         fmt::format("front-end tables: option list 2 at {:#x}: [01, 26]", list2)},
        {"group stage 21", [](SynthExe& exe) { exe.front.groups[1][2] = 21; }, "front-end tables: group 1 stage 21"},
        {"group stage -2", [](SynthExe& exe) { exe.front.groups[0][0] = 0xFFFFFFFE; },
         "front-end tables: value -2 out of range"},
        {"group starting with its end", [](SynthExe& exe) { exe.front.groups[3].fill(0xFFFFFFFF); }, std::nullopt},
        {"fifth group's stage 21 on PC data", [](SynthExe& exe) { exe.front.groups[4][0] = 21; },
         "front-end tables: group 4 stage 21"},
        {"group sprite beyond i16", [](SynthExe& exe) { exe.front.group_sprites[0][4] = 0x8000; },
         "front-end tables: value 32768 out of range"},
        {"select stage difficulty 0", stage(4, 6, 0),
         "front-end tables: select stage 4: SelectStage { thumb: 1804, caption: 1834, from: 1864, to: 1894, "
         "train_type: 1924, difficulty: 0, route: 4 }"},
        {"select stage difficulty 6", stage(0, 6, 6),
         "front-end tables: select stage 0: SelectStage { thumb: 1800, caption: 1830, from: 1860, to: 1890, "
         "train_type: 1920, difficulty: 6, route: 0 }"},
        {"select stage route 21", stage(3, 7, 21),
         "front-end tables: select stage 3: SelectStage { thumb: 1803, caption: 1833, from: 1863, to: 1893, "
         "train_type: 1923, difficulty: 4, route: 21 }"},
        {"select stage route 20, difficulty 5", [](SynthExe& exe) {
             // Both fields are at their highest accepted value, 20 and 5, which pins the upper
             // limits that 21 and 6 exceed in the cases above.
             exe.front.select_stages[3][7] = 20;
             exe.front.select_stages[3][6] = 5;
         }, std::nullopt},
        {"select stage caption beyond i16", stage(1, 1, 0x8000), "front-end tables: value 32768 out of range"},
        {"departure board of 4 rows", [](SynthExe& exe) { exe.front.board_layout.rows.resize(4); },
         "front-end tables: departure-board layout has 4 records"},
        {"departure board of 6 rows", [](SynthExe& exe) { exe.front.board_layout.rows.resize(6); },
         "front-end tables: departure-board layout has 6 records"},
        {"departure board without its end",
         [](SynthExe& exe) {
             // The row count is wrong as well, but the reader gives up for want of a terminator
             // before the count can be checked, so its message is the one returned.
             exe.front.board_layout.rows.resize(8, {1, 2, 3, 4, 5});
             exe.front.board_layout.end = false;
         },
         "screen tables: placement list at 0x46425c has no terminator"},
        {"third id list of 2", [](SynthExe& exe) { exe.front.board_ids[2].rows.resize(2); },
         "front-end tables: departure-board lists"},
        {"first id list empty", [](SynthExe& exe) { exe.front.board_ids[0].rows.clear(); },
         "front-end tables: departure-board lists"},
        {"second id list empty", [](SynthExe& exe) { exe.front.board_ids[1].rows.clear(); },
         "front-end tables: departure-board lists"},
        {"id list without its end",
         [](SynthExe& exe) {
             // 32 ids with no terminator are refused by the reader itself, which names the
             // address. A list that is merely too short is found later and gets the general
             // message of the cases above.
             exe.front.board_ids[2].rows.assign(32, 7);
             exe.front.board_ids[2].end = false;
         },
         "front-end tables: id list at 0x466ff8 has no terminator"},
        {"id beyond i16", [](SynthExe& exe) { exe.front.board_ids[1].rows[0] = 0x8000; },
         "front-end tables: value 32768 out of range"},
        {"dialog of 0 items", [](SynthExe& exe) { exe.front.dialogs[3].count = 0; },
         "screen tables: dialog at 0x47c848: 0 items"},
        {"menu origin beyond i16", [](SynthExe& exe) { exe.hud.pairs_6[5][0] = 0x8000; },
         "front-end tables: value 32768 out of range"},
        // The first failure in read order is the one returned.
        {"option list before the select stages",
         [](SynthExe& exe) {
             // Difficulty 0 and a one-byte option list would each fail the load. The option list's
             // message comes back, so the lists are read and checked before the select stages.
             exe.front.select_stages[0][6] = 0;
             exe.front.option_lists[2] = {5};
         },
         fmt::format("front-end tables: option list 2 at {:#x}: [05]", list2)},
        {"the reads before the departure-board checks",
         [](SynthExe& exe) {
             // Four board rows are read without error and fail only in the later count check, so
             // the dialog's count of 9, refused during reading, is reported first.
             exe.front.board_layout.rows.resize(4);
             exe.front.dialogs[3].count = 9;
         },
         "screen tables: dialog at 0x47c848: 9 items"},
    };
    run_cases(cases, load_message<FrontTables>);
}

// The first byte of a list is its label, so {7, 1, 2, 3} gives the values 1, 2, 3. Index 5 is the
// last of the six lists, and 6 has to give an empty result instead of reading past the array.
TEST(FrontTables, OptionValuesLeaveOutTheLabelAndAreEmptyPastTheLastList) {
    FrontTables t;
    t.option_lists[0] = {7, 1, 2, 3};
    t.option_lists[5] = {9, 4};
    EXPECT_EQ(t.option_values(0), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(t.option_values(5), (std::vector<std::uint8_t>{4}));
    EXPECT_TRUE(t.option_values(6).empty());
}

// Records the bank's calls in order.
struct RecordingBank {
    // Stands in for the sprite bank by offering the two widening methods. Repeat calls are logged
    // in hex and the paper call in decimal, which is why the expected strings below mix the two.
    std::vector<std::string> calls;
    bool widen_by_repeat(std::uint16_t tbl) {
        calls.push_back(fmt::format("repeat {:#x}", tbl));
        // Returning false from both methods also shows that an unsuccessful fill does not stop the
        // later requests: the expected list still runs through to the paper call.
        return false;
    }
    bool widen_by_paper(std::uint16_t tbl, const paper::PaperParams& p) {
        calls.push_back(fmt::format("paper {} {} {} {} {} {} {}", tbl, p.row_from, p.row_to, p.exemplar_width, p.ramp,
                                    p.profile_offset, p.profile_width));
        return false;
    }
};

// Expects two fixed sprites, then the title bars in table order, then the one paper fill, so the
// order of the requests is checked as well as their content.
TEST(FrontTables, SideFillsAskTheFixedSpritesThenTheTitleBarsThenThePaper) {
    FrontTables t;
    for (std::size_t i = 0; i < 11; ++i) t.title_sprites[i] = static_cast<std::uint16_t>(0x500 + i);
    t.title_sprites[1] = 0xFFFF;  // -1: no title bar
    // Read as signed 16-bit values, 0x8000 is negative and is skipped like -1, while 0x7FFF at
    // index 7 is the largest positive id and is kept. Of the eleven titles nine are therefore
    // requested, with 0x501 and 0x504 absent from the expected list.
    t.title_sprites[4] = 0x8000;
    t.title_sprites[7] = 0x7FFF;
    RecordingBank bank;
    prepare_front_side_fills(bank, t);
    const std::vector<std::string> expected = {
        "repeat 0x301", "repeat 0x515", "repeat 0x500", "repeat 0x502", "repeat 0x503", "repeat 0x505",
        "repeat 0x506", "repeat 0x7fff", "repeat 0x508", "repeat 0x509", "repeat 0x50a",
        "paper 1040 256 480 128 24 1 12"};
    // Compares the whole list at once, so an extra, repeated or reordered request fails as well as
    // an absent one.
    EXPECT_EQ(bank.calls, expected);
}

}  // namespace
}  // namespace vantrel::front
