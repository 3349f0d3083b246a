// The game's sound log: its reader, and its commands laid onto trace rows by drive tick and
// by global tick.

#include <gtest/gtest.h>

#include <sstream>

#include "sound_fixtures.hpp"
#include "trace/sound/sound_log.hpp"

namespace vantrel::tools {
namespace {

using trace::LoggedCommand;
using trace::SoundCommandKind;
using trace::SoundLogLine;

LoggedCommand cmd(SoundCommandKind k, std::uint16_t id, std::int16_t value = 0, bool queued = false) {
    return LoggedCommand{queued, k, id, value};
}
LoggedCommand queued(SoundCommandKind k, std::uint16_t id) { return cmd(k, id, 0, true); }

TEST(SoundLogParse, Fields) {
    using K = SoundCommandKind;
    struct Case {
        std::string text;
        std::vector<SoundLogLine> want;
    };
    const Case cases[] = {
        {"", {}},
        {"5 7 qP1a\n", {{5, 7, {queued(K::Play, 0x1a)}}}},
        {"5 7 q P1a", {{5, 7, {cmd(K::Play, 0x1a)}}}},
        {"5 7 H U x hP1 qH", {{5, 7, {}}}},
        {"1 2 X Xjunk qX", {{1, 2, {cmd(K::StopAll, 0), cmd(K::StopAll, 0), queued(K::StopAll, 0)}}}},
        {"1 2 S1a=-5 V1A=+127 R+ff qRffff",
         {{1, 2, {cmd(K::SetPitch, 0x1a, -5), cmd(K::SetVolume, 0x1a, 127), cmd(K::Release, 0xff),
                  queued(K::Release, 0xffff)}}}},
        {"+1 +2 S0=32767 V0=-32768", {{1, 2, {cmd(K::SetPitch, 0, 32767), cmd(K::SetVolume, 0, -32768)}}}},
        {"1 1\r\n2 2", {{1, 1, {}}, {2, 2, {}}}},
        {"  1\t2  \n", {{1, 2, {}}}},
        // Any Unicode white space separates: no-break space, ideographic space, em space.
        {"1\u00a02\u3000P1a\u2003X", {{1, 2, {cmd(K::Play, 0x1a), cmd(K::StopAll, 0)}}}},
        {"18446744073709551615 0", {{18446744073709551615ull, 0, {}}}},
    };
    for (const Case& c : cases) {
        const auto got = trace::parse_sound_log(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().short_form();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(SoundLogParse, Errors) {
    struct Case {
        std::string text;
        std::string error;  // short form: the message and its causes
    };
    const Case cases[] = {
        {"1 1\n2 2\n3 3 S1a\n", "log line 3: S1a"},
        {"1 1 qV7", "log line 1: V7"},
        {"1 1 S1a=", "cannot parse integer from empty string"},
        {"1 1 S=3", "cannot parse integer from empty string"},
        {"1 1 P", "cannot parse integer from empty string"},
        {"1 1 qR", "cannot parse integer from empty string"},
        {"1 1 P10000", "number too large to fit in target type"},
        {"1 1 Pg", "invalid digit found in string"},
        {"1 1 P-1", "invalid digit found in string"},
        {"1 1 S1=40000", "number too large to fit in target type"},
        {"1 1 S1=-40000", "number too small to fit in target type"},
        {"1 1\n\n2 2\n", "log line 2: no tick numbers"},
        {"1 1\n5\n", "log line 2: no tick numbers"},
        {"1 1\n\r\n", "log line 2: no tick numbers"},
        {"1 1\n \n", "log line 2: no tick numbers"},
        {"1 x P1", "log line 1: invalid digit found in string"},
        {"1 1\n-1 2", "log line 2: invalid digit found in string"},
        {"1 18446744073709551616", "log line 1: number too large to fit in target type"},
        // The command is read before the ticks, and its error names no line.
        {"x y Pz", "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        const auto got = trace::parse_sound_log(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().short_form(), c.error) << c.text;
    }
}

TEST(SoundLogByDriveTick, TicksCountFromThePreDepartureRow) {
    // Setup on row 3: the replay starts at row 1; row 4 has no tick.
    std::vector<test::VoiceRow> rows(6);
    rows[3].flags = 0x800;
    testkit::OracleCsv csv = test::voice_csv(rows);
    csv.set(4, "game_flags", std::int64_t{4});
    const trace::OracleTrace t = test::parsed_trace(csv);
    const std::string log =
        "0 0 P1\n"          // outside a drive
        "10 1 P2 qP3\n"     // row 1; the queued play on the next ticked row
        "10 2 P7\n"         // row 2, after what was queued there
        "11 4 P4 qP5\n"     // row 5, the last ticked row: its queued play has nowhere to go
        "12 5 P6\n";        // past the ticked rows
    const auto got = trace::compare_log_by_drive_tick(t, log);
    ASSERT_TRUE(got) << got.error().long_form();
    using test::play;
    EXPECT_EQ(got->commands, (std::vector<trace::RowCommands>{
                                 {1, {play(2)}}, {2, {play(3), play(7)}}, {3, {}}, {5, {play(4)}}}));
    // The voices up to the last row with commands.
    EXPECT_EQ(got->voices.begin()->first, 1u);
    EXPECT_EQ(got->voices.rbegin()->first, 5u);
    // Nothing attributed: the voices of the first row only.
    const auto empty = trace::compare_log_by_drive_tick(t, "0 0 P1\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->voices.size(), 1u);
    // The pre-departure error comes before the log is read.
    const auto no_setup = trace::compare_log_by_drive_tick(test::parsed_trace(test::voice_csv({{}, {}})), "junk");
    ASSERT_FALSE(no_setup);
    EXPECT_EQ(no_setup.error().message(), "no pre-departure row");
}

// Rows 0..5 with global ticks 100, 101, 101, 102, 103, 104; the draw-step sound on row 1 and
// the first real start (0x1a) on row 3.
testkit::OracleCsv global_csv() {
    std::vector<test::VoiceRow> rows(6);
    rows[1].voices[0] = 0x33;
    rows[3].voices[1] = 0x1a;
    testkit::OracleCsv csv = test::voice_csv(rows);
    const std::int64_t ticks[] = {100, 101, 101, 102, 103, 104};
    for (std::size_t r = 0; r < 6; ++r) csv.set(r, "global_tick", ticks[r]);
    return csv;
}

TEST(SoundLogByGlobalTick, AlignedOnTheFirstStart) {
    const trace::OracleTrace t = test::parsed_trace(global_csv());
    const std::string log =
        "50 0 P5\n"                     // tick 91: no row
        "60 0 P2 qP1a\n"                // the first play of 0x1a, queued: app tick 61 is global tick 102
        "61 0 P7 qP8\n"                 // row 3; the queued play on row 4
        "63 0 P9 qPa\n"                 // row 5, the last reached; its queued play is not compared
        "18446744073709551615 0 P3\n";  // the offset would overflow: no row
    std::ostringstream out;
    const auto got = trace::compare_log_by_global_tick(t, log, out);
    ASSERT_TRUE(got) << got.error().long_form();
    EXPECT_EQ(out.str(), "boot offset: port app tick + 41 = the capture's global tick\n");
    using test::play;
    // Tick 101 is row 2, the later of the two rows that log it.
    EXPECT_EQ(got->commands, (std::vector<trace::RowCommands>{
                                 {1, {}}, {2, {play(2)}}, {3, {play(0x1a), play(7)}}, {4, {play(8)}}, {5, {play(9)}}}));
    EXPECT_EQ(got->voices.size(), 6u);
    EXPECT_EQ(got->on_row, 1u);

    const auto index = trace::rows_by_global_tick(t, 0, t.row_count());
    EXPECT_EQ(index.at(101), 2u);
    EXPECT_EQ(index.size(), 5u);
}

TEST(SoundLogByGlobalTick, Errors) {
    testkit::OracleCsv silent = test::voice_csv(std::vector<test::VoiceRow>(3));
    testkit::OracleCsv no_tick = global_csv();
    no_tick.set(3, "global_tick", 1.0f);
    struct Case {
        const char* what;
        testkit::OracleCsv csv;
        std::string log;
        std::string error;
    };
    const Case cases[] = {
        {"no start", silent, "1 0 P1a\n", "the capture starts no sound"},
        {"never played", global_csv(), "1 0 P1b R1a\n", "the log never plays 0x1a"},
        {"no global tick", no_tick, "1 0 P1a\n", "the trace has no global_tick"},
        {"later", global_csv(), "103 0 P1a\n", "the port's first start is later than the capture's"},
        {"the log first", global_csv(), "1 0 S1\n", "log line 1: S1"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        const auto got = trace::compare_log_by_global_tick(test::parsed_trace(c.csv), c.log, out);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message(), c.error) << c.what;
        EXPECT_EQ(out.str(), "") << c.what;
    }
}

}  // namespace
}  // namespace vantrel::tools
