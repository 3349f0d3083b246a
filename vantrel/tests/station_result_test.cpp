// The station result and the two maps of the post-run screens: what applying the maps writes,
// each slot-map operation, the result as a tick table to its end, the first reveal line by
// stop, the count's wrapping sums and the remaining-time cells.

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/hud/screens/station_result.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

using testkit::layer_dump;

// Every field differs from what an untouched slot holds, so a test can tell which ones an
// operation kept. The order is x, y, sprite, rectangle, palette, layer and a flag.
constexpr sprites::Slot kFilled{11, 22, 33, {1, 2, 3, 4}, 9, 1, true};

// Slots must be applied before cells, because a cell changes only part of what the slot wrote.
// Slot 206 is the last number that reaches the layer; 207 and 500 are dropped from both maps
// without an error.
TEST(PostRunMaps, ApplyWritesWholeSlotsThenCellsAndSkipsNumbersFrom207) {
    sprites::SpriteLayer layer;
    layer.slots[5] = kFilled;
    layer.slots[10] = kFilled;
    SlotMap slots;
    // The arguments are slot, sprite, x, y, palette and layer, which is not the order of the
    // fields in Slot.
    put_slot(slots, 5, 300, 40, 50, 6, 2);
    put_slot(slots, 206, 301, 1, 2, 3, 0);
    put_slot(slots, 207, 302, 1, 2, 3, 0);
    CellMap cells;
    cells.set(5, 400, 7);     // over a slot of the map: sprite, rectangle and palette
    cells.set(10, 401);       // over the layer's own slot: sprite and rectangle only
    cells.set(207, 402, 7);
    cells.set(500, 403);
    std::vector<std::size_t> written;
    apply_maps(slots, cells, layer, &written);
    // Sprite 300 and palette 6 were written first and then replaced by the cell's 400 and 7, while
    // position and layer stay those of the slot map.
    EXPECT_EQ(layer.slots[5], (sprites::Slot{40, 50, 400, {}, 7, 2, false}));
    // The cell gives no palette, so the layer's 9 survives, as do position and flag. The old
    // rectangle is cleared, since it belonged to the former sprite.
    EXPECT_EQ(layer.slots[10], (sprites::Slot{11, 22, 401, {}, 9, 1, true}));
    EXPECT_EQ(layer.slots[206], (sprites::Slot{1, 2, 301, {}, 3, 0, false}));
    // The list records writes in order, not distinct slots, so 5 appears once for the slot map and
    // once for the cells.
    EXPECT_EQ(written, (std::vector<std::size_t>{5, 206, 5, 10}));
}

// The low 16 bits hold the sprite, bit 16 says that a palette is given, and the top byte holds it.
// Sprite -1 becomes 0xFFFF and must not spill into the upper half, hence 0xAB01FFFF. Without a
// palette the value is just the sprite.
TEST(PostRunMaps, CellPacksSpritePaletteFlagAndPalette) {
    CellMap cells;
    cells.set(1, -1, 0xAB);
    cells.set(2, 1035);
    EXPECT_EQ(cells.cells().at(1), 0xAB01FFFFu);
    EXPECT_EQ(cells.cells().at(2), 1035u);
}

