// The ticks of a stage run on the playable synthetic game, headless: the real drive, HUD and
// post-run flow stepped by Run::tick; the rumble pulse, the event log, the pause menu, the
// attract demo, the drive input with scripts and stored replays, and the run flow after a stop.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "input_fixture.hpp"
#include "run_fixture.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/play/stage_intro_setup.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using test::Game;
using test::quick_scene;
using test::setup_for;

// The keys of the synthetic executable's menu table: the horn, confirm and pause.
std::uint8_t horn_key(const play::Run& r) { return r.resources->input.keys.menu_keys[5]; }
std::uint8_t confirm_key(const play::Run& r) { return r.resources->input.keys.menu_keys[6]; }
std::uint8_t pause_key(const play::Run& r) { return r.resources->input.keys.menu_keys[8]; }

using test::count;

// Starts a run with the quick scene and hides its log unless the start fails. The fatal assertions
// of the test library work only in functions returning void, so a failure is recorded here and a
// null pointer is returned. Callers have to check the pointer before they use the run.
std::unique_ptr<play::Run> start(const Game& g, RunSetup setup = setup_for(), SaveImage save = {}) {
    CaptureStderr();
    auto run = play::Run::start(g.resources(save), std::move(setup), quick_scene());
    const std::string err = GetCapturedStderr();
    if (!run) {
        ADD_FAILURE() << run.error().error.short_form() << "\n" << err;
        return nullptr;
    }
    return std::move(*run);
}

// Ticks with the test driver's levers in place of the polled notches, until `until` holds or
// the limit is reached; the ticks taken.
template <class Until>
int drive_until(play::Run& r, Until until, int limit) {
    // The condition is tested before each tick, so a run that already meets it takes none and
    // returns 0. It is not tested again after the last tick: a result equal to `limit` means it
    // was not seen to hold, which is why callers compare with less-than.
    for (int i = 0; i < limit; ++i) {
        if (until(r)) return i;
        // The test driver chooses both notches from the drive's present state. The horn and ATS
        // parts of the input are carried over, so a test can still press them while this loop
        // drives.
        const engine::DriveInput d = testkit::test_driver(*r.drive);
        r.drive_input = engine::DriveInput::make(r.drive_input.horn_held(), r.drive_input.horn_pressed(),
                                                 r.drive_input.ats_confirm(), d.power_notch(), d.brake_notch());
        const auto ticked = r.tick();
        // A failed tick is recorded as a test failure, but the count returned is below the limit
        // and looks like success to the caller's comparison. The recorded error is then the
        // message to read first.
        if (!ticked) {
            ADD_FAILURE() << ticked.error().short_form();
            return i;
        }
    }
    return limit;
}

// Builds one stored sample. The button words are kept inverted, a pressed button being a zero bit:
// held 0x100 becomes 0xFFFFFEFF in `buttons_c`, and no button gives all ones. The drive's tick
// goes into `value`, from which playback sets the drive's clock.
ReplayRecord sample(std::uint32_t index, std::uint32_t tick, std::int32_t drive_tick, std::uint32_t held,
                    std::uint32_t pressed, std::int8_t power, std::int8_t brake) {
    ReplayRecord r;
    r.index = index;
    r.valid = true;
    r.tick = tick;
    r.value = drive_tick;
    r.power_notch = static_cast<std::uint8_t>(power);
    r.brake_notch = static_cast<std::uint8_t>(brake);
    r.buttons_a = ~(pressed & kReplayButtonMask);
    r.buttons_b = ~0u;
    r.buttons_c = ~(held & kReplayButtonMask);
    return r;
}

KeptReplay kept_of(std::vector<ReplayTrack> tracks, std::uint32_t stage = 0) {
    KeptReplay k;
    k.stage = stage;
    k.kept = true;
    k.tracks = std::move(tracks);
    return k;
}

// Puts the replay in as if the start had found it, without going through the store. Loaded does
// not play yet: `begin_recording` looks for the segment of its key and moves the state on to
// Playing if it finds one.
void load_replay(play::Run& r, KeptReplay kept) {
    r.playback.state = ReplayPlayback::State::Loaded;
    r.playback.replay = std::move(kept);
}

// The long legs run without composing the layer: the composition is the same every tick.
TEST(RunTick, TheSyntheticStageIsDrivenToStationOneAndItsResultTaken) {
    // The same drive runs twice, once recording and once with a stored replay that has no segment
    // beyond station 0. What happens on the way must match in both; the rounds differ only in the
    // playback line and in the screen the flow reaches.
    for (const bool replay : {false, true}) {
        const Game g(test::drivable_game());
        auto run = start(g);
        ASSERT_TRUE(run);
        play::Run& r = *run;
        r.compositor.reset();
        // A kept replay whose tracks end at the first station: leaving it ends the playback.
        if (replay) load_replay(r, kept_of({ReplayTrack{0, true, -1, {sample(0, 0, 0, 0, 0, 0, 9)}}}));
        CaptureStderr();
        // Waits past state 5, which covers the finished result and the wait after it, so that the
        // flow has settled when it is read. That is state 2 when play goes on to the next leg, and
        // state 14 when the missing segment ends the playback.
        const int ticks = drive_until(
            r, [](const play::Run& x) { return x.drive->rules.station_index >= 1 && x.flow_state() != 5; }, 9000);
        const std::string err = GetCapturedStderr();
        EXPECT_LT(ticks, 9000) << err.substr(0, 2000);
        // The play tick starts at 0 and rises once per tick, so it must equal the number of ticks
        // the loop made. A tick that returned early without counting would show here.
        EXPECT_EQ(r.play_tick, static_cast<std::uint64_t>(ticks));
        EXPECT_EQ(count(err, "Arrived(Arrival { station: "), 1u) << err.substr(0, 2000);
        EXPECT_EQ(count(err, "station result: StationResult { "), 1u);
        EXPECT_EQ(count(err, "outcome: Continue }"), 1u);
        // Every event line carries the drive's tick.
        EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[\d+\] SignalShown \{ aspect: \d+, forced: (true|false), )")))
            << err.substr(0, 2000);
        EXPECT_EQ(count(err, "replay: no segment for station 1, playback ends\n"), replay ? 1u : 0u);
        EXPECT_EQ(r.flow_state(), replay ? 14 : 2);
        EXPECT_EQ(r.playback.state, replay ? ReplayPlayback::State::Loaded : ReplayPlayback::State::Recording);
    }
}

// The flow's screens by their numbers, and the time each hands the HUD: the station result
// is a screen over the HUD (4), the continue prompt's last second a state of its own (7).
TEST(RunTick, FlowStatesAndTheTimeTheirPanelGivesTheHud) {
    namespace st = front::post_run_state;
    const front::ResultStyle style;
    // Two screens are altered from their default state to reach cases that the constructors do not
    // give. A result with `remaining` set to 321 must pass that number on to the HUD, and a
    // continue prompt whose counter is 0 must report state 7 where a new prompt reports 6.
    front::StationResultScreen counted(style, front::StationView{}, 45);
    counted.remaining = 321;
    front::ContinuePrompt ending{front::ContinueStyle{}};
    ending.counter = 0;
    struct Case {
        front::PostRunState state;
        std::uint8_t number;
        std::optional<std::int32_t> time;
    };
    const Case cases[] = {
        {st::Watching{}, 2, std::nullopt},
        {st::Result{front::StationResultScreen(style, front::StationView{}, 45)}, 4, std::nullopt},
        {st::Result{counted}, 4, 321},
        {st::ResultDone{250, true}, 5, 250},
        {st::ResultDone{std::nullopt, false}, 5, std::nullopt},
        {st::ContinueWait{1}, 5, std::nullopt},
        {st::Continue{front::ContinuePrompt{front::ContinueStyle{}}}, 6, std::nullopt},
        {st::Continue{ending}, 7, std::nullopt},
        {st::StageOver{3, true}, 8, std::nullopt},
        {st::AskRecord{}, 10, std::nullopt},
        {st::Closing{2}, 14, std::nullopt},
        {st::Closed{}, 15, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flow_screen(c.state), c.number) << c.state.index();
        EXPECT_EQ(flow_panel_time(c.state), c.time) << c.state.index();
    }
}

