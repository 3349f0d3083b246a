// The ranking screen as tick tables: where a new score enters, the letter wheel, the name and
// its filters, the countdown, the reveal of the table and the sound codes of each step.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/front/ranking.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

using testkit::layer_dump;
using testkit::slot_line;

// Gives each group of sprites its own number range, so that a number in a dump tells where it came
// from: ranks from 1100, row highlights from 1120, glyphs from 1200, the blinking pair from 1300
// and the hints from 1400. The expected values of the tests below are worked out from these, so a
// change here moves them too.
RankingTables tables() {
    RankingTables t;
    for (std::size_t s = 0; s < kRankingStages; ++s) {
        // Stage s uses table s % 13, so stage 0 reads table 0 and stage 12 reads table 12, the one
        // that a result with twelve tables lacks.
        t.stage_tables[s] = static_cast<std::int16_t>(s % 13);
        t.stage_titles[s] = {static_cast<std::int16_t>(900 + s), static_cast<std::int16_t>(950 + s)};
        // The bytes, lowest first, are the name that replaces a filtered one: stage 3 gives
        // 0x17161517, the letters 23, 0x15, 0x16, 0x17. The first letter varies with the stage, so
        // a test can tell whose default was used.
        t.default_names[s] = 0x17161500u + static_cast<std::uint32_t>(20 + s);
    }
    // Stage 1 becomes the stage without a table. This has to follow the loop, which would
    // otherwise set it to 1.
    t.stage_tables[1] = -1;
    // Columns 0 to 3 are the letters and 4 to 7 the digits of the score; column 4 is at 144 + 160
    // = 304.
    for (std::size_t c = 0; c < 8; ++c) t.column_x[c] = static_cast<std::int16_t>(144 + 40 * c);
    for (std::size_t i = 0; i < 10; ++i) {
        t.rank_sprites[i] = static_cast<std::int16_t>(1100 + i);
        t.row_highlights[i] = static_cast<std::int16_t>(1120 + i);
    }
    for (std::size_t i = 0; i < kRankingGlyphs; ++i) t.glyphs[i] = static_cast<std::int16_t>(1200 + i);
    t.pair = {1300, 1301};
    // The fields are x, y, layer, palette and slot: the first entry shows up as slot 24 at 400,424
    // with pal 4 and layer 3. The entry with slot -1 is there to be skipped: the first tick's dump
    // has nothing at 10,10.
    t.entry_placements = {{400, 424, 3, 4, 24}, {416, 424, 3, 4, 25}, {432, 424, 3, 4, 26},
                          {448, 424, 3, 4, 27}, {464, 424, 3, 4, 28}, {10, 10, 3, 4, -1}};
    t.table_placements = {{200, 20, 3, 4, 103}, {260, 20, 3, 4, 104}, {300, 60, 2, 4, 108}};
    // The three lists share no letters, so a replaced name in a test points to a single filter.
    // This one matches on all four letters.
    t.filter_names = {{30, 31, 32, 33}};
    // Matches on the last three letters, but the 0 in front counts as well: a name that itself
    // begins with 0 is left alone.
    t.filter_endings = {{0, 44, 45, 46}};
    // The mirror of the endings: the first three letters match and the fourth must differ from the
    // 0 here. A blank, 11, differs, so an unfinished name can be caught too.
    t.filter_beginnings = {{47, 48, 49, 0}};
    // A sprite followed by its four rectangle values, which the dump prints as "rect 1 2 3 4".
    t.hint_keys = {1400, 1, 2, 3, 4};
    t.hint_levers = {1401, 5, 6, 7, 8};
    return t;
}

// Sprites for the countdown. The scores in the table are drawn with the glyph sprites instead, so
// a 9 is 509 in the countdown and 1209 in a score.
std::array<std::int16_t, 10> digits() {
    std::array<std::int16_t, 10> d{};
    for (std::size_t i = 0; i < 10; ++i) d[i] = static_cast<std::int16_t>(500 + i);
    return d;
}

// Scores 9000, 8000, … 0 with name (r, r, r, r) and no marks.
RankingTable falling_table() {
    RankingTable t{};
    for (std::size_t r = 0; r < 10; ++r) {
        const auto g = static_cast<std::uint8_t>(r);
        t[r] = {{g, g, g, g}, static_cast<std::uint16_t>(9000 - 1000 * r), 0, 0};
    }
    return t;
}

// All the tables are copies of the same one, so a test that changes the stage still meets known
// rows. Stage 0 uses table 0 and has the default name 20, 0x15, 0x16, 0x17.
RankingResult result(std::int32_t score, std::uint8_t mark = 0, RankingTable table = falling_table()) {
    RankingResult r;
    r.tables.assign(kRankingTableCount, table);
    r.stage = 0;
    r.score = score;
    r.mark = mark;
    return r;
}

