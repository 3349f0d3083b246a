// A run's frames without a window: the frame clock on the refresh grid and its tick debt, the
// refresh log, the statistics title and the frame-trace names, the geometry of the cab world,
// the keys and focus the run watches, the shot's side files, and the play command's save.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "run_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/play/key_scan_codes.hpp"
#include "vantrel/modes/command/play_command.hpp"
#include "vantrel/play/run_frame.hpp"
#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/play/opening.hpp"

namespace vantrel::play {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration;
using std::chrono::nanoseconds;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr double kSixty = 1.0 / 60.0;

TEST(FrameClock, SnapsFrameTimesToTheRefreshGridKeepingATenth) {
    struct Case {
        double t, h, want;
    };
    const Case cases[] = {
        {1.0, 1.0 + kSixty + 0.001, 1.0 + kSixty + 0.0001},   // 1 ms late: a tenth kept
        {1.0, 1.0 + 2 * kSixty - 0.003, 1.0 + 2 * kSixty - 0.0003},  // two periods, 3 ms early
        {1.0, 1.0 + kSixty * 1.4, 1.0 + kSixty + kSixty * 0.04},      // nearest is one period
        // Closer to the previous frame than half a period: more than half a period off the
        // one period assumed at least, so taken as measured.
        {1.0, 1.002, 1.002},
    };
    for (const Case& c : cases) EXPECT_NEAR(snap_frame_time(c.h, c.t, kSixty), c.want, 1e-12) << c.h;
}

TEST(FrameClock, DebtGrowsByTheCappedFrameTimeAndRunsWholeTicks) {
    std::optional<double> last;
    EXPECT_EQ(advance_frame_time(last, 5.0, std::nullopt, true), 0ns);  // the first frame adds nothing
    EXPECT_EQ(last, 5.0);
    EXPECT_EQ(advance_frame_time(last, 5.3, std::nullopt, true), 250ms);  // 300 ms: only 250
    EXPECT_EQ(advance_frame_time(last, 7.0, std::nullopt, true), 250ms);  // whole seconds too
    last = std::nan("");
    EXPECT_EQ(advance_frame_time(last, 8.0, std::nullopt, true), 250ms);  // no number: the new time
    EXPECT_EQ(last, 8.0);
    // Snapped only with the switch and a period.
    last = 0.0;
    const auto p = duration<double>(kSixty);
    const nanoseconds snapped = advance_frame_time(last, kSixty + 0.001, p, true);
    EXPECT_NEAR(static_cast<double>(snapped.count()), (kSixty + 0.0001) * 1e9, 2.0);
    last = 0.0;
    EXPECT_NEAR(static_cast<double>(advance_frame_time(last, kSixty + 0.001, p, false).count()),
                (kSixty + 0.001) * 1e9, 2.0);

    FrameClock clock;
    clock.tick_accumulator = 100ms;
    int ticks = 0;
    while (clock.take_tick()) ++ticks;
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.tick_accumulator, 1ms);
}

TEST(FrameClock, RefreshIsReadOnTheFirstFrameAfterEachSampleAndEvery120Frames) {
    const FrameInstant base{};
    FrameClock clock;
    clock.restart(base);
    clock.snap_to_refresh = true;
    int queries = 0;
    std::optional<std::uint32_t> answer = 1000;  // 1 Hz
    const RefreshQuery query = [&] {
        ++queries;
        return answer;
    };
    std::string lines;
    const auto say = [&](const std::string& line) { lines += line; };

    FrameInstant now = base;
    clock.begin(now, &query, say);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(lines, "display refresh 1.00 Hz (pacing on its grid with vsync)\n");
    for (int i = 1; i < 120; ++i) clock.begin(now += 1ms, &query, say);
    EXPECT_EQ(queries, 1);
    clock.begin(now += 1ms, &query, say);  // the 121st frame: counter 120
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(lines, "display refresh 1.00 Hz (pacing on its grid with vsync)\n");  // unchanged: no line

    // A sample sets the counter back: the next frame reads again, and the loss is logged.
    ASSERT_TRUE(clock.sample(now += 500ms));
    answer = std::nullopt;
    clock.begin(now += 1ms, &query, say);
    EXPECT_EQ(queries, 3);
    EXPECT_TRUE(lines.ends_with("display refresh 0.00 Hz (pacing on its grid with vsync)\n")) << lines;
    EXPECT_FALSE(clock.display_refresh.period);
    ASSERT_TRUE(clock.sample(now += 500ms));
    clock.begin(now += 1ms, &query, say);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);  // still unavailable: nothing

    // Headless: never queried, unavailable, no line.
    FrameClock headless;
    headless.restart(base);
    for (int i = 0; i < 300; ++i) headless.begin(base + i * 1ms, nullptr, say);
    EXPECT_TRUE(headless.display_refresh.read);
    EXPECT_FALSE(headless.display_refresh.period);
    EXPECT_EQ(headless.frames_since_sample, 300u);
}

