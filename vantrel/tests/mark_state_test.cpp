// What an issue mark records of a stage run, headless on the drivable synthetic game: the state
// table as mark.toml holds it (read back with toml++), the `play` command that replays the run,
// and the window facts of a run without a window.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "run_fixture.hpp"
#include "vantrel/play/mark_state.hpp"
#include "vantrel/input/script/input_script.hpp"
#include "vantrel/testkit/drive_stage.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using test::Game;
using test::quick_scene;
using test::setup_for;

// Holds back what the start prints on stderr and shows it only when the start fails, so passing
// tests stay quiet. A failure is recorded here, but a helper that returns a value cannot end the
// test, so it returns null and each caller asserts on the pointer before using it.
std::unique_ptr<Run> start_marked(const Game& g, RunSetup setup = setup_for()) {
    CaptureStderr();
    auto run = Run::start(g.resources(), std::move(setup), quick_scene());
    const std::string err = GetCapturedStderr();
    if (!run) {
        ADD_FAILURE() << run.error().error.short_form() << "\n" << err;
        return nullptr;
    }
    return std::move(*run);
}

// Ticks with the test driver's levers, `ticks` of them or until the train moves.
void drive(Run& r, int ticks, bool until_moving = false) {
    // The speed is looked at before each tick, so with until_moving the loop ends right after the
    // tick that first made it positive. Running out of ticks without moving is no failure here; a
    // caller that needs motion has to check the speed itself.
    for (int i = 0; i < ticks && !(until_moving && r.drive->physics.speed > 0); ++i) {
        const engine::DriveInput d = testkit::test_driver(*r.drive);
        // Only the driver's power and brake notches are carried over; the first three arguments
        // stay zero.
        r.drive_input = engine::DriveInput::make(0, 0, 0, d.power_notch(), d.brake_notch());
        CaptureStderr();
        const auto ticked = r.tick();
        GetCapturedStderr();
        // A fatal assertion in a void helper leaves only the helper: the test goes on after a
        // failed tick, though it is already marked as failed.
        ASSERT_TRUE(ticked) << ticked.error().short_form();
    }
}

// The mark.toml of the table, as written and read back.
toml::table written_back(const toml::table& state) {
    // The folder needs to last only until the parse below is done, since the returned table lives
    // in memory.
    testkit::TempDir dir;
    MarkData data;
    data.state = state;
    std::ostringstream err;
    // Time 0 and number 1 are fillers, as is the null notice target in the save below: callers
    // look only at the state tables.
    const IssueMark mark{dir.path(), 0, 1};
    EXPECT_TRUE(save_issue_mark(mark, data, nullptr, "", err));
    return toml::parse_file((dir.path() / "mark.toml").string());
}

// TOML keeps integers and floats apart, so the expected kind of a number has to be named and not
// just that it is one.
enum class Kind { Integer, Float, Boolean, String, Array };

// The check is strict in both directions: a float written without its fraction, 5 in place of 5.0,
// reads back as an integer and fails as a Float.
bool has_kind(const toml::node& n, Kind k) {
    switch (k) {
    case Kind::Integer: return n.is_integer();
    case Kind::Float: return n.is_floating_point();
    case Kind::Boolean: return n.is_boolean();
    case Kind::String: return n.is_string();
    case Kind::Array: return n.is_array();
    }
    // Reached only by a value outside the enumerators; it also gives every path a return.
    return false;
}