// Each operation runs once on an empty map and once over a filled slot, which shows what it
// overwrites and what it keeps. A fresh slot starts at 2048, 2048 with sprite -1, palette 0 and
// layer 3.
TEST(PostRunMaps, EachOperationOnAFreshAndAnExistingSlot) {
    constexpr sprites::Slot hidden{};
    struct Case {
        const char* name;
        void (*op)(SlotMap&);
        sprites::Slot fresh;
        sprites::Slot existing;
    };
    // The two puts replace the whole slot. Setting the sprite clears the rectangle but keeps
    // place, palette, layer and flag. Placing a row or moving does the reverse and keeps sprite,
    // rectangle and flag. A row keeps only the low byte of layer and palette, so 0x102 gives layer
    // 2 and 0x305 gives palette 5.
    const Case cases[] = {
        {"put", [](SlotMap& m) { put_slot(m, 9, 70, 5, 6, 4, 3); }, {5, 6, 70, {}, 4, 3, false},
         {5, 6, 70, {}, 4, 3, false}},
        {"put with rectangle", [](SlotMap& m) { put_slot_cell(m, 9, {71, 5, 6, 7, 8}, -5, -6, 4, 0); },
         {-5, -6, 71, {5, 6, 7, 8}, 4, 0, false}, {-5, -6, 71, {5, 6, 7, 8}, 4, 0, false}},
        {"set sprite", [](SlotMap& m) { m.show(9, 72); }, {2048, 2048, 72, {}, 0, 3, false},
         {11, 22, 72, {}, 9, 1, true}},
        {"place row", [](SlotMap& m) { place_row(m, {7, 8, 0x102, 0x305, 9}); }, {7, 8, -1, {}, 5, 2, false},
         {7, 8, 33, {1, 2, 3, 4}, 5, 2, true}},
        {"place row with a negative slot", [](SlotMap& m) { place_row(m, {7, 8, 2, 5, -9}); }, hidden, kFilled},
        {"move", [](SlotMap& m) { move_slot(m, 9, 100, 200, 1, 24); }, {100, 200, -1, {}, 24, 1, false},
         {100, 200, 33, {1, 2, 3, 4}, 24, 1, true}},
    };
    for (const Case& c : cases) {
        SlotMap fresh;
        c.op(fresh);
        SlotMap existing;
        existing.touch(9) = kFilled;
        c.op(existing);
        // A hidden slot as the expected value means that the operation must not create an entry at
        // all, which is stricter than creating one with default contents.
        if (c.fresh == hidden) {
            EXPECT_FALSE(fresh.slots().contains(9)) << c.name;
        } else {
            EXPECT_EQ(fresh.slots().at(9), c.fresh) << c.name;
        }
        EXPECT_EQ(existing.slots().at(9), c.existing) << c.name;
    }
    // Setting a cell leaves the slot map alone; applied over the hidden slot it keeps its place.
    CellMap cells;
    cells.set(9, 73, 4);
    // Setting the cell again replaces it entirely, including the palette 4 given before. The slot
    // therefore ends with the hidden slot's palette 0.
    cells.set(9, 74);
    sprites::SpriteLayer layer;
    apply_maps(SlotMap{}, cells, layer);
    EXPECT_EQ(layer.slots[9], (sprites::Slot{2048, 2048, 74, {}, 0, 3, false}));
}

// --- the station result -----------------------------------------------------------------------

ResultStyle station_result_style() {
    ResultStyle s;
    // The first row is placed 16 pixels higher; the row of a negative slot is skipped.
    s.rows_a = {{200, 116, 3, 6, 75}, {300, 150, 2, 7, 76}, {1, 1, 1, 1, -3}, {310, 160, 3, 4, 65}};
    s.rows_b = {{10, 36, 1, 2, 75}};
    s.factor_sprites = {600, 601, 602, 603};
    // The two digit sets use separate ranges, so a sprite number shows both the digit and the set
    // it came from: 707 is a 7 of the lines, 802 a 2 of the remaining time.
    for (std::uint16_t i = 0; i < 10; ++i) {
        s.digits[i] = static_cast<std::uint16_t>(700 + i);
        s.time_digits[i] = static_cast<std::uint16_t>(800 + i);
    }
    s.badge = {606, 16, 192};
    return s;
}

// A stop without deductions, bonus, brake use or cap. The cases start from it and change only the
// fields they are about.
StationView plain_stop() {
    StationView v;
    v.route = 1;
    v.timing_s = 5;
    v.allowance_s = 2;
    v.stop_error_m = 0.23f;
    v.overrun_factor = 1;
    return v;
}

// -2 stands for a slot missing from the map, since -1 already occurs as the sprite of a slot that
// was placed but not given a picture.
std::int16_t sprite_of(const SlotMap& m, std::size_t slot) {
    return m.slots().contains(slot) ? m.slots().at(slot).tbl : std::int16_t{-2};
}
// The cell as (sprite, palette), -2 when absent and palette -1 when none is given.
std::pair<std::int32_t, std::int32_t> cell_of(const CellMap& m, std::size_t slot) {
    if (!m.cells().contains(slot)) return {-2, -1};
    const std::uint32_t c = m.cells().at(slot);
    return {cell_sprite(c), (c & kCellHasPalette) ? cell_palette(c) : -1};
}

struct StationResultTick {
    bool stays = true;
    SoundCodes sounds;
};

