// The oracle trace reader on small texts written in the tests.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "trace/oracle_trace.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/oracle_csv.hpp"

namespace vantrel::tools::trace {
namespace {

using Kind = TraceValue::Kind;

TraceValue I(std::int64_t v) { return TraceValue::make_int(v); }
// Takes the raw 32 bits, so an expected float is given exactly as the trace writes it:
// F(0x3f800000) is 1.0f.
TraceValue F(std::uint32_t bits) { return TraceValue::make_float(std::bit_cast<float>(bits)); }
const TraceValue M = TraceValue::missing();

// The check here does not stop the test: after a parse failure the caller goes on with an empty
// trace and may report more failures. Texts that are meant to be refused go to parse_oracle_trace
// directly.
OracleTrace parsed(std::string_view text) {
    auto t = parse_oracle_trace(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t ? std::move(*t) : OracleTrace{};
}

TEST(OracleTrace, CellSyntax) {
    struct Case {
        std::string cell;
        TraceValue value;
    };
    // Without a colon a cell is a signed decimal integer in the int64 range; with one colon, the
    // hex digits after it are the float's bits. The text before the colon is not checked, so
    // "x:3F000000" reads as 0.5. Leading zeros are fine, but the value must fit 32 bits: 100000000
    // hex is 2^32, one too many. What does not read comes back as Missing.
    const Case cases[] = {
        {"42", I(42)},
        {"-7", I(-7)},
        {"+7", I(7)},
        {"0.5:3f000000", F(0x3f000000)},
        {"x:3F000000", F(0x3f000000)},
        {"7:+ff", F(0xff)},
        {"q:000000003f800000", F(0x3f800000)},
        {"0.5", M},
        {"", M},
        {" 5", M},
        {"5:", M},
        {"1:-1", M},
        {"1:2:3", M},
        {"1:100000000", M},
        {"9223372036854775807", I(9223372036854775807LL)},
        {"-9223372036854775808", I(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", M},
        {"-9223372036854775809", M},
        {"+", M},
        {"-", M},
        {"1e3", M},
    };
    for (const auto& c : cases) EXPECT_EQ(TraceValue::parse(c.cell), c.value) << c.cell;
}

TEST(OracleTrace, DebugTexts) {
    EXPECT_EQ(debug_text(I(3)), "Int(3)");
    EXPECT_EQ(debug_text(TraceValue::make_float(1.0f)), "Float(1.0)");
    EXPECT_EQ(debug_text(TraceValue::make_float(0.5f)), "Float(0.5)");
    EXPECT_EQ(debug_text(M), "Missing");
}

// Rows as the reader numbers them: the cells of column "a" of every row.
std::vector<TraceValue> column_a(const OracleTrace& t) {
    std::vector<TraceValue> out;
    // Goes through value() for each row, so a cell that is missing still holds its place as M, and
    // comparing the vectors checks the row count too.
    for (std::size_t r = 0; r < t.row_count(); ++r) out.push_back(t.value(r, "a"));
    return out;
}

TEST(OracleTrace, LineEnds) {
    struct Case {
        std::string text;
        std::vector<TraceValue> a;
    };
    // Both kinds of line end give the same rows, and the last line may lack one. A blank line
    // makes no row, while ",2" makes a row whose first cell is Missing. A header alone is a valid
    // trace with no rows.
    const Case cases[] = {
        {"a,b\n1,2\n3,4\n", {I(1), I(3)}},
        {"a,b\r\n1,2\r\n3,4\r\n", {I(1), I(3)}},
        {"a,b\n1,2\n3,4", {I(1), I(3)}},
        {"a,b\n1,2\n\n3,4\n", {I(1), I(3)}},
        {"a,b\r\n1,2\r\n\r\n3,4", {I(1), I(3)}},
        {"a,b\n", {}},
        {"a,b", {}},
        {"a,b\n,2\n", {M}},
    };
    for (const auto& c : cases) EXPECT_EQ(column_a(parsed(c.text)), c.a) << c.text;
    // A carriage return not before a line feed stays in the cell, which then does not read: a
    // damaged cell is refused, never taken for one the capture left empty.
    const auto cr = parse_oracle_trace("a\n1\r");
    ASSERT_FALSE(cr);
    EXPECT_EQ(cr.error().message(), "row 0: column a: cannot read \"1\r\"");

    // A lone line end still counts as a header line, with one column whose name is empty.
    const OracleTrace only_ends = parsed("\r\n");
    EXPECT_EQ(only_ends.header.size(), 1u);
    EXPECT_TRUE(only_ends.has_column(""));
    EXPECT_EQ(only_ends.row_count(), 0u);
    EXPECT_EQ(parse_oracle_trace("").error().message(), "empty trace");
}

TEST(OracleTrace, CellsByRowAndName) {
    // The header has four positions. Row 0 fills three, so "a" reads position 2, which holds 3,
    // and "c" at position 3 has no cell.
    const OracleTrace t = parsed("a,b,a,c\n1,2,3\n4,5,6,7,8\n");
    // A repeated name is its last position.
    EXPECT_EQ(t.value(0, "a"), I(3));
    EXPECT_EQ(t.value(0, "c"), M);  // short row
    EXPECT_EQ(t.value(1, "c"), I(7));
    EXPECT_EQ(t.value(2, "a"), M);  // past the last row
    EXPECT_EQ(t.value(0, "zz"), M);
    EXPECT_EQ(t.cells_in_row(1), 4u);  // the fifth cell is not kept
}

TEST(OracleTrace, TypedReads) {
    const OracleTrace t = parsed("x,big,global_tick\nv:3f800000,16777217,0\n1,2,v:3f800000\n");
    // A float cell is not converted for an integer read: it gives the same error as a column that
    // does not exist.
    EXPECT_EQ(t.int_value(0, "x").error().message(), "row 0: column x missing");
    EXPECT_EQ(t.int_value(0, "nope").error().message(), "row 0: column nope missing");
    EXPECT_EQ(*t.float_value(0, "x"), 1.0f);
    // An integer cell does convert to float, with rounding: 16777217 is 2^24 + 1, which a float
    // cannot hold, so it becomes 16777216.
    EXPECT_EQ(*t.float_value(0, "big"), 16777216.0f);
    EXPECT_EQ(t.float_value(5, "x").error().message(), "row 5: column x missing");
    // The tick before 0 wraps round as an unsigned 32-bit number. In row 1 the tick cell is a
    // float, so there is no answer.
    EXPECT_EQ(t.global_tick_before(0), std::optional<std::uint32_t>(0xFFFFFFFFu));
    EXPECT_EQ(t.global_tick_before(1), std::nullopt);
    EXPECT_EQ(*t.int_value(1, "big"), 2);
}

TEST(OracleTrace, WideIntegersKeepTheirValue) {
    // Values just outside 32 bits show any narrowing: 4294967296 would turn into 0, and
    // -2147483649 into 2147483647.
    const OracleTrace t = parsed("a\n-9223372036854775808\n4294967296\n-2147483649\n2147483647\n");
    EXPECT_EQ(column_a(t), (std::vector<TraceValue>{I(std::numeric_limits<std::int64_t>::min()),
                                                    I(4294967296LL), I(-2147483649LL), I(2147483647)}));
}

TEST(OracleTrace, UnreadableFileNamesThePathAsTyped) {
    testkit::TempDir dir;
    const std::string missing = (dir / "no_such.csv").string();
    const auto r = read_oracle_trace(missing);
    ASSERT_FALSE(r);
    // The message is the path alone; the reason it could not be read is kept as a separate cause.
    EXPECT_EQ(r.error().message(), missing);
    EXPECT_EQ(r.error().cause_count(), 1u);

    const auto bad = dir / "bad.csv";
    // The byte 0xFF never occurs in valid UTF-8, so the file opens but its content is refused.
    testkit::write_file(bad, testkit::Bytes{'a', '\n', 0xFF, '\n'});
    const auto b = read_oracle_trace(bad.string());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().short_form(), bad.string() + ": stream did not contain valid UTF-8");

    const auto empty = dir / "empty.csv";
    testkit::write_file(empty, {});
    EXPECT_EQ(read_oracle_trace(empty.string()).error().short_form(), empty.string() + ": empty trace");
}

TEST(OracleTrace, NotchLagDecisions) {
    // phase_flags, power_notch, t_last_power per row, then the brake pair: whether the logged
    // last notch follows the row before.
    struct Row {
        std::int64_t flags, power, last_power, brake, last_brake;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        bool lags;
    };
    // Equals 512, the value written out in the last check of this test.
    constexpr std::int64_t D = 0x200;
    // A pair decides when a notch changes and its logged last value matches one of the two rows.
    // In the third case power goes 1 to 2 with last 7, which matches neither, so brake decides: 3
    // to 4 with last 3, the row before. In the final case rows 0 and 1 settle on no lag, though
    // rows 1 and 2 alone would say the opposite.
    const Case cases[] = {
        {"power changes, last equals the row before", {{D, 1, 0, 0, 0}, {D, 2, 1, 0, 0}}, true},
        {"power changes, last equals the same row", {{D, 1, 0, 0, 0}, {D, 2, 2, 0, 0}}, false},
        {"power undecided, brake decides", {{D, 1, 0, 3, 0}, {D, 2, 7, 4, 3}}, true},
        {"no change anywhere", {{D, 1, 1, 3, 3}, {D, 1, 1, 3, 3}}, false},
        {"change outside driving rows", {{0, 1, 0, 0, 0}, {D, 2, 1, 0, 0}}, false},
        {"first deciding pair wins", {{D, 1, 0, 0, 0}, {D, 2, 2, 0, 0}, {D, 3, 2, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh table, and its text goes back through the parser, so the decision
        // is made on cells as read from a trace.
        testkit::OracleCsv csv({"phase_flags", "power_notch", "t_last_power", "brake_notch", "t_last_brake"});
        for (const Row& r : c.rows) {
            const auto n = csv.add_row();
            csv.set(n, "phase_flags", r.flags).set(n, "power_notch", r.power).set(n, "t_last_power", r.last_power);
            csv.set(n, "brake_notch", r.brake).set(n, "t_last_brake", r.last_brake);
        }
        EXPECT_EQ(last_notch_lags(parsed(csv.text())), c.lags) << c.what;
    }
    // Power changes here, but there is no t_last_power column to compare with, so the answer is
    // false.
    EXPECT_FALSE(last_notch_lags(parsed("phase_flags,power_notch\n512,1\n512,2\n")));
}

TEST(OracleTrace, RetainedStatsAreTheLoggedColumnsAndPhase) {
    std::vector<ColumnStat> stats;
    // Every stat is recorded as a mismatch so that it holds a text of its own, which shows later
    // that the kept entries still have their content.
    for (const char* name : {"speed", "phase", "obstacle_scene", "odometer", "phase_flags"})
        record_stat(stats, name, false, [&] { return std::string("first of ") + name; });
    // The header alone decides what stays. "phase" is kept without being logged, and the order is
    // that of recording, not of the header: speed comes before phase_flags.
    retain_logged_stats(stats, parsed("phase_flags,speed\n"));
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].name, "speed");
    EXPECT_EQ(stats[1].name, "phase");
    EXPECT_EQ(stats[2].name, "phase_flags");
    EXPECT_EQ(stats[1].first, "first of phase");
}

TEST(OracleTrace, StatKeepsItsFirstMismatch) {
    std::vector<ColumnStat> stats;
    int made = 0;
    // Counts its own calls, so the test can tell whether a text was built and not just whether it
    // was stored.
    const auto text = [&] { return "text " + std::to_string(++made); };
    record_stat(stats, "a", true, text);
    record_stat(stats, "a", false, text);
    record_stat(stats, "a", false, text);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].compared, 3u);
    EXPECT_EQ(stats[0].mismatched, 2u);
    EXPECT_EQ(stats[0].first, "text 1");
    // Three comparisons, two of them mismatches, built one text: the callback runs only for the
    // first mismatch, so callers may pass one that is costly.
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace vantrel::tools::trace
