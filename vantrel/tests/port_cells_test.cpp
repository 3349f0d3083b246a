// The port's cells composed under the source game's sheets, checked by the pixels the bank
// renders for them.

#include <gtest/gtest.h>

#include "sprite_art.hpp"
#include "vantrel/front/port_cells.hpp"

namespace vantrel::front {
namespace {

using vantrel::test::Art;
using vantrel::test::empty_bank;
using vantrel::test::put_art;

// The tests fill an eight-entry sprite bank, call the functions that add cells to its sheets, and
// read the result back as pixels or entries. The port-cell tests draw their sheets with
// `patterned` and name the cells in a FrontTables, so a copy of the wrong cell shows up as wrong
// pixel values. The append tests call the row-adding function directly. The refusal tests compare
// the bank's entries before and after the call, because a refused sheet has to stay as it was.
constexpr std::int16_t kSheet = 5;

// A picture whose every pixel says where it is, and in which cell of `cell_rows` tile rows.
Art patterned(std::size_t cols, std::size_t rows, std::size_t cell_rows, std::uint8_t seed) {
    Art a{16 * cols, 16 * rows};
    for (std::size_t y = 0; y < a.height; ++y)
        for (std::size_t x = 0; x < a.width; ++x)
            a.pixels[y * a.width + x] =
                static_cast<std::uint8_t>(1 + (seed + 41 * (y / (16 * cell_rows)) + x / 3 + 7 * (y % 16)) % 250);
    return a;
}

// Reads over the sheet's full width as the entry stands now, 16 * cols pixels to a line. The
// sprite is used as an index without a check, so it has to exist in the bank.
std::vector<std::uint8_t> rows_of(const sprites::SpriteBank& bank, std::int16_t sprite, std::size_t first,
                                  std::size_t count) {
    const ArtEntry& e = bank.entries()[static_cast<std::size_t>(sprite)];
    return bank.art_indexed(static_cast<std::uint16_t>(sprite),
                            {0, static_cast<std::uint8_t>(first), e.cols, static_cast<std::uint8_t>(count)});
}

// Stacks the five labels without gaps in column 0. With 6-row cells label 4 starts at row 24 and
// ends at row 30.
FrontTables title_tables(std::size_t cell_rows) {
    FrontTables t;
    for (std::size_t i = 0; i < 5; ++i)
        t.title_labels[i] = {kSheet, 0, static_cast<std::uint8_t>(cell_rows * i), 32, static_cast<std::uint8_t>(cell_rows)};
    return t;
}

TEST(PortCells, MovieLabelFiveTakesLabelFoursNumberBox) {
    auto bank = empty_bank(8);
    // 36 rows make six cells: the five labels, then the movie cell at rows 30 to 35. The new cell
    // goes below it, up to row 42.
    put_art(bank, kSheet, patterned(32, 36, 6, 0));
    const FrontTables t = title_tables(6);
    ASSERT_TRUE(add_movie_label_five(bank, t));
    ASSERT_EQ(bank.entries()[kSheet].rows, 42);
    const auto added = rows_of(bank, kSheet, 36, 6);
    const auto movie = rows_of(bank, kSheet, 30, 6);
    const auto four = rows_of(bank, kSheet, 24, 6);
    const std::size_t w = 512;
    for (std::size_t y = 0; y < 96; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // The box is inclusive at both ends, 53 x 92 pixels. The two source cells differ at
            // every position, so an edge one pixel off fails here.
            const bool box = x >= 3 && x <= 55 && y >= 2 && y <= 93;
            ASSERT_EQ(added[y * w + x], box ? four[y * w + x] : movie[y * w + x]) << x << ", " << y;
        }
    // Right of the box the rows repeat the movie cell's own tile ids.
    const auto& tiles = bank.entries()[kSheet].tiles;
    EXPECT_EQ(tiles[36 * 32 + 4], tiles[30 * 32 + 4]);
    EXPECT_EQ(tiles[41 * 32 + 31], tiles[35 * 32 + 31]);
    // The box ends at x = 55, inside tile column 3 (x 48 to 63). That tile mixes both sources and
    // can't be shared; column 4 is the first that can.
    EXPECT_NE(tiles[36 * 32 + 3], tiles[30 * 32 + 3]);

    // Label 4 is now followed by two cells: a second run changes nothing.
    const auto before = bank.entries();
    EXPECT_FALSE(add_movie_label_five(bank, t));
    EXPECT_EQ(bank.entries(), before);
}

TEST(PortCells, MovieLabelFiveBoxStopsAtTheCellForShortCells) {
    // Cells of 4 tile rows: the box runs to y = 63, the cell's last pixel row.
    auto bank = empty_bank(8);
    // Label 4 is at rows 16 to 19, the movie cell at 20 to 23, the new cell from 24. The sheet is
    // 8 tiles wide although the labels still say 32 columns, and the call is expected to succeed
    // all the same.
    put_art(bank, kSheet, patterned(8, 24, 4, 3));
    FrontTables t = title_tables(4);
    ASSERT_TRUE(add_movie_label_five(bank, t));
    const auto added = rows_of(bank, kSheet, 24, 4);
    const auto four = rows_of(bank, kSheet, 16, 4);
    EXPECT_EQ(added[63 * 128 + 10], four[63 * 128 + 10]);
    EXPECT_EQ(added[1 * 128 + 10], rows_of(bank, kSheet, 20, 4)[1 * 128 + 10]);
}

TEST(PortCells, MovieLabelFiveRefusesOtherSheets) {
    struct Case {
        const char* name;
        std::size_t cols, rows;
        SpriteCell label;
    };
    // Three columns are 48 pixels, short of the box's edge at 55. With 30 rows label 4 ends at 24
    // + 6 = 30, the sheet's end, and there is no cell to copy. In the last case one 127-row cell
    // does follow the label, but a further one would make 381 rows, more than a one-byte height
    // holds.
    const Case cases[] = {
        {"narrower than the box", 3, 36, {kSheet, 0, 24, 3, 6}},
        {"not one cell under label 4", 32, 30, {kSheet, 0, 24, 32, 6}},
        {"no such sprite", 32, 36, {9, 0, 24, 32, 6}},
        {"negative sprite", 32, 36, {-1, 0, 24, 32, 6}},
        {"rows from 128", 32, 36, {kSheet, 0, 130, 32, 6}},
        {"past a byte of height", 4, 254, {kSheet, 0, 0, 4, 127}},
    };
    for (const Case& c : cases) {
        auto bank = empty_bank(8);
        put_art(bank, kSheet, patterned(c.cols, c.rows, 6, 1));
        FrontTables t = title_tables(6);
        t.title_labels[4] = c.label;
        const auto before = bank.entries();
        EXPECT_FALSE(add_movie_label_five(bank, t)) << c.name;
        EXPECT_EQ(bank.entries(), before) << c.name;
    }
}

TEST(PortCells, DreamcastTitleCellsStartAtTheOldHeight) {
    auto bank = empty_bank(8);
    // Label 4 ends this sheet at row 30. Three new cells of 6 rows bring it to 48: the first
    // repeats label 3, the other two label 4.
    put_art(bank, kSheet, patterned(32, 30, 6, 9));
    FrontTables t = title_tables(6);
    t.is_dreamcast = true;
    const auto cells = add_port_title_cells(bank, t);
    ASSERT_TRUE(cells);
    EXPECT_EQ(cells->cells[0], (SpriteCell{kSheet, 0, 30, 32, 6}));
    EXPECT_EQ(cells->cells[1], (SpriteCell{kSheet, 0, 36, 32, 6}));
    EXPECT_EQ(cells->cells[2], (SpriteCell{kSheet, 0, 42, 32, 6}));
    EXPECT_EQ(bank.entries()[kSheet].rows, 48);
    EXPECT_EQ(rows_of(bank, kSheet, 30, 6), rows_of(bank, kSheet, 18, 6));
    EXPECT_EQ(rows_of(bank, kSheet, 36, 6), rows_of(bank, kSheet, 24, 6));
    EXPECT_EQ(rows_of(bank, kSheet, 42, 6), rows_of(bank, kSheet, 24, 6));

    // The whole of add_port_cells stores them; on PC data there are none.
    auto pc_bank = empty_bank(8);
    put_art(pc_bank, kSheet, patterned(32, 30, 6, 9));
    FrontTables pc = title_tables(6);
    add_port_cells(pc_bank, pc);
    EXPECT_FALSE(pc.port_title_cells);
    auto dc_bank = empty_bank(8);
    put_art(dc_bank, kSheet, patterned(32, 30, 6, 9));
    add_port_cells(dc_bank, t);
    // This bank holds the same picture as the first one, so the stored cells must equal those
    // returned there.
    EXPECT_EQ(t.port_title_cells, cells);
}

TEST(PortCells, DreamcastTitleCellsNeedLabelFourLast) {
    // With 36 rows label 4 isn't last. In the second case it would be last on sheet 6, but the
    // other labels are on sheet 5. The third ends at 26 + 4 = 30 as required, yet is 4 rows high
    // against the others' 6.
    const struct {
        const char* name;
        std::size_t rows;
        SpriteCell four;
    } cases[] = {
        {"rows under label 4", 36, {kSheet, 0, 24, 32, 6}},
        {"another sheet", 30, {6, 0, 24, 32, 6}},
        {"another height", 30, {kSheet, 0, 26, 32, 4}},
    };
    for (const auto& c : cases) {
        auto bank = empty_bank(8);
        put_art(bank, kSheet, patterned(32, c.rows, 6, 2));
        // Sheet 6 gets a picture too, so that the case on another sheet isn't refused merely for
        // an empty sprite.
        put_art(bank, 6, patterned(32, 30, 6, 2));
        FrontTables t = title_tables(6);
        t.is_dreamcast = true;
        t.title_labels[4] = c.four;
        const auto before = bank.entries();
        EXPECT_FALSE(add_port_title_cells(bank, t)) << c.name;
        EXPECT_EQ(bank.entries(), before) << c.name;
    }
}

constexpr std::int16_t kSelected = 6, kNormal = 7;

// By default, a bank and tables that add_port_rows accepts. Cells of 12 x 2 tiles lie two to a
// row, at columns 0 and 12, so cell 13 is at column 12, row 12. Both sheets share this layout, but
// their seeds differ, so a copy from the wrong sheet is noticed.
struct OptionSheets {
    sprites::SpriteBank bank = empty_bank(8);
    FrontTables t;
    OptionSheets(std::size_t cols = 27, std::size_t rows = 38) {
        put_art(bank, kSelected, patterned(cols, rows, 2, 4));
        put_art(bank, kNormal, patterned(cols, rows, 2, 8));
        for (std::size_t i = 0; i < kOptionCells; ++i) {
            const SpriteCell c{0, static_cast<std::uint8_t>(12 * (i % 2)), static_cast<std::uint8_t>(2 * (i / 2)), 12, 2};
            t.selected_cells.push_back(c);
            t.selected_cells.back().sprite = kSelected;
            t.normal_cells.push_back(c);
            t.normal_cells.back().sprite = kNormal;
        }
        // A one-row cell: its second copied row stays empty.
        t.selected_cells[11].rows = t.normal_cells[11].rows = 1;
        t.selected_cells[12].cols = t.normal_cells[12].cols = 7;
    }
};

TEST(PortCells, PortRowsGrowBothOptionSheets) {
    OptionSheets s;
    const FrontTables before = s.t;
    ASSERT_TRUE(add_port_rows(s.bank, s.t));
    for (std::int16_t sprite : {kSelected, kNormal}) {
        const auto& list = sprite == kSelected ? s.t.selected_cells : s.t.normal_cells;
        const auto& old = sprite == kSelected ? before.selected_cells : before.normal_cells;
        EXPECT_EQ(s.bank.entries()[sprite].rows, 48);
        // The 38 entries become 39: cells 10 to 13 are replaced in place, and the copy of cell 0
        // is appended as entry 38.
        ASSERT_EQ(list.size(), 39u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(list[10 + i], (SpriteCell{sprite, 0, static_cast<std::uint8_t>(40 + 2 * i), 12, 2}));
        EXPECT_EQ(list[38], (SpriteCell{sprite, 0, 38, 12, 2}));
        EXPECT_EQ(list[9], old[9]);
        // Each new cell shows the old one's pixels left-aligned, then empty tiles.
        const std::size_t copied[] = {0, 10, 11, 12, 13};
        // Copy k starts at row 38 + 2 * k, so cell 0 is at 38 and cell 13 at 46. Reading all 27
        // columns also checks the tiles to the right of the new cell.
        for (std::size_t k = 0; k < 5; ++k) {
            const SpriteCell& c = old[copied[k]];
            const auto got = s.bank.art_indexed(static_cast<std::uint16_t>(sprite),
                                                {0, static_cast<std::uint8_t>(38 + 2 * k), 27, 2});
            const auto want = s.bank.art_indexed(static_cast<std::uint16_t>(sprite), {c.col, c.row, c.cols, c.rows});
            const std::size_t ww = 16u * c.cols;
            for (std::size_t y = 0; y < 32; ++y)
                for (std::size_t x = 0; x < 27 * 16; ++x) {
                    // Cell 12 is 7 * 16 = 112 pixels wide and cell 11 is 16 high. Beyond that the
                    // copy must be 0, which the pattern can't produce.
                    const bool inside = x < ww && y < 16u * c.rows;
                    ASSERT_EQ(got[y * 432 + x], inside ? want[y * ww + x] : 0) << copied[k] << ": " << x << ", " << y;
                }
        }
    }
}

TEST(PortCells, PortRowsRefuseOtherSheetsAndLists) {
    struct Case {
        const char* name;
        std::size_t cols = 27, rows = 38;
        // Null where the sheet's size alone is the reason for the refusal.
        void (*change)(FrontTables&) = nullptr;
    };
    // From "13 columns" on, both lists change alike, so a mismatch between them can't be the
    // reason. Cell 10 starts at column 0, where 13 columns fit the sheet but not a 12-column cell.
    // Column 16 gives 16 + 12 = 28 of 27 columns, and row 37 gives 37 + 2 = 39 of 38 rows.
    const Case cases[] = {
        {"27 x 40 sheets", 27, 40},
        {"26 x 38 sheets", 26, 38},
        {"37 cells", 27, 38, [](FrontTables& t) { t.normal_cells.pop_back(); }},
        {"one sprite for both", 27, 38, [](FrontTables& t) { for (auto& c : t.normal_cells) c.sprite = kSelected; }},
        {"a list on two sprites", 27, 38, [](FrontTables& t) { t.normal_cells[20].sprite = kSelected; }},
        {"label 0 elsewhere", 27, 38, [](FrontTables& t) { t.normal_cells[0].row = t.selected_cells[0].row = 2; }},
        {"lists disagree", 27, 38, [](FrontTables& t) { t.normal_cells[13].col = 1; }},
        {"13 columns", 27, 38, [](FrontTables& t) { t.normal_cells[10].cols = t.selected_cells[10].cols = 13; }},
        {"3 rows", 27, 38, [](FrontTables& t) { t.normal_cells[12].rows = t.selected_cells[12].rows = 3; }},
        {"past the width", 27, 38, [](FrontTables& t) { t.normal_cells[10].col = t.selected_cells[10].col = 16; }},
        {"past the height", 27, 38, [](FrontTables& t) { t.normal_cells[10].row = t.selected_cells[10].row = 37; }},
    };
    for (const Case& c : cases) {
        OptionSheets s(c.cols, c.rows);
        if (c.change) c.change(s.t);
        const FrontTables tables = s.t;
        const auto entries = s.bank.entries();
        EXPECT_FALSE(add_port_rows(s.bank, s.t)) << c.name;
        EXPECT_EQ(s.t, tables) << c.name;
        EXPECT_EQ(s.bank.entries(), entries) << c.name;
    }
}

TEST(AppendSheetRows, AppendsWholeTileRows) {
    auto bank = empty_bank(8);
    put_art(bank, kSheet, patterned(3, 2, 1, 0));
    const Art more = patterned(3, 2, 1, 77);
    // Half a tile row more is not cut.
    std::vector<std::uint8_t> pixels = more.pixels;
    pixels.resize(pixels.size() + 48 * 8, 9);
    const AppendedRows r = append_sheet_rows(bank, kSheet, pixels);
    // The second value is the row where the new ones start, not how many were added. Both are 2
    // here; the call further down tells them apart, returning 4 with nothing added.
    EXPECT_EQ(r, (AppendedRows{true, 2}));
    EXPECT_EQ(bank.entries()[kSheet].rows, 4);
    EXPECT_EQ(rows_of(bank, kSheet, 2, 2), more.pixels);

    const auto before = bank.entries();
    EXPECT_EQ(append_sheet_rows(bank, kSheet, std::vector<std::uint8_t>(48 * 15, 3)), (AppendedRows{true, 4}));
    EXPECT_EQ(bank.entries(), before);
}

TEST(AppendSheetRows, Refusals) {
    struct Case {
        const char* name;
        std::int16_t sprite;
        std::size_t cols, rows;  // of the sheet at kSheet
        std::size_t new_rows;
    };
    // The bank has entries 0 to 7. A height of 128 is refused although 129 rows would still fit a
    // byte, so the old height has a limit of its own. The last case reaches 120 + 136 = 256, one
    // too many.
    const Case cases[] = {
        {"sprite past the entries", 8, 1, 1, 1},
        {"negative sprite", -1, 1, 1, 1},
        {"a sheet of width 0", kSheet, 0, 0, 1},
        {"height 128", kSheet, 1, 128, 1},
        {"256 new rows", kSheet, 1, 1, 256},
        {"height past 255", kSheet, 1, 120, 136},
    };
    for (const Case& c : cases) {
        auto bank = empty_bank(8);
        ArtEntry e;
        e.cols = static_cast<std::uint8_t>(c.cols);
        e.rows = static_cast<std::uint8_t>(c.rows);
        e.tiles.assign(c.cols * c.rows, 0);
        bank.set_art_entry(kSheet, e);
        // At least one tile wide, so the sheet of width 0 is still offered some pixels.
        const std::size_t width = std::max<std::size_t>(c.cols, 1) * 16;
        const auto before = bank.entries();
        // The tile count shows that these refusals come before a tile is added, unlike the full
        // bank in the next test.
        const std::size_t tiles = bank.tiles().size();
        EXPECT_FALSE(append_sheet_rows(bank, c.sprite, std::vector<std::uint8_t>(width * 16 * c.new_rows, 1)).ok)
            << c.name;
        EXPECT_EQ(bank.entries(), before) << c.name;
        EXPECT_EQ(bank.tiles().size(), tiles) << c.name;
    }
}

// One free tile is left and the append needs two. The first goes in and the second fails: the
// sheet's entry is unchanged, but the bank stays at max_tiles, because a failed append doesn't
// take its tiles back.
TEST(AppendSheetRows, AFullBankKeepsTheTilesAddedBeforeIt) {
    auto bank = empty_bank(8);
    put_art(bank, kSheet, patterned(2, 1, 1, 0));
    while (bank.tiles().size() < sprites::max_tiles - 1) ASSERT_TRUE(bank.add_tile({}));
    const auto before = bank.entries();
    EXPECT_FALSE(append_sheet_rows(bank, kSheet, patterned(2, 1, 1, 5).pixels).ok);
    EXPECT_EQ(bank.entries(), before);
    EXPECT_EQ(bank.tiles().size(), sprites::max_tiles);
}

}  // namespace
}  // namespace vantrel::front
