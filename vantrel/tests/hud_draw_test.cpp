// The HUD's fixed slots drawn from a frame: clocks, counter, panel, readout, gauge and lamp.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hud_fixture.hpp"
#include "vantrel/hud/hud_draw.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::hud {
namespace {

// A sprite set whose digit tables are easy to read back: clock digit d is 500 + d, tens digit
// 600 + d, time digit 700 + d, panel digit 800 + d.
HudSprites digit_sprites() {
    // Distinct bases let an expected value name both the table and the digit: 704 is the time
    // digit 4 and 805 is the panel digit 5.
    HudSprites s;
    for (std::uint16_t d = 0; d < 10; ++d) {
        s.clock_digits[d] = 500 + d;
        s.time_digits[d] = 700 + d;
        s.panel_digits[d] = 800 + d;
    }
    // Six tens digits are enough, because the tens place of minutes and seconds stops at 5.
    for (std::uint16_t d = 0; d < 6; ++d) {
        s.clock_tens[d] = 600 + d;
        s.power_sprites[d] = 900 + d;
    }
    for (std::uint16_t d = 0; d < 11; ++d) {
        s.brake_sprites[d] = 950 + d;
        s.limit_margins[d] = 1200 + d;
    }
    // Bit j of a mask lights segment j of that digit. The mask 0x06 for digit 1 lights segments 1
    // and 2, and 0x7F for digit 8 lights the seven of them.
    s.segment_masks = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    s.label_sprite = 0x77;
    // The gauge and lamp positions differ, so the lamp test can tell a swap of slots 129 and 130.
    s.needle_pos = {40, 370};
    s.lamp_pos = {150, 420};
    return s;
}

// Reads the pictures in slot order with both ends included, so slots 11 to 16 give six values. The
// last index has to lie inside the layer, and -1 in the result is a hidden slot.
std::vector<std::int16_t> arts(const sprites::SpriteLayer& l, std::size_t first, std::size_t last) {
    std::vector<std::int16_t> out;
    for (std::size_t i = first; i <= last; ++i) out.push_back(l.slots[i].tbl);
    return out;
}

// Each row draws once on a new layer and reads back the six digits of both clocks, their palettes
// and the two labels. The second half keeps one layer across calls, because hiding and leaving
// alone can be told apart only by what an earlier call left there.
TEST(DrawHud, ClocksShowHoursMinutesSecondsInTheirPalettes) {
    HudSprites s = digit_sprites();
    // Both clocks count 30 to the second. For 3723000 that is 124100 seconds, or 34:28:20, shown
    // as 503 504 602 508 602 500: the hours take both places from clock_digits, while minutes and
    // seconds take their tens from clock_tens.
    struct Case {
        std::int32_t clock, scheduled;
        std::uint8_t stop;
        std::vector<std::int16_t> current, sched;
        std::uint8_t current_pal, sched_pal;
        std::int16_t label17;
    };
    // The stop flag chooses the scheduled clock's palette and the label in slot 17: 5 and 0x207
    // for a stop, 6 and 0x208 for a pass. The running clock turns from palette 5 to 4 at scheduled
    // + 30, so with 30 scheduled, 59 is on time and 60 is late.
    const Case cases[] = {
        // 34 h 28 min 20 s; late by more than a second.
        {3723000, 100, 1, {503, 504, 602, 508, 602, 500}, {500, 500, 600, 500, 600, 503}, 4, 5, 0x207},
        // Negative clocks show as 0; on time (below scheduled + 30) in palette 5; a pass.
        {-5, 0, 0, {500, 500, 600, 500, 600, 500}, {500, 500, 600, 500, 600, 500}, 5, 6, 0x208},
        {59, 30, 0, {500, 500, 600, 500, 600, 501}, {500, 500, 600, 500, 600, 501}, 5, 6, 0x208},
        {60, 30, 0, {500, 500, 600, 500, 600, 502}, {500, 500, 600, 500, 600, 501}, 4, 6, 0x208},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer = test::hud_layer();
        HudFrame f;
        f.clocks_on = 1;
        f.clock = c.clock;
        f.scheduled = c.scheduled;
        f.stop_flag = c.stop;
        draw_hud(s, f, layer);
        EXPECT_EQ(arts(layer, 11, 16), c.current) << c.clock;
        EXPECT_EQ(arts(layer, 18, 23), c.sched) << c.clock;
        EXPECT_EQ(layer.slots[11].pal, c.current_pal) << c.clock;
        EXPECT_EQ(layer.slots[18].pal, c.sched_pal) << c.clock;
        EXPECT_EQ(layer.slots[10].tbl, 0x206);
        EXPECT_EQ(layer.slots[17].tbl, c.label17) << c.clock;
    }
    // Without clocks they are hidden; while passing they are left alone.
    sprites::SpriteLayer layer = test::hud_layer();
    HudFrame f;
    f.clocks_on = 1;
    f.clock = 3723000;
    draw_hud(s, f, layer);
    const auto shown = arts(layer, 10, 23);
    // The clock is changed together with the passing flag. If the call redrew the digits, they
    // would go from 34:28:20 to 00:00:00 and the comparison would fail.
    f.clock = 0;
    f.passing = 1;
    draw_hud(s, f, layer);
    EXPECT_EQ(arts(layer, 10, 23), shown);
    f.passing = 0;
    f.clocks_on = 0;
    draw_hud(s, f, layer);
    // The parentheses ask for fourteen copies of -1, one for each of slots 10 to 23. Braces would
    // make a vector of the two values 14 and -1.
    EXPECT_EQ(arts(layer, 10, 23), std::vector<std::int16_t>(14, -1));
}

// Follows the three digits in slots 24 to 26, the mark in slot 27 that shares their palette, and
// the label in slot 28. The second loop turns the counter off and looks at what becomes of the
// label.
TEST(DrawHud, RemainingTimeBlinksWhilePendingAndClampsItsDigits) {
    HudSprites s = digit_sprites();
    struct Case {
        std::int32_t remaining, remaining2, pending;
        std::uint32_t pending2;
        std::vector<std::int16_t> digits;
        std::uint8_t pal;
    };
    // With pending set, pending2 of 0, 1, 2 and 3 gives 1035, 1036, the digits and 1035 again, a
    // cycle of three. With pending at 0 the digits show whatever the phase. The palette follows
    // remaining2, not remaining: 15 still gives 5 and 14 gives 4. The digits are held to 0..999,
    // so 1234 reads 999 and -7 reads 000.
    const Case cases[] = {
        {42, 15, 3, 0, {1035, 1035, 1035}, 5},
        {42, 15, 3, 1, {1036, 1036, 1036}, 5},
        {42, 14, 3, 2, {700, 704, 702}, 4},
        {42, 14, 3, 3, {1035, 1035, 1035}, 4},
        {1234, 20, 0, 0, {709, 709, 709}, 5},
        {-7, 20, 0, 1, {700, 700, 700}, 5},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer = test::hud_layer();
        HudFrame f;
        f.counter_on = 1;
        f.remaining = c.remaining;
        f.remaining2 = c.remaining2;
        f.pending = c.pending;
        f.pending2 = c.pending2;
        draw_hud(s, f, layer);
        EXPECT_EQ(arts(layer, 24, 26), c.digits) << c.remaining << " " << c.pending2;
        EXPECT_EQ(layer.slots[24].pal, c.pal);
        EXPECT_EQ(layer.slots[27].tbl, 0x40E);
        EXPECT_EQ(layer.slots[27].pal, c.pal);
        EXPECT_EQ(layer.slots[28].tbl, 0x77);
    }
    for (const std::uint8_t keep : {0, 1}) {
        sprites::SpriteLayer layer = test::hud_layer();
        // The label is put in place beforehand so that keeping it and clearing it end in different
        // pictures.
        layer.slots[28].tbl = 0x77;
        HudFrame f;
        f.keep_time_label = keep;
        draw_hud(s, f, layer);
        EXPECT_EQ(arts(layer, 24, 27), std::vector<std::int16_t>(4, -1));
        EXPECT_EQ(layer.slots[28].tbl, keep ? 0x77 : -1);
    }
}

// The header in slot 90 and the digits in slots 32 to 36 both depend on the stop flag and on where
// dist_i lies against the tolerance of 50. Slot 36 is the units place, so its palette is the one
// checked: it is filled even when the distance is 0.
TEST(DrawHud, DistancePanelHeadersDigitsAndPalettes) {
    HudSprites s = digit_sprites();
    struct Case {
        std::int32_t dist;
        std::uint8_t stop;
        std::int16_t header;
        std::vector<std::int16_t> digits;
        std::uint8_t pal;
    };
    // For a stop, a distance above 50 has header 88, 50 down to 0 has 90, -1 down to -50 has 92,
    // and anything lower has 94 with palette 5. A pass has 89 and palette 6. Digits show the
    // distance without its sign and with leading places hidden, so -50 reads 50. An overrun is
    // held at 999, as -5000 shows, while 1234567 keeps its last five digits, 34567.
    const Case cases[] = {
        {51, 1, 88, {-1, -1, -1, 805, 801}, 4},
        {50, 1, 90, {-1, -1, -1, 805, 800}, 4},
        {0, 1, 90, {-1, -1, -1, -1, 800}, 4},
        {-1, 1, 92, {-1, -1, -1, -1, 801}, 4},
        {-50, 1, 92, {-1, -1, -1, 805, 800}, 4},
        {-51, 1, 94, {-1, -1, -1, 805, 801}, 5},
        {-5000, 1, 94, {-1, -1, 809, 809, 809}, 5},
        {12345, 0, 89, {801, 802, 803, 804, 805}, 6},
        // Past the panel's five places the digits wrap instead of running off the table.
        {1234567, 0, 89, {803, 804, 805, 806, 807}, 6},
    };
    for (const Case& c : cases) {
        sprites::SpriteLayer layer = test::hud_layer();
        HudFrame f;
        f.panel_allowed = 1;
        f.panel_on = 1;
        f.tolerance = 50;
        f.dist_i = c.dist;
        f.stop_flag = c.stop;
        draw_hud(s, f, layer);
        EXPECT_EQ(layer.slots[90].tbl, c.header) << c.dist;
        EXPECT_EQ(layer.slots[90].x, 496);
        EXPECT_EQ(layer.slots[90].y, 408);
        EXPECT_EQ(layer.slots[90].pal, 4);
        EXPECT_EQ(arts(layer, 32, 36), c.digits) << c.dist;
        EXPECT_EQ(layer.slots[36].pal, c.pal) << c.dist;
        // The columns are not evenly spaced: the first step is 14 and the other three are 16, so
        // the positions can't be had from one start and one pitch.
        const std::int16_t xs[] = {522, 536, 552, 568, 584};
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(layer.slots[32 + k].x, xs[k]);
            EXPECT_EQ(layer.slots[32 + k].y, 440);
            EXPECT_EQ(layer.slots[32 + k].layer, 2);
        }
    }
    sprites::SpriteLayer layer = test::hud_layer();
    HudFrame f;
    f.panel_allowed = 1;
    draw_hud(s, f, layer);
    // An allowed panel that is switched off still shows picture 711 in the header slot. The slot
    // empties when the panel is not allowed at all.
    EXPECT_EQ(layer.slots[90].tbl, 711);
    EXPECT_EQ(arts(layer, 32, 36), std::vector<std::int16_t>(5, -1));
    f.panel_allowed = 0;
    draw_hud(s, f, layer);
    EXPECT_EQ(layer.slots[90].tbl, -1);
}

