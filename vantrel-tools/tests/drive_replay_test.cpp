// The whole-drive replay's pieces: the route file source over a real folder, the replay
// engine's tables, the drive row comparison and its report, and the replay itself over
// engine-made traces of the drivable synthetic stage (some cells altered by hand): its logic
// and texts, not fidelity to the source game.

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "drive_trace_writer.hpp"
#include "trace/drive/drive_compare.hpp"
#include "trace/drive/drive_replay.hpp"
#include "trace/drive/replay_engine.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::tools {
namespace {

using trace::DriveReplayReport;

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(ToolsFileSource, MatchesNamesWithoutRegardToLetterCase) {
    const testkit::TempDir dir;
    testkit::write_file(dir / "route_a.com", testkit::Bytes{'a'});
    testkit::write_file(dir / "Route_B.Com", testkit::Bytes{'b'});
    testkit::write_file(dir / "ROUTE-C.COM", testkit::Bytes{'c'});
    trace::ToolsFileSource files(dir.path());
    struct Case {
        const char* name;
        const char* found;  // nullptr: not found
    };
    const Case cases[] = {
        {"ROUTE_A.COM", "a"}, {"route_a.com", "a"}, {"ROUTE_B.COM", "b"}, {"route-c.com", "c"},
        // Only letters fold: '_' is not '-', and the length must agree.
        {"ROUTE_C.COM", nullptr}, {"ROUTE_A.COM ", nullptr}, {"ROUTE_A.CO", nullptr}, {"", nullptr},
        {"..", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = files.read(c.name);
        if (c.found) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().long_form();
            EXPECT_EQ(text_of(*got), c.found) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().message(), fmt::format("{} not found in {}", c.name, dir.path().string()));
        }
    }
}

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
        EXPECT_EQ(engine->cursor_bases[i].course, *image->u32_at_va(static_cast<std::uint32_t>(0x485800 + 4 * i)));
        EXPECT_EQ(engine->cursor_bases[i].limit, *image->u32_at_va(static_cast<std::uint32_t>(0x485850 + 4 * i)));
    }
    const trace::CursorBase past = engine->cursor_base(engine->cursor_bases.size());
    EXPECT_EQ(past.course, 0u);
    EXPECT_EQ(past.limit, 0u);
}

std::string report_text(const DriveReplayReport& r) {
    std::ostringstream s;
    trace::print_drive_report(r, s);
    return s.str();
}

trace::OracleTrace parsed(const testkit::OracleCsv& csv) {
    auto t = trace::parse_oracle_trace(csv.text());
    if (!t) throw std::runtime_error(t.error().long_form());
    return std::move(*t);
}

const trace::ColumnStat* stat_of(const std::vector<trace::ColumnStat>& stats, std::string_view name) {
    for (const auto& s : stats)
        if (s.name == name) return &s;
    return nullptr;
}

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
        trace::compare_drive_row(parsed(csv), 0, d, {}, {}, stats, false, out);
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
        trace::compare_drive_row(parsed(csv), 0, d, {}, {}, stats, true, out);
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
    const Case cases[] = {
        {{.before_first_segment = true},
         {"heading", "engine_index", "dist_to_stop", "units_to_stop", "dist_to_stop_r"},
         {"t_prev_heading", "hud_signal_tbl", "speed"}},
        {{.prev_heading_invalid = true}, {"t_prev_heading"}, {"heading", "speed"}},
        {{.skip = {"speed", "stage"}}, {"speed", "stage"}, {"heading", "t_prev_heading"}},
        {{.emergency_signal = true}, {"hud_signal_tbl"}, {"heading"}},
        {{.only = std::vector<std::string>{"t_force"}}, {"speed", "heading"}, {"t_force"}},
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
    r.stats = {{"row 4 (Driving): engine 1 vs original 2", "stage", 10, 1},
               {std::nullopt, "speed", 5, 0},
               {std::nullopt, "a_rather_long_column_name", 3, 2},
               {std::nullopt, "phase", 12, 0}};
    r.stopped_early = "row 9: stop";
    r.run_ended = "row 9, cleared";
    r.gaps = {"one", "two"};
    EXPECT_EQ(report_text(r),
              "drive: 12 ticks, 1 segments, 2 station results, 3 continues; 30 values compared, 3 mismatching\n"
              "  stage                      1 / 10      differ; first: row 4 (Driving): engine 1 vs original 2\n"
              "  a_rather_long_column_name       2 / 3       differ; first: \n"
              "  exact (2): speed phase\n"
              "  stopped early: row 9: stop\n"
              "  run ended: row 9, cleared\n"
              "  gap: one\n"
              "  gap: two\n");
    EXPECT_FALSE(r.matched());
    r.stats = {{"x", "stage", 1, 1}};
    r.stopped_early.reset();
    r.run_ended.reset();
    r.gaps.clear();
    EXPECT_EQ(report_text(r),
              "drive: 12 ticks, 1 segments, 2 station results, 3 continues; 1 values compared, 1 mismatching\n"
              "  stage                      1 / 1       differ; first: x\n"
              "  exact (0): \n");
    r.stats[0].mismatched = 0;
    EXPECT_TRUE(r.matched());
    r.stopped_early = "row 1: refused";
    EXPECT_FALSE(r.matched());
}

TEST(DriveReport, NthTickRowAfter) {
    // Rows 2 and 3 repeat without a tick.
    testkit::OracleCsv csv({"game_flags"});
    for (const std::int64_t f : {0, 0, 4, 4, 0, 0}) csv.set(csv.add_row(), "game_flags", f);
    const trace::OracleTrace t = parsed(csv);
    struct Case {
        std::size_t row, n, want;
    };
    const Case cases[] = {{0, 1, 1}, {1, 1, 4}, {1, 2, 5}, {2, 1, 4}, {4, 1, 5}, {4, 2, 6}, {5, 1, 6}, {0, 4, 6}};
    for (const auto& c : cases) EXPECT_EQ(trace::nth_tick_row_after(t, c.row, c.n), c.want) << c.row << " " << c.n;
}

// A data root in a temporary folder with the drivable stage's executable and routes.
struct Installed {
    testkit::TempDir dir;
    test::DrivableGame game;
    trace::ReplayEngine engine;
    Installed() {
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
};

TEST(DriveReplay, EngineMadeTraceThroughAStationStopMatches) {
    const Installed root;
    const test::WholeDrive run = test::whole_drive_trace(root.game);
    ASSERT_EQ(run.stations, 1u);
    std::ostringstream out;
    const auto report = root.replay(run.csv, out);
    ASSERT_TRUE(report) << report.error().long_form();
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(report->matched()) << report_text(*report);
    EXPECT_EQ(report->ticks, run.ticks);
    EXPECT_EQ(report->segments, run.segments);
    EXPECT_EQ(report->station_results, 1u);
    EXPECT_EQ(report->continues, 0u);
    EXPECT_TRUE(report_text(*report).starts_with(fmt::format(
        "drive: {} ticks, {} segments, 1 station results, 0 continues; ", run.ticks, run.segments)));
}

}  // namespace
}  // namespace vantrel::tools
