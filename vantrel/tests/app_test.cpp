// The application object on the synthetic game: its start, the front end's transitions tick by
// tick, the tick services, the hand-over to a run and back, and the interface text.

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <functional>
#include <sstream>

#include "app_fixture.hpp"
#include "input_fixture.hpp"
#include "options_fixture.hpp"
#include "run_fixture.hpp"
#include "vantrel/app/app.hpp"
#include "vantrel/app/front_changes.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/play/stage_intro_setup.hpp"
#include "vantrel/modes/shot/ppm.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"

namespace vantrel::app {
namespace {

using play::test::Game;
using testkit::ScopedEnv;

// Steps with these controls until the state leaves `from`; the ticks taken.
int step_until_left(App& app, std::size_t from, front::MenuInput controls, int limit = 200) {
    // The controls are set anew before each step, so they count as given on every tick whatever a
    // step leaves in menu_controls.
    for (int n = 1; n <= limit; ++n) {
        app.menu_controls = controls;
        EXPECT_TRUE(app.step());
        if (app.state.index() != from) return n;
    }
    // Callers compare the result with an exact tick or ask for more than 0, so a state that is
    // never left fails them through this value.
    return -1;
}

// The ticks until the state is `to`, stepping without input; -1 past the limit.
int ticks_until(App& app, std::size_t to, int limit = 40) {
    // The state is looked at after the step, so the smallest answer is 1, even when the App was in
    // `to` already at the call.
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
    // Strictly ascending, so the table is sorted by sprite and names no sprite twice. The row
    // counts below stay under 128 and so fit a signed byte.
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_LT(sizes[i - 1].sprite, sizes[i].sprite);
    for (const auto& c : sizes) EXPECT_LT(c.rows, 128);
}

TEST(AppMake, ControlModesThatCannotStartBecomeModeZero) {
    struct Case {
        std::uint8_t stored, expected;
        std::size_t warnings;
    };
    // Byte 818 of the save is the control mode. A stored 5 falls back to 0 without a word, a
    // stored 9 does so with one warning, and 2 is kept.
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
    // Made after the fixture, so it replaces the fixture's unset variable and is undone before the
    // fixture goes.
    ScopedEnv log{"VANTREL_SOUND_LOG", (f.home.path() / "sound.log").string()};
    App app = f.make();
    ASSERT_TRUE(app.resources->sound);
    // Muting keeps the output from being opened, while the log variable alone is enough to have a
    // sound front.
    EXPECT_EQ(app.resources->sound->output(), nullptr);
}

// An output device that is not there.
struct NoAudioDevice final : audio::AudioDevice {
    // The device fails at this first question, which is the point where the sound front learns
    // that there is no device. The start below has nothing to refuse and simply succeeds.
    std::expected<audio::DeviceConfig, audio::OutputError> default_config() override {
        return std::unexpected(audio::OutputError(audio::OutputError::NoDevice{}));
    }
    std::expected<void, std::string> start(const audio::DeviceConfig&, DataCallback, ErrorCallback) override { return {}; }
    void stop() override {}
    bool stopped() const override { return true; }
};

// Without a sound device the front is silent but there: the title's music still reaches the
// sound log, whose lines the front end writes for its own ticks with 0 for the drive's tick.
TEST(AppMake, WithoutASoundDeviceTheFrontRunsSilentAndLogsTheFrontEndsTicks) {
    AppFixture f;
    const std::filesystem::path log = f.home.path() / "sound.log";
    {
        // The App and the variable live in this inner block, so the log is read below only after
        // the sound front that writes it is gone.
        ScopedEnv env{"VANTREL_SOUND_LOG", path_text(log)};
        entry::RunOptions o = f.options();
        // The fixture's options are muted; sound has to be on here, or the missing device would
        // not be asked for.
        o.mute = false;
        AppPlatform p = f.platform();
        p.audio_device = [] { return std::make_unique<NoAudioDevice>(); };
        ::testing::internal::CaptureStderr();
        // Made without f.make, since the platform needs its own audio device. The job starter that
        // f.make would replace is therefore replaced by hand further down.
        auto app = App::make(std::move(o), p);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(app) << app.error().short_form();
        EXPECT_NE(err.find("no sound: "), std::string::npos) << err;
        ASSERT_TRUE(app->resources->sound);
        EXPECT_EQ(app->resources->sound->output(), nullptr);
        app->start_stage_job = [](const play::GameDirs&, const play::RunSetup&, play::JobGpu, std::vector<std::uint64_t>) {};
        // The fields are the target, the title item, the run request and the frames to wait. With
        // one frame left the first step already reaches the title, so the music belongs to the
        // first line of the log.
        app->state = app_state::BetweenScreens{1, 0, {}, 1};  // to the title, which starts its music
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(app->step());
    }
    std::istringstream lines(testkit::read_text(log));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 3u);
    // A line opens with the front end's tick, counted from 1, and then the 0 for the drive: "1 0",
    // "2 0", "3 0".
    for (std::size_t n = 0; n < got.size(); ++n) EXPECT_TRUE(got[n].starts_with(fmt::format("{} 0", n + 1))) << got[n];
    EXPECT_NE(got[0].find(" qP19e"), std::string::npos) << got[0];
}

TEST(AppMake, ASaveFileIsReadButNeverWritten) {
    AppFixture f;
    f.write_save(3);
    entry::RunOptions o = f.options();
    // The same file as the home's save, but named in the options: its control mode 3 is taken
    // over, while the save gets no path to be written to and the "save: " line is not printed.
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
    // A row sets at most one source: a script, a hint or a shot. With none of them the answer
    // rests on the pad library, and the fixture's opener fails, so no pad is present.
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
            // The unnamed stream is closed at the end of the statement, so the script is complete
            // on disk before the App is made.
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
    // With no art the width is 0, so the box sits at the middle of a 640 wide screen plus the
    // given origin: 320 + 7 = 327.
    EXPECT_EQ(box.x, 327);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
}

TEST(AppMake, JoystickDatBesideTheSaveUnlessGiven) {
    // A given path wins although a save path is there too. Without it the file goes into the
    // save's folder, and with neither there is no path at all.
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
    // Makes the App open on the language choice in place of the attract.
    o.first_run = true;
    App app = f.make(o);
    ASSERT_EQ(app.state.index(), state_index::language);
    front::MenuInput confirm;
    confirm.confirm = 1;
    ASSERT_GT(step_until_left(app, state_index::language, confirm), 0);
    EXPECT_EQ(app.state.index(), state_index::between);
    app.menu_controls = {};
    // The three steps are taken one by one so that the two waiting ticks are checked as well as
    // the third, on which the attract starts.
    EXPECT_TRUE(app.step());
    EXPECT_EQ(app.state.index(), state_index::between);
    app.menu_controls = {};
    EXPECT_TRUE(app.step());
    EXPECT_EQ(app.state.index(), state_index::between);
    app.menu_controls = {};
    EXPECT_TRUE(app.step());
    ASSERT_EQ(app.state.index(), state_index::attract);
    // The attract begins with its first entry here, whereas a cancelled title leads to entry 2.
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
    // The last field of the wait is its number of frames, and the new screen appears on the tick
    // that uses up the last one: 3 frames take 3 ticks and 5 take 5.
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
        if (c.to == state_index::attract) { EXPECT_EQ(std::get<front::Attract>(app.state).index, 2u); }
        // The wait's second field becomes the selected row of the title, 0 in one row of the table
        // and 3 in the other.
        if (c.to == state_index::title) { EXPECT_EQ(std::get<front::TitleState>(app.state).selected, c.wait.title_item); }
    }
}

TEST(AppStep, RouteTwentyWaitsSixteenTicksBeforeTheBoardWithoutAJob) {
    AppFixture f;
    App app = f.make();
    RunRequest far;
    far.route = far.stage = 20;
    // Target 4 leads to a run for a route below 20. For route 20 it leads to a second wait, for
    // target 5, which ends at the departure board.
    app.state = app_state::BetweenScreens{4, 0, far, 16};
    for (int n = 1; n <= 16; ++n) {
        ASSERT_TRUE(app.step());
        const auto& w = std::get<app_state::BetweenScreens>(app.state);
        // On ticks 1 to 15 the target stays 4 while the frames fall from 15 to 1. On tick 16 the
        // state is still a wait, now with target 5 and 4 fresh frames.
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
    // Begins with the wait in which the route 20 test above ends, so the two tests together cover
    // the way to the board.
    app.state = app_state::BetweenScreens{5, 0, far, 4};
    EXPECT_EQ(ticks_until(app, state_index::departure_board), 4);
    // One job exactly: it is started with the board and not during the four waiting ticks more
    // than once.
    EXPECT_EQ(f.jobs.size(), 1u);
    const auto& slots = app.resources->layer.slots;
    // The board's pictures are on the layer on the very tick that enters it, with no further step
    // needed.
    for (std::size_t n = 54; n <= 57; ++n) EXPECT_EQ(slots[n].tbl, 981);
    EXPECT_EQ(slots[58].tbl, 984);
    EXPECT_EQ(std::get<app_state::DepartureBoard>(app.state).request, far);
}

TEST(AppStep, LeverCheckLeavesOnThe401stTickWithoutLevers) {
    AppFixture f;
    App app = f.make();
    RunRequest r;
    r.route = r.stage = 3;
    // The two numbers after the request are the screen's counters, both started at 0 so that the
    // ticks below are counted from its beginning.
    app.state = app_state::LeverCheck{r, 0, 0};
    app.compositor.reset();  // 401 ticks compose nothing, to stay quick
    front::MenuInput none;
    // The limit is raised to 500 because the default of 200 would give up before the 401st tick.
    EXPECT_EQ(step_until_left(app, state_index::lever_check, none, 500), 401);
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    EXPECT_EQ(w.target, 4);
    // The same wait as after a stage chosen without levers: target 4 and 16 frames, during which
    // the job can work.
    EXPECT_EQ(w.frames, 16);
    EXPECT_EQ(f.jobs.size(), 1u);  // route below 20: its job starts on this tick
    EXPECT_EQ(f.jobs[0].stage, 3u);
}

TEST(AppStep, LeverCheckLeavesOnTheFiftiethHoldingTick) {
    AppFixture f;
    App app = f.make();
    app.state = app_state::LeverCheck{{}, 0, 0};
    front::MenuInput held;
    // Levers present, the brake at notch 9, the emergency position, and the power left at 0: this
    // is the pose the screen waits for.
    held.lever_select = 1;
    held.brake_notch = 9;
    // The pose is given on every tick without a break, and the 50th ends the check, long before
    // the 401 ticks that pass without levers.
    EXPECT_EQ(step_until_left(app, state_index::lever_check, held, 500), 50);
}

TEST(AppStep, TheLeverCheckPicture) {
    front::FrontTables tables;
    tables.origin_x = 10;
    tables.origin_y = 20;
    // The last field of a HUD row names its slot. The first row puts x 5 and palette 7 on slot 12
    // and, as checked below, leaves that slot's art alone.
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
    // Drawn again on the same layer, so the call has to overwrite what the first one left: art
    // 1374 and palette 4 take the place of 1290 and 24 in slot 17.
    show_lever_check(tables, layer);
    EXPECT_EQ(layer.slots[17].tbl, 1374);
    EXPECT_EQ(layer.slots[17].pal, 4);
}

TEST(AppStep, MenuSlotsAreHiddenWhateverTheirKeepMark) {
    sprites::SpriteLayer layer;
    // Every slot gets art and the keep mark, so an emptied slot shows that the mark was passed
    // over. Slots 143 and 183 are the neighbours just outside the cleared range of 144 to 182.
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
    // The log variable above gives the muted App a sound front, whose sequence switch is what the
    // walk watches.
    App app = f.make();
    ASSERT_TRUE(app.resources->sound);
    // Walk the attract until it reports the confirm the title takes (outcome 3).
    front::MenuInput confirm;
    confirm.confirm = 1;
    bool seen = false;
    for (int n = 0; n < 600 && !seen; ++n) {
        app.menu_controls = confirm;
        ASSERT_TRUE(app.step());
        // The App has no resources while a run holds them, so both they and the sound front are
        // checked before the switch is read.
        seen = app.resources && app.resources->sound && app.resources->sound->system().sequences_allowed() == 0;
    }
    if (seen) { EXPECT_EQ(app.state.index(), state_index::attract); }
}

TEST(AppMake, ANegativeTitleSpriteFails) {
    testkit::SyntheticGame g = testkit::playable_game();
    // As a signed 16-bit number 0x8000 is -32768, which an unsigned type cannot hold; that is the
    // failure the message below names.
    g.exe.front.title_sprites[0] = 0x8000;
    AppFixture f(std::move(g));
    // Called directly, since f.make would turn the error into an exception and its text could not
    // be compared.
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
    // Target 0x100 stands for the attract at entry 2, the same wait as in the first row of the
    // timing table, reached here through a real cancel.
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
    // How many ticks the selection itself takes is left open; the count that matters is the one of
    // the wait after it.
    ASSERT_GT(step_until_left(app, state_index::route_select, back), 0);
    ASSERT_EQ(app.state.index(), state_index::between);
    // Two frames more than the way from the title to the attract takes.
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
    // The levers are moved off their rest first, so the 0 and 9 found afterwards can only come
    // from the choice.
    app.resources->input.set_notches(3, 2);
    ASSERT_GT(step_until_left(app, state_index::route_select, confirm), 0);
    ASSERT_EQ(app.state.index(), state_index::between);
    // Copied out of the state, because the steps below replace the state that holds it.
    const auto request = std::get<app_state::BetweenScreens>(app.state).request;
    ASSERT_LT(request.route, 20u);
    // The keyboard's levers are put at rest for the run.
    EXPECT_EQ(app.resources->input.power(), 0);
    EXPECT_EQ(app.resources->input.brake(), 9);
    // The job is there as soon as the choice is made, sixteen ticks ahead of the run. The count is
    // checked again after the run has begun and is still 1, so the start of the run adds no second
    // job.
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0].stage, request.route);
    EXPECT_EQ(ticks_until(app, state_index::play), 16);
    // The App remembers the request while its run plays; the way back to the departure board
    // depends on it.
    EXPECT_EQ(app.last_request, request);
    EXPECT_EQ(f.jobs.size(), 1u);
}