// The levers the next leg starts with, after the station's result: the keyboard's at P0 and
// the emergency brake, as after every leg's set-up, and with hybrid input where the player
// left the pad's pair, unless its pad is gone.
TEST(RunTick, TheNextLegAfterAStationResultStartsFromTheLeversTheDeviceGives) {
    struct Case {
        const char* what;
        bool hybrid;
        input::ScriptPad pad;
        std::pair<int, int> next_leg;
    };
    // All three rows drive the same leg and leave the levers at P0 and B3 while the train stands.
    // Only hybrid input with its pad present keeps the 3; the other two go back to brake 9. The
    // third row shows that the option alone is not enough.
    const Case cases[] = {
        {"keyboard", false, input::ScriptPad::None, {0, 9}},
        {"hybrid input with its pad", true, input::ScriptPad::WithPad, {0, 3}},
        {"hybrid input without a pad", true, input::ScriptPad::WithoutPad, {0, 9}},
    };
    for (const Case& c : cases) {
        const Game g(test::drivable_game());
        input::InputOptions options;
        options.hybrid_input = c.hybrid;
        options.script_pad = c.pad;
        CaptureStderr();
        auto started = play::Run::start(g.resources({}, std::nullopt, options), setup_for(), quick_scene());
        (void)GetCapturedStderr();
        ASSERT_TRUE(started) << c.what << ": " << started.error().error.short_form();
        play::Run& r = **started;
        r.compositor.reset();
        CaptureStderr();
        // The drive is split in two because the levers have to be moved between the arrival and
        // the set-up of the next leg. The driving helper changes only the drive's input, so the
        // values set at the stop remain in the input until the flow resets them or leaves them.
        drive_until(r, [](const play::Run& x) { return x.drive->phase() == engine::DrivePhase::Arrived; }, 9000);
        ASSERT_EQ(r.drive->phase(), engine::DrivePhase::Arrived) << c.what;
        r.resources->input.set_notches(0, 3);  // the player's levers as the train stands
        const int ticks = drive_until(
            r,
            [](const play::Run& x) {
                return x.drive->rules.station_index >= 1 && x.drive->phase() == engine::DrivePhase::PreDeparture;
            },
            9000);
        const std::string err = GetCapturedStderr();
        ASSERT_LT(ticks, 9000) << c.what << "\n" << err.substr(0, 2000);
        EXPECT_EQ(count(err, "station result: StationResult { "), 1u) << c.what;
        const input::Input& in = r.resources->input;
        EXPECT_EQ((std::pair<int, int>{in.power(), in.brake()}), c.next_leg) << c.what;
    }
}

// Rain that a course event starts on the first leg: the scene takes the wet colour ramps and
// fades into them from the dry ones over the transition's ticks.
TEST(RunTick, TheSceneFollowsTheWeathersColourSetAndBlend) {
    testkit::SyntheticGame game = test::drivable_game();
    auto& events = game.exe.stage(0).course_events;
    // The event is put in after the first one, which stays where it was. The game is altered
    // before the fixture is built from it, since the run reads its stage data from the files made
    // there.
    events.insert(events.begin() + 1, StageEvent{{0, 500, 21, 0, 0, 0}});
    const Game g(std::move(game));
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.compositor.reset();
    ASSERT_TRUE(r.scene && r.weather);
    EXPECT_EQ(r.scene->colour_set, 0u);
    EXPECT_FALSE(r.scene->blend);
    CaptureStderr();
    // Stops at the first moment the rain flag is seen, while the transition is still running. Here
    // the scene must already have switched to set 1 and be blending from set 0, with the
    // transition's own tick count as the weight.
    const int ticks = drive_until(r, [](const play::Run& x) { return x.weather->rain; }, 9000);
    std::string err = GetCapturedStderr();
    ASSERT_LT(ticks, 9000) << err.substr(0, 2000);
    ASSERT_TRUE(r.weather->transition);
    EXPECT_EQ(r.scene->colour_set, 1u);
    ASSERT_TRUE(r.scene->blend);
    EXPECT_EQ(r.scene->blend->source_set, 0u);
    EXPECT_EQ(r.scene->blend->weight, static_cast<std::uint32_t>(r.weather->transition_ticks));
    CaptureStderr();
    // The second half of the condition ends the loop if the transition should finish early. The
    // assertions that follow tell the two endings apart: a transition still running means that 40
    // ticks were reached, and the weight must then be 40.
    drive_until(r, [](const play::Run& x) { return x.weather->transition_ticks >= 40 || !x.weather->transition; }, 100);
    GetCapturedStderr();
    ASSERT_TRUE(r.weather->transition);
    ASSERT_TRUE(r.scene->blend);
    EXPECT_EQ(r.scene->blend->weight, 40u);
    CaptureStderr();
    drive_until(r, [](const play::Run& x) { return !x.weather->transition; }, 200);
    GetCapturedStderr();
    EXPECT_FALSE(r.scene->blend);
    // When the transition has ended, the blend must be gone and the colour set must agree with the
    // rain flag as it then stands: 1 if it rains and 0 if it does not.
    EXPECT_EQ(r.scene->colour_set, r.weather->rain ? 1u : 0u);
}

TEST(RunTick, EventLogWritesAnEventOnceWhileItRepeatsAndAgainAfterAGap) {
    using E = engine::DriveEvent;
    const engine::DriveEvents signal = {E::SignalShown{1, false, 0, 0, 90, 400, 600, false}};
    const engine::DriveEvents none;
    const std::string line =
        "[7] SignalShown { aspect: 1, forced: false, display: 0, variant: 0, ticks: 90, distance_m: 400, start_m: 600, "
        "deferred: false }\n";
    // The first list is the tick before and the second the present one; what is new in the second
    // is written with the tick number given. With the signal in both lists nothing comes out. The
    // function needs no memory of its own, so after an empty list the same event is written again.
    EXPECT_EQ(new_event_lines(none, signal, 7), line);
    EXPECT_EQ(new_event_lines(signal, signal, 8), "");
    EXPECT_EQ(new_event_lines(none, signal, 7), line);  // after a tick without it
    // Equality is field by field: another aspect is a new event.
    const engine::DriveEvents other = {E::SignalShown{2, false, 0, 0, 90, 400, 600, false}, E::Arrived{1, 0.25f, -3, 2, false}};
    // The list holds a changed signal and an arrival. Both are new, and their lines must come in
    // the order of the list with the same tick in front. That the aspect went from 1 to 2 is
    // enough to make the signal a new event.
    EXPECT_EQ(new_event_lines(signal, other, 9),
              "[9] SignalShown { aspect: 2, forced: false, display: 0, variant: 0, ticks: 90, distance_m: 400, "
              "start_m: 600, deferred: false }\n"
              "[9] Arrived(Arrival { station: 1, dist_m: 0.25, late_s: -3, mark: 2, forced: false })\n");
}

