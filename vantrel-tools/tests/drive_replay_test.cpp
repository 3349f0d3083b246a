// The whole-drive replay's pieces: the route file source over a real folder, the replay
// engine's tables, the drive row comparison and its report, and the replay itself over
// engine-made traces of the drivable synthetic stage (some cells altered by hand): its logic
// and texts, not fidelity to the source game.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "drive_trace_writer.hpp"
#include "trace/drive/drive_compare.hpp"
#include "trace/drive/drive_replay.hpp"
#include "trace/drive/replay_engine.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/route_builder.hpp"
#include "vantrel/testkit/shared_fixture.hpp"

namespace vantrel::tools {
namespace {

using trace::DriveReplayReport;

// The source compares names without regard to case, so the spelling on disk and the spelling asked
// for may both vary. The error for a name that is not found quotes it as it was asked for,
// followed by the folder.
TEST(ToolsFileSource, MatchesNamesWithoutRegardToLetterCase) {
    const testkit::TempDir dir;
    // Three routes told apart by their lengths.
    const std::map<char, testkit::Bytes> routes = {{'a', testkit::RouteBuilder::minimal(400).bytes()},
                                                   {'b', testkit::RouteBuilder::minimal(401).bytes()},
                                                   {'c', testkit::RouteBuilder::minimal(402).bytes()}};
    testkit::write_file(dir / "route_a.com", routes.at('a'));
    testkit::write_file(dir / "Route_B.Com", routes.at('b'));
    testkit::write_file(dir / "ROUTE-C.COM", routes.at('c'));
    trace::ToolsFileSource files(dir.path());
    struct Case {
        const char* name;
        char found;  // 0: not found
    };
    const Case cases[] = {
        {"ROUTE_A.COM", 'a'}, {"route_a.com", 'a'}, {"ROUTE_B.COM", 'b'}, {"route-c.com", 'c'},
        // Only letters fold: '_' is not '-', and the length must agree.
        {"ROUTE_C.COM", 0}, {"ROUTE_A.COM ", 0}, {"ROUTE_A.CO", 0}, {"", 0},
        {"..", 0},
    };
    for (const auto& c : cases) {
        const auto got = files.read(c.name);
        if (c.found) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().long_form();
            EXPECT_EQ(*got, routes.at(c.found)) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), fmt::format("{} not found in {}", c.name, dir.path().string()));
        }
    }
}

// A file that is no route is refused by the source, in the route reader's words: the drive
// that would parse it next could not say which file it was.
TEST(ToolsFileSource, AFileThatIsNoRouteIsRefused) {
    const testkit::TempDir dir;
    testkit::write_file(dir / "A.COM", testkit::Bytes{'a'});
    trace::ToolsFileSource files(dir.path());
    const auto got = files.read("A.COM");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), to_string(Route::parse(testkit::Bytes{'a'}).error()));
}

// A folder that cannot be listed must not look like a missing file. The exact message is left
// open; what is checked is that the not-found wording is absent.
TEST(ToolsFileSource, FolderThatCannotBeListedIsAnError) {
    const testkit::TempDir dir;
    trace::ToolsFileSource files(dir / "absent");
    const auto got = files.read("A.COM");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().find("not found in"), std::string::npos) << got.error().message();
}

TEST(ReplayEngine, OneCursorBasePerStageRecord) {
    const test::DrivableGame game;
    const auto image = PeImage::parse(game.exe);
    ASSERT_TRUE(image);
    const auto engine = trace::build_replay_engine(*image);
    ASSERT_TRUE(engine) << engine.error().long_form();
    ASSERT_EQ(engine->cursor_bases.size(), engine->stage_tables.stages.size());
    for (std::size_t i = 0; i < engine->cursor_bases.size(); ++i) {
        // Two tables of 32-bit words, with one word for each stage in stage order: index 2 has its
        // course at 0x485808 and its limit at 0x485858. The first limit lies 0x50 bytes after the
        // first course, so index 20 of the course table would already read the limits.
        EXPECT_EQ(engine->cursor_bases[i].course, *image->u32_at_va(static_cast<std::uint32_t>(0x485800 + 4 * i)));
        EXPECT_EQ(engine->cursor_bases[i].limit, *image->u32_at_va(static_cast<std::uint32_t>(0x485850 + 4 * i)));
    }
    // An index one past the last record gives a pair of zeros rather than reading beyond the
    // vector.
    const trace::CursorBase past = engine->cursor_base(engine->cursor_bases.size());
    EXPECT_EQ(past.course, 0u);
    EXPECT_EQ(past.limit, 0u);
}

std::string drive_replay_report_text(const DriveReplayReport& r) {
    std::ostringstream s;
    trace::print_drive_report(r, s);
    return s.str();
}

