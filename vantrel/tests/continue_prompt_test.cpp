// The continue prompt's countdown and choices, and the run-end banner's sprites and sounds.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/hud/screens/continue_prompt.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

// Digit n gets the sprite 900 + n, so a test can read the digit from the sprite number: 909 is the
// nine.
ContinueStyle style() {
    ContinueStyle s;
    s.origin = {16, 8};
    s.mark = {100, 50};
    s.chosen = {200, 60};
    for (std::uint16_t i = 0; i < 10; ++i) s.digits[i] = static_cast<std::uint16_t>(900 + i);
    return s;
}

MenuInput press(bool confirm, bool button8) {
    MenuInput m;
    m.confirm = confirm;
    m.button8 = button8;
    return m;
}

// The -2 equals no sprite expected here (900 to 909, 1035, 1036), so a missing cell fails the
// comparison and at() is not asked for an absent key.
std::int32_t cell_sprite_of(const ContinuePrompt& p, std::size_t slot) {
    return p.cells.cells().contains(slot) ? cell_sprite(p.cells.cells().at(slot)) : -2;
}

// Steps a prompt without input to its end and records slot 24 on each tick that stays. The counter
// runs from 399 to 0 at 40 ticks a digit, 400 ticks in all, and 30 ticks of hold bring the outcome
// on tick 430.
TEST(ContinuePrompt, CountsNineDownToZeroThenHoldsThirtyTicks) {
    ContinuePrompt p(style());
    EXPECT_EQ(p.slots.slots().at(55), (sprites::Slot{256, 208, 586, {}, 4, 3, false}));
    std::vector<std::int32_t> shown;
    ContinueOutcome r = ContinueOutcome::Stay;
    std::size_t ticks = 0;
    // The bound of 1000 turns a prompt that never ends into a failed check instead of a hung run.
    while (r == ContinueOutcome::Stay && ticks < 1000) {
        r = p.step({});
        ++ticks;
        // The ending tick is left out because the cells are cleared by then. Index 0 belongs to
        // counter 399, hence the 399 - c below.
        if (r == ContinueOutcome::Stay) shown.push_back(cell_sprite_of(p, 24));
    }
    EXPECT_EQ(r, ContinueOutcome::NoContinue);
    EXPECT_EQ(ticks, 430u);
    EXPECT_TRUE(p.slots.slots().empty() && p.cells.empty());
    // Per second: two ticks of 1036, two of 1035, then 36 of the digit (counted downwards).
    for (std::int32_t c = 399; c >= 0; --c) {
        // Counter 399 leaves 39 and expects 1036; 397 leaves 37 and expects 1035; 395 leaves 35
        // and expects 900 + 395 / 40 = 909.
        const std::int32_t r40 = c % 40;
        const std::int32_t expected = c == 0 ? 900 : r40 < 36 ? 900 + c / 40 : r40 <= 37 ? 1035 : 1036;
        EXPECT_EQ(shown[static_cast<std::size_t>(399 - c)], expected) << c;
    }
    std::size_t digit_nine = 0;
    for (std::int32_t s : shown) digit_nine += s == 909;
    EXPECT_EQ(digit_nine, 36u);
}

// With r = counter % 40, button8 takes r off, confirm sets the counter to 0, and both together
// leave -r; the tick's decrement follows. At 370 r is 10, so both give -10, then -11. The prompt
// ends on the tick that starts from, or is pressed down to, -30 or less: 20 ticks after -11, but
// at once for 399, where r is 39.
TEST(ContinuePrompt, Choices) {
    struct Case {
        const char* name;
        std::int32_t at;  // the counter when the input comes
        MenuInput input;
        std::int32_t counter_after;  // after the tick's own decrement
        ContinueOutcome outcome_that_tick;
        std::size_t ticks_to_end;  // ticks after the input's tick, to the outcome
        ContinueOutcome outcome;
    };
    const Case cases[] = {
        {"button8 cuts the digit 9 short", 399, press(false, true), 359, ContinueOutcome::Stay, 390,
         ContinueOutcome::NoContinue},
        {"button8 at the start of a second does nothing", 360, press(false, true), 359, ContinueOutcome::Stay, 390,
         ContinueOutcome::NoContinue},
        {"confirm continues after the hold", 250, press(true, false), -1, ContinueOutcome::Stay, 30,
         ContinueOutcome::Continue},
        {"confirm and button8 shorten the hold by r", 370, press(true, true), -11, ContinueOutcome::Stay, 20,
         ContinueOutcome::Continue},
        {"with r of 30 or more the prompt ends that very tick", 399, press(true, true), -40,
         ContinueOutcome::Continue, 0, ContinueOutcome::Continue},
    };
    for (const Case& c : cases) {
        // A new prompt starts at 399, so rows at 399 take no idle ticks before their input.
        ContinuePrompt p(style());
        while (p.counter > c.at) ASSERT_EQ(p.step({}), ContinueOutcome::Stay) << c.name;
        const ContinueOutcome first = p.step(c.input);
        EXPECT_EQ(first, c.outcome_that_tick) << c.name;
        // The counter is compared only while the prompt stays; the last row's -40 is 0 - 39 - 1.
        if (first == ContinueOutcome::Stay) {
            EXPECT_EQ(p.counter, c.counter_after) << c.name;
        }
        std::size_t ticks = 0;
        ContinueOutcome r = first;
        while (r == ContinueOutcome::Stay && ticks < 1000) {
            r = p.step({});
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks_to_end) << c.name;
        EXPECT_EQ(r, c.outcome) << c.name;
    }
}

