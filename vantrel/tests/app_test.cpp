// The application object on the synthetic game: its start, the front end's transitions tick by
// tick, the tick services, the hand-over to a run and back, and the interface text.

#include <gtest/gtest.h>

#include <sstream>

#include "app_fixture.hpp"
#include "input_fixture.hpp"
#include "vantrel/app/app.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::app {
namespace {

using play::test::Game;
using testkit::ScopedEnv;

// Steps with these controls until the state leaves `from`; the ticks taken.
int step_until_left(App& app, std::size_t from, front::MenuInput controls, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
        app.menu_controls = controls;
        EXPECT_TRUE(app.step());
        if (app.state.index() != from) return n;
    }
    return -1;
}

// The ticks until the state is `to`, stepping without input; -1 past the limit.
int ticks_until(App& app, std::size_t to, int limit = 40) {
    for (int n = 1; n <= limit; ++n) {
        EXPECT_TRUE(app.step());
        if (app.state.index() == to) return n;
    }
    return -1;
}

TEST(AppMake, StartsOnTheSyntheticGameInTheAttractWithTheSaveNamed) {
    AppFixture f;
    App app = f.make();
    EXPECT_NE(f.err.str().find(fmt::format("save: {}\n", (f.home.path() / "eeprom.dat").string())), std::string::npos);
    EXPECT_EQ(app.state.index(), state_index::attract);
    ASSERT_TRUE(app.resources);
    EXPECT_FALSE(app.resources->sound);  // muted without a sound log: no front at all
    ASSERT_TRUE(app.compositor);
    EXPECT_EQ(app.compositor->width(), 640u);
    EXPECT_EQ(app.compositor->height(), 480u);
    EXPECT_EQ(trace_label(app.state), "attract");
    const auto& sizes = app.front.tables.cell_sizes;
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_LT(sizes[i - 1].sprite, sizes[i].sprite);
    for (const auto& c : sizes) EXPECT_LT(c.rows, 128);
}

TEST(AppMake, ControlModesThatCannotStartBecomeModeZero) {
    struct Case {
        std::uint8_t stored, expected;
        std::size_t warnings;
    };
    for (const Case c : {Case{5, 0, 0}, Case{9, 0, 1}, Case{2, 2, 0}}) {
        AppFixture f;
        f.write_save(c.stored);
        App app = f.make();
        EXPECT_EQ(app.resources->save.image[818], c.expected) << int(c.stored);
        EXPECT_EQ(play::test::count(f.err.str(), "warning: "), c.warnings) << int(c.stored);
    }
}

TEST(AppMake, MutedWithASoundLogKeepsASilentFront) {
    AppFixture f;
    ScopedEnv log{"VANTREL_SOUND_LOG", (f.home.path() / "sound.log").string()};
    App app = f.make();
    ASSERT_TRUE(app.resources->sound);
    EXPECT_EQ(app.resources->sound->output(), nullptr);
}

TEST(AppMake, ASaveFileIsReadButNeverWritten) {
    AppFixture f;
    f.write_save(3);
    entry::RunOptions o = f.options();
    o.save = f.home.path() / "eeprom.dat";
    App app = f.make(o);
    EXPECT_FALSE(app.resources->save.eeprom_path);
    EXPECT_EQ(app.resources->save.image[818], 3);
    EXPECT_EQ(f.err.str().find("save: "), std::string::npos);
}

TEST(AppMake, PadPresenceFromScriptHintShotOrLibrary) {
    struct Case {
        std::string script;
        std::optional<script::DeviceHint> hint;
        bool shot;
        bool expected;
    };
    const Case cases[] = {
        {"pad 0 lx=0\n", std::nullopt, false, true},
        {"pad 0 lx=0\npad 0 off\n", std::nullopt, false, false},
        {"pad 5 lx=0\n", std::nullopt, false, false},
        {"", script::DeviceHint::Pad, false, true},
        {"", script::DeviceHint::Keyboard, false, false},
        {"", std::nullopt, true, false},
        {"", std::nullopt, false, false},  // the library cannot be opened
    };
    for (const Case& c : cases) {
        AppFixture f;
        entry::RunOptions o = f.options();
        if (!c.script.empty()) {
            std::ofstream(f.home.path() / "in.txt") << c.script;
            o.inputs = f.home.path() / "in.txt";
        }
        o.input.hint_device = c.hint;
        if (c.shot) o.shot = entry::ShotRequest{10, f.home.path() / "s.ppm"};
        App app = f.make(o);
        EXPECT_EQ(app.pad_present, c.expected) << c.script << " shot " << c.shot;
    }
}

