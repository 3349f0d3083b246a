// The result tally as a tick table: the delay, the lines with their grades and bars, the
// rolling and settled total, the skip, and rows at the offset or missing.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/hud/screens/result_tally.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

// Line k: grade slot 10 + 10k, bar from 11 + 10k; the total in 60, 61, 62; the heading 63.
TallyStyle result_tally_style() {
    TallyStyle s;
    for (std::int16_t k = 0; k < 5; ++k) {
        s.rows.push_back({static_cast<std::int16_t>(100 + k), static_cast<std::int16_t>(40 * k), 3, 4,
                          static_cast<std::int16_t>(10 + 10 * k)});
        s.rows.push_back({200, static_cast<std::int16_t>(40 * k), 2, 5, static_cast<std::int16_t>(11 + 10 * k)});
        for (int i = 0; i < 4; ++i) s.rows.push_back({0, 0, 0, 0, -1});
    }
    s.rows.push_back({300, 400, 3, 4, 60});
    s.rows.push_back({316, 400, 3, 4, 61});
    s.rows.push_back({332, 400, 3, 4, 62});
    s.rows.push_back({250, 8, 3, 4, 63});
    s.offset = {16, 8};
    for (std::uint16_t i = 0; i < 10; ++i) s.digits[i] = static_cast<std::uint16_t>(700 + i);
    return s;
}

std::int16_t sprite_of(const ResultTally& t, std::size_t slot) {
    return t.slots.slots().contains(slot) ? t.slots.slots().at(slot).tbl : std::int16_t{-2};
}

struct Trace {
    std::vector<SoundCodes> sounds;  // per tick
    std::size_t ticks = 0;           // including the one that ended the tally
};

Trace run(ResultTally& t, std::size_t limit, std::size_t press_at = 0) {
    Trace out;
    while (out.ticks < limit) {
        ++out.ticks;
        MenuInput in;
        in.back = out.ticks == press_at;
        SoundCodes s;
        const bool stays = t.step(in, s);
        out.sounds.push_back(s);
        if (!stays) break;
    }
    return out;
}

TEST(ResultTally, PlacesTheRowsAtTheOffsetAndTheHeading) {
    TallyStyle s = result_tally_style();
    s.rows[0].x = 32760;  // wraps at 16 bits
    ResultTally t(s, {1, 2, 3, 4, 5});
    EXPECT_EQ(t.total, 15);
    EXPECT_EQ(t.slots.slots().at(10), (sprites::Slot{-32760, 8, -1, {}, 4, 3, false}));
    EXPECT_EQ(t.slots.slots().at(63), (sprites::Slot{266, 16, 1092, {}, 4, 3, false}));
    EXPECT_EQ(t.slots.slots().size(), 14u);
}

TEST(ResultTally, TicksToItsEnd) {
    ResultTally t(result_tally_style(), {23, 0, 12, 6, 5});
    const Trace trace = run(t, 400);
    ASSERT_EQ(trace.ticks, 30u + 251u);
    for (std::size_t i = 0; i < trace.ticks; ++i) {
        // Tick 31 has timer 0.
        const std::int32_t timer = static_cast<std::int32_t>(i) - 30;
        SoundCodes expected;
        if (timer == 0) expected.push_back(0x180000);
        if (timer > 0 && timer % 25 == 0 && timer <= 125) expected.push_back(0x160000);
        if (timer >= 150 && timer <= 250) expected.push_back(0x180001);
        EXPECT_EQ(trace.sounds[i], expected) << "tick " << i + 1;
    }
    EXPECT_TRUE(t.slots.slots().empty());
    EXPECT_EQ(t.shown, 5);
}

TEST(ResultTally, GradesAndBarsByPart) {
    struct Case {
        std::int32_t part;
        std::int16_t grade;
        std::size_t full;
        bool half;
    };
    const Case cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 1096, 0, false},
        {0, 1096, 0, false},
        {2, 1096, 0, true},
        {4, 1096, 1, false},
        {6, 1095, 1, true},
        {12, 1094, 3, false},
        {18, 1093, 4, true},
        {21, 1093, 5, false},
        {23, 1093, 5, true},
        {500, 1093, 5, true},
    };
    for (const Case& c : cases) {
        ResultTally t(result_tally_style(), {c.part, 0, 0, 0, 0});
        run(t, 30 + 26);
        ASSERT_EQ(t.shown, 1) << c.part;
        EXPECT_EQ(sprite_of(t, 10), c.grade) << c.part;
        for (std::size_t k = 0; k < 7; ++k) {
            // Only the bar's first slot has a row; the others are not in the map until drawn.
            const std::int16_t empty = k == 0 ? -1 : -2;
            const std::int16_t expected = k < c.full ? 1097 : k == c.full && c.half ? 1098 : empty;
            EXPECT_EQ(sprite_of(t, 11 + k), expected) << c.part << " segment " << k;
        }
    }
}

