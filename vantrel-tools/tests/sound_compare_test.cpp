// The sound start comparison over small hand-made voice rows and command lists, and the rows
// it begins at.

#include <gtest/gtest.h>

#include "sound_fixtures.hpp"
#include "trace/sound/sound_compare.hpp"

namespace vantrel::tools {
namespace {

using test::play;
using test::release;
using test::stop_all;
using test::VoiceRow;
using trace::DisplacedStart;
using trace::SoundStart;

// Each field defaults to zero or empty and is still checked, so a case spells out just what
// differs and fails if, say, an unexpected extra appears.
struct Want {
    std::uint64_t starts = 0;
    std::uint64_t on_row = 0;
    std::uint64_t restarts = 0;
    std::uint64_t draw_step = 0;
    std::vector<DisplacedStart> displaced{};
    std::vector<SoundStart> missing{};
    std::vector<SoundStart> extras{};
    std::vector<SoundStart> voice_busy{};
    std::vector<SoundStart> result_screen{};
};

// rows holds the voices of the trace, and commands the sound commands to compare with them, keyed
// by row. A row absent from the map gets an empty list through every_row, so it is still compared.
struct CompareCase {
    const char* what;
    std::vector<VoiceRow> rows;
    std::map<std::uint64_t, std::vector<test::SoundCommand>> commands;
    Want want;
    bool set_aside = false;
};

std::vector<VoiceRow> quiet(std::size_t n) { return std::vector<VoiceRow>(n); }

// Both ends are inclusive, and last must be below rows.size() since the index is unchecked. rows
// is taken by value and returned, so calls nest to fill several voices.
std::vector<VoiceRow> with(std::vector<VoiceRow> rows, std::size_t first, std::size_t last, int voice,
                           std::int64_t code) {
    for (std::size_t r = first; r <= last; ++r) rows[r].voices[voice] = code;
    return rows;
}

TEST(SoundStarts, MatchedDisplacedMissingAndExtra) {
    const std::vector<VoiceRow> all_effects_busy = [] {
        std::vector<VoiceRow> rows = quiet(4);
        // Row 0 stays silent so that codes 0x40 to 0x47 on voices 0 to 7 begin on row 1, where
        // effects_started plays them: eight starts, eight on their row.
        for (int k = 0; k < 8; ++k) rows = with(rows, 1, 3, k, 0x40 + k);
        return rows;
    }();
    std::vector<test::SoundCommand> effects_started;
    for (int k = 0; k < 8; ++k) effects_started.push_back(play(static_cast<std::uint16_t>(0x40 + k)));
    const std::vector<test::SoundCommand> music_started = {play(0x197), play(0x199)};
    const std::vector<VoiceRow> music_busy = with(with(quiet(4), 1, 3, 8, 0x197), 1, 3, 9, 0x199);
    std::vector<VoiceRow> result_screen = with(quiet(4), 2, 2, 0, 0x28);
    // Flag 0x40 makes row 2 a result-screen row. The same rows serve two cases: the start is
    // missing when set_aside is false and goes to result_screen when it is true.
    result_screen[2].flags = 0x40;
    // A start is a voice changing to a new non-zero code. It is paired with a play of that code,
    // on its own row first and then nearby, and a play is used once. The displaced offset is play
    // row minus start row: a start on 2 played on 4 gives 2, a start on 5 played on 3 gives -2.
    // Four rows apart, the start is missing and the play an extra. For 0x33 the start and the play
    // make draw_step 2, and neither is listed as missing or extra.
    const CompareCase cases[] = {
        {"a held code is one start", with(quiet(5), 1, 4, 0, 0x1a), {{1, {play(0x1a)}}}, {.starts = 1, .on_row = 1}},
        {"a change to another code starts it, a fall to 0 nothing",
         with(with(quiet(5), 1, 2, 0, 0x1a), 3, 3, 0, 0x1b),
         {{1, {play(0x1a)}}, {3, {play(0x1b)}}},
         {.starts = 2, .on_row = 2}},
        {"Play and Release on one row start nothing", with(quiet(3), 1, 1, 0, 0x1b),
         {{1, {play(0x1b), release(0x1b)}}},
         {.starts = 1, .missing = {{1, 0x1b}}}},
        {"StopAll drops only the plays before it on its row",
         with(with(quiet(4), 1, 1, 0, 0x1b), 2, 2, 1, 0x1c),
         {{1, {play(0x1a), stop_all(), play(0x1b)}}, {2, {stop_all(), play(0x1c)}}},
         {.starts = 2, .on_row = 2}},
        {"two rows later and two rows earlier are displaced",
         with(with(quiet(8), 2, 2, 0, 0x20), 5, 5, 1, 0x21),
         {{4, {play(0x20)}}, {3, {play(0x21)}}},
         {.starts = 2, .displaced = {{{2, 0x20}, 2}, {{5, 0x21}, -2}}}},
        {"the nearer offset wins, +1 before -1", with(quiet(6), 3, 3, 0, 0x22),
         {{2, {play(0x22)}}, {4, {play(0x22)}}},
         // The play at row 2 is on the row before the start: a restart would need the code held.
         {.starts = 1, .displaced = {{{3, 0x22}, 1}}, .extras = {{2, 0x22}}}},
        {"four rows away is missing, and the play an extra", with(quiet(8), 1, 1, 0, 0x22),
         {{5, {play(0x22)}}},
         {.starts = 1, .missing = {{1, 0x22}}, .extras = {{5, 0x22}}}},
        {"two starts claim both plays of one row", with(with(quiet(5), 2, 3, 0, 0x23), 3, 3, 1, 0x23),
         {{2, {play(0x23), play(0x23)}}},
         {.starts = 2, .on_row = 1, .displaced = {{{3, 0x23}, -1}}}},
        {"a play of a code the voices hold is a restart", with(quiet(6), 1, 5, 0, 0x24),
         {{1, {play(0x24)}}, {4, {play(0x24)}}},
         {.starts = 1, .on_row = 1, .restarts = 1}},
        {"every effect voice busy sets an effect play aside", all_effects_busy, {{1, effects_started}, {2, {play(0x26)}}},
         {.starts = 8, .on_row = 8, .voice_busy = {{2, 0x26}}}},
        {"busy music voices leave an effect play an extra", music_busy, {{1, music_started}, {2, {play(0x26)}}},
         {.starts = 2, .on_row = 2, .extras = {{2, 0x26}}}},
        {"music is judged on voices 8 and 9", music_busy, {{1, music_started}, {2, {play(0x198)}}},
         {.starts = 2, .on_row = 2, .voice_busy = {{2, 0x198}}}},
        {"the draw-step sound is counted apart", with(quiet(6), 1, 1, 0, 0x33), {{5, {play(0x33)}}},
         {.starts = 1, .draw_step = 2}},
        {"a start on a result-screen row is compared unless set aside", result_screen, {{2, {}}},
         {.starts = 1, .missing = {{2, 0x28}}}},
        {"and set aside when asked", result_screen, {{2, {}}}, {.starts = 1, .result_screen = {{2, 0x28}}}, true},
    };
    for (const CompareCase& c : cases) {
        const trace::OracleTrace t = test::parsed_trace(test::voice_csv(c.rows));
        auto voices = trace::read_voice_rows(t, 0, t.row_count());
        ASSERT_TRUE(voices) << c.what;
        std::vector<trace::RowCommands> commands = test::every_row(c.rows.size(), c.commands);
        const trace::SoundComparison got = trace::compare_sound_starts(t, *voices, commands, c.set_aside);
        EXPECT_EQ(got.rows, c.rows.size()) << c.what;
        EXPECT_EQ(got.starts, c.want.starts) << c.what;
        EXPECT_EQ(got.on_row, c.want.on_row) << c.what;
        EXPECT_EQ(got.restarts, c.want.restarts) << c.what;
        EXPECT_EQ(got.draw_step, c.want.draw_step) << c.what;
        EXPECT_EQ(got.displaced, c.want.displaced) << c.what;
        EXPECT_EQ(got.missing, c.want.missing) << c.what;
        EXPECT_EQ(got.extras, c.want.extras) << c.what;
        EXPECT_EQ(got.voice_busy, c.want.voice_busy) << c.what;
        EXPECT_EQ(got.result_screen, c.want.result_screen) << c.what;
        // Displaced, missing and extra entries fail the comparison. Restarts, draw-step sounds,
        // busy voices and result-screen starts are reported but leave it passed.
        EXPECT_EQ(got.passed(), c.want.displaced.empty() && c.want.missing.empty() && c.want.extras.empty());
        // The commands come back as given, including plays that a Release or StopAll on the same
        // row cancelled.
        EXPECT_EQ(got.commands, commands) << c.what;
    }
}

TEST(SoundStarts, OnlyRowsWithCommandsAreCompared) {
    // Row 2 has no entry: its start is not counted, and the rows figure leaves it out.
    const trace::OracleTrace t = test::parsed_trace(test::voice_csv(with(quiet(4), 2, 2, 0, 0x1a)));
    auto voices = trace::read_voice_rows(t, 0, 4);
    ASSERT_TRUE(voices);
    const trace::SoundComparison got = trace::compare_sound_starts(t, *voices, {{0, {}}, {1, {}}, {3, {}}}, false);
    EXPECT_EQ(got.rows, 3u);
    // Row 3 is compared, but the voice has fallen back to 0 there, which is not a start.
    EXPECT_EQ(got.starts, 0u);
}

TEST(VoiceRows, CellsThatAreNotIntegersReadAsSilent) {
    testkit::OracleCsv csv = test::voice_csv(with(quiet(3), 0, 2, 3, 0x1a));
    // Row 0 keeps a valid 0x1a as the control. A float is not truncated to 1 and an empty cell is
    // no error; both read as 0.
    csv.set(1, "voice3", 1.5f);
    csv.set_text(2, "voice3", "");
    auto v = trace::read_voice_rows(test::parsed_trace(csv), 0, 3);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 3u);
    EXPECT_EQ(v->at(0)[3], 0x1a);
    EXPECT_EQ(v->at(1)[3], 0);
    EXPECT_EQ(v->at(2)[3], 0);