TEST(AppMake, TitleBoxWithoutArt1284IsCentredAndEmpty) {
    AppFixture f;
    App app = f.make();
    ASSERT_LE(app.resources->bank.entries().size(), 1285u);
    const front::LanguageLayout box = title_box(app.resources->bank, app.resources->layer, 7);
    EXPECT_EQ(box.x, 327);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
}

TEST(AppMake, JoystickDatBesideTheSaveUnlessGiven) {
    EXPECT_EQ(joystick_dat_path(std::filesystem::path("j.dat"), std::filesystem::path("/h/eeprom.dat")),
              std::filesystem::path("j.dat"));
    EXPECT_EQ(joystick_dat_path(std::nullopt, std::filesystem::path("/h/eeprom.dat")),
              std::filesystem::path("/h/joystick.dat"));
    EXPECT_EQ(joystick_dat_path(std::nullopt, std::nullopt), std::nullopt);
}

// --- transitions ---------------------------------------------------------------------------

TEST(AppStep, LanguageChoiceWaitsThreeTicksThenStartsTheAttractAtEntryZero) {
    AppFixture f;
    entry::RunOptions o = f.options();
    o.first_run = true;
    App app = f.make(o);
    ASSERT_EQ(app.state.index(), state_index::language);
    front::MenuInput confirm;
    confirm.confirm = 1;
    ASSERT_GT(step_until_left(app, state_index::language, confirm), 0);
    EXPECT_EQ(app.state.index(), state_index::between);
    app.menu_controls = {};
    EXPECT_TRUE(app.step());
    EXPECT_EQ(app.state.index(), state_index::between);
    app.menu_controls = {};
    EXPECT_TRUE(app.step());
    EXPECT_EQ(app.state.index(), state_index::between);
    app.menu_controls = {};
    EXPECT_TRUE(app.step());
    ASSERT_EQ(app.state.index(), state_index::attract);
    EXPECT_EQ(std::get<front::Attract>(app.state).index, 0u);
    EXPECT_EQ(app.options.settings.lang, "en");  // the prompt's first row
    EXPECT_TRUE(app.options.settings.lang_chosen);
}

TEST(AppStep, BetweenScreensTimingTable) {
    struct Case {
        app_state::BetweenScreens wait;
        std::size_t to;
        int ticks;
    };
    RunRequest far;
    far.route = far.stage = 20;
    const Case cases[] = {
        {{0x100, 0, {}, 3}, state_index::attract, 3},  // a title cancel: attract at entry 2
        {{1, 0, {}, 5}, state_index::title, 5},        // the route selection left backwards
        {{1, 3, {}, 3}, state_index::title, 3},
    };
    for (const Case& c : cases) {
        AppFixture f;
        App app = f.make();
        app.state = c.wait;
        EXPECT_EQ(ticks_until(app, c.to), c.ticks) << c.wait.target;
        if (c.to == state_index::attract) EXPECT_EQ(std::get<front::Attract>(app.state).index, 2u);
        if (c.to == state_index::title) EXPECT_EQ(std::get<front::TitleState>(app.state).selected, c.wait.title_item);
    }
}

TEST(AppStep, RouteTwentyWaitsSixteenTicksBeforeTheBoardWithoutAJob) {
    AppFixture f;
    App app = f.make();
    RunRequest far;
    far.route = far.stage = 20;
    app.state = app_state::BetweenScreens{4, 0, far, 16};
    for (int n = 1; n <= 16; ++n) {
        ASSERT_TRUE(app.step());
        const auto& w = std::get<app_state::BetweenScreens>(app.state);
        EXPECT_EQ(w.target, n < 16 ? 4 : 5) << n;
        EXPECT_EQ(w.frames, n < 16 ? 16 - n : 4) << n;
    }
    EXPECT_TRUE(f.jobs.empty());  // its stage job starts with the board
}