// Slot 117 carries the readout's frame, and slots 118 to 120 carry the limit pictures that speed
// mode 2 adds. Mode 1 leaves those three hidden.
TEST(DrawHud, SpeedReadoutLatchAndLimitCab) {
    HudSprites s = digit_sprites();
    sprites::SpriteLayer layer = test::hud_layer();
    HudFrame f;
    f.panel_allowed = 1;
    f.speed_mode = 1;
    // The order of the steps is part of the test, since the sprites, frame and layer are carried
    // from one to the next. Both 100 and 110 lie between the two thresholds, yet 100 shows because
    // 120 came before it, and 110 stays hidden because 99.9 did.
    struct Step {
        float speed;
        std::int16_t frame;
    };
    // Shown from 120 km/h, kept down to 100, hidden at 99.
    for (const Step st : {Step{119.9f, -1}, Step{120.0f, 0x53}, Step{100.0f, 0x53}, Step{99.9f, -1}, Step{110.0f, -1}}) {
        f.speed = st.speed;
        draw_hud(s, f, layer);
        EXPECT_EQ(layer.slots[117].tbl, st.frame) << st.speed;
        EXPECT_EQ(arts(layer, 118, 120), std::vector<std::int16_t>(3, -1));
    }
    // Mode 2 shows the frame at any of these speeds, even at 0, so the latch of mode 1 does not
    // govern it.
    struct Limit {
        std::int32_t step;
        float speed;
        std::vector<std::int16_t> slots;
    };
    // The first picture fits 75 plus the step held to 0..7: -3 gives 75, 2 gives 77 and 9 gives
    // 82. The last one comes from limit_margins: for step 9 the speed 280 takes entry 0 and 270
    // takes entry 5, and a speed far from the limit stops at the last entry, 1210.
    for (const Limit& l : {Limit{9, 280.0f, {82, 63, 1200}}, Limit{9, 270.0f, {82, 63, 1205}}, Limit{-3, 0.0f, {75, 63, 1200}},
                          Limit{2, 60.0f, {77, 63, 1210}}}) {
        f.speed_mode = 2;
        f.limit_step = l.step;
        f.speed = l.speed;
        draw_hud(s, f, layer);
        EXPECT_EQ(layer.slots[117].tbl, 0x53);
        EXPECT_EQ(arts(layer, 118, 120), l.slots) << l.step << " " << l.speed;
    }
    // A notice on screen hides the readout.
    f.notice_active = 1;
    draw_hud(s, f, layer);
    EXPECT_EQ(arts(layer, 117, 120), std::vector<std::int16_t>(4, -1));
}

