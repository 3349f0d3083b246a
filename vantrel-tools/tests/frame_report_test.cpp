/*
 * Builds small frame traces as tab-separated text, runs the report over them in this process and
 * compares the printed tables or the long-form error with exact text. Column names are cut out of
 * perf::trace_header, so the made-up traces follow the header the recorder's library declares. A
 * typical test goes from rows through trace_text and write_trace to a file in a temporary folder,
 * hands the path to report, and picks lines out of the result with lines_starting. Two tests leave
 * that path: one calls time_stats directly, the other lets the real recorder write the file in a
 * child process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame_report/frame_report.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::tools::frame_report {
namespace {

using Row = std::map<std::string, std::string>;

// The writer's own header, less the columns named in `drop`.
std::vector<std::string> header_without(std::initializer_list<std::string_view> drop = {}) {
    std::vector<std::string> names;
    std::string_view rest = perf::trace_header;
    for (;;) {
        const auto tab = rest.find('\t');
        // At the last column `tab` is npos, and substr then takes all that is left. The name is
        // stored before the loop ends, so the last column is not lost.
        const std::string name(rest.substr(0, tab));
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) names.push_back(name);
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    return names;
}

// One line per row under the header; a column a row leaves out is "0", its screen "title" and
// its canvas "640x480".
std::string trace_text(const std::vector<std::string>& header, const std::vector<Row>& rows) {
    std::string text;
    for (std::size_t i = 0; i < header.size(); ++i) text += (i ? "\t" : "") + header[i];
    text += "\n";
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < header.size(); ++i) {
            // The header decides what is written. A key the header lacks is never looked up, so a
            // row may set a column that header_without dropped and its value simply does not reach
            // the file.
            auto it = row.find(header[i]);
            std::string v = it != row.end() ? it->second
                            : header[i] == "screen" ? "title"
                            : header[i] == "canvas" ? "640x480"
                                                    : "0";
            text += (i ? "\t" : "") + v;
        }
        text += "\n";
    }
    return text;
}

// Three rows the report drops, for traces whose first frames matter.
std::vector<Row> with_start(std::vector<Row> rows) {
    // The values are chosen to show if a dropped row were counted after all: 999 ms would become
    // the maximum, and "boot" would add a screen of its own to the tables.
    std::vector<Row> all(3, Row{{"interval_ms", "999"}, {"screen", "boot"}});
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

// What one run left behind. `out` is filled on failure too, which lets tests check that a failed
// run printed nothing; `error` is empty on success.
struct Outcome {
    bool ok;
    std::string out;
    std::string error;  // long form
};

// `words` are the command-line arguments without the program's name. No process is started, so a
// failure comes back as a value and not as an exit status.
Outcome report(const std::vector<std::string>& words) {
    std::ostringstream out;
    auto r = run_frame_report(words, out);
    return {r.has_value(), out.str(), r ? "" : r.error().long_form()};
}

std::string read_text(const std::filesystem::path& path) {
    const auto bytes = testkit::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Returns the path as text because the same string is needed three times: as an argument, in the
// report's heading and at the front of an error.
std::string write_trace(const testkit::TempDir& dir, std::string_view name, const std::string& text) {
    const auto path = dir / name;
    testkit::write_file(path, testkit::ascii(text));
    return path_text(path);
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
    // The prefix must stand at the very start of a line. "| (all) |" occurs once in each of the
    // report's two tables, so callers take at(0) for the table by screen and at(1) for the table
    // of phases; at() throws when the line is absent instead of reading past the end.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

// The 16.7 ms frame is 2.004 periods of 8.333 ms and counts as two; the 40 ms one is 4.8 and
// counts as five. The first frame is exactly one period and misses none.
TEST(FrameReport, AlternatingScreensMatchTheGoldenReport) {
    // Two screens taking turns, the second changing canvas; at 120 Hz a 25 ms frame is three
    // periods (two missed) and a 4 ms one is one.
    const std::vector<Row> rows = with_start({
        {{"interval_ms", "8.333"}, {"tick", "1.5"}, {"render", "2"}, {"present", "5"}, {"ticks", "1"},
         {"composes", "1"}, {"full_composes", "1"}, {"upload2d_kb", "300"}},
        {{"interval_ms", "25"}, {"screen", "drive"}, {"canvas", "800x600"}, {"compose", "3.25"},
         {"build3d", "1"}, {"acquire", "7"}, {"movie", "0.5"}, {"ticks", "3"}, {"composes", "2"},
         {"upload2d_kb", "1200.9"}},
        {{"interval_ms", "4"}, {"tick", "0.5"}, {"upload2d", "0.25"}, {"ticks", "1"}},
        {{"interval_ms", "16.7"}, {"screen", "drive"}, {"canvas", "1024x768"}, {"upload3d", "2"},
         {"ticks", "2"}, {"composes", "1"}, {"full_composes", "1"}, {"upload2d_kb", "10"}},
        {{"interval_ms", "40"}, {"tick", "9"}, {"ticks", "5"}},
    });
    testkit::TempDir dir;
    const std::string path = write_trace(dir, "a.tsv", trace_text(header_without(), rows));
    const Outcome r = report({path});
    ASSERT_TRUE(r.ok) << r.error;
    std::string golden = read_text(std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel-tools" /
                                   "tests" / "golden" / "frame_report_screens.md");
    const std::string placeholder = "{path}";
    // The temporary path differs from run to run, so the golden file holds a placeholder. Only its
    // first occurrence is replaced, and a golden file without it makes replace throw, as find then
    // returns npos.
    golden.replace(golden.find(placeholder), placeholder.size(), path);
    EXPECT_EQ(r.out, golden);
}

TEST(FrameReport, MissingOptionalColumnsReadAsZeroOrAsComposes) {
    const std::vector<Row> rows = with_start({
        {{"interval_ms", "8"}, {"acquire", "4"}, {"composes", "3"}, {"full_composes", "1"}},
        {{"interval_ms", "8"}, {"acquire", "4"}, {"composes", "4"}, {"full_composes", "1"}},
    });
    testkit::TempDir dir;
    // The rows above still set acquire to 4 and full_composes to 1, but neither column is in this
    // header. Composes average (3 + 4) / 2 = 3.50, and the same 3.50 must stand in for the full
    // composes, not 1.00.
    const std::string path =
        write_trace(dir, "t.tsv", trace_text(header_without({"acquire", "full_composes"}), rows));
    const Outcome r = report({path});
    ASSERT_TRUE(r.ok) << r.error;
    const std::string zero9 = [] {
        std::string s;
        for (int i = 0; i < 9; ++i) s += " 0.00 / 0.00 / 0.00 |";
        return s;
    }();
    // The phases stay nine columns; the absent acquire is 0; full composes are the composes.
    EXPECT_EQ(lines_starting(r.out, "| (all) |").at(1), "| (all) |" + zero9 + " 0.00 | 3.50 | 3.50 | 0 |");
    EXPECT_NE(r.out.find("| acquire |"), std::string::npos);
}

TEST(FrameReport, ThreeRowsOrFewerGiveOnlyEmptyAllRows) {
    std::string zero9;
    for (int i = 0; i < 9; ++i) zero9 += " 0.00 / 0.00 / 0.00 |";
    // No row at all, fewer rows than are dropped, and exactly as many as are dropped: none leaves
    // a frame, and the averages must come out as 0.00 without a division by zero showing up as
    // NaN.
    for (std::size_t n : {0u, 1u, 3u}) {
        testkit::TempDir dir;
        const std::string path = write_trace(
            dir, "t.tsv", trace_text(header_without(), std::vector<Row>(n, Row{{"interval_ms", "8"}})));
        const Outcome r = report({"--hz", "60", path});
        ASSERT_TRUE(r.ok) << r.error;
        // The leading line end ties the count to the start of its line, so that "10 frames" could
        // not pass for "0 frames".
        EXPECT_NE(r.out.find("\n0 frames at 60 Hz (period 16.67 ms)."), std::string::npos) << n;
        EXPECT_EQ(lines_starting(r.out, "| ").size(), 4u) << n;  // two titles, two (all) rows
        EXPECT_EQ(lines_starting(r.out, "| (all) |"),
                  (std::vector<std::string>{
                      "| (all) |  | 0 | 0.00 | 0.00 | 0.00 | 0.00 | 0 | 0.0 | 0/0/0/0 | 0.00 | 0.00 | 0.00 |",
                      "| (all) |" + zero9 + " 0.00 | 0.00 | 0.00 | 0 |"}))
            << n;
    }
}

TEST(FrameReport, RateSetsHeadingAndPeriods) {
    struct Case {
        std::string rate;
        std::string heading;
        // The end of the first table's (all) cells up to the frames by length: missed periods, the
        // share of frames that missed any, then frames of one, two and three periods and a last
        // group.
        std::string periods;  // of the 25 ms and 4 ms frames
    };
    // At 120 Hz 25 ms is exactly three periods, so two are missed by one frame of two, 50.0
    // percent. At 59.94 Hz it is 25 / 16.683 = 1.4985 periods, which rounds to one, so nothing is
    // missed. The heading shows the parsed number, so 1e2 reads as 100.
    const Case cases[] = {
        {"120", "2 frames at 120 Hz (period 8.33 ms).", "| 2 | 50.0 | 1/0/1/0 |"},
        {"59.94", "2 frames at 59.94 Hz (period 16.68 ms).", "| 0 | 0.0 | 2/0/0/0 |"},
        // 25 ms is two and a half periods, which rounds away from zero.
        {"1e2", "2 frames at 100 Hz (period 10.00 ms).", "| 2 | 50.0 | 1/0/1/0 |"},
    };
    testkit::TempDir dir;
    const std::string path = write_trace(
        dir, "t.tsv",
        trace_text(header_without(), with_start({{{"interval_ms", "25"}}, {{"interval_ms", "4"}}})));
    for (const Case& c : cases) {
        // The rate is given twice, before and after the path: the later one wins, and an option
        // may follow a file name. Were the 7 used, no heading would match.
        const Outcome r = report({"--hz", "7", path, "--hz", c.rate});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NE(r.out.find(c.heading), std::string::npos) << c.rate;
        EXPECT_NE(lines_starting(r.out, "| (all) |").at(0).find(c.periods), std::string::npos)
            << c.rate << "\n" << r.out;
    }
}

TEST(FrameReport, TimeStatsSortInTotalOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> values;
        double avg, p50, p99, max;
    };
    // Percentiles are picked from the sorted values, not interpolated: of 1 and 3 the p50 is 3, of
    // 1, 2, 3 it is 2. In the total order a negative NaN sorts before every number and a positive
    // one after, so the NaN is the maximum in one case and leaves 5 as the maximum in the other.
    // The average becomes NaN in both.
    const Case cases[] = {
        {{}, 0, 0, 0, 0},
        {{3.0, 1.0}, 2.0, 3.0, 3.0, 3.0},
        {{2.0, 1.0, 3.0}, 2.0, 2.0, 3.0, 3.0},
        {{0.0, -0.0}, 0.0, 0.0, 0.0, 0.0},
        {{nan, 1.0, -inf}, nan, 1.0, nan, nan},
        {{-nan, 5.0, 1.0}, nan, 1.0, 5.0, 5.0},
    };
    for (const Case& c : cases) {
        const TimeStats s = time_stats(c.values);
        // Plain == would fail on NaN, which is unequal to itself, and would let −0 pass for +0.
        // The sign of a NaN is not compared.
        const auto same = [](double a, double b) {
            return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
        };
        EXPECT_TRUE(same(s.avg, c.avg)) << s.avg;
        EXPECT_TRUE(same(s.p50, c.p50)) << s.p50;
        EXPECT_TRUE(same(s.p99, c.p99)) << s.p99;
        EXPECT_TRUE(same(s.max, c.max)) << s.max;
    }
    // −0 sorts before +0: the two-value p50 is the larger, +0.
    EXPECT_FALSE(std::signbit(time_stats({0.0, -0.0}).p50));
}

TEST(FrameReport, SeveralFilesPrintInOrderOrNotAtAll) {
    testkit::TempDir dir;
    // Both files get the same text, so only the headings can tell which report came first.
    const std::string text = trace_text(header_without(), with_start({{{"interval_ms", "16"}}}));
    const std::string a = write_trace(dir, "a.tsv", text);
    const std::string b = write_trace(dir, "b.tsv", text);
    const Outcome both = report({"--hz", "60", a, b});
    ASSERT_TRUE(both.ok) << both.error;
    const auto headings = lines_starting(both.out, "### ");
    EXPECT_EQ(headings, (std::vector<std::string>{"### " + a, "### " + b}));

    std::filesystem::remove(dir / "b.tsv");
    // The first file is still good and would come out first. The empty output shows that nothing
    // is printed until every file has been read.
    const Outcome missing = report({"--hz", "60", a, b});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.out, "");
    // Only the start of the error is compared, since the wording of the cause is left open here.
    EXPECT_TRUE(missing.error.starts_with(b + "\n\nCaused by:\n    ")) << missing.error;
}

TEST(FrameReport, Failures) {
    testkit::TempDir dir;
    const auto header = header_without();
    std::string short_then_bad = trace_text(header, {Row{}, Row{}, Row{}, Row{}});
    short_then_bad += "frame\tonly\n";  // line 6: short, skipped, still counted
    // trace_text puts a header before its rows. Cutting the header's length and one line end
    // leaves the row alone, which works because header_without() with nothing dropped joins back
    // into the very same header.
    short_then_bad += trace_text(header, {Row{{"tick", "1,5"}}}).substr(perf::trace_header.size() + 1);
    const std::string bad = write_trace(dir, "bad.tsv", short_then_bad);
    const std::string no_ticks =
        write_trace(dir, "noticks.tsv", trace_text(header_without({"ticks"}), {Row{}}));
    // Two needed columns are absent, and the error is to name interval_ms. The trace has no rows
    // either, so the columns must be checked even when there is nothing to read from them.
    const std::string no_interval =
        write_trace(dir, "nointerval.tsv", trace_text(header_without({"interval_ms", "ticks"}), {}));
    const std::string empty = write_trace(dir, "empty.tsv", "");
    // A NaN parses as a number but is a damaged cell, which every statistic would take in.
    const std::string nan = write_trace(
        dir, "nan.tsv", trace_text(header, {Row{}, Row{{"tick", "nan"}}}));
    // The byte 0xe9 opens a three-byte sequence in UTF-8, so a line end right after it is invalid.
    const std::string latin1 = write_trace(dir, "latin1.tsv", std::string(perf::trace_header) + "\xe9\n");
    // A header without rows is a valid trace, unlike a file of no bytes, so in the cases below the
    // error can only come from the other words.
    const std::string good = write_trace(dir, "good.tsv", trace_text(header, {}));
    const std::string usage = "usage: frame-report [--hz <refresh rate>] <trace.tsv>...";
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{}, usage},
        {{"--hz", "60"}, usage},
        {{good, "--hz"}, "--hz needs a rate"},
        {{"--hz", "sixty", good}, "invalid float literal"},
        {{"--hz", "", good}, "cannot parse float from empty string"},
        {{"--hz", "0", good}, "--hz needs a positive finite refresh rate, not 0"},
        {{"--hz", "-60", good}, "--hz needs a positive finite refresh rate, not -60"},
        {{"--hz", "inf", good}, "--hz needs a positive finite refresh rate, not inf"},
        {{"--hz", "nan", good}, "--hz needs a positive finite refresh rate, not NaN"},
        {{good, bad}, bad + "\n\nCaused by:\n    0: line 7: column 3\n    1: invalid float literal"},
        {{no_ticks}, no_ticks + "\n\nCaused by:\n    trace has no column ticks"},
        {{no_interval}, no_interval + "\n\nCaused by:\n    trace has no column interval_ms"},
        {{empty}, empty + "\n\nCaused by:\n    empty trace"},
        {{nan}, nan + "\n\nCaused by:\n    line 3: column 3: nan is not a finite number"},
        {{latin1}, latin1 + "\n\nCaused by:\n    stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        const Outcome r = report(c.words);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(FrameReport, LineEndsAndShortLines) {
    // CRLF lines, a short line skipped, extra fields ignored, no final line end.
    const auto header = header_without();
    std::string text;
    for (std::size_t i = 0; i < header.size(); ++i) text += (i ? "\t" : "") + header[i];
    text += "\r\n";
    std::string row;
    for (std::size_t i = 0; i < header.size(); ++i)
        row += (i ? "\t" : "") + std::string(header[i] == "interval_ms" ? "16" : header[i] == "screen" ? "s" : "1");
    for (int i = 0; i < 3; ++i) text += row + "\r\n";
    // After the three dropped rows come a blank line, too short to count, a row with one field too
    // many, and a row that ends with the file. The last two are the two frames expected, at the
    // default 120 Hz.
    text += "\r\n" + row + "\textra\r\n" + row;
    testkit::TempDir dir;
    const Outcome r = report({write_trace(dir, "t.tsv", text)});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.out.find("\n2 frames at 120 Hz"), std::string::npos) << r.out;
    EXPECT_EQ(lines_starting(r.out, "| s | 1 | 2 | 16.00 |").size(), 1u) << r.out;
}

// The render library's recorder writes the trace in a process of its own (it starts once per
// process); the report of that file is checked here.
TEST(FrameReport, ReadsATraceTheRecorderWrote) {
    // The child runs this test again from its start: it finds the parent's file name in the
    // environment instead of making a folder of its own.
    testkit::TempDir dir;
    const char* given = std::getenv("VANTREL_TEST_FRAME_TRACE");
    if (given == nullptr) testkit::set_env("VANTREL_TEST_FRAME_TRACE", path_text(dir / "frames.tsv"));
    const auto file = path_from_text(std::getenv("VANTREL_TEST_FRAME_TRACE"));
    // In this style the child starts the program afresh instead of going on from a fork, so the
    // recorder is untouched there whatever ran before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through _Exit, which runs no destructors or exit handlers, so the flush
    // before it is what gets buffered lines into the file. `ms` is static so that the clock's
    // lambda can read it without a capture.
    EXPECT_EXIT(
        {
            static std::int64_t ms = 0;
            perf::set_clock([] { return perf::Instant(std::chrono::milliseconds(ms)); });
            testkit::set_env("VANTREL_FRAME_TRACE", path_text(file));
            perf::init();
            for (int i = 0; i < 6; ++i) {
                // Each frame lasts 5 + 2 + 1 = 8 ms by the fake clock, and only the 2 ms between
                // begin and end belong to the tick phase.
                ms += 5;
                const bool tick = perf::begin(perf::Phase::Tick);
                ms += 2;
                perf::end(tick);
                perf::count(perf::Counter::Composes, 2);
                ms += 1;
                // Even frames are "title" and odd ones "menu". The report drops frames 0, 1 and 2,
                // which leaves menu with frames 3 and 5 and title with frame 4.
                perf::end_frame(i % 2 ? "menu" : "title", 320, 240);
            }
            perf::flush();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Were the variable left set, a repeated run in this process would take itself for the child
    // and use a path in a folder already gone.
    testkit::unset_env("VANTREL_TEST_FRAME_TRACE");
    const Outcome r = report({path_text(file)});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(lines_starting(r.out, "| menu |").at(0),
              "| menu | 320x240 | 2 | 8.00 | 8.00 | 8.00 | 8.00 | 0 | 0.0 | 2/0/0/0 | 2.00 | 2.00 | 2.00 |");
    EXPECT_EQ(lines_starting(r.out, "| (all) |").at(1).substr(0, 30), "| (all) | 2.00 / 2.00 / 2.00 |");
    // Only Composes was counted, two a frame. The full composes column is present in this trace,
    // so it reads 0.00 and does not fall back to the composes.
    EXPECT_NE(lines_starting(r.out, "| (all) |").at(1).find(" 0.00 | 2.00 | 0.00 | 0 |"), std::string::npos);
    EXPECT_EQ(lines_starting(r.out, "| title |").size(), 2u);
}

}  // namespace
}  // namespace vantrel::tools::frame_report