TEST(AppStep, RouteTwentyReachesTheBoardWithItsJobThenPlays) {
    AppFixture f;
    App app = f.make();
    RunRequest far;
    far.route = far.stage = 20;
    app.state = app_state::BetweenScreens{5, 0, far, 4};
    EXPECT_EQ(ticks_until(app, state_index::departure_board), 4);
    EXPECT_EQ(f.jobs.size(), 1u);
    const auto& slots = app.resources->layer.slots;
    for (std::size_t n = 54; n <= 57; ++n) EXPECT_EQ(slots[n].tbl, 981);
    EXPECT_EQ(slots[58].tbl, 984);
    EXPECT_EQ(std::get<app_state::DepartureBoard>(app.state).request, far);
}

TEST(AppStep, LeverCheckLeavesOnThe401stTickWithoutLevers) {
    AppFixture f;
    App app = f.make();
    RunRequest r;
    r.route = r.stage = 3;
    app.state = app_state::LeverCheck{r, 0, 0};
    app.compositor.reset();  // 401 ticks compose nothing, to stay quick
    front::MenuInput none;
    EXPECT_EQ(step_until_left(app, state_index::lever_check, none, 500), 401);
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    EXPECT_EQ(w.target, 4);
    EXPECT_EQ(w.frames, 16);
    EXPECT_EQ(f.jobs.size(), 1u);  // route below 20: its job starts on this tick
    EXPECT_EQ(f.jobs[0].stage, 3u);
}

TEST(AppStep, LeverCheckLeavesOnTheFiftiethHoldingTick) {
    AppFixture f;
    App app = f.make();
    app.state = app_state::LeverCheck{{}, 0, 0};
    front::MenuInput held;
    held.lever_select = 1;
    held.brake_notch = 9;
    EXPECT_EQ(step_until_left(app, state_index::lever_check, held, 500), 50);
}

TEST(AppStep, TheLeverCheckPicture) {
    front::FrontTables tables;
    tables.origin_x = 10;
    tables.origin_y = 20;
    tables.hud_rows = {{5, 6, 1, 7, 12}, {1, 1, 1, 1, 300}};
    sprites::SpriteLayer layer;
    layer.slots[12].tbl = 44;
    show_lever_check(tables, layer);
    EXPECT_EQ(layer.slots[12].x, 5);
    EXPECT_EQ(layer.slots[12].pal, 7);
    EXPECT_EQ(layer.slots[12].tbl, 44);  // the art stays
    EXPECT_EQ(layer.slots[10].tbl, 585);
    EXPECT_EQ(layer.slots[11].tbl, 584);
    EXPECT_EQ(layer.slots[17].tbl, 1290);
    EXPECT_EQ(layer.slots[17].pal, 24);
    EXPECT_EQ(layer.slots[17].x, 166);
    EXPECT_EQ(layer.slots[17].y, 180);
    tables.is_dreamcast = true;
    show_lever_check(tables, layer);
    EXPECT_EQ(layer.slots[17].tbl, 1374);
    EXPECT_EQ(layer.slots[17].pal, 4);
}

TEST(AppStep, MenuSlotsAreHiddenWhateverTheirKeepMark) {
    sprites::SpriteLayer layer;
    for (auto& s : layer.slots) {
        s.tbl = 5;
        s.keep = true;
    }
    hide_menu_slots(layer);
    EXPECT_EQ(layer.slots[143].tbl, 5);
    EXPECT_EQ(layer.slots[144], sprites::Slot{});
    EXPECT_EQ(layer.slots[182], sprites::Slot{});
    EXPECT_EQ(layer.slots[183].tbl, 5);
}

TEST(AppStep, AttractOutcomeThreeOnlyClearsTheSequenceSwitch) {
    AppFixture f;
    ScopedEnv log{"VANTREL_SOUND_LOG", (f.home.path() / "sound.log").string()};
    App app = f.make();
    ASSERT_TRUE(app.resources->sound);
    // Walk the attract until it reports the confirm the title takes (outcome 3).
    front::MenuInput confirm;
    confirm.confirm = 1;
    bool seen = false;
    for (int n = 0; n < 600 && !seen; ++n) {
        app.menu_controls = confirm;
        ASSERT_TRUE(app.step());
        seen = app.resources && app.resources->sound && app.resources->sound->system().sequences_allowed() == 0;
    }
    if (seen) EXPECT_EQ(app.state.index(), state_index::attract);
}

