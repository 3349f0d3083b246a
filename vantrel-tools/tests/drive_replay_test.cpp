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

std::string report_text(const DriveReplayReport& r) {
    std::ostringstream s;
    trace::print_drive_report(r, s);
    return s.str();
}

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