TEST(MarkState, FiveTablesWithTheirKeysAndKindsReadBackFromMarkToml) {
    const Game g(test::drivable_game());
    auto run = start_marked(g);
    ASSERT_TRUE(run);
    // Stops at the first movement, so the speed compared below is not a trivial zero; 2000 ticks
    // is the limit for a train that never starts.
    drive(*run, 2000, true);
    const toml::table back = written_back(mark_state_table(*run));

    using K = Kind;
    // The expected layout, table by table. The file holds more tables than these, so only the five
    // named here are looked up, and a new state key has to be added to its list.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, Kind>>>> tables = {
        {"ticks", {{"play_tick", K::Integer}, {"drive_tick", K::Integer}, {"global_tick", K::Integer},
                   {"frame_alpha", K::Float}}},
        {"run", {{"stage", K::Integer}, {"difficulty", K::Integer}, {"variant", K::Boolean}, {"route", K::String},
                 {"start_station", K::Integer}, {"station", K::Integer}, {"station_name", K::String},
                 {"next_station", K::Integer}, {"next_station_name", K::String}, {"phase", K::String},
                 {"paused", K::Boolean}, {"world", K::String}, {"remaining_s", K::Integer}, {"continues", K::Integer}}},
        {"train", {{"engine_index", K::Integer}, {"t", K::Float}, {"route_units", K::Float}, {"route_m", K::Float},
                   {"speed_kmh", K::Float}, {"power", K::Integer}, {"brake", K::Integer},
                   {"dist_to_stop_m", K::Float}, {"gradient", K::Float}}},
        {"camera", {{"view", K::String}, {"eye", K::Array}, {"target", K::Array}}},
        {"input", {{"control_mode", K::Integer}, {"hint_device", K::String}, {"pad_connected", K::Boolean}}},
    };
    for (const auto& [name, keys] : tables) {
        const toml::table* t = back[name].as_table();
        ASSERT_TRUE(t) << name;
        // Together with the lookups below this makes the key set exact: an extra key fails here, a
        // missing or renamed one fails there.
        EXPECT_EQ(t->size(), keys.size()) << name;  // a run not started from the menus has no app_tick
        for (const auto& [key, kind] : keys) {
            const toml::node* n = t->get(key);
            ASSERT_TRUE(n) << name << "." << key;
            EXPECT_TRUE(has_kind(*n, kind)) << name << "." << key;
        }
    }

    const engine::Drive& d = *run->drive;
    // The value calls return an optional, so a missing key or a wrong kind compares unequal to the
    // expected value and fails.
    EXPECT_EQ(back["ticks"]["play_tick"].value<std::int64_t>(), static_cast<std::int64_t>(run->play_tick));
    EXPECT_EQ(back["ticks"]["drive_tick"].value<std::int64_t>(), static_cast<std::int64_t>(d.raw_tick));
    EXPECT_EQ(back["ticks"]["global_tick"].value<std::int64_t>(), static_cast<std::int64_t>(d.global_tick));
    EXPECT_EQ(back["run"]["phase"].value<std::string>(), std::string(engine::to_string(d.phase())));
    EXPECT_EQ(back["run"]["route"].value<std::string>(), loaded_route_name(d));
    EXPECT_EQ(back["run"]["world"].value<std::string>(), "Cab");
    EXPECT_EQ(back["camera"]["view"].value<std::string>(), "Cab");
    EXPECT_EQ(back["input"]["hint_device"].value<std::string>(), "none (hybrid_input off)");
    // Single-precision values, widened: the written double is the float exactly.
    const float units = static_cast<float>(d.pos.engine_index) * 0.125f + d.pos.t;
    // An index step counts 0.125 units and t is added to it: index 8 with t 0.05 gives 1.05 units,
    // which is 10.5 m. The sum is done in float here too, since a sum in double could differ in
    // the last bits and break the exact comparisons.
    EXPECT_EQ(back["train"]["engine_index"].value<std::int64_t>(), static_cast<std::int64_t>(d.pos.engine_index));
    EXPECT_EQ(back["train"]["t"].value<double>(), static_cast<double>(d.pos.t));
    EXPECT_EQ(back["train"]["route_units"].value<double>(), static_cast<double>(units));
    EXPECT_EQ(back["train"]["route_m"].value<double>(), static_cast<double>(units * 10.0f));
    // The product with 3.6 is taken in double, narrowed to float and widened again. Leaving out
    // the narrowing would keep digits that the written value does not have.
    EXPECT_EQ(back["train"]["speed_kmh"].value<double>(),
              static_cast<double>(static_cast<float>(static_cast<double>(d.physics.speed) * 3.6)));
    // Shows that the drive above ended because the train moved and not because its ticks ran out.
    EXPECT_GT(*back["train"]["speed_kmh"].value<double>(), 0.0);
    EXPECT_EQ(back["camera"]["eye"].as_array()->size(), 3u);
}