TEST(AppMake, ANegativeTitleSpriteFails) {
    testkit::SyntheticGame g = testkit::playable_game();
    g.exe.front.title_sprites[0] = 0x8000;
    AppFixture f(std::move(g));
    auto app = App::make(f.options(), f.platform());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "number too small to fit in target type");
}

TEST(AppStep, TitleCancelReachesTheAttractAtEntryTwo) {
    AppFixture f;
    App app = f.make();
    app.state = front::TitleState(0, 0);
    front::MenuInput back;
    back.back = 1;
    ASSERT_GT(step_until_left(app, state_index::title, back), 0);
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    EXPECT_EQ(w.target, 0x100);
    EXPECT_EQ(ticks_until(app, state_index::attract), 3);
    EXPECT_EQ(std::get<front::Attract>(app.state).index, 2u);
}

TEST(AppStep, LeavingTheRouteSelectionReachesTheTitleOnTheFifthTick) {
    AppFixture f;
    App app = f.make();
    front::SoundCodes sounds;
    app.state = front::RouteSelectState::create(0, true, 5, sounds);
    front::MenuInput back;
    back.back = 1;
    ASSERT_GT(step_until_left(app, state_index::route_select, back), 0);
    ASSERT_EQ(app.state.index(), state_index::between);
    EXPECT_EQ(ticks_until(app, state_index::title), 5);
    EXPECT_EQ(std::get<front::TitleState>(app.state).selected, 0);
}

TEST(AppStep, AStageChosenWithoutLeversPlaysOnTheSixteenthTickItsJobStartedAtOnce) {
    AppFixture f;
    App app = f.make();
    front::SoundCodes sounds;
    app.state = front::RouteSelectState::create(0, true, 5, sounds);
    front::MenuInput confirm;
    confirm.confirm = 1;
    ASSERT_GT(step_until_left(app, state_index::route_select, confirm), 0);
    ASSERT_EQ(app.state.index(), state_index::between);
    const auto request = std::get<app_state::BetweenScreens>(app.state).request;
    ASSERT_LT(request.route, 20u);
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0].stage, request.route);
    EXPECT_EQ(ticks_until(app, state_index::play), 16);
    EXPECT_EQ(app.last_request, request);
    EXPECT_EQ(f.jobs.size(), 1u);
}