// The counter is drawn by recolouring palette 4 rather than by choosing pictures, so the test
// reads colours instead of slots.
TEST(DrawCounter, SegmentsOfThreeDigitsInPaletteFour) {
    const HudSprites s = digit_sprites();
    for (const std::int32_t v : {0, 7, 120, 999, 1500, -3}) {
        sprites::SpriteLayer layer = test::hud_layer();
        draw_counter(s, v, layer);
        const std::int32_t c = std::clamp(v, 0, 999);
        // Hundreds, tens and units, with no leading zero dropped: 7 is drawn as 007, 1500 as 999
        // and -3 as 000.
        const std::int32_t d[3] = {c / 100, (c / 10) % 10, c % 10};
        // Digit k owns the seven colours from 219 + 7k, which makes 219 to 239 in total. For 120
        // the first digit is 1 with mask 0x06, so colours 220 and 221 are red and the other five
        // of that digit are grey.
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t j = 0; j < 7; ++j)
                EXPECT_EQ(layer.palettes[4].colours[219 + 7 * k + j],
                          (s.segment_masks[static_cast<std::size_t>(d[k])] >> j) & 1 ? 0xFF0000u : 0x555555u)
                    << v << " " << k << " " << j;
    }
    // Palette 4 not set: nothing written.
    sprites::SpriteLayer layer;
    // 888 would light each segment, so colour 219 could not stay 0 if anything were written.
    draw_counter(s, 888, layer);
    EXPECT_EQ(layer.palettes[4].colours[219], 0u);
}