// Tick numbers in presses count from 1 and start again with each call, not with the screen. The
// result includes the tick on which the screen ends and then stops, so it can be shorter than
// ticks.
std::vector<StationResultTick> run(StationResultScreen& s, std::int32_t time_left, std::size_t ticks,
                      const std::vector<std::size_t>& presses = {}) {
    std::vector<StationResultTick> out;
    for (std::size_t t = 1; t <= ticks; ++t) {
        MenuInput in;
        for (std::size_t p : presses) in.confirm |= p == t;
        StationResultTick k;
        k.stays = s.step(in, time_left, k.sounds);
        out.push_back(k);
        if (!k.stays) break;
    }
    return out;
}

// The introduction lasts 96 ticks, and the 97th is the first of the count. Other tests rely on
// this number to reach the first line.
TEST(StationResult, IntroSetsUpOnTheSecondTickAndPlaysOnTheSixth) {
    StationResultScreen s(station_result_style(), plain_stop(), 45);
    const auto ticks = run(s, 100, 96);
    // The index is zero-based, so 5 is the sixth tick. The other ticks must be silent.
    for (std::size_t t = 0; t < ticks.size(); ++t)
        EXPECT_EQ(ticks[t].sounds, t == 5 ? SoundCodes{0x230000} : SoundCodes{}) << t;
    sprites::SpriteLayer layer;
    apply_maps(s.slots, s.cells, layer);
    // The first row's y goes from 116 to 100. Rows without a picture appear with sprite -1, and
    // the row of slot -3 leaves no trace.
    const std::vector<std::string> expected = {
        "slot 65: sprite -1 rect 0 0 0 0 at 310,160 pal 4 layer 3",
        "slot 75: sprite 416 rect 0 0 0 0 at 200,100 pal 6 layer 3",
        "slot 76: sprite -1 rect 0 0 0 0 at 300,150 pal 7 layer 2",
        "slot 87: sprite 606 rect 0 0 0 0 at 16,192 pal 0 layer 3",
    };
    EXPECT_EQ(layer_dump(layer), expected);
    EXPECT_EQ(s.intro, 0);
    EXPECT_TRUE(s.cells.empty());

    StationView capped = plain_stop();
    capped.capped = true;
    StationResultScreen c(station_result_style(), capped, 45);
    // Two ticks are enough because the rows are placed on the second. A capped stop takes rows_b,
    // whose first row also moves up by 16, from 36 to 20; slot 76 occurs only in rows_a and so
    // must be missing.
    run(c, 100, 2);
    EXPECT_EQ(c.slots.slots().at(75), (sprites::Slot{10, 20, 416, {}, 2, 1, false}));
    EXPECT_FALSE(c.slots.slots().contains(76));
}

// The flag matters only for Dreamcast data, where it moves the badge. On PC both values must give
// the same one.
TEST(StationResult, BadgeByRelease) {
    struct Case {
        bool dreamcast, run_flag;
        ResultBadge badge;
    };
    const Case cases[] = {
        {false, false, {606, 16, 192}},
        {false, true, {606, 16, 192}},
        {true, false, {1367, 64, 128}},
        {true, true, {1367, 36, 200}},
    };
    for (const Case& c : cases) {
        ScreenTables t;
        t.is_dreamcast = c.dreamcast;
        t.run_flag = c.run_flag;
        EXPECT_EQ(ResultStyle::from(t).badge, c.badge) << c.dreamcast << c.run_flag;
    }
}