// Throws instead of asserting, because gtest's fatal assertions need a function that returns void.
// A trace the test wrote itself is expected to parse, and the exception fails the test with the
// parser's text.
trace::OracleTrace drive_replay_parsed(const testkit::OracleCsv& csv) {
    auto t = trace::parse_oracle_trace(csv.text());
    if (!t) throw std::runtime_error(t.error().long_form());
    return std::move(*t);
}

// Null means the column was never booked, which is a different result from a column booked with no
// mismatch. The pointer leads into the vector, so it holds until the vector changes.
const trace::ColumnStat* stat_of(const std::vector<trace::ColumnStat>& stats, std::string_view name) {
    for (const auto& s : stats)
        if (s.name == name) return &s;
    return nullptr;
}

// Each case logs one row with one column beside phase_flags and compares it with a drive that is
// still loading. A cell is either booked in the column's statistics, matching or not, or left out
// when it is empty or of a type the column does not take.
TEST(DriveRowComparison, CellsAgainstEngineValues) {
    const test::DrivableGame game;
    engine::Drive d = game.drive();  // Loading: neither driving nor waiting
    d.physics.speed = 1.0f;
    d.rules.pass_streak = -1;
    struct Case {
        const char* column;
        std::string cell;
        const char* first;  // nullptr: matched; "": not booked at all
    };
    // Floats are compared by their bits: 0 and -0 are equal as numbers but differ here as 00000000
    // and 80000000. For pass_streak the low half of the logged number is taken and its sign
    // extended, so 65535 is 0xFFFF and matches the engine's -1, as does a logged -1.
    const Case cases[] = {
        {"speed", "1", nullptr},  // an Int in a float column, converted
        {"speed", testkit::OracleCsv::float_cell(1.0f), nullptr},
        {"gradient", testkit::OracleCsv::float_cell(-0.0f),
         "row 0 (Loading): engine 0 (00000000) vs original -0 (80000000)"},
        {"stage", testkit::OracleCsv::float_cell(0.0f), ""},  // a Float in an integer column
        {"stage", "0", nullptr},
        {"difficulty", "3", "row 0 (Loading): engine 0 vs original 3"},
        {"pass_streak", "65535", nullptr},  // the low 16 bits, sign-extended
        {"pass_streak", "-1", nullptr},
        {"hint_ticks", "0", "row 0 (Loading): engine -9223372036854775808 vs original 0"},
        {"hud_signal_tbl", "-1", nullptr},
        {"remaining_counter", "", ""},
    };
    for (const auto& c : cases) {
        testkit::OracleCsv csv({"phase_flags", c.column});
        csv.set(csv.add_row(), "phase_flags", std::int64_t{0}).set_text(0, c.column, c.cell);
        std::vector<trace::ColumnStat> stats;
        std::ostringstream out;
        trace::compare_drive_row(drive_replay_parsed(csv), 0, d, {}, {}, stats, false, out);
        EXPECT_EQ(out.str(), "");
        const trace::ColumnStat* s = stat_of(stats, c.column);
        if (c.first && *c.first == '\0') {
            EXPECT_EQ(s, nullptr) << c.column << " " << c.cell;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.column << " " << c.cell;
        EXPECT_EQ(s->compared, 1u) << c.column;
        EXPECT_EQ(s->mismatched, c.first ? 1u : 0u) << c.column << " " << c.cell;
        EXPECT_EQ(s->first.value_or("-"), c.first ? c.first : "-") << c.column;
    }
}

// The obstacle scene is taken from bit 0x100 of the phase flags, and the phase from 0x200 for
// driving and 0x800 for waiting. A drive in Loading is neither, so either phase bit is a
// difference, while 0x100 alone disagrees about the scene and not about the phase.
TEST(DriveRowComparison, ObstacleSceneAndPhaseFromThePhaseFlags) {
    const test::DrivableGame game;
    const engine::Drive d = game.drive();
    struct Case {
        std::string flags;
        std::uint64_t obstacle_mismatches;  // 2: not booked
        const char* phase_first;
    };
    const Case cases[] = {
        {"0", 0, nullptr},
        {"256", 1, nullptr},
        {"512", 0, "row 0: flags 0x200, engine Loading (driving false, waiting false)"},
        {"2048", 0, "row 0: flags 0x800, engine Loading (driving false, waiting false)"},
        {testkit::OracleCsv::float_cell(256.0f), 2, nullptr},  // no flags: neither compared nor a phase
    };
    for (const auto& c : cases) {
        testkit::OracleCsv csv({"phase_flags", "obstacle_scene"});
        // The column of that name is not what is compared.
        csv.set_text(csv.add_row(), "phase_flags", c.flags).set(0, "obstacle_scene", std::int64_t{7});
        std::vector<trace::ColumnStat> stats;
        std::ostringstream out;
        trace::compare_drive_row(drive_replay_parsed(csv), 0, d, {}, {}, stats, true, out);
        const trace::ColumnStat* scene = stat_of(stats, "obstacle_scene");
        if (c.obstacle_mismatches == 2) {
            EXPECT_EQ(scene, nullptr) << c.flags;
        } else {
            ASSERT_NE(scene, nullptr) << c.flags;
            EXPECT_EQ(scene->mismatched, c.obstacle_mismatches) << c.flags;
        }
        const trace::ColumnStat* phase = stat_of(stats, "phase");
        ASSERT_NE(phase, nullptr);
        EXPECT_EQ(phase->first.value_or("-"), c.phase_first ? c.phase_first : "-") << c.flags;
        // With printing on, the scene mismatch gives a line of its own, but a phase difference
        // does not: for 0x200 and 0x800 the stream stays empty.
        EXPECT_EQ(out.str(), c.obstacle_mismatches == 1 ? "row 0: obstacle_scene engine 0 vs original 1 [Loading]\n" : "")
            << c.flags;
    }
}

TEST(DriveRowComparison, FilterSkipsByName) {
    struct Case {
        trace::DriveColumnFilter filter;
        std::vector<std::string> skipped;
        std::vector<std::string> kept;
    };
    // The conditions switch off different columns: before the first segment, heading is skipped
    // while t_prev_heading is still compared, and an invalid previous heading does the reverse. A
    // filled only list skips whatever it does not name. The designators stand in the members'
    // declaration order, as C++20 demands, which is why skip comes before emergency_signal.
    const Case cases[] = {
        {{.before_first_segment = true, .skip = {}, .only = {}},
         {"heading", "engine_index", "dist_to_stop", "units_to_stop", "dist_to_stop_r"},
         {"t_prev_heading", "hud_signal_tbl", "speed"}},
        {{.prev_heading_invalid = true, .skip = {}, .only = {}}, {"t_prev_heading"}, {"heading", "speed"}},
        {{.skip = {"speed", "stage"}, .only = {}}, {"speed", "stage"}, {"heading", "t_prev_heading"}},
        {{.skip = {}, .emergency_signal = true, .only = {}}, {"hud_signal_tbl"}, {"heading"}},
        {{.skip = {}, .only = std::vector<std::string>{"t_force"}}, {"speed", "heading"}, {"t_force"}},
    };
    for (const auto& c : cases) {
        for (const auto& n : c.skipped) EXPECT_TRUE(c.filter.skips(n)) << n;
        for (const auto& n : c.kept) EXPECT_FALSE(c.filter.skips(n)) << n;
    }
}

TEST(DriveReport, PrintedForm) {
    DriveReplayReport r;
    r.ticks = 12;
    r.segments = 1;
    r.station_results = 2;
    r.continues = 3;
    // Each entry holds the first difference, the name, the values compared and the values
    // mismatching; the report turns the counts round, so 10 and 1 print as 1 / 10. The header adds
    // them up: 10 + 5 + 3 + 12 = 30 compared and 1 + 0 + 2 + 0 = 3 mismatching. The name of 25
    // characters is not cut but moves its counts five places to the right, and the two exact
    // columns share one line.
    r.stats = {{"row 4 (Driving): engine 1 vs original 2", "stage", 10, 1},
               {std::nullopt, "speed", 5, 0},
               {std::nullopt, "a_rather_long_column_name", 3, 2},
               {std::nullopt, "phase", 12, 0}};
    r.stopped_early = "row 9: stop";
    r.run_ended = "row 9, cleared";
    r.gaps = {"one", "two"};
    r.uncompared = {"signal_model", "bonus_count"};
    EXPECT_EQ(drive_replay_report_text(r),
              "drive: 12 ticks, 1 segments, 2 station results, 3 continues; 30 values compared, 3 mismatching\n"
              "  stage                      1 / 10      differ; first: row 4 (Driving): engine 1 vs original 2\n"
              "  a_rather_long_column_name       2 / 3       differ; first: \n"
              "  exact on 2 of 4 columns: speed phase\n"
              "  not compared (no engine counterpart): signal_model bonus_count\n"
              "  stopped early: row 9: stop\n"
              "  run ended: row 9, cleared\n"
              "  gap: one\n"
              "  gap: two\n");
    EXPECT_FALSE(r.matched());
    r.stats = {{"x", "stage", 1, 1}};
    r.stopped_early.reset();
    r.run_ended.reset();
    r.gaps.clear();
    r.uncompared.clear();
    EXPECT_EQ(drive_replay_report_text(r),
              "drive: 12 ticks, 1 segments, 2 station results, 3 continues; 1 values compared, 1 mismatching\n"
              "  stage                      1 / 1       differ; first: x\n"
              "  exact on 0 of 1 columns: \n");
    // A match needs two things: no mismatching value and no early stop. The second check below
    // still has zero mismatches and fails because of the stop.
    r.stats[0].mismatched = 0;
    EXPECT_TRUE(r.matched());
    r.stopped_early = "row 1: refused";
    EXPECT_FALSE(r.matched());
}

// The nine logged columns without an engine value, named in their fixed order when the trace
// has them; the others are compared or, when not logged, never mentioned.
TEST(DriveReport, UncomparedColumnsAreTheLoggedOnesWithoutAnEngineValue) {
    const std::vector<std::string> nine = {"signal_model",     "sched_next",   "seconds_late", "clock_speedup",
                                           "clock_freeze",     "bonus_task_speed", "bonus_pair_z", "bonus_shock",
                                           "bonus_count"};
    testkit::OracleCsv all({"speed", "bonus_count", "sched_next", "signal_model", "clock_freeze", "bonus_shock",
                            "seconds_late", "clock_speedup", "bonus_pair_z", "bonus_task_speed"});
    all.set(all.add_row(), "speed", std::int64_t{1});
    EXPECT_EQ(trace::uncompared_columns(drive_replay_parsed(all)), nine);
    testkit::OracleCsv some({"clock_freeze", "speed", "signal_model"});
    some.set(some.add_row(), "speed", std::int64_t{1});
    EXPECT_EQ(trace::uncompared_columns(drive_replay_parsed(some)), (std::vector<std::string>{"signal_model", "clock_freeze"}));
    testkit::OracleCsv none({"speed"});
    none.set(none.add_row(), "speed", std::int64_t{1});
    EXPECT_TRUE(trace::uncompared_columns(drive_replay_parsed(none)).empty());
    // None of them is among the values a row compares.
    const test::DrivableGame game;
    engine::Drive d = game.drive();
    for (const auto& v : trace::drive_values(d, {})) EXPECT_EQ(std::count(nine.begin(), nine.end(), v.name), 0) << v.name;
}

TEST(DriveReport, NthTickRowAfter) {
    // Rows 2 and 3 repeat without a tick.
    testkit::OracleCsv csv({"game_flags"});
    // A game_flags value of 4 marks a row that repeats the one before without a tick. From row 1
    // the next tick is therefore row 4, since 2 and 3 are passed over.
    for (const std::int64_t f : {0, 0, 4, 4, 0, 0}) csv.set(csv.add_row(), "game_flags", f);
    const trace::OracleTrace t = drive_replay_parsed(csv);
    struct Case {
        std::size_t row, n, want;
    };
    // The start row itself is not counted, and it may be a repeat, as row 2 is. When too few ticks
    // follow, the result is the number of rows: after row 0 come the ticks 1, 4 and 5, so a
    // request for the fourth is answered with 6.
    const Case cases[] = {{0, 1, 1}, {1, 1, 4}, {1, 2, 5}, {2, 1, 4}, {4, 1, 5}, {4, 2, 6}, {5, 1, 6}, {0, 4, 6}};
    for (const auto& c : cases) EXPECT_EQ(trace::nth_tick_row_after(t, c.row, c.n), c.want) << c.row << " " << c.n;
}

// The start of a counter with three values is worked back from the first tick on which
// remaining_time moves by one. With k ticks from row 0 to that one, the answer is (2 - k) modulo
// 3: k = 1 gives 1, 2 gives 0, 3 gives 2, and 4 gives 1 again.
TEST(DriveReplayCounter, PlacedByTheFirstSecondMoved) {
    struct Row {
        const char* remaining;  // remaining_time; "" missing
        const char* pending;
        std::int64_t game_flags = 0;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::int32_t want;
    };
    // A step counts when it is one second in the direction the pending time allows: with -5
    // pending, 10 to 9 is taken and 10 to 11 is passed over. A jump of two or a change from an
    // empty cell does not count either, and with no usable step the answer is 0.
    const Case cases[] = {
        {"on the second tick", {{"10", "5"}, {"11", "4"}}, 1},
        {"on the third", {{"10", "5"}, {"10", "5"}, {"11", "4"}}, 0},
        {"on the fourth", {{"10", "5"}, {"10", "5"}, {"10", "5"}, {"11", "4"}}, 2},
        {"on the fifth", {{"10", "5"}, {"10", "5"}, {"10", "5"}, {"10", "5"}, {"11", "4"}}, 1},
        {"a repeated row is no tick", {{"10", "5"}, {"10", "5", 4}, {"11", "4"}}, 1},
        {"down with pending time below 0", {{"10", "-5"}, {"9", "-4"}}, 1},
        {"up against pending time below 0", {{"10", "-5"}, {"11", "-4"}}, 0},
        {"up without pending time logged", {{"10", ""}, {"10", ""}, {"11", ""}}, 0},
        {"down without pending time logged", {{"10", ""}, {"9", ""}}, 1},
        {"a jump of two", {{"10", "5"}, {"12", "5"}}, 0},
        {"a missing value", {{"", "5"}, {"11", "5"}, {"11", "5"}, {"12", "5"}}, 2},
    };
    for (const auto& c : cases) {
        testkit::OracleCsv csv({"remaining_time", "pending_time", "game_flags"});
        for (const auto& r : c.rows) {
            const std::size_t i = csv.add_row();
            csv.set_text(i, "remaining_time", r.remaining).set_text(i, "pending_time", r.pending);
            csv.set(i, "game_flags", r.game_flags);
        }
        EXPECT_EQ(trace::drive_three_tick_counter(drive_replay_parsed(csv), 0), c.want) << c.what;
    }
}

// A data root in a temporary folder with the drivable stage's executable and routes.
struct Installed {
    testkit::TempDir dir;
    test::DrivableGame game;
    trace::ReplayEngine engine;
    // The change is handed to the game as it is built, so the files on disk and the engine's
    // tables come from the same altered executable. A constructor has no result to return an error
    // in, hence the throw.
    explicit Installed(const std::function<void(testkit::SynthExe&)>& change = {}) : game(change) {
        game.game.write_to(dir.path());
        const auto image = PeImage::parse(game.exe);
        auto built = trace::build_replay_engine(*image);
        if (!built) throw std::runtime_error(built.error().long_form());
        engine = std::move(*built);
    }
    std::filesystem::path data() const { return dir / "DATA"; }
    std::expected<DriveReplayReport, Error> replay(const testkit::OracleCsv& csv, std::ostream& out,
                                                   bool verbose = false) const {
        auto t = trace::parse_oracle_trace(csv.text());
        if (!t) throw std::runtime_error(t.error().long_form());
        return trace::run_drive_replay(*t, engine, data(), verbose, nullptr, out);
    }
    std::expected<DriveReplayReport, Error> replay(const testkit::OracleCsv& csv) const {
        std::ostringstream out;
        return replay(csv, out);
    }
};

// The installed stage and its run through one station stop, made once for the suite.
struct StationRun {
    // The order of the two members matters: run is made from root.game, and members are
    // initialised in the order they are declared.
    Installed root;
    test::WholeDrive run = test::whole_drive_trace(root.game);
};
testkit::SharedFixture<StationRun> station_run;

class DriveReplay : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use shared_ without
    // checking it again. The run is shared and const: a test that alters its cells works on a copy
    // made with reshaped.
    void SetUp() override {
        shared_ = station_run.get();
        ASSERT_TRUE(shared_) << station_run.error();
    }
    const StationRun* shared_ = nullptr;
};