TEST(NeedlePoints, EndsAndClamps) {
    const NeedlePoints zero = needle_points(0.0f);
    // 0 km/h points down-left, 60 straight up, 120 down-right.
    EXPECT_LT(zero[1][0], 80);
    // Screen y grows downward, so a tip below the pivot has the larger y.
    EXPECT_GT(zero[1][1], 409);
    EXPECT_EQ(needle_points(60.0f)[1], (std::array<std::int32_t, 2>{80, 351}));
    // Speeds past either end of the dial give the same points as the end itself.
    EXPECT_EQ(needle_points(200.0f), needle_points(120.0f));
    EXPECT_EQ(needle_points(-5.0f), zero);
    // NaN compares false against both ends, so a plain clamp would let it through to the angle.
    // The expected answer is the value-initialised set of points.
    EXPECT_EQ(needle_points(std::nanf("")), NeedlePoints{});
}

// Writes the speeds to a file, has a Python script compute the points, and compares the text line
// by line. The fixed seed keeps the random speeds the same from run to run.
TEST(NeedlePoints, AgreeWithAnIndependentTranscription) {
    std::mt19937 random(11);
    // The range goes 20 below the dial and 100 above it, so both clamps are compared as well as
    // the sweep between them.
    std::uniform_real_distribution<float> speed(-20.0f, 220.0f);
    std::vector<float> speeds{0.0f, 60.0f, 120.0f, 119.99f, 0.001f, 45.5f};
    for (int i = 0; i < 200; ++i) speeds.push_back(speed(random));
    const testkit::TempDir dir;
    std::string input;
    // Hexadecimal floats carry the exact bits, and widening a float to double loses nothing.
    // Decimal text cut to a few digits could move a point by a pixel through rounding.
    for (float v : speeds) input += fmt::format("{:a}\n", static_cast<double>(v));
    testkit::write_file(dir / "speeds.txt", testkit::ascii(input));
    // Starts as a failure, so a command that sets no status does not pass for a success.
    int status = -1;
    const std::string out = testkit::run_command(
        fmt::format("/usr/bin/python3 '{}/vantrel/tests/needle_reference.py' < '{}'", VANTREL_SOURCE_DIR,
                    (dir / "speeds.txt").string()),
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    for (float v : speeds) {
        // The script answers with one line per speed in input order. Too few lines stop the test
        // here rather than comparing an old line with the next speed.
        ASSERT_TRUE(std::getline(lines, line)) << v;
        const NeedlePoints p = needle_points(v);
        EXPECT_EQ(line, fmt::format("{} {} {} {} {} {}", p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1])) << v;
    }
}