// A stage chosen without a lever check starts from the start notches: the keyboard's and a
// pad-less hybrid input's at P0 and the emergency brake, a hybrid pad's pair as it stands with
// the keyboard's takeover of its levers ended.
TEST(AppStep, AStageChosenWithoutALeverCheckStartsFromTheDevicesStartNotches) {
    struct Case {
        const char* what;
        bool hybrid;
        input::ScriptPad pad;
        std::pair<int, int> start;
    };
    const Case cases[] = {
        {"keyboard", false, input::ScriptPad::None, {0, 9}},
        {"hybrid input with its pad", true, input::ScriptPad::WithPad, {3, 2}},
        {"hybrid input without a pad", true, input::ScriptPad::WithoutPad, {0, 9}},
    };
    for (const Case& c : cases) {
        AppFixture f;
        App app = f.make();
        input::InputOptions options;
        options.hybrid_input = c.hybrid;
        options.script_pad = c.pad;
        // Keeps real pads out of the test, so script_pad alone decides whether the hybrid input
        // has one.
        options.no_pads = true;
        const testkit::Bytes exe = f.game.game.exe_bytes();
        auto in = input::Input::make(*PeImage::parse(exe), 0, options);
        ASSERT_TRUE(in) << c.what;
        // The App was made with its own input; this one takes its place before the screen is
        // stepped, so the choice acts on the device of this row.
        app.resources->input = std::move(*in);
        input::Input& input = app.resources->input;
        input.set_notches(3, 2);
        // Marks both levers as taken over by the keyboard. With a pad the choice has to end that
        // takeover while the pair 3, 2 stays as it is.
        if (input.hybrid_pad) input.hybrid_pad->arbiter.power_keyboard = input.hybrid_pad->arbiter.brake_keyboard = true;
        front::SoundCodes sounds;
        app.state = front::RouteSelectState::create(0, true, 5, sounds);
        front::MenuInput confirm;
        confirm.confirm = 1;
        ASSERT_GT(step_until_left(app, state_index::route_select, confirm), 0) << c.what;
        ASSERT_EQ(app.state.index(), state_index::between) << c.what;
        // The tick's poll came after the choice: the pair is the one the run starts with.
        EXPECT_EQ((std::pair<int, int>{input.power(), input.brake()}), c.start) << c.what;
        if (c.pad == input::ScriptPad::WithPad) {
            EXPECT_FALSE(input.hybrid_pad->arbiter.power_keyboard || input.hybrid_pad->arbiter.brake_keyboard) << c.what;
        }
    }
}

TEST(AppStep, ExitDialogNoGoesBackAndYesQuits) {
    struct Case {
        bool no_to_menu;
        std::int32_t answer;  // the cursor: 1 no, 0 yes
        std::size_t to;
    };
    // Answering no leads to the title or to the attract, as the switch says. The yes row expects
    // the App to quit.
    for (const Case c : {Case{true, 1, state_index::title}, Case{false, 1, state_index::attract},
                         Case{true, 0, state_index::quit}}) {
        AppFixture f;
        // Gives the muted App a sound front, without which there would be no pause to set and to
        // find lifted again.
        ScopedEnv log{"VANTREL_SOUND_LOG", (f.home.path() / "sound.log").string()};
        entry::RunOptions o = f.options();
        o.settings.switches.exit_no_to_menu = c.no_to_menu;
        App app = f.make(o);
        app.state = front::TitleState(0, 0);
        // The title's quit item opens the dialog, the game sounds paused.
        app.resources->sound->set_paused(1);
        // The final 3 is the title row from which the dialog is opened, and the row that is
        // selected again after a no.
        front::ExitDialog d = front::front_exit_dialog(app.front.tables.dialog, false, app.ui_strings, 0, 0, 3);
        // The answer is put in directly, so a single confirm settles the dialog without moving the
        // cursor.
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
            // Quitting has no wait and no screen after it, so the checks below do not apply.
            continue;
        }
        // A no lets the game sounds run again at once, before the three ticks of waiting are over.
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
    // Counts the scenes that the run would build for itself. The count has to stay 0, since the
    // scene is to come from the job started ahead of the run.
    app.run_start.build_scene = [&own_scenes](const play::SceneRequest&) -> std::expected<scene::Scene, Error> {
        ++own_scenes;
        return scene::Scene{};
    };
    int jobs = 0;
    // A real stage job, not the fixture's note of it, because the run has to be able to take over
    // the job's drive and scene. Only the scene builder inside it is swapped for the quick one.
    app.start_stage_job = [&jobs](const play::GameDirs& d, const play::RunSetup& s, play::JobGpu gpu,
                                  std::vector<std::uint64_t> extra) {
        ++jobs;
        play::start_stage_job(d, s, std::move(gpu), std::move(extra), [](play::StageRequest r) {
            r.build_scene = play::test::quick_scene().build_scene;
            return play::stage_job(std::move(r));
        });
    };
    int opened = 0;
    // Stands in for the opening's set-up and counts its calls, so this test follows the hand-over
    // without the opening itself being placed.
    app.set_ups.opening = [&opened](play::Run&) -> std::expected<void, Error> {
        ++opened;
        return {};
    };
    // Tells finish_run that the opening was played to its end. The attract then goes on with its
    // next entry; a true would send it to entry 2 as after a skip.
    app.set_ups.opening_skipped = [](const play::Run&) -> std::optional<bool> { return false; };
    app.compositor.reset();  // the walk through the script composes nothing, to stay quick
    int n = 0;
    // Stepped without input, and bounded so that an attract that never starts its drive fails the
    // check after the loop and does not hang.
    while (app.state.index() != state_index::play && n < 2000) {
        ASSERT_TRUE(app.step());
        ++n;
    }
    ASSERT_EQ(app.state.index(), state_index::play) << n;
    EXPECT_EQ(opened, 1);
    // At least one and not exactly one, because the attract may have started further jobs on its
    // way.
    EXPECT_GE(jobs, 1);
    EXPECT_EQ(own_scenes, 0);  // the drive and scene came from the job
    // The attract is set aside here when the run takes the state, and finish_run takes it back
    // from here and leaves this empty.
    ASSERT_TRUE(app.attract_resume);
    EXPECT_EQ(app.attract_resume->state, front::attract_state::title);
    // Ends the run by hand: finish_run looks at this flag and does nothing while it is unset.
    std::get<std::unique_ptr<play::Run>>(app.state)->run_over = true;
    ASSERT_TRUE(finish_run(app));
    ASSERT_EQ(app.state.index(), state_index::attract);
    EXPECT_FALSE(app.attract_resume);
    ASSERT_TRUE(app.resources);

    // The attract goes on to its demo drive, whose run keeps the attract in place of the first.
    app.set_ups.opening_skipped = nullptr;
    int demos = 0;
    // The demo has its own set-up function, so its count is separate from that of the opening.
    app.set_ups.demo = [&demos](play::Run&, std::uint8_t) -> std::expected<void, Error> {
        ++demos;
        return {};
    };
    for (n = 0; app.state.index() != state_index::play && n < 3000; ++n) ASSERT_TRUE(app.step());
    ASSERT_EQ(app.state.index(), state_index::play) << n;
    EXPECT_EQ(demos, 1);
    ASSERT_TRUE(app.attract_resume);
    // The attract set aside now stands at its demo, so the earlier one from the opening was not
    // left behind.
    EXPECT_EQ(app.attract_resume->state, front::attract_state::demo);
    std::get<std::unique_ptr<play::Run>>(app.state)->run_over = true;
    ASSERT_TRUE(finish_run(app));
    ASSERT_EQ(app.state.index(), state_index::attract);
    EXPECT_EQ(std::get<front::Attract>(app.state).state, front::attract_state::wait);
}

// Steps the attract without input until it hands a run over; the run.
play::Run* step_to_attract_run(App& app, int limit = 4000) {
    for (int n = 0; n < limit && app.state.index() != state_index::play; ++n) {
        auto stepped = app.step();
        // A failed step is reported here and turned into a null pointer, so callers need no more
        // than one check of the result.
        if (!stepped) {
            ADD_FAILURE() << stepped.error().short_form();
            return nullptr;
        }
    }
    if (app.state.index() != state_index::play) {
        ADD_FAILURE() << "no run within " << limit << " ticks";
        return nullptr;
    }
    // The App's state owns the run. The pointer is good until the state changes, so it must not be
    // used after finish_run.
    return std::get<std::unique_ptr<play::Run>>(app.state).get();
}