// The built-in levels of a Dreamcast image: 100 ms, strengths 3333, 6666 and 10000.
TEST(RumblePulse, LevelsHoldForThreeTicksAndAnotherCountRestartsThem) {
    const rumble::RumbleLevels dc{{100000, 3333, 6666, 10000}};
    struct Step {
        bool allowed, pulse;
        float strong, weak;
    };
    // Plays a list of steps on one new pulse, so each step sees the hold left by the step before
    // and no list affects another. The step's number is printed because the expected values repeat
    // along a list.
    const auto run = [&](std::uint8_t level, std::initializer_list<Step> steps) {
        RumblePulse p;
        int i = 0;
        for (const Step& s : steps) {
            const rumble::MotorLevels out = p.step(dc, level, s.allowed, s.pulse);
            EXPECT_FLOAT_EQ(out.strong, s.strong) << int(level) << " step " << i;
            EXPECT_FLOAT_EQ(out.weak, s.weak) << int(level) << " step " << i;
            ++i;
        }
    };
    // The strong motor gets the level's strength over 10000 and the weak one half of that. Level 2
    // gives 6666 / 10000 = 0.6666 and 0.3333, level 3 gives 1.0 and 0.5, and level 1 gives 0.3333
    // and 0.16665.
    const float s2 = 0.6666f, w2 = 0.3333f;
    // The tick that brings the pulse counts as the first of the three. Steps 0, 1 and 2 therefore
    // have the motors on, and step 3 is the first without them.
    run(2, {{true, true, s2, w2}, {true, false, s2, w2}, {true, false, s2, w2}, {true, false, 0, 0}});
    // A second count during the hold starts the three ticks again.
    run(2, {{true, true, s2, w2}, {true, false, s2, w2}, {true, true, s2, w2}, {true, false, s2, w2},
            {true, false, s2, w2}, {true, false, 0, 0}});
    run(3, {{true, true, 1.0f, 0.5f}});
    // Off, and a level past the three, give nothing; so does a tick that is not allowed, which
    // also drops the pulse being held.
    run(0, {{true, true, 0, 0}, {true, false, 0, 0}});
    run(4, {{true, true, 0, 0}, {true, false, 0, 0}});
    run(1, {{true, true, 0.3333f, 0.16665f}, {false, false, 0, 0}, {true, false, 0, 0}});
}

TEST(RunTick, WithoutSoundNoPulseStartsAndTheMotorsGetNothing) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    ASSERT_FALSE(r.resources->sound);
    // The levels and the strongest setting are put in by hand, so sound is all that is missing. A
    // pulse started in these 60 ticks would leave a hold or an output of 1.0 and 0.5, and the
    // checks would show it.
    r.rumble = rumble::RumbleLevels{{100000, 3333, 6666, 10000}};
    r.rumble_level = 3;
    CaptureStderr();
    drive_until(r, [](const play::Run&) { return false; }, 60);
    GetCapturedStderr();
    EXPECT_EQ(r.rumble_output, rumble::MotorLevels{});
    EXPECT_EQ(r.rumble_pulse.hold, 0u);
}

TEST(RunTick, PauseStopsDriveCuesAndHudWhileThePlayTickRisesAndResumeRestoresTheLevers) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.compositor.reset();
    CaptureStderr();
    // Into the leg: the pause opens only before the departure and while driving.
    drive_until(r, [](const play::Run& x) { return x.drive->phase() == engine::DrivePhase::Driving && x.drive->physics.speed > 3; },
                3000);
    ASSERT_EQ(r.drive->phase(), engine::DrivePhase::Driving);
    // Power 3 without brake is what the pause has to remember. The button is then set directly and
    // taken up by the next tick, which opens the menu and stores the pair in `pause_levers`.
    r.resources->input.set_notches(3, 0);
    r.buttons.button23 = 1;
    ASSERT_TRUE(r.tick());
    ASSERT_EQ(r.flow_state(), 3);
    EXPECT_EQ(r.pause_levers, (std::array<std::uint8_t, 2>{3, 0}));
    // Values taken with the menu already open. Over five more ticks the drive's raw tick has to
    // stay still while the play tick goes up by five, and the first 100 slots of the layer must
    // not change.
    const std::uint64_t raw = r.drive->raw_tick;
    const std::uint64_t play = r.play_tick;
    const auto hud_slots = r.resources->layer.slots;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.tick());
    EXPECT_EQ(r.drive->raw_tick, raw);
    EXPECT_EQ(r.play_tick, play + 5);
    for (std::size_t n = 0; n < 100; ++n) EXPECT_EQ(r.resources->layer.slots[n], hud_slots[n]) << n;

    // The levers are moved while the menu is open. Resume must bring back 3 and 0 both in the
    // input and in the drive input; if it restored only the first, the drive would get a tick with
    // the wrong notches.
    r.resources->input.set_notches(0, 9);
    ASSERT_TRUE(r.on_pause_choice(front::PauseChoice::Resume));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(count(err, "pause: Resume\n"), 1u);
    EXPECT_EQ(r.resources->input.power(), 3);
    EXPECT_EQ(r.resources->input.brake(), 0);
    EXPECT_EQ(r.drive_input.power_notch(), 3);
    EXPECT_EQ(r.drive_input.brake_notch(), 0);
}

TEST(RunTick, ResumeLeavesTheDriveInputToTheScriptsNotchLines) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // The script's line holds from drive tick 0 with the pair 2 and 2, and the remembered levers
    // are set to 4 and 1 so that the two cannot be confused. After Resume the input has the 4, but
    // the drive input must still have the script's 2.
    r.input_script.notches = {{0, 2, 2}};
    r.pause_levers = {4, 1};
    r.drive_input = engine::DriveInput::make(0, 0, 0, 2, 2);
    CaptureStderr();
    ASSERT_TRUE(r.on_pause_choice(front::PauseChoice::Resume));
    GetCapturedStderr();
    EXPECT_EQ(r.resources->input.power(), 4);
    EXPECT_EQ(r.drive_input.power_notch(), 2);
}

// A run put into an attract demo by hand: the drive gets 200 ticks of the same input, and the run
// gets the demo's state. `g` is declared before `run` because members are destroyed in reverse
// order, so the game outlives the run that uses it. If the start fails, `run` stays null and the
// tests have to check it.
struct DemoFixture {
    Game g{test::drivable_game()};
    std::unique_ptr<play::Run> run;
    explicit DemoFixture(std::uint8_t number) {
        run = start(g);
        if (!run) return;
        engine::DemoDrive demo;
        demo.inputs.assign(200, 0x90);  // brake 9, power 0
        run->drive->start_demo(false, demo);
        AttractDemoState state;
        state.positions = {{{100, 200}, {300, 40}}};
        state.demo_number = number;
        run->demo = state;
    }
};

TEST(AttractDemo, BlinkingCycleAndTheCategoryArtWithoutSound) {
    DemoFixture d(0);
    ASSERT_TRUE(d.run);
    play::Run& r = *d.run;
    struct Case {
        std::uint32_t tick;
        std::size_t slot;
        std::int16_t art;
    };
    // The cycle is 120 ticks long: slot 6 shows art 602 for ticks 0 to 29 and is empty from 30,
    // slot 8 shows 603 from 60 to 89 and is empty from 90, and at 120 slot 6 begins again. The
    // rows sit on the edges of these spans.
    const Case cases[] = {{0, 6, 602}, {29, 6, 602}, {30, 6, -1}, {60, 8, 603}, {89, 8, 603}, {90, 8, -1}, {120, 6, 602}};
    CaptureStderr();
    for (const Case& c : cases) {
        // The demo's tick is set right before the tick under test. The art is chosen by this value
        // and the counter goes up afterwards, so the row for tick 30 sees the empty slot while the
        // counter already reads 31.
        r.demo->tick = c.tick;
        ASSERT_TRUE(r.tick());
        EXPECT_EQ(r.resources->layer.slots[c.slot].tbl, c.art) << c.tick;
        EXPECT_TRUE(r.resources->layer.slots[c.slot].keep);
        EXPECT_EQ(r.demo->tick, c.tick + 1);
    }
    GetCapturedStderr();
    const sprites::Slot& caption = r.resources->layer.slots[7];
    EXPECT_EQ(caption.tbl, 772);
    EXPECT_EQ((std::array{caption.x, caption.y}), (std::array<std::int16_t, 2>{300, 40}));
    EXPECT_EQ(caption.pal, 11);
    EXPECT_EQ(r.resources->layer.slots[38].tbl, 291);
    EXPECT_TRUE(r.interpolate_between_ticks);
    EXPECT_FALSE(r.run_over);
}