// Confirm acts before the tick draws: the digit cells already show zero, 900, where counter 399
// would have given 1036. Slot 55 changes from sprite 586 to 589 and stands at `chosen`.
TEST(ContinuePrompt, ConfirmShowsTheChosenMark) {
    ContinuePrompt p(style());
    p.step(press(true, false));
    sprites::SpriteLayer layer;
    apply_maps(p.slots, p.cells, layer);
    const std::vector<std::string> expected = {
        "slot 24: sprite 900 rect 0 0 0 0 at 2048,2048 pal 4 layer 3",
        "slot 25: sprite 900 rect 0 0 0 0 at 2048,2048 pal 4 layer 3",
        "slot 26: sprite 900 rect 0 0 0 0 at 2048,2048 pal 4 layer 3",
        "slot 55: sprite 589 rect 0 0 0 0 at 200,60 pal 4 layer 3",
        "slot 56: sprite 1169 rect 0 0 0 0 at 292,50 pal 4 layer 3",
    };
    EXPECT_EQ(testkit::layer_dump(layer), expected);
}

EndStyle end_style() { return {{16, 8}, {300, 40}, {20, 30}}; }

// The rows sit on both sides of each limit: 69 and 70, 89 and 90, 99 to 101 for the third field,
// routes 1 and 19 outside the range and 18 inside it. A run that is not cleared gets no grade,
// badge or sound, even at 100.
TEST(RunEndBanner, SpritesAndSoundByResult) {
    struct Case {
        const char* name;
        RunEndResult result;
        std::vector<std::string> slots;
        SoundCodes sounds;
    };
    const std::string over = "slot 96: sprite 592 rect 0 0 0 0 at 256,212 pal 4 layer 3";
    const std::string cleared = "slot 96: sprite 593 rect 0 0 0 0 at 256,212 pal 4 layer 3";
    const std::string route_badge = "slot 97: sprite 1020 rect 0 0 0 0 at 20,30 pal 18 layer 3";
    const std::string plain_badge = "slot 97: sprite 1024 rect 0 0 0 0 at 20,30 pal 4 layer 3";
    const std::string top = "slot 94: sprite 1021 rect 0 0 0 0 at 300,40 pal 4 layer 3";
    const std::string good = "slot 94: sprite 1019 rect 0 0 0 0 at 300,40 pal 4 layer 3";
    // A sound code holds its number above the low 16 bits, which are 2 here: 403 is 0x193 and
    // gives 0x1930002. Sequence n has the number 0x1000 + n, so sequence 3 gives 0x10030002. The
    // slot lists must ascend, 94, 96, 97, to match the dump.
    const Case cases[] = {
        {"not cleared: the banner only, no sound", {3, 5, 100, 0, false}, {over}, {}},
        {"100 plays 403 whatever the class", {3, 9, 100, 1, true}, {top, cleared, route_badge}, {0x1930002}},
        {"90 shows the second grade", {3, 0, 90, 1, true}, {good, cleared, route_badge}, {0xF70002}},
        {"89 shows none", {3, 2, 89, 1, true}, {cleared, route_badge}, {0xF80002}},
        {"above 100 counts as 70 to 99", {3, 4, 101, 1, true}, {good, cleared, route_badge}, {0xFD0002}},
        {"70 without a result value starts sequence 0", {3, 1, 70, 0, true}, {cleared, route_badge}, {0x10000002}},
        {"sequence 1", {3, 3, 99, 0, true}, {good, cleared, route_badge}, {0x10010002}},
        {"sequence 3", {3, 4, 75, 0, true}, {cleared, route_badge}, {0x10030002}},
        {"below 70 with a result value", {3, 3, 69, 2, true}, {cleared, route_badge}, {0xFE0002}},
        {"below 70, a high class", {3, 7, -5, 2, true}, {cleared, route_badge}, {0xF90002}},
        {"below 70 without a result value", {3, -9, 0, 0, true}, {cleared, route_badge}, {0x10040002}},
        {"below 70 without, a high class", {3, 4, 0, 0, true}, {cleared, route_badge}, {0x10020002}},
        {"route 5 takes the plain badge", {5, 0, 0, 0, true}, {cleared, plain_badge}, {0x10040002}},
        {"route 11", {11, 0, 0, 0, true}, {cleared, plain_badge}, {0x10040002}},
        {"route 1, outside 2 to 18", {1, 0, 0, 0, true}, {cleared, plain_badge}, {0x10040002}},
        {"route 19", {19, 0, 0, 0, true}, {cleared, plain_badge}, {0x10040002}},
        {"route 18", {18, 0, 0, 0, true}, {cleared, route_badge}, {0x10040002}},
    };
    for (const Case& c : cases) {
        // Fresh for each row, since the banner's constructor hands its sounds out through it.
        SoundCodes sounds;
        const RunEndBanner b(end_style(), c.result, sounds);
        EXPECT_EQ(b.counter, 150) << c.name;
        sprites::SpriteLayer layer;
        apply_maps(b.slots, b.cells, layer);
        EXPECT_EQ(testkit::layer_dump(layer), c.slots) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::front