// Covers the sprite of the line, the two digit cells and the sounds of the 97th tick. Only an
// exact stop with the bonus allowed adds two sounds, and the second of them depends on the route.
TEST(StationResult, FirstRevealLineByStop) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float error_m;
        bool exact_allowed;
        std::uint64_t route;
        std::int16_t sprite76;
        std::pair<std::int32_t, std::int32_t> cell64, cell65;
        SoundCodes sounds;
    };
    const std::pair<std::int32_t, std::int32_t> none{-2, -1};
    // Whole centimetres decide the line: 0 with the bonus gives 460, anything else below 50 gives
    // 457 with digits, and 50 or more gives 422 without them. The tens cell stays absent below 10
    // cm. Digits take palette 5 when the train stops short and 4 otherwise, but an error that
    // truncates to 0 counts as not short: -0.004 keeps 4. NaN shows 0 yet gets 5.
    const Case cases[] = {
        {"0 cm with the bonus, a route that repeats", 0.0f, true, 2, 460, none, {700, 4}, {0x180000, 0x1930000, 0x1930000}},
        {"0 cm with the bonus, a route that does not", 0.0f, true, 5, 460, none, {700, 4}, {0x180000, 0x1930000, 0x1920000}},
        {"0 cm with the bonus, route 19", 0.0f, true, 19, 460, none, {700, 4}, {0x180000, 0x1930000, 0x1920000}},
        {"0 cm with the bonus, a huge route", 0.0f, true, 1ull << 40, 460, none, {700, 4},
         {0x180000, 0x1930000, 0x1920000}},
        {"short by less than 1 cm keeps palette 4", -0.004f, true, 18, 460, none, {700, 4},
         {0x180000, 0x1930000, 0x1930000}},
        {"NaN is 0 cm in palette 5", nan, true, 3, 460, none, {700, 5}, {0x180000, 0x1930000, 0x1930000}},
        {"0 cm without the bonus shows the centimetres", 0.0f, false, 2, 457, none, {700, 4}, {0x180000}},
        {"9 cm: the ones digit only", 0.09f, true, 2, 457, none, {709, 4}, {0x180000}},
        {"short by 37 cm", -0.37f, true, 2, 457, {703, 5}, {707, 5}, {0x180000}},
        {"49 cm", 0.49f, false, 2, 457, {704, 4}, {709, 4}, {0x180000}},
        {"50 cm and more: no digits", 0.5f, true, 2, 422, none, none, {0x180000}},
        {"infinitely far", -std::numeric_limits<float>::infinity(), true, 2, 422, none, none, {0x180000}},
    };
    for (const Case& c : cases) {
        StationView v = plain_stop();
        v.stop_error_m = c.error_m;
        v.exact_allowed = c.exact_allowed;
        v.route = c.route;
        StationResultScreen s(station_result_style(), v, 45);
        // The 96 ticks of the introduction and the one that reveals the first line, so the last
        // entry's sounds belong to that line alone.
        const auto ticks = run(s, 100, 97);
        ASSERT_EQ(ticks.size(), 97u);
        EXPECT_EQ(ticks.back().sounds, c.sounds) << c.name;
        EXPECT_EQ(sprite_of(s.slots, 76), c.sprite76) << c.name;
        EXPECT_EQ(cell_of(s.cells, 64), c.cell64) << c.name;
        EXPECT_EQ(cell_of(s.cells, 65), c.cell65) << c.name;
        EXPECT_EQ(s.step_index, 1) << c.name;
    }
}

// The sign is dropped and the fraction cut off, not rounded: 0.0999 m gives 9. Values too large
// for 32 bits, infinity included, stop at the maximum instead of overflowing in the conversion,
// and NaN becomes 0.
TEST(StationResult, StopErrorInWholeCentimetres) {
    struct Case {
        float m;
        std::int32_t cm;
    };
    const Case cases[] = {
        {0.0f, 0}, {-0.0099f, 0}, {0.0999f, 9}, {-0.5f, 50}, {1e30f, std::numeric_limits<std::int32_t>::max()},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        StationView v;
        v.stop_error_m = c.m;
        EXPECT_EQ(stop_error_cm(v), c.cm) << c.m;
    }
}