// The score must be one that enters the table, since the empty result of create() is dereferenced
// unchecked. The default 8500 lies between 9000 and 8000 and so enters at position 1; tests that
// read rows[0] pass 9500.
RankingScreen screen(std::int32_t score = 8500) { return *RankingScreen::create(tables(), digits(), result(score)); }

MenuInput none() { return {}; }
MenuInput confirm() {
    MenuInput m;
    m.confirm = 1;
    return m;
}
// Sets both directions independently, so that a test can also hold both at once.
MenuInput held(bool left, bool right) {
    MenuInput m;
    m.left_held = left;
    m.right_held = right;
    return m;
}
// Without lever_active the test would not be giving lever input; the notch alone is just a number
// in the struct.
MenuInput brake(std::uint8_t notch) {
    MenuInput m;
    m.lever_active = 1;
    m.brake_notch = notch;
    return m;
}

// Walks the rules of entry. A higher score goes above a row. An equal one goes below it, unless
// the new score has a mark and the row's mark has bit 0 clear, in which case it goes above. With
// rows 9000, 8000, 7000, 6000, a score of 6000 lands at 4 without a mark and at 3 with one.
TEST(RankingScreen, WhereANewScoreEnters) {
    RankingTable tenth_clear = falling_table();
    tenth_clear[9].mark = 2;  // bit 0 clear
    RankingTable tenth_set = falling_table();
    tenth_set[9].mark = 3;
    RankingTable zeros = falling_table();
    zeros[9].score = 0;
    struct Case {
        const char* name;
        RankingResult result;
        std::optional<std::size_t> position;
        // The score as kept in the row, held to 0 to 9999: 123456 is stored as 9999 and -40 as 0.
        // Rejected cases leave it at its default, as it is not compared for them.
        std::uint16_t stored = 0;
    };
    RankingResult stage20 = result(9500);
    stage20.stage = 20;
    RankingResult no_table = result(9500);
    no_table.stage = 1;
    RankingResult table_missing = result(9500);
    table_missing.stage = 12;  // table 12, but only 12 tables given
    // Leaves tables 0 to 11, so that index 12 is one past the end and create() has to refuse
    // instead of reading it.
    table_missing.tables.resize(12);
    const Case cases[] = {
        {"above every row", result(9500), 0, 9500},
        {"equal to a middle row without a mark", result(6000), 4, 6000},
        {"equal to a middle row with a mark", result(6000, 1), 3, 6000},
        {"equal to the tenth row without a mark", result(0), std::nullopt},
        {"equal to the tenth row with a mark", result(0, 1), 9, 0},
        {"equal, the tenth row's mark bit 0 clear", result(0, 1, tenth_clear), 9, 0},
        {"equal, the tenth row's mark bit 0 set", result(0, 1, tenth_set), std::nullopt},
        {"above 9999", result(123456), 0, 9999},
        {"negative with a mark over a zero row", result(-40, 5, zeros), 9, 0},
        {"negative without a mark", result(-40, 0, zeros), std::nullopt},
        {"stage 20", stage20, std::nullopt},
        {"a stage without a table", no_table, std::nullopt},
        {"a table the save does not hold", table_missing, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto s = RankingScreen::create(tables(), digits(), c.result);
        // Compares the presence of both before either is dereferenced; past the next line both
        // hold a value.
        ASSERT_EQ(s.has_value(), c.position.has_value()) << c.name;
        if (!s) continue;
        EXPECT_EQ(s->position, *c.position) << c.name;
        // Table 0 is the right one to compare with, because the cases that get this far all have
        // stage 0.
        const RankingTable& old = c.result.tables[0];
        for (std::size_t r = 0; r < 10; ++r) {
            if (r < *c.position) {
                EXPECT_EQ(s->rows[r], old[r]) << c.name << r;
            } else if (r > *c.position) {
                // Rows below the new one move down by one, and the old tenth row drops out.
                EXPECT_EQ(s->rows[r], old[r - 1]) << c.name << r;
            }
        }
        // The new row opens with four blanks (glyph 11) and keeps the mark byte whole, for example
        // 5, although bit 0 alone decides between equal scores.
        EXPECT_EQ(s->rows[*c.position], (RankingRow{{11, 11, 11, 11}, c.stored, c.result.mark, 0})) << c.name;
        EXPECT_EQ(s->phase, RankingPhase::Entry);
        // kNameOpen stands in end_tick until the name ends; then it is replaced by the tick at
        // which the entry phase closes.
        EXPECT_EQ(s->end_tick, kNameOpen);
    }
}

TEST(RankingScreen, FirstEntryTickDrawsTheEntryAndStartsTheMusic) {
    RankingScreen s = screen(8500);  // position 1
    SoundCodes sounds;
    EXPECT_EQ(s.step(none(), sounds), RankingOutcome::Stay);
    EXPECT_EQ(sounds, SoundCodes{sound_code::ranking_music});
    sprites::SpriteLayer layer;
    s.draw(layer);
    // Slot 13 is the glyph under the wheel, here glyph 0. Slots 69 to 74 run leftwards from it,
    // wrapping to 58, and 77 to 82 rightwards. Neighbours are 32 pixels apart, but 48 from the
    // centre. Slots 85 to 88 are the four letters of the name, still blank, and 107 is the rank
    // sprite of position 1.
    const std::vector<std::string> expected = {
        "slot 12: sprite 1052 rect 0 0 0 0 at 288,324 pal 4 layer 3",
        "slot 13: sprite 1200 rect 0 0 0 0 at 304,352 pal 4 layer 3",
        "slot 15: sprite 48 rect 0 0 0 0 at 112,392 pal 4 layer 3",
        "slot 16: sprite 52 rect 0 0 0 0 at 80,360 pal 4 layer 3",
        "slot 17: sprite 52 rect 0 0 0 0 at 496,360 pal 4 layer 3",
        // 929 ticks left: the 29th tick of a second shows the second blink sprite.
        "slot 24: sprite 1036 rect 0 0 0 0 at 400,424 pal 4 layer 3",
        "slot 25: sprite 1036 rect 0 0 0 0 at 416,424 pal 4 layer 3",
        "slot 26: sprite 1036 rect 0 0 0 0 at 432,424 pal 4 layer 3",
        "slot 27: sprite 1038 rect 0 0 0 0 at 448,424 pal 4 layer 3",
        "slot 28: sprite 609 rect 0 0 0 0 at 464,424 pal 4 layer 3",
        "slot 69: sprite 1258 rect 0 0 0 0 at 256,360 pal 4 layer 3",
        "slot 70: sprite 1257 rect 0 0 0 0 at 224,360 pal 4 layer 3",
        "slot 71: sprite 1256 rect 0 0 0 0 at 192,360 pal 4 layer 3",
        "slot 72: sprite 1255 rect 0 0 0 0 at 160,360 pal 4 layer 3",
        "slot 73: sprite 1254 rect 0 0 0 0 at 128,360 pal 4 layer 3",
        "slot 74: sprite 1253 rect 0 0 0 0 at 96,360 pal 4 layer 3",
        "slot 77: sprite 1201 rect 0 0 0 0 at 352,360 pal 4 layer 3",
        "slot 78: sprite 1202 rect 0 0 0 0 at 384,360 pal 4 layer 3",
        "slot 79: sprite 1203 rect 0 0 0 0 at 416,360 pal 4 layer 3",
        "slot 80: sprite 1204 rect 0 0 0 0 at 448,360 pal 4 layer 3",
        "slot 81: sprite 1205 rect 0 0 0 0 at 480,360 pal 4 layer 3",
        "slot 82: sprite 1206 rect 0 0 0 0 at 512,360 pal 4 layer 3",
        "slot 85: sprite 1211 rect 0 0 0 0 at 272,252 pal 4 layer 3",
        "slot 86: sprite 1211 rect 0 0 0 0 at 304,252 pal 4 layer 3",
        "slot 87: sprite 1211 rect 0 0 0 0 at 336,252 pal 4 layer 3",
        "slot 88: sprite 1211 rect 0 0 0 0 at 368,252 pal 4 layer 3",
        "slot 107: sprite 1101 rect 0 0 0 0 at 2048,2048 pal 0 layer 3",
        "slot 108: sprite 1053 rect 0 0 0 0 at 80,72 pal 4 layer 3",
        "slot 109: sprite 1400 rect 1 2 3 4 at 408,60 pal 4 layer 3",
    };
    EXPECT_EQ(layer_dump(layer), expected);
}

// The offset's change in a tick, counting a step as its 32 pixels, and the wheel after it.
struct WheelTrace {
    // One entry for each tick, positive for movement to the right.
    std::vector<std::int32_t> speeds;
    std::int32_t wheel = 0;
    std::int32_t offset = 0;
    std::size_t step_sounds = 0;
};
// Steps the screen once per input and undoes the jump of the offset when a glyph is passed. Going
// from offset 30 to 0 with the wheel one back reads as -30 + 32 = 2 pixels. It relies on at most
// one glyph being passed in a tick, which holds for the top speed of 16.
WheelTrace run_wheel(RankingScreen& s, const std::vector<MenuInput>& inputs) {
    WheelTrace t;
    for (const MenuInput& in : inputs) {
        const std::int32_t before_offset = s.offset, before_wheel = s.wheel;
        SoundCodes sounds;
        s.step(in, sounds);
        std::int32_t moved = s.offset - before_offset;
        // Adding 58 modulo 59 is one glyph back without a negative value: 0 becomes 58. Any other
        // change is taken as one glyph forward.
        if (s.wheel != before_wheel) moved += s.wheel == (before_wheel + 58) % 59 ? 32 : -32;
        t.speeds.push_back(moved);
        t.step_sounds += static_cast<std::size_t>(std::count(sounds.begin(), sounds.end(), sound_code::wheel));
    }
    t.wheel = s.wheel;
    t.offset = s.offset;
    return t;
}

// The speed doubles as the hold grows: 4 ticks at 2, 5 at 4, 5 at 8, then 16. That is 8 + 20 + 40
// + 96 pixels.
TEST(RankingScreen, HoldingRightSpeedsUpAndReleasingFinishesTheStep) {
    RankingScreen s = screen();
    const WheelTrace right = run_wheel(s, std::vector<MenuInput>(20, held(false, true)));
    EXPECT_EQ(right.speeds, (std::vector<std::int32_t>{2, 2, 2, 2, 4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16}));
    // 164 pixels: five steps back from glyph 0, wrapping to 58.
    EXPECT_EQ(right.wheel, 54);
    EXPECT_EQ(right.offset, 4);
    EXPECT_EQ(right.step_sounds, 5u);
    EXPECT_EQ(s.hold, 20);
    const WheelTrace released = run_wheel(s, std::vector<MenuInput>(16, none()));
    // On release the wheel does not snap back: from offset 4 it goes on at 2 a tick for 14 ticks,
    // reaches 32, makes the step and rests at 0.
    EXPECT_EQ(released.speeds, (std::vector<std::int32_t>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0}));
    EXPECT_EQ(released.wheel, 53);
    EXPECT_EQ(released.offset, 0);
    EXPECT_EQ(s.hold, 0);
}