TEST(FrameClock, RefreshLinesAndPeriods) {
    EXPECT_FALSE(refresh_period(std::nullopt));
    EXPECT_FALSE(refresh_period(0));
    EXPECT_DOUBLE_EQ(refresh_period(60000)->count(), 1.0 / 60.0);
    const DisplayRefresh never{};
    const DisplayRefresh gone{true, std::nullopt};
    const DisplayRefresh sixty{true, duration<double>(1.0 / 60.0)};
    EXPECT_EQ(refresh_change_line(never, duration<double>(1.0 / 59.94)),
              "display refresh 59.94 Hz (pacing on its grid with vsync)\n");
    EXPECT_EQ(refresh_change_line(gone, duration<double>(1.0 / 60.0)),
              "display refresh 60.00 Hz (pacing on its grid with vsync)\n");
    EXPECT_FALSE(refresh_change_line(sixty, duration<double>(1.0 / 60.0)));
    EXPECT_FALSE(refresh_change_line(never, std::nullopt));
    EXPECT_FALSE(refresh_change_line(gone, std::nullopt));
}

TEST(FrameClock, SampleGivesFramesASecondAndTheWorstInterval) {
    const FrameInstant base{};
    FrameClock clock;
    clock.restart(base);
    FrameInstant now = base;
    for (int i = 0; i < 30; ++i) clock.begin(now += (i == 7 ? 40ms : 16ms), nullptr, {});
    EXPECT_FALSE(clock.sample(base + 499ms));
    const auto s = clock.sample(base + 500ms);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fps, 60.0f);
    EXPECT_EQ(s->worst_ms, 40.0f);
    EXPECT_EQ(clock.frames_since_sample, 0u);
    EXPECT_EQ(clock.worst_interval, 0ns);
}

TEST(RunFrame, TitleAndScreenNames) {
    TitleItems t;
    t.phase = engine::DrivePhase::Driving;
    t.speed_ms = 10.0f;
    t.next_station = "Kita";
    t.metres = -12;
    t.fps = 60.0f;
    t.worst_ms = 16.66f;
    t.triangles = 1234;
    t.draws = 3;
    EXPECT_EQ(run_title(t), "vantrel play | Driving | 36.0 km/h | next Kita | -12 m | 60 fps, worst 16.7 ms | 1234 tris, 3 draws");
    t.phase = engine::DrivePhase::PreDeparture;
    t.paused = true;
    t.next_station.reset();
    t.fps = 59.5f;
    EXPECT_EQ(run_title(t),
              "vantrel play | PreDeparture (paused) | 36.0 km/h | next ? | -12 m | 59.5 fps, worst 16.7 ms | 1234 tris, 3 draws");

    // First match wins, in this order.
    const ScreenFacts all{true, true, true, true, true, true, true, true};
    const std::string_view names[] = {"demo", "ending", "opening", "intro", "pause", "result", "report", "coupling"};
    ScreenFacts f = all;
    bool* flags[] = {&f.demo, &f.ending, &f.opening, &f.intro, &f.paused, &f.result_world, &f.report, &f.coupling};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(frame_screen_name(f), names[i]);
        *flags[i] = false;
    }
    EXPECT_EQ(frame_screen_name(f), "drive");
}

