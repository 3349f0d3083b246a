// The rules values, the comparison of one row and the printed report, on rules states made
// by the engine and rows written in the tests.

#include <gtest/gtest.h>

#include <sstream>

#include "trace/rules/rules_compare.hpp"
#include "vantrel/testkit/oracle_csv.hpp"

namespace vantrel::tools::trace {
namespace {

// The result is dereferenced without a check, so this is only for text known to parse. Text that
// must be refused goes to parse_oracle_trace directly.
OracleTrace parsed(const std::string& text) { return *parse_oracle_trace(text); }

// The list has 66 values that are there in each state tried here, and three more at its end while
// the departure wait lasts. The wait means phase 0 with dep_done false; changing either one drops
// the three.
TEST(RulesCompare, ValuesListGrowsDuringTheWait) {
    engine::RulesState s;
    s.phase = 0;
    s.dep_done = false;
    s.course_cursor = 3;
    s.limit_cursor = 2;
    s.stats[11] = 77;
    // Cursors are reported as addresses, base + 12 * index, so that they compare with logged
    // pointers: course cursor 3 gives 0x1000 + 36 and limit cursor 2 gives its base + 24.
    const auto waiting = rules_values(s, 0x1000, 0xFFFFFFF0u);
    ASSERT_EQ(waiting.size(), 69u);
    EXPECT_STREQ(waiting[0].name, "remaining_time");
    EXPECT_STREQ(waiting[7].name, "course_cursor");
    EXPECT_EQ(waiting[7].value.i, 0x1000 + 36);
    // The sum is 4294967280 + 24 = 4294967304, which no longer fits 32 bits and must not wrap.
    EXPECT_EQ(waiting[8].value.i, 0xFFFFFFF0ll + 24);  // the base is taken unsigned
    EXPECT_STREQ(waiting[65].name, "stat11");
    EXPECT_EQ(waiting[65].value.i, 77);
    EXPECT_STREQ(waiting[68].name, "dep_released");
    EXPECT_TRUE(waiting[12].value.is_float());  // signal_limit
    s.dep_done = true;
    EXPECT_EQ(rules_values(s, 0, 0).size(), 66u);
    s.dep_done = false;
    s.phase = 1;
    EXPECT_EQ(rules_values(s, 0, 0).size(), 66u);
}

// Each case sets one field of a fresh state and compares it with a trace of one column and one
// row, so at most one value can be booked.
TEST(RulesCompare, RowComparison) {
    struct Case {
        const char* what;
        std::function<void(engine::RulesState&)> set;
        std::string column;
        std::string cell;
        // Expected booking: none, a match, or the first-mismatch text.
        enum { None, Match, Mismatch } booked;
        std::string first;
    };
    // Floats are compared by their bits, which is why -0 and 0 differ, and an integer cell is
    // first turned into a float: 1 becomes 3f800000. The two narrowed columns keep the low 16 bits
    // of the cell, so 65537 matches 1 and 65535 matches -1.
    const Case cases[] = {
        {"f32 against an integer cell", [](auto& s) { s.speed_limit = 1.5f; }, "speed_limit", "1", Case::Mismatch,
         "row 0: engine 1.5 (3fc00000) vs original 1 (3f800000)"},
        {"f32 equal to an integer cell", [](auto& s) { s.speed_limit = 2.0f; }, "speed_limit", "2", Case::Match, ""},
        {"engine int against a float cell", [](auto& s) { s.remaining_time = 5; }, "remaining_time", "x:40a00000",
         Case::None, ""},
        {"negative zero differs", [](auto& s) { s.approach_kmh = -0.0f; }, "approach_kmh", "0:00000000",
         Case::Mismatch, "row 0: engine -0 (80000000) vs original 0 (00000000)"},
        {"pass streak narrowed", [](auto& s) { s.pass_streak = 1; }, "pass_streak", "65537", Case::Match, ""},
        {"weather ticks narrowed", [](auto& s) { s.weather_ticks = -1; }, "weather_ticks", "65535", Case::Match, ""},
        {"other ints are not narrowed", [](auto& s) { s.stop_streak = 1; }, "stop_streak", "65537", Case::Mismatch,
         "row 0: engine 1 vs original 65537"},
        {"missing cell", [](auto&) {}, "clock_skew", "", Case::None, ""},
        {"departure counter outside the wait", [](auto& s) { s.dep_done = true; s.dep_counter = 4; }, "dep_counter",
         "3", Case::None, ""},
        {"departure counter in the wait", [](auto& s) { s.dep_counter = 4; }, "dep_counter", "3", Case::Mismatch,
         "row 0: engine 4 vs original 3"},
        {"cursor in address form", [](auto& s) { s.course_cursor = 2; }, "course_cursor", "4120", Case::Match, ""},
    };
    // A cell that does not read never reaches the comparison: the trace is refused.
    const auto unparsable = parse_oracle_trace("clock_skew\n1.5\n");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().message(), "row 0: column clock_skew: cannot read \"1.5\"");
    for (const auto& c : cases) {
        // A fresh state counts as being in the departure wait: the case that sets only dep_counter
        // is compared, and the one that also sets dep_done is not.
        engine::RulesState s;
        c.set(s);
        const OracleTrace t = parsed(c.column + "\n" + c.cell + "\n");
        RulesReport report;
        std::ostringstream out;
        // The course base is 4096, so cursor 2 stands for 4096 + 24 = 4120. The flag before the
        // stream asks for a printed line on each mismatch.
        compare_rules_row(t, RulesColumns(t), 0, s, 4096, 0, report, true, out);
        // A value that cannot be compared leaves no entry at all, rather than an entry with a
        // count of 0.
        if (c.booked == Case::None) {
            EXPECT_TRUE(report.stats.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(report.stats.size(), 1u) << c.what;
        EXPECT_EQ(report.stats[0].name, c.column);
        EXPECT_EQ(report.stats[0].compared, 1u);
        EXPECT_EQ(report.stats[0].mismatched, c.booked == Case::Mismatch ? 1u : 0u) << c.what;
        EXPECT_EQ(report.stats[0].first.value_or(""), c.first) << c.what;
        // substr(6) cuts off "row 0:" and keeps the space after it, so that the column name can be
        // put between the row and the text.
        const std::string line = c.first.empty() ? "" : "row 0: " + c.column + c.first.substr(6) + "\n";
        EXPECT_EQ(out.str(), line) << c.what;
    }
}

TEST(RulesCompare, RowWithoutTick) {
    struct Case {
        std::string text;
        std::vector<bool> skipped;
    };
    // Where game_flags is logged it decides alone: 5 contains bit 4 and is skipped, while the
    // repeated tick 1 in the second row is not. Without it a row is skipped when its global_tick
    // cell equals that of the row before, two empty cells included. With neither column no row is
    // skipped.
    const Case cases[] = {
        {"game_flags,global_tick\n4,1\n0,1\n5,2\nx:4,3\n", {true, false, true, false}},
        {"global_tick\n7\n7\n8\n\n", {false, true, false}},
        {"global_tick,a\n,1\n,2\nx:3f800000,3\nx:3f800000,4\n5,5\n", {false, true, false, true, false}},
        {"a\n1\n1\n", {false, false}},
    };
    for (const auto& c : cases) {
        const OracleTrace t = parsed(c.text);
        std::vector<bool> got;
        for (std::size_t r = 0; r < t.row_count(); ++r) got.push_back(row_without_tick(t, r));
        EXPECT_EQ(got, c.skipped) << c.text;
    }
}

TEST(RulesCompare, PrintedReport) {
    RulesReport report;
    report.stretches = 2;
    report.ticks = 345;
    // book takes a callable that makes the text. The matches below pass "never", a word that would
    // show up in the report if a match's text were used.
    const auto text = [](const char* t) { return [t] { return std::string(t); }; };
    report.book("remaining_time", true, text("never"));
    report.book("pending_time", false, text("row 7: engine 1 vs original 2"));
    report.book("pending_time", false, text("row 8: later"));
    report.book("pending_time", true, text("never"));
    report.book_phase("row 9: pre-departure wait engine true, original 0x200");
    report.book("result.stop_count", true, text("never"));
    report.book("result.stop_count", true, text("never"));
    report.book("result.stop_count", true, text("never"));
    report.book("a_rather_long_column_name_here", false, text("row 1: x"));
    report.add_gap("speed not logged");
    report.add_gap("track_class_ahead not logged: never in a tunnel");
    report.add_gap("speed not logged");
    std::ostringstream out;
    report.print(out);
    // The 4 mismatches are 2 of pending_time, 1 of phase and 1 of the long column. Differing
    // columns keep the order of their first booking and show only their first text, exact ones
    // share a line with a count when above 1, and a repeated gap is printed once.
    EXPECT_EQ(out.str(),
              "rules: 2 stretches, 345 ticks, 4 mismatching values\n"
              "  pending_time               2 / 3       differ; first: row 7: engine 1 vs original 2\n"
              "  phase                      1 / 1       differ; first: row 9: pre-departure wait engine true, original 0x200\n"
              "  a_rather_long_column_name_here       1 / 1       differ; first: row 1: x\n"
              "  exact: remaining_time result.stop_count(3)\n"
              "  gap: speed not logged\n"
              "  gap: track_class_ahead not logged: never in a tunnel\n");

    // An empty report still prints its first line and an exact line with no names after it.
    RulesReport empty;
    std::ostringstream none;
    empty.print(none);
    EXPECT_EQ(none.str(), "rules: 0 stretches, 0 ticks, 0 mismatching values\n  exact: \n");
}

}  // namespace
}  // namespace vantrel::tools::trace