TEST(RankingScreen, HoldingLeftCountsTheNewHoldAndTurningBackStartsSlow) {
    RankingScreen s = screen();
    const WheelTrace left = run_wheel(s, std::vector<MenuInput>(16, held(true, false)));
    // The same ramp as to the right with the sign turned: four, five and five ticks, then 16. The
    // hold counts downwards, so its sign carries the direction. The offset ends at -4.
    EXPECT_EQ(left.speeds, (std::vector<std::int32_t>{-2, -2, -2, -2, -4, -4, -4, -4, -4, -8, -8, -8, -8, -8, -16, -16}));
    EXPECT_EQ(left.wheel, 3);  // 104 pixels forward
    EXPECT_EQ(s.hold, -16);
    // Right after left: the old hold is negative, so the slowest speed, and the hold restarts.
    const WheelTrace right = run_wheel(s, {held(false, true)});
    EXPECT_EQ(right.speeds, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(s.hold, 1);
    // Both held: left wins.
    const WheelTrace both = run_wheel(s, {held(true, true)});
    EXPECT_EQ(both.speeds, (std::vector<std::int32_t>{-2}));
    EXPECT_EQ(s.hold, -1);
}

// Notches 0 to 3 turn left, fastest at 0, and 7 to 10 turn right, fastest at 10. Notches 4 to 6
// let the wheel settle, moving it 2 further in the direction it already leans, and higher values
// leave it where it is.
TEST(RankingScreen, BrakeNotchesTurnTheWheelOrLetItSettle) {
    struct Case {
        std::uint8_t notch;
        std::int32_t from, to;
    };
    const Case cases[] = {
        {0, 0, -16}, {1, 0, -8}, {2, 0, -4}, {3, 0, -2}, {4, 4, 6},  {5, -4, -6}, {6, 0, 0},
        {7, 0, 2},   {8, 0, 4},  {9, 0, 8},  {10, 0, 16}, {11, 4, 4}, {200, -6, -6},
    };
    for (const Case& c : cases) {
        RankingScreen s = screen();
        // Settling and standing still look alike at offset 0, so those cases start off centre: 4
        // becomes 6 at notch 4 but stays 4 at notch 11.
        s.offset = c.from;
        SoundCodes sounds;
        s.step(brake(c.notch), sounds);
        EXPECT_EQ(s.offset, c.to) << int(c.notch);
        EXPECT_EQ(s.wheel, 0) << int(c.notch);
    }
}

// An offset of 32 or more steps back and one of -32 or less steps forward. The excess is kept: 31
// settles by 2 to 33, which gives one step and offset 1, so no movement is lost.
TEST(RankingScreen, StepsAtThirtyTwoAndBelowMinusThirtyOneWithWrap) {
    struct Case {
        std::int32_t offset, wheel;
        MenuInput input;
        std::int32_t to_offset, to_wheel;
        bool sound;
    };
    const Case cases[] = {
        {30, 0, held(false, true), 0, 58, true},   // 32: one glyph back, 0 wraps to 58
        {28, 5, held(false, true), 30, 5, false},
        {-30, 58, held(true, false), 0, 0, true},  // -32: one glyph forward, 58 wraps to 0
        {-29, 7, none(), -31, 7, false},          // -31 is no step
        {29, 7, none(), 31, 7, false},
        {31, 7, none(), 1, 6, true},
    };
    for (const Case& c : cases) {
        RankingScreen s = screen();
        s.offset = c.offset;
        s.wheel = c.wheel;
        SoundCodes sounds;
        s.step(c.input, sounds);
        EXPECT_EQ(s.offset, c.to_offset) << c.offset;
        EXPECT_EQ(s.wheel, c.to_wheel) << c.offset;
        EXPECT_EQ(std::count(sounds.begin(), sounds.end(), sound_code::wheel), c.sound ? 1 : 0) << c.offset;
    }
}

// The centre glyph, and the neighbour that is moving in towards it, shift by one and a half times
// the offset; the others shift by the offset itself. At 20 the centre goes from 304 to 334 and
// slot 69 from 256 to 286, while slot 70 goes from 224 to 244. This closes the wider gap of 48 in
// the same 32 pixels of offset.
TEST(RankingScreen, WheelGlyphsFollowTheOffsetAndWrapNeverNegative) {
    struct Case {
        std::int32_t offset;
        std::vector<std::string> slots;  // 13 and 69 … 83, those written
    };
    auto line = [](std::size_t slot, int glyph, int x, int y) {
        return slot_line(slot, {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::int16_t>(1200 + glyph), {}, 4, 3, false});
    };
    // The cases also pin where the wheel is cut off: a glyph at 80 or 528 is drawn, one that would
    // be at 76 or 532 is not. So slot 75 appears at offset 20, and slot 83 at -16 and -20.
    const Case cases[] = {
        {20,
         {line(13, 1, 334, 360), line(69, 0, 286, 360), line(70, 58, 244, 360), line(71, 57, 212, 360),
          line(72, 56, 180, 360), line(73, 55, 148, 360), line(74, 54, 116, 360), line(75, 53, 84, 360),
          line(77, 2, 372, 360), line(78, 3, 404, 360), line(79, 4, 436, 360), line(80, 5, 468, 360),
          line(81, 6, 500, 360)}},
        {-20,
         {line(13, 1, 274, 360), line(69, 0, 236, 360), line(70, 58, 204, 360), line(71, 57, 172, 360),
          line(72, 56, 140, 360), line(73, 55, 108, 360), line(77, 2, 322, 360), line(78, 3, 364, 360),
          line(79, 4, 396, 360), line(80, 5, 428, 360), line(81, 6, 460, 360), line(82, 7, 492, 360),
          line(83, 8, 524, 360)}},
        {-16,
         {line(13, 1, 280, 360), line(69, 0, 240, 360), line(70, 58, 208, 360), line(71, 57, 176, 360),
          line(72, 56, 144, 360), line(73, 55, 112, 360), line(74, 54, 80, 360), line(77, 2, 328, 360),
          line(78, 3, 368, 360), line(79, 4, 400, 360), line(80, 5, 432, 360), line(81, 6, 464, 360),
          line(82, 7, 496, 360), line(83, 8, 528, 360)}},
    };
    for (const Case& c : cases) {
        RankingScreen s = screen();
        s.ticks = 1;  // past the first tick's set-up
        s.wheel = 1;
        s.offset = c.offset;
        SoundCodes sounds;
        // Notch 11 leaves the offset alone; with no input at all the wheel would settle by 2
        // before being drawn.
        s.step(brake(11), sounds);
        sprites::SpriteLayer layer;
        s.draw(layer);
        std::vector<std::string> wheel;
        for (std::size_t n : {13, 69, 70, 71, 72, 73, 74, 75, 77, 78, 79, 80, 81, 82, 83})
            if (!(layer.slots[n] == sprites::Slot{})) wheel.push_back(slot_line(n, layer.slots[n]));
        EXPECT_EQ(wheel, c.slots) << c.offset;
    }
}

struct PressCase {
    const char* name;
    // Glyph 57 deletes and 58 ends the name; the rest used here are letters.
    std::vector<std::int32_t> wheel_at_press;  // the glyph under the wheel at each press
    RankingName name_after;
    std::size_t letters;
    bool closed;
    SoundCodes last_sounds;
};

// Deleting blanks the last letter, and sounds even when there is none. The end glyph sets the
// count to 4 while the unused places stay blank, and it gives the completion sound without the
// sound of a letter.
TEST(RankingScreen, PressesEnterDeleteAndEndTheName) {
    const PressCase cases[] = {
        {"delete with no letters", {57}, {11, 11, 11, 11}, 0, false, {sound_code::deleted}},
        {"a letter", {5}, {5, 11, 11, 11}, 1, false, {sound_code::chosen}},
        {"a letter deleted", {5, 6, 57}, {5, 11, 11, 11}, 1, false, {sound_code::deleted}},
        {"the fourth letter", {1, 2, 3, 4}, {1, 2, 3, 4}, 4, true, {sound_code::chosen, sound_code::name_complete}},
        {"the end glyph", {7, 8, 58}, {7, 8, 11, 11}, 4, true, {sound_code::name_complete}},
        {"a filtered name", {30, 31, 32, 33}, {20, 0x15, 0x16, 0x17}, 4, true,
         {sound_code::chosen, sound_code::name_complete}},
        {"presses after the end are ignored", {1, 2, 3, 4, 57}, {1, 2, 3, 4}, 4, true, {}},
    };
    for (const PressCase& c : cases) {
        RankingScreen s = screen(9500);
        SoundCodes sounds;
        s.step(none(), sounds);
        for (std::int32_t glyph : c.wheel_at_press) {
            // Puts the glyph under the wheel directly. The offset is 0 and no direction is held,
            // so the step does not move the wheel.
            s.wheel = glyph;
            // Only the sounds of the last press are to be compared. For a press after the end this
            // must be an empty list.
            sounds.clear();
            s.step(confirm(), sounds);
        }
        EXPECT_EQ(s.rows[0].name, c.name_after) << c.name;
        EXPECT_EQ(s.letters, c.letters) << c.name;
        EXPECT_EQ(s.end_tick != kNameOpen, c.closed) << c.name;
        EXPECT_EQ(s.accepted, c.closed) << c.name;
        EXPECT_EQ(sounds, c.last_sounds) << c.name;
    }
}

// The last press is on tick 2, so the end is tick 2 + 30 = 32. The 29 steps reach tick 31, still
// in the entry phase; the next one changes the phase and sets the ticks back to 0.
TEST(RankingScreen, TheNameClosesThirtyTicksAfterItsLastLetter) {
    RankingScreen s = screen(9500);
    SoundCodes sounds;
    s.step(none(), sounds);
    s.wheel = 58;
    s.step(confirm(), sounds);  // tick 2
    EXPECT_EQ(s.end_tick, 32);
    for (int i = 0; i < 29; ++i) s.step(none(), sounds);
    EXPECT_EQ(s.phase, RankingPhase::Entry);
    s.step(none(), sounds);
    EXPECT_EQ(s.phase, RankingPhase::Table);
    EXPECT_EQ(s.ticks, 0);
    EXPECT_TRUE(s.accepted);
}

// Calls the filters directly on a row, without typing the name. Each matching name is paired with
// near misses that differ in one letter.
TEST(RankingScreen, CheckNameAppliesItsThreeFilters) {
    struct Case {
        RankingName name;
        bool replaced;
    };
    const Case cases[] = {
        {{30, 31, 32, 33}, true},  {{30, 31, 32, 34}, false}, {{5, 44, 45, 46}, true}, {{0, 44, 45, 46}, false},
        {{5, 44, 45, 47}, false},  {{47, 48, 49, 3}, true},   {{47, 48, 49, 0}, false}, {{46, 48, 49, 3}, false},
    };
    for (const Case& c : cases) {
        RankingScreen s = screen(9500);
        // Changed after creation so that the replacement must come from this stage: its first
        // letter is 20 + 3 = 23.
        s.stage = 3;
        s.rows[0].name = c.name;
        s.check_name();
        const RankingName fallback{23, 0x15, 0x16, 0x17};
        EXPECT_EQ(s.rows[0].name, c.replaced ? fallback : c.name) << int(c.name[0]) << " " << int(c.name[3]);
    }
}

// With 930 ticks in all, the ticks left divided by 30 give the seconds and the remainder gives the
// frame. At tick 35, 895 are left: 29 seconds and frame 25, shown as 0, 2, 9. In frames 27 to 29
// blink sprites take the place of the digits.
TEST(RankingScreen, CountdownDigitsAndBlinks) {
    struct Case {
        std::int32_t ticks;  // after the step
        std::array<std::int16_t, 3> sprites;
    };
    const Case cases[] = {
        {2, {1036, 1036, 1036}},  // 928 left: frame 28
        {3, {1035, 1035, 1035}},  // 927: frame 27
        {5, {500, 503, 500}},     // 925: 30 seconds, frame 25
        {31, {1036, 1036, 1036}},
        {35, {500, 502, 509}},    // 895: 29 seconds
        {928, {500, 500, 500}},   // 2 left: frame 2
        {929, {500, 500, 500}},
    };
    for (const Case& c : cases) {
        RankingScreen s = screen();
        SoundCodes sounds;
        s.step(none(), sounds);
        // The step adds one, so the drawing is made at exactly c.ticks without running all the
        // ticks before it.
        s.ticks = c.ticks - 1;
        s.step(none(), sounds);
        sprites::SpriteLayer layer;
        s.draw(layer);
        EXPECT_EQ((std::array<std::int16_t, 3>{layer.slots[24].tbl, layer.slots[25].tbl, layer.slots[26].tbl}),
                  c.sprites)
            << c.ticks;
        EXPECT_EQ(layer.slots[27].tbl, 1038);
    }
}

// Running out of time keeps the letters so far and still applies the filters; keep_timed_out
// decides only whether the name counts as accepted.
TEST(RankingScreen, TimeoutKeepsTheLettersAndStoresOnlyWhenAsked) {
    for (bool keep : {false, true}) {
        RankingResult r = result(9500);
        r.keep_timed_out = keep;
        RankingScreen s = *RankingScreen::create(tables(), digits(), r);
        SoundCodes sounds;
        s.step(none(), sounds);
        for (std::int32_t g : {47, 48, 49}) {
            s.wheel = g;
            s.step(confirm(), sounds);
        }
        while (s.phase == RankingPhase::Entry) s.step(none(), sounds);
        EXPECT_EQ(s.ticks, 0);
        // 47, 48, 49 and a blank: the beginnings filter replaces it.
        EXPECT_EQ(s.rows[0].name, (RankingName{20, 0x15, 0x16, 0x17})) << keep;
        EXPECT_EQ(s.accepted, keep);
    }
    RankingScreen s = screen(9500);
    SoundCodes sounds;
    s.step(none(), sounds);
    s.wheel = 9;
    s.step(confirm(), sounds);
    // The two steps above are already counted, so the total shows the time limit itself: 930
    // ticks.
    int ticks = 2;
    while (s.phase == RankingPhase::Entry) {
        s.step(none(), sounds);
        ++ticks;
    }
    EXPECT_EQ(ticks, 930);
    EXPECT_EQ(s.rows[0].name, (RankingName{9, 11, 11, 11}));
}

// A press is a change of the power lever from 0 to another notch. Going from 3 to 4, or from 2 to
// 3, is none; the lever has to pass through 0 again first.
TEST(RankingScreen, LeverPressIsAMoveOffNotchZero) {
    RankingResult r = result(9500);
    r.power_notch = 3;  // held when the screen starts: no press until it returns to 0
    RankingScreen s = *RankingScreen::create(tables(), digits(), r);
    auto lever = [](std::uint8_t notch) {
        MenuInput m;
        m.lever_select = 1;
        m.power_notch = notch;
        // Notch 5 lets the wheel settle, and at offset 0 it stays put, so the brake lever does not
        // disturb the presses.
        m.brake_notch = 5;
        m.lever_active = 1;
        return m;
    };
    SoundCodes sounds;
    std::vector<std::size_t> letters;
    for (std::uint8_t notch : {3, 4, 0, 2, 3, 0, 0, 1}) {
        s.step(lever(notch), sounds);
        letters.push_back(s.letters);
    }
    EXPECT_EQ(letters, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 1, 2}));
    sprites::SpriteLayer layer;
    s.draw(layer);
    EXPECT_EQ(layer.slots[109].tbl, 1401);  // the levers' hint
}

