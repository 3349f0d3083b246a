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

trace::OracleTrace parsed(const testkit::OracleCsv& csv) {
    auto t = trace::parse_oracle_trace(csv.text());
    if (!t) throw std::runtime_error(t.error().long_form());
    return std::move(*t);
}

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
        csv.set(csv.add_row(), "phase_flags", std::int64_t{0}).set(0, "stage", std::int64_t{0});
        csv.set(csv.add_row(), "phase_flags", std::int64_t{0x204}).set_text(1, "stage", c.stage);
        const auto got = trace::find_demo_windows(parsed(csv));
        ASSERT_FALSE(got) << c.stage;
        EXPECT_EQ(got.error().message(), c.error);
    }
}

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

TEST(DemoReplay, Scratch) {
    const DemoRoot root;
    const testkit::OracleCsv csv = test::demo_trace(root.game, 0, 200);
    std::ostringstream out;
    const auto r = root.replay(csv, out, true);
    ASSERT_TRUE(r) << r.error().long_form();
    std::cerr << out.str().substr(0, 3000) << report_text(*r);
}

}  // namespace
}  // namespace vantrel::tools