// Ticks the run until it is over; false when a tick fails or it runs past the limit.
bool tick_until_over(play::Run& run, int limit = 2000) {
    // The flag is looked at before each tick, so a run that is already over is not ticked again.
    // When the limit runs out the flag is still unset and the result is false without a message.
    for (int n = 0; n < limit && !run.run_over; ++n)
        if (auto t = run.tick(); !t) {
            ADD_FAILURE() << t.error().short_form();
            return false;
        }
    return run.run_over;
}

TEST(AttractRuns, TheOpeningRunsInItsRunAndItsEndResumesTheAttract) {
    struct Case {
        bool skip;
        std::uint64_t index_after;  // the attract's entry after the resume
        bool skipped_after;
    };
    // A skipped opening brings the attract to entry 2 with the skipped mark. For the one played
    // out, the index of the row is not compared, because the attract moves straight on to its next
    // entry.
    for (const Case c : {Case{true, 2, true}, Case{false, 0, false}}) {
        AppFixture f;
        App app = f.make();
        app.compositor.reset();
        ::testing::internal::CaptureStderr();
        play::Run* run = step_to_attract_run(app);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(run);
        ASSERT_TRUE(app.attract_resume);
        EXPECT_EQ(app.attract_resume->state, front::attract_state::title);
        EXPECT_EQ(run->setup.stage, 1u);
        // The opening's own set-up: its state at the start, its cards' slot, its TR sets.
        ASSERT_TRUE(run->opening);
        EXPECT_FALSE(run->demo);
        EXPECT_EQ(run->opening->scene, 0u);
        EXPECT_EQ(run->opening->scene_tick, 0);
        // The slot is compared as a whole, its keep mark included, so any field that the set-up
        // leaves at its default shows.
        EXPECT_EQ(run->resources->layer.slots[38], (sprites::Slot{368, 340, -1, {}, 4, 3, true}));
        EXPECT_EQ(run->scene->trains, (std::vector<std::uint64_t>{1, 8}));
        EXPECT_EQ(run->world_view, play::world_view::still);
        // Its first steps.
        ::testing::internal::CaptureStderr();
        // Three ticks take the scene's tick from 0 to 3 and leave the run going, so the skip below
        // happens in an opening that has really begun.
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(run->tick());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(run->opening->scene_tick, 3);
        EXPECT_FALSE(run->run_over);

        // The run is ticked directly and not through app.step(), so the button goes into the run's
        // own buttons; app.menu_controls would not reach it.
        if (c.skip) run->buttons.confirm = 1;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(tick_until_over(*run));
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(run->opening);
        EXPECT_EQ(run->opening->skipped, c.skip);
        // Read before finish_run, which empties attract_resume.
        const std::uint32_t cycle = app.attract_resume->cycle;
        ASSERT_TRUE(finish_run(app));
        ASSERT_TRUE(app.resources);
        ASSERT_EQ(app.state.index(), state_index::attract);
        const auto& a = std::get<front::Attract>(app.state);
        EXPECT_EQ(a.skipped, c.skipped_after) << c.skip;
        if (c.skip) {
            // On to the title at entry 2, as after a skipped movie.
            EXPECT_EQ(a.index, c.index_after);
            EXPECT_EQ(a.state, front::attract_state::wait);
            // A skip counts as a full round of the attract, so the cycle goes up by one; after an
            // opening played out it stays the same.
            EXPECT_EQ(a.cycle, cycle + 1);
        } else {
            // The attract went on with its next entry at once: it left the opening's entry.
            EXPECT_NE(a.state, front::attract_state::title);
            EXPECT_EQ(a.cycle, cycle);
        }
    }
}

TEST(AttractRuns, ADemoDriveRunsInItsRunAndItsButtonEndResumesTheAttract) {
    AppFixture f;
    App app = f.make();
    app.compositor.reset();
    ::testing::internal::CaptureStderr();
    play::Run* opening = step_to_attract_run(app);
    ASSERT_TRUE(opening && opening->opening);
    // Cuts the first run short, since this test is about the demo that follows. Only the flag is
    // set, so the opening does not count as skipped and the attract goes on.
    opening->run_over = true;  // played to its end, not skipped
    ASSERT_TRUE(finish_run(app));
    // From here the demo's stage is prepared by a real job, which its run takes over.
    int own_scenes = 0;
    // Any call means that the run built its own scene in place of taking the one prepared by the
    // job, which the check for 0 below would show.
    app.run_start.build_scene = [&own_scenes](const play::SceneRequest&) -> std::expected<scene::Scene, Error> {
        ++own_scenes;
        return scene::Scene{};
    };
    app.start_stage_job = [](const play::GameDirs& d, const play::RunSetup& s, play::JobGpu gpu,
                             std::vector<std::uint64_t> extra) {
        play::start_stage_job(d, s, std::move(gpu), std::move(extra), [](play::StageRequest r) {
            r.build_scene = play::test::quick_scene().build_scene;
            return play::stage_job(std::move(r));
        });
    };
    play::Run* run = step_to_attract_run(app);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run);
    EXPECT_EQ(own_scenes, 0);
    ASSERT_TRUE(app.attract_resume);
    // Kept as a copy, because finish_run empties the original and the expected attract is worked
    // out from this one at the end.
    const front::Attract before = *app.attract_resume;
    EXPECT_EQ(before.state, front::attract_state::demo);
    EXPECT_EQ(run->setup.stage, before.demo_stage);
    // The demo's own set-up: the drive replays its record, the HUD and the captions are placed.
    EXPECT_FALSE(run->opening);
    ASSERT_TRUE(run->demo);
    const std::uint8_t number = run->demo->demo_number;
    // There are two demos, 0 and 1. Which one the attract shows is not fixed here, so the checks
    // below follow the number; 1 is the long one.
    EXPECT_LE(number, 1u);
    EXPECT_EQ(run->demo->tick, 0u);
    ASSERT_TRUE(run->drive->demo);
    EXPECT_EQ(run->drive->demo->long_demo, number == 1);
    EXPECT_TRUE(run->hud->demo);
    EXPECT_EQ(run->resources->layer.slots[6].x, 224);
    EXPECT_EQ(run->resources->layer.slots[8].y, 196);
    // Its first steps.
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(run->tick());
    EXPECT_EQ(run->demo->tick, 3u);
    // After three free ticks the button ends the demo within the next single tick, which sets both
    // the run's flag and the demo's own mark.
    run->buttons.confirm = 1;
    ASSERT_TRUE(run->tick());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run->run_over);
    EXPECT_EQ(run->demo->ended_by_button, 1u);
    ASSERT_TRUE(finish_run(app));
    ASSERT_EQ(app.state.index(), state_index::attract);
    front::Attract expected = before;
    // The expected attract comes from the same resume rule applied to the copy. For demo 1 that
    // means entry 2 and one more cycle, for demo 0 the entry stays; in both cases the state is
    // wait.
    EXPECT_FALSE(resume_attract(expected, std::nullopt, number == 1));
    EXPECT_EQ(std::get<front::Attract>(app.state), expected);
    EXPECT_EQ(std::get<front::Attract>(app.state).state, front::attract_state::wait);
}

TEST(AttractRuns, AStageFromTheMenusRunsWithItsIntro) {
    AppFixture f;
    App app = f.make();
    front::SoundCodes sounds;
    app.state = front::RouteSelectState::create(0, true, 5, sounds);
    front::MenuInput confirm;
    confirm.confirm = 1;
    ASSERT_GT(step_until_left(app, state_index::route_select, confirm), 0);
    // Taken now, since the wait that holds the request is replaced when the run starts sixteen
    // ticks later.
    const auto request = std::get<app_state::BetweenScreens>(app.state).request;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ticks_until(app, state_index::play), 16);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const play::Run& run = *std::get<std::unique_ptr<play::Run>>(app.state);
    EXPECT_EQ(run.setup.stage, request.route);
    const testkit::Bytes exe = f.game.game.exe_bytes();
    // The record is read straight from the executable's image, so the intro is compared with a
    // source other than the run.
    const auto record = play::StageIntroTables::load(*PeImage::parse(exe), request.route);
    // Two questions in one: whether the tables could be loaded, and whether this stage has a
    // record in them.
    ASSERT_TRUE(record && *record);
    ASSERT_TRUE(run.intro);
    EXPECT_EQ(run.intro->record, **record);
    EXPECT_EQ(run.intro->state, 0u);
    EXPECT_EQ(run.world_view, play::world_view::still);
    EXPECT_FALSE(run.opening || run.demo);
    EXPECT_NE(err.find(play::stage_intro_line(run.play_tick, run.intro->record)), std::string::npos) << err;

    // A stage started after the departure board has no intro, though its record has one.
    App board_app = f.make();
    // Target 6 is the way from the departure board into the run, with one frame left so that a
    // single step starts it. The request is the same as above, so a missing intro is due to the
    // way taken and not to the stage.
    board_app.state = app_state::BetweenScreens{6, 0, request, 1};
    ::testing::internal::CaptureStderr();
    const auto stepped = board_app.step();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stepped) << stepped.error().short_form();
    ASSERT_EQ(board_app.state.index(), state_index::play);
    EXPECT_FALSE(std::get<std::unique_ptr<play::Run>>(board_app.state)->intro);
    // A run that comes from the board leaves no request behind, so its end does not lead to the
    // board a second time.
    EXPECT_FALSE(board_app.last_request);
}

TEST(AppStep, OptionsDrawThePortRowAsTextWithoutItsCell) {
    // With 38 cells the port row, the 39th, has no picture of its own; with 39 it has one. The
    // loop over rows tries it once selected, as row 6, and once with row 2 selected.
    for (const std::size_t cells : {38u, 39u}) {
        for (const std::int32_t row : {6, 2}) {
            AppFixture f;
            App app = f.make();
            front::FrontTables& t = app.front.tables;
            // Cuts or lengthens the table to the wanted size; added entries are copies of the
            // first cell.
            t.selected_cells.resize(cells, t.selected_cells.front());
            t.normal_cells.resize(cells, t.normal_cells.front());
            app.state = front::Options{row};
            ASSERT_TRUE(app.step());
            ASSERT_EQ(app.state.index(), state_index::options);
            sprites::SpriteLayer text;
            // With 38 cells the row's text is expected, highlighted when row 6 is selected. With
            // 39 nothing is drawn here, so the App's layer must have no widget lines either.
            if (cells < 39) front::draw_options_port_item(text, t, app.front.text_colours, app.ui_strings, row == 6);
            EXPECT_EQ(front::test::widget_lines(app.resources->layer), front::test::widget_lines(text))
                << cells << " " << row;
        }
    }
}

// --- tick services -------------------------------------------------------------------------