TEST(AttractDemo, EndsAtItsLimitOrOnButtonZeroWithoutAdvancingTheDemoTick) {
    for (const bool button : {false, true}) {
        DemoFixture d(1);
        ASSERT_TRUE(d.run);
        play::Run& r = *d.run;
        // Puts the drive's demo at its limit, so that the next tick has to end the run. In the
        // second round the button is pressed as well; both reasons then hold together, and the
        // button must be the one recorded.
        r.drive->demo->tick = r.drive->demo->limit();
        r.demo->tick = 1600;
        r.buttons.confirm = button ? 1 : 0;
        // The ending tick returns before the drive and the demo's counter move, so both must keep
        // their values. The play tick still counts it and goes from 0 to 1.
        const std::uint64_t raw = r.drive->raw_tick;
        CaptureStderr();
        ASSERT_TRUE(r.tick());
        GetCapturedStderr();
        EXPECT_TRUE(r.run_over);
        EXPECT_EQ(r.demo->tick, 1600u);
        EXPECT_EQ(r.demo->ended_by_button, button ? 1 : 0);
        EXPECT_EQ(r.drive->raw_tick, raw);
        EXPECT_EQ(r.play_tick, 1u);
    }
    // A button ends it before the limit too.
    DemoFixture d(1);
    ASSERT_TRUE(d.run);
    d.run->buttons.confirm = 1;
    CaptureStderr();
    ASSERT_TRUE(d.run->tick());
    GetCapturedStderr();
    EXPECT_TRUE(d.run->run_over);
    EXPECT_EQ(d.run->demo->ended_by_button, 1);
}

TEST(AttractDemo, DemoOneRaisesTheHudFlagOnDemoTick201) {
    for (const std::uint8_t number : {0, 1}) {
        DemoFixture d(number);
        ASSERT_TRUE(d.run);
        play::Run& r = *d.run;
        // The flag is lowered first so that raising it is the demo's doing. Starting at 195, ten
        // ticks go across 201, and the check after the loop makes sure they did; without it the
        // loop could pass without having reached the interesting tick.
        r.hud->clocks_on = false;
        r.drive->demo->tick = 195;
        CaptureStderr();
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(r.tick());
            EXPECT_EQ(r.hud->clocks_on, number == 1 && r.drive->demo->tick >= 201) << r.drive->demo->tick;
        }
        GetCapturedStderr();
        EXPECT_GT(r.drive->demo->tick, 201u);
    }
}

TEST(RunInput, HornHeldTenTicksRecordsOneSampleDownAndOneUp) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    ASSERT_EQ(r.playback.state, ReplayPlayback::State::Recording);
    r.begin_recording(0, 0);
    for (int i = 0; i < 16; ++i) {
        // The horn is down for `i` from 2 to 11, ten polls in all, with released polls before and
        // after. The input is recorded directly instead of through a tick, so the train and the
        // screens play no part.
        r.keys_held[horn_key(r)] = i >= 2 && i < 12 ? 1 : 0;
        r.record_inputs();
    }
    ASSERT_EQ(r.replay_recorder.tracks.size(), 1u);
    const ReplayTrack& t = r.replay_recorder.tracks[0];
    EXPECT_TRUE(t.recording);
    std::vector<std::uint32_t> ticks;
    for (const ReplayRecord& rec : t.records) ticks.push_back(rec.tick);
    ASSERT_GE(t.records.size(), 3u);
    EXPECT_EQ(ticks.front(), 0u);
    // Down on the third poll; between it and the release nothing more is taken.
    EXPECT_EQ(rebuilt_inputs(t.records[1]).held, 0x100u);
    // The first sample belongs to the beginning of the segment, at tick 0, and the polls count
    // from 1. The poll with `i` = 2 is the third, so its sample carries tick 3.
    EXPECT_EQ(t.records[1].tick, 3u);
    std::size_t held_samples = 0;
    for (const ReplayRecord& rec : t.records)
        if (rebuilt_inputs(rec).held != 0) ++held_samples;
    EXPECT_LE(held_samples, 2u) << ::testing::PrintToString(ticks);
    EXPECT_EQ(rebuilt_inputs(t.records.back()).held, 0u);
}

TEST(RunInput, PlaybackAppliesSamplesOnTheirTickAndRepeatsTheStateBetween) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // Three samples at segment ticks 0, 3 and 6, each with the drive tick to be restored. As the
    // polls count from 1, the second sample takes effect at index 2 of the table below and the
    // third at index 5.
    ReplayTrack track{0, true, -1, {sample(0, 0, 1000, 0, 0, 2, 0), sample(1, 3, 1003, 0x100, 0x100, 3, 0),
                                    sample(2, 6, 1006, 0, 0, 0, 5)}};
    load_replay(r, kept_of({track}));
    r.begin_recording(0, 0);
    ASSERT_EQ(r.playback.state, ReplayPlayback::State::Playing);
    // Beginning the segment already sets the drive's clock from the first sample, before any input
    // is polled. The tick kept in the rules is set with it, and the two have to agree.
    EXPECT_EQ(r.drive->global_tick, 1000u);
    EXPECT_EQ(r.drive->rules.replay_tick.tick, 1000u);
    struct Expect {
        std::uint8_t horn_held, horn_pressed, power, brake;
        std::uint32_t drive_tick;
    };
    // Between samples the last state is repeated, the pressed flag of the horn included, so
    // indices 2 to 4 are the same. The drive tick also stays at 1003 there, because only
    // `record_inputs` is called and nothing steps the drive.
    const Expect expected[] = {{0, 0, 2, 0, 1000}, {0, 0, 2, 0, 1000}, {1, 1, 3, 0, 1003},
                               {1, 1, 3, 0, 1003}, {1, 1, 3, 0, 1003}, {0, 0, 0, 5, 1006}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The live levers and buttons do nothing; the pause button still reaches the screens.
        r.resources->input.set_notches(5, 0);
        // The live horn, confirm and power 5 are held through all six polls. During playback none
        // of them may show in the result, or a player touching the keys would change the recorded
        // run. The pause key is pressed in one poll only and must come through in just that one.
        r.keys_held[horn_key(r)] = 1;
        r.keys_held[pause_key(r)] = i == 1 ? 1 : 0;
        r.keys_held[confirm_key(r)] = 1;
        r.record_inputs();
        const Expect& e = expected[i];
        EXPECT_EQ(r.drive_input.horn_held(), e.horn_held) << i;
        EXPECT_EQ(r.drive_input.horn_pressed(), e.horn_pressed) << i;
        EXPECT_EQ(r.drive_input.power_notch(), e.power) << i;
        EXPECT_EQ(r.drive_input.brake_notch(), e.brake) << i;
        EXPECT_EQ(r.resources->input.power(), e.power) << i;
        EXPECT_EQ(r.drive->global_tick, e.drive_tick) << i;
        EXPECT_EQ(r.buttons.confirm, 0) << i;
        EXPECT_EQ(r.buttons.button23, i == 1 ? 1 : 0) << i;
    }
}

TEST(RunInput, TracksWithoutSamplesOrRecordedFlagNeverPlay) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    load_replay(r, kept_of({ReplayTrack{0, false, -1, {sample(0, 0, 1000, 0, 0, 2, 0)}}, ReplayTrack{1, true, -1, {}}}));
    const std::uint32_t before = r.drive->global_tick;
    // Three ways to have nothing to play: track 0 has a sample but is not marked as recorded,
    // track 1 is marked but empty, and for key 2 there is no track. The state has to stay Loaded
    // each time and the drive's clock must not move, after which the live levers work as usual.
    for (const std::int32_t key : {0, 1, 2}) {
        r.begin_recording(key, 0);
        EXPECT_EQ(r.playback.state, ReplayPlayback::State::Loaded) << key;
    }
    EXPECT_EQ(r.drive->global_tick, before);
    r.resources->input.set_notches(4, 1);
    r.record_inputs();
    EXPECT_EQ(r.drive_input.power_notch(), 4);
}

