#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rules_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

using rules_fixture::Fixture;

TEST(RulesStateMake, RejectsStageDifficultyAndStationOutOfRange) {
    const Fixture f;  // six rows
    struct Case {
        std::uint64_t stage, difficulty, station;
        std::string message;
    };
    const Case cases[] = {
        {20, 0, 0, "stage 20 out of range"},
        {20, 4, 9, "stage 20 out of range"},
        {0, 4, 0, "difficulty 4 out of range"},
        {19, 4, 99, "difficulty 4 out of range"},
        {5, 1, 5, "station 5 out of range for a timetable of 6 rows"},
        {5, 1, 6, "station 6 out of range for a timetable of 6 rows"},
        {5, 1, UINT64_MAX, "station 18446744073709551615 out of range for a timetable of 6 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto s = RulesState::make(f.tables, f.stage, c.stage, c.difficulty, c.station);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message(), c.message);
    }
    // The row before the last has a following row.
    EXPECT_TRUE(RulesState::make(f.tables, f.stage, 5, 1, 4).has_value());

    Fixture empty;
    empty.set_timetable({});
    EXPECT_EQ(RulesState::make(empty.tables, empty.stage, 5, 1, 0).error().message(),
              "station 0 out of range for a timetable of 0 rows");
}

}  // namespace
}  // namespace vantrel::engine