TEST(MarkState, NextStationNameIsAQuestionMarkAtTheLastStation) {
    const Game g(test::drivable_game());
    auto run = start_marked(g);
    ASSERT_TRUE(run);
    // Counts up until the following index has no name. With names for 0 to 4 the loop stops at 4,
    // and 5 is the nameless next station.
    std::uint64_t last = 0;
    while (run->drive->station_name(last + 1)) ++last;
    // Setting the index directly puts the run at its last station without driving there.
    run->drive->rules.station_index = last;
    const toml::table t = mark_state_table(*run);
    EXPECT_EQ(t["run"]["station"].value<std::int64_t>(), static_cast<std::int64_t>(last));
    EXPECT_EQ(t["run"]["station_name"].value<std::string>(), std::string(*run->drive->station_name(last)));
    // The number of the next station is still written as last + 1; only its name falls back to the
    // question mark.
    EXPECT_EQ(t["run"]["next_station"].value<std::int64_t>(), static_cast<std::int64_t>(last + 1));
    EXPECT_EQ(t["run"]["next_station_name"].value<std::string>(), "?");
}

TEST(MarkState, FrameAlphaIsTheOwedPartOfATick) {
    const Game g;
    auto run = start_marked(g);
    ASSERT_TRUE(run);
    using std::chrono::nanoseconds;
    // A tick lasts 33 ms, so 16.5 ms owed is 0.5 and 32.999 ms is about 0.99997. The last
    // expectation is computed in float as well, because the comparison below is exact.
    const std::vector<std::pair<nanoseconds, float>> cases = {
        {nanoseconds{0}, 0.0f},
        {nanoseconds{16'500'000}, 0.5f},
        {nanoseconds{32'999'000}, std::chrono::duration<float>(nanoseconds{32'999'000}).count() / 0.033f},
    };
    for (const auto& [owed, alpha] : cases) {
        run->frame_clock.tick_accumulator = owed;
        const double written = *mark_state_table(*run)["ticks"]["frame_alpha"].value<double>();
        EXPECT_EQ(written, static_cast<double>(alpha)) << owed.count();
        // Even a tick that is almost fully owed must not round up to a whole one.
        EXPECT_LT(written, 1.0);
    }
}

TEST(MarkState, TheCommandLineNamesOnlyWhatDiffersFromTheDefaults) {
    const Game g;
    // One run's differing values, and in tail the arguments they add after the fixed head of the
    // command.
    struct Case {
        std::uint64_t station;
        std::optional<std::uint8_t> speedometer;
        std::optional<std::uint64_t> start_tick;
        std::vector<std::string> tail;
    };
    // Station 0 adds no flag, and a start tick of 0 gives the same command as none at all. The
    // last case also fixes the order: the speedometer comes before the global tick.
    const std::vector<Case> cases = {
        {0, std::nullopt, std::nullopt, {}},
        {0, std::nullopt, 0, {}},
        {2, std::nullopt, std::nullopt, {"--station", "2"}},
        {0, 1, 120, {"--speedometer", "1", "--global-tick", "120"}},
    };
    for (const Case& c : cases) {
        RunSetup setup = setup_for(0, 2);
        setup.control_mode = 3;
        setup.station = c.station;
        setup.speedometer = c.speedometer;
        auto run = start_marked(g, setup);
        ASSERT_TRUE(run);
        // The offset is a field of the run and not of its setup, so it can be set only once the
        // run exists.
        run->tick_offset = c.start_tick;
        std::vector<std::string> expected = {"play", "0", "--difficulty", "2", "--keys", "3"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(mark_play_args(*run), expected) << c.station;
        const auto source = mark_inputs_script(*run);
        ASSERT_TRUE(source);
        // The script source must carry the very same arguments as the command, or its inputs would
        // be replayed into a differently set up run.
        EXPECT_EQ(source->args, expected);
    }
}

TEST(MarkState, AMenuRunCountsFromItsStartingAppTick) {
    const Game g(test::drivable_game());
    auto run = start_marked(g);
    ASSERT_TRUE(run);
    run->tick_offset = 500;  // as the hand-over sets it: the App tick less the movie's ticks
    const std::uint8_t horn = 0x2C;  // a key the script names ("z")
    // Three ticks with the key up and then four with it held make 7 play ticks, and 500 + 7 gives
    // the app_tick of 507.
    drive(*run, 3);
    run->keys_held[horn] = 1;
    drive(*run, 4);
    const toml::table t = mark_state_table(*run);
    EXPECT_EQ(t["ticks"]["play_tick"].value<std::int64_t>(), 7);
    EXPECT_EQ(t["ticks"]["app_tick"].value<std::int64_t>(), 507);

    const auto source = mark_inputs_script(*run);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->tick, 7u);
    // The script counts from the run's start: the horn is up for its first ticks, down at the end.
    auto script = script::parse_input_script(source->inputs);
    ASSERT_TRUE(script) << script.error().short_form() << "\n" << source->inputs;
    // Tick 2 lies in the three ticks before the press, and tick 7 is the end, with the key never
    // released. Had the offset been counted in, the press would stand past 500 and the horn would
    // still be up at 7.
    EXPECT_EQ(script->keys_down_at(2)[horn], 0) << source->inputs;
    EXPECT_NE(script->keys_down_at(7)[horn], 0) << source->inputs;
}