    // The header stops at voice8. An absent voice column is an error for the whole read, unlike a
    // bad cell, which silences just itself.
    testkit::OracleCsv nine({"phase_flags", "voice0", "voice1", "voice2", "voice3", "voice4", "voice5", "voice6",
                             "voice7", "voice8"});
    nine.add_row();
    const auto missing = trace::read_voice_rows(test::parsed_trace(nine), 0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "the trace has no voice0..9 columns");
}

TEST(PreDepartureRow, TwoTickedRowsBeforeTheFirstSetup) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // phase_flags, game_flags
        std::optional<std::uint64_t> want;
        const char* error = "";
    };
    // The answer is the second-last ticked row before the first row with phase flag 0x800; game
    // flag 4 marks a row without a tick. In the second case the ticked rows before the setup on 4
    // are 0 and 2, so the result is 0. Fewer than two such rows is an error, and a trace with no
    // setup has a different one.
    const Case cases[] = {
        {"plain", {{0, 0}, {0, 0}, {0, 0}, {0x800, 0}}, 1},
        {"rows without a tick are passed over", {{0, 0}, {0, 4}, {0, 0}, {0, 4}, {0x800, 0}}, 0},
        {"no setup", {{0, 0}, {0x200, 0}}, std::nullopt, "no pre-departure row"},
        {"setup on row 0", {{0x800, 0}}, std::nullopt, "no rows before the first setup"},
        {"setup on row 1", {{0, 0}, {0x800, 0}}, std::nullopt, "no rows before the first setup"},
        {"only rows without a tick before it", {{0, 0}, {0, 4}, {0, 4}, {0x800, 0}}, std::nullopt,
         "no rows before the first setup"},
    };
    for (const Case& c : cases) {
        testkit::OracleCsv csv({"phase_flags", "game_flags"});
        for (const auto& [f, g] : c.rows) {
            const std::size_t i = csv.add_row();
            csv.set(i, "phase_flags", f).set(i, "game_flags", g);
        }
        const auto got = trace::pre_departure_row(test::parsed_trace(csv));
        if (c.want) {
            // gtest builds the streamed text only when the assertion fails, so error() is not
            // called on a good result.
            ASSERT_TRUE(got) << c.what << ": " << got.error().message();
            EXPECT_EQ(*got, *c.want) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().message(), c.error) << c.what;
        }
    }
}

}  // namespace
}  // namespace vantrel::tools