// Runs the entry to its end with the name "1 2 3 4".
RankingScreen at_table(RankingResult r) {
    RankingScreen s = *RankingScreen::create(tables(), digits(), r);
    SoundCodes sounds;
    s.step(none(), sounds);
    for (std::int32_t g : {1, 2, 3, 4}) {
        s.wheel = g;
        s.step(confirm(), sounds);
    }
    while (s.phase == RankingPhase::Entry) s.step(none(), sounds);
    return s;
}

// Cell n, counted through the rows, has slot 13 + n and appears at tick n. It alternates the pair
// by age, 1301 when odd, and is final at age 16. Slot 21 is cell 8, the first of row 1: blank at
// tick 7, 1300 at 8, and its letter at 24.
TEST(RankingScreen, TableRevealsCellByCellAndBlinksTheNewRow) {
    RankingTable saved = falling_table();
    saved[0] = {{58, 59, 200, 3}, 12345, 3, 0};  // outside input: letters past the glyphs, a score past 9999
    RankingScreen s = at_table(result(8500, 0, saved));  // position 1
    ASSERT_EQ(s.position, 1u);
    struct Seen {
        std::int32_t ticks;
        std::size_t slot;
        std::int16_t sprite;
    };
    // Must stay in rising order of ticks, because one screen is stepped through the whole list and
    // cannot go back.
    const Seen seen[] = {
        {1, 13, 1301},      // cell 0, one tick old
        {2, 13, 1300},
        {7, 21, 1211},      // row 1's first cell is not born yet: the blank
        {8, 21, 1300},
        {9, 21, 1301},
        {15, 13, 1301},
        {16, 13, 1258},     // final: glyph 58
        {17, 14, -1},       // glyph 59 shows nothing
        {18, 15, -1},
        {19, 16, 1203},
        {19, 93, 714},      // mark 3 with the fourth letter
        {20, 17, 1209},     // 9999
        {23, 20, 1209},
        {24, 21, 1201},     // the new row's name, 1 2 3 4
        {28, 25, 1208},     // the new row's score, 8500
        {29, 26, 1205},
        {139, 92, 1200},    // the last cell, score 0
        {139, 102, -1},     // row 9 has no mark
    };
    SoundCodes sounds;
    std::int32_t ticks = 0;
    for (const Seen& w : seen) {
        while (ticks < w.ticks) {
            EXPECT_EQ(s.step(none(), sounds), RankingOutcome::Stay);
            ++ticks;
        }
        sprites::SpriteLayer layer;
        s.draw(layer);
        EXPECT_EQ(layer.slots[w.slot].tbl, w.sprite) << w.ticks << " slot " << w.slot;
        EXPECT_EQ(layer.slots[12].tbl, (ticks & 4) ? 1121 : -1) << ticks;
    }
    // The save's bytes are kept.
    EXPECT_EQ(s.rows[0], saved[0]);
    sprites::SpriteLayer layer;
    s.draw(layer);
    // At tick 139 the highlight is in the off half of its blink, as 139 & 4 is 0. Row 1 is at y
    // 124, 32 below row 0.
    EXPECT_EQ(slot_line(12, layer.slots[12]), "slot 12: sprite -1 rect 0 0 0 0 at 96,124 pal 4 layer 3");
    EXPECT_EQ(slot_line(93, layer.slots[93]), "slot 93: sprite 714 rect 0 0 0 0 at 296,92 pal 4 layer 3");
    EXPECT_EQ(slot_line(25, layer.slots[25]), "slot 25: sprite 1208 rect 0 0 0 0 at 304,124 pal 4 layer 3");
    const auto dump = layer_dump(layer);
    EXPECT_EQ(std::vector<std::string>(dump.end() - 2, dump.end()),
              (std::vector<std::string>{"fan 0,0 80,0 80,480 0,480 argb 0xff000000",
                                        "fan 560,0 640,0 640,480 560,480 argb 0xff000000"}));
}

