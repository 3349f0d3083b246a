// The stage data built into the program beside the release manifests: its text, its refusals
// and the table the stage starts read.

#include <gtest/gtest.h>

#include <string>

#include "vantrel/play/stage_data/stage_extras.hpp"

namespace vantrel::play {
namespace {

// The text mixes CRLF and LF line ends, a comment line, a blank line, leading spaces, a tab
// between values and a comment after an entry; none may shift the values.
TEST(StageAddenda, EntriesCommentsAndLineEndsReadIntoTheTable) {
    const auto e = parse_stage_extras("# the stages with an ending\r\nending 19 4\n\n  ending\t3  -2 # kept\nending 19 7", "x.txt");
    ASSERT_TRUE(e) << e.error().short_form();
    StageAddenda want;
    // Stage 19 is entered twice, with 4 and then 7: a later entry replaces an earlier one and is
    // no error.
    want.ending_values[19] = 7;
    want.ending_values[3] = -2;
    EXPECT_EQ(*e, want);
    const auto empty = parse_stage_extras("", "x.txt");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, StageAddenda{});
}

TEST(StageAddenda, TheStopViewsTrainAndTheResultsSceneryReadInTheirOrder) {
    const auto e = parse_stage_extras("formation 2 1\ncar 1 500 20.5\ncar 1 0 -1e1\ncar 0 7 3\n"
                                      "stop_offset 2 0.25\nstop_offset 0 -1.5\n"
                                      "piece 1 1 2 3 4 5 10.0\npiece 1 6 7 8 9 4294967295 .5\n",
                                      "x.txt");
    ASSERT_TRUE(e) << e.error().short_form();
    StopViewTables train;
    // Stages left out take no formation; stops left out no offset.
    train.formation_map = {-1, -1, 1};
    // Cars are grouped by formation number and keep the text's order inside it: the car of
    // formation 0 comes first here though its line is last, and -1e1 reads as -10.
    train.formations = {{{7, 3.0f}}, {{500, 20.5f}, {0, -10.0f}}};
    // The list ends at the highest stop named, 2, and a stop's number, not its place in the text,
    // picks its slot.
    train.stop_offsets = {-1.5f, 0.0f, 0.25f};
    EXPECT_EQ(e->stop_view, train);
    // Set 0 has no piece lines and stays as an empty set, which keeps set 1 at index 1. The 0
    // between the models and the length does not come from the text.
    const screens::PieceSetList sets = {
        {}, {{{1, 2, 3, 4, 5}, 0, 10.0f}, {{6, 7, 8, 9, 4294967295u}, 0, 0.5f}}};
    EXPECT_EQ(e->result_scenery, sets);
    EXPECT_EQ(e->ending_values, StageAddenda{}.ending_values);
}

TEST(StageAddenda, RefusalsNameTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    // 2147483648 is one above the largest signed 32-bit number, and 1e39 is above the largest
    // single-precision float, about 3.4e38, so it is refused like inf.
    for (const Case c : {
             Case{"ending 20 4", "x.txt line 1: the stage is not 0 to 19"},
             Case{"\nending -1 4", "x.txt line 2: the stage is not 0 to 19"},
             Case{"ending 1 4x", "x.txt line 1: the value is not a 32-bit whole number"},
             Case{"ending 1 2147483648", "x.txt line 1: the value is not a 32-bit whole number"},
             Case{"ending 1", "x.txt line 1: an ending entry is a stage and a value"},
             Case{"ending 1 2 3", "x.txt line 1: an ending entry is a stage and a value"},
             Case{"endings 1 2", "x.txt line 1: unknown entry \"endings\""},
             Case{"formation 20 0", "x.txt line 1: the stage is not 0 to 19"},
             Case{"formation 0", "x.txt line 1: a formation entry is a stage and a value"},
             Case{"car 256 1 2.0", "x.txt line 1: the formation is not 0 to 255"},
             Case{"car 0 1", "x.txt line 1: a car entry is a formation, a model and a length"},
             Case{"car 0 x 2.0", "x.txt line 1: the model is not a 32-bit whole number"},
             Case{"car 0 1 inf", "x.txt line 1: the length or offset is not a finite decimal"},
             Case{"car 0 1 1e39", "x.txt line 1: the length or offset is not a finite decimal"},
             Case{"stop_offset 300 1", "x.txt line 1: the stop is not 0 to 255"},
             Case{"stop_offset 1 nan", "x.txt line 1: the length or offset is not a finite decimal"},
             Case{"piece 0 1 2 3 4 5", "x.txt line 1: a piece entry is a set, five models and a length"},
             Case{"piece 0 1 2 3 4 -5 1", "x.txt line 1: a model is not an unsigned 32-bit whole number"},
             Case{"piece 999 1 2 3 4 5 1", "x.txt line 1: the set is not 0 to 255"},
         }) {
        const auto e = parse_stage_extras(c.text, "x.txt");
        ASSERT_FALSE(e) << c.text;
        EXPECT_EQ(e.error().short_form(), c.message);
    }
}

TEST(StageAddenda, ATableInPlaceReplacesTheBuiltInOneUntilItIsTakenAway) {
    const std::shared_ptr<const StageAddenda> builtin = stage_extras();
    ASSERT_TRUE(builtin);
    // The repository has no data-manifest/stage-extras.txt: the built-in table is empty.
    if (builtin_stage_extras().empty()) {
        EXPECT_EQ(*builtin, StageAddenda{});
    }
    StageAddenda mine;
    mine.ending_values[5] = 4;
    // The table in place outlives this test, so it must be taken away with nullptr before the end,
    // or later tests in the same run would read it.
    use_stage_extras(std::make_shared<const StageAddenda>(mine));
    EXPECT_EQ(*stage_extras(), mine);
    use_stage_extras(nullptr);
    // Compares the pointers, not the contents: the same built-in object has to come back, not an
    // equal copy.
    EXPECT_EQ(stage_extras(), builtin);
}

}  // namespace
}  // namespace vantrel::play