TEST(RunInput, NotchLinesOverrideFromTheirDriveTickAndTheLaterLineWins) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.input_script.notches = {{50, 1, 1}, {100, 4, 2}};
    struct Case {
        std::uint32_t drive_tick;
        std::uint8_t power, brake;
    };
    // Rows at the edges of the two lines. At 49 the live levers 5 and 0 still count, from 50 the
    // first line's pair does, and from 100 the second's, which then holds on at 400. The drive's
    // clock is set by hand, so no driving is needed to get there.
    for (const Case c : {Case{49, 5, 0}, Case{50, 1, 1}, Case{99, 1, 1}, Case{100, 4, 2}, Case{400, 4, 2}}) {
        r.drive->global_tick = c.drive_tick;
        r.resources->input.set_notches(5, 0);
        r.poll_input();
        EXPECT_EQ(r.drive_input.power_notch(), c.power) << c.drive_tick;
        EXPECT_EQ(r.drive_input.brake_notch(), c.brake) << c.drive_tick;
    }
}

TEST(RunInput, TheScriptedPadIsAbsentBeforeTheFirstPadLine) {
    const Game g(test::drivable_game());
    input::InputOptions options;
    options.script_pad = input::ScriptPad::WithPad;
    options.hybrid_input = true;
    RunResources res = g.resources({}, std::nullopt, options);
    ASSERT_TRUE(res.input.injected);
    CaptureStderr();
    auto made = play::Run::start(std::move(res), setup_for(), quick_scene());
    GetCapturedStderr();
    ASSERT_TRUE(made) << made.error().error.short_form();
    play::Run& r = **made;
    // The first pad line belongs to play tick 5. Before it the input must report that there is no
    // pad, which is different from a pad at rest: the line itself holds a neutral pad, and from
    // tick 5 on that counts as present.
    r.input_script.pads = {{5, script::PadEntry(script::neutral_pad())}};
    r.poll_input();
    ASSERT_TRUE(r.resources->input.injected);
    EXPECT_TRUE(r.resources->input.injected->is_no_pad());
    r.play_tick = 5;
    r.poll_input();
    EXPECT_FALSE(r.resources->input.injected->is_no_pad());
}

TEST(RunInput, AKindOneSegmentStoresTheDriveTickOneBehindAndPlaybackRestoresIt) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // A segment of kind 1 begun at drive tick 500 stores 499. Playback of the same kind adds the
    // one back, so the clock goes from 7 to 500 and not to 499. A change to one side of this pair
    // needs the same change on the other.
    r.drive->global_tick = 500;
    r.begin_recording(3, 1);
    ASSERT_EQ(r.replay_recorder.tracks.size(), 1u);
    EXPECT_EQ(r.replay_recorder.tracks[0].records.at(0).value, 499);
    EXPECT_EQ(r.replay_recorder.tracks[0].stage, 3u);

    load_replay(r, kept_of(r.replay_recorder.tracks));
    r.drive->global_tick = 7;
    r.begin_recording(3, 1);
    EXPECT_EQ(r.playback.state, ReplayPlayback::State::Playing);
    EXPECT_EQ(r.drive->global_tick, 500u);
}

TEST(RunInput, StationPassedSetsTheStationTickOrTakesItBack) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // The station index is set to the key of the segment begun below. When the station is passed
    // while recording, the track is closed and gets the drive's tick less one as its mark, 899 for
    // 900.
    r.drive->rules.station_index = 2;
    r.drive->global_tick = 900;
    r.begin_recording(2, 0);
    r.note_station_passed();
    EXPECT_FALSE(r.replay_recorder.recording);
    EXPECT_EQ(r.replay_recorder.tracks.at(0).mark, 899);

    load_replay(r, kept_of(r.replay_recorder.tracks));
    // The same call during playback works the other way: it takes the mark plus one, so the clock
    // jumps from 10 to 900, and the state falls back to Loaded until the next segment begins.
    r.playback.state = ReplayPlayback::State::Playing;
    r.drive->global_tick = 10;
    r.note_station_passed();
    EXPECT_EQ(r.playback.state, ReplayPlayback::State::Loaded);
    EXPECT_EQ(r.drive->global_tick, 900u);
}

TEST(RunFlow, KeptTracksKeyedOutsideTheStationTableStayOutOfIt) {
    // The table has 256 places, so keys 300 and 0xFFFFFFFF must be dropped and not written past
    // its end, while 255 is the last one that fits. The track with mark -1 leaves its place empty.
    // Key 4 comes twice, and the first mark, 7, stays in place against the later 9.
    std::vector<ReplayTrack> tracks = {{0xFFFFFFFFu, true, 5, {}}, {300, true, 6, {}}, {4, true, 7, {}},
                                       {255, true, 8, {}},         {2, true, -1, {}}, {4, true, 9, {}}};
    const auto table = replay_station_ticks(kept_of(tracks));
    ASSERT_EQ(table.size(), 256u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const engine::ReplayStationTick want = i == 4 ? engine::ReplayStationTick{1, 7}
                                               : i == 255 ? engine::ReplayStationTick{1, 8}
                                                          : engine::ReplayStationTick{};
        EXPECT_EQ(table[i], want) << i;
    }
}

TEST(RunFlow, KeepReplayWritesReplayDatAtOnceAndADemoKeepsNothing) {
    const Game g(test::drivable_game());
    testkit::TempDir home;
    const std::filesystem::path file = home.path() / "REPLAY.DAT";
    for (const bool in_demo : {false, true}) {
        RunSetup setup = setup_for(0, 2);
        CaptureStderr();
        RunResources res = g.resources();
        // The store is tied to a file in an empty temporary directory, so what is read back later
        // can only come from this run. The file is removed at the end of the round that wrote it.
        res.save.replays = ReplayStore::load(file);
        auto made = play::Run::start(std::move(res), setup, quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(made);
        play::Run& r = **made;
        ASSERT_EQ(r.playback.state, ReplayPlayback::State::Recording);
        r.begin_recording(0, 0);
        for (int i = 0; i < 4; ++i) {
            r.keys_held[horn_key(r)] = i == 1 ? 1 : 0;
            r.record_inputs();
        }
        // Copied before the flow step, which ends the recording, so that the tracks read from the
        // file can be compared with what had been recorded. The demo flag is set only after the
        // recording, and is thus the one thing that makes the second round keep nothing.
        const std::vector<ReplayTrack> tracks = r.replay_recorder.tracks;
        if (in_demo) r.demo = AttractDemoState{};
        CaptureStderr();
        ASSERT_TRUE(r.apply_run_flow(front::run_flow::KeepReplay{true}));
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(r.playback.state, ReplayPlayback::State::Off);
        if (in_demo) {
            EXPECT_EQ(err, "replay: not kept\n");
            continue;
        }
        EXPECT_EQ(err, "replay: kept select stage 0 at difficulty 2\n");
        EXPECT_FALSE(r.resources->save.replays_changed);
        // The write happens on its own after the flow step returns. Reading without waiting could
        // find no file at all, or one that is not finished.
        wait_for_writes_behind();  // REPLAY.DAT is written behind the game
        auto bytes = read_whole_file(file);
        ASSERT_TRUE(bytes) << bytes.error().short_form();
        auto read = ReplayFile::read(*bytes);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->groups.size(), 1u);
        EXPECT_EQ(read->groups[0].difficulty, 2u);
        ASSERT_EQ(read->groups[0].replays.size(), 1u);
        EXPECT_EQ(read->groups[0].replays[0].tracks, tracks);
        std::filesystem::remove(file);
    }
}

