/*
 * Checks how English station names are placed on boards drawn as pixel art. An art's pixels first
 * give a grid: a route bar, the band below it and the cells, which are runs of lettering in that
 * band. Building stores the grids by art number, and each name with its widths measured at size 1.
 * Layout pairs cell i with station i and tries one placement after another until a label keeps
 * clear of other cells and earlier labels; draw turns the labels into text widgets. The layout and
 * draw tests fill a BoardEn by hand, so they need no pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sprite_art.hpp"
#include "vantrel/english/board_en/board_en.hpp"

namespace vantrel::board_en {
namespace {

using test::Art;

// A board of 64 × 32 pixels: backdrop 1, the route bar in rows 4 and 5 (three quarters of the
// width: a full one would be a solid row) and a solid row at 28 closing the band (rows 6 to 27).
// Lettering goes into rows 8 to 13.
Art board() {
    // Boxes are half-open: (0, 4, 48, 6) covers rows 4 and 5. The bar's 48 of 64 pixels are more
    // than the half a bar needs and short of a solid row.
    Art a{64, 32};
    a.box(0, 0, 64, 32, 1);
    a.box(0, 4, 48, 6, 3);
    a.box(0, 28, 64, 29, 3);
    return a;
}

// The other entries of the bank stay empty, so a search that read the wrong one would find no
// grid.
std::optional<BoardGrid> grid_of(const Art& art) {
    auto bank = test::empty_bank(8);
    test::put_art(bank, 5, art);
    return find_board_grid(bank, 5);
}

std::vector<std::pair<float, float>> spans(const BoardGrid& g) {
    std::vector<std::pair<float, float>> out;
    for (const BoardCell& c : g.cells) out.emplace_back(c.x0, c.x1);
    return out;
}

TEST(FindBoardGrid, BarBandAndRunsOfLettering) {
    struct Case {
        const char* name;
        Art art;
        std::optional<std::vector<std::pair<float, float>>> cells;  // none: no grid
    };
    const auto with = [](auto f) {
        Art a = board();
        f(a);
        return a;
    };
    // A gap runs from the end of one run to the start of the next: 14 - 8 = 6 joins, 15 - 8 = 7
    // splits. In the case without a bar the old one is painted over with the backdrop first, then
    // 32 of the 64 pixels of row 4 are drawn, exactly half.
    const Case cases[] = {
        {"two stations", with([](Art& a) { a.box(4, 8, 10, 14, 5).box(30, 8, 40, 14, 5); }),
         std::vector<std::pair<float, float>>{{4, 10}, {30, 40}}},
        {"no bar: half the samples is not more than half",
         with([](Art& a) { a.box(0, 4, 64, 6, 1).box(0, 4, 32, 5, 3).box(4, 8, 10, 14, 5); }), std::nullopt},
        {"a gap of 6 columns joins", with([](Art& a) { a.box(4, 8, 8, 14, 5).box(14, 8, 18, 14, 5); }),
         std::vector<std::pair<float, float>>{{4, 18}}},
        {"a gap of 7 columns splits", with([](Art& a) { a.box(4, 8, 8, 14, 5).box(15, 8, 19, 14, 5); }),
         std::vector<std::pair<float, float>>{{4, 8}, {15, 19}}},
        {"a run of 3 columns is a dot, 4 a cell", with([](Art& a) { a.box(4, 8, 7, 14, 5).box(30, 8, 34, 14, 5); }),
         std::vector<std::pair<float, float>>{{30, 34}}},
        // 29 of 32 pixels make a column solid (290 >= 288), 28 do not; the closing row counts. The
        // column of 28 leaves row 6 free, else the band would start below it.
        {"a solid column is not lettering", with([](Art& a) { a.box(39, 0, 40, 28, 3).box(40, 8, 46, 14, 5); }),
         std::vector<std::pair<float, float>>{{40, 46}}},
        {"a column of 28 is lettering", with([](Art& a) { a.box(39, 0, 40, 6, 3).box(39, 7, 40, 28, 3).box(40, 8, 46, 14, 5); }),
         std::vector<std::pair<float, float>>{{39, 46}}},
        {"no art", Art{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Width 0 marks the case in which nothing is put in the bank at all.
        const auto g = c.art.width == 0 ? find_board_grid(test::empty_bank(8), 5) : grid_of(c.art);
        ASSERT_EQ(g.has_value(), c.cells.has_value()) << c.name;
        if (!g) continue;
        EXPECT_EQ(spans(*g), *c.cells) << c.name;
        EXPECT_EQ(g->top, 6) << c.name;
        EXPECT_EQ(g->bottom, 28) << c.name;
        EXPECT_EQ(g->width, 64) << c.name;
    }
}

// The columns stand side by side from x 20, and four are just enough for a cell. The colour is the
// index with the most pixels: 5 has 12 against 8. The last two cases are 10 to 10, which goes to
// 255 as the higher index, and 9 to 10, which it loses.
TEST(FindBoardGrid, CellInkBottomAndColour) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::size_t>> columns;  // index, pixel rows from 8
        std::uint8_t colour;
    };
    const Case cases[] = {
        {"the most pixels", {{5, 6}, {6, 4}, {5, 6}, {6, 4}}, 5},
        {"a tie goes to the higher index", {{5, 5}, {6, 5}, {5, 5}, {6, 5}}, 6},
        {"255 wins with as many as the best", {{7, 6}, {255, 6}, {7, 4}, {255, 4}}, 255},
        {"255 loses with fewer", {{7, 6}, {255, 6}, {7, 4}, {255, 3}}, 7},
    };
    for (const Case& c : cases) {
        Art a = board();
        std::size_t lowest = 0;
        for (std::size_t k = 0; k < c.columns.size(); ++k) {
            a.box(20 + k, 8, 21 + k, 8 + c.columns[k].second, c.columns[k].first);
            // ink_bottom is one past the lowest inked row: six rows from 8 give 14.
            lowest = std::max(lowest, 8 + c.columns[k].second);
        }
        const auto g = grid_of(a);
        ASSERT_TRUE(g) << c.name;
        ASSERT_EQ(g->cells.size(), 1u) << c.name;
        EXPECT_EQ(g->cells[0].colour, c.colour) << c.name;
        EXPECT_EQ(g->cells[0].ink_bottom, lowest) << c.name;
    }
}

// The break goes to the space or hyphen nearest the middle, which is the number of code points
// halved and rounded down. In "Ab Cde F" both spaces are 2 away and the earlier one wins. A name
// with nowhere to break comes back unchanged.
TEST(SplitTwoLines, BreaksNearestTheMiddle) {
    struct Case {
        std::string name, split;
    };
    const Case cases[] = {
        {"Naka-Okachimachi", "Naka-\nOkachimachi"},   // the hyphen stays on the first line
        {"Shin Osaka", "Shin\nOsaka"},                 // the space goes
        {"Ab Cd Ef", "Ab Cd\nEf"},                     // 8 code points, middle 4: spaces at 2 and 5
        {"Abc De Fgh", "Abc De\nFgh"},                 // spaces at 3 and 6, middle 5: 6 is nearer
        {"Ab Cd Ef Gh", "Ab Cd\nEf Gh"},               // 11 characters, middle 5
        {"Ab Cde F", "Ab\nCde F"},                     // spaces at 2 and 6, middle 4: the earlier
        // 8 code points (10 bytes): spaces at characters 2 and 5, middle 4 (counting bytes: 4, 7, 5)
        {"\xC5\x8C\xC5\x8C Ab Cd", "\xC5\x8C\xC5\x8C Ab\nCd"},
        {"Tokyo", "Tokyo"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(split_two_lines(c.name), c.split) << c.name;
}

// A board of width 200 whose band is rows 10 to 49.
BoardEn one_cell(float x0, float x1, std::uint16_t ink_bottom, float width1, float width2) {
    // width1 belongs to the name on one line and width2 to its split form. Both are for size 1, so
    // a width of 5 takes 30 pixels at size 6.
    BoardEn b;
    b.grids[7] = BoardGrid{{{x0, x1, ink_bottom, 9}}, 10, 50, 200};
    b.names[3] = BoardName{"Aaaa Bbbb", "Aaaa\nBbbb", width1, width2};
    return b;
}

TEST(BoardLayout, EveryBranchOfThePlacement) {
    const std::uint64_t station[] = {3};
    struct Case {
        const char* name;
        BoardEn board;
        std::size_t multiple;
        Label label;
    };
    // At size 6 a width of 5 is 30 pixels; one more on each side makes 32, centred on 100 gives x
    // 84, and y is one below the ink. Two lines come before shrinking: width 40 would fit at 0.8,
    // yet the split form is taken. With ink down to 45 a line would end at 46 + 13.2, past the
    // band's end at 50, so the label stands upright beside the cell. Width 45 needs 243, 216 and
    // then 189 pixels at 0.9, 0.8 and 0.7; width 60 still needs 252 and falls back.
    const Case cases[] = {
        {"one line at size 6", one_cell(90, 110, 20, 5, 5), 1, {{84, 21, 32, 2.2f * 6}, 6, false, false}},
        {"multiple 0 counts as 1", one_cell(90, 110, 20, 5, 5), 0, {{84, 21, 32, 2.2f * 6}, 6, false, false}},
        {"size 5.5 from multiple 2", one_cell(90, 110, 20, 5, 5), 2,
         {{100 - 27.5f / 2 - 1, 21, 27.5f + 2, 2.2f * 5.5f}, 5.5f, false, false}},
        {"two lines when the first line is wider", one_cell(90, 110, 20, 40, 20), 1,
         {{39, 21, 122, 3.8f * 6}, 6, true, false}},
        {"vertical when the band under the cell is too low", one_cell(90, 110, 45, 5, 5), 1,
         {{111, 10, 88, 32}, 6, false, true}},
        {"shrunk to 0.9", one_cell(90, 110, 20, 35, 35), 1,
         {{100 - 94.5f - 1, 21, 189 + 2, 2.2f * 5.4f}, 0.9f * 6, false, false}},
        {"shrunk to 0.8", one_cell(90, 110, 20, 40, 40), 1, {{3, 21, 194, 2.2f * 4.8f}, 0.8f * 6, false, false}},
        {"shrunk to 0.7", one_cell(90, 110, 20, 45, 45), 1,
         {{100 - 94.5f - 1, 21, 189 + 2, 2.2f * 0.7f * 6}, 0.7f * 6, false, false}},
        {"fallback of the only cell", one_cell(90, 110, 20, 60, 60), 1,
         {{100 - 98.5f, 21, 197, 2.2f * 6}, 6, false, false, true}},
    };
    for (const Case& c : cases) {
        const auto labels = c.board.layout(7, c.multiple, station);
        ASSERT_EQ(labels.size(), 1u) << c.name;
        const Label& l = labels[0].second;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(l.box[i], c.label.box[i]) << c.name << " box " << i;
        EXPECT_FLOAT_EQ(l.size, c.label.size) << c.name;
        EXPECT_EQ(l.two_lines, c.label.two_lines) << c.name;
        EXPECT_EQ(l.vertical, c.label.vertical) << c.name;
        EXPECT_EQ(l.fallback, c.label.fallback) << c.name;
    }
}

TEST(BoardLayout, MarginsAroundOtherCellsAndNeighbourFallback) {
    // Cell 0 at 90..110 with a name; cell 1 at 130..140 reaching down to row 45 (or 21, 22).
    const auto two = [](float width1, std::uint16_t ink1) {
        BoardEn b;
        b.grids[7] = BoardGrid{{{90, 110, 20, 9}, {130, 140, ink1, 9}}, 10, 50, 200};
        b.names[3] = BoardName{"A", "A", width1, width1};
        return b;
    };
    // Station 99 has no name, so its cell gets no label but still blocks the one beside it.
    const std::uint64_t stations[] = {3, 99};
    struct Case {
        const char* name;
        BoardEn board;
        float y, size;
    };
    // Width 8.5 makes a box of 53 pixels ending at 126.5, and 3 more stay short of 130. Width 9
    // ends at 128 and comes too close. A neighbour reaching down to row 45 also blocks the place
    // one line lower, at 34.2, so the label shrinks; one ending at row 22 leaves that place free,
    // and moving down comes before shrinking.
    const Case cases[] = {
        {"3 pixels short of the next cell: free", two(8.5f, 45), 21, 6},
        {"within 3 pixels: shrunk", two(9, 45), 21, 5.4f},
        {"no margin below: the next cell ends at the label's top", two(9, 21), 21, 6},
        {"the next cell's lettering one row lower: the label moves down", two(9, 22), 21 + 2.2f * 6, 6},
    };
    for (const Case& c : cases) {
        const auto labels = c.board.layout(7, 1, stations);
        ASSERT_EQ(labels.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(labels[0].second.box[1], c.y) << c.name;
        EXPECT_FLOAT_EQ(labels[0].second.size, c.size) << c.name;
    }

    // A name that fits nowhere takes the room to its nearer neighbour, minus 3.
    BoardEn b;
    // The centres are 15, 100 and 145, so the nearer neighbour is 45 away. The label gets 42
    // pixels, 21 on either side of 100. Its name would need 420 even at 0.7.
    b.grids[7] = BoardGrid{{{10, 20, 20, 9}, {90, 110, 20, 9}, {140, 150, 20, 9}}, 10, 50, 200};
    b.names[3] = BoardName{"A", "A", 100, 100};
    const std::uint64_t middle[] = {98, 3, 97};
    const auto labels = b.layout(7, 1, middle);
    ASSERT_EQ(labels.size(), 1u);
    // The first member is the cell's position in the grid, not a running number of labels: the
    // unnamed cells 0 and 2 give none.
    EXPECT_EQ(labels[0].first, 1u);
    EXPECT_TRUE(labels[0].second.fallback);
    EXPECT_FLOAT_EQ(labels[0].second.box[2], 45 - 3);
    EXPECT_FLOAT_EQ(labels[0].second.box[0], 100 - 21);
}

TEST(BoardLayout, PlacedLabelsNeverMeet) {
    // Crowded boards: every label that is not a fallback keeps 3 pixels from the labels before it.
    const auto meets = [](const std::array<float, 4>& b, const std::array<float, 4>& r) {
        // The 3 pixels apply sideways only. Up and down the comparisons are strict, so one label
        // may begin exactly where another ends.
        return b[0] < r[0] + r[2] + 3 && b[0] + b[2] + 3 > r[0] && b[1] + b[3] > r[1] && b[1] < r[1] + r[3];
    };
    std::size_t checked = 0;
    // Three inks, four spacings and three widths make 36 boards, from 11 cells at spacing 18 down
    // to 5 at spacing 42.
    for (std::uint16_t ink = 14; ink <= 40; ink += 13)
        for (float spacing = 18; spacing <= 42; spacing += 8)
            for (float width1 = 2; width1 <= 8; width1 += 3) {
                BoardEn b;
                BoardGrid g{{}, 10, 50, 200};
                std::vector<std::uint64_t> stations;
                for (std::size_t k = 0; 6 + spacing * k + 8 < 200; ++k) {
                    const float x0 = 6 + spacing * static_cast<float>(k);
                    // The remainders of k make ink and widths differ between neighbours, so that
                    // the labels of a board do not all start out at one height and one width.
                    g.cells.push_back({x0, x0 + 8, static_cast<std::uint16_t>(ink + k % 3), 9});
                    stations.push_back(k);
                    b.names[k] = BoardName{"Aa Bb", "Aa\nBb", width1 + static_cast<float>(k % 2), width1 / 2};
                }
                b.grids[7] = g;
                const auto labels = b.layout(7, 1, stations);
                EXPECT_EQ(labels.size(), stations.size());
                for (std::size_t i = 0; i < labels.size(); ++i) {
                    // A fallback is not held to the margin itself, but labels after it are still
                    // compared with it, since the inner loop skips nothing.
                    if (labels[i].second.fallback) continue;
                    for (std::size_t j = 0; j < i; ++j) {
                        EXPECT_FALSE(meets(labels[i].second.box, labels[j].second.box))
                            << "ink " << ink << " spacing " << spacing << " width " << width1 << ": " << i << ", " << j;
                        ++checked;
                    }
                }
            }
    // Guards against passing for nothing: if the labels were all fallbacks, no pair would have
    // been compared.
    EXPECT_GT(checked, 100u);
}

TEST(BoardEnDraw, WidgetsAtTheSlotInItsPaletteAndTheCellColour) {
    // A label on two lines under the first cell, a vertical one right of the second; the third
    // cell has no station.
    BoardEn b;
    b.grids[7] = BoardGrid{{{90, 110, 20, 9}, {170, 180, 45, 12}, {190, 195, 20, 9}}, 10, 50, 200};
    b.names[3] = BoardName{"Aaaa Bbbb", "Aaaa\nBbbb", 40, 20};
    b.names[4] = BoardName{"Cc", "Cc", 3, 3};
    const std::uint64_t stations[] = {3, 4};
    sprites::SpriteLayer layer;
    // The braces give art 7, the offset 100 and 200, layer 2 and palette 40. Layout puts the first
    // label at (39, 21), as in the two-line case above, which becomes (139, 221) on the layer.
    b.draw(layer, {7, 100, 200, 2, 40}, stations);
    ASSERT_EQ(layer.widgets.size(), 2u);
    const auto& w0 = layer.widgets[0];
    EXPECT_EQ(w0.layer, 2);
    EXPECT_EQ(w0.box, (std::array<float, 4>{139, 221, 122, 3.8f * 6}));
    const auto& t0 = std::get<sprites::WidgetKind::Text>(w0.kind.value);
    EXPECT_EQ(t0.text, "Aaaa\nBbbb");
    EXPECT_EQ(t0.style.size, 6.0f);
    EXPECT_EQ(t0.style.palette, 40);
    EXPECT_EQ(t0.style.colour, 9);
    EXPECT_EQ(t0.style.align, 1);
    EXPECT_EQ(t0.style.vertical, 0);
    EXPECT_EQ(t0.style.outline, 0);
    EXPECT_EQ(t0.style.backing, 0);
    EXPECT_EQ(t0.style.display_font, 0);
    const auto& t1 = std::get<sprites::WidgetKind::Text>(layer.widgets[1].kind.value);
    EXPECT_EQ(t1.text, "Cc");
    EXPECT_EQ(t1.style.colour, 12);
    EXPECT_EQ(t1.style.vertical, 1);
    EXPECT_EQ(t1.style.align, 0);
    // Layout's x is 181, one pixel right of the cell's end at 180, before the offset is added.
    EXPECT_EQ(layer.widgets[1].box[0], 181 + 100);

    // A negative art, an art without a grid and stations without names draw nothing.
    sprites::SpriteLayer none;
    b.draw(none, {-1, 0, 0, 2, 40}, stations);
    b.draw(none, {8, 0, 0, 2, 40}, stations);
    const std::uint64_t unnamed[] = {5, 6};
    b.draw(none, {7, 0, 0, 2, 40}, unnamed);
    EXPECT_TRUE(none.widgets.empty());
}

TEST(BoardEnBuild, ReadsTheArtsAndMeasuresOnlyAtBuild) {
    auto bank = test::empty_bank(8);
    Art a = board();
    a.box(4, 8, 10, 14, 5);
    test::put_art(bank, 2, a);
    test::put_art(bank, 3, board());  // lettering nowhere in the band: a grid without cells
    test::put_art(bank, 4, Art{64, 32}.box(0, 0, 64, 32, 1));  // no bar
    const std::vector<std::uint16_t> arts{2, 3, 4, 6};
    const std::map<std::uint64_t, std::string> names{{0, "Ab Cd"}, {2, "Efg"}};
    std::size_t calls = 0;
    const TextWidth width = [&](std::string_view text, float size) -> std::optional<float> {
        ++calls;
        EXPECT_EQ(size, 1.0f);
        if (text == "Efg") return std::nullopt;  // unmeasurable: that name only is left out
        return static_cast<float>(text.size());
    };
    const BoardEn b = BoardEn::build(bank, arts, names, true, width);
    // Two names, each measured whole and in its split form, make four calls, the unmeasurable name
    // included. The line break counts as a character here, so both forms of "Ab Cd" come out 5
    // wide.
    EXPECT_EQ(calls, 4u);
    // Art 4 has no bar and art 6 was never put in the bank, so neither gets an entry. Art 3 keeps
    // one, although there is no cell in it to label.
    ASSERT_EQ(b.grids.size(), 2u);
    EXPECT_EQ(b.grids.at(2).cells.size(), 1u);
    EXPECT_TRUE(b.grids.at(3).cells.empty());
    ASSERT_EQ(b.names.size(), 1u);
    EXPECT_EQ(b.names.at(0), (BoardName{"Ab Cd", "Ab\nCd", 5, 5}));

    sprites::SpriteLayer layer;
    const std::uint64_t stations[] = {0};
    b.draw(layer, {2, 0, 0, 1, 4}, stations);
    EXPECT_EQ(layer.widgets.size(), 1u);
    // The count must not move while drawing: layout scales the stored widths instead of measuring
    // again.
    EXPECT_EQ(calls, 4u);

    // The bank itself has no body renderer: the grids stay, the names go.
    const BoardEn plain = BoardEn::build(bank, arts, names);
    EXPECT_EQ(plain.grids.size(), 2u);
    EXPECT_TRUE(plain.names.empty());
}

}  // namespace
}  // namespace vantrel::board_en