// The count to its end: the lines shown, the deduction, the total and the remaining time.
TEST(StationResult, CountsTheLinesAndTheRemainingTime) {
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        StationView view;
        std::int32_t time_left;
        std::int32_t deduction;  // the overrun after its multiplication
        std::array<std::int16_t, 3> total_slots;  // 72, 73, 74 of the slot map
        std::pair<std::int32_t, std::int32_t> cell74;
        std::int32_t remaining;
        bool repower_line;
    };
    StationView overrun = plain_stop();
    overrun.timing_s = -1200;
    overrun.allowance_s = 0;
    overrun.overrun_factor = 3;
    StationView wrapped = overrun;
    wrapped.overrun_factor = 2149635;  // 999 × it passes 2^31
    StationView wrapped_max = overrun;
    wrapped_max.overrun_factor = big;
    StationView capped = plain_stop();
    capped.timing_s = -40;
    capped.eb_used = true;
    capped.eb_s = 15;
    capped.repowered = true;
    capped.capped = true;
    StationView eb_repower = plain_stop();
    eb_repower.eb_used = true;
    eb_repower.eb_s = 12;
    eb_repower.repowered = true;
    StationView exact = plain_stop();
    exact.stop_error_m = 0.0f;
    exact.exact_allowed = true;
    exact.exact_bonus_s = 7;
    StationView exact_nan = exact;
    exact_nan.stop_error_m = std::numeric_limits<float>::quiet_NaN();
    StationView bonus_wraps = exact;
    bonus_wraps.exact_bonus_s = big;
    StationView negative = plain_stop();
    negative.eb_used = true;
    negative.eb_s = -50;
    StationView allowance = plain_stop();
    // The negation of this value does not fit in 32 bits, so it checks that the overrun is still
    // limited to 999.
    allowance.timing_s = std::numeric_limits<std::int32_t>::min();
    allowance.allowance_s = 0;
    constexpr std::int16_t n = -2;  // not in the map
    // The first literal does not fit in 32 bits, so the subtraction is done in a wider type. The
    // result, -2147481931, fits again and is what the wrapped product holds.
    const std::int32_t wrapped_deduction = 2147485365 - 4294967296;  // 999 × 2149635 − 2^32
    const std::int32_t wrapped_max_deduction = 2147482649;  // 999 × (2^31 − 1) mod 2^32
    // The remaining time is the time left minus the total plus any bonus, kept at 0 or above.
    // Brake and re-power give 12 + 10 = 22 and leave 78 of 100. The capped stop keeps its
    // deduction of 40, but only 20 are taken, leaving 80. A negative total is shown as 0 but still
    // subtracted, so -50 turns 100 into 150.
    const Case cases[] = {
        {"an overrun of 1200 s shows 999 and deducts 999 × the factor", overrun, 500, 2997, {709, 709, 709},
         {709, 5}, 0, true},
        {"the product wraps at 32 bits to a negative total", wrapped, 500, wrapped_deduction, {n, n, 700}, {700, 5},
         500 - wrapped_deduction, true},
        {"the product wraps at 32 bits", wrapped_max, 500, wrapped_max_deduction, {709, 709, 709}, {709, 5}, 0, true},
        {"capped: at most 20 and no re-power line", capped, 100, 40, {n, 702, 700}, {700, 5}, 80, false},
        {"emergency brake and re-power", eb_repower, 100, 0, {n, 702, 702}, {702, 5}, 78, true},
        {"an exact stop adds its bonus", exact, 100, 0, {n, n, 700}, {700, 4}, 107, true},
        {"a NaN error earns the bonus as 0 cm", exact_nan, 100, 0, {n, n, 700}, {700, 4}, 107, true},
        {"the bonus sum wraps, and the remaining time stays at 0", bonus_wraps, 100, 0, {n, n, 700}, {700, 4}, 0, true},
        {"a negative total shows 0 and adds its seconds", negative, 100, 0, {n, n, 700}, {700, 5}, 150, true},
        {"the most negative timing is an overrun of 999", allowance, 1000, 999, {709, 709, 709}, {709, 5}, 1, true},
    };
    for (const Case& c : cases) {
        StationResultScreen s(station_result_style(), c.view, 45);
        bool line_83 = false, line_86 = false;
        std::optional<std::array<std::int16_t, 3>> total;
        std::optional<std::pair<std::int32_t, std::int32_t>> cell74;
        std::size_t ticks = 0;
        SoundCodes last;
        for (;;) {
            ++ticks;
            // Cleared before each step, so that after the loop only the sounds of the final tick
            // are left.
            last.clear();
            if (!s.step({}, c.time_left, last)) break;
            // Collected over all ticks, since the final step removes the slots and the lines could
            // no longer be seen afterwards.
            line_83 |= sprite_of(s.slots, 83) == 458;
            line_86 |= sprite_of(s.slots, 86) == 425;
            // Taken once, on the first tick with step 5 reached, when the total has just been
            // written.
            if (s.step_index == 5 && !total) {
                total = {sprite_of(s.slots, 72), sprite_of(s.slots, 73), sprite_of(s.slots, 74)};
                cell74 = cell_of(s.cells, 74);
                EXPECT_EQ(s.overrun, c.deduction) << c.name;
            }
            // Ends a run that would otherwise loop forever if the screen never reported its end.
            ASSERT_LT(ticks, 400u) << c.name;
        }
        // Without the re-power line a capped stop is ten ticks shorter.
        EXPECT_EQ(ticks, c.view.capped ? 197u : 207u) << c.name;
        // The upper half repeats the number given to the constructor: 45 is 0x2D. The test built
        // with 405 expects 0x1950001 for the same reason.
        EXPECT_EQ(last, SoundCodes{0x2D0001}) << c.name;  // the release of the jingle
        EXPECT_TRUE(s.slots.slots().empty() && s.cells.empty()) << c.name;
        EXPECT_EQ(s.remaining, c.remaining) << c.name;
        EXPECT_EQ(line_83, c.repower_line) << c.name;
        EXPECT_TRUE(line_86) << c.name;
        EXPECT_EQ(total, c.total_slots) << c.name;
        EXPECT_EQ(cell74, c.cell74) << c.name;
    }
}