// The gauge uses slot 129 and a needle fan, the lamp slot 130. A reset slot is parked at 2048,
// 2048 with picture -1, and the same call sequence checks how long each of the two outlives
// lamp_on.
TEST(DrawCabSignalLamp, GaugeAndTheLampHeld29Ticks) {
    HudSprites s = digit_sprites();
    sprites::SpriteLayer layer = test::hud_layer();
    HudFrame f;
    f.lamp_on = 1;
    f.countdown_done = 1;
    draw_cab_signal_lamp(s, f, layer);
    EXPECT_EQ(layer.slots[130], (sprites::Slot{150, 420, 0x54F, {}, 4, 3, true}));
    EXPECT_EQ(layer.slots[129], (sprites::Slot{40, 370, 0x54A, {}, 4, 3, true}));
    ASSERT_EQ(layer.fans.size(), 1u);
    EXPECT_EQ(layer.fans[0].anchor, 1);
    EXPECT_EQ(layer.fans[0].argb, kNeedleColour);
    f.lamp_on = 0;
    for (int t = 1; t <= 30; ++t) {
        // The fans are emptied before each call so that the count below speaks for that call
        // alone.
        layer.fans.clear();
        draw_cab_signal_lamp(s, f, layer);
        if (t <= 29) EXPECT_EQ(layer.slots[130].tbl, 0x54F) << t;
        else EXPECT_EQ(layer.slots[130], (sprites::Slot{2048, 2048, -1, {}, 0, 3, true})) << t;
        // The gauge is drawn once more after the lamp goes off, then reset.
        EXPECT_EQ(layer.fans.size(), t == 1 ? 1u : 0u) << t;
    }
    EXPECT_EQ(layer.slots[129], (sprites::Slot{2048, 2048, -1, {}, 0, 3, true}));
    // Limit-cab mode resets the gauge slot while running.
    f.running = 1;
    f.speed_mode = 2;
    layer.fans.clear();
    draw_cab_signal_lamp(s, f, layer);
    EXPECT_EQ(layer.slots[129].tbl, -1);
    EXPECT_TRUE(layer.fans.empty());
}