// A copy of the first `rows` rows without the named columns.
testkit::OracleCsv reshaped(const testkit::OracleCsv& csv, const std::vector<std::string>& drop,
                            std::size_t rows = SIZE_MAX) {
    // Cells are copied as text, so a float keeps its exact form, and the remaining columns keep
    // their order. The default row count is SIZE_MAX, which leaves the trace's own length as the
    // bound.
    std::vector<std::string> columns;
    for (const auto& c : csv.columns())
        if (std::find(drop.begin(), drop.end(), c) == drop.end()) columns.push_back(c);
    testkit::OracleCsv out(columns);
    for (std::size_t r = 0; r < csv.rows() && r < rows; ++r) {
        out.add_row();
        for (const auto& c : columns) out.set_text(r, c, csv.cell(r, c));
    }
    return out;
}

std::int64_t flags_of(const testkit::OracleCsv& csv, std::size_t r) { return std::stoll(csv.cell(r, "phase_flags")); }

// The first ticked row at or after `from` whose phase flags hold any bit of `mask`.
std::size_t first_row_with(const testkit::OracleCsv& csv, std::int64_t mask, std::size_t from = 0) {
    // Repeated rows are passed over by their game_flags, so the index found is that of a tick.
    // Throwing when nothing is found keeps a caller from going on with an index past the end.
    for (std::size_t r = from; r < csv.rows(); ++r)
        if ((flags_of(csv, r) & mask) != 0 && csv.cell(r, "game_flags") == "0") return r;
    throw std::runtime_error("no such row");
}