TEST(RunFlow, AClearMarkNeverGoesDownAndAStageWithAnEndingWaitsWithItsRankingLine) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    struct Case {
        std::int32_t continues;
        std::uint8_t mark;
    };
    front::SoundCodes sounds;
    // The rows run on the same save, so each starts from the mark before it. Five continues give 1
    // and two give 2; five again must leave the 2; none gives 3, and one continue afterwards
    // leaves the 3. The order of the rows is therefore part of the test.
    for (const Case c : {Case{5, 1}, Case{2, 2}, Case{5, 2}, Case{0, 3}, Case{1, 3}}) {
        r.drive->rules.continues = c.continues;
        CaptureStderr();
        r.on_stage_cleared(true, sounds);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(r.resources->save.image[826], c.mark) << c.continues;
        EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[play tick 0\] ranking value \d+, PRO true \(0\.0 m with the meter shown\)\n)")))
            << err;
    }
    // The same stage with an ending value in the stage data: the ranking line waits.
    const test::ScopedStageAddenda with_ending(test::ending_on(0));
    auto ending_run = start(g);
    ASSERT_TRUE(ending_run);
    // 31 metres driven with the meter shown are enough to lose PRO, where the 0.0 m of the rows
    // above kept it. The value is set before the ending starts, but it shows only in the ranking
    // line, which the later call with `false` writes at once.
    ending_run->meter_distance = 31.0f;
    CaptureStderr();
    ending_run->on_stage_cleared(true, sounds);
    EXPECT_EQ(GetCapturedStderr(), "[play tick 0] ending (full)\n");
    EXPECT_TRUE(ending_run->ending);
    CaptureStderr();
    ending_run->on_stage_cleared(false, sounds);
    EXPECT_TRUE(std::regex_search(GetCapturedStderr(), std::regex(R"(PRO false \(31\.0 m with the meter shown\))")));
}

// The last leg of a stage whose stage data gives it an ending, driven to its clear: the
// ending and its staff roll play before the ranking prompt, with no field of the run set by
// hand.
TEST(RunFlow, ClearingAStageWithAnEndingPlaysItThenOffersTheRanking) {
    const Game g(test::drivable_game());
    // Has to be in place before the start and stay alive to the end of the test, since it holds
    // the added stage data only for its own scope. Beginning at station 2 then leaves just the
    // last leg to be driven.
    const test::ScopedStageAddenda with_ending(test::ending_on(0));
    RunSetup setup = setup_for();
    setup.station = 2;
    auto run = start(g, setup);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.compositor.reset();
    CaptureStderr();
    const int driven = drive_until(r, [](const play::Run& x) { return x.ending.has_value(); }, 12000);
    std::string err = GetCapturedStderr();
    ASSERT_LT(driven, 12000) << err.substr(0, 3000);
    EXPECT_EQ(count(err, "outcome: Cleared }"), 1u) << err.substr(0, 3000);
    EXPECT_EQ(count(err, "] ending (full)\n"), 1u);
    EXPECT_EQ(count(err, "ranking value"), 0u);
    // The world has to stand still once the ending has started, and no ranking line may have been
    // written yet. The ranking is checked again after the staff roll has moved and must come only
    // after the ending is gone.
    EXPECT_EQ(r.world_view, world_view::still);

    // The staff roll moves on from its first row while no button is pressed.
    CaptureStderr();
    const int rolled = drive_until(r, [](const play::Run& x) { return !x.ending || x.ending->row >= 1; }, 2000);
    err = GetCapturedStderr();
    ASSERT_TRUE(r.ending) << err.substr(0, 3000);
    EXPECT_LT(rolled, 2000);
    EXPECT_EQ(count(err, "ranking value"), 0u);

    // Confirm ends it; the ranking prompt follows at its end.
    CaptureStderr();
    // The button is pressed anew before each tick, since the run may refresh its buttons while
    // ticking. The loop is limited to 40 ticks, so an ending that ignores confirm shows up as a
    // failure and not as an endless loop.
    for (int i = 0; i < 40 && r.ending; ++i) {
        r.buttons.confirm = 1;
        ASSERT_TRUE(r.tick());
    }
    err = GetCapturedStderr();
    EXPECT_FALSE(r.ending);
    EXPECT_EQ(count(err, "ranking value"), 1u) << err.substr(0, 3000);
}

TEST(RunFlow, LeavingPlayNamesTheStepAndOnlyQuitSetsTheQuitFlag) {
    const Game g(test::drivable_game());
    for (const bool is_quit : {true, false}) {
        auto run = start(g);
        ASSERT_TRUE(run);
        CaptureStderr();
        // Both branches are converted to `RunFlow` explicitly, because the conditional operator
        // needs one common type and the two steps are unrelated structs. Either step ends the run;
        // the quit flag is what tells the caller to leave the program's play altogether.
        const front::RunFlow flow = is_quit ? front::RunFlow(front::run_flow::Quit{}) : front::RunFlow(front::run_flow::RunOver{});
        ASSERT_TRUE(run->apply_run_flow(flow));
        EXPECT_EQ(GetCapturedStderr(), is_quit ? "Quit: leaving play\n" : "RunOver: leaving play\n");
        EXPECT_TRUE(run->run_over);
        EXPECT_EQ(run->quit, is_quit);
    }
}

TEST(RunFlow, RankingDoneStoresTheTable) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    front::run_flow::RankingDone done;
    done.table = 3;
    done.rows[0] = 'A';
    // The score is stored low byte first in bytes 4 and 5, so 0x10 and 0x27 are read as 0x2710,
    // which is 10000. Byte 6 is the PRO flag and the name begins at byte 0. These bytes must
    // arrive in the first row of table 3.
    done.rows[4] = 0x10;
    done.rows[5] = 0x27;
    done.rows[6] = 1;
    done.commit = true;
    CaptureStderr();
    ASSERT_TRUE(run->apply_run_flow(done));
    EXPECT_EQ(GetCapturedStderr(), "ranking table 3 updated (packed into the save: true)\n");
    const Save::Row& row = run->resources->save.ranking_tables[3][0];
    EXPECT_EQ(row.name[0], 'A');
    EXPECT_EQ(row.score, 0x2710);
    EXPECT_TRUE(row.pro);
}

TEST(RunFlow, RetryKeepsTheDriveTickHidesTheSlotsAndStartsTheStageAgain) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.compositor.reset();
    CaptureStderr();
    drive_until(r, [](const play::Run& x) { return x.drive->physics.speed > 3; }, 3000);
    const std::uint32_t drive_tick = r.drive->global_tick;
    ASSERT_GT(drive_tick, 0u);
    // Leaves something to be cleared: a distance on the meter and a slot marked to be kept. Retry
    // has to hide the slot in spite of the mark, or a picture from the abandoned attempt would
    // stand over the new one.
    r.meter_distance = 12;
    r.resources->layer.slots[200].tbl = 5;
    r.resources->layer.slots[200].keep = true;
    ASSERT_TRUE(r.on_pause_choice(front::PauseChoice::Retry));
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(count(err, "pause: Retry\n"), 1u);
    // The capture began after the first start, whose log was already taken by the helper, so the
    // one stage line counted here comes from Retry.
    EXPECT_EQ(count(err, "stage 0 difficulty 0 from station 0 ("), 1u) << err;
    // The drive's clock runs on over the restart while speed and meter go back to 0. The flow has
    // to be watching again, the recording open and the brake at 9, as after an ordinary start.
    EXPECT_EQ(r.drive->global_tick, drive_tick);
    EXPECT_EQ(r.drive->physics.speed, 0.0f);
    EXPECT_EQ(r.meter_distance, 0.0f);
    EXPECT_EQ(r.resources->layer.slots[200].tbl, -1);
    EXPECT_EQ(r.flow_state(), 2);
    EXPECT_EQ(r.playback.state, ReplayPlayback::State::Recording);
    EXPECT_EQ(r.resources->input.brake(), 9);
    EXPECT_EQ(r.scene_index, r.drive->com_index);
}