TEST(RunFrame, GeometryOfTheCabWorld) {
    // The design space's centre column and its top line land on x 0 and y 1.
    const float aspect = 1.6f;
    const float half = 348.0f * aspect / 2.1505375f;
    const QuadPoints q = map_design_quad({{{248, 52}, {248 + half, 52}, {248 + half, 400}, {248 - half, 226}}}, aspect);
    EXPECT_FLOAT_EQ(q[0][0], 0.0f);
    EXPECT_FLOAT_EQ(q[0][1], 1.0f);
    EXPECT_FLOAT_EQ(q[1][0], 1.0f);
    EXPECT_FLOAT_EQ(q[2][1], -1.0f);
    EXPECT_FLOAT_EQ(q[3][0], -1.0f);
    EXPECT_FLOAT_EQ(q[3][1], 0.0f);

    // 1280 × 800 with the 640 × 480 canvas: fitted at the window's height.
    const world::ViewportRect fit = fit_canvas(1280, 800, 1, 0, false);
    EXPECT_FLOAT_EQ(top_band(fit, 800), (fit.height * 0.13f + fit.y) / 800.0f);
    EXPECT_FLOAT_EQ(top_band({0, 0, 100, 100}, 0), 1.0f);  // a zero height counts as 1, clamped
    const world::ViewportRect four = four_by_three({10, 20, 1200, 600});
    EXPECT_FLOAT_EQ(four.width, 800.0f);
    EXPECT_FLOAT_EQ(four.x, 210.0f);
    EXPECT_FLOAT_EQ(world_aspect(1280, 800, 0.2f), 2.0f);
    EXPECT_FLOAT_EQ(world_aspect(5, 0, 0.5f), 5.0f);

    const float distances[] = {32, 64, 96, 128};
    for (std::uint8_t s = 0; s < 4; ++s) {
        const float d = draw_distance(s);
        EXPECT_EQ(d, distances[s]);
        const auto [start, end] = distance_fade(d);
        EXPECT_NEAR(start, 0.75f * d - 7.609549f, 1e-4f);
        EXPECT_NEAR(end, d - 7.609549f, 1e-4f);
    }

    // The boxed view: scaled by H / 480 and centred; its own aspect over 1.2503053.
    const world::WorldView v = projected_view({100, 60, 320, 240}, 1280, 960, 300, false);
    EXPECT_FLOAT_EQ(v.x, 200.0f + 0.0f);
    EXPECT_FLOAT_EQ(v.width, 640.0f);
    EXPECT_FLOAT_EQ(v.lens.x_stretch, (640.0f / 480.0f) / 1.2503053f);
    EXPECT_EQ(v.lens.far, 32.0f);
    EXPECT_EQ(v.lens.fov_tenths, 300);
    EXPECT_EQ(projected_view({0, 0, 320, 240}, 1600, 960, 450, true).x, 160.0f);
    EXPECT_EQ(projected_view({0, 0, 320, 240}, 1600, 960, 450, true).lens.x_stretch, 1.0f);

    // Blended halfway between two positions, in eighths of a point.
    const TrackPos b = blend_position({100, 0.0f}, {102, 0.0625f}, 0.5f);
    EXPECT_EQ(b.engine_index, 101u);
    EXPECT_FLOAT_EQ(b.t, 0.03125f);
    EXPECT_EQ(blend_position({0, 0.0f}, {8, 0.0f}, -1.0f).engine_index, 0u);  // saturated at 0
}

