// The records screen: the first ranked stage and its still parts, the titles' slide, the
// diagonal reveal of the save's rows, confirm and back, the stage search and the hint.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vantrel/front/records.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

// Stage 1 is listed although records_tables gives it no table, so the tests expect the other
// twelve stages. The gaps at 2, 5, 9 and 10 matter as well: those stages do get a table in the
// fixture and must still be refused.
constexpr std::array<std::uint64_t, 13> kRanked{1, 3, 4, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17};

// Every stage a table of its own (stage s uses table s mod 13) but stage 1, which has none.
RankingTables records_tables() {
    // The modulo wraps from stage 13 on, so stage 16 reads table 3 just as stage 3 does (16 mod 13
    // = 3).
    RankingTables t;
    for (std::size_t s = 0; s < kRankingStages; ++s) {
        t.stage_tables[s] = static_cast<std::int16_t>(s % 13);
        // Title sprites carry the stage number, so a slot check shows whose titles are drawn:
        // stage 3 gives 903 and 953.
        t.stage_titles[s] = {static_cast<std::int16_t>(900 + s), static_cast<std::int16_t>(950 + s)};
    }
    t.stage_tables[1] = -1;
    // Four letter columns, then four digit columns, 32 apart within each block. The gap between
    // 192 and 288 holds the mark at x 224.
    t.column_x = {96, 128, 160, 192, 288, 320, 352, 384};
    // Glyph i is sprite 1200 + i, so an expected sprite reads straight back as a letter or digit:
    // 1258 is glyph 58.
    for (std::size_t i = 0; i < kRankingGlyphs; ++i) t.glyphs[i] = static_cast<std::int16_t>(1200 + i);
    // The two sprites a flipping cell alternates between: 1300 on even reveal ticks, 1301 on odd
    // ones.
    t.pair = {1300, 1301};
    // Each entry reads x, y, layer, palette, slot. The entries for slots 207 and -1 must draw
    // nothing: the count of 98 dump lines in the still-table test has no room for them.
    t.table_placements = {{160, 16, 3, 4, 103}, {96, 56, 2, 5, 108}, {1, 1, 1, 1, 207}, {2, 2, 2, 2, -1}};
    return t;
}

// Table 3 (stage 3's) with what a save can hold: a letter past the wheel, scores past 9999.
std::vector<RankingTable> saved_rankings() {
    std::vector<RankingTable> tables(kRankingTableCount);
    for (std::size_t t = 0; t < tables.size(); ++t)
        for (std::size_t r = 0; r < 10; ++r)
            tables[t][r] = {{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(20 + t), 30, 11},
                            static_cast<std::uint16_t>(1000 * t + r),
                            static_cast<std::uint8_t>(r % 3),
                            0};
    RankingTable& three = tables[3];
    // 58 is the last letter that draws, so 59 and 255 in the same name prove both the edge and the
    // far end of the range.
    three[0] = {{12, 59, 255, 58}, 7, 0, 0};
    three[1] = {{1, 2, 3, 4}, 12345, 1, 0};
    // 9999 is the highest score shown unclamped. The rows on either side, 12345 and 32767, must
    // come out as the same four digits.
    three[2] = {{5, 6, 7, 8}, 9999, 4, 0};
    three[3] = {{0, 0, 0, 0}, 32767, 2, 0};
    return tables;
}

// Holds everything a step reads or writes, so a test can change the hint, tables or rankings
// between ticks and then look at the layer and sounds.
struct RecordsScreenRig {
    explicit RecordsScreenRig(bool interactive, RankingTables t = records_tables()) : tables(std::move(t)) {
        // Runs in the constructor body, once all members exist, because create already draws the
        // still table into the layer.
        screen = RecordsScreen::create(tables, interactive, layer);
    }
    // Runs one tick and returns true when the screen is done. Sounds are cleared first, so a check
    // after a step sees that tick's sounds and no older ones.
    bool step(const MenuInput& input = {}) {
        sounds.clear();
        return screen.step(input, hint, tables, rankings, layer, sounds);
    }
    // Steps until the tick that runs with `reveal` has been stepped.
    void step_through(std::int32_t reveal) {
        while (screen.reveal <= reveal) ASSERT_FALSE(step());
    }
    std::string slot(std::size_t n) const { return testkit::slot_line(n, layer.slots[n]); }

