// The route viewer's decisions: the position range along a route, the visibility and view
// settings it loads the scene with, the world view's planes, the split under the HUD, the
// fixed ticks under a fake clock, the keys, the HUD's test values and the debug title.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "vantrel/base/display.hpp"
#include "vantrel/modes/view/view_logic.hpp"

namespace vantrel::view {
namespace {

using namespace std::chrono_literals;

Route route_with(std::size_t first, std::size_t end, bool end_marker, std::vector<std::uint64_t> stops = {}) {
    Route r;
    Segment s;
    s.first = first;
    s.end = end;
    s.end_marker = end_marker;
    r.segments.push_back(s);
    r.stops = std::move(stops);
    return r;
}

TEST(ViewRange, LastIndexEndAndStart) {
    struct Case {
        std::size_t first, end;
        bool marker;
        std::uint64_t last;
    };
    const Case cases[] = {
        {1, 2121, true, 2121 + 1 - 23 - 2},  // the synthetic route A's main line
        {0, 100, false, 100 - 23 - 1},
        {5, 29, true, 1},                    // (29 + 1 − 23) − 6
        {5, 28, false, 0},                   // below the start: 0
        {0, 0, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(route_last_index(route_with(c.first, c.end, c.marker)), c.last) << c.end;
    EXPECT_EQ(route_last_index(Route{}), 0u);

    const Route a = route_with(1, 2121, true, {320, 1120});
    const float end = route_end_position(a);
    EXPECT_EQ(end, 2097 * 0.125f);
    EXPECT_EQ(view_start_position(a, end), 319 * 0.125f);
    EXPECT_EQ(view_start_position(route_with(1, 2121, true), end), 1.5f);  // no stops
    EXPECT_EQ(view_start_position(route_with(1, 2121, true, {0}), end), 1.5f);  // stop 0: not below 1.5
    EXPECT_EQ(clamp_view_position(-3.0f, 9.0f), 1.5f);
    EXPECT_EQ(clamp_view_position(12.0f, 9.0f), 9.0f);
    EXPECT_EQ(clamp_view_position(4.25f, 9.0f), 4.25f);
}

TEST(ViewSettings, VisibilityPackedParamsAndWorld) {
    Settings s;
    s.switches.wide_visibility = false;
    EXPECT_EQ(visibility_text(view_visibility(s, 1280, 800)), "Original");
    s.switches.wide_visibility = true;
    // A 16:10 window still builds for at least 7:3.
    const SceneVisibility wide = view_visibility(s, 1280, 800);
    ASSERT_TRUE(wide.tan_half_fov_x);
    EXPECT_EQ(*wide.tan_half_fov_x,
              world::half_fov_tangent({.x_stretch = 1.0790828f, .far = 32, .fov_tenths = 450}, 2.3333333f));
    EXPECT_EQ(visibility_text(wide), "Wide { tan_half_fov_x: " + display_float(*wide.tan_half_fov_x) + " }");
    s.switches.square_pixels = true;
    EXPECT_EQ(*view_visibility(s, 3000, 1000).tan_half_fov_x,
              world::half_fov_tangent({.x_stretch = 1.0f, .far = 32, .fov_tenths = 450}, 3.0f));
    EXPECT_EQ(visibility_text({1.0f}), "Wide { tan_half_fov_x: 1.0 }");

    Settings p;
    p.switches.max_lod = true;
    p.switches.even_track_width = false;
    p.switches.early_activation = true;
    p.switches.distance_fade = false;
    p.draw_distance = DrawDistance::Max;
    EXPECT_EQ(packed_view_params(p), 0x03'0001'0001u);

    struct Case {
        DrawDistance distance;
        float far;
    };
    const Case planes[] = {{DrawDistance::Original, 32}, {DrawDistance::X2, 64}, {DrawDistance::X3, 96},
                           {DrawDistance::Max, 128}};
    for (const Case& c : planes) {
        Settings f;
        f.draw_distance = c.distance;
        f.switches.distance_fade = true;
        const ViewWorld w = view_world(f, true);
        EXPECT_EQ(w.lens.far, c.far);
        EXPECT_EQ(w.lens.fov_tenths, 450);
        EXPECT_EQ(w.lens.x_stretch, 1.0790828f);
        ASSERT_TRUE(w.distance_fade);
        EXPECT_EQ(w.distance_fade->second, c.far - 32.0f + 24.390451f);
        EXPECT_EQ(w.distance_fade->first, c.far - 32.0f + 24.390451f - c.far / 4.0f);
        EXPECT_TRUE(w.fog);
        f.switches.distance_fade = false;
        f.switches.square_pixels = true;
        EXPECT_FALSE(view_world(f, false).distance_fade);
        EXPECT_EQ(view_world(f, false).lens.x_stretch, 1.0f);
    }
}

TEST(ViewSettings, HorizonFractionAndAspect) {
    EXPECT_EQ(horizon_fraction(std::nullopt, 1280, 800), 0.13f);
    // A 640 × 480 canvas fitted at the window's height: the row 13 % down it.
    EXPECT_FLOAT_EQ(horizon_fraction(HudCanvas{1, 0, UiScaling::Smooth}, 1280, 960), 0.13f);
    // Integer scaling in a taller window: a 480-row canvas centred, 240 rows above it.
    EXPECT_FLOAT_EQ(horizon_fraction(HudCanvas{1, 0, UiScaling::Integer}, 640, 960), (480 * 0.13f + 240) / 960);
    EXPECT_FLOAT_EQ(horizon_fraction(HudCanvas{0, 0, UiScaling::Smooth}, 1280, 960), 0.13f);  // multiple 0 as 1
    EXPECT_EQ(horizon_fraction(HudCanvas{1, 0, UiScaling::Smooth}, 640, 0), 0.0f);  // no rows: no division by 0
    EXPECT_EQ(view_aspect(0.0f, 1280, 800), 1.6f);
    EXPECT_EQ(view_aspect(1.0f, 1280, 800), 1280.0f);  // at least one row
    EXPECT_EQ(view_aspect(0.5f, 1000, 500), 4.0f);
    EXPECT_EQ(view_track_pos(89.875f), (ViewTrackPos{719, 0.0f}));
    EXPECT_EQ(view_track_pos(1.53125f), (ViewTrackPos{12, 0.03125f}));
    EXPECT_EQ(view_track_pos(-2.0f).index, 0u);
    EXPECT_EQ(view_track_pos(std::numeric_limits<float>::infinity()).index, std::numeric_limits<std::uint64_t>::max());
}

TEST(ViewMotion, TicksFromACappedAccumulator) {
    ViewMotion m(10.0f, 100.0f, 80.0f);
    int ticks = 0;
    const auto count = [&] { ++ticks; };
    EXPECT_EQ(m.frame(32ms, count), 0u);
    EXPECT_EQ(m.frame(1ms, count), 1u);  // 33 ms: one tick, not 1/30 s
    EXPECT_FLOAT_EQ(m.position(), 10.074f);
    EXPECT_EQ(m.previous(), 10.0f);
    // A one-second stall counts as 250 ms: seven ticks and 19 ms left over.
    EXPECT_EQ(m.frame(1s, count), 7u);
    EXPECT_EQ(m.accumulator(), 19ms);
    EXPECT_EQ(m.frame(20ms, count), 1u);  // eight in all from the stall
    EXPECT_EQ(ticks, 9);
    // Between the last two tick positions by the accumulator's share of a tick.
    const float mid = m.previous() + (m.position() - m.previous()) * static_cast<float>(6e6 / 1e9 / 0.033);
    EXPECT_FLOAT_EQ(m.camera(true), mid);
    EXPECT_EQ(m.camera(false), m.position());

    // At the end the position stays there.
    ViewMotion e(99.99f, 100.0f, 80.0f);
    e.frame(250ms, [] {});
    EXPECT_EQ(e.position(), 100.0f);
    // Paused: the ticks run, the position holds.
    ViewMotion p(10.0f, 100.0f, 80.0f);
    p.press(ViewKey::Pause, true);
    EXPECT_EQ(p.frame(100ms, [] {}), 3u);
    EXPECT_EQ(p.position(), 10.0f);
}

TEST(ViewMotion, Keys) {
    ViewMotion m(5.0f, 50.0f, 5.0f);
    m.press(ViewKey::Slower, true);
    EXPECT_EQ(m.speed(), 0.0f);  // not −5
    for (int i = 0; i < 30; ++i) m.press(ViewKey::Faster, true);
    EXPECT_EQ(m.speed(), 300.0f);
    m.press(ViewKey::Back, true);
    EXPECT_EQ(m.position(), 1.5f);
    EXPECT_EQ(m.previous(), 1.5f);  // no glide
    m.press(ViewKey::On, true);
    EXPECT_EQ(m.position(), 11.5f);
    for (int i = 0; i < 5; ++i) m.press(ViewKey::On, true);
    EXPECT_EQ(m.position(), 50.0f);
    EXPECT_EQ(m.previous(), 50.0f);
    m.press(ViewKey::TrackLines, false);
    EXPECT_TRUE(m.track_lines());
    m.press(ViewKey::Fog, false);  // without graphics: nothing
    EXPECT_FALSE(m.fog());
    m.press(ViewKey::Fog, true);
    EXPECT_TRUE(m.fog());
    EXPECT_FALSE(m.press(ViewKey::Pause, true));
    EXPECT_TRUE(m.paused());
    EXPECT_TRUE(m.press(ViewKey::Leave, true));
}

TEST(ViewHudInputs, CountDownAndPause) {
    ViewHudInputs in;
    tick_hud_inputs(in, 108.0f);  // 1 m a tick
    EXPECT_EQ(in.remaining, 1233.5f);
    EXPECT_EQ(in.remaining_r, 1234);  // rounded half away from zero
    EXPECT_EQ(in.clock, 1'134'001);
    EXPECT_EQ(in.ticks, 1u);
    EXPECT_EQ(in.power, 3);
    EXPECT_EQ(in.brake, 0);
    EXPECT_EQ(in.speed, 108.0f);
    pause_hud_inputs(in, 0.0f);
    EXPECT_EQ(in.clock, 1'134'001);  // only the counter runs
    EXPECT_EQ(in.ticks, 2u);
    EXPECT_EQ(in.power, 0);
    EXPECT_EQ(in.brake, 9);
    EXPECT_EQ(in.remaining, 1233.5f);
    ViewHudInputs far;
    tick_hud_inputs(far, -1e12f);
    EXPECT_EQ(far.remaining_r, std::numeric_limits<std::int32_t>::max());
    tick_hud_inputs(far, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(far.remaining_r, 0);
}

TEST(ViewTitle, Figures) {
    TitleFigures f{120, 2s, 41'240'000ns, 1'234'567ns, 3456, 89.875f, 80.0f, false};
    EXPECT_EQ(view_title("SYNTH_A.COM", f),
              "vantrel view SYNTH_A.COM | 60 fps, worst 41.2 ms (compose 1.23 ms) | 3456 tris | 0.90 km at 80 km/h");
    f.paused = true;
    f.speed = 12.5f;
    EXPECT_TRUE(view_title("r", f).ends_with("at 12.5 km/h (paused)"));
}

}  // namespace
}  // namespace vantrel::view