TEST(StationResult, ButtonsJumpTo80ThenTo120AndEveryLineStillShows) {
    StationView v = plain_stop();
    v.eb_used = true;
    v.eb_s = 4;
    StationResultScreen s(station_result_style(), v, 405);
    // The press falls on the first tick after the introduction, the earliest one that belongs to
    // the count.
    const auto first = run(s, 60, 97, {97});
    EXPECT_EQ(s.timer, 80);
    EXPECT_EQ(s.step_index, 1);
    // Steps 2 to 4 run in the next tick; step 3 takes the timer back to 30, so step 5 follows
    // ten ticks later.
    run(s, 60, 1);
    EXPECT_EQ(s.step_index, 4);
    // The timer was set back to 30 and then advanced by the same tick.
    EXPECT_EQ(s.timer, 31);
    EXPECT_EQ(sprite_of(s.slots, 77), 448);
    EXPECT_EQ(sprite_of(s.slots, 83), 458);
    run(s, 60, 9);
    EXPECT_EQ(s.step_index, 4);
    // After nine more ticks the timer stands at 40, and this tick is the one that works with it
    // and moves on to step 5.
    run(s, 60, 1);
    EXPECT_EQ(s.step_index, 5);
    // Of the 60 seconds, the 4 for the emergency brake are gone; there is no overrun and no
    // re-power.
    EXPECT_EQ(s.remaining, 56);
    // Another button: 80; a third: 120, and the next tick ends the screen.
    const auto ends = run(s, 60, 3, {1, 2});
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(s.timer, 120);
    EXPECT_FALSE(ends[2].stays);
    EXPECT_EQ(ends[2].sounds, SoundCodes{0x1950001});
}

// Slots 24, 25 and 26 are hundreds, tens and ones. They start one after another, alternate between
// sprites 1035 and 1036 from tick to tick, and settle on their digits in the same order. The
// release sound must come only when the last one has settled, at 51.
TEST(StationResult, RemainingTimeCellsFlipThenSettle) {
    struct Row {
        std::int32_t timer;
        std::array<std::pair<std::int32_t, std::int32_t>, 3> cells;
        bool release;
    };
    const std::pair<std::int32_t, std::int32_t> none{-2, -1};
    const auto p5 = [](std::int32_t s) { return std::pair<std::int32_t, std::int32_t>{s, 5}; };
    const Row rows[] = {
        {0, {p5(1035), none, none}, false},
        {5, {p5(1036), p5(1036), none}, false},
        {10, {p5(1035), p5(1035), p5(1035)}, false},
        {19, {p5(1036), p5(1036), p5(1036)}, false},
        {39, {p5(1036), p5(1036), p5(1036)}, false},
        // 234 − 12 = 222 from the count on.
        {40, {p5(1035), p5(1036), p5(1035)}, false},
        {41, {p5(802), p5(1035), p5(1036)}, false},
        {46, {p5(802), p5(802), p5(1035)}, false},
        {50, {p5(802), p5(802), p5(1035)}, false},
        {51, {p5(802), p5(802), p5(802)}, true},
        {119, {p5(802), p5(802), p5(802)}, true},
    };
    StationView v = plain_stop();
    v.eb_used = true;
    v.eb_s = 12;
    StationResultScreen s(station_result_style(), v, 45);
    run(s, 234, 96);
    std::map<std::int32_t, std::pair<std::array<std::pair<std::int32_t, std::int32_t>, 3>, bool>> seen;
    for (;;) {
        SoundCodes sounds;
        if (!s.step({}, 234, sounds)) break;
        const bool release = !sounds.empty() && sounds.back() == 0x180001;
        // The step has already advanced the timer, so one is taken off to file the cells under the
        // value that the tick worked with. The tick that ends the screen is not recorded, as the
        // loop leaves first.
        seen[s.timer - 1] = {{cell_of(s.cells, 24), cell_of(s.cells, 25), cell_of(s.cells, 26)}, release};
    }
    for (const Row& r : rows) {
        ASSERT_TRUE(seen.contains(r.timer)) << r.timer;
        EXPECT_EQ(seen[r.timer].first, r.cells) << r.timer;
        EXPECT_EQ(seen[r.timer].second, r.release) << r.timer;
    }
    // The timer jumps from 20 to 30.
    EXPECT_FALSE(seen.contains(25));
}