    RankingTables tables;
    std::vector<RankingTable> rankings = saved_rankings();
    RecordsHint hint;
    sprites::SpriteLayer layer;
    SoundCodes sounds;
    RecordsScreen screen;
};

// The pointer to member picks which button is set; the other fields keep their defaults.
MenuInput press(std::uint8_t MenuInput::*field) {
    MenuInput m;
    m.*field = 1;
    return m;
}

TEST(Records, RankedStagesFollowTheMaskAndNeedATable) {
    const RankingTables t = records_tables();
    std::vector<std::uint64_t> ranked;
    for (std::uint64_t s = 0; s < 25; ++s)
        if (is_ranked_stage(t, s)) ranked.push_back(s);
    EXPECT_EQ(ranked, (std::vector<std::uint64_t>{3, 4, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(Records, NoRankedStageDrawsNothingAndLeaves) {
    RankingTables t = records_tables();
    // Only stages on the mask lose their table. Others such as 2 and 5 keep theirs, so the screen
    // must not fall back to an unranked stage.
    for (std::uint64_t s : kRanked) t.stage_tables[s] = -1;
    sprites::SpriteLayer layer;
    const RecordsScreen screen = RecordsScreen::create(t, true, layer);
    // With nothing to show, create itself already sets the final status, before any step.
    EXPECT_EQ(screen.status, 2);
    EXPECT_TRUE(testkit::layer_dump(layer).empty());
    RecordsScreenRig s(true, t);
    // The very first step ends the screen, and the confirm pressed in that tick makes no sound.
    EXPECT_TRUE(s.step(press(&MenuInput::confirm)));
    EXPECT_TRUE(s.sounds.empty());
    EXPECT_TRUE(testkit::layer_dump(s.layer).empty());
}

TEST(Records, NewDrawsTheStillTableOfTheFirstRankedStage) {
    RecordsScreenRig s(true);
    // The first stage is 3, not 1, because a ranked stage without a table is skipped.
    EXPECT_EQ(s.screen, (RecordsScreen{3, 3, 0, 0, true, false, 0}));
    // Cell c of row r is slot 13 + 8r + c, at y 92 + 32r: slot 92 is row 9, column 7, at y 380.
    // The mark of row r is slot 93 + r. Before the wave the cells hold glyph 11 and the marks hold
    // no sprite. Of slots 108 to 113, only 108 has a placement in the fixture, so the others
    // checked here sit at 2048,2048.
    const std::vector<std::pair<std::size_t, std::string>> slots = {
        {13, "slot 13: sprite 1211 rect 0 0 0 0 at 96,92 pal 4 layer 3"},
        {20, "slot 20: sprite 1211 rect 0 0 0 0 at 384,92 pal 4 layer 3"},
        {92, "slot 92: sprite 1211 rect 0 0 0 0 at 384,380 pal 4 layer 3"},
        {93, "slot 93: sprite -1 rect 0 0 0 0 at 224,92 pal 4 layer 3"},
        {102, "slot 102: sprite -1 rect 0 0 0 0 at 224,380 pal 4 layer 3"},
        // The placement gives layer and palette; the titles start off the screen.
        {103, "slot 103: sprite 903 rect 0 0 0 0 at -240,0 pal 4 layer 3"},
        {104, "slot 104: sprite 953 rect 0 0 0 0 at 512,0 pal 0 layer 3"},
        {108, "slot 108: sprite 1043 rect 0 0 0 0 at 96,56 pal 5 layer 2"},
        {109, "slot 109: sprite 1045 rect 0 0 0 0 at 2048,2048 pal 0 layer 3"},
        {112, "slot 112: sprite 1048 rect 0 0 0 0 at 2048,2048 pal 0 layer 3"},
        {113, "slot 113: sprite 1044 rect 0 0 0 0 at 2048,2048 pal 0 layer 3"},
    };
    for (const auto& [n, line] : slots) EXPECT_EQ(s.slot(n), line);
    // 80 cells, 10 marks, 2 titles and the 6 still parts in slots 108 to 113.
    EXPECT_EQ(testkit::layer_dump(s.layer).size(), 80u + 10u + 2u + 6u);
}

TEST(Records, TitlesSlideInOverThirtyThreeTicks) {
    RecordsScreenRig s(false);
    // Until they stop, the titles stand at -176 + 8 tick and 576 - 8 tick: tick 16 gives -48 and
    // 448. They arrive at tick 32 and must then hold, which ticks 33 and 120 check.
    const struct {
        std::int32_t tick, a, b;
    } cases[] = {{0, -176, 576}, {1, -168, 568}, {16, -48, 448}, {32, 80, 320}, {33, 80, 320}, {120, 80, 320}};
    // Starts at -1 so that the first step counts as tick 0. One rig serves all cases, so they must
    // stay in rising tick order.
    std::int32_t tick = -1;
    for (const auto& c : cases) {
        while (tick < c.tick) {
            s.step();
            ++tick;
        }
        EXPECT_EQ(s.layer.slots[103].x, c.a) << c.tick;
        EXPECT_EQ(s.layer.slots[104].x, c.b) << c.tick;
        EXPECT_EQ(s.layer.slots[103].y, 40);
        EXPECT_EQ(s.layer.slots[104].y, 40);
    }
}

// Cell j flips from reveal 2 j for 16 ticks, then shows its content.
TEST(Records, CellsFlipThenRevealInADiagonalWave) {
    // Cell 79 starts at reveal 158, flips through 173 and shows its content at 174; at 157 it
    // still has glyph 11 from the still table. Cell 1 ends on -1 because its letter is 59, which
    // draws nothing.
    const struct {
        std::int32_t reveal;
        std::size_t cell;
        std::int16_t sprite;
    } cases[] = {
        {0, 0, 1300}, {0, 1, 1211}, {1, 0, 1301}, {2, 1, 1300}, {3, 1, 1301}, {15, 0, 1301}, {16, 0, 1212},
        {17, 1, 1301}, {18, 1, -1}, {157, 79, 1211}, {158, 79, 1300}, {173, 79, 1301}, {174, 79, 1209},
    };
    for (const auto& c : cases) {
        RecordsScreenRig s(true);
        // This leaves reveal one past the asked value, so the layer holds what the tick with that
        // value drew.
        s.step_through(c.reveal);
        EXPECT_EQ(s.layer.slots[13 + c.cell].tbl, c.sprite) << c.reveal << " " << c.cell;
        EXPECT_EQ(s.layer.slots[13 + c.cell].pal, 4);
    }
}

TEST(Records, RevealedRowsShowNameMarkAndFourDigitsOfTheSavedScore) {
    RecordsScreenRig s(true);
    // 174 is the tick that shows the last cell, and the largest value that works here: an
    // interactive screen holds reveal at 175, so a larger one would loop forever.
    s.step_through(174);
    // Collects the eight cells of a row and then its mark, which lives in a separate run of slots.
    const auto row = [&](std::size_t r) {
        std::vector<std::int16_t> out;
        for (std::size_t c = 0; c < 8; ++c) out.push_back(s.layer.slots[13 + 8 * r + c].tbl);
        out.push_back(s.layer.slots[93 + r].tbl);
        return out;
    };
    // Letters past the wheel's 59 show nothing; scores past 9999 show 9999; mark n is 712 + n - 1.
    EXPECT_EQ(row(0), (std::vector<std::int16_t>{1212, -1, -1, 1258, 1200, 1200, 1200, 1207, -1}));
    EXPECT_EQ(row(1), (std::vector<std::int16_t>{1201, 1202, 1203, 1204, 1209, 1209, 1209, 1209, 712}));
    EXPECT_EQ(row(2), (std::vector<std::int16_t>{1205, 1206, 1207, 1208, 1209, 1209, 1209, 1209, 715}));
    EXPECT_EQ(row(3), (std::vector<std::int16_t>{1200, 1200, 1200, 1200, 1209, 1209, 1209, 1209, 713}));
    // A row left as the fixture's loop made it: letters 9, 23, 30, 11 and score 3 * 1000 + 9 =
    // 3009. Its mark is 9 mod 3 = 0, which shows no sprite.
    EXPECT_EQ(row(9), (std::vector<std::int16_t>{1209, 1223, 1230, 1211, 1203, 1200, 1200, 1209, -1}));
    EXPECT_EQ(s.slot(13 + 79), "slot 92: sprite 1209 rect 0 0 0 0 at 384,380 pal 4 layer 3");
    EXPECT_EQ(s.slot(102), "slot 102: sprite -1 rect 0 0 0 0 at 224,380 pal 4 layer 3");
    // The save's rows are shown, not changed.
    EXPECT_EQ(s.rankings, saved_rankings());
}

TEST(Records, InteractiveScreenWaitsAtTheEndOfTheWave) {
    RecordsScreenRig s(true);
    // 400 ticks is twice what a table lasts without the player, so an interactive screen that
    // moved on by itself would be caught.
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(s.step());
    EXPECT_EQ(s.screen.stage, 3u);
    EXPECT_EQ(s.screen.reveal, 175);
    EXPECT_TRUE(s.sounds.empty());
}

// Confirm during the wave completes the table at once; confirm on a complete table moves on.
TEST(Records, ConfirmCompletesTheTableThenMovesOn) {
    RecordsScreenRig s(true);
    s.step_through(9);
    EXPECT_FALSE(s.step(press(&MenuInput::confirm)));
    EXPECT_EQ(s.sounds, SoundCodes{0x170000});
    // Confirm jumps both counters to their ends, and the same tick draws the result: titles at
    // rest and the last cell showing its digit.
    EXPECT_EQ(s.screen.reveal, 175);
    EXPECT_EQ(s.screen.slide, 33);
    EXPECT_EQ(s.layer.slots[103].x, 80);
    EXPECT_EQ(s.layer.slots[104].x, 320);
    EXPECT_EQ(s.layer.slots[13 + 79].tbl, 1209);
    // A tick without a press must leave the complete table up; only a new confirm moves on.
    EXPECT_FALSE(s.step());
    EXPECT_EQ(s.screen.stage, 3u);

    EXPECT_FALSE(s.step(press(&MenuInput::confirm)));
    EXPECT_EQ(s.sounds, SoundCodes{0x170000});
    EXPECT_EQ(s.screen, (RecordsScreen{4, 4, 0, 0, true, false, 0}));
    EXPECT_EQ(s.slot(103), "slot 103: sprite 904 rect 0 0 0 0 at -304,40 pal 4 layer 3");
    EXPECT_EQ(s.slot(104), "slot 104: sprite 954 rect 0 0 0 0 at 576,40 pal 0 layer 3");
    // The new table's wave starts over the old table's cells.
    s.step();
    EXPECT_EQ(s.layer.slots[13].tbl, 1300);
    // Slot 17 is cell 4, whose flip starts at reveal 8. It still shows the old table's first score
    // digit, the 0 of 0007.
    EXPECT_EQ(s.layer.slots[17].tbl, 1200);
}

// The next stage is searched up to stage 13 or the stage right after, whichever is further:
// from 13 only 14 is tried, from 17 only 18.
TEST(Records, StageSearchStopsAtThirteenOrTheNextStage) {
    struct Case {
        std::vector<std::uint64_t> without;  // ranked stages given no table
        std::vector<std::uint64_t> shown;
    };
    // Without 14, the search from 13 gives up although 15 to 17 have tables. In the last case, the
    // search from 4 ends at 13 and never reaches 17. The first stage is not bound by that limit:
    // the third case opens on 16.
    const Case cases[] = {
        {{}, {3, 4, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17}},
        {{14}, {3, 4, 6, 7, 8, 11, 12, 13}},
        {{3, 4, 6, 7, 8, 11, 12, 13, 14, 15}, {16, 17}},
        {{4, 6, 7, 8, 11, 12}, {3, 13, 14, 15, 16, 17}},
        {{6, 7, 8, 11, 12, 13, 14, 15, 16}, {3, 4}},
    };
    for (const Case& c : cases) {
        RankingTables t = records_tables();
        for (std::uint64_t s : c.without) t.stage_tables[s] = -1;
        RecordsScreenRig s(false, t);
        std::vector<std::uint64_t> shown{s.screen.stage};
        std::int32_t ticks = 0;
        while (!s.step()) {
            ++ticks;
            if (s.screen.stage != shown.back()) shown.push_back(s.screen.stage);
            // Stops the test if the screen never finishes; the longest case needs 2400 ticks.
            ASSERT_LT(ticks, 10000);
        }
        EXPECT_EQ(shown, c.shown);
        // Each table runs 200 ticks without the player.
        EXPECT_EQ(ticks + 1, 200 * static_cast<std::int32_t>(c.shown.size()));
    }
}

TEST(Records, BackLeavesOnTheFollowingTick) {
    RecordsScreenRig s(true);
    s.step_through(20);
    // Back only marks the screen as leaving and plays its sound; the next step, with no input,
    // returns true.
    EXPECT_FALSE(s.step(press(&MenuInput::back)));
    EXPECT_EQ(s.sounds, SoundCodes{0x130000});
    EXPECT_TRUE(s.screen.leaving);
    EXPECT_EQ(s.screen.reveal, 21);  // nothing else ran that tick
    EXPECT_TRUE(s.step());
    EXPECT_TRUE(s.sounds.empty());

    // Without the player the screen reads no input.
    RecordsScreenRig watched(false);
    EXPECT_FALSE(watched.step(press(&MenuInput::back)));
    EXPECT_FALSE(watched.step(press(&MenuInput::confirm)));
    EXPECT_TRUE(watched.sounds.empty());
    // Both ticks ran as usual: reveal advanced by one each time, where an accepted confirm would
    // have jumped it to 175.
    EXPECT_EQ(watched.screen.reveal, 2);
}

TEST(Records, HintBySpriteOrButtonLine) {
    EXPECT_EQ(records_hint_mode(0), 0);
    EXPECT_EQ(records_hint_mode(1), 1);
    EXPECT_EQ(records_hint_mode(2), 1);
    EXPECT_EQ(records_hint_mode(3), 2);
    // Modes 0 and 1 pick a sprite for slot 135. Mode 2 blanks that slot and draws a legend widget
    // at the same position.
    const struct {
        std::uint8_t mode;
        std::int16_t sprite;
    } cases[] = {{0, 1349}, {1, 1350}, {2, -1}};
    for (const auto& c : cases) {
        RecordsScreenRig s(true);
        s.hint = {c.mode, {24, 17}, "Next", "Back to menu"};
        s.step();
        EXPECT_EQ(s.slot(135), fmt::format("slot 135: sprite {} rect 0 0 0 0 at 128,432 pal 4 layer 3", c.sprite));
        if (c.mode != 2) {
            EXPECT_TRUE(s.layer.widgets.empty());
            continue;
        }
        ASSERT_EQ(s.layer.widgets.size(), 1u);
        const std::vector<std::string> dump = testkit::layer_dump(s.layer);
        EXPECT_EQ(dump.back(),
                  "widget layer 3 box 128,432,384,32: legend size 15: glyph 'A' face fill 92,184,45 ink 255,255,255: "
                  "text 'Next': gap 2.5: glyph 'B' face fill 226,58,49 ink 255,255,255: text 'Back to menu'");
        // The palette and colour codes from the hint do not appear in the dump line, so they are
        // read from the widget itself.
        const auto& legend = std::get<sprites::WidgetKind::Legend>(s.layer.widgets[0].kind.value);
        EXPECT_EQ(legend.style.palette, 24);
        EXPECT_EQ(legend.style.colour, 17);
    }
    // Without the player there is no hint at all: neither the slot nor the widget is touched, even
    // in button mode.
    RecordsScreenRig watched(false);
    watched.hint.mode = 2;
    watched.step();
    EXPECT_EQ(watched.layer.slots[135], kHiddenSlot);
    EXPECT_TRUE(watched.layer.widgets.empty());
}

}  // namespace
}  // namespace vantrel::front