TEST(TickServices, VibrationPreviewLastsItsTicksThenStops) {
    rumble::RumbleLevels levels;
    levels.levels = {2000, 3000, 6000, 20000};
    // max(1, (2000 / 1000 + 16) / 33) = 1: only the requesting tick.
    VibrationPreview p;
    // The arguments after the levels are the chosen value, whether it was chosen on this tick, and
    // whether rumble is on. Value 2, with level 6000, runs the motors at 0.6 and 0.3.
    EXPECT_EQ(step_preview(p, levels, 2, true, 1), (rumble::MotorLevels{0.6f, 0.3f}));
    EXPECT_EQ(step_preview(p, levels, 2, false, 1), rumble::MotorLevels{});
    levels.levels[0] = 100000;  // (100 + 16) / 33 = 3 ticks
    // The tick of the choice counts as the first of the three. Two more ticks without a choice
    // keep the motors on, and the one after them stops them.
    EXPECT_EQ(step_preview(p, levels, 3, true, 1), (rumble::MotorLevels{1.0f, 0.5f}));
    EXPECT_EQ(step_preview(p, levels, 3, false, 1), (rumble::MotorLevels{1.0f, 0.5f}));
    EXPECT_EQ(step_preview(p, levels, 3, false, 1), (rumble::MotorLevels{1.0f, 0.5f}));
    EXPECT_EQ(step_preview(p, levels, 3, false, 1), rumble::MotorLevels{});
    // With rumble off a choice neither runs the motors nor leaves ticks behind that would start
    // them once rumble is on again.
    EXPECT_EQ(step_preview(p, levels, 3, true, 0), rumble::MotorLevels{});  // rumble off
    EXPECT_EQ(p.ticks, 0u);
    // Value 0 stays still even when it is newly chosen with rumble on.
    EXPECT_EQ(step_preview(p, levels, 0, true, 1), rumble::MotorLevels{});
}