// The palette changes between 14 and 15 seconds. The display and the stored value have different
// limits: 5000 shows 999, hence the 9, but remains 5000, while -3 becomes 0 in both.
TEST(StationResult, TimePaletteFrom15Seconds) {
    struct Case {
        std::int32_t time_left;
        std::int32_t palette;
        std::int32_t ones;
    };
    const Case cases[] = {{14, 4, 804}, {15, 5, 805}, {-3, 4, 800}, {5000, 5, 809}};
    for (const Case& c : cases) {
        StationResultScreen s(station_result_style(), plain_stop(), 45);
        // The 60 ticks beyond the first line carry the timer past 51, where the ones digit has
        // settled, but not to the end, where the cells are removed.
        run(s, c.time_left, 97 + 60);
        EXPECT_EQ(cell_of(s.cells, 26), (std::pair<std::int32_t, std::int32_t>{c.ones, c.palette})) << c.time_left;
        EXPECT_EQ(s.remaining, std::max(c.time_left, 0)) << c.time_left;
    }
}

// Higher places are written only when the value reaches them, so 9 touches just the ones and
// leaves stale sprites in the other slots. Negative values show 0 and values above 999 show 999.
// The limit does not depend on the width: in two places 100 shows 00, not 99, while 1000 shows 99.
TEST(StationResult, PutDigitsComparesTheUnclampedValue) {
    struct Case {
        std::int32_t value;
        std::array<std::int16_t, 3> three;  // -9: kept as it was
        std::array<std::int16_t, 2> two;
    };
    const Case cases[] = {
        {-5, {-9, -9, 700}, {-9, 700}},       {0, {-9, -9, 700}, {-9, 700}},
        {9, {-9, -9, 709}, {-9, 709}},        {10, {-9, 701, 700}, {701, 700}},
        {99, {-9, 709, 709}, {709, 709}},     {100, {701, 700, 700}, {700, 700}},
        {999, {709, 709, 709}, {709, 709}},   {1000, {709, 709, 709}, {709, 709}},
        {std::numeric_limits<std::int32_t>::max(), {709, 709, 709}, {709, 709}},
    };
    for (const Case& c : cases) {
        StationResultScreen s(station_result_style(), plain_stop(), 45);
        // -9 is a sprite that put_digits does not produce, so finding it afterwards proves that
        // the slot was not written.
        for (std::size_t n : {1, 2, 3, 11, 12}) s.slots.show(n, -9);
        // The slots are listed from the highest place to the ones.
        const std::size_t three[] = {1, 2, 3};
        const std::size_t two[] = {11, 12};
        s.put_digits(three, c.value);
        s.put_digits(two, c.value);
        EXPECT_EQ((std::array<std::int16_t, 3>{sprite_of(s.slots, 1), sprite_of(s.slots, 2), sprite_of(s.slots, 3)}),
                  c.three)
            << c.value;
        EXPECT_EQ((std::array<std::int16_t, 2>{sprite_of(s.slots, 11), sprite_of(s.slots, 12)}), c.two) << c.value;
    }
}

}  // namespace
}  // namespace vantrel::front