TEST(RankingScreen, TableEndsAfter150TicksOrOnAButton) {
    struct Case {
        const char* name;
        MenuInput input;
        std::int32_t done_at;
    };
    MenuInput b20;
    b20.button20 = 1;
    MenuInput b8;
    b8.button8 = 1;
    const Case cases[] = {{"waiting", none(), 151}, {"button 20", b20, 1}, {"button 8", b8, 1}};
    for (const Case& c : cases) {
        RankingScreen s = at_table(result(9500));
        SoundCodes sounds;
        std::int32_t ticks = 0;
        RankingOutcome out = RankingOutcome::Stay;
        // The limit of 200 makes a screen that never ends fail the test instead of hanging it.
        while (out == RankingOutcome::Stay && ticks < 200) {
            // Checks that the music is released on the very step that ends the screen, not on an
            // earlier one.
            sounds.clear();
            out = s.step(c.input, sounds);
            ++ticks;
        }
        EXPECT_EQ(ticks, c.done_at) << c.name;
        EXPECT_EQ(sounds, SoundCodes{sound_code::ranking_music_release}) << c.name;
    }
}

TEST(RankingScreen, HintsOnlyInTheEntryPhase) {
    RankingScreen s = screen();
    sprites::SpriteLayer layer;
    draw_ranking_hints(s, layer, "Select", "Enter");
    EXPECT_EQ(layer_dump(layer), (std::vector<std::string>{
                                     "widget layer 3 box 408,60,176,32: legend size 14: text 'Select': gap 0.5: glyph "
                                     "'' dpad lit left,right fill 90,94,102 ink 255,255,255",
                                     "widget layer 3 box 408,92,176,32: legend size 14: text 'Enter': gap 0.5: glyph "
                                     "'A' face fill 92,184,45 ink 255,255,255",
                                 }));
    s.phase = RankingPhase::Table;
    // A fresh layer, since the first still holds the hints of the entry phase.
    sprites::SpriteLayer table;
    draw_ranking_hints(s, table, "Select", "Enter");
    EXPECT_TRUE(layer_dump(table).empty());
}

}  // namespace
}  // namespace vantrel::front
