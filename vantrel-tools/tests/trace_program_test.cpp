// trace-replay as the built program runs it, on a synthetic data root in a temporary folder,
// over engine-made traces (some rows altered by hand): the replays' texts and exit status,
// not fidelity to the source game.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "drive_trace_writer.hpp"
#include "physics_trace_writer.hpp"
#include "sound_fixtures.hpp"
#include "test_env.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/programs.hpp"

namespace vantrel::tools {
namespace {

// A data root whose executable carries the drivable stage's tables.
struct DataRoot {
    testkit::TempDir dir;
    DataRoot() {
        const auto install = dir / "install" / "Program_Executable_Files";
        std::filesystem::create_directories(install / "DATA");
        std::filesystem::create_directories(install / "BIN");
        testkit::SyntheticGame game = testkit::synthetic_game();
        testkit::make_stage0_drivable(game.exe);
        game.write_to(install);
    }
};

testkit::ProgramRun trace_replay(const DataRoot& root, const std::string& text, std::vector<std::string> flags) {
    const auto path = root.dir / "t.csv";
    testkit::write_file(path, testkit::Bytes(text.begin(), text.end()));
    test::ScopedDataDir env(root.dir.path().string());
    std::vector<std::string> args{"trace-replay", path.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    return testkit::run_program(VANTREL_TOOLS_EXE, args);
}

TEST(TraceProgram, PhysicsReplay) {
    const DataRoot root;
    testkit::OracleCsv csv = test::physics_trace(test::scripted_run());
    const std::uint64_t n = 25 * (csv.rows() - 1);
    const auto exact = trace_replay(root, csv.text("\r\n"), {});
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(exact.out, fmt::format("compared {} values, {} bit-exact\n", n, n));

    csv.set(12, "speed", 1.0f);
    const auto wrong = trace_replay(root, csv.text(), {"-v"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.out.starts_with("row 12: speed ")) << wrong.out;
    EXPECT_NE(wrong.out.find("first mismatch: row 12 (stretch from row 0): speed engine "), std::string::npos);
    EXPECT_EQ(wrong.err, "Error: trace mismatch\n");
}

TEST(TraceProgram, RulesReplay) {
    const DataRoot root;
    const test::DrivableGame game;
    testkit::OracleCsv csv = test::drive_trace(game, 1).csv;
    const auto exact = trace_replay(root, csv.text(), {"--rules"});
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_TRUE(exact.out.starts_with("rules: 2 stretches, ")) << exact.out;
    EXPECT_NE(exact.out.find(" ticks, 0 mismatching values\n"), std::string::npos) << exact.out;

    std::size_t row = 0;
    while (std::stoll(csv.cell(row, "phase_flags")) != 0x200) ++row;
    row += 100;
    if (csv.cell(row, "game_flags") == "4") ++row;  // a repeated row is not compared
    csv.set(row, "remaining_time", static_cast<std::int64_t>(std::stoll(csv.cell(row, "remaining_time")) - 5));
    const auto wrong = trace_replay(root, csv.text(), {"--rules", "-v"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find(fmt::format("row {}: remaining_time engine ", row)), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("  remaining_time             1 / "), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.err, "Error: trace mismatch\n");
}

TEST(TraceProgram, DriveReplay) {
    const DataRoot root;
    const test::DrivableGame game;
    const test::WholeDrive run = test::whole_drive_trace(game);
    testkit::OracleCsv csv = run.csv;
    const auto exact = trace_replay(root, csv.text(), {"--drive"});
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_TRUE(exact.out.starts_with(fmt::format("drive: {} ticks, {} segments, 1 station results, 0 continues; ",
                                                  run.ticks, run.segments)))
        << exact.out;
    EXPECT_NE(exact.out.find(" values compared, 0 mismatching\n  exact on "), std::string::npos) << exact.out;

    std::size_t row = 300;
    if (csv.cell(row, "game_flags") == "4") ++row;  // a repeated row is not compared
    csv.set(row, "heading", 2.5f);
    const auto wrong = trace_replay(root, csv.text(), {"--drive", "-v"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find(fmt::format("row {}: heading engine ", row)), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find(" values compared, 1 mismatching\n"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.err, "Error: trace mismatch\n");
}

// The verdict of a drive replay counts the columns it compared and names, right after it, the
// logged ones it has no engine value for.
TEST(TraceProgram, DriveVerdictNamesOnlyWhatWasCompared) {
    const DataRoot root;
    const test::DrivableGame game;
    const test::WholeDrive run = test::whole_drive_trace(game);
    // The trace with `extra` columns logged as 0 on every row.
    const auto with_columns = [](std::string text, const std::vector<std::string>& extra) {
        std::string out;
        bool header = true;
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t end = text.find('\n', pos);
            out += text.substr(pos, end - pos);
            for (const auto& name : extra) out += "," + (header ? name : std::string("0"));
            out += '\n';
            header = false;
            pos = end + 1;
        }
        return out;
    };
    std::size_t row = 300;
    if (run.csv.cell(row, "game_flags") == "4") ++row;
    testkit::OracleCsv off = run.csv;
    off.set(row, "heading", 2.5f);
    struct Case {
        std::string text;
        std::vector<std::string> extra;
        std::string not_compared;
        int status;
    };
    const Case cases[] = {
        {run.csv.text(), {}, "", 0},
        {run.csv.text(), {"clock_freeze", "signal_model"}, "signal_model clock_freeze", 0},
        {off.text(), {"bonus_count"}, "bonus_count", 1},
    };
    for (const auto& c : cases) {
        const auto r = trace_replay(root, with_columns(c.text, c.extra), {"--drive"});
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto at = r.out.find("\n  exact on ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const auto end = r.out.find('\n', at + 1);
        const std::string verdict = r.out.substr(at + 1, end - at - 1);
        // N names follow; exactly one column differs in the altered trace.
        const auto colon = verdict.find(": ");
        ASSERT_NE(colon, std::string::npos) << verdict;
        const std::string names = verdict.substr(colon + 2);
        const auto n = static_cast<std::size_t>(std::count(names.begin(), names.end(), ' ') + 1);
        EXPECT_EQ(verdict.substr(0, colon + 2), fmt::format("  exact on {} of {} columns: ", n, n + c.status));
        const std::string next = r.out.substr(end + 1, r.out.find('\n', end + 1) - end);
        if (c.not_compared.empty()) {
            EXPECT_EQ(r.out.find("not compared"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(next, "  not compared (no engine counterpart): " + c.not_compared + "\n") << r.out;
        }
    }
}

// A damaged route file is named in the error, not the trace the replay was reading.
TEST(TraceProgram, DamagedRouteIsNamed) {
    const test::DrivableGame game;
    const std::string drive = test::whole_drive_trace(game).csv.text();
    const std::string demo = test::demo_trace(game, 0, 100).text();
    // The route of the station the drives start at.
    const engine::Drive start = game.drive();
    const auto location = start.station_location(0);
    ASSERT_TRUE(location);
    const std::string name(location->second);
    struct Case {
        std::string damage;
        std::string cause;  // in the error, after the route's name
    };
    const Case cases[] = {
        {"cut to a half", "route"},
        {"cut to 10 bytes", "route"},
        {"a folder", ""},  // the system's words for it
        {"missing", "not found in "},
    };
    for (const auto& c : cases)
        for (const auto& [flag, text] : {std::pair{"--drive", drive}, std::pair{"--demo", demo}}) {
            const DataRoot root;
            const auto data = root.dir / "install" / "Program_Executable_Files" / "DATA";
            const std::optional<std::filesystem::path> route = data / name;
            ASSERT_TRUE(std::filesystem::exists(*route)) << name;
            const testkit::Bytes bytes = testkit::read_file(*route);
            std::filesystem::remove(*route);
            if (c.damage == "cut to a half")
                testkit::write_file(*route, testkit::Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
            else if (c.damage == "cut to 10 bytes")
                testkit::write_file(*route, testkit::Bytes(bytes.begin(), bytes.begin() + 10));
            else if (c.damage == "a folder")
                std::filesystem::create_directory(*route);
            const auto r = trace_replay(root, text, {flag});
            EXPECT_EQ(r.status, 1) << c.damage;
            EXPECT_TRUE(r.err.starts_with("Error: loading " + name + ": ")) << c.damage << " " << flag << "\n" << r.err;
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.damage << "\n" << r.err;
            EXPECT_EQ(r.err.find("t.csv"), std::string::npos) << c.damage << "\n" << r.err;
        }
}

TEST(TraceProgram, DemoReplay) {
    const DataRoot root;
    const test::DrivableGame game;
    testkit::OracleCsv csv = test::demo_trace(game, 0, 100);
    const std::size_t last = csv.rows() - 1;
    const auto exact = trace_replay(root, csv.text(), {"--demo"});
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_TRUE(exact.out.starts_with(fmt::format("Route demo, stage 0, rows 2..={}:\ndrive: 100 ticks, 0 segments, "
                                                  "0 station results, 0 continues; ",
                                                  last)))
        << exact.out;
    EXPECT_NE(exact.out.find("  run ended: the trace ends after 100 of the demo's 1600 ticks\n"), std::string::npos);

    csv.set(20, "speed", 3.0f);
    const auto wrong = trace_replay(root, csv.text(), {"--demo", "-v"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("row 20: speed engine "), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.err, "Error: trace mismatch\n");

    for (std::size_t r = 0; r < csv.rows(); ++r) csv.set(r, "phase_flags", std::int64_t{0x200});
    const auto none = trace_replay(root, csv.text(), {"--demo"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "no demo drive in the trace\n");
    EXPECT_EQ(none.err, "Error: trace mismatch\n");
}

TEST(TraceProgram, Failures) {
    const DataRoot root;
    struct Case {
        std::string text;
        std::vector<std::string> flags;
        std::string err;
    };
    const std::string trace = (root.dir / "t.csv").string();
    const std::string nothing =
        "Error: " + trace + "\n\nCaused by:\n    nothing was compared: the trace holds no value the comparison reads\n";
    const Case cases[] = {
        {"", {}, "Error: " + trace + "\n\nCaused by:\n    empty trace\n"},
        {"speed\n", {"--rules"},
         "Error: " + trace + "\n\nCaused by:\n    trace has no rules columns (needs oracle/rules.schema or full.schema)\n"},
        // A trace that gives the comparison nothing to compare fails: it proves nothing.
        {"phase_flags\n0\n", {}, nothing},
        {"x", {}, nothing},
        // A cell that does not read is damage, not a value the capture left out.
        {"phase_flags,speed\n0,12a\n", {},
         "Error: " + trace + "\n\nCaused by:\n    row 0: column speed: cannot read \"12a\"\n"},
        {"phase_flags\n99999999999999999999\n", {},
         "Error: " + trace + "\n\nCaused by:\n    row 0: column phase_flags: cannot read \"99999999999999999999\"\n"},
    };
    for (const auto& c : cases) {
        const auto r = trace_replay(root, c.text, c.flags);
        EXPECT_EQ(r.err, c.err) << c.text;
        EXPECT_EQ(r.status, 1) << c.text;
    }
    // The executable is read after the trace; its failure names it, the system's text below.
    const std::filesystem::path exe = root.dir / "install" / "Program_Executable_Files" / "BIN" / "ravlo3k.exe";
    std::filesystem::remove(exe);
    const auto gone = trace_replay(root, "phase_flags\n0\n", {});
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(gone.err.starts_with("Error: reading " + exe.string() + "\n\nCaused by:\n    No such file or directory"))
        << gone.err;
}

// A trace whose file ends inside its last row (a capture stopped while writing) is said to be
// cut there; its cut cell was read as a value (a mismatch) or as damage. A last row that is
// whole but has no line end is a row like any other.
TEST(TraceProgram, ACutLastRowIsSaidAsCut) {
    const DataRoot root;
    const std::string whole = test::physics_trace(test::scripted_run()).text();
    const std::size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
    const std::string last_row = whole.substr(last_start, whole.size() - 1 - last_start);
    const std::size_t rows = static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\n')) - 1;
    const std::size_t columns = static_cast<std::size_t>(std::count(last_row.begin(), last_row.end(), ',')) + 1;
    // The cut falls `keep` bytes into the last row.
    const auto cut = [&](std::size_t keep) { return whole.substr(0, last_start + keep); };
    const std::size_t second_comma = last_row.find(',', last_row.find(',') + 1);
    const std::size_t speed_cell = last_row.find(':', second_comma);  // inside a float cell, past its colon
    const std::string trace = (root.dir / "t.csv").string();
    const auto cut_error = [&](std::size_t column) {
        return fmt::format("Error: {}\n\nCaused by:\n    row {} is cut: the file ends inside it, in column {} of {}\n",
                           trace, rows - 1, column, columns);
    };
    struct Case {
        std::string text;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {cut(1), 1, cut_error(1)},
        {cut(second_comma), 1, cut_error(2)},
        {cut(second_comma + 1), 1, cut_error(3)},
        {cut(speed_cell + 3), 1,
         cut_error(static_cast<std::size_t>(std::count(last_row.begin(), last_row.begin() + speed_cell, ',')) + 1)},
        {cut(last_row.rfind(',')), 1, cut_error(columns - 1)},
        // Whole, with or without its line end.
        {whole, 0, ""},
        {whole.substr(0, whole.size() - 1), 0, ""},
    };
    for (const auto& c : cases) {
        const auto r = trace_replay(root, c.text, {});
        EXPECT_EQ(r.status, c.status) << c.text.size() << r.out;
        EXPECT_EQ(r.err, c.err) << c.text.size();
    }
}

// A word that is none of the command's flags and none of its options' values is refused, not
// dropped: each of these lines ran a comparison that passes (another mode, the first trace
// alone, no rows) and reported it as a match.
TEST(TraceProgram, WordsThatAreNoFlagAreRefused) {
    const DataRoot root;
    const auto write = [&](const char* name, const std::string& text) {
        testkit::write_file(root.dir / name, testkit::Bytes(text.begin(), text.end()));
        return (root.dir / name).string();
    };
    const std::string phys = write("phys.csv", test::physics_trace(test::scripted_run()).text());
    std::vector<test::VoiceRow> rows(5);
    rows[3].voices[0] = 0x1a;
    rows[2].flags = 0x800;
    const std::string voices = write("voices.csv", test::voice_csv(rows).text());
    const std::string log = write("a.log", "7 4 P1a\n");
    test::ScopedDataDir env(root.dir.path().string());
    const auto tools = [](std::vector<std::string> args) { return testkit::run_program(VANTREL_TOOLS_EXE, args); };
    // The fixtures pass as they stand.
    ASSERT_EQ(tools({"trace-replay", phys}).status, 0);
    ASSERT_EQ(tools({"trace-sound", voices, "--log", log, "--rows", "2-3", "-v"}).status, 0);

    struct Case {
        std::vector<std::string> args;
        std::string unknown;
    };
    const Case cases[] = {
        {{"trace-replay", phys, "--drve"}, "--drve"},
        {{"trace-replay", phys, phys}, phys},
        {{"trace-replay", phys, "-v", "--Rules"}, "--Rules"},
        {{"trace-replay", "--drive", phys}, phys},
        {{"trace-sound", voices, "--log", log, "--row", "1-2"}, "--row"},
        {{"trace-sound", voices, "--log", log, "1-2"}, "1-2"},
        {{"trace-sound", voices, "--log", log, "--global", "--demo", "-V"}, "-V"},
        {{"trace-sound", voices, "--log", log, voices}, voices},
        {{"trace-sound", voices, "--rows", "1-2", "--log", log, "--rows", "3-4"}, "3-4"},
        // A reversed range printed no row and said nothing.
        {{"trace-sound", voices, "--log", log, "--rows", "2-1"}, "--rows 2-1"},
    };
    for (const auto& c : cases) {
        const auto r = tools(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back() << "\n" << r.out;
        EXPECT_EQ(r.err, "Error: unknown option " + c.unknown + "\n") << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
    }
}

// The status of trace-sound is the sound starts' alone: wrong pitch and volume rows are
// reported and leave it 0, and the report's last line says that they do not fail it.
TEST(TraceProgram, SoundStatusIsTheStartsAndTheReportSaysSo) {
    const DataRoot root;
    test::ScopedDataDir env(root.dir.path().string());
    // Pre-departure row 0; the log's drive tick 4 is row 3, where voice 0 starts 0x1a.
    const auto run = [&](std::int64_t volume, const std::string& log_text) {
        std::vector<test::VoiceRow> rows(5);
        rows[3].voices[0] = 0x1a;
        rows[4].voices[0] = 0x1a;
        rows[2].flags = 0x800;
        testkit::OracleCsv csv = test::voice_csv(rows, true);
        for (std::size_t r = 0; r < csv.rows(); ++r)
            for (int k = 0; k < 10; ++k)
                csv.set(r, fmt::format("vpitch{}", k), std::int64_t{0}).set(r, fmt::format("vvol{}", k), std::int64_t{0});
        csv.set(3, "vvol0", volume).set(4, "vvol0", volume);
        const std::string text = csv.text();
        testkit::write_file(root.dir / "v.csv", testkit::Bytes(text.begin(), text.end()));
        testkit::write_file(root.dir / "a.log", testkit::Bytes(log_text.begin(), log_text.end()));
        return testkit::run_program(VANTREL_TOOLS_EXE, {"trace-sound", (root.dir / "v.csv").string(), "--log",
                                                        (root.dir / "a.log").string()});
    };
    const std::string note = "  the 2 wrong parameter rows do not fail the comparison; displaced, missing and extra "
                             "starts do\n";
    struct Case {
        std::int64_t volume;
        std::string log;
        int status;
        bool note;
    };
    const Case cases[] = {
        {127, "7 4 P1a\n", 0, false},  // the port's volume
        {90, "7 4 P1a\n", 0, true},
        {90, "7 4 P2b\n", 1, false},  // no 0x1a in the port's state: nothing compared, two starts wrong
        {90, "7 4 P1a P2b\n", 1, true},
    };
    for (const auto& c : cases) {
        const auto r = run(c.volume, c.log);
        EXPECT_EQ(r.status, c.status) << c.log << r.out << r.err;
        EXPECT_EQ(r.out.ends_with(note), c.note) << c.log << r.out;
        EXPECT_NE(r.out.find(c.note ? "parameters: 2 voice rows compared, 2 wrong\n" : " wrong\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, c.status == 0 ? "" : "Error: sound mismatch\n") << c.log;
    }
}

}  // namespace
}  // namespace vantrel::tools
