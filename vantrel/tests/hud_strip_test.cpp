// The pre-departure route strip, the coupling game's HUD and the side masks.
#include <gtest/gtest.h>

#include <vector>

#include "hud_fixture.hpp"
#include "vantrel/hud/coupling_hud.hpp"
#include "vantrel/hud/route_strip.hpp"
#include "vantrel/hud/side_masks.hpp"

namespace vantrel::hud {
namespace {

using engine::DriveEvent;

// Offsets record r holds 100 r + i; strip record g holds 1000 g + n, the late record 9000 + n.
RouteStrip sample_strip() {
    RouteStrip r;
    // Twenty strip records, stages 0 to 19, are enough to leave stage 25 without one in the test
    // that asks for it.
    for (std::size_t g = 0; g < 20; ++g) {
        std::array<std::uint16_t, 32> rec{};
        for (std::size_t n = 0; n < 32; ++n) rec[n] = static_cast<std::uint16_t>(1000 * g + n);
        r.records.push_back(rec);
    }
    for (std::size_t k = 0; k < 21; ++k)
        for (std::size_t i = 0; i < 16; ++i) r.offsets[k][i] = static_cast<std::int32_t>(100 * k + i);
    for (std::size_t n = 0; n < 32; ++n) r.late_record[n] = static_cast<std::uint16_t>(9000 + n);
    // The leading hex digit names the table and the rest the index, so 0xE003 in a palette can
    // only be extra colour 3 and 0 can come from none of the three.
    for (std::uint32_t k = 0; k < 16; ++k) {
        r.base_colours[k] = 0xB000 + k;
        r.lit_colours[k] = 0x1000 + k;
        r.extra_colours[k] = 0xE000 + k;
    }
    // Small unequal offsets, so that a sum which drops the origin or swaps its axes gives a wrong
    // coordinate.
    r.origin = {2, 3};
    return r;
}

struct Built {
    RouteStrip strip;
    sprites::SpriteLayer layer;
};

// Builds the strip over a fresh fixture layer and returns both, since the tests read the strip's
// own fields as well as the slots and palettes it wrote.
Built build(std::uint64_t stage, std::uint64_t station, std::vector<bool> stops, std::vector<std::uint16_t> rows) {
    Built b{sample_strip(), test::hud_layer()};
    b.strip.build({stops, [](std::size_t j) -> std::uint8_t { return j % 2 == 0 ? 2 : 1; }, rows, stage, station}, b.layer);
    return b;
}

TEST(RouteStrip, OffsetsAndStripRecordsOfStageTen) {
    struct Case {
        std::uint64_t station;
        std::int16_t first_mark_x;  // origin.x + 144 + offset[0]
        std::int16_t strip;
    };
    // Station 7 expects offset 0, which only record 0 holds, and strip art 10 * 1000 + 0. One
    // station later the offset is 1100, item 0 of record 11, and the art 9000 comes from the late
    // record instead of record 10.
    for (const Case c : {Case{7, 2 + 144 + 0, 10000}, Case{8, 2 + 144 + 1100, 9000}}) {
        const Built b = build(10, c.station, std::vector<bool>(12, false), std::vector<std::uint16_t>(12, 5));
        EXPECT_EQ(b.layer.slots[63].x, c.first_mark_x) << c.station;
        // The same y in both cases: the 1100 moves the mark along x alone.
        EXPECT_EQ(b.layer.slots[63].y, 3 + 144);
        EXPECT_EQ(b.layer.slots[122], (sprites::Slot{146, 139, c.strip, {}, 4, 3, true})) << c.station;
        // With no stop on the route the mark count is 0, so slot 123 takes the same record entry
        // as slot 122, 48 lower.
        EXPECT_EQ(b.layer.slots[123], (sprites::Slot{146, 187, c.strip, {}, 4, 3, true})) << c.station;
    }
    // A stage past the records places the marks and stops there.
    const Built past = build(25, 0, {true}, {4});
    // 146 is 2 + 144 + 0, so the mark is still placed although the stage has no strip record.
    EXPECT_EQ(past.layer.slots[63].x, 146);
    EXPECT_EQ(past.layer.slots[122].tbl, -1);
}

TEST(RouteStrip, MarksPlatesAndRemainingRows) {
    // Twenty stop stations up to station 19: sixteen marks, the first 0.
    const Built b = build(3, 19, std::vector<bool>(25, true), std::vector<std::uint16_t>{10, 11, 12, 13, 14, 15, 16, 17,
                                                                                       18, 19, 20, 21, 22, 23, 24, 25,
                                                                                       26, 27, 28, 29, 30, 31});
    // Marks stop at sixteen, one for each slot from 63 to 78, however many stops lie behind the
    // train.
    EXPECT_EQ(b.strip.mark_count, 16u);
    EXPECT_EQ(b.strip.marks[0], 0);
    EXPECT_EQ(b.strip.marks[1], 1);
    EXPECT_EQ(b.strip.marks[2], 2);
    // Slot 123 picks its entry by the mark count: record 3 holds 3000 + n, and n is 16 here.
    EXPECT_EQ(b.layer.slots[123].tbl, 3016);
    // Rows start at 10, so station 19 has row 29. The next stop is station 20 with row 30, and the
    // remaining rows run from the current station to the end of the list.
    EXPECT_EQ(b.strip.plate_a, (RowFlag{true, 29}));
    EXPECT_EQ(b.strip.banner_row, (RowFlag{true, 29}));
    EXPECT_EQ(b.strip.plate_b, (RowFlag{true, 30}));
    EXPECT_EQ(b.strip.remaining_rows, (std::vector<std::uint64_t>{29, 30, 31}));
    // Lit colours for the stops made.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(b.layer.palettes[4].colours[80 + k], 0x1000u + k);

    // The next stop skips stations without a stop; none after the last.
    const Built c = build(3, 1, {true, false, false, true, false}, {40, 41, 42, 43, 44});
    EXPECT_EQ(c.strip.mark_count, 1u);
    // Stations 2 is passed over because its stop flag is false; station 3 is the next with one,
    // and its row is 43.
    EXPECT_EQ(c.strip.plate_b, (RowFlag{true, 43}));
    const Built d = build(3, 4, {true, false, false, true, false}, {40, 41, 42, 43, 44});
    EXPECT_EQ(d.strip.plate_b, RowFlag{});
    // Station 9 lies past the single row given, so there is neither a plate nor anything remaining
    // rather than a read outside the list.
    const Built e = build(3, 9, {true}, {40});
    EXPECT_EQ(e.strip.plate_a, RowFlag{});
    EXPECT_TRUE(e.strip.remaining_rows.empty());
}

TEST(RouteStrip, ExtraColoursByStage) {
    struct Case {
        std::uint64_t stage;
        // Pairs of an index in palette 4 and the colour word expected there; 0 means that nothing
        // was written.
        std::vector<std::pair<std::size_t, std::uint32_t>> colours;
    };
    // The extra colours form a run whose first index depends on the stage: 82 for stage 0, 86 for
    // 2, 84 for 5 and 85 for 18. Stage 5, for example, puts extra colour 3 at 84 + 3 = 87. Stage 7
    // has no run.
    const Case cases[] = {
        {0, {{82, 0xE000}, {85, 0xE003}, {86, 0xE004}, {87, 0xE005}, {88, 0}}},
        {2, {{86, 0xE000}, {85, 0}}},
        {5, {{84, 0xE000}, {87, 0xE003}, {88, 0xE004}, {91, 0xE007}, {92, 0xE008}, {93, 0xE009}, {94, 0xE00A}, {95, 0}}},
        {18, {{85, 0xE000}, {86, 0}}},
        {7, {{82, 0}, {86, 0}}},
    };
    for (const Case& c : cases) {
        // A route without stops, because lit colours go to the same range from 80 up and would
        // hide the entries under test.
        const Built b = build(c.stage, 0, {false}, {1});
        for (const auto& [i, w] : c.colours) EXPECT_EQ(b.layer.palettes[4].colours[i], w) << c.stage << " " << i;
    }
}

TEST(RouteStrip, CountdownBlinksAnimatesAndEnds) {
    Built b = build(3, 2, {true, true, true, true}, {7, 8, 9, 10});
    ASSERT_EQ(b.strip.mark_count, 3u);  // marks 0, 1 (station 1), 2 (station 2)
    struct Step {
        std::int32_t a;
        std::uint32_t colour83;
    };
    // The samples fit a change every ten counts: a / 10 is 5 and 1 for the lit colour, 4 and 0 for
    // the base colour. Both come from entry 0 of their table, not entry 3.
    for (const Step s : {Step{59, 0x1000}, Step{49, 0xB000}, Step{19, 0x1000}, Step{0, 0xB000}}) {
        b.strip.countdown(b.layer, s.a, -150);
        EXPECT_EQ(b.layer.palettes[4].colours[83], s.colour83) << s.a;
    }
    // Above 59 the colour is left.
    b.layer.palettes[4].colours[83] = 7;
    b.strip.countdown(b.layer, 60, -150);
    EXPECT_EQ(b.layer.palettes[4].colours[83], 7u);
    for (const std::int32_t a : {90, 65, 29, 30, 0}) {
        // The same as (a / 5) % 6: six frames of five counts each. 65 gives 13 - 12 = 1, 29 gives
        // 5 and 30 starts again at 0.
        const std::int32_t phase = a / 5 - 6 * (a / 30);
        b.strip.countdown(b.layer, a, -150);
        EXPECT_EQ(b.layer.slots[64].tbl, 911 + phase) << a;
        EXPECT_EQ(b.layer.slots[65].tbl, 917 + phase) << a;
        EXPECT_EQ(b.layer.slots[63].tbl, -1) << a;  // mark 0 stays
    }
    // 90 is the highest count that animates; at 91 the planted 5 has to survive.
    b.layer.slots[64].tbl = 5;
    b.strip.countdown(b.layer, 91, -150);
    EXPECT_EQ(b.layer.slots[64].tbl, 5);
    // Removed at b + 100, done at b + 200 with the banner's row.
    EXPECT_EQ(b.strip.countdown(b.layer, -51, -150).kind, RouteStrip::Countdown::Kind::Running);
    EXPECT_EQ(b.layer.slots[122].tbl, 3000);
    b.strip.countdown(b.layer, -50, -150);
    EXPECT_EQ(b.layer.slots[122].tbl, -1);
    EXPECT_EQ(b.layer.slots[123].tbl, -1);
    // A removed slot is parked at 2048, 2048 with art -1; all sixteen mark slots are, including
    // those this three-mark route never used.
    for (std::size_t s = 63; s <= 78; ++s) EXPECT_EQ(b.layer.slots[s], (sprites::Slot{2048, 2048, -1, {}, 0, 3, true}));
    // 9 is the row of station 2, the third of 7, 8, 9, 10.
    EXPECT_EQ(b.strip.countdown(b.layer, 50, -150), (RouteStrip::Countdown{RouteStrip::Countdown::Kind::Done, 9}));
    // Without a banner row the countdown still reports Done, only with no row for the caller to
    // show.
    b.strip.banner_row = {};
    EXPECT_EQ(b.strip.countdown(b.layer, 50, -150), (RouteStrip::Countdown{RouteStrip::Countdown::Kind::Done, std::nullopt}));
}

CouplingHud sample_coupling() {
    CouplingHud c;
    // x and y both encode the index, so an expected coordinate tells which position was used.
    for (std::size_t i = 0; i < 16; ++i) c.tables.positions[i] = {static_cast<std::int16_t>(300 + 10 * i), static_cast<std::int16_t>(50 + i)};
    // The three digit tables lie twenty apart and do not overlap, so 1523 can only be distance
    // digit 3.
    for (std::uint16_t k = 0; k < 10; ++k) {
        c.tables.speed_digits[k] = 1500 + k;
        c.tables.distance_digits[k] = 1520 + k;
        c.tables.timer_digits[k] = 1540 + k;
    }
    return c;
}

TEST(CouplingHud, DistanceSpeedAndMarker) {
    struct Case {
        float distance;
        std::int32_t speed;
        std::vector<std::int16_t> digits;  // slots 63 to 68
        std::int16_t unit_x;
        std::int16_t marker_x;
    };
    const std::int16_t p15 = 300 + 150, p12 = 300 + 120;
    // Distance is cut, not rounded: 9.876 shows 9, 8, 7. The marker sits at p12 - 272 + 16 *
    // distance, also cut: 12.34 * 16 is 197. It is held at p12 for 20.0 and at p12 - 272 below
    // zero. A negative speed shows 0, and a speed under ten leaves the tens slot blank.
    const Case cases[] = {
        {12.34f, 7, {-1, 1507, 1521, 1522, 1523, 369}, static_cast<std::int16_t>(p15 + 40), static_cast<std::int16_t>(p12 - 272 + 197)},
        {9.876f, 23, {1502, 1503, 1529, 1528, 1527, 369}, p15, static_cast<std::int16_t>(p12 - 272 + 158)},
        {20.0f, 0, {-1, 1500, -1, -1, -1, -1}, 0, p12},
        {-1.0f, -4, {-1, 1500, 1529, 1520, 1520, 369}, p15, static_cast<std::int16_t>(p12 - 272)},
    };
    for (const Case& c : cases) {
        CouplingHud h = sample_coupling();
        sprites::SpriteLayer layer = test::hud_layer();
        h.draw_gauges({1, 0, 0, 100, c.distance, c.speed}, layer);
        std::vector<std::int16_t> got;
        for (std::size_t s = 63; s <= 68; ++s) got.push_back(layer.slots[s].tbl);
        EXPECT_EQ(got, c.digits) << c.distance;
        // At 20.0 no distance or unit is drawn, so its x in the table is only a filler.
        if (c.digits[5] >= 0) { EXPECT_EQ(layer.slots[68].x, c.unit_x) << c.distance; }
        EXPECT_EQ(layer.slots[73].x, c.marker_x) << c.distance;
        EXPECT_EQ(layer.slots[73].y, 50 + 12);
    }
}

TEST(CouplingHud, TimerDigitsAndBlink) {
    struct Case {
        std::int32_t timer;
        std::vector<std::int16_t> digits;
    };
    // Thirty counts make one unit: 30 shows 001. At 59 and 56 one blink art replaces all three
    // digits, and by 55 the number is back. Negative values show 000, and 40000 units are held at
    // 999.
    for (const Case& c : {Case{59, {1036, 1036, 1036}}, Case{30, {1540, 1540, 1541}}, Case{56, {1035, 1035, 1035}},
                          Case{55, {1540, 1540, 1541}}, Case{-5, {1540, 1540, 1540}}, Case{40000 * 30, {1549, 1549, 1549}}}) {
        const CouplingHud h = sample_coupling();
        sprites::SpriteLayer layer = test::hud_layer();
        h.draw_timer({1, 0, 0, c.timer, 0.0f, 0}, layer);
        EXPECT_EQ((std::vector<std::int16_t>{layer.slots[24].tbl, layer.slots[25].tbl, layer.slots[26].tbl}), c.digits) << c.timer;
        EXPECT_EQ(layer.slots[24].pal, 5);
        EXPECT_EQ(layer.slots[27].tbl, 0x40E);
    }
}

TEST(CouplingHud, AFailedCouplingLeavesOnlyTheResult) {
    CouplingHud h = sample_coupling();
    sprites::SpriteLayer layer = test::hud_layer();
    const std::vector<DriveEvent> start{DriveEvent::CouplingStarted{}};
    h.step(CouplingBlock{0, 0, 11, 300, 30.0f, 0}, start, layer);
    // 255 is the value before a result has come.
    EXPECT_EQ(h.result, 255);
    EXPECT_EQ(h.shown, 1);
    EXPECT_EQ(layer.slots[51].x, 300);
    EXPECT_EQ(layer.slots[69].tbl, 0x17C);
    EXPECT_EQ(layer.slots[64].tbl, 1500);
    EXPECT_EQ(layer.framed.size(), 13u);
    const std::vector<DriveEvent> result{DriveEvent::Coupling{engine::CouplingCue::of_result(engine::CouplingResult::TooWeak)}};
    // Distance 3.0 and speed 4 would both draw digits, so the blank slots below show that the
    // result suppresses the gauges.
    h.step(CouplingBlock{2, 2, 1, 300, 3.0f, 4}, result, layer);
    EXPECT_EQ(h.result, 2);
    for (std::size_t s = 63; s <= 74; ++s) EXPECT_EQ(layer.slots[s].tbl, -1) << s;
    EXPECT_EQ(layer.slots[75].tbl, 0x2DD);
    // The bar leaves with state 3.
    h.step(CouplingBlock{3, 2, 1, 300, 3.0f, 4}, {}, layer);
    EXPECT_EQ(h.shown, 0);
    EXPECT_EQ(layer.slots[75], (sprites::Slot{2048, 2048, -1, {}, 0, 3, true}));
}

TEST(CouplingHud, CueShowsAfterItsDelayForItsCount) {
    CouplingHud h = sample_coupling();
    sprites::SpriteLayer layer = test::hud_layer();
    const std::vector<DriveEvent> start{DriveEvent::CouplingStarted{}};
    // No coupling block is passed at all: the start event alone arms the cue, and each later step
    // carries it on.
    h.step(std::nullopt, start, layer);
    int shown = 0, ticks = 1;
    // The limit of 200 ends the loop if the cue never switches itself off; the count of 72 would
    // then most likely fail.
    while (h.cue_on == 1 && ticks < 200) {
        h.step(std::nullopt, {}, layer);
        ++ticks;
        if (layer.slots[51].tbl == 728) ++shown;
    }
    EXPECT_EQ(shown, 72);
    EXPECT_EQ(layer.slots[51], (sprites::Slot{2048, 2048, -1, {}, 0, 3, true}));
}

TEST(SideMasks, WorldMasksBandAndBars) {
    struct Case {
        float aspect, edge;
    };
    for (const Case c : {Case{4.0f / 3.0f, 0.8f}, Case{16.0f / 9.0f, 0.6f}}) {
        effects::EffectLists lists;
        push_world_side_masks(lists, c.aspect);
        // Two masks of two triangles each, three vertices to a triangle.
        ASSERT_EQ(lists.colour.size(), 12u);
        // The two constants are one float step apart. The comparisons of positions below are
        // exact, so making them equal would break one side.
        const float left = -1.0666667f / c.aspect, right = 1.0666666f / c.aspect;
        EXPECT_NEAR(left, -c.edge, 1e-6f);
        EXPECT_NEAR(right, c.edge, 1e-6f);
        // The left mask's corners in drawing order; the right mask follows from vertex 6.
        const std::array<std::array<float, 2>, 6> want{{{-1, 1}, {left, 1}, {left, -1}, {-1, 1}, {left, -1}, {-1, -1}}};
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(lists.colour[k].pos, (std::array<float, 3>{want[k][0], want[k][1], 1.0f})) << k;
            EXPECT_EQ(lists.colour[k].colour, (std::array<float, 4>{0, 0, 0, 1}));
        }
        EXPECT_EQ(lists.colour[6].pos[0], right);
        EXPECT_EQ(lists.colour[7].pos[0], 1.0f);
    }
    std::vector<float> v;
    push_band_vertices(v, 0.5f, -0.25f);
    // Six vertices of seven floats: x, y, z, then four colour components.
    ASSERT_EQ(v.size(), 42u);
    const float top[] = {0.6730491f, 0.6730491f, 0.8591736f}, bottom[] = {0.585973f, 0.585973f, 0.585973f};
    const float xs[] = {-1, 1, 1, -1, 1, -1}, ys[] = {0.5f, 0.5f, -0.25f, 0.5f, -0.25f, -0.25f};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(v[7 * k], xs[k]);
        EXPECT_EQ(v[7 * k + 1], ys[k]);
        EXPECT_EQ(v[7 * k + 2], 1.0f / 16384.0f);
        // The sign of y tells the edges apart only because this band straddles zero, from 0.5 down
        // to -0.25.
        const float* c = ys[k] > 0 ? top : bottom;
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(v[7 * k + 3 + j], c[j]);
        EXPECT_EQ(v[7 * k + 6], 1.0f);
    }
    sprites::SpriteLayer layer;
    const std::array<std::array<std::int32_t, 2>, 3> tri{{{0, 0}, {1, 0}, {0, 1}}};
    // push_fan keeps sixteen and drops the seventeenth, yet the side bars still get in on top of a
    // full list.
    for (int i = 0; i < 17; ++i) layer.push_fan(tri, 0xFF00FF00);
    ASSERT_EQ(layer.fans.size(), 16u);
    push_side_bars(layer, 0);
    ASSERT_EQ(layer.fans.size(), 18u);
    EXPECT_EQ(layer.fans[16].points, (std::array<std::array<std::int32_t, 2>, 4>{{{0, 0}, {64, 0}, {64, 480}, {0, 480}}}));
    EXPECT_EQ(layer.fans[17].points, (std::array<std::array<std::int32_t, 2>, 4>{{{576, 0}, {640, 0}, {640, 480}, {576, 480}}}));
    EXPECT_EQ(layer.fans[17].count, 4);
    EXPECT_EQ(layer.fans[17].argb, 0xFF000000u);
    // An argument of 30 moves the outer edges out by 30 on both sides, to -30 and 640 + 30; the
    // new pair is appended after the first.
    push_side_bars(layer, 30);
    EXPECT_EQ(layer.fans[18].points[0], (std::array<std::int32_t, 2>{-30, 0}));
    EXPECT_EQ(layer.fans[19].points[1], (std::array<std::int32_t, 2>{670, 0}));
}

}  // namespace
}  // namespace vantrel::hud
