// The attract demo replay over engine-made demo traces of the synthetic game (some cells
// altered by hand): the demo search, the replay's texts and its verdict, not fidelity to the
// source game.

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "drive_trace_writer.hpp"
#include "trace/demo_replay.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::tools {
namespace {

using trace::DemoKind;
using trace::DemoWindow;

// Turns a CSV built by a test into a trace. A text that does not parse is thrown as an exception,
// which gtest reports as a failure of the running test, so callers use the result unchecked.
trace::OracleTrace parsed(const testkit::OracleCsv& csv) {
    auto t = trace::parse_oracle_trace(csv.text());
    if (!t) throw std::runtime_error(t.error().long_form());
    return std::move(*t);
}

// A window is written as first row, last row, stage and kind, with both rows included. The cases
// show that 0x204 opens one, and so does 0xA04, while 0x200 and 0x206 do not. A row with phase
// flags 0 and game flag 4 keeps a window going: in the fourth case rows 1 to 4 form one window,
// and row 5, with both values 0, ends it.
TEST(DemoWindows, FoundByTheirPhaseFlags) {
    struct Row {
        std::int64_t flags;
        std::int64_t game_flags;
        std::int64_t stage;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<DemoWindow> want;
    };
    const Case cases[] = {
        {"none", {{0, 0, 1}, {0x200, 0, 1}, {0x206, 0, 1}}, {}},
        {"one, with the flags' other bits", {{0, 0, 1}, {0x204, 0, 1}, {0xA04, 0, 1}, {0x200, 0, 1}},
         {{1, 2, 1, DemoKind::Route}}},
        {"a ticked non-demo row splits",
         {{0, 0, 1}, {0x204, 0, 1}, {0x200, 0, 1}, {0x204, 0, 5}},
         {{1, 1, 1, DemoKind::Route}, {3, 3, 5, DemoKind::Lesson}}},
        {"rows without a tick belong, also at the end",
         {{0, 0, 5}, {0x204, 0, 5}, {0, 4, 5}, {0x204, 0, 5}, {0, 4, 5}, {0, 0, 5}},
         {{1, 4, 5, DemoKind::Lesson}}},
        {"a demo at row 0", {{0x204, 0, 2}}, {{0, 0, 2, DemoKind::Route}}},
    };
    for (const auto& c : cases) {
        testkit::OracleCsv csv({"phase_flags", "game_flags", "stage"});
        for (const auto& r : c.rows) {
            const std::size_t i = csv.add_row();
            csv.set(i, "phase_flags", r.flags).set(i, "game_flags", r.game_flags).set(i, "stage", r.stage);
        }
        const auto got = trace::find_demo_windows(parsed(csv));
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

// An empty cell and a Float cell both read as a missing column, while the integer -1 is found and
// then fails to convert, hence the different message.
TEST(DemoWindows, StageOfTheOpeningRowIsRequired) {
    struct Case {
        std::string stage;
        std::string error;
    };
    const Case cases[] = {{"", "row 1: column stage missing"},
                          {testkit::OracleCsv::float_cell(1.0f), "row 1: column stage missing"},
                          {"-1", "number too small to fit in target type"}};
    for (const auto& c : cases) {
        testkit::OracleCsv csv({"phase_flags", "stage"});
        // Row 0 lies outside the demo and has a valid stage, so the error can only come from row
        // 1, whose 0x204 opens the window.
        csv.set(csv.add_row(), "phase_flags", std::int64_t{0}).set(0, "stage", std::int64_t{0});
        csv.set(csv.add_row(), "phase_flags", std::int64_t{0x204}).set_text(1, "stage", c.stage);
        const auto got = trace::find_demo_windows(parsed(csv));
        ASSERT_FALSE(got) << c.stage;
        EXPECT_EQ(got.error().message(), c.error);
    }
}

// The replay engine and the demo recording are both built from the synthetic game's exe, and the
// game's files are written to a temporary folder for the replay to read. Setup failures throw,
// because a constructor cannot use ASSERT.
struct DemoRoot {
    testkit::TempDir dir;
    test::DrivableGame game;
    trace::ReplayEngine engine;
    engine::DemoDrive demo;
    DemoRoot() {
        game.game.write_to(dir.path());
        const auto image = PeImage::parse(game.exe);
        auto built = trace::build_replay_engine(*image);
        if (!built) throw std::runtime_error(built.error().long_form());
        engine = std::move(*built);
        auto loaded = engine::DemoDrive::load(*image);
        if (!loaded) throw std::runtime_error("demo recording");
        demo = std::move(*loaded);
    }
    // Finds the window itself and insists on exactly one. An edit to the trace that removed or
    // split the demo therefore throws here instead of quietly comparing only some of the rows.
    // Errors of the replay proper are returned to the test.
    std::expected<trace::DriveReplayReport, Error> replay(const testkit::OracleCsv& csv, std::ostream& out,
                                                          bool verbose = false) const {
        const trace::OracleTrace t = parsed(csv);
        auto windows = trace::find_demo_windows(t);
        if (!windows || windows->size() != 1) throw std::runtime_error("not one demo window");
        return trace::replay_demo_drive(t, engine, demo, dir / "DATA", windows->front(), verbose, nullptr, out);
    }
    std::expected<trace::DriveReplayReport, Error> replay(const testkit::OracleCsv& csv) const {
        std::ostringstream out;
        return replay(csv, out);
    }
};

std::string report_text(const trace::DriveReplayReport& r) {
    std::ostringstream s;
    trace::print_drive_report(r, s);
    return s.str();
}

// A trace shorter than the demo still matches: 1000 of 3250 ticks are compared and the early end
// is only noted in run_ended. The 1600 ticks of stage 0 leave that note empty.
TEST(DemoReplay, EngineWrittenDemosMatch) {
    const DemoRoot root;
    struct Case {
        std::uint64_t stage;
        std::size_t ticks;
        std::optional<std::string> ended;
    };
    const Case cases[] = {
        {0, 1600, std::nullopt},
        {5, 1000, "the trace ends after 1000 of the demo's 3250 ticks"},
    };
    for (const auto& c : cases) {
        const testkit::OracleCsv csv = test::demo_trace(root.game, c.stage, c.ticks);
        const auto r = root.replay(csv);
        ASSERT_TRUE(r) << c.stage << ": " << r.error().long_form();
        EXPECT_TRUE(r->matched()) << c.stage << "\n" << report_text(*r);
        EXPECT_EQ(r->ticks, c.ticks);
        EXPECT_EQ(r->run_ended, c.ended);
        EXPECT_EQ(r->gaps, std::vector<std::string>{});
    }
}

TEST(DemoReplay, InheritanceAndFirstTickNotes) {
    const DemoRoot root;
    const testkit::OracleCsv base = test::demo_trace(root.game, 0, 60);
    // Without approach_kmh, and wet_rails logged as a Float on the row before the demo.
    std::vector<std::string> columns;
    // The columns are given when the CSV is constructed, so dropping one means building a second
    // CSV. Cells are copied as text, which keeps their Int or Float form.
    for (const auto& c : base.columns())
        if (c != "approach_kmh") columns.push_back(c);
    testkit::OracleCsv csv(columns);
    for (std::size_t r = 0; r < base.rows(); ++r) {
        csv.add_row();
        for (const auto& c : columns) csv.set_text(r, c, base.cell(r, c));
    }
    // Row 1 is the last row before the demo, from which the replay inherits its state. A Float in
    // this column counts as not logged, so wet_rails is listed beside the dropped approach_kmh.
    csv.set(1, "wet_rails", 0.0f);
    // A curve term of the first tick that the engine cannot know, and the same on the second.
    csv.set(2, "curve_sharpness", 0.25f);
    // Copied after the edit to row 2, so this trace holds both differences: the one on the first
    // tick, which is only noted, and the one on row 3, which counts.
    testkit::OracleCsv second = csv;
    second.set(3, "t_accel", 0.25f);
    const auto first = root.replay(csv);
    ASSERT_TRUE(first) << first.error().long_form();
    EXPECT_TRUE(first->matched()) << report_text(*first);
    EXPECT_EQ(first->gaps, (std::vector<std::string>{"not inherited from row 1 (not logged): approach_kmh, wet_rails",
                                                     "first-tick curve term differs (not counted): curve_sharpness"}));
    const auto counted = root.replay(second);
    ASSERT_TRUE(counted);
    // One mismatch, not two. The report says 1 / 59 and not 1 / 60 because the first of the 60
    // ticks is left out for this curve term.
    EXPECT_EQ(counted->mismatches(), 1u);
    EXPECT_NE(report_text(*counted).find("  t_accel                    1 / 59      differ; first: row 3 (Driving): engine "),
              std::string::npos)
        << report_text(*counted);
}

// This column is compared with its own value on the row before the demo, not with an engine value,
// so the report line names no engine side. All 30 ticks are compared, the first included.
TEST(DemoReplay, TrackClassMustStayAsBeforeTheDemo) {
    const DemoRoot root;
    testkit::OracleCsv csv = test::demo_trace(root.game, 0, 30);
    const std::string before = csv.cell(1, "track_class_ahead");
    csv.set(10, "track_class_ahead", std::int64_t{3});
    const auto r = root.replay(csv);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mismatches(), 1u);
    EXPECT_NE(report_text(*r).find(fmt::format("  track_class_ahead          1 / 30      differ; first: row 10: Int(3), "
                                               "Int({}) before the demo\n",
                                               before)),
              std::string::npos)
        << report_text(*r);
}

TEST(DemoReplay, ObstacleSceneDifferenceCounts) {
    const DemoRoot root;
    // The scene flag is bit 8 of the phase flags: a difference in it counts although no column
    // bears its name.
    testkit::OracleCsv csv = test::demo_trace(root.game, 0, 20);
    // The bit is added with OR so that the row keeps its demo bits. Overwriting the cell with
    // 0x100 alone would take row 5 out of the demo, and the replay helper would no longer be sure
    // to find one window.
    csv.set(5, "phase_flags", std::int64_t{std::stoll(csv.cell(5, "phase_flags")) | 0x100});
    const auto r = root.replay(csv);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mismatches(), 1u) << report_text(*r);
    EXPECT_NE(report_text(*r).find("  obstacle_scene             1 / 20      differ; first: row 5 (Driving): engine 0 "
                                   "vs original 1\n"),
              std::string::npos)
        << report_text(*r);
}

TEST(DemoReplay, SetupErrors) {
    const DemoRoot root;
    // The last argument 0 puts the demo on row 0. The window search accepts that, but the replay
    // refuses it, having no earlier row to inherit from.
    testkit::OracleCsv at_start = test::demo_trace(root.game, 0, 5, 0);
    testkit::OracleCsv no_difficulty = test::demo_trace(root.game, 0, 5);
    // Row 2 is the demo's opening row. The Float makes its difficulty read as missing, which the
    // long form gives as the cause beneath the general message.
    no_difficulty.set(2, "difficulty", 0.0f);
    const auto a = root.replay(at_start);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "a demo on the trace's first row");
    const auto b = root.replay(no_difficulty);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "the demo replay needs the difficulty column");
    EXPECT_NE(b.error().long_form().find("row 2: column difficulty missing"), std::string::npos)
        << b.error().long_form();
}

}  // namespace
}  // namespace vantrel::tools
