/*
 * Drives the weather overlay tick by tick and checks its state and what it draws. An overlay is
 * loaded from the tables in a synthetic executable for one stage, then update is fed WeatherDrive
 * values; its second argument tells a stepped tick, which derives rain and heaviness from the rain
 * values, from an unstepped one, which acts on events and the drive's own fields. Since update
 * keeps drops, wiper angle, scroll and shake between calls, the order of ticks matters in nearly
 * every test. draw then blends the last two states into effect lists, and the wiper shapes are
 * compared with a separate Python script.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <random>
#include <sstream>

#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/front/weather/weather.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::weather {
namespace {

using engine::DrivePhase;

// Builds the image, parses it and loads the overlay for one stage. The checks are EXPECT because
// ASSERT can only be used in functions that return void; the message after them is evaluated only
// when a check fails.
WeatherOverlay overlay_for(std::uint64_t stage, bool wide, const testkit::SynthExe& exe = {}) {
    const testkit::Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    EXPECT_TRUE(image);
    auto overlay = WeatherTables::load(*image, stage, wide);
    EXPECT_TRUE(overlay) << overlay.error().message();
    return std::move(*overlay);
}

// A raining drive tick.
WeatherDrive raining(std::int32_t rain = 50, std::uint16_t count = 1) {
    // Fields not set here keep their defaults. Tests vary the two arguments: a rain of 250 counts
    // as heavy, and a count of 0 means that the rain is over.
    WeatherDrive d;
    d.rain = rain;
    d.rain_count = count;
    d.phase = DrivePhase::Driving;
    return d;
}

TEST(WeatherTables, LoadsTheSyntheticTableAndPassesImageErrorsOn) {
    const testkit::SynthExe exe;
    const WeatherOverlay o = overlay_for(7, false, exe);
    const WeatherTable& t = o.table;
    EXPECT_EQ(t.colour_a, 0x8ABC);
    EXPECT_EQ(t.colour_b, 0x0123);
    EXPECT_EQ(t.snow, (std::array<std::int16_t, 8>{0, 52, 0, 400, 496, 400, 496, 52}));
    EXPECT_EQ(t.w0, (Sweep{0.5f, 2.2f, 0.1f}));
    EXPECT_EQ(t.w0_length, 300);
    EXPECT_EQ(t.half_width, 6);
    EXPECT_EQ(t.w1_foot_y, 440);
    EXPECT_EQ(t.w2, (Sweep{0.3f, 2.5f, 0.12f}));
    EXPECT_EQ(t.w2_t2, 1.3f);
    EXPECT_EQ(t.drop_models, (std::array<std::uint32_t, 4>{101, 102, 103, 104}));
    EXPECT_EQ(t.c0, 0.0123);
    EXPECT_EQ(t.c1, 0.21);
    EXPECT_EQ(t.c2, 0.17);
    EXPECT_EQ(o.shown, Shown::Off);
    // Stage 7 has kind 2 in the stage table checked below.
    EXPECT_EQ(o.kind, 2);
    EXPECT_EQ(o.seeds.states, (std::array<std::uint32_t, 5>{2, 3, 4, 5, 1}));

    // An image holding the table but none of the constants, and one without the table: the
    // image's own error, unchanged.
    testkit::SynthPe table_only;
    // The section starts at 0x47C000, so subtracting that from the table's address gives its
    // offset in these bytes. Everything around the table stays zero.
    testkit::Bytes rdata(0x1000, 0);
    const testkit::Bytes& table = exe.weather.table;
    std::copy(table.begin(), table.end(), rdata.begin() + (WeatherTable::va - 0x47C000));
    table_only.section(".rdata", 0x47C000, rdata);
    const testkit::Bytes table_bytes = table_only.bytes();
    auto image = PeImage::parse(table_bytes);
    ASSERT_TRUE(image);
    const auto no_constant = WeatherTables::load(*image, 0, false);
    ASSERT_FALSE(no_constant);
    // The expected error comes from asking the image for the same bytes. With all constants absent
    // it is the one for c0, so c0 has to be looked up first.
    EXPECT_EQ(no_constant.error(), image->bytes_at_va(WeatherTable::c0_va, 8).error());
    testkit::SynthPe empty;
    empty.section(".text", 0x401000, testkit::Bytes(16, 0));
    const testkit::Bytes empty_bytes = empty.bytes();
    auto bare = PeImage::parse(empty_bytes);
    ASSERT_TRUE(bare);
    const auto no_table = WeatherTables::load(*bare, 0, false);
    ASSERT_FALSE(no_table);
    // The address and length must match the loader's own first read, or the errors would differ.
    EXPECT_EQ(no_table.error(), bare->bytes_at_va(WeatherTable::va, 156).error());
}

TEST(WeatherKinds, PerStageAndPastTheTable) {
    // One kind per stage, indexed from 0, so stage 19 is the last with an entry and stage 20 has
    // none.
    const std::uint16_t want[] = {5, 5, 5, 4, 4, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 5, 5, 5};
    for (std::uint64_t s = 0; s < 20; ++s) EXPECT_EQ(stage_weather_kind(s), want[s]) << s;
    EXPECT_EQ(stage_weather_kind(20), std::nullopt);
    // The last value is the wiper shape: kind 2 belongs to stage 7, whose wiper 2 is swept in a
    // later test.
    EXPECT_EQ(weather_kind(2), (WeatherKind{true, false, 2}));
    EXPECT_EQ(weather_kind(3), (WeatherKind{false, false, 1}));
    EXPECT_EQ(weather_kind(5), (WeatherKind{false, true, 2}));

    // A stage past the table never shows weather, however hard it rains.
    WeatherOverlay o = overlay_for(25, true);
    // Both ways to start are tried, a stepped tick with rain and then a start event on an
    // unstepped one.
    o.update(raining(), true);
    WeatherDrive event = raining();
    event.event = 0;
    o.update(event, false);
    EXPECT_EQ(o.shown, Shown::Off);
    EXPECT_TRUE(o.drops.empty());
}

TEST(WeatherDrops, CountsPositionsAndRepeatability) {
    for (const bool wide : {false, true}) {
        WeatherOverlay o = overlay_for(5, wide);
        o.update(raining(), true);
        // Ten drops to a block: one block in the normal view, five in the wide one.
        ASSERT_EQ(o.drops.size(), wide ? 50u : 10u) << wide;
        EXPECT_EQ(o.shown, Shown::Sweeping);
        for (const Drop& d : o.drops) {
            // Blocks are 496 pixels wide, and a drop lies 0 to 431 pixels into its own. For block
            // -1 that is x from -496 to -65.
            EXPECT_GE(d.x, 496 * d.block);
            EXPECT_LE(d.x, 496 * d.block + 431);
            EXPECT_GE(d.y, 52);
            EXPECT_LE(d.y, 335);
            EXPECT_TRUE(d.visible);
        }
        // Block 0 first, from seed 1; then block -1 from seed 2. The tick that lays them out
        // also moves them on one frame.
        EXPECT_EQ(o.drops[0], (Drop{1, 0, 212, 0, true}));
        // The first value is the frame. Drop i starts at frame i mod 8 and the same tick adds one,
        // so drop 1 is at 2, drop 7 wraps round to 1 and drop 9 starts at 1 and shows 2.
        EXPECT_EQ(o.drops[1], (Drop{2, 83, 281, 0, true}));
        EXPECT_EQ(o.drops[7].frame, 1) << "the eighth frame came round at once";
        EXPECT_EQ(o.drops[9].frame, 2);
        if (wide) {
            EXPECT_EQ(o.drops[10], (Drop{1, -496, 305, -1, true}));
            EXPECT_EQ(o.drops[20].block, 1);
            EXPECT_EQ(o.drops[49].block, 2);
        }
        // A second overlay with the same input must give the same drops, including those that have
        // already come back once.
        WeatherOverlay again = overlay_for(5, wide);
        again.update(raining(), true);
        EXPECT_EQ(again.drops, o.drops) << "the seeds start afresh every run";
    }
}

TEST(WeatherDrops, TunnelsHideThemAndTheirFramesRunOut) {
    struct Case {
        std::uint64_t stage;
        std::uint8_t code;
        bool visible;
    };
    // On stage 5 the codes 27 to 30 hide the drops, tested at both ends and just outside. Code 10
    // hides them on stage 16 but not on stage 5, so the code alone does not decide.
    const Case cases[] = {{5, 26, true}, {5, 27, false}, {5, 30, false}, {5, 31, true},
                          {5, 10, true}, {16, 10, false}, {16, 11, true}};
    for (const Case& c : cases) {
        WeatherOverlay o = overlay_for(c.stage, false);
        WeatherDrive d = raining();
        d.track_code = c.code;
        o.update(d, true);
        // Hidden drops stay in the list and are only marked, and an empty list would let the loop
        // pass without checking anything.
        ASSERT_FALSE(o.drops.empty());
        for (const Drop& drop : o.drops) EXPECT_EQ(drop.visible, c.visible) << c.stage << " " << int(c.code);
    }

    // While it rains a drop that finishes its eighth frame comes back at frame 1 elsewhere in
    // its block; once the rain is over it is removed.
    WeatherOverlay o = overlay_for(5, true);
    o.update(raining(), true);
    // A copy, since the next update changes the drops in place.
    const auto first = o.drops;
    o.update(raining(), false);  // drops of frame 7 start over
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].frame == 7) {
            EXPECT_EQ(o.drops[i].frame, 1);
            EXPECT_EQ(o.drops[i].block, first[i].block);
            EXPECT_NE(std::pair(o.drops[i].x, o.drops[i].y), std::pair(first[i].x, first[i].y));
        } else {
            EXPECT_EQ(o.drops[i].frame, first[i].frame + 1);
            EXPECT_EQ(o.drops[i].x, first[i].x);
        }
    }
    // A rain count of 0 ends the rain, so from here a drop past its last frame is removed instead
    // of coming back.
    WeatherDrive over = raining(50, 0);
    std::size_t ticks = 0;
    std::size_t last = o.drops.size();
    // The bound of 20 keeps a drop that never goes away from hanging the test.
    while (o.shown != Shown::Off && ticks < 20) {
        o.update(over, false);
        EXPECT_LE(o.drops.size(), last);
        last = o.drops.size();
        // Still while drops are left; Off comes on the very tick that removes the last one.
        if (o.shown != Shown::Off) { EXPECT_EQ(o.shown, Shown::Still); }
        ++ticks;
    }
    EXPECT_EQ(o.shown, Shown::Off);
    // A drop at frame 1 reaches frame 7 after six ticks, and the seventh removes it.
    EXPECT_EQ(ticks, 7u) << "the youngest drops (frame 1 after the respawn) need seven more frames";
}

TEST(WeatherState, StartsEndsAndTransitions) {
    // Dry: off, no transition, no rain flag.
    WeatherOverlay o = overlay_for(5, false);
    o.update(WeatherDrive{}, true);
    EXPECT_EQ(o.shown, Shown::Off);

    // A weather event below 2 on an unstepped tick starts the rain and a kind-0 transition.
    WeatherDrive start = raining();
    start.event = 1;
    o.update(start, false);
    EXPECT_EQ(o.shown, Shown::Sweeping);
    EXPECT_TRUE(o.rain);
    EXPECT_TRUE(o.transition);
    EXPECT_EQ(o.transition_kind, 0);
    EXPECT_FALSE(o.heavy);

    // Event 2: a kind-1 transition, rain cleared; it ends 150 ticks later.
    WeatherDrive end = raining();
    // The drive still reports rain, but the event clears the flag and unstepped ticks do not set
    // it again.
    end.event = 2;
    o.update(end, false);
    EXPECT_TRUE(o.transition);
    EXPECT_EQ(o.transition_kind, 1);
    EXPECT_FALSE(o.rain);
    // The tick with the event is not counted. These ticks carry the default event, which does not
    // restart the count, so the transition is still on after 149 of them and ends with the next.
    for (int i = 1; i < 150; ++i) {
        o.update(raining(), false);
        ASSERT_TRUE(o.transition) << i;
    }
    o.update(raining(), false);
    EXPECT_FALSE(o.transition);
    EXPECT_EQ(o.transition_ticks, 150);

    // A stepped tick takes the rain flag and heaviness from the rain state.
    o.update(raining(250), true);
    EXPECT_TRUE(o.rain);
    EXPECT_TRUE(o.heavy);
    o.update(raining(199), true);
    EXPECT_FALSE(o.heavy);

    // Arrived: off at once.
    WeatherDrive arrived = raining();
    // Arriving drops everything in one tick, although the rain values are unchanged; the drops do
    // not play out their frames as they do when the rain ends.
    arrived.phase = DrivePhase::Arrived;
    o.update(arrived, false);
    EXPECT_EQ(o.shown, Shown::Off);
    EXPECT_TRUE(o.drops.empty());
}

TEST(WeatherWiper, SweepsOnlyWhileHeavy) {
    WeatherOverlay o = overlay_for(7, false);  // wiper 2: 0.3 .. 2.5 by 0.12
    o.update(raining(250), true);              // heavy: laid out at rest, then started up
    EXPECT_EQ(o.angle, 0.3f);
    EXPECT_EQ(o.direction, 1);
    // Summed in float one step at a time, as the angle is, because the comparison is exact; 0.3 +
    // n x 0.12 in one go could round differently.
    float expect = 0.3f;
    int ups = 0;
    while (o.direction == 1 && ups < 100) {
        const float before = expect;
        expect += 0.12f;
        o.update(raining(250), false);
        EXPECT_EQ(o.angle, expect);
        EXPECT_EQ(o.last_angle, before);
        ++ups;
    }
    // The direction turns on the tick that passes the top, and the angle is not pulled back: 18
    // steps reach 2.46, the 19th 2.58.
    EXPECT_EQ(o.direction, -1);
    EXPECT_GT(o.angle, 2.5f);
    EXPECT_EQ(ups, 19);  // 0.3 + 19 x 0.12 passes 2.5
    // Coming down while no longer heavy: it rests at the bottom.
    WeatherDrive light = raining(250);
    light.heavy = 0;  // read on unstepped driving ticks
    int downs = 0;
    // Direction 0 means at rest. Here too the angle may end a little past the limit, so it is
    // checked to be below 0.3 and not equal to it.
    while (o.direction != 0 && downs < 100) {
        o.update(light, false);
        ++downs;
    }
    EXPECT_FALSE(o.heavy);
    EXPECT_LT(o.angle, 0.3f);
    EXPECT_EQ(o.direction, 0);
    const float rest = o.angle;
    // With the wiper at rest and the rain light, a further tick must not move it.
    o.update(light, false);
    EXPECT_EQ(o.angle, rest);
}

TEST(WeatherSnowAndShake, ScrollAndDampedShake) {
    WeatherOverlay o = overlay_for(3, false);  // kind 4: snow only
    o.update(raining(), true);
    EXPECT_TRUE(o.snow);
    EXPECT_TRUE(o.drops.empty());
    // The scroll moves 8 a tick and the value before it is kept, so that draw can blend between
    // the two.
    EXPECT_EQ(o.snow_scroll, 8);
    EXPECT_EQ(o.last_snow_scroll, 0);
    o.update(raining(), false);
    EXPECT_EQ(o.snow_scroll, 16);
    EXPECT_EQ(o.last_snow_scroll, 8);
    EXPECT_TRUE(o.snow_shown());
    // Unlike drops, which play out their frames, the snow goes off at once.
    o.update(raining(50, 0), false);  // rain over: snow off and, with no drops, the overlay
    EXPECT_FALSE(o.snow);
    EXPECT_EQ(o.shown, Shown::Off);

    // The rules leave their driving phase at a stop: -0.018, times -0.8 on even drive ticks.
    WeatherOverlay s = overlay_for(5, false);
    WeatherDrive d;
    // The shake starts on a change of rules phase from 1 to 2, so one update has to see phase 1
    // first.
    d.rules_phase = 1;
    s.update(d, false);
    d.rules_phase = 2;
    d.sub_phase = 2;
    d.stop_flag = 1;
    std::vector<float> seen;
    // The empty check lets the first pass run while the shake is still 0; after that the loop ends
    // when it dies out, or at 200.
    for (std::int32_t tick = 0; tick < 200 && (seen.empty() || s.shake != 0); ++tick) {
        d.tick = tick;
        s.update(d, false);
        seen.push_back(s.shake);
        d.rules_phase = 2;  // only the first tick starts it
    }
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], -0.018f);
    EXPECT_EQ(seen[1], -0.018f * -0.8f);  // tick 0 was even
    EXPECT_EQ(seen[2], -0.018f * -0.8f);  // tick 1 odd: unchanged
    // The update at tick n damps when n - 1 is even, so the value changes at ticks 1, 3, 5 and so
    // on.
    EXPECT_EQ(seen[3], -0.018f * -0.8f * -0.8f);
    EXPECT_EQ(seen.back(), 0.0f);
    // Anything smaller than 0.0001 is replaced by 0. After 23 dampings 0.018 is about 0.000106 and
    // still counts; the 24th, about 0.000085, becomes 0.
    EXPECT_GE(std::fabs(seen[seen.size() - 2]), 0.0001f);
    EXPECT_FALSE(s.shake_running);
}

TEST(WeatherBlocks, InSpan) {
    // The limits lo and hi bound the block numbers, with hi itself left out.
    struct Case {
        float left, right;
        std::int32_t lo, hi;
        std::vector<std::int32_t> want;
    };
    // Block b covers 496 x b to 496 x (b + 1). In the last case 600 lies in block 1 and 2000 in
    // block 4, which starts at 1984, yet block 0 is expected as well.
    const Case cases[] = {
        {0, 496, 0, 1, {0}},
        {-100, 600, -1, 2, {-1, 0, 1}},
        {-0.4f, 496.4f, -1, 1, {0}},  // within half a pixel of the edges
        {-0.6f, 496.6f, -1, 1, {-1, 0, 1}},
        {100, 200, -2, 2, {0}},
        {600, 2000, 0, 5, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(weather_blocks_in_span(c.left, c.right, c.lo, c.hi), c.want) << c.left;
}

// A scene holding the four drop frames and the snow model on two pages.
world::WorldAssets weather_scene() {
    world::WorldAssets assets;
    TexRom rom;
    // Texture 5 starts at (16, 32) on page 0 and texture 6 at (0, 0) on page 1, so drops and snow
    // end up in different rows of the effect lists.
    rom.rects = {{5, 0, 16, 32, 63, 63}, {6, 1, 0, 0, 255, 255}};
    rom.pages = {testkit::solid_page(256, 256, 1), testkit::solid_page(256, 256, 2)};
    store_scene_pages(assets, rom);
    std::vector<Parts> models;
    // The ids are the synthetic table's four drop models. All share one quad, so a drop's texture
    // corners do not depend on its frame.
    for (std::int16_t id : {101, 102, 103, 104}) models.push_back({id, {testkit::flat_quad(5, 0, 256, 0, 0, 256)}});
    models.push_back({2270, {testkit::flat_quad(6, 0, 256, 0, 0, 256, 256, 256)}});
    build_model_map(assets, std::move(models));
    return assets;
}

TEST(WeatherDraw, WiperThenDropsThenSnowLayers) {
    const world::WorldAssets scene = weather_scene();
    effects::EffectLists out;

    WeatherOverlay off = overlay_for(5, false);
    off.draw(scene, 0, 1.0f, 0.5f, out);
    EXPECT_TRUE(out.empty());

    WeatherOverlay o = overlay_for(5, false);  // kind 0: drops and wiper 0
    // The first tick lays the wiper out at rest at 0.5 and the next two add 0.1 each, leaving 0.6
    // and 0.7 as the last two angles. A quarter of the way between them is 0.625.
    o.update(raining(250), true);
    o.update(raining(250), false);
    o.update(raining(250), false);  // sweeping up from 0.5
    o.draw(scene, 0, 1.0f, 0.25f, out);
    // Two wiper quads of six vertices, the first lit, the second black (bit 15 clear).
    ASSERT_EQ(out.colour.size(), 12u);
    // The nibbles A, B and C are 10, 11 and 12 of 15, each raised to 2.2.
    const auto lit = wiper_colour(0x8ABC);
    EXPECT_EQ(out.colour[0].colour, lit);
    EXPECT_FLOAT_EQ(lit[0], std::pow(10.0f / 15.0f, 2.2f));
    EXPECT_FLOAT_EQ(lit[2], std::pow(12.0f / 15.0f, 2.2f));
    // Vertex 6 is the first of the second quad.
    EXPECT_EQ(out.colour[6].colour, (std::array<float, 4>{0, 0, 0, 1}));
    // The wiper at a quarter of the way between the last two angles.
    const float theta = o.last_angle + 0.25f * (o.angle - o.last_angle);
    const auto q = wiper_quads(o.table, 0, theta)[0];
    // Pixels per unit across. Column 248, the middle of a 496-pixel block, maps to 0, and column
    // 496 to about 1.53.
    const float w = 348.0f / 2.1505375f;
    EXPECT_FLOAT_EQ(out.colour[0].pos[0], (q.corners[0][0] - 248.0f) / w);
    EXPECT_FLOAT_EQ(out.colour[0].pos[1], 1.0f - 2.0f * (q.corners[0][1] - 52.0f) / 348.0f);
    // Ten drops on page 0, none of them snow.
    ASSERT_GE(out.rows.size(), 1u);
    // Six vertices for each of the ten drops. Rows are indexed by texture page.
    EXPECT_EQ(out.rows[0].size(), 60u);
    // A drop's texture corners are the model's pixel rectangle / 256.
    EXPECT_FLOAT_EQ(out.rows[0][0].uv[0], 16.0f / 256.0f);
    EXPECT_FLOAT_EQ(out.rows[0][0].uv[1], 32.0f / 256.0f);

    // Snow (stage 3, kind 4): three layers on the snow model's page, in depth order.
    effects::EffectLists snow;
    WeatherOverlay s = overlay_for(3, false);
    s.update(raining(), true);
    s.update(raining(), false);  // scroll 8 -> 16
    s.draw(scene, 0, 1.0f, 0.5f, snow);
    EXPECT_EQ(snow.colour.size(), 12u) << "wiper 0 sweeps over the snow too";
    ASSERT_EQ(snow.rows.size(), 2u);
    // Three layers of one quad each, so layer k starts at vertex 6k.
    ASSERT_EQ(snow.rows[1].size(), 18u);
    const float depths[] = {1.0f - 16.0f / 32768.0f, 1.0f - 256.0f / 32768.0f, 1.0f - 512.0f / 32768.0f};
    const float v = 12.0f;  // halfway between 8 and 16
    // At v = 12 the offsets are 220, 14 and 10. fmod keeps the sign of its first argument, so 1024
    // is added to bring -36 to 988, which leaves 220.
    const float offsets[] = {std::fmod(-3 * v + 256 * 4, 256.0f), v + 2, v / 2 + 4};
    for (std::size_t layer = 0; layer < 3; ++layer) {
        const auto& first = snow.rows[1][6 * layer];
        EXPECT_FLOAT_EQ(first.pos[2], depths[layer]) << layer;
        EXPECT_FLOAT_EQ(first.uv[0], (1984 + offsets[layer]) / 256) << layer;
        EXPECT_FLOAT_EQ(first.uv[1], offsets[layer] / 256) << layer;
    }
    // In a tunnel the snow is not drawn.
    effects::EffectLists tunnel;
    s.draw(scene, 28, 1.0f, 0.5f, tunnel);
    // The wiper is still drawn in the tunnel; only the textured rows are empty.
    EXPECT_EQ(tunnel.colour.size(), 12u);
    for (const auto& row : tunnel.rows) EXPECT_TRUE(row.empty());

    // A scene without the models draws neither drops nor snow.
    effects::EffectLists bare;
    o.draw(world::WorldAssets{}, 0, 1.0f, 0.5f, bare);
    // The wiper is plain coloured quads from the table, so it needs no model.
    EXPECT_EQ(bare.colour.size(), 12u);
    for (const auto& row : bare.rows) EXPECT_TRUE(row.empty());
}

TEST(WeatherDraw, WiperShapesAgreeWithAnIndependentTranscription) {
    const WeatherTable t = overlay_for(0, false).table;
    // A fixed seed keeps the angles the same from run to run. They are also passed to the script,
    // so both sides work on the same values.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(0.2f, 2.6f);
    // The first two angles lie either side of the limit below which shape 2 is not drawn; the
    // random ones give each shape 20 more.
    std::vector<std::pair<int, float>> cases{{2, 0.34f}, {2, 0.35f}, {2, 0.9f}, {2, 1.3f}};
    for (int i = 0; i < 60; ++i) cases.push_back({i % 3, angle(random)});

    // Hexadecimal notation carries every bit of the value to the script. JSON has no such number,
    // so it is sent as a string.
    const auto hex = [](double v) { return fmt::format("\"{:a}\"", v); };
    std::string doc = "{\"table\": {";
    const std::pair<const char*, double> fields[] = {
        {"half_width", t.half_width}, {"w0_px", t.w0_px}, {"w0_py", t.w0_py}, {"w0_length", t.w0_length},
        {"w0_up", t.w0_up}, {"w0_down", t.w0_down}, {"w1_px", t.w1_px}, {"w1_py", t.w1_py},
        {"w1_a1", t.w1_a1}, {"w1_a2", t.w1_a2}, {"w1_l1", t.w1_l1}, {"w1_l2", t.w1_l2}, {"w1_l3", t.w1_l3},
        {"w1_foot_x", t.w1_foot_x}, {"w1_foot_y", t.w1_foot_y}, {"w2_px", t.w2_px}, {"w2_py", t.w2_py},
        {"w2_half_angle", t.w2_half_angle}, {"w2_radius", t.w2_radius}, {"w2_limit", t.w2_limit},
        {"w2_t1", t.w2_t1}, {"w2_t2", t.w2_t2}, {"c0", t.c0}, {"c1", t.c1}, {"c2", t.c2}};
    // Each field ends in a comma, which is valid only because colour_a always follows.
    for (const auto& [name, value] : fields) doc += fmt::format("\"{}\": {}, ", name, hex(value));
    doc += fmt::format("\"colour_a\": {}, \"colour_b\": {}}}, \"cases\": [", t.colour_a, t.colour_b);
    for (std::size_t i = 0; i < cases.size(); ++i)
        doc += fmt::format("{}[{}, {}]", i ? ", " : "", cases[i].first, hex(cases[i].second));
    doc += "]}";
    const testkit::TempDir dir;
    testkit::write_file(dir / "wipers.json", testkit::ascii(doc));
    // Starts as a failure, so the check below cannot pass unless the command reports success.
    int status = -1;
    const std::string out = testkit::run_command(
        fmt::format("/usr/bin/python3 '{}/vantrel/tests/wiper_reference.py' '{}'", VANTREL_SOURCE_DIR,
                    (dir / "wipers.json").string()),
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    // The script prints one line per case in the order they were sent, so a missing line stops the
    // test here.
    for (const auto& [shape, theta] : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        // The comparison is on text, so brackets, spaces and number formatting must match the
        // script's output exactly, and a shape that is not drawn gives [].
        std::string mine = "[";
        const auto quads = wiper_quads(t, static_cast<std::uint8_t>(shape), theta);
        for (std::size_t i = 0; i < quads.size(); ++i) {
            const auto& c = quads[i].corners;
            mine += fmt::format("{}[[[{}, {}], [{}, {}], [{}, {}], [{}, {}]], {}]", i ? ", " : "", c[0][0], c[0][1],
                                c[1][0], c[1][1], c[2][0], c[2][1], c[3][0], c[3][1], quads[i].colour);
        }
        mine += "]";
        EXPECT_EQ(mine, line) << "shape " << shape << " at " << theta;
    }
    EXPECT_TRUE(wiper_quads(t, 2, 0.34f).empty()) << "below its limit the third shape is not drawn";
}

}  // namespace
}  // namespace vantrel::weather