TEST(RunFrame, KeyTableHoldsTheDirectInputNumbers) {
    struct Case {
        platform::KeyCode key;
        std::optional<std::uint8_t> index;
    };
    using K = platform::KeyCode;
    const Case cases[] = {{K::Escape, 1},     {K::Digit1, 2},      {K::Digit5, 6},    {K::KeyR, 19},
                          {K::Enter, 28},     {K::KeyA, 30},       {K::ShiftLeft, 42}, {K::KeyZ, 44},
                          {K::ShiftRight, 54}, {K::Space, 57},     {K::Numpad7, 71},  {K::Numpad6, 77},
                          {K::Numpad3, 81},   {K::Numpad0, 82},    {K::NumpadEnter, 156}, {K::ArrowUp, 200},
                          {K::ArrowLeft, 203}, {K::ArrowRight, 205}, {K::ArrowDown, 208}, {K::Digit6, std::nullopt},
                          {K::F12, std::nullopt}, {K::Unidentified, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(key_scan_code(c.key), c.index) << key_code_name(c.key);
    // The script keys are the same numbers under their names.
    for (const KeyScanCode& k : kKeyScanCodes) EXPECT_TRUE(script::key_name(k.index)) << int(k.index);
}

std::unique_ptr<Run> start_run(const test::Game& g, RunSetup setup = test::setup_for()) {
    CaptureStderr();
    auto run = Run::start(g.resources(), std::move(setup), test::quick_scene());
    const std::string err = GetCapturedStderr();
    if (!run) {
        ADD_FAILURE() << run.error().error.short_form() << "\n" << err;
        return nullptr;
    }
    return std::move(*run);
}

platform::WindowEvent key(platform::KeyCode code, platform::ElementState state) {
    return {platform::WindowEvent::Keyboard{{code, {}, state, false}}};
}

TEST(RunFrame, KeysFocusAndResizeOfTheRunsWindow) {
    const test::Game g;
    auto run = start_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.on_window_event(key(platform::KeyCode::NumpadEnter, platform::ElementState::Pressed));
    r.on_window_event(key(platform::KeyCode::F5, platform::ElementState::Pressed));
    EXPECT_EQ(r.keys_held[156], 1);
    EXPECT_EQ(std::count(r.keys_held.begin(), r.keys_held.end(), 1), 1);
    r.on_window_event(key(platform::KeyCode::NumpadEnter, platform::ElementState::Released));
    EXPECT_EQ(r.keys_held[156], 0);

    // Pressed and released before the run reads its keys: read once as pressed.
    r.on_window_event(key(platform::KeyCode::Enter, platform::ElementState::Pressed));
    r.on_window_event(key(platform::KeyCode::Enter, platform::ElementState::Released));
    const input::Controls tapped = r.poll_input();
    EXPECT_NE(tapped.pressed, 0u);
    EXPECT_EQ(tapped.confirm_pressed, 1);
    const input::Controls after = r.poll_input();
    EXPECT_EQ(after.pressed, 0u);
    EXPECT_EQ(after.held, 0u);

    r.on_window_event(key(platform::KeyCode::Space, platform::ElementState::Pressed));
    r.rumble_pulse = {1.0f, 0.5f, 10};
    r.rumble_output = {1.0f, 0.5f};
    r.on_window_event({platform::WindowEvent::Focused{false}});
    EXPECT_EQ(std::count(r.keys_held.begin(), r.keys_held.end(), 0), 256);
    EXPECT_FALSE(r.focused);
    EXPECT_EQ(r.rumble_pulse.hold, 0u);
    EXPECT_EQ(r.rumble_output.strong, 0.0f);
    r.on_window_event({platform::WindowEvent::Focused{true}});
    EXPECT_TRUE(r.focused);
    // Headless: a resize has no surface to configure.
    r.on_window_event({platform::WindowEvent::Resized{{0, 600}}});
}

TEST(RunFrame, HeadlessFramesRunTheDueTicksAndDrawNothing) {
    const test::Game g;
    RunSetup setup = test::setup_for();
    setup.settings.switches.interpolate = false;
    auto run = start_run(g, setup);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    FrameInstant now = r.frame_clock.frame_base;
    int queries = 0;
    FrameHost host;
    host.now = [&] { return now; };
    host.refresh = [&] {
        ++queries;
        return std::optional<std::uint32_t>(60000);
    };
    std::string said;
    host.say = [&](const std::string& line) { said += line; };

    CaptureStderr();
    ASSERT_TRUE(r.frame(host));  // the first frame adds no time
    EXPECT_EQ(r.play_tick, 0u);
    now += 100ms;
    ASSERT_TRUE(r.frame(host));
    EXPECT_EQ(r.play_tick, 3u);
    EXPECT_EQ(r.frame_clock.tick_accumulator, 1ms);
    now += 300ms;
    ASSERT_TRUE(r.frame(host));
    EXPECT_EQ(r.play_tick, 10u);  // 251 ms: seven more, 20 ms left
    GetCapturedStderr();
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(said, "");
    EXPECT_EQ(r.band, 0.13f);
    EXPECT_EQ(r.frame_alpha, 1.0f);
    EXPECT_EQ(r.needle_alpha, 1.0f);
    EXPECT_EQ(r.frame_position, r.drive->pos);  // the last tick's position
    EXPECT_EQ(r.frame_clock.frames_since_sample, 3u);  // no sample headless

    // Once the run is over no tick runs.
    r.run_over = true;
    now += 200ms;
    ASSERT_TRUE(r.frame(host));
    EXPECT_EQ(r.play_tick, 10u);
}

TEST(RunFrame, TheRunsModesGiveTheirSpecialViews) {
    const test::Game g;
    auto run = start_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    ASSERT_TRUE(r.special_views);
    RunSpecialViews& views = *r.special_views;
    const engine::Drive& d = *r.drive;
    world::FrameGeometry geometry;
    effects::EffectLists fx;
    fx.colour.resize(6);
    const auto draw = [&] { return views.draw_world(d, geometry, fx, 16.0f / 9.0f, 1.0f); };
    const auto vertices = [](const effects::EffectLists& lists) { return lists.colour.size(); };

    // Driving: no special view, the lists left alone.
    EXPECT_FALSE(views.opening_active() || views.intro_active() || views.ending_active());
    EXPECT_EQ(draw().kind, SpecialView::Kind::None);
    EXPECT_EQ(vertices(fx), 6u);
    EXPECT_EQ(r.screen_name(), "drive");
    effects::EffectLists cab;
    r.push_cab_effects(cab, 1.5f, 1.0f, 16.0f / 9.0f);
    const std::size_t cab_vertices = vertices(cab);

    // The opening: its empty first view, its boxed view, and its scene 4 left to the cab world
    // with the frame border.
    r.opening = OpeningState{};
    EXPECT_TRUE(views.opening_active());
    EXPECT_EQ(r.screen_name(), "opening");
    SpecialView v = draw();
    EXPECT_EQ(v.kind, SpecialView::Kind::Camera);
    EXPECT_TRUE(v.full_screen);
    EXPECT_EQ(v.fov_tenths, 450);
    EXPECT_TRUE(fx.empty());
    r.opening->letterbox = true;
    v = draw();
    EXPECT_EQ(v.kind, SpecialView::Kind::Projected);
    EXPECT_EQ(v.rect, (std::array<float, 4>{96, 56, 496, 400}));
    EXPECT_EQ(v.camera.eye[2], -2.488f);
    r.opening->scene = 4;
    EXPECT_EQ(views.opening_scene(), std::optional<std::uint8_t>(4));
    fx.colour.resize(6);
    EXPECT_EQ(draw().kind, SpecialView::Kind::None);
    EXPECT_EQ(vertices(fx), 6u);
    effects::EffectLists bordered;
    r.push_cab_effects(bordered, 1.5f, 1.0f, 16.0f / 9.0f);
    EXPECT_EQ(vertices(bordered), cab_vertices + 4 * 6);
    effects::EffectLists shot_lists;  // a shot's cab world has no border
    r.push_cab_effects(shot_lists, 1.5f, 1.0f, std::nullopt);
    EXPECT_EQ(vertices(shot_lists), cab_vertices);
    r.opening.reset();

    // The stage intro names the frames only.
    r.intro = StageIntroState{};
    EXPECT_TRUE(views.intro_active());
    EXPECT_EQ(r.screen_name(), "intro");
    EXPECT_EQ(draw().kind, SpecialView::Kind::None);
    r.intro.reset();

    // The ending: no mask quad, its two bands instead; the full one lowers the camera.
    r.ending = EndingState{};
    EXPECT_TRUE(views.ending_active());
    EXPECT_FALSE(views.full_ending());
    r.ending->kind = 1;
    EXPECT_TRUE(views.full_ending());
    EXPECT_EQ(r.screen_name(), "ending");
    effects::EffectLists ending;
    r.push_cab_effects(ending, 1.5f, 1.0f, 16.0f / 9.0f);
    EXPECT_EQ(vertices(ending), cab_vertices - 6 + 2 * 6);
    r.ending.reset();

    // The bonus game: its camera below the band.
    r.drive->mode = engine::BonusState::make(r.drive->rules.tables.bonus.camera_keys);
    v = draw();
    EXPECT_EQ(v.kind, SpecialView::Kind::Camera);
    EXPECT_FALSE(v.full_screen);
    EXPECT_EQ(v.fov_tenths, 450);
    const engine::CameraPose pose = engine::Bonus::camera_pose(*r.drive->mode);
    EXPECT_EQ(v.camera.eye[0], pose.eye.x);
    EXPECT_EQ(v.camera.target[2], pose.target.z);
}

TEST(RunFrame, TheStationResultShowsTheReplayOfTheStopWhileItsScreenIsUp) {
    const test::Game g;
    auto run = start_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    front::PostRunView view = post_run_view(*r.drive, 2);
    view.phase = front::drive_phase::arrived;
    view.result_delay = 0;
    front::SoundCodes sounds;
    for (int i = 0; i < 4; ++i) r.post_run->step(view, {}, sounds);
    ASSERT_EQ(r.flow_state(), 4) << "the station result is up";
    for (int i = 0; i < 8; ++i) r.drive->rules.stop_replay.record(10.0f - static_cast<float>(i));
    // Scenery sets put in by the caller, each with a piece of its own.
    screens::PieceSetList sets(22);
    for (std::size_t k = 0; k < sets.size(); ++k) sets[k].push_back({{static_cast<std::uint32_t>(100 + k)}, 0, 1.0f});
    r.stage_data->result_scenery = sets;

    // Its first two ticks show no world; from its set-up on, the replay.
    r.update_world_view();
    EXPECT_EQ(r.world_view, world_view::still);
    EXPECT_FALSE(r.result_view);
    r.post_run->step(view, {}, sounds);
    r.post_run->step(view, {}, sounds);
    r.update_world_view();
    EXPECT_EQ(r.world_view, world_view::station_result);
    ASSERT_TRUE(r.result_view);
    const screens::ResultReplay first = *r.result_view;
    EXPECT_EQ(first.position, 0u);
    EXPECT_EQ(first.tables.table_b, r.stage_data->result_camera.table_b);
    EXPECT_EQ(first.scenery, sets[first.set]);
    EXPECT_FALSE(first.samples.empty());
    r.post_run->step(view, {}, sounds);
    r.update_world_view();
    ASSERT_TRUE(r.result_view);
    EXPECT_EQ(r.result_view->previous, first.current) << "moved on one sample";

    // When the screen has gone the replay goes with it.
    r.post_run->reset();
    r.update_world_view();
    EXPECT_EQ(r.world_view, world_view::cab);
    EXPECT_FALSE(r.result_view);

    // The view number is the next station's record value.
    r.drive->rules.timetable.resize(std::max<std::size_t>(r.drive->rules.timetable.size(), 2));
    r.drive->rules.station_index = 0;
    r.drive->rules.timetable[1].values[4] = 12;
    EXPECT_EQ(result_replay_inputs(*r.drive).view, 12u);
    r.drive->rules.timetable[1].values[4] = -3;
    EXPECT_EQ(result_replay_inputs(*r.drive).view, 0u);
    r.drive->rules.station_index = static_cast<std::uint64_t>(r.drive->rules.timetable.size());
    EXPECT_EQ(result_replay_inputs(*r.drive).view, 0u);
}

// Standing at a station before its result starts, the cab world goes after three ticks.
TEST(RunFrame, TheLastTicksBeforeAStationsResultShowNoWorld) {
    const test::Game g;
    auto run = start_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    front::PostRunView view = post_run_view(*r.drive, 2);
    view.phase = front::drive_phase::arrived;
    view.result_delay = 100;
    front::SoundCodes sounds;
    for (const auto& [ticks, shown] : {std::pair{0, world_view::cab}, std::pair{3, world_view::cab},
                                      std::pair{4, world_view::still}, std::pair{30, world_view::still}}) {
        r.post_run->reset();
        for (int i = 0; i < ticks; ++i) r.post_run->step(view, {}, sounds);
        ASSERT_EQ(r.flow_state(), 2);
        r.update_world_view();
        EXPECT_EQ(r.world_view, shown) << ticks;
        EXPECT_FALSE(r.result_view);
    }
}

// A real first stop: the cab world up to the arrival and for its first three ticks, none in
// the last ticks before the result and the result's first two, the replay while the result is
// up, none on the tick after it, and the cab world again on the next leg.
TEST(RunFrame, TheWorldsOfAStopFromTheArrivalToTheNextLeg) {
    const test::Game g(test::drivable_game());
    auto run = start_run(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    std::string seen;  // the world of each tick, a run of ticks kept once
    int after = -1;    // ticks since the run left station 0
    CaptureStderr();
    for (int i = 0; i < 9000 && after < 60; ++i) {
        const engine::DriveInput d = testkit::test_driver(*r.drive);
        r.drive_input = engine::DriveInput::make(0, 0, 0, d.power_notch(), d.brake_notch());
        ASSERT_TRUE(r.tick());
        const char c = r.world_view == world_view::cab ? 'c' : r.world_view == world_view::still ? 's' : 'r';
        if (seen.empty() || seen.back() != c) seen += c;
        if (after >= 0 || r.drive->rules.station_index >= 1) ++after;
    }
    GetCapturedStderr();
    EXPECT_EQ(after, 60);
    EXPECT_EQ(seen, "csrsc");
}

TEST(RunShot, SideFilesAndTheLayerSwitch) {
    EXPECT_EQ(shot_side_path("shot.ppm", "world.ppm"), std::filesystem::path("shot.world.ppm"));
    EXPECT_EQ(shot_side_path("out/shot.ppm", "layer.txt"), std::filesystem::path("out/shot.layer.txt"));
    EXPECT_EQ(shot_side_path("P", "world.ppm"), std::filesystem::path("P.world.ppm"));
    EXPECT_EQ(shot_side_path("a.b/P", "layer.txt"), std::filesystem::path("a.b/P.layer.txt"));
    struct Case {
        const char* value;
        bool wanted;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"00", true}, {"1", true}, {"", true}, {"\xff\xfe", true}};
    for (const Case& c : cases) EXPECT_EQ(shot_layer_wanted(c.value), c.wanted) << (c.value ? c.value : "unset");
}

TEST(PlayCommand, SaveFromAFileIsPaddedOrCutAndNeverWritten) {
    const test::Game g;
    const testkit::Bytes exe = g.game.exe_bytes();
    const PeImage image = *PeImage::parse(exe);
    const SaveImage factory = *default_save_image(image);
    const testkit::TempDir dir;
    const auto file = [&](std::vector<std::uint8_t> bytes) {
        const auto p = dir.path() / "save.bin";
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
        return p;
    };
    std::vector<std::uint8_t> short_file(factory.begin(), factory.begin() + 10);
    short_file[9] = 0xAB;
    auto s = load_save_for_run(image, dir.path() / "home.dat", file(short_file));
    ASSERT_TRUE(s) << s.error().short_form();
    EXPECT_EQ(s->image[9], 0xAB);
    EXPECT_TRUE(std::all_of(s->image.begin() + 10, s->image.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_FALSE(s->eeprom_path);

    std::vector<std::uint8_t> long_file(factory.begin(), factory.end());
    long_file[857] = 0x5A;
    long_file.resize(900, 0xCC);
    s = load_save_for_run(image, std::nullopt, file(long_file));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->image[857], 0x5A);

    std::vector<std::uint8_t> foreign(factory.begin(), factory.end());
    foreign[0] ^= 0xFF;
    foreign[5] = 0x77;
    s = load_save_for_run(image, std::nullopt, file(foreign));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->image, factory);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "save.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home.dat"));

    const auto missing = load_save_for_run(image, std::nullopt, dir.path() / "none.bin");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().short_form().find("none.bin"), std::string::npos) << missing.error().short_form();
}