TEST(RunFlow, AskingToRecordOverAKeptReplayLogsAndKeepsTheStoredOne) {
    const Game g(test::drivable_game());
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // Slot 140 lies in the range 135 to 144 that the dialog uses. The picture put there must be
    // gone as soon as the question is asked, before the dialog has drawn anything.
    r.resources->layer.slots[140].tbl = 12;
    CaptureStderr();
    ASSERT_TRUE(r.apply_run_flow(front::run_flow::AskRecord{}));
    EXPECT_EQ(GetCapturedStderr(), "[play tick 0] replay: asking to record (one is stored)\n");
    EXPECT_EQ(r.resources->layer.slots[140].tbl, -1);

    // The yes/no dialog keeps its slots through the layer's clears while it is open; "back"
    // answers no, and after its closing delay the dialog is gone with its slots.
    ASSERT_TRUE(r.exit_dialog);
    EXPECT_EQ(r.exit_dialog->title_text, r.run_texts.record_title);
    front::SoundCodes sounds;
    // The first step draws the dialog, and its slots must then be marked as kept. `back` stays
    // pressed for all later steps, and the limit of 20 covers the closing delay; the check after
    // the loop fails if the dialog is still open by then.
    r.step_exit_dialog(sounds);
    ASSERT_TRUE(r.exit_dialog);
    for (std::size_t n = 135; n <= 144; ++n) EXPECT_TRUE(r.resources->layer.slots[n].keep) << n;
    r.buttons.back = 1;
    int ticks = 1;
    for (; r.exit_dialog && ticks < 20; ++ticks) r.step_exit_dialog(sounds);
    EXPECT_FALSE(r.exit_dialog);
    EXPECT_LT(ticks, 20);
    for (std::size_t n = 135; n <= 144; ++n) EXPECT_EQ(r.resources->layer.slots[n], sprites::Slot{}) << n;
}

