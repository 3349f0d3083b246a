// The rules replay over engine-made traces of the drivable synthetic stage
// (drive_trace_writer.hpp), some rows altered by hand: these prove the replay's logic and
// texts, not fidelity to the source game.

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "drive_trace_writer.hpp"
#include "trace/rules/rules_replay.hpp"

namespace vantrel::tools::trace {
namespace {

using testkit::OracleCsv;

// `result` has three outcomes: an error when the trace cannot be replayed, false when the replay
// ran and values differ, and true when they all agree. `out` keeps the printed report beside it.
struct RulesReplayOutcome {
    std::expected<bool, Error> result;
    std::string out;
};

// The rows are written as text and parsed again, so the replay sees them as it would see a logged
// file. The check is an EXPECT because gtest's ASSERT macros work only in functions that return
// void; the trace passed in must therefore parse.
RulesReplayOutcome replay(const test::DrivableGame& g, const OracleCsv& csv, bool verbose = false) {
    auto trace = parse_oracle_trace(csv.text());
    EXPECT_TRUE(trace.has_value());
    std::ostringstream out;
    auto r = replay_rules_trace(*trace, g.tables, verbose, out);
    return {std::move(r), out.str()};
}

// Built on first use and then shared by the tests. The traces below are driven on this same
// object, and the replays take their tables from it, so both sides work from one set of data.
const test::DrivableGame& game() {
    static const test::DrivableGame g;
    return g;
}

// The whole stage, and its first leg with the start of the second wait.
const test::DriveTrace& whole_run() {
    // Only the replay without mismatch needs all the legs; the other tests use the shorter run().
    static const test::DriveTrace r = test::drive_trace(game());
    return r;
}
const test::DriveTrace& run() {
    // Kept const, because several tests start from it. A test that alters rows does so in a copy
    // of the CSV.
    static const test::DriveTrace r = test::drive_trace(game(), 1);
    return r;
}

// The rows of `csv` whose phase flags have `bit`, in order.
std::vector<std::size_t> rows_with(const OracleCsv& csv, std::int64_t bit) {
    std::vector<std::size_t> out;
    // std::stoll reads decimal and throws on a cell that does not begin with a number, so each row
    // must have an integer in phase_flags.
    for (std::size_t r = 0; r < csv.rows(); ++r)
        if ((std::stoll(csv.cell(r, "phase_flags")) & bit) != 0) out.push_back(r);
    return out;
}

// Bit 0x800 marks the pre-departure wait, on which a stretch of the replay starts. at(0) throws if
// the trace has no such row, where an index would read past the end.
std::size_t first_wait_row(const OracleCsv& csv) { return rows_with(csv, 0x800).at(0); }

// The flags must equal 0x200, not merely contain it: a row that also has the wait bit, 0xA00, is
// passed over.
std::size_t first_driving_row(const OracleCsv& csv) {
    for (std::size_t r = first_wait_row(csv); r < csv.rows(); ++r)
        if (std::stoll(csv.cell(r, "phase_flags")) == 0x200) return r;
    throw std::runtime_error("no driving row");
}

// The trace comes from the same engine that replays it, so a difference would lie in how the
// replay starts a stretch or feeds its inputs. Three waits must give three stretches.
TEST(RulesReplay, EngineMadeTraceReplaysWithoutMismatch) {
    const RulesReplayOutcome r = replay(game(), whole_run().csv);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
    EXPECT_TRUE(*r.result) << r.out;
    ASSERT_EQ(whole_run().waits, 3u);
    // Every logged tick after the first wait row is replayed except the rows of the result
    // screens and the arrival rows that end a stretch.
    EXPECT_TRUE(r.out.starts_with("rules: 3 stretches, ")) << r.out;
    EXPECT_NE(r.out.find(" ticks, 0 mismatching values\n"), std::string::npos);
    // Both closed result screens are compared; the last arrival's never closes.
    EXPECT_NE(r.out.find("result.remaining_time(2) "), std::string::npos) << r.out;
    // The full trace has the columns that the replay would otherwise have to make assumptions for,
    // so no gap may be noted.
    EXPECT_EQ(r.out.find("gap:"), std::string::npos) << r.out;
}

// Each case changes one row of a trace that replays exactly, so the expected line can name the row
// and show a count of 1.
TEST(RulesReplay, AlteredRowsAreReported) {
    const OracleCsv& base = run().csv;
    const std::size_t wait = first_wait_row(base);
    // A row logged after a tick (a repeated row is not compared).
    const std::size_t drive = [&] {
        // Two cases alter the rows 5 and 200 after this one. Both must have had a tick, or the
        // replay would skip the altered row and report nothing, so the start moves on until
        // neither has game_flags 4.
        std::size_t r = first_driving_row(base);
        while (base.cell(r + 5, "game_flags") == "4" || base.cell(r + 200, "game_flags") == "4") ++r;
        return r;
    }();
    const std::size_t result_row = [&] {
        const auto shown = rows_with(base, 0x40);
        return shown.at(0) + 3;  // the row after the three result-screen rows
    }();
    struct Case {
        const char* what;
        std::function<void(OracleCsv&)> alter;
        std::string line;  // expected in the report
    };
    // The first case leaves the number of compared values open, since that depends on the length
    // of the trace. The row for the missing wait flag is wait + 2, after the row on which the
    // stretch starts, so the stretch itself still begins where it did.
    const Case cases[] = {
        {"remaining time",
         [&](OracleCsv& c) { c.set(drive + 5, "remaining_time", static_cast<std::int64_t>(std::stoll(c.cell(drive + 5, "remaining_time")) + 7)); },
         fmt::format("  remaining_time             1 / "), },
        {"wait flag missing",
         [&](OracleCsv& c) { c.set(wait + 2, "phase_flags", std::int64_t{0x200}); },
         fmt::format("  phase                      1 / 1       differ; first: row {}: pre-departure wait engine true, original 0x200\n", wait + 2)},
        {"left the driving loop",
         [&](OracleCsv& c) { c.set(drive + 200, "phase_flags", std::int64_t{0}).set(drive + 200, "game_flags", std::int64_t{0}); },
         fmt::format("differ; first: row {}: original left the driving loop (0x0), engine still driving\n", drive + 200)},
        {"station result",
         [&](OracleCsv& c) { c.set(result_row, "stop_count", std::int64_t{99}); },
         fmt::format("  result.stop_count          1 / 1       differ; first: row {}: engine 1 vs original 99\n", result_row)},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the alterations from adding up.
        OracleCsv csv = base;
        c.alter(csv);
        const RulesReplayOutcome r = replay(game(), csv);
        ASSERT_TRUE(r.result.has_value()) << c.what;
        // A difference is no error: the replay succeeds and returns false.
        EXPECT_FALSE(*r.result) << c.what;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST(RulesReplay, GapsForColumnsNotLogged) {
    struct Case {
        std::vector<std::string> dropped;
        std::vector<std::string> gaps;
    };
    // One missing column can leave more than one gap: without speed the ride-comfort statistics
    // are lost as well, while without brake_delta only they are.
    const Case cases[] = {
        {{"buttons_held", "buttons_pressed", "track_class_ahead", "units_to_stop"},
         {"buttons_held not logged: horn assumed released",
          "buttons_pressed not logged: horn/ATS confirm presses assumed absent",
          "track_class_ahead not logged: never in a tunnel",
          "units_to_stop not logged: distance input from the previous row's dist_to_stop"}},
        {{"speed"}, {"speed not logged", "physics readout columns missing: ride-comfort statistics skipped"}},
        {{"brake_delta"}, {"physics readout columns missing: ride-comfort statistics skipped"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> columns;
        for (const auto& name : run().csv.columns())
            if (std::find(c.dropped.begin(), c.dropped.end(), name) == c.dropped.end()) columns.push_back(name);
        // The shortened trace is a new CSV with the remaining columns in their old order. Cells
        // are copied as text, so integers and floats keep exactly the form they were logged in.
        OracleCsv csv(columns);
        for (std::size_t r = 0; r < run().csv.rows(); ++r) {
            const auto n = csv.add_row();
            for (const auto& name : columns) csv.set_text(n, name, run().csv.cell(r, name));
        }
        const RulesReplayOutcome r = replay(game(), csv);
        // Only that the replay runs is required, not that the values agree, because assumed inputs
        // can differ from those the trace was made with.
        ASSERT_TRUE(r.result.has_value());
        std::string gaps;
        for (const auto& g : c.gaps) gaps += "  gap: " + g + "\n";
        // The gap lines end the report, so this also fixes their order and that nothing follows
        // them.
        EXPECT_TRUE(r.out.ends_with(gaps)) << r.out.substr(r.out.find("  exact"));
    }
}

// The alterations go to the first wait row, from which the replay takes stage, difficulty and
// station. Some end the whole replay with an error; a start that the rules refuse only loses that
// stretch.
TEST(RulesReplay, StartRowFailuresAndDroppedStretches) {
    const OracleCsv& base = run().csv;
    const std::size_t wait = first_wait_row(base);
    struct Case {
        const char* what;
        std::function<void(OracleCsv&)> alter;
        std::string error;        // empty: the replay succeeds
        std::string report_start;
    };
    // Difficulty -1 does not convert to the target type and is an error, whereas 4 converts and is
    // refused by the rules, which leaves 1 of the 2 stretches. A float in station_index counts as
    // missing, even though 0.0 is a whole number.
    const Case cases[] = {
        {"stage out of range", [&](OracleCsv& c) { c.set(wait, "stage", std::int64_t{20}); }, "stage out of range", ""},
        {"negative difficulty", [&](OracleCsv& c) { c.set(wait, "difficulty", std::int64_t{-1}); },
         "difficulty: number too small to fit in target type", ""},
        {"float station", [&](OracleCsv& c) { c.set(wait, "station_index", 0.0f); },
         fmt::format("row {}: column station_index missing", wait), ""},
        // The rules refuse difficulty 4: the first wait is passed over without a word.
        {"refused stretch", [&](OracleCsv& c) { c.set(wait, "difficulty", std::int64_t{4}); }, "",
         "rules: 1 stretches, "},
        {"no wait at all",
         [&](OracleCsv& c) {
             // With bit 0x800 cleared in each row no stretch can start, and that has to be an
             // error rather than a clean report of nothing.
             for (std::size_t r = 0; r < c.rows(); ++r)
                 c.set(r, "phase_flags", static_cast<std::int64_t>(std::stoll(c.cell(r, "phase_flags"))) & ~std::int64_t{0x800});
         },
         "nothing was compared: the trace holds no value the comparison reads", ""},
    };
    for (const auto& c : cases) {
        OracleCsv csv = base;
        c.alter(csv);
        const RulesReplayOutcome r = replay(game(), csv);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.result.has_value()) << c.what;
            EXPECT_EQ(r.result.error().short_form(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(r.result.has_value()) << c.what << ": " << r.result.error().message();
        EXPECT_TRUE(r.out.starts_with(c.report_start)) << c.what << "\n" << r.out;
    }
    // Only a header, without rows: the refusal depends on which columns exist, not on their
    // contents.
    const auto no_rules = parse_oracle_trace("phase_flags,stage,difficulty,station_index,remaining_time,stage_clock\n");
    std::ostringstream out;
    EXPECT_EQ(replay_rules_trace(*no_rules, game().tables, false, out).error().message(),
              "trace has no rules columns (needs oracle/rules.schema or full.schema)");
}

// The index is (v - base) / 12, rounded toward zero. Eleven bytes below the base still give 0,
// since -11 / 12 is 0, but twelve below give -1 and so no index. With the smallest 64-bit value
// the subtraction itself would overflow, and the answer must still be no index.
TEST(RulesReplay, CursorIndexFromAnAddress) {
    struct Case {
        std::int64_t v;
        std::uint32_t base;
        std::optional<std::uint64_t> index;
    };
    const Case cases[] = {
        {1000, 1000, 0},
        {1011, 1000, 0},
        {1012, 1000, 1},
        {999, 1000, 0},
        {989, 1000, 0},
        {988, 1000, std::nullopt},
        {-11, 0, 0},
        {-12, 0, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), 0xFFFFFFFFu, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), 0, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), 0xFFFFFFFFu,
         static_cast<std::uint64_t>((std::numeric_limits<std::int64_t>::max() - 0xFFFFFFFFll) / 12)},
    };
    for (const auto& c : cases) EXPECT_EQ(cursor_index(c.v, c.base), c.index) << c.v << " " << c.base;
}

// The counter at the start row is worked out from the first later tick on which remaining_time and
// pending_time move together: if that is tick n, the counter is (3 - n) mod 3. Tick 1 gives 2,
// tick 2 gives 1 and tick 3 gives 0.
TEST(RulesReplay, ThreeTickCounter) {
    // remaining_time and pending_time per row; game_flags 4 marks a row without a tick.
    struct Case {
        const char* what;
        std::string rows;  // phase_flags,game_flags,remaining_time,pending_time
        std::size_t s;
        // The row and counter of the last stretch, used when the walk finds no match; without it
        // the answer is 0. The ticks after that row, up to and including row s, are added modulo
        // 3: 2 ticks on a counter of 2 give 1.
        std::optional<std::pair<std::size_t, std::int32_t>> last;
        std::int32_t counter;
    };
    const Case cases[] = {
        {"match on the first tick", "2048,0,100,-3\n2048,0,99,-2\n", 0, {}, 2},
        {"match after two ticks", "2048,0,100,-3\n2048,0,100,-3\n2048,0,100,-3\n2048,0,99,-2\n", 0, {}, 0},
        {"skipped rows do not count", "2048,0,100,-3\n2048,4,100,-3\n2048,0,100,-3\n2048,0,99,-2\n", 0, {}, 1},
        {"a rise needs positive pending time", "2048,0,100,2\n2048,0,101,1\n", 0, {}, 2},
        {"a fall with positive pending time is no match", "2048,0,100,2\n2048,0,99,1\n", 0, {}, 0},
        {"the next wait stops the walk",
         "2048,0,100,-3\n512,0,100,-3\n2048,0,100,-3\n2048,0,99,-3\n", 0, {}, 0},
        {"fallback from the last stretch",
         "2048,0,100,0\n2048,0,100,0\n2048,4,100,0\n2048,0,100,0\n2048,0,100,0\n", 4, std::pair{std::size_t{0}, 1},
         (3 % 3 + 1) % 3},
        {"fallback counts the start row", "2048,0,100,0\n2048,0,100,0\n2048,0,100,0\n", 2, std::pair{std::size_t{0}, 2},
         (2 + 2) % 3},
    };
    for (const auto& c : cases) {
        const auto t = parse_oracle_trace("phase_flags,game_flags,remaining_time,pending_time\n" + c.rows);
        EXPECT_EQ(three_tick_counter(*t, c.s, c.last), c.counter) << c.what;
    }
}

}  // namespace
}  // namespace vantrel::tools::trace