TEST(ResultTally, TotalDigitsRollThenSettle) {
    struct Case {
        std::array<std::int32_t, 5> parts;
        std::array<std::int16_t, 3> settled;
    };
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {{7, 0, 0, 0, 0}, {-1, -1, 707}},
        {{10, 0, 0, 0, 0}, {-1, 701, 700}},
        {{50, 50, 0, 0, 0}, {701, 700, 700}},
        {{600, 600, 0, 0, 0}, {709, 709, 709}},
        {{-4, -1, 0, 0, 0}, {-1, -1, 700}},
        // The sum wraps at 32 bits: a negative total.
        {{big, 1, 0, 0, 0}, {-1, -1, 700}},
    };
    for (const Case& c : cases) {
        ResultTally t(result_tally_style(), c.parts);
        // Timer 149: both lower digits roll.
        run(t, 30 + 150);
        EXPECT_EQ(t.timer, 150);
        EXPECT_EQ(sprite_of(t, 61), 709) << c.parts[0];
        EXPECT_EQ(sprite_of(t, 62), 709) << c.parts[0];
        EXPECT_EQ(sprite_of(t, 60), -1) << c.parts[0];
        // Timer 174: settled but for the rolling ones.
        run(t, 25);
        EXPECT_EQ(sprite_of(t, 60), c.settled[0]) << c.parts[0];
        EXPECT_EQ(sprite_of(t, 61), c.settled[1]) << c.parts[0];
        EXPECT_EQ(sprite_of(t, 62), 704) << c.parts[0];
        run(t, 1);
        EXPECT_EQ(sprite_of(t, 62), c.settled[2]) << c.parts[0];
    }
}

TEST(ResultTally, AButtonShowsEverythingAtOnceAndTheTallyEndsOnItsTwentySixthTick) {
    ResultTally t(result_tally_style(), {23, 23, 23, 23, 23});
    const Trace first = run(t, 31, 31);
    EXPECT_EQ(first.sounds.back(),
              (SoundCodes{0x160000, 0x160000, 0x160000, 0x160000, 0x160000, 0x180001}));
    EXPECT_EQ(t.shown, 5);
    EXPECT_EQ(sprite_of(t, 50), 1093);
    EXPECT_EQ(sprite_of(t, 60), 701);
    EXPECT_EQ(sprite_of(t, 61), 701);
    EXPECT_EQ(sprite_of(t, 62), 705);  // 115, settled: the timer is past 174
    const Trace rest = run(t, 100);
    EXPECT_EQ(rest.ticks, 25u);
}

// Every press sets the timer to 225, also a press after the skip: the tally ends 26 ticks after
// the last press, so presses that keep coming hold it (and the ranking prompt after it) back.
TEST(ResultTally, EachPressRestartsTheLastTwentySixTicks) {
    struct Case {
        const char* name;
        std::vector<std::size_t> presses;
        std::size_t ticks;  // of the tally, the ending one included; 0: still there after 400
    };
    const Case cases[] = {
        {"none", {}, 281},
        {"one", {31}, 56},
        {"a second after the skip", {31, 41}, 66},
        {"one while the delay runs", {10}, 281},
        {"every ten ticks", {31, 41, 51, 61, 71, 81, 91, 101, 111, 121, 131, 141, 151, 161, 171, 181, 191, 201,
                             211, 221, 231, 241, 251, 261, 271, 281, 291, 301, 311, 321, 331, 341, 351, 361,
                             371, 381, 391},
         0},
    };
    for (const Case& c : cases) {
        ResultTally t(result_tally_style(), {23, 23, 23, 23, 23});
        std::size_t ended = 0;
        for (std::size_t tick = 1; tick <= 400 && ended == 0; ++tick) {
            MenuInput in;
            in.confirm = std::find(c.presses.begin(), c.presses.end(), tick) != c.presses.end();
            SoundCodes s;
            if (!t.step(in, s)) ended = tick;
        }
        EXPECT_EQ(ended, c.ticks) << c.name;
    }
}

TEST(ResultTally, MissingAndNegativeRowsStandForSlot207) {
    TallyStyle s = result_tally_style();
    s.rows.resize(31);      // no tens, ones or heading rows
    s.rows[30].slot = -5;   // nor hundreds
    s.rows[1].slot = 205;   // a bar running past the last slot
    ResultTally t(s, {23, 0, 0, 0, 0});
    EXPECT_EQ(run(t, 400).ticks, 281u);
    ResultTally u(s, {23, 0, 0, 0, 0});
    run(u, 30 + 200);
    sprites::SpriteLayer layer;
    apply_maps(u.slots, u.cells, layer);
    const std::vector<std::string> expected = {
        "slot 10: sprite 1093 rect 0 0 0 0 at 116,8 pal 4 layer 3",
        "slot 20: sprite 1096 rect 0 0 0 0 at 117,48 pal 4 layer 3",
        "slot 21: sprite -1 rect 0 0 0 0 at 216,48 pal 5 layer 2",
        "slot 30: sprite 1096 rect 0 0 0 0 at 118,88 pal 4 layer 3",
        "slot 31: sprite -1 rect 0 0 0 0 at 216,88 pal 5 layer 2",
        "slot 40: sprite 1096 rect 0 0 0 0 at 119,128 pal 4 layer 3",
        "slot 41: sprite -1 rect 0 0 0 0 at 216,128 pal 5 layer 2",
        "slot 50: sprite 1096 rect 0 0 0 0 at 120,168 pal 4 layer 3",
        "slot 51: sprite -1 rect 0 0 0 0 at 216,168 pal 5 layer 2",
        "slot 205: sprite 1097 rect 0 0 0 0 at 216,8 pal 5 layer 2",
        "slot 206: sprite 1097 rect 0 0 0 0 at 2048,2048 pal 0 layer 3",
    };
    EXPECT_EQ(testkit::layer_dump(layer), expected);
}

}  // namespace
}  // namespace vantrel::front