// The flow writes its button hints as text only while a pad in use drives a mode with hint
// lines: a pad that the hints follow, in a control mode other than 5 and 6.
TEST(RunInput, TheFlowsHintTextsFollowThePadInUse) {
    const Game g(test::drivable_game());
    struct Case {
        bool pad;
        input::HintDevice hint;
        std::uint8_t mode;
        bool hints;
    };
    // The first row has all it needs, and each of the others takes away one thing: hints that
    // follow the keyboard, control mode 5, control mode 6, or the pad itself. In the last row the
    // hint setting still says pad, so the setting alone must not bring up the texts.
    const Case cases[] = {{true, input::HintDevice::Pad, 0, true},       {true, input::HintDevice::Keyboard, 0, false},
                          {true, input::HintDevice::Pad, 5, false},      {true, input::HintDevice::Pad, 6, false},
                          {false, input::HintDevice::Pad, 0, false}};
    for (const Case& c : cases) {
        platform::ScriptedPads* pads = nullptr;
        std::optional<gamepad::PadOpener> opener;
        if (c.pad) opener = input::test::scripted_opener(pads, {input::test::standard_pad(1)});
        input::InputOptions options;
        options.hybrid_input = true;
        RunSetup setup = setup_for();
        setup.control_mode = c.mode;
        CaptureStderr();
        auto run = play::Run::start(g.resources({}, opener, options), setup, quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form();
        play::Run& r = **run;
        r.resources->input.fixed_hint = c.hint;
        r.poll_input();
        r.poll_input();
        EXPECT_EQ(r.post_run->hint_texts().has_value(), c.hints) << c.pad << " " << c.mode;
        if (c.hints) {
            EXPECT_EQ(*r.post_run->hint_texts(), r.hint_texts);
        }
    }
}

// A run with its stage intro installed and a sound log kept; the log is read once the sound
// is dropped.
struct IntroRun {
    // The directory comes first and the run last, so the run and its sound are destroyed before
    // the directory with the log is removed. The path is built from `dir` and therefore has to
    // follow it.
    testkit::TempDir dir;
    std::filesystem::path log = dir.path() / "sound.log";
    std::unique_ptr<play::Run> run;

    IntroRun(const Game& g, RunSetup setup) {
        run = start(g, std::move(setup));
        if (!run) return;
        const testkit::Bytes exe = g.game.exe_bytes();
        // The variable is set only after the run has started, so the log belongs to the sound made
        // here and holds nothing from the start. Its scope ends with the constructor, and later
        // runs do not see it.
        const testkit::ScopedEnv env("VANTREL_SOUND_LOG", path_text(log));
        auto sound = sound::Sound::silent(*PeImage::parse(exe));
        if (!sound) {
            ADD_FAILURE() << "no silent sound";
            run.reset();
            return;
        }
        run->resources->sound.emplace(std::move(*sound));
        CaptureStderr();
        const auto installed = load_stage_intro_tables(*run);
        GetCapturedStderr();
        // There are two ways to have no intro: loading the tables can fail, or it can succeed and
        // report that there is none. Either one records a failure and drops the run, so a test
        // needs to check only the pointer.
        if (!installed || !*installed) {
            ADD_FAILURE() << (installed ? "no intro" : installed.error().short_form());
            run.reset();
        }
    }
    // Dropping the sound first gets the whole log into the file before it is read. The run has no
    // sound after this call, so it belongs at the end of a test, after the last tick.
    std::string sound_log() {
        run->resources->sound.reset();
        return testkit::read_text(log);
    }
};

// The drivable game with its stage 0's horn (the intro's cue sound) set to `horn`.
testkit::SyntheticGame game_with_horn(std::uint16_t horn) {
    testkit::SyntheticGame game = test::drivable_game();
    // The horn is a 16-bit number written low byte first, so 4 becomes the bytes 04 00. It is
    // changed in the executable itself and must therefore be set before the run is started.
    game.exe.poke(0x459E88, testkit::Bytes{static_cast<std::uint8_t>(horn), static_cast<std::uint8_t>(horn >> 8)});
    return game;
}

// What one intro tick left behind.
struct IntroSeen {
    std::uint8_t world_view = 0;
    bool interpolate = false;
    sprites::Slot caption;
    std::size_t cars = 0;
    bool over = false;
};

// Copies the values instead of keeping a reference, since the next tick overwrites them. Slot 29
// is the one the intro's caption uses. The braces fill `IntroSeen` by position, so the order here
// must follow its fields.
IntroSeen seen_after(const play::Run& r) {
    return {r.world_view, r.interpolate_between_ticks, r.resources->layer.slots[29], r.drive->traffic.cars.size(),
            r.run_over};
}

TEST(StageIntroTick, TheChaseRunsToItsEndCuesItsTwoPartHornAndEndsTheRun) {
    const Game g(game_with_horn(4));
    IntroRun ir(g, setup_for());
    ASSERT_TRUE(ir.run);
    play::Run& r = *ir.run;
    std::vector<IntroSeen> seen;
    std::vector<std::uint32_t> global;
    CaptureStderr();
    // One entry is stored per tick, and index 0 is the jump. The limit of 200 lies well above the
    // expected 142, so an intro that does not end fails at the count below instead of hanging.
    while (!r.run_over && seen.size() < 200) {
        ASSERT_TRUE(r.tick());
        seen.push_back(seen_after(r));
        global.push_back(r.drive->global_tick);
    }
    const std::string err = GetCapturedStderr();
    // Jump, 140 ticks of approach, the done tick.
    ASSERT_EQ(seen.size(), 142u);
    EXPECT_EQ(r.play_tick, 142u);
    EXPECT_TRUE(r.intro);
    EXPECT_EQ(err.find("skipped"), std::string::npos) << err;
    // The drive's clock has to go up by exactly one per tick through all three parts. The jump and
    // the ending tick are no exceptions.
    for (std::size_t i = 1; i < global.size(); ++i) EXPECT_EQ(global[i], global[i - 1] + 1) << i;

    // The jump: a still world, no blend across it.
    EXPECT_EQ(seen[0].world_view, world_view::still);
    EXPECT_FALSE(seen[0].interpolate);
    EXPECT_EQ(seen[0].caption.tbl, -1);
    // The approach: the cab view, blended from the jump's place on; the caption (art 1 of
    // stage 0 at the shared place) and the chased consist from its first tick.
    const sprites::Slot caption{77, -5, 1, {}, 4, 3, true};
    EXPECT_EQ(seen[1].caption, caption);
    EXPECT_GT(seen[1].cars, 0u);
    EXPECT_TRUE(seen[1].interpolate);
    for (std::size_t i = 1; i < 140; ++i) {
        EXPECT_EQ(seen[i].world_view, world_view::cab) << i;
        EXPECT_EQ(seen[i].caption, caption) << i;
        EXPECT_FALSE(seen[i].over) << i;
        EXPECT_TRUE(seen[i].interpolate) << i;
    }
    // Its last tick hides the caption and clears the traffic; the next one ends the run.
    EXPECT_EQ(seen[140].world_view, world_view::cab);
    EXPECT_EQ(seen[140].caption.tbl, -1);
    EXPECT_TRUE(seen[140].caption.keep);
    EXPECT_EQ(seen[140].cars, 0u);
    EXPECT_FALSE(seen[140].over);
    EXPECT_EQ(seen[141].world_view, world_view::still);
    EXPECT_TRUE(seen[141].over);
    EXPECT_EQ(r.drive->traffic.pending.code, engine::kNoPendingSpawn);
    EXPECT_EQ(r.drive->traffic.sequence_kind, engine::kNoSequence);

    // 407 played once, directly; the cue on approach tick 120 plays 4 then 1, the end releases
    // both, and the music runs on.
    const std::string log = ir.sound_log();
    // The log writes its codes in hexadecimal: 407 is 0x197, so its start appears as " P197". No
    // "R197" may follow, because the music is released by a skip but not by an intro that runs to
    // its end.
    EXPECT_EQ(count(log, " P197"), 1u) << log;
    EXPECT_EQ(count(log, "R197"), 0u) << log;
    // Horn 4 consists of two parts, so both codes must stand on the same line, first when they are
    // cued and later when they are released. The two position checks after this pin the order of
    // music, cue and release.
    EXPECT_EQ(count(log, " P4 P1\n"), 1u) << log;
    EXPECT_EQ(count(log, " R4 R1\n"), 1u) << log;
    EXPECT_LT(log.find(" P197"), log.find(" P4 P1\n"));
    EXPECT_LT(log.find(" P4 P1\n"), log.find(" R4 R1\n"));
    EXPECT_EQ(count(log, "\n"), 142u);
}

TEST(StageIntroTick, AHornOrAtsPressSkipsItReleasingTheMusicAndTheCaption) {
    struct Case {
        const char* what;
        engine::DriveInput input;
        HudLayoutMode layout;
        sprites::Anchor anchor;  // slot 29's in every intro tick
    };
    const Case cases[] = {
        {"horn", engine::DriveInput::make(1, 1, 0, 0, 0), HudLayoutMode::Original, 0},
        {"ATS confirm", engine::DriveInput::make(0, 0, 1, 0, 0), HudLayoutMode::Enhanced, 1},
    };
    const Game g(game_with_horn(9));
    for (const Case& c : cases) {
        RunSetup setup = setup_for();
        setup.settings.hud_layout = c.layout;
        IntroRun ir(g, setup);
        ASSERT_TRUE(ir.run) << c.what;
        play::Run& r = *ir.run;
        CaptureStderr();
        // Thirty ticks are the jump and 29 of the approach, well before the horn's cue on approach
        // tick 120. The input is then put in for the next tick, which is why the skip is reported
        // at play tick 31.
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(r.tick()) << c.what;
        ASSERT_EQ(r.resources->layer.slots[29].tbl, 1) << c.what;
        EXPECT_EQ(r.resources->layer.anchors[29], c.anchor) << c.what;
        r.drive_input = c.input;
        ASSERT_TRUE(r.tick()) << c.what;
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(count(err, "[play tick 31] stage intro skipped\n"), 1u) << c.what << err;
        const IntroSeen skipped = seen_after(r);
        EXPECT_EQ(skipped.caption.tbl, -1) << c.what;
        EXPECT_EQ(skipped.cars, 0u) << c.what;
        EXPECT_EQ(skipped.world_view, world_view::still) << c.what;
        // The skip clears the caption and the traffic at once but does not end the run in the same
        // tick. One more tick is needed, just as after the last tick of an intro that was not
        // skipped.
        EXPECT_FALSE(skipped.over) << c.what;
        EXPECT_EQ(r.resources->layer.anchors[29], c.anchor) << c.what;
        CaptureStderr();
        ASSERT_TRUE(r.tick()) << c.what;
        GetCapturedStderr();
        EXPECT_TRUE(r.run_over) << c.what;
        // Played on the start, then released with the stage's horn by the skip; the horn
        // never cued.
        const std::string log = ir.sound_log();
        EXPECT_EQ(count(log, " P197"), 1u) << c.what << log;
        EXPECT_EQ(count(log, " R197 R9\n"), 1u) << c.what << log;
        EXPECT_EQ(count(log, " P9"), 0u) << c.what << log;
    }
}

TEST(StageIntroTick, TheFlyBysCameraMovesBackAndItsCarIsSpawned) {
    testkit::SyntheticGame game = testkit::playable_game();
    // The record is filled in before the game is built into files. It belongs to stage 1, whose
    // intro is the fly-by, so the run below is started with that stage and not with stage 0.
    auto& record = game.exe.intro.records[1];
    record[1] = 1;    // the station
    record[3] = 400;  // the camera's speed back
    record[4] = 0;    // the car's route spawn row
    record[5] = 60;   // and its speed
    const Game g(std::move(game));
    IntroRun ir(g, setup_for(1));
    ASSERT_TRUE(ir.run);
    play::Run& r = *ir.run;
    CaptureStderr();
    // The first tick only jumps to the station, and no car may be there yet. The second one spawns
    // it. The position is noted after that second tick, so the comparison below covers one tick of
    // the camera alone.
    ASSERT_TRUE(r.tick());
    EXPECT_TRUE(r.drive->traffic.cars.empty());
    // The first advance takes up the leg start's run-in; from then on the camera goes back.
    ASSERT_TRUE(r.tick());
    const TrackPos first = r.drive->pos;
    EXPECT_FALSE(r.drive->traffic.cars.empty());
    ASSERT_TRUE(r.tick());
    GetCapturedStderr();
    EXPECT_EQ(r.world_view, world_view::cab);
    EXPECT_LT(r.drive->pos.engine_index, first.engine_index);
    EXPECT_EQ(r.resources->layer.slots[29].tbl, 2);
}

TEST(StageIntroTick, AFailedJumpEndsTheTickWithTheDrivesError) {
    testkit::SyntheticGame game = testkit::playable_game();
    game.exe.intro.records[1][1] = 99;  // the fly-by's station
    const Game g(std::move(game));
    IntroRun ir(g, setup_for(1));
    ASSERT_TRUE(ir.run);
    CaptureStderr();
    const auto ticked = ir.run->tick();
    GetCapturedStderr();
    ASSERT_FALSE(ticked);
    // The jump's own error, which a second jump (a failure changes nothing) gives again.
    const auto again = ir.run->drive->jump_to_station(99);
    ASSERT_FALSE(again);
    EXPECT_EQ(ticked.error().short_form(), again.error().to_error().short_form());
    EXPECT_NE(ticked.error().short_form().find("stop 75"), std::string::npos) << ticked.error().short_form();
    EXPECT_FALSE(ir.run->run_over);
}

}  // namespace
}  // namespace vantrel::play