// The trace comes from the same engine that replays it, so a mismatch points at the replay's own
// work, such as an input not passed on or a segment started on the wrong row. The counts are
// checked against the ones kept by the trace writer while it was driving.
TEST_F(DriveReplay, EngineMadeTraceThroughAStationStopMatches) {
    const test::WholeDrive& run = shared_->run;
    ASSERT_EQ(run.stations, 1u);
    std::ostringstream out;
    const auto report = shared_->root.replay(run.csv, out);
    ASSERT_TRUE(report) << report.error().long_form();
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(report->matched()) << drive_replay_report_text(*report);
    EXPECT_EQ(report->ticks, run.ticks);
    EXPECT_EQ(report->segments, run.segments);
    EXPECT_EQ(report->station_results, 1u);
    EXPECT_EQ(report->continues, 0u);
    EXPECT_EQ(report->run_ended, std::nullopt);
    EXPECT_EQ(report->gaps, std::vector<std::string>{});
    EXPECT_TRUE(drive_replay_report_text(*report).starts_with(fmt::format(
        "drive: {} ticks, {} segments, 1 station results, 0 continues; ", run.ticks, run.segments)));
}

TEST_F(DriveReplay, SetupErrors) {
    const testkit::OracleCsv& full = shared_->run.csv;
    const std::size_t p = first_row_with(full, 0x800);
    ASSERT_EQ(p, 2u);  // two load ticks before the first wait
    // Clears the phase flags of twelve rows but for one wait. A row outside them, such as 99,
    // gives a trace with no wait at all.
    const auto with_wait_at = [&](std::size_t row) {
        testkit::OracleCsv c = reshaped(full, {}, 12);
        for (std::size_t r = 0; r < c.rows(); ++r) c.set(r, "phase_flags", std::int64_t{r == row ? 0x800 : 0});
        return c;
    };
    testkit::OracleCsv no_stage = reshaped(full, {"stage"}, 12);
    testkit::OracleCsv negative_stage = reshaped(full, {}, 12);
    negative_stage.set(p, "stage", std::int64_t{-1});
    testkit::OracleCsv no_wait = with_wait_at(99);
    testkit::OracleCsv unknown_difficulty = reshaped(full, {"difficulty"}, 12);
    unknown_difficulty.set(p, "grade_scale", 1234.5f);
    // The only rows before the wait repeat row 1 without a tick: the engine never loads.
    testkit::OracleCsv untick = reshaped(full, {}, 3);
    untick.set(2, "game_flags", std::int64_t{4});
    untick.set(1, "phase_flags", std::int64_t{0});
    // One ticked row and a repeat before the wait.
    testkit::OracleCsv one_tick = with_wait_at(2);
    // What counts before the wait is ticks, not rows: with row 1 a repeat, the wait on row 2 has
    // one tick before it and is refused just as a wait on row 1 is.
    one_tick.set(1, "game_flags", std::int64_t{4});
    struct Case {
        const char* what;
        testkit::OracleCsv csv;
        std::string error;
    };
    const Case cases[] = {
        {"wait on row 0", with_wait_at(0), "no rows before the first setup"},
        {"wait on row 1", with_wait_at(1), "no rows before the first setup"},
        {"one tick row before", one_tick, "no rows before the first setup"},
        {"no wait", no_wait, "no pre-departure row"},
        {"no stage", no_stage, "row 2: column stage missing"},
        {"negative stage", negative_stage, "number too small to fit in target type"},
        {"no difficulty fits", unknown_difficulty, "no difficulty matches the trace"},
        {"never loaded", untick, "the engine never reached a segment setup"},
    };
    for (const auto& c : cases) {
        const auto r = shared_->root.replay(c.csv);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
}

TEST_F(DriveReplay, MissingStartColumnsAreInferredOrDefaulted) {
    const testkit::OracleCsv& full = shared_->run.csv;
    const std::size_t p = first_row_with(full, 0x800);
    testkit::OracleCsv float_difficulty = reshaped(full, {}, 200);
    float_difficulty.set(p, "difficulty", 0.0f);
    struct Case {
        const char* what;
        testkit::OracleCsv csv;
        std::vector<std::string> gaps;
    };
    // A missing difficulty is noted as a gap; a difficulty logged as a float or a missing
    // station_index is not, and the replay still matches. The two button columns are noted
    // separately, and no horn window is inferred in these 200 rows.
    const Case cases[] = {
        {"no difficulty", reshaped(full, {"difficulty"}, 200), {"difficulty not logged: inferred from the train tables"}},
        {"difficulty as a float", float_difficulty, {}},
        {"no station", reshaped(full, {"station_index"}, 200), {}},
        {"no buttons",
         reshaped(full, {"buttons_held", "buttons_pressed"}, 200),
         {"buttons_held not logged: horn released except inferred windows",
          "buttons_pressed not logged: horn/ATS confirm presses assumed absent"}},
    };
    for (const auto& c : cases) {
        const auto r = shared_->root.replay(c.csv);
        ASSERT_TRUE(r) << c.what << ": " << r.error().long_form();
        EXPECT_TRUE(r->matched()) << c.what << "\n" << drive_replay_report_text(*r);
        EXPECT_EQ(r->gaps, c.gaps) << c.what;
        EXPECT_EQ(r->segments, 1u) << c.what;
    }
}

TEST_F(DriveReplay, ChangedCellsAndSkippedColumns) {
    const testkit::OracleCsv& full = shared_->run.csv;
    const std::size_t driving = first_row_with(full, 0x200, first_row_with(full, 0x800) + 200);
    const std::size_t result = first_row_with(full, 0x40);
    // Up to the row before the station is finished: the three result rows and the two after.
    testkit::OracleCsv c = reshaped(full, {}, result + 5);
    ASSERT_EQ(c.cell(result + 4, "game_flags"), "0");
    // On these rows the engine stands arrived: the rules values are not compared.
    for (std::size_t r = result; r < c.rows(); ++r) {
        c.set(r, "remaining_time", std::int64_t{-7});
        c.set(r, "remaining_counter", std::int64_t{-7});
    }
    // The emergency-stop signal is drawn by the game's navigator, not the rules.
    c.set(driving + 1, "hud_signal_tbl", std::int64_t{1099});
    c.set(driving + 2, "hud_signal_tbl", std::int64_t{1103});
    c.set(driving + 3, "hud_signal_tbl", std::int64_t{1104});
    c.set(driving, "gradient", 0.5f);
    std::ostringstream out;
    const auto r = shared_->root.replay(c, out, true);
    ASSERT_TRUE(r) << r.error().long_form();
    // One comes from gradient and one from signal 1104. The -7 cells are not among them, which
    // shows that the two remaining_ columns were skipped on the arrived rows.
    EXPECT_EQ(r->mismatches(), 2u) << drive_replay_report_text(*r);
    const std::string text = drive_replay_report_text(*r);
    EXPECT_NE(text.find(fmt::format("  gradient                   1 / {:<7} differ; first: row {} (Driving): engine ",
                                    r->ticks, driving)),
              std::string::npos)
        << text;
    // The changed signals try the edges of the emergency-stop range: 1099 and 1103 are left out of
    // the comparison, while 1104 is compared and differs. That is why the column counts two values
    // fewer than there are ticks and has its first difference at driving + 3.
    EXPECT_NE(text.find(fmt::format("  hud_signal_tbl             1 / {:<7} differ; first: row {} (Driving): engine ",
                                    r->ticks - 2, driving + 3)),
              std::string::npos)
        << text;
    EXPECT_NE(out.str().find(fmt::format("row {}: gradient engine ", driving)), std::string::npos);
    EXPECT_EQ(r->gaps, std::vector<std::string>{"hud_signal_tbl not compared on 2 rows of the emergency-stop "
                                                "signal (the game's navigator draws it)"});
    EXPECT_EQ(r->station_results, 0u);  // its due row lies past the end
}

TEST_F(DriveReplay, GlobalTickTakenFromTheTrace) {
    testkit::OracleCsv c = reshaped(shared_->run.csv, {}, 300);
    // The source game's counter jumped; every later row carries the new count.
    for (std::size_t r = 100; r < c.rows(); ++r)
        c.set(r, "global_tick", static_cast<std::int64_t>(std::stoll(c.cell(r, "global_tick")) + 1000));
    const auto r = shared_->root.replay(c);
    ASSERT_TRUE(r) << r.error().long_form();
    // The jump of 1000 at row 100 is noted once: after the engine has taken the new count, the
    // later rows agree with it again. The row of the jump is not booked as a mismatch either.
    EXPECT_EQ(r->gaps, std::vector<std::string>{"global tick restored by replay playback 1 times: taken from the trace"});
    const trace::ColumnStat* tick = stat_of(r->stats, "global_tick");
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->mismatched, 0u);
}