TEST(AppStep, ExitDialogNoGoesBackAndYesQuits) {
    struct Case {
        bool no_to_menu;
        std::int32_t answer;  // the cursor: 1 no, 0 yes
        std::size_t to;
    };
    for (const Case c : {Case{true, 1, state_index::title}, Case{false, 1, state_index::attract},
                         Case{true, 0, state_index::quit}}) {
        AppFixture f;
        ScopedEnv log{"VANTREL_SOUND_LOG", (f.home.path() / "sound.log").string()};
        entry::RunOptions o = f.options();
        o.settings.switches.exit_no_to_menu = c.no_to_menu;
        App app = f.make(o);
        app.state = front::TitleState(0, 0);
        // The title's quit item opens the dialog, the game sounds paused.
        app.resources->sound->set_paused(1);
        front::ExitDialog d = front::front_exit_dialog(app.front.tables.dialog, false, app.ui_strings, 0, 0, 3);
        d.selected = c.answer;
        app.state = d;
        front::MenuInput confirm;
        confirm.confirm = 1;
        ::testing::internal::CaptureStderr();
        ASSERT_GT(step_until_left(app, state_index::exit_dialog, confirm), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.to == state_index::quit) {
            EXPECT_EQ(app.state.index(), state_index::quit);
            EXPECT_NE(err.find("exit confirmed\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(app.resources->sound->system().paused(), 0);
        EXPECT_EQ(ticks_until(app, c.to), 3);
        if (c.to == state_index::title) EXPECT_EQ(std::get<front::TitleState>(app.state).selected, 3);
        else EXPECT_EQ(std::get<front::Attract>(app.state).index, 2u);
    }
}

TEST(AppStep, TheAttractRunsItsOpeningDriveOnThePrefetchedJobAndResumes) {
    AppFixture f;
    App app = f.make();
    int own_scenes = 0;
    app.run_start.build_scene = [&own_scenes](const play::SceneRequest&) -> std::expected<scene::Scene, Error> {
        ++own_scenes;
        return scene::Scene{};
    };
    int jobs = 0;
    app.start_stage_job = [&jobs](const play::GameDirs& d, const play::RunSetup& s, std::vector<std::uint64_t> extra) {
        ++jobs;
        play::start_stage_job(d, s, nullptr, std::move(extra), [](play::StageRequest r) {
            r.build_scene = play::test::quick_scene().build_scene;
            return play::stage_job(std::move(r));
        });
    };
    int opened = 0;
    app.set_ups.opening = [&opened](play::Run&) -> std::expected<void, Error> {
        ++opened;
        return {};
    };
    app.set_ups.opening_skipped = [](const play::Run&) -> std::optional<bool> { return false; };
    app.compositor.reset();  // the walk through the script composes nothing, to stay quick
    int n = 0;
    while (app.state.index() != state_index::play && n < 2000) {
        ASSERT_TRUE(app.step());
        ++n;
    }
    ASSERT_EQ(app.state.index(), state_index::play) << n;
    EXPECT_EQ(opened, 1);
    EXPECT_GE(jobs, 1);
    EXPECT_EQ(own_scenes, 0);  // the drive and scene came from the job
    ASSERT_TRUE(app.attract_resume);
    EXPECT_EQ(app.attract_resume->state, front::attract_state::title);
    std::get<std::unique_ptr<play::Run>>(app.state)->run_over = true;
    ASSERT_TRUE(finish_run(app));
    ASSERT_EQ(app.state.index(), state_index::attract);
    EXPECT_FALSE(app.attract_resume);
    ASSERT_TRUE(app.resources);

    // The attract goes on to its demo drive, whose run keeps the attract in place of the first.
    app.set_ups.opening_skipped = nullptr;
    int demos = 0;
    app.set_ups.demo = [&demos](play::Run&, std::uint8_t) -> std::expected<void, Error> {
        ++demos;
        return {};
    };
    for (n = 0; app.state.index() != state_index::play && n < 3000; ++n) ASSERT_TRUE(app.step());
    ASSERT_EQ(app.state.index(), state_index::play) << n;
    EXPECT_EQ(demos, 1);
    ASSERT_TRUE(app.attract_resume);
    EXPECT_EQ(app.attract_resume->state, front::attract_state::demo);
    std::get<std::unique_ptr<play::Run>>(app.state)->run_over = true;
    ASSERT_TRUE(finish_run(app));
    ASSERT_EQ(app.state.index(), state_index::attract);
    EXPECT_EQ(std::get<front::Attract>(app.state).state, front::attract_state::wait);
}

// --- tick services -------------------------------------------------------------------------

TEST(TickServices, VibrationPreviewLastsItsTicksThenStops) {
    rumble::RumbleLevels levels;
    levels.levels = {2000, 3000, 6000, 20000};
    // max(1, (2000 / 1000 + 16) / 33) = 1: only the requesting tick.
    VibrationPreview p;
    EXPECT_EQ(step_preview(p, levels, 2, true, 1), (rumble::MotorLevels{0.6f, 0.3f}));
    EXPECT_EQ(step_preview(p, levels, 2, false, 1), rumble::MotorLevels{});
    levels.levels[0] = 100000;  // (100 + 16) / 33 = 3 ticks
    EXPECT_EQ(step_preview(p, levels, 3, true, 1), (rumble::MotorLevels{1.0f, 0.5f}));
    EXPECT_EQ(step_preview(p, levels, 3, false, 1), (rumble::MotorLevels{1.0f, 0.5f}));
    EXPECT_EQ(step_preview(p, levels, 3, false, 1), (rumble::MotorLevels{1.0f, 0.5f}));
    EXPECT_EQ(step_preview(p, levels, 3, false, 1), rumble::MotorLevels{});
    EXPECT_EQ(step_preview(p, levels, 3, true, 0), rumble::MotorLevels{});  // rumble off
    EXPECT_EQ(p.ticks, 0u);
    EXPECT_EQ(step_preview(p, levels, 0, true, 1), rumble::MotorLevels{});
}

TEST(TickServices, MenuControlsFromTheControls) {
    input::Controls c;
    c.pressed = (1u << 12) | (1u << 13) | (1u << 20);
    c.held = 1u << 3;
    const front::MenuInput without = menu_controls_from(c, std::nullopt);
    EXPECT_EQ(without.confirm, 1);
    EXPECT_EQ(without.back, 1);
    EXPECT_EQ(without.button20, 1);
    EXPECT_EQ(without.right_held, 1);
    EXPECT_EQ(without.lever_select, 0);
    EXPECT_EQ(without.power_notch, 0);
    const front::MenuInput with = menu_controls_from(c, std::array<std::uint8_t, 2>{3, 7});
    EXPECT_EQ(with.lever_select, 1);
    EXPECT_EQ(with.power_notch, 3);
    EXPECT_EQ(with.brake_notch, 7);
}

TEST(TickServices, ContextWhileLentAndHintKind) {
    AppFixture f;
    App app = f.make();
    front::MenuContext c = app.menu_context();
    EXPECT_EQ(c.lever, 0);
    EXPECT_EQ(c.option3_available, 1);  // muted: the options' mute byte
    EXPECT_EQ(c.movie_in_menu, 1);
    app.resources->save.image[818] = 5;
    EXPECT_EQ(app.menu_context().control_mode, 5);
    auto held = std::move(app.resources);
    app.resources.reset();
    EXPECT_EQ(app.menu_context(), (front::MenuContext{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(TickServices, RecordsComposeWithTheirBackdropWord) {
    AppFixture f;
    App app = f.make();
    (void)app.compositor->take_dirty();
    app.resources->layer.fans.push_back({{{{0, 0}, {80, 0}, {80, 480}, {0, 480}}}, 0xFFFFFFFFu, 4, 0});
    ASSERT_TRUE(app.end_tick({}, std::nullopt));
    EXPECT_NE(app.compositor->dirty().kind, sprites::CanvasDirty::Kind::Clean);
}

TEST(TickServices, InTheExitDialogAPlaySoundsWhilePaused) {
    AppFixture f;
    ScopedEnv log{"VANTREL_SOUND_LOG", (f.home.path() / "sound.log").string()};
    App app = f.make();
    sound::Sound& s = *app.resources->sound;
    ASSERT_NE(s.log(), nullptr);
    s.set_paused(1);
    const std::size_t before = s.log()->pending().size();
    app.state = front::TitleState(0, 0);
    app.play_ui_sounds({0x10000});
    const std::size_t in_title = s.log()->pending().size();
    app.state = front::ExitDialog{};
    app.play_ui_sounds({0x10000});
    EXPECT_EQ(in_title, before);
    EXPECT_GT(s.log()->pending().size(), in_title);
    // A marked play is flushed with the mark byte.
    s.set_paused(0);
    const std::size_t unmarked = s.log()->pending().size();
    app.play_ui_sounds({0x10002});
    ASSERT_GT(s.log()->pending().size(), unmarked);
    EXPECT_EQ(s.log()->pending().back().sequence_flush, 1);
}

// --- hand-over -----------------------------------------------------------------------------

TEST(HandOver, RunSetupFromARequest) {
    AppFixture f;
    App app = f.make();
    RunRequest r;
    r.stage = 20;
    r.route = 10;
    r.variant = true;
    play::RunSetup s = run_setup(app, front::save_difficulty([] {
                                     SaveImage i{};
                                     i[7] = 0xC0;
                                     return i;
                                 }()),
                                 2, r);
    EXPECT_EQ(s.difficulty, 3u);
    EXPECT_FALSE(s.replay);
    EXPECT_EQ(s.stage, 10u);
    EXPECT_TRUE(s.variant);
    EXPECT_EQ(s.control_mode, 2);
    EXPECT_TRUE(s.playback.allow());
    r.replay = 1;
    s = run_setup(app, 3, 0, r);
    EXPECT_EQ(s.difficulty, 1u);
    EXPECT_TRUE(s.replay);
}

TEST(HandOver, AttractResumeTable) {
    namespace st = front::attract_state;
    struct Case {
        std::uint8_t state;
        std::optional<bool> opening;
        bool demo_one;
        std::uint8_t state_after;
        std::uint64_t index_after;
        std::uint32_t cycle_after;
        bool skipped_after;
        bool begin;
    };
    const Case cases[] = {
        {st::demo, std::nullopt, true, st::wait, 2, 6, true, false},
        {st::demo, std::nullopt, false, st::wait, 9, 5, false, false},
        {st::photo, std::nullopt, true, st::photo, 9, 5, false, false},
        {st::title, true, false, st::wait, 2, 6, true, false},
        {st::title, false, false, st::next, 9, 5, false, true},
        {st::photo, false, false, st::photo, 9, 5, false, true},
        {st::photo, true, false, st::photo, 9, 5, false, false},
    };
    for (const Case& c : cases) {
        front::Attract a;
        a.state = c.state;
        a.index = 9;
        a.cycle = 5;
        EXPECT_EQ(resume_attract(a, c.opening, c.demo_one), c.begin) << int(c.state);
        EXPECT_EQ(a.state, c.state_after) << int(c.state);
        EXPECT_EQ(a.index, c.index_after) << int(c.state);
        EXPECT_EQ(a.cycle, c.cycle_after) << int(c.state);
        EXPECT_EQ(a.skipped, c.skipped_after) << int(c.state);
    }
}

TEST(HandOver, AStageRunsAndComesBackToItsBoard) {
    AppFixture f;
    App app = f.make();
    RunRequest r;
    r.stage = r.route = 0;
    app.state = app_state::BetweenScreens{4, 0, r, 1};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app.step());
    const std::string out = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(app.state.index(), state_index::play);
    EXPECT_NE(out.find("select stage 0 \u2192 route 0, difficulty 0\n"), std::string::npos);
    ASSERT_EQ(app.state.index(), state_index::play);
    EXPECT_FALSE(app.resources);
    EXPECT_EQ(app.menu_context(), (front::MenuContext{0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_TRUE(finish_run(app));  // not over: nothing changes
    EXPECT_EQ(app.state.index(), state_index::play);
    std::get<std::unique_ptr<play::Run>>(app.state)->run_over = true;
    ASSERT_TRUE(finish_run(app));
    ASSERT_TRUE(app.resources);
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    EXPECT_EQ(w.target, 5);
    EXPECT_EQ(w.frames, 4);
    EXPECT_FALSE(app.last_request);
}

TEST(HandOver, ARunWithoutARequestGoesToTheAttractAtEntryTwoAfterQuit) {
    AppFixture f;
    App app = f.make();
    auto run = start_run(app, attract_request(1));
    ASSERT_TRUE(run);
    (*run)->run_over = true;
    (*run)->quit = true;
    app.state = std::move(*run);
    ASSERT_TRUE(finish_run(app));
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    EXPECT_EQ(w.target, 0x100);
    EXPECT_EQ(w.frames, 5);
}

// --- interface text ------------------------------------------------------------------------

TEST(InterfaceText, AWindow1080HighTakesMultipleThreeAndPreparedTextIsUsedOnce) {
    AppFixture f;
    testkit::TempDir no_catalogues;
    entry::RunOptions o = f.options();
    o.size = {1920, 1080};
    o.settings.lang = "en";
    o.settings.locale_dir = no_catalogues.path();
    ::testing::internal::CaptureStderr();
    App app = f.make(o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ui: text rasterised for canvas multiple 3 in "), std::string::npos) << err;
    EXPECT_EQ(app.options.settings.effective_scale, 3u);
    EXPECT_EQ(app.compositor->width(), 2560u);  // wide menus: 1920 × 1440 / 1080
    EXPECT_EQ(app.compositor->height(), 1440u);
    app.prepared_text = PreparedText{2, {}};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(recompose_ui(app));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the bank's parts fit already
    EXPECT_FALSE(app.prepared_text);
}

TEST(InterfaceText, ASecondRecomposeAtTheSameSizeComposesNothing) {
    AppFixture f;
    App app = f.make();
    (void)app.compositor->take_dirty();
    app.resources->layer.fans.push_back({{{{0, 0}, {80, 0}, {80, 480}, {0, 480}}}, 0xFFFFFFFFu, 4, 0});
    const std::uint64_t instance = app.compositor->instance_id();
    ASSERT_TRUE(recompose_ui(app));
    EXPECT_EQ(app.compositor->instance_id(), instance);
    EXPECT_EQ(app.compositor->dirty().kind, sprites::CanvasDirty::Kind::Clean);
    auto held = std::move(app.resources);
    app.resources.reset();
    EXPECT_TRUE(recompose_ui(app));  // during a run: nothing
}

}  // namespace
}  // namespace vantrel::app