// draw_gauge puts a needle fan on the layer, set_speed finds it and keeps the two speeds, and
// interpolate_needle moves the points of that fan in place.
TEST(Speedometer, InterpolatesBetweenTicksAndLetsGoOfAForeignFan) {
    HudSprites s = digit_sprites();
    sprites::SpriteLayer layer = test::hud_layer();
    // The gauge has to be drawn before set_speed, which looks for a needle that is already on the
    // layer.
    draw_gauge(s, 10.0f, layer);
    Speedometer m;
    m.set_speed(0.0f, 10.0f, layer);
    ASSERT_TRUE(m.found);
    // Halfway from 0 to 10 is 5 km/h, and the result is true because the points moved.
    EXPECT_TRUE(m.interpolate_needle(0.5f, layer));
    EXPECT_EQ(layer.fans[m.fan].points[0], needle_points(5.0f)[0]);
    EXPECT_EQ(layer.fans[m.fan].points[1], needle_points(5.0f)[1]);
    EXPECT_EQ(layer.fans[m.fan].points[2], needle_points(5.0f)[2]);
    // The same fraction again moves nothing, so the result is false although the needle is still
    // found.
    EXPECT_FALSE(m.interpolate_needle(0.5f, layer));
    // A fraction above 1 is held at 1: 2.0 gives the points for 10 km/h, not for 20.
    EXPECT_TRUE(m.interpolate_needle(2.0f, layer));
    EXPECT_EQ(layer.fans[m.fan].points[1], needle_points(10.0f)[1]);
    // Another fan in its place: the speedometer stops touching it.
    layer.fans[m.fan].argb = 0xFF102030;
    EXPECT_FALSE(m.interpolate_needle(0.0f, layer));
    EXPECT_FALSE(m.found);
    // No needle on the layer: not found.
    sprites::SpriteLayer empty = test::hud_layer();
    m.set_speed(0.0f, 10.0f, empty);
    EXPECT_FALSE(m.found);
    EXPECT_FALSE(m.interpolate_needle(0.5f, empty));
}

// The fit is a pair of horizontal squeeze and shift. In these rows at most one of them departs
// from its neutral value, 1 for the squeeze and 0 for the shift.
TEST(PlateFit, SqueezeAndShiftOfTheEnglishPlates) {
    struct Case {
        const char* name;
        std::size_t wide, scale;
        std::optional<std::pair<float, float>> bounds;
        PlateFit fit;
    };
    // The extra width is halved and divided by the scale: 100 at scale 2 gives 25. With bounds,
    // the shift of 16 agrees with 430 + 50 - (460 + 4), and the same 4 turns 500 into the 504 of
    // the squeeze, which is 84 / 188, about 0.447.
    const Case cases[] = {
        {"no layout, narrow", 0, 1, std::nullopt, {1.0f, 0}},
        {"no layout, wide: half the extra width in design pixels", 100, 2, std::nullopt, {1.0f, 25}},
        {"no layout, very wide: at most 56", 400, 1, std::nullopt, {1.0f, 56}},
        {"room to the left: half the extra width", 100, 1, std::pair{500.0f, 460.0f}, {1.0f, 50}},
        {"little room to the left: shift by the room", 100, 1, std::pair{430.0f, 460.0f}, {1.0f, 16}},
        {"no room: squeezed", 0, 1, std::pair{400.0f, 500.0f}, {static_cast<float>((588.0 - 504.0) / (588.0 - 400.0)), 0}},
    };
    for (const Case& c : cases) {
        HudSprites s;
        if (c.bounds) s.sign_layout = SignLayout{{}, c.bounds->first, c.bounds->second};
        sprites::SpriteLayer layer;
        layer.wide = c.wide;
        layer.scale = c.scale;
        EXPECT_EQ(plate_fit(s, layer), c.fit) << c.name;
    }
}

