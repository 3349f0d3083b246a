// Golden canvases of route selection at the stage level (PC and Dreamcast data), the settled
// departure board and a revealed records table, composed by the reference CPU compositor from
// a bank of synthetic art and compared by SHA-256. A mismatch writes the picture
// (front_canvases/) for review. The bank has no fonts, so the framed replay mark shows its
// frame without the text (its text widget is checked in the route selection's own tests).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/front/departure_board.hpp"
#include "vantrel/front/records.hpp"
#include "vantrel/front/route_select.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "canvas_fixture.hpp"

namespace vantrel::front {
namespace {

using vantrel::test::ArtSizes;
using vantrel::test::set_palette;

// Art of cols × rows tiles for each sprite: a block in a colour of its own id within a 2-pixel
// border, with a diagonal stripe so that a tile window shows which part it is. A hollow
// sprite (a frame) has no inside.
std::shared_ptr<sprites::SpriteBank> route_board_records_canvas_bank_of(const ArtSizes& art, const std::vector<std::int16_t>& hollow = {}) {
    // Pictures are collected in the iteration order of art and carry no id, so the n-th one
    // belongs to the n-th entry. Skipping an entry would shift each later sprite onto the wrong
    // picture.
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const auto& [id, size] : art) {
        const std::size_t w = 16 * size.first, h = 16 * size.second;
        const bool frame = std::find(hollow.begin(), hollow.end(), id) != hollow.end();
        // Both indices fall in 1 to 250, which keeps 0 free for the inside of a hollow sprite. The
        // shift of 101 makes edge differ from fill for the same id: 1284 gets fill 239 and edge
        // 90. Ids that are 250 apart share their colours.
        const auto fill = static_cast<std::uint8_t>(1 + (7 * id) % 250);
        const auto edge = static_cast<std::uint8_t>(1 + (7 * id + 101) % 250);
        std::vector<std::uint8_t> p(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const bool border = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
                // The border wins over hollowness, so a frame keeps its outline. The stripe is 3
                // pixels wide in every 24 and moves 2 pixels left with each row down.
                p[y * w + x] = border ? edge : frame ? 0 : (x + 2 * y) % 24 < 3 ? edge : fill;
            }
        pixels.push_back(std::move(p));
    }
    return vantrel::test::bank_from_pixels(art, pixels);
}

// A panel layout in the manner of the source art: thumbnail at the left, the caption and the
// stations beside it, difficulty and badges at the right.
FrontTables route_tables(bool dreamcast) {
    FrontTables t;
    t.is_dreamcast = dreamcast;
    // The group count drives both resizes below: Dreamcast drops the fifth group, {4}, and keeps
    // the other four.
    t.group_count = dreamcast ? 4 : 5;
    t.origin_x = 0;
    t.groups = {{3, 5, 9}, {20}, {1}, {2}, {4}};
    t.groups.resize(t.group_count);
    t.group_sprites.assign(t.group_count, {600, 601, 602, 603, 604});
    for (std::size_t s = 0; s < kSelectStages; ++s) {
        const auto i = static_cast<std::int16_t>(s);
        // Each of the five sprite ids is a base plus the stage number, so stage 3 uses 303, 323,
        // 343, 363 and 383. The sixth value cycles through 1 to 5: stages 3, 5 and 9 get 4, 1 and
        // 5, so the three panels differ.
        t.select_stages[s] = {static_cast<std::int16_t>(300 + i), static_cast<std::int16_t>(320 + i),
                              static_cast<std::int16_t>(340 + i), static_cast<std::int16_t>(360 + i),
                              static_cast<std::int16_t>(380 + i), static_cast<std::uint32_t>(s % 5 + 1),
                              static_cast<std::uint32_t>(s)};
    }
    // Each row holds x, y, layer, palette and slot, with slots 10 to 25 in order. The palettes are
    // 9 and 30 to 38, so the test must set exactly those for the panel to have its colours. Only
    // the x of the last row depends on the platform.
    t.stage_panel_rows = {{{16, 10, 2, 9, 10},
                           {96, 8, 2, 30, 11},
                           {96, 40, 2, 31, 12},
                           {128, 40, 2, 32, 13},
                           {216, 40, 2, 31, 14},
                           {248, 40, 2, 32, 15},
                           {336, 8, 2, 33, 16},
                           {96, 72, 2, 34, 17},
                           {164, 72, 2, 35, 18},
                           {0, 0, 2, 35, 19},
                           {0, 0, 2, 35, 20},
                           {0, 0, 2, 35, 21},
                           {0, 0, 2, 35, 22},
                           {448, 8, 2, 36, 23},
                           {400, 60, 2, 37, 24},
                           {dreamcast ? std::int16_t{-1} : std::int16_t{440}, 72, 1, 38, 25}}};
    t.route_header_cells = {{{1302, 0, 0, 8, 2}, {1302, 0, 2, 8, 2}}};
    for (std::size_t i = 0; i < 10; ++i)
        t.route_legend[i] = {static_cast<std::int16_t>(1400 + i), 0, 0, 3, 2};
    t.legend_extra = {{{1420, 0, 0, 3, 2}, {1421, 0, 0, 4, 2}}};
    return t;
}

// Confirms the first group to reach its stages, moves down once and lets the picture settle before
// comparing it. The same steps run on both platforms; tables, guide style and replay mark differ.
TEST(FrontCanvas, RouteSelectionStageLevelWithBadgesAndReplayMarks) {
    ArtSizes art = {{1301, {40, 5}}, {1302, {8, 4}}, {1282, {2, 2}}, {1284, {32, 7}}, {1285, {2, 1}},
                    {1286, {2, 1}},  {780, {2, 2}},  {781, {2, 2}},  {782, {1, 1}},  {783, {4, 2}},
                    {788, {4, 4}},   {789, {4, 4}},  {790, {4, 4}},  {791, {4, 4}},  {1355, {2, 6}},
                    {1291, {12, 2}}, {1420, {3, 2}}, {1421, {4, 2}}};
    for (std::int16_t i = 0; i < 10; ++i) art[static_cast<std::int16_t>(1400 + i)] = {3, 2};
    // These are the stages of the first group, the one the confirm opens, so only their sprites
    // get art. Changing that group in route_tables() means changing this list too.
    for (std::int16_t s : {3, 5, 9}) {
        art[static_cast<std::int16_t>(300 + s)] = {4, 5};
        art[static_cast<std::int16_t>(320 + s)] = {14, 2};
        art[static_cast<std::int16_t>(340 + s)] = {5, 2};
        art[static_cast<std::int16_t>(360 + s)] = {5, 2};
        art[static_cast<std::int16_t>(380 + s)] = {6, 2};
    }
    // Sprite 1284 covers 512 by 112 pixels; were it filled like the others, it would hide what
    // lies beneath it.
    const auto bank = route_board_records_canvas_bank_of(art, {1284});
    const struct {
        const char* name;
        bool dreamcast;
        std::uint8_t style;
        const char* golden;
    } cases[] = {
        {"route-select-pc", false, 1, "20d637d4b6b341617f69da1130634c1adace4efaeebdcfac01abc315b61687e5"},
        {"route-select-dreamcast", true, 2, "32cdcb8a3e6f60fdbc9485596b9cd3fc55719ea4bfdb0918153e9c7b8e57d75a"},
    };
    for (const auto& c : cases) {
        const FrontTables tables = route_tables(c.dreamcast);
        sprites::SpriteLayer layer;
        // The seeds are multiples of the palette number (52, 117 and 312 here), so a sprite drawn
        // with the wrong palette changes the hash.
        for (std::size_t p : {4, 9, 24}) set_palette(layer, p, static_cast<std::uint32_t>(p * 13));
        for (std::size_t p = 30; p <= 38; ++p) set_palette(layer, p, static_cast<std::uint32_t>(p * 5));
        Save save = unpack_save(SaveImage{}, std::nullopt);
        // The byte is picked by stage number. Stages 3 and 9 get different values, and stage 5
        // keeps the zero of the blank image, so one picture shows marked and unmarked panels.
        save.image[826 + 3] = 1;
        save.image[826 + 9] = 3;
        // Replays are kept for the same stages, 3 and 9, in places 0 and 2 with place 1 left
        // unused; stage 5 has none.
        save.replays.keep(0, KeptReplay{3, true, {}});
        save.replays.keep(2, KeptReplay{9, true, {}});
        SoundCodes sounds;
        const auto lines = static_cast<std::int32_t>(tables.group_count);
        RouteSelectState state = RouteSelectState::create(64, false, lines, sounds);
        // Has to come before the first step, so that the mark is part of the state from the start.
        if (c.dreamcast) state = RouteSelectState::with_replay_mark(std::move(state), "REPLAY");
        MenuContext context;
        context.guide_style = c.style;
        bool toggle = true;
        MenuInput confirm;
        confirm.confirm = 1;
        // The press lasts one step. The 30 steps after it carry no input and let the change of
        // level finish before the next press.
        RouteSelect::step(state, confirm, context, tables, toggle, save, layer, sounds);
        for (int i = 0; i < 30; ++i) RouteSelect::step(state, {}, context, tables, toggle, save, layer, sounds);
        MenuInput down;
        down.down = 1;
        RouteSelect::step(state, down, context, tables, toggle, save, layer, sounds);
        for (int i = 0; i < 8; ++i) RouteSelect::step(state, {}, context, tables, toggle, save, layer, sounds);
        // These stop the test before the canvas is compared: a press that went elsewhere then
        // shows up as a wrong number and not just as a different hash.
        ASSERT_EQ(state.selected, 1);
        ASSERT_EQ(state.cursor, 106);
        // The hash covers the whole picture, so changed art sizes, palette seeds or step counts
        // call for a new golden even when the screen's logic is the same.
        vantrel::test::expect_canvas(c.name, layer, *bank, c.golden);
    }
}

TEST(FrontCanvas, SettledDepartureBoard) {
    FrontTables t;
    t.origin_x = 16;
    t.origin_y = 8;
    // Rows are x, y, layer, palette and slot again. Four stand 128 pixels apart on one line in
    // slots 54 to 57, and the fifth lies above them with its own palette.
    t.board_layout = {{64, 200, 2, 6, 54}, {192, 200, 2, 6, 55}, {320, 200, 2, 6, 56}, {448, 200, 2, 6, 57},
                      {40, 160, 3, 7, 58}};
    t.board_ids = {std::vector<std::int16_t>{1000, 1001, 1002}, std::vector<std::int16_t>{1100, 1101},
                   std::vector<std::int16_t>{1200, 1201, 1202, 1203}};
    // Entry 6 has to match the 6 passed to enter() below. Read as positions in the three id lists,
    // 2, 1 and 3 are the last of each: 1002, 1101 and 1203.
    t.board_targets[6] = {2, 1, 3, 0};
    ArtSizes art = {{984, {34, 10}}, {981, {7, 3}}, {982, {7, 3}}, {983, {7, 3}}};
    // All nine ids from the lists get art, not only the final ones, so the bank covers whatever
    // the board passes through.
    for (std::int16_t id : {1000, 1001, 1002, 1100, 1101, 1200, 1201, 1202, 1203}) art[id] = {7, 3};
    const auto bank = route_board_records_canvas_bank_of(art);
    sprites::SpriteLayer layer;
    set_palette(layer, 6, 40);
    set_palette(layer, 7, 90);
    DepartureBoard board = DepartureBoard::enter(t, layer, 6, true);
    SoundCodes sounds;
    // step() must return false throughout: the picture is wanted while the board is still up,
    // after 80 steps without input.
    for (int i = 0; i < 80; ++i) ASSERT_FALSE(board.step(t, layer, sounds));
    vantrel::test::expect_canvas("departure-board", layer, *bank, "7c6f6631c5fac0d0c805094206dc10621a52d84e6f7ef82282237bedf2b1e309");
}

TEST(FrontCanvas, RevealedRecordsTable) {
    RankingTables t;
    for (std::size_t s = 0; s < kRankingStages; ++s) {
        t.stage_tables[s] = static_cast<std::int16_t>(s % 13);
        t.stage_titles[s] = {static_cast<std::int16_t>(900 + s), static_cast<std::int16_t>(950 + s)};
    }
    // The columns are 48 pixels apart, with 32 more before the fifth: column 3 is at 240 and
    // column 4 at 320.
    for (std::size_t c = 0; c < 8; ++c) t.column_x[c] = static_cast<std::int16_t>(96 + 48 * c + (c >= 4 ? 32 : 0));
    for (std::size_t i = 0; i < kRankingGlyphs; ++i) t.glyphs[i] = static_cast<std::int16_t>(1200 + i);
    // Replaces the 1 from the loop above, so stage 1 has no table. Stage 3, the one the screen
    // opens on, keeps table 3.
    t.stage_tables[1] = -1;
    t.pair = {1300, 1301};
    t.table_placements = {{0, 0, 3, 4, 103}, {0, 0, 3, 4, 104}, {96, 56, 3, 4, 108}, {144, 56, 3, 4, 109},
                          {192, 56, 3, 4, 110}, {240, 56, 3, 4, 111}, {288, 56, 3, 4, 112}, {336, 56, 3, 4, 113}};
    // Of the titles only 903 and 953 have art. They belong to stage 3, which the assertion on
    // screen.stage below confirms.
    ArtSizes art = {{903, {12, 2}}, {953, {12, 2}}, {1300, {2, 2}}, {1301, {2, 2}}, {712, {1, 2}},
                    {713, {1, 2}},  {714, {1, 2}},  {1350, {24, 2}}};
    for (std::int16_t i = 1043; i <= 1048; ++i) art[i] = {3, 2};
    for (std::int16_t i = 0; i < 59; ++i) art[static_cast<std::int16_t>(1200 + i)] = {2, 2};
    const auto bank = route_board_records_canvas_bank_of(art);

    // Only table 3 is filled below; the others keep their default entries.
    std::vector<RankingTable> rankings(kRankingTableCount);
    // Ten rows that all differ: the 16-bit value falls from 9500 by 700 a row to 3200, and the one
    // after it cycles through 0 to 3. The four leading bytes stay between 11 and 48, below the 59
    // glyphs that have art.
    for (std::size_t r = 0; r < 10; ++r)
        rankings[3][r] = {{static_cast<std::uint8_t>(12 + r), static_cast<std::uint8_t>(20 + r), 11,
                           static_cast<std::uint8_t>(30 + 2 * r)},
                          static_cast<std::uint16_t>(9500 - 700 * r), static_cast<std::uint8_t>(r % 4), 0};
    sprites::SpriteLayer layer;
    set_palette(layer, 4, 31);
    RecordsScreen screen = RecordsScreen::create(t, true, layer);
    ASSERT_EQ(screen.stage, 3u);
    RecordsHint hint;
    hint.mode = 1;
    SoundCodes sounds;
    // The records appear over time, so the screen runs 190 steps without input first. It must not
    // ask to close in any of them.
    for (int i = 0; i < 190; ++i) ASSERT_FALSE(screen.step({}, hint, t, rankings, layer, sounds));
    vantrel::test::expect_canvas("records-table", layer, *bank, "c0f31bc36ff42b8f86a70484cdfc7cac550388f16e892081da25447419452d22");
}

}  // namespace
}  // namespace vantrel::front