TEST_F(DriveReplay, HornHeldInferredWhenButtonsAreNotLogged) {
    const test::WholeDrive& plain = shared_->run;
    ASSERT_TRUE(plain.horn_sign_row && plain.horn_missed_row);
    const std::size_t a = *plain.horn_sign_row + 1;
    const std::size_t b = *plain.horn_missed_row;
    // The driver of this run sounded the horn where the plain run was penalised.
    const test::WholeDrive held = test::whole_drive_trace(shared_->root.game, {.horn_first = a, .horn_last = b});
    EXPECT_FALSE(held.horn_missed_row);
    // With both button columns gone the replay starts from a released horn, which at row b would
    // bring the penalty the plain run has. This trace shows none there, and the replay settles the
    // difference by holding the horn over the window.
    const auto r = shared_->root.replay(reshaped(held.csv, {"buttons_held", "buttons_pressed"}));
    ASSERT_TRUE(r) << r.error().long_form();
    EXPECT_TRUE(r->matched()) << drive_replay_report_text(*r);
    EXPECT_EQ(r->ticks, held.ticks);
    EXPECT_EQ(r->gaps.back(), fmt::format("horn held inferred for rows {}..={}", a, b));
}

TEST(DriveReplayHorn, SameWindowTwiceStopsTheRetries) {
    // A horn sign due at once: the sign and its penalty fall in one tick, and the window
    // after the sign up to the penalty holds no row.
    const Installed root([](testkit::SynthExe& exe) {
        for (auto& e : exe.stage(0).course_events)
            if (e.values[2] == 3) e.values[4] = 0;
    });
    const test::WholeDrive run = test::whole_drive_trace(root.game);
    ASSERT_TRUE(run.horn_sign_row && run.horn_missed_row);
    const std::size_t s = *run.horn_sign_row;
    ASSERT_EQ(*run.horn_missed_row, s);
    const testkit::OracleCsv c = reshaped(run.csv, {"buttons_pressed"}, s + 40);
    const auto r = root.replay(c);
    ASSERT_TRUE(r) << r.error().long_form();
    // The window comes out as s + 1 to s, which is empty, so holding the horn over it changes
    // nothing and the same window is arrived at again. That ends the run at row s instead of
    // retrying without end.
    EXPECT_EQ(r->run_ended,
              fmt::format("row {}: horn window {}..={} already tried; compared up to the row before", s, s + 1, s));
    EXPECT_EQ(r->gaps.back(), fmt::format("horn held inferred for rows {}..={}", s + 1, s));
    // Ending the run is not a mismatch: the rows before s were compared and agree.
    EXPECT_TRUE(r->matched());
    // One row in 38 is a repeat here, and the integer division counts them: s = 100 would give 100
    // - 2 = 98 ticks.
    EXPECT_EQ(r->ticks, static_cast<std::uint64_t>(s) - s / 38);  // the repeats before it are not ticks
}