// A callback stands in for the plate drawing and records what draw_hud hands it. The sign code
// beside the plates must be squeezed by the same factor, and then it leaves its slot and becomes a
// widget.
TEST(DrawHud, EnglishPlatesAndTheSqueezedSignCode) {
    HudSprites s = digit_sprites();
    std::vector<PlatesCall> calls;
    std::vector<sprites::Anchor> anchors;
    // The anchor is copied during the call because draw_hud puts it back afterwards: it is 2
    // inside the callback and 0 once draw_hud returns.
    s.plates_en = [&](sprites::SpriteLayer& l, const PlatesCall& c) {
        calls.push_back(c);
        anchors.push_back(l.anchor);
    };
    s.sign_pos = {500, 20};
    s.sign_layout = SignLayout{{{105, {40.0f, 20.0f}}}, 400.0f, 500.0f};
    sprites::SpriteLayer layer = test::hud_layer();
    // The plates and the widget are both expected on layer 2, the value given to slot 132 here.
    layer.slots[132].layer = 2;
    HudFrame f;
    f.plate_a = {1, 1300};
    f.sign = {1, 1400, 105};
    draw_hud(s, f, layer);
    ASSERT_EQ(calls.size(), 1u);
    // Computed in double and narrowed once, so the exact float comparisons below hold.
    const float q = static_cast<float>((588.0 - 504.0) / (588.0 - 400.0));
    EXPECT_EQ(calls[0].layer, 2);
    EXPECT_TRUE(calls[0].has_a);
    EXPECT_FALSE(calls[0].has_b);
    EXPECT_EQ(calls[0].sprite_a, 1300);
    EXPECT_EQ(calls[0].squeeze, q);
    EXPECT_EQ(anchors[0], 2);
    EXPECT_EQ(layer.anchor, 0);
    EXPECT_EQ(layer.slots[131].tbl, 1300);
    EXPECT_EQ(layer.slots[132].tbl, 0x4B8);
    EXPECT_EQ(layer.slots[29].tbl, 1400);
    // The code's own slot is parked off screen, or the code would appear twice.
    EXPECT_EQ(layer.slots[30].x, 2048);
    ASSERT_EQ(layer.widgets.size(), 1u);
    const sprites::Widget& w = layer.widgets[0];
    EXPECT_EQ(w.anchor, 2);
    EXPECT_EQ(w.layer, 2);
    // The box shrinks toward the point 588, 7. The sign at 500, 20 lies 88 to the left of it and
    // 13 below, and both distances and the 40 by 20 size are multiplied by q, which gives about
    // 548.7, 12.8, 17.9 and 8.9.
    EXPECT_EQ(w.box, (std::array<float, 4>{588.0f - 88.0f * q, 7.0f + 13.0f * q, 40.0f * q, 20.0f * q}));
    const auto& sprite = std::get<sprites::WidgetKind::Sprite>(w.kind.value);
    EXPECT_EQ(sprite.tbl, 105);
    EXPECT_EQ(sprite.palette, 4);
    EXPECT_EQ(sprite.scale, q);
    // A code without a box is shifted instead; codes pick their palettes.
    struct Code {
        std::uint16_t code;
        std::uint8_t pal;
    };
    // The pairs 8 and 9, 104 and 105, and 388 and 389 each straddle a change of palette.
    for (const Code c : {Code{0, 10}, Code{8, 10}, Code{9, 9}, Code{103, 10}, Code{104, 10}, Code{105, 4}, Code{388, 10}, Code{389, 9}}) {
        // These sprites have neither a plate callback nor a sign layout, so the code stays in slot
        // 30 at sign_pos.
        HudSprites plain = digit_sprites();
        plain.sign_pos = {411, 16};
        sprites::SpriteLayer l2 = test::hud_layer();
        f.sign = {1, 1400, c.code};
        draw_hud(plain, f, l2);
        EXPECT_EQ(l2.slots[30], (sprites::Slot{411, 16, static_cast<std::int16_t>(c.code), {}, c.pal, 3, true})) << c.code;
    }
}

}  // namespace
}  // namespace vantrel::hud
