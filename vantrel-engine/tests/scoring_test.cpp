/*
 * Puts a rules state through a station stop and checks the seconds deducted and awarded, then
 * checks the five-part rating, the score and the choice of popup sprite. The state tests build a
 * Fixture, adjust its tables or timetable where needed, make a RulesState and overwrite the fields
 * that matter before the call under test. station_result() returns its sums and also changes the
 * state (time, station index, statistics, clock skew), so the tables of cases build a new state
 * for every row. score() builds on the same rating that the rating tests pin down, while
 * popup_sprite() depends on its arguments alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "rules_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

using rules_fixture::Fixture;
using rules_fixture::Row;

constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();

TEST(StationResult, DeductionsBonusAndRemainingTime) {
    // Tolerance 2 m, 3 s per metre of overrun, 6 s for re-powering, 4 s for an exact stop.
    struct Case {
        const char* name;
        // Whole metres to the stop, negative once past it. The overrun is charged from this value,
        // while the exact-stop bonus looks at the float below: −2 with −2.3 m is still within
        // tolerance.
        std::int32_t d_r;
        float dist;
        std::int16_t repower;
        std::int32_t eb_approach;
        std::uint32_t kind;
        std::int32_t remaining, pending;
        // The bonus needs a non-zero mark as well as a distance close to 0: 0.009 m with mark 1 or
        // 2 earns 4 s, but 0.0 m with mark 0 earns nothing.
        std::uint8_t mark;
        // In order: overrun, re-powering, emergency brake, their capped total, bonus, time left
        // and outcome.
        StationResult expected;
        std::int32_t eb_stat;
    };
    using O = StationOutcome;
    // Past the tolerance the whole overrun is charged, not just the excess: −3 gives 3 × 3 = 9 s.
    // Metres stop counting at 999, so the far overrun shows 2997 s while the total is held to 999,
    // or to 20 for stage kind 1, which also charges nothing for the emergency brake. Pending time
    // is added and the sum clamped to 0..999 before deductions and bonus: 990 + 50 becomes 999,
    // then + 4 gives 1003, and 5 − 20 becomes 0, then 4. The kMax32 and kMin32 rows would overflow
    // a 32-bit sum.
    const Case cases[] = {
        {"on the mark", 0, 0.009f, 0, 0, 0, 100, 0, 1, {0, 0, 0, 0, 4, 104, O::Continue}, 0},
        {"on the mark, past it", 0, -0.009f, 0, 0, 0, 100, 0, 2, {0, 0, 0, 0, 4, 104, O::Continue}, 0},
        {"two centimetres off", 0, 0.02f, 0, 0, 0, 100, 0, 1, {0, 0, 0, 0, 0, 100, O::Continue}, 0},
        {"exact without a mark", 0, 0.0f, 0, 0, 0, 100, 0, 0, {0, 0, 0, 0, 0, 100, O::Continue}, 0},
        {"short", 5, 5.2f, 0, 0, 0, 100, 0, 0, {0, 0, 0, 0, 0, 100, O::Continue}, 0},
        {"overrun within tolerance", -2, -2.3f, 0, 0, 0, 100, 0, 0, {0, 0, 0, 0, 0, 100, O::Continue}, 0},
        {"one metre more", -3, -3.1f, 0, 0, 0, 100, 0, 0, {9, 0, 0, 9, 0, 91, O::Continue}, 0},
        {"far overrun", -1000, -1000.0f, 0, 0, 0, 100, 0, 0, {2997, 0, 0, 999, 0, 0, O::GameOver}, 0},
        {"most negative distance", kMin32, -3e9f, 0, 0, 0, 100, 0, 0,
         {2997, 0, 0, 999, 0, 0, O::GameOver}, 0},
        {"repower and emergency brake", -3, -3.0f, 1, 1, 0, 100, 0, 0,
         {9, 6, 10, 25, 0, 75, O::Continue}, 2},
        {"stage kind 1 caps at 20", -1000, -1000.0f, 1, 5, 1, 100, 0, 0,
         {2997, 6, 0, 20, 0, 80, O::Continue}, 0},
        {"stage kind 1 below the cap", -3, -3.0f, 1, 5, 1, 100, 0, 0,
         {9, 6, 0, 15, 0, 85, O::Continue}, 0},
        {"clamped before the bonus", 0, 0.0f, 0, 0, 0, 990, 50, 1, {0, 0, 0, 0, 4, 1003, O::Continue}, 0},
        {"pending time drains to 0 first", 0, 0.0f, 0, 0, 0, 5, -20, 2, {0, 0, 0, 0, 4, 4, O::Continue}, 0},
        {"never below 0", -8, -8.0f, 0, 0, 0, 10, 0, 0, {24, 0, 0, 24, 0, 0, O::GameOver}, 0},
        {"huge pending time", 0, 1.0f, 0, 0, 0, 999, kMax32, 0, {0, 0, 0, 0, 0, 999, O::Continue}, 0},
        {"huge negative pending time", 0, 1.0f, 0, 0, 0, -5, kMin32, 0,
         {0, 0, 0, 0, 0, 0, O::GameOver}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Entry 5 matches the stage passed to make() on the next line, so the kind applies to this
        // run.
        f.tables.stage_kind[5] = c.kind;
        RulesState s = f.make(5, 0, 0);
        s.dist_to_stop_r = c.d_r;
        s.dist_to_stop = c.dist;
        s.odometer = 1500.0f;
        s.repower = c.repower;
        s.eb_ticks_approach = c.eb_approach;
        s.remaining_time = c.remaining;
        s.pending_time = c.pending;
        s.stop_results[0] = c.mark;
        EXPECT_EQ(s.station_result(), c.expected);
        EXPECT_EQ(s.remaining_time, c.expected.remaining_s);
        // Pending time is used up by the call, so a later stop can't count it again.
        EXPECT_EQ(s.pending_time, 0);
        // The odometer reading is moved by the signed distance left, which gives the position of
        // the mark rather than of the train.
        EXPECT_EQ(s.stop_mark_odo, c.dist + 1500.0f);
        EXPECT_EQ(s.station_index, 1u);
        EXPECT_EQ(s.stats[4], c.eb_stat);
        EXPECT_EQ(s.leg_stats[4], c.eb_stat);
    }
}

TEST(StationResult, TheOverrunProductIsWideAndSaturated) {
    Fixture f;
    // The largest 16-bit rate together with the most negative distance: kMin32 has no positive
    // 32-bit counterpart, so the distance must be limited to 999 m without negating it in 32 bits.
    f.tables.overrun_seconds_per_m.cells.fill(32767);
    RulesState s = f.make(5, 0, 0);
    s.dist_to_stop_r = kMin32;
    const StationResult r = s.station_result();
    EXPECT_EQ(r.overrun_s, 999 * 32767);
    EXPECT_EQ(r.total_s, 999);

    // A negative per-metre value makes an overrun pay; the cap at 999 seconds still holds.
    f.tables.overrun_seconds_per_m.cells.fill(-32768);
    RulesState t = f.make(5, 0, 0);
    t.dist_to_stop_r = kMin32;
    const StationResult u = t.station_result();
    EXPECT_EQ(u.overrun_s, -999 * 32768);
    EXPECT_EQ(u.total_s, -999 * 32768);
    // The total has an upper cap but no lower one, and the 0..999 clamp comes before the
    // deduction, so the time left may end far above 999 here.
    EXPECT_EQ(u.remaining_s, 100 + 999 * 32768);
}

TEST(StationResult, StageTwoRowTwentyFourCountsNoEmergencyBrakeStatistic) {
    Fixture f;
    std::vector<TimetableRow> rows;
    // 27 rows, so that row 24 exists and still has two rows after it.
    for (int i = 0; i < 27; ++i) rows.push_back(rules_fixture::row(Row{1800 * (i + 1), 1000 * i, 1000, 1, 300, 500}));
    f.set_timetable(rows);
    RulesState s = f.make(2, 0, 24);
    s.eb_ticks_approach = 3;
    // The 10 s deduction still applies at this row; only the statistic is left out.
    EXPECT_EQ(s.station_result().eb_s, 10);
    EXPECT_EQ(s.stats[4], 0);
}

TEST(StationResult, ClockSkewStepsAtEvenStationsFromFourOn) {
    struct Case {
        std::uint32_t kind;
        std::uint64_t station;
        std::int32_t skew, expected;
    };
    // The skew goes up by 1 but not beyond 1: −3 becomes −2, 0 becomes 1, and 1 stays. Odd
    // stations, station 2 and stage kind 0 leave it alone. The station that counts is the one on
    // entry, before the call moves the index on.
    const Case cases[] = {
        {2, 4, 0, 1}, {1, 6, -3, -2}, {2, 4, 1, 1}, {2, 5, 0, 0},
        {2, 2, 0, 0}, {0, 4, 0, 0},   {2, 8, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.station << " " << c.skew);
        Fixture f;
        std::vector<TimetableRow> rows;
        for (int i = 0; i < 10; ++i) rows.push_back(rules_fixture::row(Row{1800 * (i + 1), 1000 * i, 1000, 1, 300, 500}));
        f.set_timetable(rows);
        f.tables.stage_kind[5] = c.kind;
        RulesState s = f.make(5, 0, c.station);
        s.clock_skew = c.skew;
        s.station_result();
        EXPECT_EQ(s.clock_skew, c.expected);
    }
}

struct Stats {
    std::array<std::int32_t, 12> stats{};
    std::int32_t stop_count = 0;
    float stop_error_sum = 0;
};

TEST(Rating, FivePartsFromTheStatistics) {
    // stat0..stat11; the continues divide the faults by c + 0.2 and lower the weight by a
    // third of a mark each.
    const std::array<std::int32_t, 12> some{2, 11, 1, 17, 6, 5, 0, 2, 2, 0, 3, 4};
    // Faults large enough to push the parts below zero, which shows that they stop at 0 instead of
    // lowering the total.
    std::array<std::int32_t, 12> many{};
    many[1] = 1000;
    many[11] = 200;
    many[5] = 50;
    struct Case {
        const char* name;
        std::uint64_t stage, station;
        int rows;
        bool final_station;
        std::int32_t continues;
        std::array<std::int32_t, 12> stats;
        std::int32_t stop_count;
        float error;
        // Five parts, then their sum: 16 + 15 + 17 + 13 + 14 = 75.
        Rating expected;
    };
    // At row 0 a part is worth at most 3, and without a stop two of them give 0, hence 9 for a
    // faultless start. Continues can raise the result: with the same faults two of them give 90
    // against 75, because the faults shrink by more than the weight does, yet 100 of them leave 1
    // per part. The last two rows differ only in the final-station flag, which adds one mark to
    // the second part.
    const Case cases[] = {
        {"no stops yet", 5, 0, 6, false, 0, {}, 0, 0, {0, 3, 0, 3, 3, 9}},
        {"no stops, faults", 5, 0, 6, false, 0, some, 0, 4.75f, {0, 2, 0, 2, 2, 6}},
        {"whole stage", 5, 5, 6, false, 0, some, 3, 4.75f, {16, 15, 17, 13, 14, 75}},
        {"two continues", 5, 5, 6, false, 2, some, 3, 4.75f, {18, 18, 19, 17, 18, 90}},
        {"many continues", 5, 5, 6, false, 100, some, 3, 4.75f, {1, 1, 1, 1, 1, 5}},
        {"every part at its floor", 5, 5, 6, false, 0, many, 1, 100.0f, {0, 0, 0, 0, 0, 0}},
        {"stage 1 before row 9", 1, 3, 12, false, 0, some, 3, 4.75f, {7, 6, 7, 5, 6, 31}},
        {"stage 1 from row 9", 1, 9, 12, false, 1, some, 3, 4.75f, {14, 13, 15, 12, 13, 67}},
        {"stage 10 at row 8, final", 10, 8, 12, true, 0, some, 3, 4.75f, {12, 12, 13, 10, 11, 58}},
        {"stage 10 at row 8", 10, 8, 12, false, 0, some, 3, 4.75f, {12, 11, 13, 10, 11, 57}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<TimetableRow> rows;
        for (int i = 0; i < c.rows; ++i) rows.push_back(rules_fixture::row(Row{1800 * (i + 1), 1000 * i, 1000, 1, 300, 500}));
        f.set_timetable(rows);
        RulesState s = f.make(c.stage, 0, 0);
        s.station_index = c.station;
        s.final_station = c.final_station;
        s.continues = c.continues;
        s.stats = c.stats;
        s.stop_count = c.stop_count;
        s.stop_error_sum = c.error;
        EXPECT_EQ(s.rating(), c.expected);
    }
}

TEST(Rating, WrappedStatisticsAreSummedWide) {
    RulesState s = Fixture{}.make(5, 0, 0);
    s.stats[5] = kMax32;
    s.stats[7] = kMax32;  // summed in 32 bits this would come out negative
    s.stats[1] = kMin32;  // stat1 − 1 wrapped would be the largest lateness
    s.stop_count = 1;
    const Rating r = s.rating();
    EXPECT_EQ(r.safety, 0);
    // 3 is the full value at row 0: a stat1 below 1 counts as no lateness.
    EXPECT_EQ(r.timing, 3);
}

TEST(Score, DistanceRatingAndRemainingTime) {
    // At row 0 of six with no faults the rating is 9 (as in the rating table).
    struct Case {
        const char* name;
        float stop_mark_odo;
        std::int32_t continues;
        std::int32_t remaining;
        bool with_remaining;
        std::int32_t expected;
    };
    // The sum is distance + 1000 per rating mark + 1000 per remaining second when asked for, times
    // 0.01 with the fraction dropped: 213.455 gives 213, and 100 s add 1000 points. The cap of
    // 9999 applies after the time is added, and there is no floor at 0.
    const Case cases[] = {
        {"distance and rating", 12345.5f, 0, 100, false, 213},  // (12345.5 + 9000) × 0.01
        {"with the remaining time", 12345.5f, 0, 100, true, 1213},
        {"a continue halves the rating", 12345.5f, 1, 100, false, 168},  // 9000 / 2
        {"capped", 2.0e6f, 0, 0, false, 9999},
        {"capped with the remaining time", 990000.0f, 0, 999, true, 9999},
        {"a negative sum stays negative", -50000.0f, 0, 0, false, -410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = Fixture{}.make(5, 0, 0);
        s.stop_mark_odo = c.stop_mark_odo;
        s.continues = c.continues;
        s.remaining_time = c.remaining;
        EXPECT_EQ(s.score(c.with_remaining), c.expected);
    }
}

TEST(PopupSprite, GroupByDisplayVariantAndSignalSet) {
    struct Case {
        std::uint32_t aspect, display;
        std::int16_t variant;
        SignalSet set;
        std::optional<std::int16_t> expected;
    };
    // The offset picks an entry in a table of 65 (0 to 64), and the aspect, 0 to 4, is added to
    // the start of a group of five. Display 3 ignores the variant and the first set value and uses
    // 45 + 5 × the second: 3 gives 60, and aspect 4 reaches entry 64, while 4 gives 65 and no
    // sprite. Set values with the top bit set count as negative. Variant −1 must be taken as odd
    // although −1 % 2 is −1 in C++.
    const Case cases[] = {
        {0, 1, 1, {2, 0}, 1151},          // offset 10
        {3, 1, 1, {2, 0}, 1140},          // offset 10 + 3
        {0, 1, 0, {2, 0}, 1149},          // an even variant on display 1: offset 5
        {2, 1, -2, {7, 0}, 1143},
        {0, 1, -1, {0, 0}, 1105},         // odd, set 0: offset 0
        {0, 1, 1, {0x80000000u, 0}, 1105},  // a negative set value: offset 0
        {0, 0, 0, {2, 0}, 1148},          // display 0, even: offset 35
        {1, 0, 3, {0xFFFFFFFFu, 0}, 1107},  // odd, negative: 30
        {4, 0, 1, {1, 0}, 1136},          // odd, set 1: 35 + 4
        {0, 2, 4, {2, 0}, 1150},          // display 2, even: 20
        {4, 2, 1, {0x80000000u, 0}, 1112},  // odd, negative: 15
        {1, 2, 1, {2, 0}, 1147},          // 25 + 1
        {0, 3, 0, {2, 2}, 1158},          // display 3: 55 whatever the variant
        {0, 3, 1, {2, 2}, 1158},
        {2, 3, 1, {9, 0x80000000u}, 1155},  // 45 + 2
        {4, 3, 0, {0, 3}, 1152},          // entry 64, the last
        {0, 3, 0, {0, 4}, std::nullopt},  // offset 65
        {0, 1, 1, {13, 0}, std::nullopt},
        {0, 1, 1, {0x33333334u, 0}, std::nullopt},  // 5 × s1 wraps to 4 at 32 bits
        {5, 1, 1, {0, 0}, std::nullopt},
        {0, 4, 0, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aspect << " " << c.display << " " << c.variant << " "
                                        << c.set.first << " " << c.set.second);
        EXPECT_EQ(popup_sprite(c.aspect, c.display, c.variant, c.set), c.expected);
    }
}

}  // namespace
}  // namespace vantrel::engine
