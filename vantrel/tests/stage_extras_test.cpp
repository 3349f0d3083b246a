// The stage data built into the program beside the release manifests: its text, its refusals
// and the table the stage starts read.

#include <gtest/gtest.h>

#include <string>

#include "vantrel/play/stage_data/stage_extras.hpp"

namespace vantrel::play {
namespace {

TEST(StageAddenda, EntriesCommentsAndLineEndsReadIntoTheTable) {
    const auto e = parse_stage_extras("# the stages with an ending\r\nending 19 4\n\n  ending\t3  -2 # kept\nending 19 7", "x.txt");
    ASSERT_TRUE(e) << e.error().short_form();
    StageAddenda want;
    want.ending_values[19] = 7;
    want.ending_values[3] = -2;
    EXPECT_EQ(*e, want);
    const auto empty = parse_stage_extras("", "x.txt");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, StageAddenda{});
}

TEST(StageAddenda, RefusalsNameTheFileAndTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case c : {
             Case{"ending 20 4", "x.txt line 1: the stage is not 0 to 19"},
             Case{"\nending -1 4", "x.txt line 2: the stage is not 0 to 19"},
             Case{"ending 1 4x", "x.txt line 1: the value is not a 32-bit whole number"},
             Case{"ending 1 2147483648", "x.txt line 1: the value is not a 32-bit whole number"},
             Case{"ending 1", "x.txt line 1: an ending entry is a stage and a value"},
             Case{"ending 1 2 3", "x.txt line 1: an ending entry is a stage and a value"},
             Case{"endings 1 2", "x.txt line 1: unknown entry \"endings\""},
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
    use_stage_extras(std::make_shared<const StageAddenda>(mine));
    EXPECT_EQ(*stage_extras(), mine);
    use_stage_extras(nullptr);
    EXPECT_EQ(stage_extras(), builtin);
}

}  // namespace
}  // namespace vantrel::play