TEST(TickServices, MenuControlsFromTheControls) {
    input::Controls c;
    // Pressed bits 12, 13 and 20 become confirm, back and button20, while bit 3 is given as held
    // and becomes right_held.
    c.pressed = (1u << 12) | (1u << 13) | (1u << 20);
    c.held = 1u << 3;
    const front::MenuInput without = menu_controls_from(c, std::nullopt);
    EXPECT_EQ(without.confirm, 1);
    EXPECT_EQ(without.back, 1);
    EXPECT_EQ(without.button20, 1);
    EXPECT_EQ(without.right_held, 1);
    EXPECT_EQ(without.lever_select, 0);
    EXPECT_EQ(without.power_notch, 0);
    // The pair is power first, then brake. Its mere presence turns lever_select on; without a pair
    // that and the notches are 0.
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
    // The mode is changed in the save's bytes alone, and the next context already shows it, so the
    // context is read afresh at each call.
    app.resources->save.image[818] = 5;
    EXPECT_EQ(app.menu_context().control_mode, 5);
    auto held = std::move(app.resources);
    // Moving from an optional leaves it engaged, so the reset is needed for the App to see its
    // resources as gone, as they are during a run.
    app.resources.reset();
    EXPECT_EQ(app.menu_context(), (front::MenuContext{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(TickServices, RecordsComposeWithTheirBackdropWord) {
    AppFixture f;
    App app = f.make();
    (void)app.compositor->take_dirty();
    // A strip 80 wide and 480 high at the left edge. It is added after the canvas was marked
    // clean, so the dirt found below comes from this tick's composing.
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
    // Both plays below are made while paused, so the screen is the one thing that differs between
    // them.
    s.set_paused(1);
    const std::size_t before = s.log()->pending().size();
    app.state = front::TitleState(0, 0);
    // The sound number stands above the low 16 bits, so 0x10000 is sound 1. On the title a paused
    // front drops it and the log's pending list does not grow.
    app.play_ui_sounds({0x10000});
    const std::size_t in_title = s.log()->pending().size();
    app.state = front::ExitDialog{};
    // The same code at the same pause, but from the exit dialog, where it has to come through: the
    // dialog is open while the game is paused and still needs its own sounds.
    app.play_ui_sounds({0x10000});
    EXPECT_EQ(in_title, before);
    EXPECT_GT(s.log()->pending().size(), in_title);
    // A marked play is flushed with the mark byte.
    s.set_paused(0);
    const std::size_t unmarked = s.log()->pending().size();
    // The low bits carry the mark; the number is still 1. The pause was lifted first so that it
    // has no part in this check.
    app.play_ui_sounds({0x10002});
    ASSERT_GT(s.log()->pending().size(), unmarked);
    EXPECT_EQ(s.log()->pending().back().sequence_flush, 1);
}

// --- hand-over -----------------------------------------------------------------------------

TEST(HandOver, RunSetupFromARequest) {
    AppFixture f;
    App app = f.make();
    // Stage and route are given different values, 20 and 10, to show which of them the run uses.
    RunRequest r;
    r.stage = 20;
    r.route = 10;
    r.variant = true;
    // The difficulty sits in the top two bits of save byte 7: 0xC0 shifted down by 6 is 3. The
    // small function builds an otherwise empty save for it.
    play::RunSetup s = run_setup(app, front::save_difficulty([] {
                                     SaveImage i{};
                                     i[7] = 0xC0;
                                     return i;
                                 }()),
                                 2, r);
    EXPECT_EQ(s.difficulty, 3u);
    EXPECT_FALSE(s.replay);
    // The run's stage is the request's route, not its stage field.
    EXPECT_EQ(s.stage, 10u);
    EXPECT_TRUE(s.variant);
    EXPECT_EQ(s.control_mode, 2);
    EXPECT_TRUE(s.playback.allow());
    r.replay = 1;
    s = run_setup(app, 3, 0, r);
    // A replay is played at difficulty 1, though 3 is passed in.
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
    // A row gives the state, how the opening ended if there was one, and whether the demo was
    // number 1. From entry 9 and cycle 5, demo 1 or a skipped opening leads to entry 2 and cycle
    // 6. The photo state is never changed.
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
        // The result tells the caller to begin the next entry at once. It is true in the two rows
        // with an opening that was not skipped, whatever the state.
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
    // One frame left on the way to a run for route 0, so the single step below starts it.
    app.state = app_state::BetweenScreens{4, 0, r, 1};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app.step());
    const std::string out = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(app.state.index(), state_index::play);
    EXPECT_NE(out.find("select stage 0 \u2192 route 0, difficulty 0\n"), std::string::npos);
    ASSERT_EQ(app.state.index(), state_index::play);
    // The run has taken the App's resources with it. They come back with finish_run, and until
    // then the menu context falls back to its fixed values.
    EXPECT_FALSE(app.resources);
    EXPECT_EQ(app.menu_context(), (front::MenuContext{0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_TRUE(finish_run(app));  // not over: nothing changes
    EXPECT_EQ(app.state.index(), state_index::play);
    std::get<std::unique_ptr<play::Run>>(app.state)->run_over = true;
    ASSERT_TRUE(finish_run(app));
    ASSERT_TRUE(app.resources);
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    // Back to the departure board, target 5, through a wait of 4 frames, because this run was
    // started from a request.
    EXPECT_EQ(w.target, 5);
    EXPECT_EQ(w.frames, 4);
    // The request is used up by the way back and would otherwise count for the next run too.
    EXPECT_FALSE(app.last_request);
}

TEST(HandOver, ARunWithoutARequestGoesToTheAttractAtEntryTwoAfterQuit) {
    AppFixture f;
    App app = f.make();
    // Started directly, so the App has neither a remembered request nor an attract set aside, the
    // two things that would choose another way back.
    auto run = start_run(app, attract_request(1));
    ASSERT_TRUE(run);
    (*run)->run_over = true;
    (*run)->quit = true;
    app.state = std::move(*run);
    ASSERT_TRUE(finish_run(app));
    const auto& w = std::get<app_state::BetweenScreens>(app.state);
    EXPECT_EQ(w.target, 0x100);
    // Entry 2 as after a cancelled title, but with 5 frames of waiting in place of 3.
    EXPECT_EQ(w.frames, 5);
}

// --- interface text ------------------------------------------------------------------------

TEST(InterfaceText, AWindow1080HighTakesMultipleThreeAndPreparedTextIsUsedOnce) {
    AppFixture f;
    // An empty folder for the catalogues, so the text does not depend on translations installed on
    // the machine.
    testkit::TempDir no_catalogues;
    entry::RunOptions o = f.options();
    o.size = {1920, 1080};
    o.settings.lang = "en";
    o.settings.locale_dir = no_catalogues.path();
    ::testing::internal::CaptureStderr();
    App app = f.make(o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ui: text rasterised for canvas multiple 3 in "), std::string::npos) << err;
    // The layout is 480 high. Twice that, 960, is less than the window's 1080, so the multiple is
    // 3 and the canvas 1440 high.
    EXPECT_EQ(app.options.settings.effective_scale, 3u);
    EXPECT_EQ(app.compositor->width(), 2560u);  // wide menus: 1920 × 1440 / 1080
    EXPECT_EQ(app.compositor->height(), 1440u);
    // Text prepared for multiple 2 while 3 is in force. It does not fit, yet recompose_ui clears
    // it, so it cannot turn up at some later size.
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
    // A record is left waiting on the layer. Had the recompose composed anything, the canvas would
    // be dirty, so a clean one shows that it did no work.
    app.resources->layer.fans.push_back({{{{0, 0}, {80, 0}, {80, 480}, {0, 480}}}, 0xFFFFFFFFu, 4, 0});
    const std::uint64_t instance = app.compositor->instance_id();
    ASSERT_TRUE(recompose_ui(app));
    // The same instance number means that the compositor was kept and not replaced by an equal
    // one.
    EXPECT_EQ(app.compositor->instance_id(), instance);
    EXPECT_EQ(app.compositor->dirty().kind, sprites::CanvasDirty::Kind::Clean);
    auto held = std::move(app.resources);
    app.resources.reset();
    EXPECT_TRUE(recompose_ui(app));  // during a run: nothing
}

// --- option, setting and language changes ----------------------------------------------------

std::size_t item_of(std::string_view key) {
    for (std::size_t i = 0; i < PORT_SETTINGS_ITEMS.size(); ++i)
        if (PORT_SETTINGS_ITEMS[i].key == key) return i;
    // A misspelt key ends the test here, where returning some index would quietly change another
    // setting.
    throw std::logic_error("no such setting");
}

// The root keys of a TOML file as python's tomllib reads them: "key=type:value", sorted.
std::vector<std::string> tomllib_keys(const std::filesystem::path& file) {
    const testkit::TempDir dir;
    const auto script = dir / "read.py";
    // The file is read by Python's own parser, so a mistake shared by the program's writer and
    // reader would still show. The output uses Python's spelling: a bool prints as bool:True, a
    // table as dict:{...}.
    testkit::write_file(script, testkit::ascii("import sys, tomllib\n"
                                               "with open(sys.argv[1], 'rb') as f:\n"
                                               "    t = tomllib.load(f)\n"
                                               "for k in sorted(t):\n"
                                               "    print(f'{k}={type(t[k]).__name__}:{t[k]}')\n"));
    // Starts as a failure, so a command that leaves the status unset does not pass for a success.
    int status = -1;
    // Error output is joined to the normal output, so when the status check fails its message
    // holds Python's own report.
    const std::string out =
        testkit::run_command("/usr/bin/python3 '" + path_text(script) + "' '" + path_text(file) + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so key, type and value must all agree.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(OptionChange, EveryRowWritesItsByteAndTheSaveEvenWhenNothingChanged) {
    struct Case {
        std::size_t row;
        std::int32_t value;
        std::size_t byte;
        std::uint8_t expected;
    };
    AppFixture f;
    App app = f.make();
    SaveImage& image = app.resources->save.image;
    // 0x29 fills the low bits of the byte shared with the difficulty, so the first row can show
    // that they are kept: 2 goes into the top two bits as 0x80, and 0x80 with 0x29 is 0xA9.
    image[7] = 0x29;
    const auto eeprom = f.home.path() / "eeprom.dat";
    // The last row is the one before it again. It changes nothing, and the save still has to be
    // written.
    const Case cases[] = {{1, 2, 7, 0xA9}, {2, 3, 819, 3}, {4, 1, 820, 1}, {5, 2, 821, 2}, {5, 2, 821, 2}};
    for (const Case& c : cases) {
        // Removing the file first makes its existence below proof that this row wrote it.
        std::filesystem::remove(eeprom);
        front::SoundCodes sounds;
        ASSERT_TRUE(apply_option_change(app, c.row, c.value, sounds));
        EXPECT_EQ(image[c.byte], c.expected) << c.row;
        wait_for_writes_behind();  // the save is written behind the game
        ASSERT_TRUE(std::filesystem::exists(eeprom)) << c.row;
        // The whole file is compared with the image in memory, so a write that carried just the
        // changed byte or an older image would fail.
        EXPECT_EQ(testkit::read_file(eeprom), testkit::Bytes(image.begin(), image.end())) << c.row;
        EXPECT_TRUE(sounds.empty());
    }

    // The value page's confirm reaches it through the step.
    std::filesystem::remove(eeprom);
    // Row 4 with value 0. The table above left byte 820 at 1, so the 0 found below comes from this
    // confirm.
    app.state = front::OptionsValue{4, 0};
    front::MenuInput confirm;
    confirm.confirm = 1;
    app.menu_controls = confirm;
    ASSERT_TRUE(app.step());
    EXPECT_EQ(app.state.index(), state_index::options);
    EXPECT_EQ(image[820], 0);
    wait_for_writes_behind();
    EXPECT_TRUE(std::filesystem::exists(eeprom));
}

TEST(OptionChange, OnlyAnotherControlModeRebuildsTheInput) {
    AppFixture f;
    App app = f.make();
    input::Input& in = app.resources->input;
    const std::uint8_t mode = app.resources->save.image[818];
    in.injected = gamepad::PadSample{};  // a mark the rebuilt input does not carry
    front::SoundCodes sounds;
    // The mode it already has: the input is kept, and the mark on it with it.
    ASSERT_TRUE(apply_option_change(app, 0, mode, sounds));
    EXPECT_TRUE(app.resources->input.injected);
    // Takes 1 when the current mode is 2 and otherwise 2, so it is a change whatever mode the save
    // began with.
    ASSERT_TRUE(apply_option_change(app, 0, mode == 2 ? 1 : 2, sounds));
    EXPECT_FALSE(app.resources->input.injected);
    EXPECT_EQ(app.resources->save.image[818], mode == 2 ? 1 : 2);
}

// A rebuild for a control mode whose device is of another kind marks the change: its first
// poll reports nothing, though a key is held, and keeps the keyboard's levers; the next poll
// sees the key held, not pressed. A rebuild on the same kind reports the key at once.
TEST(OptionChange, ARebuildOnAnotherKindOfDeviceReportsNothingOnItsFirstPoll) {
    struct Case {
        const char* what;
        std::int32_t from, to;
        bool marked;
    };
    // The kind of device decides, not the number of the mode: 0 to 1 changes the mode within one
    // kind, while 0 to 6 and 6 to 0 cross between two.
    const Case cases[] = {
        {"the Xbox layout in two keyboard modes", 0, 1, false},
        {"the Xbox layout, then two levers", 0, 6, true},
        {"two levers, then the Xbox layout", 6, 0, true},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.write_save(static_cast<std::uint8_t>(c.from));
        entry::RunOptions o = f.options();
        o.settings.switches.hybrid_input = true;
        platform::ScriptedPads* pads = nullptr;
        App app = f.make(o, input::test::scripted_opener(pads, {input::test::standard_pad(1)}));
        const std::uint8_t kind = app.resources->input.device_kind();
        // Lever positions that no rebuild would arrive at by itself, so finding them afterwards
        // shows that they were carried over.
        app.resources->input.keys.power = 2;
        app.resources->input.keys.brake = 5;
        front::SoundCodes sounds;
        ASSERT_TRUE(apply_option_change(app, 0, c.to, sounds)) << c.what;
        input::Input& in = app.resources->input;
        EXPECT_EQ(in.device_kind() != kind, c.marked) << c.what;
        EXPECT_EQ(in.device_kind_changed, c.marked) << c.what;
        input::KeyTable keys{};
        const std::uint8_t confirm = in.keys.menu_keys[6];
        // The key is down from the first poll on and never let go. On a marked rebuild the second
        // poll must therefore show it as held but not as newly pressed, or the confirm that chose
        // the mode would act twice.
        keys[confirm] = 1;
        const input::Controls first = in.poll_controls(keys, false);
        if (c.marked) {
            EXPECT_EQ(first, input::Controls{}) << c.what;
            EXPECT_EQ((std::pair<int, int>{in.keys.power, in.keys.brake}), (std::pair{2, 5})) << c.what;
            const input::Controls second = in.poll_controls(keys, false);
            EXPECT_NE(second.held & input::button::kConfirm, 0u) << c.what;
            EXPECT_EQ(second.pressed & input::button::kConfirm, 0u) << c.what;
        } else {
            EXPECT_NE(first.held & input::button::kConfirm, 0u) << c.what;
        }
        // A single poll uses the mark up, so the silence lasts for that poll and no longer.
        EXPECT_FALSE(in.device_kind_changed) << c.what;
    }
}

// The sound log of what the front flushed while `body` ran, on the PC or the converted
// executable.
std::string muted_log(bool dreamcast, const std::function<void(sound::Sound&)>& body) {
    const testkit::TempDir dir;
    const auto log = dir / "sound.log";
    {
        // The variable has to be set before the sound front is made and last until it is gone,
        // hence the inner block; the file is read after it.
        ScopedEnv env{"VANTREL_SOUND_LOG", path_text(log)};
        testkit::SynthExe exe;
        exe.dreamcast_marker = dreamcast;
        testkit::write_sound_tables(exe, testkit::SynthSoundTables::distinct());
        const testkit::Bytes bytes = exe.bytes();
        auto s = sound::Sound::silent(*PeImage::parse(bytes));
        // Thrown and not asserted, since gtest's fatal assertions cannot be used in a function
        // that returns a value.
        if (!s) throw std::runtime_error("no silent sound");
        body(*s);
        // The two zeros are the ticks at the head of the line, which is why the expected logs
        // start with "0 0".
        s->write_sound_log_line(0, 0);
    }
    return testkit::read_text(log);
}

TEST(OptionChange, MutingPlaysTheQueuedSoundsThenStopsUnlessTheOutputMutes) {
    for (const bool dreamcast : {false, true}) {
        // Sounds 1 to 4, of which 2 and 4 carry a mark in the low bits. Muting plays the unmarked
        // ones, 1 and 3, and leaves the marked ones in the queue.
        front::SoundCodes sounds{0x10000, 0x20001, 0x30000, 0x40002};
        front::SoundCodes after_unmute;
        std::uint8_t enabled = 0;
        const std::string log = muted_log(dreamcast, [&](sound::Sound& s) {
            apply_mute(s, sounds, true);
            enabled = s.system().enabled();
            s.play(5);  // only a front that mutes through its output still produces it
            apply_mute(s, after_unmute, false);
        });
        EXPECT_EQ(sounds, (front::SoundCodes{0x20001, 0x40002})) << dreamcast;
        EXPECT_EQ(enabled, dreamcast ? 1 : 0);
        // One kind of front stops, seen as X, and the later sound 5 is lost. The other stays
        // enabled and mutes at its output, so 5 is still logged and there is no X.
        EXPECT_EQ(log, dreamcast ? "0 0 P1 P3 P5\n" : "0 0 P1 P3 X\n") << dreamcast;
        // Sound back after a stop: the title music again.
        EXPECT_EQ(after_unmute, dreamcast ? front::SoundCodes{} : front::SoundCodes{0x19e0000}) << dreamcast;
    }
}

TEST(OptionChange, TheMuteRowMutesTheSoundFrontOnlyWhenItChanges) {
    AppFixture f;
    ScopedEnv log{"VANTREL_SOUND_LOG", path_text(f.home.path() / "sound.log")};
    App app = f.make();
    ASSERT_TRUE(app.resources->sound);
    sound::Sound& s = *app.resources->sound;
    // The save's mute byte and the front are both set to sound on, so the first change below is a
    // real one on both sides.
    app.resources->save.image[822] = 0;
    (void)s.set_sound_option(0);
    front::SoundCodes sounds;
    ASSERT_TRUE(apply_option_change(app, 3, 1, sounds));
    EXPECT_EQ(app.resources->save.image[822], 1);
    EXPECT_EQ(s.sound_on(), 0);
    // Any value but 0 means muted, so going from 1 to 5 is no change for the front and queues
    // nothing.
    ASSERT_TRUE(apply_option_change(app, 3, 5, sounds));  // still muted: nothing more
    EXPECT_TRUE(sounds.empty());
    ASSERT_TRUE(apply_option_change(app, 3, 0, sounds));
    EXPECT_EQ(s.sound_on(), 1);
    EXPECT_EQ(sounds, front::SoundCodes{0x19e0000});
}

TEST(SettingChange, ReactsByKeyThenWritesTheKeyKeepingTheRestOfTheFile) {
    AppFixture f;
    App app = f.make();
    const auto config = f.home.path() / "config.toml";
    // A comment, a key unknown to the program and a section. The checks at the end look for these
    // three in the rewritten file.
    testkit::write_file(config, testkit::ascii("# mine\nmy_key = 5\n\n[section]\ninner = \"x\"\n"));
    play::RunResources& r = app.resources.value();
    Settings& s = app.options.settings;
    // Takes the two steps of the settings menu: the value is changed in memory first, and then
    // applied and written. Applying reads the new value from the settings, so the order cannot be
    // turned round.
    const auto flip = [&](std::string_view key) {
        ASSERT_TRUE(front::change_setting(PORT_SETTINGS_ITEMS[item_of(key)], 1, s)) << key;
        ASSERT_TRUE(apply_port_setting(app, item_of(key))) << key;
    };

    const bool hires = r.bank.hires;
    const std::uint64_t generation = r.bank.generation();
    flip("hud_upscale");
    EXPECT_NE(r.bank.hires, hires);
    // Exactly one more, so the change of art is announced once to whoever keeps pictures by
    // generation.
    EXPECT_EQ(r.bank.generation(), generation + 1);

    flip("save_on_change");
    EXPECT_EQ(r.save.save_on_change_switch, s.switches.save_on_change);

    flip("ui_scaling");
    EXPECT_EQ(shot::shot_ui_scaling(), s.ui_scaling);

    // The same trick as for the control mode: a mark on the input that a rebuilt one does not
    // carry.
    app.resources->input.injected = gamepad::PadSample{};
    flip("hybrid_input");
    EXPECT_FALSE(app.resources->input.injected);  // rebuilt
    EXPECT_EQ(app.resources->input.is_hybrid(), s.switches.hybrid_input);

    // Only written: they take effect where the settings are read next.
    const std::uint64_t before = r.bank.generation();
    s.font = f.home.path() / "body.ttf";
    ASSERT_TRUE(apply_port_setting(app, item_of("font")));
    s.texture_pack = f.home.path() / "pack";
    ASSERT_TRUE(apply_port_setting(app, item_of("texture_pack")));
    EXPECT_EQ(r.bank.generation(), before);

    // Several settings were queued for writing by now. The file is complete only after this call,
    // so it has to come before the file is read.
    ASSERT_TRUE(app.writes_behind.finish());  // config.toml is written behind the game
    EXPECT_EQ(f.err.str().find("warning"), std::string::npos) << f.err.str();
    const std::vector<std::string> keys = tomllib_keys(config);
    EXPECT_TRUE(has(keys, "my_key=int:5"));
    EXPECT_TRUE(has(keys, "section=dict:{'inner': 'x'}"));
    EXPECT_TRUE(has(keys, fmt::format("hud_upscale=bool:{}", s.switches.hud_upscale ? "True" : "False")));
    EXPECT_TRUE(has(keys, fmt::format("save_on_change=bool:{}", s.switches.save_on_change ? "True" : "False")));
    EXPECT_TRUE(has(keys, fmt::format("hybrid_input=bool:{}", s.switches.hybrid_input ? "True" : "False")));
    EXPECT_TRUE(has(keys, "font=str:" + path_text(*s.font)));
    EXPECT_TRUE(has(keys, "texture_pack=str:" + path_text(*s.texture_pack)));
    // Searching backwards from position 0 finds the text only at the very start, so the comment
    // and the foreign key are still the first lines.
    EXPECT_EQ(testkit::read_text(config).rfind("# mine\nmy_key = 5\n", 0), 0u);
    // The scaling is kept outside the App and outlasts this test, so it is set to a fixed value
    // for the tests after it.
    shot::set_shot_ui_scaling(UiScaling::Smooth);
}

TEST(SettingChange, TheAudioWordPacksVolumeResamplerSmoothingAndVoices) {
    Settings s;
    s.switches.master_volume = 70;
    s.audio_resampler = audio::Resampler::Linear;
    s.switches.smooth_volume = true;
    s.switches.extra_sound_voices = true;
    // The volume fills the lowest bits, the resampler's byte starts at bit 16, smoothing is bit 24
    // and the extra voices bit 32. The last one lies beyond 32 bits, so the word has to be 64 bits
    // wide.
    EXPECT_EQ(audio_settings(s).packed(),
              70u + std::uint64_t{audio::Resampler(audio::Resampler::Linear).byte()} * 0x10000u + 0x1000000u + 0x100000000u);
}

TEST(SettingChange, WithoutAFolderOrWhenTheWriteFailsItWarnsAndKeepsTheChange) {
    AppFixture f;
    App app = f.make();
    // Drops what the start of the App printed, so the messages can be compared in full.
    f.err.str("");
    const std::size_t item = item_of("unique_routes");
    app.config_file.reset();
    ASSERT_TRUE(front::change_setting(PORT_SETTINGS_ITEMS[item], 1, app.options.settings));
    // With no file to write to nothing is queued, so this warning is there at once and not after
    // finish().
    ASSERT_TRUE(apply_port_setting(app, item));
    EXPECT_EQ(f.err.str(), "warning: no config dir; unique_routes is not remembered\n");

    f.err.str("");
    // A plain file stands where the path needs a folder, so the write fails whatever rights the
    // user of the test has.
    testkit::write_file(f.home.path() / "file", testkit::ascii("x"));
    app.config_file = f.home.path() / "file" / "config.toml";
    ASSERT_TRUE(apply_port_setting(app, item));
    EXPECT_EQ(f.err.str(), "") << "said once the write behind the game is done";
    // Succeeds although the write failed: a setting that cannot be remembered is worth a warning
    // and does not end the game.
    ASSERT_TRUE(app.writes_behind.finish());
    EXPECT_EQ(f.err.str().rfind("warning: unique_routes is not remembered: ", 0), 0u) << f.err.str();
    EXPECT_EQ(play::test::count(f.err.str(), "\n"), 1u);
}

TEST(LanguageChange, TheChosenLanguageIsWrittenOrItsWarningGiven) {
    AppFixture f;
    App app = f.make();
    const auto config = f.home.path() / "config.toml";
    f.err.str("");
    // The index is the row of the language prompt, where 0 is "en" and 1 is "ja".
    ASSERT_TRUE(choose_language(app, 1));
    EXPECT_EQ(app.options.settings.lang, "ja");
    EXPECT_TRUE(app.options.settings.lang_chosen);
    ASSERT_TRUE(app.writes_behind.finish());
    EXPECT_EQ(f.err.str(), fmt::format("language ja written to {}\n", path_text(config)));
    // The file did not exist before, and it holds the language alone, not the other settings at
    // their current values.
    EXPECT_EQ(tomllib_keys(config), std::vector<std::string>{"lang=str:ja"});

    f.err.str("");
    app.config_file.reset();
    // The language is changed in memory although it cannot be stored; only the warning tells of
    // the missing folder.
    ASSERT_TRUE(choose_language(app, 0));
    EXPECT_EQ(app.options.settings.lang, "en");
    EXPECT_EQ(f.err.str(), "warning: no config dir; the language is not remembered\n");

    f.err.str("");
    testkit::write_file(f.home.path() / "file", testkit::ascii("x"));
    app.config_file = f.home.path() / "file" / "config.toml";
    ASSERT_TRUE(choose_language(app, 0));
    ASSERT_TRUE(app.writes_behind.finish());
    EXPECT_EQ(f.err.str().rfind("warning: the language is not remembered: ", 0), 0u) << f.err.str();
}

// --- the calibration screen ------------------------------------------------------------------

front::FrontTables calibration_tables(bool interface_text) {
    front::FrontTables t;
    t.origin_x = 8;
    t.origin_y = 4;
    // This flag of the tables is what turns the interface texts on, so the parameter goes here.
    t.is_dreamcast = interface_text;
    // A cell is its art followed by the four numbers of its rectangle. The two titles differ in
    // all of them, so a mixed-up title shows in the slot.
    t.subtitle_cells[kPowerTitleCell] = {2009, 1, 2, 3, 4};
    t.subtitle_cells[kBrakeTitleCell] = {2010, 5, 6, 7, 8};
    return t;
}

// The sample of the k-th position: power on the y axis, brake on the x axis.
gamepad::PadSample sample_of(int k) {
    gamepad::PadSample s;
    // Positions 0 to 5 give y 0 to -500 in steps of 100. Positions 6 to 15 give x 0 to 450 in
    // steps of 50, and the other axis stays 0.
    if (k < 6) s.y = -100 * k;
    else s.x = 50 * (k - 6);
    return s;
}

// Sixteen samples fill 17 values: 6 for the power and 10 for the brake, whose list of 11 repeats
// the last sample, 450.
const input::Calibration kTaken{{0, -100, -200, -300, -400, -500}, {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 450}};

std::string slot_text(const sprites::Slot& s) {
    // The keep mark is not part of the text, so a test that cares for it has to check it
    // separately.
    return fmt::format("({},{}) art {} rect {} pal {} layer {}", s.x, s.y, s.tbl, fmt::join(s.rect, "."), s.pal, s.layer);
}

TEST(CalibrateScreen, DigitSpritesFollowTheAskedPositionAndTheSamplesToCompletion) {
    const front::FrontTables t = calibration_tables(false);
    sprites::SpriteLayer layer;
    // Left over from some earlier screen; entering has to clear it.
    layer.slots[144].keep = true;
    CalibrateScreen screen = CalibrateScreen::enter(t, layer);
    EXPECT_EQ(slot_text(layer.slots[143]), "(8,0) art 1301 rect 0.0.0.0 pal 24 layer 1");
    EXPECT_EQ(slot_text(layer.slots[144]), "(184,180) art 1201 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_FALSE(layer.slots[144].keep);
    EXPECT_EQ(slot_text(layer.slots[145]), "(320,180) art 1191 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_EQ(slot_text(layer.slots[146]), "(88,356) art 1324 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_EQ(slot_text(layer.slots[135]), "(104,32) art 2009 rect 1.2.3.4 pal 24 layer 1");
    EXPECT_EQ(slot_text(layer.slots[183]), "(0,0) art 1281 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_EQ(screen.phase, calibrate_phase::before);

    front::SoundCodes idle;
    // The first step leaves the phase before the power lever. Without a confirm no sample is taken
    // and no sound is queued, although the levers already give a reading.
    EXPECT_EQ(screen.step({}, sample_of(3), t, layer, idle).kind, CalibrateScreen::Outcome::Kind::Stay);
    EXPECT_TRUE(idle.empty());
    EXPECT_EQ(screen.phase, calibrate_phase::power);
    front::MenuInput confirm;
    confirm.confirm = 1;
    // Fifteen of the sixteen positions. The first six belong to the power lever, so the confirm at
    // k = 5 is the one that moves on to the brake.
    for (int k = 0; k < 15; ++k) {
        front::SoundCodes sounds;
        ASSERT_EQ(screen.step(confirm, sample_of(k), t, layer, sounds).kind, CalibrateScreen::Outcome::Kind::Stay);
        EXPECT_EQ(sounds, front::SoundCodes{0x170000}) << k;
        EXPECT_EQ(screen.samples, static_cast<std::uint64_t>(k + 1));
        // The progress picture follows the number of samples: 1324 on entry, 1325 after the first
        // and 1339 after the fifteenth.
        EXPECT_EQ(layer.slots[146].tbl, 1325 + k) << k;
        if (k < 5) {
            EXPECT_EQ(screen.phase, calibrate_phase::power) << k;
            // Shows the position asked for next, so it is one ahead of the sample just taken:
            // after k = 0 it is 1202.
            EXPECT_EQ(layer.slots[144].tbl, 1201 + k + 1) << k;
        } else {
            EXPECT_EQ(screen.phase, calibrate_phase::brake) << k;
            // At k = 5 the brake lever has just begun and its first position, 1191, is asked for;
            // at k = 14 it is the tenth, 1200.
            EXPECT_EQ(layer.slots[145].tbl, 1191 + (k - 5)) << k;
            EXPECT_EQ(layer.slots[135].tbl, 2010) << k;
            EXPECT_EQ(layer.slots[135].rect, (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
        }
    }
    front::SoundCodes sounds;
    // The sixteenth sample completes the calibration, and the same step hides the screen's slots.
    const CalibrateScreen::Outcome done = screen.step(confirm, sample_of(15), t, layer, sounds);
    ASSERT_EQ(done.kind, CalibrateScreen::Outcome::Kind::Complete);
    EXPECT_EQ(done.calibration, kTaken);
    EXPECT_EQ(screen.samples, 16u);
    EXPECT_EQ(layer.slots[143], front::kHiddenSlot);
    EXPECT_EQ(layer.slots[146], front::kHiddenSlot);
}

TEST(CalibrateScreen, PastFifteenSamplesTheProgressStaysWhileTheCountGoesOn) {
    const front::FrontTables t = calibration_tables(false);
    sprites::SpriteLayer layer;
    CalibrateScreen screen = CalibrateScreen::enter(t, layer);
    // The count is set by hand while the screen still stands at its beginning. The next sample
    // makes it 16, for which there is no progress picture.
    screen.samples = 15;
    front::MenuInput confirm;
    confirm.confirm = 1;
    front::SoundCodes sounds;
    ASSERT_EQ(screen.step(confirm, sample_of(0), t, layer, sounds).kind, CalibrateScreen::Outcome::Kind::Stay);
    // Still the picture from entering; following the count it would have become 1340.
    EXPECT_EQ(layer.slots[146].tbl, 1324);
    EXPECT_EQ(screen.samples, 16u);
    EXPECT_EQ(sounds, front::SoundCodes{0x170000});
}

TEST(CalibrateScreen, BackAbortsInEitherLeverWithSoundNineteen) {
    const front::FrontTables t = calibration_tables(false);
    // Back is pressed before any sample, after 3 in the power lever, and after 8, which is two
    // into the brake lever.
    for (const int taken : {0, 3, 8}) {
        sprites::SpriteLayer layer;
        CalibrateScreen screen = CalibrateScreen::enter(t, layer);
        front::MenuInput confirm;
        confirm.confirm = 1;
        front::SoundCodes sounds;
        for (int k = 0; k < taken; ++k) (void)screen.step(confirm, sample_of(k), t, layer, sounds);
        // Removes the sounds of the confirms, so the one that remains is that of backing out.
        sounds.clear();
        front::MenuInput back;
        back.back = 1;
        const CalibrateScreen::Outcome out = screen.step(back, sample_of(taken), t, layer, sounds);
        EXPECT_EQ(out.kind, CalibrateScreen::Outcome::Kind::Aborted) << taken;
        EXPECT_FALSE(out.calibration);
        // 0x13 above the low 16 bits is sound 19.
        EXPECT_EQ(sounds, front::SoundCodes{0x130000}) << taken;
        EXPECT_EQ(layer.slots[143], front::kHiddenSlot);
        EXPECT_EQ(layer.slots[145], front::kHiddenSlot);
    }
}

CalibrationTexts sample_texts() {
    // The order is the two titles, the two instructions and the words for the special positions.
    // The brake instruction has its placeholder twice, so replacing just the first one would show.
    return {{"Power lever", "Brake lever", "Power to [{position}]", "Brake to {position}, {position}", "off", "release",
             "EB"}};
}

// Blue is the lowest byte, red the next and green the third. The green 20, 190, 20 becomes
// 0xBE1414.
std::uint32_t palette_word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{b} | std::uint32_t{r} << 8 | std::uint32_t{g} << 16;
}

std::string widget_text(const sprites::Widget& w) {
    std::string kind;
    // Fills and texts are described; any other kind leaves the part after the colon empty.
    if (const auto* f = std::get_if<sprites::WidgetKind::Fill>(&w.kind.value))
        kind = fmt::format("fill {},{}", f->palette, f->colour);
    else if (const auto* t = std::get_if<sprites::WidgetKind::Text>(&w.kind.value))
        kind = fmt::format("text '{}' size {} colour {},{} font {} align {}", t->text, t->style.size.value_or(0),
                           t->style.palette, t->style.colour, t->style.display_font, t->style.align);
    return fmt::format("layer {} box {}: {}", w.layer, fmt::join(w.box, ","), kind);
}

TEST(CalibrateScreen, InterfaceTextsDrawTheTitleAFramedPanelAndTheInstruction) {
    const front::FrontTables t = calibration_tables(true);
    sprites::SpriteLayer layer;
    // Palette 24 gets four colours at indices 5 to 8, and the widgets below must name exactly
    // these indices: 5 for the title, 6 for the instruction, 7 for the panel and 8 for its frame.
    sprites::Palette& p = layer.palettes[24];
    p.set = 1;
    p.colours[5] = palette_word(240, 240, 240);
    p.colours[6] = palette_word(50, 50, 50);
    p.colours[7] = palette_word(220, 220, 220);
    p.colours[8] = palette_word(20, 190, 20);
    CalibrateScreen screen = set_calibration_texts(CalibrateScreen::enter(t, layer), sample_texts());
    // With the interface texts one picture is left of the digit sprites. The title, the digits and
    // the progress are hidden, since widgets take their place.
    EXPECT_EQ(layer.slots[144].tbl, 1370);
    EXPECT_EQ(layer.slots[144].x, 248);
    EXPECT_EQ(layer.slots[144].y, 196);
    EXPECT_EQ(layer.slots[135], front::kHiddenSlot);
    EXPECT_EQ(layer.slots[145], front::kHiddenSlot);
    EXPECT_EQ(layer.slots[146], front::kHiddenSlot);
    // The menus' backdrop of the data with the interface texts, on layer 3.
    EXPECT_EQ(slot_text(layer.slots[183]), "(-224,-112) art 1279 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_EQ(slot_text(layer.slots[194]), "(448,336) art 1279 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_EQ(slot_text(layer.slots[143]), "(8,0) art 1301 rect 0.0.0.0 pal 24 layer 1");

    front::SoundCodes sounds;
    ASSERT_EQ(screen.step({}, {}, t, layer, sounds).kind, CalibrateScreen::Outcome::Kind::Stay);
    std::vector<std::string> widgets;
    for (const auto& w : layer.widgets) widgets.push_back(widget_text(w));
    // The order is the order of drawing. The frame is the panel's box made 2 larger on every side,
    // so it has to come before the panel, and the instruction comes last, 8 in from the left and
    // right.
    EXPECT_EQ(widgets, (std::vector<std::string>{
                           "layer 1 box 104,32,288,48: text 'Power lever' size 26 colour 24,5 font 1 align 0",
                           "layer 3 box 102,350,452,76: fill 24,8",
                           "layer 3 box 104,352,448,72: fill 24,7",
                           "layer 3 box 112,352,432,72: text 'Power to [off]' size 15 colour 24,6 font 0 align 1",
                       }));

    // Into the brake lever: its title, and the numbers up to 8 before the emergency text.
    front::MenuInput confirm;
    confirm.confirm = 1;
    for (int k = 0; k < 6; ++k) {
        // A step adds its widgets to those already on the layer, so without clearing them the
        // count of 4 below would not hold.
        layer.widgets.clear();
        (void)screen.step(confirm, sample_of(k), t, layer, sounds);
    }
    ASSERT_EQ(layer.widgets.size(), 4u);
    EXPECT_EQ(widget_text(layer.widgets[0]), "layer 1 box 104,32,288,48: text 'Brake lever' size 26 colour 24,5 font 1 align 0");
    // After six confirms the first brake position is asked for. It reads "release", and both
    // placeholders are filled.
    EXPECT_EQ(std::get<sprites::WidgetKind::Text>(layer.widgets[3].kind.value).text, "Brake to release, release");
    EXPECT_EQ(layer.slots[135], front::kHiddenSlot);
    EXPECT_EQ(slot_text(layer.slots[188]), "(0,112) art 1279 rect 0.0.0.0 pal 24 layer 3");
    EXPECT_EQ(layer.slots[145], front::kHiddenSlot);
    EXPECT_EQ(layer.slots[146], front::kHiddenSlot);

    // Without palette 24, or with fewer than 25 palettes, every colour is index 1.
    p.set = 0;
    // An unset palette is not searched, though its colours are still stored; setting it again
    // brings the four indices back.
    EXPECT_EQ(calibration_colours(layer), (CalibrationColours{1, 1, 1, 1}));
    p.set = 1;
    EXPECT_EQ(calibration_colours(layer), (CalibrationColours{5, 6, 7, 8}));
    // Removes palette 24, to which p refers, so this has to stay the last use of that palette.
    layer.palettes.resize(24);
    EXPECT_EQ(calibration_colours(layer), (CalibrationColours{1, 1, 1, 1}));
}

TEST(CalibrateScreen, PositionTexts) {
    const CalibrationTexts texts = sample_texts();
    struct Case {
        bool brake;
        std::uint64_t position;
        const char* text;
    };
    // The ends of the levers have words and the positions between them plain numbers. For the
    // brake everything from 9 upwards is the emergency text, so 12 reads like 9.
    const Case cases[] = {{false, 0, "off"}, {false, 1, "1"}, {false, 5, "5"}, {true, 0, "release"},
                          {true, 1, "1"},    {true, 8, "8"},  {true, 9, "EB"}, {true, 12, "EB"}};
    for (const Case& c : cases)
        EXPECT_EQ(calibration_position_text(texts, c.brake, c.position), c.text) << c.brake << " " << c.position;
}

TEST(CalibrateInApp, TheSampleIsTheScriptsElseThePadsInEitherInput) {
    const input::test::Image image = input::test::pc_image();
    for (const bool hybrid : {false, true}) {
        platform::ScriptedPads* pads = nullptr;
        input::InputOptions options;
        options.hybrid_input = hybrid;
        // Mode 6 is a lever mode, read once as a joystick and once through the hybrid input; the
        // sample has to be the same in both.
        auto in = input::Input::make(image.pe, 6, options, input::test::scripted_opener(pads, {input::test::standard_pad(1)}));
        ASSERT_TRUE(in) << in.error().short_form();
        ASSERT_TRUE(pads);
        auto& reading = pads->pad(1).reading;
        reading.axes[static_cast<std::size_t>(platform::PadAxis::LeftX)] = 0.2f;
        reading.axes[static_cast<std::size_t>(platform::PadAxis::LeftY)] = 0.3f;
        const gamepad::PadSample from_pad = calibration_sample(*in);
        // The axes are scaled by 1000, so 0.2 becomes 200. The vertical one also changes its sign:
        // 0.3 becomes -300.
        EXPECT_EQ(from_pad.x, 200) << hybrid;
        EXPECT_EQ(from_pad.y, -300) << hybrid;
        gamepad::PadSample scripted;
        scripted.x = 7;
        in->injected = scripted;
        EXPECT_EQ(calibration_sample(*in), scripted);
        // An injected sample that says there is no pad does not hide the real one, so the reading
        // falls back to the pad's 200.
        in->injected = gamepad::PadSample::no_pad();
        EXPECT_EQ(calibration_sample(*in).x, 200);
    }
    const input::InputOptions none;
    // A keyboard mode with no pad library at all: the sample is the neutral one and not an error.
    auto keyboard = input::Input::make(image.pe, 0, none, no_pads());
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(calibration_sample(*keyboard), gamepad::PadSample{});
}

TEST(CalibrateInApp, TheTitleItemEntersTheScreenWithItsTextsWhereTheInterfaceTextsAreOn) {
    for (const bool texts : {false, true}) {
        AppFixture f;
        App app = f.make();
        app.front.tables.is_dreamcast = texts;
        const CalibrateScreen screen = enter_calibration(app);
        // The pointer is empty when the texts are off, and the screen then keeps to its digit
        // sprites.
        ASSERT_EQ(screen.texts != nullptr, texts);
        if (texts) {
            for (std::size_t i = 0; i < kCalibrationTextKeys.size(); ++i)
                EXPECT_EQ(screen.texts->texts[i], app.ui_strings.get(kCalibrationTextKeys[i]));
        }
        // The picture in slot 144 shows which form of the screen was entered, 1370 with the texts
        // and 1201 without.
        EXPECT_EQ(app.resources->layer.slots[144].tbl, texts ? 1370 : 1201);
    }
}

// Positions `from` to `to` - 1 confirmed on the scripted samples, or `press` instead of the
// confirm at the last.
std::expected<void, Error> calibrate_in_app(App& app, int from, int to, front::MenuInput press = {}) {
    front::MenuInput confirm;
    confirm.confirm = 1;
    for (int k = from; k < to; ++k) {
        // The injected sample is what the screen reads in place of a pad, so no hardware is
        // needed.
        app.resources->input.injected = sample_of(k);
        // The replacement applies at the last position only, and an empty `press`, the default,
        // means a confirm there too.
        app.menu_controls = k + 1 == to && press != front::MenuInput{} ? press : confirm;
        if (auto s = app.step(); !s) return s;
    }
    return {};
}

// The 17 words of a joystick.dat as python's struct reads them.
std::string struct_words(const std::filesystem::path& file) {
    int status = -1;
    // Python unpacks 17 little-endian signed 32-bit numbers, 68 bytes in all. Any other length
    // makes it fail, which the status shows; the length itself is printed before the numbers.
    const std::string out = testkit::run_command(
        "/usr/bin/python3 -c \"import struct, sys; d = open(sys.argv[1], 'rb').read(); "
        "print(len(d), *struct.unpack('<17i', d))\" '" +
            path_text(file) + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

TEST(CalibrateInApp, CompletingWritesJoystickDatSavesRebuildsAndSelectsTheItem) {
    AppFixture f;
    App app = f.make();
    app.resources->save.image[818] = 6;  // the title lists the calibration item in mode 6
    app.state = enter_calibration(app);
    const auto joystick = f.home.path() / "joystick.dat";
    const auto eeprom = f.home.path() / "eeprom.dat";
    // Fifteen positions leave the calibration one short. Neither file may exist yet, so a
    // calibration broken off here costs the player nothing.
    ASSERT_TRUE(calibrate_in_app(app, 0, 15));
    ASSERT_EQ(app.state.index(), state_index::calibrate);
    EXPECT_FALSE(std::filesystem::exists(joystick));
    EXPECT_FALSE(std::filesystem::exists(eeprom));

    ASSERT_TRUE(calibrate_in_app(app, 15, 16));
    ASSERT_EQ(app.state.index(), state_index::title);
    const std::vector<front::TitleItem> items = front::Title::items(app.menu_context(), app.front.tables);
    ASSERT_GT(items.size(), 4u);
    EXPECT_EQ(items[4].code, front::title_item::calibration);
    // The title comes back with the calibration item selected. It is the fifth row, and it is
    // listed because the save is in mode 6.
    EXPECT_EQ(std::get<front::TitleState>(app.state).selected, 4);
    // Two separate queues: this one holds the App's own files, and the save is waited for by the
    // next call. Both must be done before the files are looked at.
    ASSERT_TRUE(app.writes_behind.finish());  // joystick.dat is written behind the game
    wait_for_writes_behind();                 // and so is the save
    // 68 is the file's length. The numbers after it are the six power points and the eleven brake
    // points, with the last brake point repeated.
    EXPECT_EQ(struct_words(joystick), "68 0 -100 -200 -300 -400 -500 0 50 100 150 200 250 300 350 400 450 450\n");
    EXPECT_NE(f.err.str().find(fmt::format("calibration written to {}\n", path_text(joystick))), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(eeprom));          // saved on the change
    EXPECT_FALSE(app.resources->input.injected);            // the input rebuilt
}

TEST(CalibrateInApp, BackingOutGoesToTheTitleAndWritesNothing) {
    AppFixture f;
    App app = f.make();
    app.state = enter_calibration(app);
    front::MenuInput back;
    back.back = 1;
    // Seven positions are confirmed and back is pressed at the eighth, so the screen is left in
    // the middle of the brake lever.
    ASSERT_TRUE(calibrate_in_app(app, 0, 8, back));
    ASSERT_EQ(app.state.index(), state_index::title);
    EXPECT_EQ(std::get<front::TitleState>(app.state).selected, 0);  // no calibration item outside mode 6
    EXPECT_FALSE(std::filesystem::exists(f.home.path() / "joystick.dat"));
    EXPECT_FALSE(std::filesystem::exists(f.home.path() / "eeprom.dat"));
    EXPECT_EQ(f.err.str().find("calibration"), std::string::npos);
}

TEST(CalibrateInApp, AGivenPathIsWrittenAndAFailedWriteIsFatal) {
    AppFixture f;
    entry::RunOptions o = f.options();
    // The folder "pads" is not made beforehand, so the write has to create it.
    o.input.joystick_dat = f.home.path() / "pads" / "mine.dat";
    App app = f.make(o);
    app.state = enter_calibration(app);
    ASSERT_TRUE(calibrate_in_app(app, 0, 16));
    ASSERT_TRUE(app.writes_behind.finish());
    EXPECT_EQ(testkit::read_file(*o.input.joystick_dat).size(), 68u);
    EXPECT_FALSE(std::filesystem::exists(f.home.path() / "joystick.dat"));

    // The write fails behind the game; the failure ends it when it is collected.
    testkit::write_file(f.home.path() / "file", testkit::ascii("x"));
    app.options.input.joystick_dat = f.home.path() / "file" / "joystick.dat";
    // Runs the whole calibration again in the same App, now with a path whose parent is a plain
    // file.
    app.state = enter_calibration(app);
    ASSERT_TRUE(calibrate_in_app(app, 0, 16));
    // Unlike a setting that cannot be remembered, a calibration that cannot be written is returned
    // as an error. The steps before it still succeed, because the write is done later.
    const auto failed = app.writes_behind.finish();
    // The save was queued as well and is waited for before the assertions, one of which may leave
    // the test and with it remove the folder.
    wait_for_writes_behind();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().short_form().find(path_text(f.home.path() / "file")), std::string::npos)
        << failed.error().short_form();
}

TEST(CalibrateInApp, WithoutAFolderTheSaveAndTheRebuildStillHappen) {
    AppFixture f;
    App app = f.make();
    // Takes away the folder from which the path of joystick.dat is made. The save has its own path
    // inside the resources, so it is still written.
    app.home_eeprom.reset();
    app.state = enter_calibration(app);
    ASSERT_TRUE(calibrate_in_app(app, 0, 16));
    EXPECT_EQ(app.state.index(), state_index::title);
    wait_for_writes_behind();
    EXPECT_TRUE(std::filesystem::exists(f.home.path() / "eeprom.dat"));
    EXPECT_FALSE(std::filesystem::exists(f.home.path() / "joystick.dat"));
    EXPECT_FALSE(app.resources->input.injected);
}

// A lever controller held still while the calibration changes under it: the same pad reads
// the new calibration's notches at once, in a joystick mode and with hybrid input, and keeps
// being found through a keyboard mode and back (also when the game started in one). The disk
// is slow to flush: joystick.dat is not yet there when the input is rebuilt on it.
TEST(CalibrateInApp, TheSamePadReadsTheNewCalibrationAtOnceAndThroughAKeyboardMode) {
    // The delay holds for the whole process, so it is set back to 0 at the end of the test.
    delay_syncs_for_tests(std::chrono::milliseconds(100));
    struct Case {
        bool hybrid;
        std::uint8_t start_mode;
    };
    // The last row starts in a keyboard mode, so the pad has to be found when the mode changes to
    // 6 and not when the App starts.
    for (const Case c : {Case{false, 6}, Case{true, 6}, Case{false, 0}}) {
        SCOPED_TRACE(fmt::format("{}, starting in mode {}", c.hybrid ? "hybrid input" : "joystick mode", c.start_mode));
        AppFixture f;
        f.write_save(c.start_mode);
        entry::RunOptions o = f.options();
        o.settings.switches.hybrid_input = c.hybrid;
        platform::ScriptedPads* pads = nullptr;
        App app = f.make(o, input::test::scripted_opener(pads, {input::test::standard_pad(1)}));
        ASSERT_TRUE(pads);
        // A second opening of the library would put a new address into `pads`. The address of the
        // first is kept to show at the end that none took place.
        platform::ScriptedPads* const pad = pads;
        auto& axes = pad->pad(1).reading.axes;
        axes[static_cast<std::size_t>(platform::PadAxis::LeftX)] = 0.2f;  // x 200: B4 on the new points
        axes[static_cast<std::size_t>(platform::PadAxis::LeftY)] = 0.3f;  // y -300: P3 on the new points
        front::SoundCodes sounds;
        auto to_mode = [&](std::int32_t mode) {
            ASSERT_TRUE(apply_option_change(app, 0, mode, sounds));
            ASSERT_EQ(app.resources->save.image[818], mode);
        };
        auto notches = [&] {
            input::Input& in = app.resources->input;
            for (int t = 0; t < 3; ++t) (void)in.poll_controls(input::KeyTable{}, false);
            return std::pair<int, int>{in.power(), in.brake()};
        };
        if (c.start_mode != 6) to_mode(6);
        const std::pair<int, int> before = notches();
        // If the old calibration already gave 3 and 4, the check after the new one would prove
        // nothing.
        ASSERT_NE(before, (std::pair{3, 4}));

        app.state = enter_calibration(app);
        ASSERT_TRUE(calibrate_in_app(app, 0, 16));
        ASSERT_EQ(app.state.index(), state_index::title);
        // The scripted samples would otherwise stand in front of the pad, and the notches below
        // would not be its own.
        ASSERT_FALSE(app.resources->input.injected);
        // The pad was not moved. Its y of -300 is the fourth power point, notch 3, and its x of
        // 200 the fifth brake point, notch 4, counting from 0.
        EXPECT_EQ(notches(), (std::pair{3, 4})) << "before it: " << before.first << ", " << before.second;

        // The keyboard mode reads no levers from the pad, so coming back to mode 6 has to find
        // both the pad and the new calibration again.
        to_mode(0);
        to_mode(6);
        EXPECT_EQ(notches(), (std::pair{3, 4}));
        EXPECT_EQ(pads, pad) << "the library opened at start is the one read";
        ASSERT_TRUE(app.writes_behind.finish());
        wait_for_writes_behind();
    }
    delay_syncs_for_tests(std::chrono::milliseconds(0));
}

TEST(ShotRun, ChangesTakeEffectButNothingIsWrittenOrWarned) {
    AppFixture f;
    entry::RunOptions o = f.options();
    o.shot = entry::ShotRequest{10, f.home.path() / "s.ppm"};
    App app = f.make(o);
    ASSERT_TRUE(choose_language(app, 1));
    const std::size_t item = item_of("unique_routes");
    ASSERT_TRUE(front::change_setting(PORT_SETTINGS_ITEMS[item], 1, app.options.settings));
    ASSERT_TRUE(apply_port_setting(app, item));
    app.config_file.reset();
    // In a normal run the missing file would bring a warning, as the settings test shows. In a
    // shot it passes in silence.
    ASSERT_TRUE(apply_port_setting(app, item));
    app.state = enter_calibration(app);
    ASSERT_TRUE(calibrate_in_app(app, 0, 16));
    EXPECT_EQ(app.state.index(), state_index::title);
    // Nothing is even queued, so no later finish() could write or report something either.
    EXPECT_EQ(app.writes_behind.pending(), 0u);
    EXPECT_EQ(f.err.str(), "");
    EXPECT_TRUE(std::filesystem::is_empty(f.home.path())) << "nothing written";
}

}  // namespace
}  // namespace vantrel::app