// A stage that starts with five seconds and a first leg the train cannot keep to: the run is
// over soon after the departure.
void five_seconds(testkit::SynthExe& exe) {
    testkit::SynthDriveTables t = testkit::drivable_drive_tables();
    t.stage_difficulty[2][0] = 5;
    t.write_to(exe);
    // And the first leg is timed for a few seconds: the train is late long before it arrives.
    for (auto& table : exe.stage(0).timetables) table[1].values[0] = table[0].values[0] + 300;
}

TEST(DriveReplayContinue, ContinuesWhereTheTraceShowsThem) {
    const Installed root(five_seconds);
    const test::WholeDrive run = test::whole_drive_trace(root.game, {.continue_after_gameover = true, .max_rows = 800});
    ASSERT_EQ(run.continues, 1u);
    const testkit::OracleCsv& full = run.csv;
    const std::size_t screen = first_row_with(full, 0x400);  // the game-over screen
    const std::size_t asked = first_row_with(full, 0x2);     // the continue screen
    // Leaves at least one row between the start of the two screens, so the change to row screen +
    // 1 below does not fall on the row that asks.
    ASSERT_GT(asked, screen + 1);
    // The two altered traces are the continued one with a single cell changed. Driving flags where
    // the continue screen was are read as declining; the game-over flag on the row after the
    // game-over screen began is read as leaving.
    testkit::OracleCsv declined = full;
    declined.set(asked, "phase_flags", std::int64_t{0x200});
    testkit::OracleCsv left = full;
    left.set(screen + 1, "phase_flags", std::int64_t{0x400});
    struct Case {
        const char* what;
        const testkit::OracleCsv* csv;
        std::uint64_t continues;
        std::optional<std::string> ended;
    };
    const Case cases[] = {
        {"continued", &full, 1, std::nullopt},
        {"declined", &declined, 0, fmt::format("row {}, no continue", asked)},
        {"left", &left, 0, fmt::format("row {}, left at the continue screen", screen + 1)},
    };
    for (const auto& c : cases) {
        const auto r = root.replay(*c.csv);
        ASSERT_TRUE(r) << c.what << ": " << r.error().long_form();
        EXPECT_EQ(r->continues, c.continues) << c.what;
        EXPECT_EQ(r->run_ended, c.ended) << c.what;
        // In the declined and left traces the later rows still show the continued run, yet nothing
        // differs: the comparison has ended by the row named in run_ended.
        EXPECT_EQ(r->mismatches(), 0u) << c.what << "\n" << drive_replay_report_text(*r);
    }
    const auto r = root.replay(full);
    ASSERT_TRUE(r);
    EXPECT_TRUE(drive_replay_report_text(*r).starts_with(
        fmt::format("drive: {} ticks, {} segments, 0 station results, 1 continues; ", run.ticks, run.segments)));
}

}  // namespace
}  // namespace vantrel::tools
