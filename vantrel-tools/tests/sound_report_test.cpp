// The printed sound report and the pitch and volume check, over hand-made comparisons.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "sound_fixtures.hpp"
#include "trace/sound/sound_report.hpp"

namespace vantrel::tools {
namespace {

using test::play;
using test::release;
using test::set_pitch;
using test::set_volume;
using test::stop_all;
using trace::SoundStart;

// Returns the printed text so tests can compare it whole. The function's own result, whether the
// comparison passed, goes through `verdict` when a caller passes a pointer.
std::string report(const trace::OracleTrace& t, const trace::SoundComparison& c,
                   std::optional<std::pair<std::uint64_t, std::uint64_t>> rows = std::nullopt, bool verbose = false,
                   bool* verdict = nullptr) {
    std::ostringstream out;
    const bool v = trace::print_sound_report(t, c, rows, verbose, out);
    if (verdict) *verdict = v;
    return out.str();
}

// Groups starts by code, highest count first. Codes with equal counts come in ascending order:
// 0x2b is given first and 0x5 last, yet 0x5 prints ahead of 0x2b. An empty list gives an empty
// string, with no placeholder.
TEST(SoundReport, CodeListsCountMostFrequentFirst) {
    EXPECT_EQ(trace::code_list({{1, 0x2b}, {2, 0x1a}, {3, 0x1a}, {4, 0x1a}, {5, 0x05}}), "0x1a×3 0x5×1 0x2b×1");
    EXPECT_EQ(trace::code_list({}), "");
}

TEST(SoundReport, SummarySetAsideAndItemLines) {
    testkit::OracleCsv csv = test::voice_csv(std::vector<test::VoiceRow>(30));
    // A blank tick cell makes the item line for row 12 print gt -1. The other rows count up from
    // 1000, so row 20 prints gt 1020.
    csv.set_text(12, "global_tick", "");
    const trace::OracleTrace t = test::parsed_trace(csv);
    trace::SoundComparison c;
    c.rows = 30;
    // The 17 starts are the 5 on their row, 9 displaced, 1 missing and the 2 on result-screen
    // rows. The busy-voice entry is a port play, so it is not part of that sum.
    c.starts = 17;
    c.on_row = 5;
    c.restarts = 2;
    // Nine entries, one more than the short report prints for a kind. Even r is 2 rows late and
    // odd r is 1 row early, so both signs of the distance get printed.
    for (std::uint64_t r = 0; r < 9; ++r) c.displaced.push_back({{r + 1, 0x1a}, r % 2 == 0 ? 2 : -1});
    c.missing = {{12, 0x2b}};
    // The item lines keep this row order, while the code list sorts the same two by code and puts
    // 0x2b before 0x197.
    c.extras = {{20, 0x197}, {21, 0x2b}};
    c.result_screen = {{3, 0x33}, {4, 0x40}};
    c.voice_busy = {{5, 0x41}};
    c.draw_step = 3;
    const std::string head =
        "sound: 30 rows, 17 starts in the original: 5 on the port's row, 9 displaced, 1 missing; 2 port restarts of "
        "sounding codes, 2 extra plays\n"
        "  not compared: 2 starts on result-screen rows (the game's screens play them): 0x33×1 0x40×1\n"
        "  not compared: 1 port plays with every voice busy in the original (0x430820): 0x41×1\n"
        "  not compared: 3 differences in the AI cars' draw-step sounds (0x33; the original skips late frames)\n"
        "  displaced: 0x1a×9\n"
        "  missing: 0x2b×1\n"
        "  extra: 0x2b×1 0x197×1\n";
    std::string items;
    for (std::uint64_t r = 0; r < 9; ++r)
        items += fmt::format("  row {} (gt {}): 0x1a started by the port {} rows away\n", r + 1, 1001 + r,
                             r % 2 == 0 ? "+2" : "-1");
    const std::string tail =
        "  row 12 (gt -1): 0x2b started in the original, not by the port\n"
        "  row 20 (gt 1020): 0x197 played by the port, starts nothing in the original\n"
        "  row 21 (gt 1021): 0x2b played by the port, starts nothing in the original\n";
    // Cuts the expected text where the ninth item line begins, leaving rows 1 to 8. The limit
    // holds for each kind separately, since the missing and extra lines still follow in the short
    // report.
    const std::string eight = items.substr(0, items.rfind("  row 9 "));
    // Starts as true so that the later check on false can pass only if the call wrote its result.
    bool verdict = true;
    EXPECT_EQ(report(t, c, std::nullopt, false, &verdict), head + eight + tail);
    EXPECT_FALSE(verdict);
    EXPECT_EQ(report(t, c, std::nullopt, true), head + items + tail);
}

// Restarts, busy-voice plays and draw-step differences are reported but do not fail the
// comparison; only displaced, missing and extra starts would.
TEST(SoundReport, SetAsideDifferencesAndRestartsPass) {
    const trace::OracleTrace t = test::parsed_trace(test::voice_csv(std::vector<test::VoiceRow>(3)));
    trace::SoundComparison c;
    c.rows = 3;
    c.restarts = 4;
    c.voice_busy = {{1, 0x41}};
    c.draw_step = 1;
    bool verdict = false;
    report(t, c, std::nullopt, false, &verdict);
    EXPECT_TRUE(verdict);
    // The row count comes from the comparison and not from the trace: the trace has 3 rows, yet a
    // default comparison prints 0. Empty lists print no line at all.
    EXPECT_EQ(report(t, trace::SoundComparison{}),
              "sound: 0 rows, 0 starts in the original: 0 on the port's row, 0 displaced, 0 missing; 0 port restarts "
              "of sounding codes, 0 extra plays\n");
}

TEST(SoundReport, RowsDump) {
    std::vector<test::VoiceRow> rows(8);
    rows[5].voices = {{0, 0x1a}, {3, 0x33}};
    rows[5].flags = 0x240;
    testkit::OracleCsv csv = test::voice_csv(rows);
    // Puts a float cell in the flags column; the dump then shows that row's flags as 0x0.
    csv.set(6, "phase_flags", 1.0f);
    const trace::OracleTrace t = test::parsed_trace(csv);
    trace::SoundComparison c;
    // Row 5 has codes in voices 0 and 3, and zeros mark idle voices that are left out of the
    // brackets. Row 6 has an entry with every voice idle and prints []. Rows 4 and 7 have no entry
    // and print a blank instead.
    c.voices = {{5, {0x1a, 0, 0, 0x33, 0, 0, 0, 0, 0, 0}}, {6, {}}};
    // Row 5 appears twice and the dump shows the second list alone; joining the two would print
    // Play(1a) twice. The pitch of -1 on row 6 prints as its 16-bit pattern, ffff.
    c.commands = {{5, {play(0x1a)}}, {5, {play(0x1a), set_volume(0x1a, 0x7f), stop_all()}},
                  {6, {set_pitch(0x1a, -1), release(0x1a), test::SoundCommand::make(audio::SoundCommandKind::Pause, 0, 0, 1)}}};
    const std::string summary = report(t, c);
    // The dump is printed ahead of the summary, so cutting the summary's length off the end leaves
    // the dump alone. This works because both reports are made from the same comparison.
    const auto dump = [&](std::uint64_t a, std::uint64_t b) {
        const std::string text = report(t, c, std::pair{a, b});
        return text.substr(0, text.size() - summary.size());
    };
    EXPECT_EQ(dump(4, 6),
              "  row 4 flags 0x200: original   port -\n"
              "  row 5 flags 0x240: original [1a, 33]  port [Play(1a), SetVolume(1a, 7f), StopAll]\n"
              "  row 6 flags 0x0: original []  port [SetPitch(1a, ffff), Release(1a), Pause(true)]\n");
    EXPECT_EQ(dump(7, 7), "  row 7 flags 0x200: original   port -\n");
    // Both ends of a range are included, so a reversed one holds no row and prints nothing.
    EXPECT_EQ(dump(5, 3), "");
    // To the end of the trace, however far B lies.
    EXPECT_EQ(dump(7, std::numeric_limits<std::uint64_t>::max()), "  row 7 flags 0x200: original   port -\n");
    EXPECT_EQ(dump(9, 12), "");
}

// Two results must stay apart: no value at all when the trace lacks the pitch and volume columns,
// and an empty set of statistics when the columns exist but no voice holds a code.
TEST(SoundParameters, SkippedWithoutTheColumns) {
    const trace::OracleTrace t = test::parsed_trace(test::voice_csv(std::vector<test::VoiceRow>(2)));
    EXPECT_FALSE(trace::compare_sound_parameters(t, {{1, {play(0x1a)}}}));
    testkit::OracleCsv csv = test::voice_csv(std::vector<test::VoiceRow>(2), true);
    const auto none = trace::compare_sound_parameters(test::parsed_trace(csv), {{1, {play(0x1a)}}});
    ASSERT_TRUE(none);
    std::ostringstream out;
    trace::print_parameter_report(*none, false, out);
    EXPECT_EQ(out.str(), "parameters: 0 voice rows compared, 0 wrong\n");
}

// A trace with the parameter columns: voice 0 holds 0x1a on every row, with the given pitch
// and volume per row.
trace::OracleTrace parameter_trace(const std::vector<std::pair<std::int64_t, std::int64_t>>& logged) {
    std::vector<test::VoiceRow> rows(logged.size());
    for (auto& r : rows) r.voices[0] = 0x1a;
    testkit::OracleCsv csv = test::voice_csv(rows, true);
    for (std::size_t r = 0; r < logged.size(); ++r)
        csv.set(r, "vpitch0", logged[r].first).set(r, "vvol0", logged[r].second);
    return test::parsed_trace(csv);
}

TEST(SoundParameters, StateAfterEachRowAgainstTheVoices) {
    const trace::OracleTrace t = parameter_trace({{0, 127}, {5, 127}, {5, 64}, {5, 64}, {9, 9}, {1, 127}, {3, 3}});
    const std::vector<trace::RowCommands> commands = {
        {0, {play(0x1a)}},                                      // (0, 127): exact
        {1, {set_pitch(0x1a, 5)}},                              // exact
        {2, {}},                                                // (5, 127) against (5, 64): row 3 has it: a row off
        {3, {release(0x1a), set_volume(0x1a, 64)}},             // a release keeps the state: exact
        {4, {stop_all(), set_volume(0x1a, 9)}},                 // dropped, and not taken up again: not compared
        {5, {set_pitch(0x1b, 1), play(0x1a), set_pitch(0x1a, 2)}},  // (2, 127) against (1, 127): wrong
        {6, {play(0x1a)}},                                      // reset to (0, 127) against (3, 3): wrong
    };
    const auto stats = trace::compare_sound_parameters(t, commands);
    ASSERT_TRUE(stats);
    // The pitch command for 0x1b creates no entry, because 0x1b is neither played by the port nor
    // held by a voice.
    ASSERT_EQ(stats->size(), 1u);
    const trace::ParameterStats& s = stats->at(0x1a);
    // Row 4 is left out because the port has no state for 0x1a after the stop, which leaves 6 of
    // the 7 rows: 3 exact, 1 a row off and 2 wrong.
    EXPECT_EQ(s.rows, 6u);
    EXPECT_EQ(s.exact, 3u);
    EXPECT_EQ(s.row_off, 1u);
    EXPECT_EQ(s.wrong(), 2u);
    // Both maxima come from row 6, where (3, 3) stands against (0, 127): |3 - 0| is 3 and |3 -
    // 127| is 124. Row 5 differs by 1 in pitch only.
    EXPECT_EQ(s.max_pitch_diff, 3);
    EXPECT_EQ(s.max_volume_diff, 124);
    // An example holds the original pitch and volume, then the row, then the port's pitch and
    // volume.
    EXPECT_EQ(s.examples, (std::vector<trace::ParameterExample>{{1, 127, 5, 2, 127}, {3, 3, 6, 0, 127}}));
    std::ostringstream plain, verbose;
    trace::print_parameter_report(*stats, false, plain);
    trace::print_parameter_report(*stats, true, verbose);
    const std::string line =
        "parameters: 6 voice rows compared, 2 wrong\n"
        "  0x1a: 6 rows, 3 exact, 1 a row off, 2 wrong (max |Δpitch| 3, |Δvolume| 124; first row 5: original (1, "
        "127), port (2, 127))\n";
    EXPECT_EQ(plain.str(), line);
    EXPECT_EQ(verbose.str(), line + "    row 5: original (1, 127), port (2, 127)\n    row 6: original (3, 3), port (0, 127)\n");
}

TEST(SoundParameters, APitchAloneIsWrongAndExamplesStopAtForty) {
    // Each play resets the state to (0, 127) and the pitch command makes it (7, 127). Against the
    // logged (7, 1) the pitch agrees and the volume does not, so a row counts as exact only when
    // both match.
    std::vector<std::pair<std::int64_t, std::int64_t>> logged(50, {7, 1});
    const trace::OracleTrace t = parameter_trace(logged);
    std::vector<trace::RowCommands> commands;
    for (std::uint64_t r = 0; r < 50; ++r) commands.push_back({r, {play(0x1a), set_pitch(0x1a, 7)}});
    const auto stats = trace::compare_sound_parameters(t, commands);
    ASSERT_TRUE(stats);
    const trace::ParameterStats& s = stats->at(0x1a);
    EXPECT_EQ(s.wrong(), 50u);
    // The cap limits the stored examples and not the count of wrong rows. Examples are kept from
    // the start of the trace, so the fortieth is row 39.
    EXPECT_EQ(s.examples.size(), 40u);
    EXPECT_EQ(s.examples.back().row, 39u);
}

}  // namespace
}  // namespace vantrel::tools