TEST(MarkState, NoRunSourceWhileTheAttractOrTheIntroPlaysOrWithoutPlayback) {
    const Game g;
    // Each case makes one change to a run that has just started; the first three set a state, the
    // last two replace the playback setup.
    const std::vector<std::pair<std::string, std::function<void(play::Run&)>>> cases = {
        {"demo", [](play::Run& r) { r.demo = AttractDemoState{}; }},
        {"opening", [](play::Run& r) { r.opening = OpeningState{}; }},
        {"intro", [](play::Run& r) { r.intro = StageIntroState{}; }},
        {"gate off", [](play::Run& r) { r.setup.playback = {}; }},
        {"second gate", [](play::Run& r) { r.setup.playback = {2, 1}; }},
    };
    for (const auto& [name, make] : cases) {
        auto run = start_marked(g);
        ASSERT_TRUE(run);
        // Checked before the change as well, so that the missing source afterwards can come only
        // from that change.
        EXPECT_TRUE(mark_inputs_script(*run)) << name;
        make(*run);
        EXPECT_FALSE(mark_inputs_script(*run)) << name;
    }
}

TEST(MarkState, AHeadlessRunHasTheSetupsOutputSizeAndItsLayersCanvas) {
    const Game g;
    RunSetup setup = setup_for();
    setup.output_size = {1024, 600};
    auto run = start_marked(g, setup);
    ASSERT_TRUE(run);
    for (const std::size_t scale : {std::size_t{0}, std::size_t{2}}) {
        // The layer is changed on the same run between the two rounds, so the canvas size has to
        // be worked out anew at each call.
        run->resources->layer.scale = scale;
        run->resources->layer.wide = 160;
        const MarkWindow w = mark_canvas_size(*run);
        EXPECT_EQ(w.width, 1024u);
        EXPECT_EQ(w.height, 600u);
        EXPECT_FALSE(w.fullscreen);
        EXPECT_EQ(w.ui_scale, scale);  // 0 stays 0
        // The extra width is added once and not scaled: scale 2 gives 2 × 640 + 160 = 1440 by 960.
        // Scale 0 counts as 1 here and gives 800 by 480, though it is reported as 0 above.
        EXPECT_EQ(w.canvas_width, std::max<std::size_t>(scale, 1) * 640 + 160);
        EXPECT_EQ(w.canvas_height, std::max<std::size_t>(scale, 1) * 480);
    }
}

TEST(MarkState, PhaseNamesTakeTheFirstThatHolds) {
    const Game g;
    auto run = start_marked(g);
    ASSERT_TRUE(run);
    // Nothing is cleared between the checks, so each new state has to win over all those set
    // before it. Read from the bottom up this is the order of precedence: demo, opening, intro,
    // station result, play.
    EXPECT_EQ(mark_phase_name(*run), "play");
    run->world_view = world_view::station_result;
    EXPECT_EQ(mark_phase_name(*run), "station_result");
    run->intro = StageIntroState{};
    EXPECT_EQ(mark_phase_name(*run), "stage_intro");
    run->opening = OpeningState{};
    EXPECT_EQ(mark_phase_name(*run), "attract_opening");
    run->demo = AttractDemoState{};
    EXPECT_EQ(mark_phase_name(*run), "attract_demo");
}

}  // namespace
}  // namespace vantrel::play