TEST(PlayCommand, ADeferredErrorWinsOverTheSaves) {
    EXPECT_TRUE(play_window_outcome(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(play_window_outcome(Error("GPU init"), Error("loop"), Error("writing the save")).error().short_form(),
              "GPU init");
    EXPECT_EQ(play_window_outcome(std::nullopt, Error("loop"), Error("writing the save")).error().short_form(), "loop");
    EXPECT_EQ(play_window_outcome(std::nullopt, std::nullopt, Error("writing the save")).error().short_form(),
              "writing the save");
}

TEST(PlayCommand, DifficultyFromTheSaveOrTheKeptReplay) {
    Save save = unpack_save(SaveImage{}, std::nullopt);
    save.image[7] = 0xC0;
    EXPECT_EQ(play_difficulty(save, false, 3), 3u);
    EXPECT_EQ(play_difficulty(save, true, 3), 3u);  // no kept replay: the save's
    KeptReplay kept;
    kept.stage = 20;
    kept.kept = true;
    save.replays.keep(1, kept);
    EXPECT_EQ(play_difficulty(save, true, 20), 1u);
    EXPECT_EQ(play_difficulty(save, true, 3), 3u);
    EXPECT_EQ(play_difficulty(save, false, 20), 3u);
}

}  // namespace
}  // namespace vantrel::play
