/*
 * Checks how a rules state is built for a station, how begin_leg lays out a leg's signal blocks
 * and plan, and how the state advances, restarts or ends the stage. A typical test changes a copy
 * of the fixture, calls make, presets some fields, runs one step and compares the fields it left.
 * Order matters: begin_leg reads the early running, clock and aspect, so they are set between make
 * and that call. When the stage goes on, advance_station and restart_leg leave leg_pending set,
 * and the blocks wait for begin_leg. The closing tests call the internal helpers for pending time,
 * statistics, the final-station rule and the queues directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../src/rules/rules_steps.hpp"
#include "rules_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

using rules_fixture::Fixture;
using rules_fixture::Row;

// The aspects of every block of the schedule, near to far.
std::vector<int> aspects(const RulesState& s) {
    std::vector<int> out;
    for (const SignalBlock& b : s.block_schedule) out.push_back(b.aspect);
    return out;
}

// Pairs each block's boundary with its notice distance and leaves the aspect out, so a layout can
// be compared whatever signal plan was written over it.
std::vector<std::pair<int, int>> geometry(const RulesState& s) {
    std::vector<std::pair<int, int>> out;
    for (const SignalBlock& b : s.block_schedule) out.emplace_back(b.boundary, b.notice);
    return out;
}

// A timetable of `n` stop rows 1000 m apart, each leg 1000 m from its start to the next stop.
std::vector<TimetableRow> long_timetable(int n) {
    // Every row is a stop, the last one included, so row i has time 1800 × (i + 1) and position
    // 1000 × i: row 24 is at 45000 ticks and 24000 m. With a home distance of 300 m each leg has
    // (1000 − 300) / 200 = 3 blocks at the fixture's spacing.
    std::vector<TimetableRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(rules_fixture::row(Row{1800 * (i + 1), 1000 * i, 1000, 1, 300, 500}));
    return rows;
}

// The arguments are checked in the order stage, difficulty, station, and the first bad one names
// the error. Stage 20 with difficulty 4 reports the stage, and stage 19 with difficulty 4 and
// station 99 reports the difficulty.
TEST(RulesStateMake, RejectsStageDifficultyAndStationOutOfRange) {
    const Fixture f;  // six rows
    struct Case {
        std::uint64_t stage, difficulty, station;
        std::string message;
    };
    // A leg needs a following row, so with six rows station 4 is the last one accepted. The
    // largest 64-bit station guards the bound itself: a check written as station + 1 < rows would
    // wrap to 0 and let it through.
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

    // With no rows even station 0 must fail. An unsigned rows − 1 would wrap to a huge bound here,
    // so the comparison has to be made without that subtraction.
    Fixture empty;
    empty.set_timetable({});
    EXPECT_EQ(RulesState::make(empty.tables, empty.stage, 5, 1, 0).error().message(),
              "station 0 out of range for a timetable of 0 rows");
}


TEST(RulesStateMake, StartValuesComeFromTheStationRow) {
    const Fixture f;
    struct Case {
        std::uint64_t station;
        std::int32_t clock, sched;
        float odometer;
        std::uint64_t course, limit;
        bool final_station;
    };
    // The clock starts 690 ticks after the row's own time, the scheduled arrival is the next row's
    // time, and the odometer is the row's position. The cursors skip the records of earlier
    // stations: for station 2 these are three course events (stations 0, 0, 1) and two limit
    // events (0, 0).
    const Case cases[] = {
        {0, 1800 + 690, 3600, 0, 0, 0, false},
        {2, 5400 + 690, 7800, 2500, 3, 2, false},
        {3, 7800 + 690, 9600, 3700, 5, 3, false},
        {4, 9600 + 690, 11400, 5700, 7, 4, true},  // the next row is the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        const RulesState s = f.make(5, 1, c.station);
        EXPECT_EQ(s.station_index, c.station);
        EXPECT_EQ(s.stage_clock, c.clock);
        EXPECT_EQ(s.sched_arrival, c.sched);
        EXPECT_EQ(s.remaining_time, 100);
        EXPECT_EQ(s.shown_remaining, 100);
        EXPECT_EQ(s.odometer, c.odometer);
        EXPECT_EQ(s.course_cursor, c.course);
        EXPECT_EQ(s.limit_cursor, c.limit);
        EXPECT_EQ(s.final_station, c.final_station);
        EXPECT_EQ(s.phase, 0);
        EXPECT_TRUE(s.leg_pending);
        // One entry per timetable row, not per leg, hence six. An arrival clock of 999999 marks a
        // row not reached yet, because 0 could be read as a real time.
        EXPECT_EQ(s.stop_results, std::vector<std::uint8_t>(6, 0));
        EXPECT_EQ(s.arrival_log, std::vector<ArrivalLogEntry>(6, ArrivalLogEntry{0, 999999}));
        EXPECT_EQ(s.stop_replay, StopReplay{});
        EXPECT_EQ(s.timetable, f.stage.timetables[1]);
        EXPECT_EQ(s.scene_kind, 3u);
        EXPECT_EQ(s.coupling.kind, 255);
        EXPECT_EQ(s.deferred_time.reason, 255);
        EXPECT_EQ(s.resume_step, 255);
        EXPECT_EQ(s.signal_limit, kNoLimit);
        EXPECT_EQ(s.derail_kmh, 999.0f);
    }
}

TEST(RulesStateMake, DepartureOffsetRainKindAndWeatherByStage) {
    Fixture f;
    struct Case {
        std::uint64_t stage, station;
        std::int32_t dep_offset;
        std::int16_t rain_kind;
    };
    // The offset of 180 ticks depends on both stage and station: stage 2 has it at station 0 and
    // loses it at station 1, and stage 19 likewise has none at station 2. The rain kind stays the
    // same for a stage wherever the run starts.
    const Case cases[] = {
        {0, 0, 180, 5}, {2, 0, 180, 5}, {2, 1, 0, 5},  {3, 0, 0, 4},  {4, 0, 0, 4},
        {7, 0, 0, 2},   {8, 0, 0, 1},   {11, 0, 0, 1}, {12, 0, 0, 0}, {16, 0, 0, 0},
        {17, 0, 180, 5}, {19, 0, 180, 5}, {19, 2, 0, 5}, {5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " station " << c.station);
        const RulesState s = f.make(c.stage, 0, c.station);
        EXPECT_EQ(s.dep_offset, c.dep_offset);
        EXPECT_EQ(s.rain_kind, c.rain_kind);
        EXPECT_EQ(s.weather_on, 0);
        EXPECT_EQ(s.weather_level, 0);
    }
    // The starts above are at stations 0 to 2, below the fixture's rain station of 3, and so begin
    // dry. With the rain station at 0, a start at station 2 is already past it and must begin wet
    // instead of waiting for a rain event.
    f.tables.rain_from_station[6] = 0;
    const RulesState wet = f.make(6, 0, 2);
    EXPECT_EQ(wet.weather_on, 1);
    EXPECT_EQ(wet.weather_level, 1);
}

TEST(RulesStateMake, CursorsSkipLeadingEventsOfEarlierStations) {
    Fixture f;
    f.stage.course_events = {rules_fixture::event(-1, 0, 9), rules_fixture::event(1, 0, 9),
                             rules_fixture::event(0, 0, 9), rules_fixture::event(2, 0, 9)};
    f.stage.limit_events = {rules_fixture::event(2, 0, 6)};
    const RulesState s = f.make(5, 0, 2);
    // Only the leading run counts: the station-0 record behind a station-1 one is passed too,
    // and the scan stops at the first record of the station itself.
    EXPECT_EQ(s.course_cursor, 3u);
    EXPECT_EQ(s.limit_cursor, 0u);
}

// The leg from `station`, laid out with the given early running.
RulesState leg(const Fixture& f, std::uint64_t stage, std::uint64_t station,
               std::int32_t early = 0) {
    // The early running has to be in place before begin_leg, which chooses the signal plan from it
    // and may use it up. The default of 0 is below the smallest threshold, so no plan is written
    // and the bare layout remains.
    RulesState s = f.make(stage, 0, station);
    s.early_acc = early;
    s.begin_leg();
    return s;
}

TEST(BeginLeg, LaysOutBlocksFromTheLegStartToTheHomeSignal) {
    const Fixture f;
    // Row 0: g = 1500, next home signal h = 300, spacing 200: m = 6, w = int(200 × 0.66666f)
    // = 133; the next row is a timing point, so the starting signal stands at int(h × 0.66666).
    const RulesState s = leg(f, 5, 0);
    // Block 3 stands at h + w = 300 + 133 = 433. From block 4 on, boundaries are measured back
    // from the leg start: the farthest is 1500 − 200 + 133 = 1433, then 200 m less for each nearer
    // block, down to 633. The last entry repeats the farthest block, so there is always an entry
    // behind the one the train starts in.
    EXPECT_EQ(geometry(s), (std::vector<std::pair<int, int>>{
                               {-999, 0}, {199, 199}, {300, 50}, {433, 133}, {633, 133},
                               {833, 133}, {1033, 133}, {1233, 133}, {1433, 133}, {1433, 133}}));
    EXPECT_EQ(s.block_index, 8u);
    EXPECT_EQ(s.block_initial, 8u);
    EXPECT_FALSE(s.target_stops);
    EXPECT_FALSE(s.leg_pending);
    EXPECT_EQ(aspects(s), std::vector<int>(10, 0));
    // Each middle entry is the table's aspect limit plus the allowance of 5 km/h: 75 + 5 = 80, 45
    // + 5 = 50 and 25 + 5 = 30. Aspect 0 gets 300, in effect no limit, and aspect 4 is a stop at
    // 0.
    EXPECT_EQ(s.aspect_kmh, (std::array<float, 5>{300.0f, 80.0f, 50.0f, 30.0f, 0.0f}));

    // Row 2: the next row is a stop, so there is no starting signal.
    const RulesState t = leg(f, 5, 2);
    // Here the leg start gives 1200 − 200 + 133 = 1133 and then 933, while block 3 is fixed from
    // the home signal at 500 + 133 = 633. The gap between blocks 3 and 4 takes up the remainder,
    // 300 m instead of 200.
    EXPECT_EQ(geometry(t), (std::vector<std::pair<int, int>>{
                               {-999, 0}, {-999, 0}, {500, 50}, {633, 133}, {933, 133},
                               {1133, 133}, {1133, 133}}));
    EXPECT_EQ(t.block_index, 5u);
    EXPECT_TRUE(t.target_stops);
}

TEST(BeginLeg, FewAndManyBlocks) {
    struct Case {
        const char* name;
        std::int32_t leg_start;
        std::vector<std::pair<int, int>> head;  // blocks 0 to 4
        std::size_t count;
        std::uint64_t first;
    };
    // The count is m + 4 and the train starts in block m + 2, held between 5 and 40 entries. Where
    // the distant signal is clamped, its notice becomes the distance to the home signal: 400 − 300
    // = 100, and −20 − 300 = −320 when the leg starts at 0.
    const Case cases[] = {
        // m = (0 − 300) / 200 = −1: five entries, the train in block 3, the distant signal
        // clamped to 20 m before the leg start.
        {"m negative", 0, {{-999, 0}, {199, 199}, {300, 50}, {-20, -320}, {-20, -320}}, 5, 3},
        // m = 0: w + h = 433 reaches g = 420, clamped likewise.
        {"m zero", 420, {{-999, 0}, {199, 199}, {300, 50}, {400, 100}, {400, 100}}, 5, 3},
        // m = 1: still five entries; 433 is short of g = 600, not clamped.
        {"m one", 600, {{-999, 0}, {199, 199}, {300, 50}, {433, 133}, {433, 133}}, 5, 3},
        // m = 2: six entries, block 4 written, block 5 its copy.
        {"m two", 700, {{-999, 0}, {199, 199}, {300, 50}, {433, 133}, {633, 133}}, 6, 4},
        // m = 498: cut to 40 entries.
        {"m large", 100000, {{-999, 0}, {199, 199}, {300, 50}, {433, 133}, {93133, 133}}, 40, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto rows = rules_fixture::timetable();
        rows[0].values[2] = c.leg_start;
        f.set_timetable(rows);
        const RulesState s = leg(f, 5, 0);
        // Must stop the test on a mismatch, because the slice of the first five blocks below would
        // run past the end of a shorter schedule.
        ASSERT_EQ(s.block_schedule.size(), c.count);
        const auto g = geometry(s);
        const std::vector<std::pair<int, int>> head(g.begin(), g.begin() + 5);
        EXPECT_EQ(head, c.head);
        EXPECT_EQ(s.block_index, c.first);
        EXPECT_EQ(s.block_schedule[c.first + 1], s.block_schedule[c.first]);
    }
    // When the count is cut, the blocks nearest the train survive: block 38 is at 100000 − 200 +
    // 133 = 99933 and block 37 is 200 m nearer. Counting back 34 blocks from there gives block 4
    // at 93133, so the long gap opens between it and block 3 at 433.
    Fixture f;
    auto rows = rules_fixture::timetable();
    rows[0].values[2] = 100000;
    f.set_timetable(rows);
    const RulesState s = leg(f, 5, 0);
    EXPECT_EQ(s.block_schedule[38], (SignalBlock{99933, 133, 0}));
    EXPECT_EQ(s.block_schedule[39], s.block_schedule[38]);
    EXPECT_EQ(s.block_schedule[37].boundary, 99733);
}

TEST(BeginLeg, BlockSpacingBelowOneCountsAsOne) {
    Fixture f;
    // A spacing of 0 would divide by zero when counting blocks. Taken as 1 m it gives (305 − 300)
    // / 1 = 5 blocks, and w = int(0.66666) = 0 puts block 3 right on the home signal at 300.
    f.tables.block_spacing[5] = 0;
    auto rows = rules_fixture::timetable();
    rows[0].values[2] = 305;  // m = 5 blocks of 1 m, w = 0
    f.set_timetable(rows);
    const RulesState s = leg(f, 5, 0);
    EXPECT_EQ(geometry(s), (std::vector<std::pair<int, int>>{
                               {-999, 0}, {199, 199}, {300, 50}, {300, 0}, {301, 0}, {302, 0},
                               {303, 0}, {304, 0}, {304, 0}}));
}

TEST(BeginLeg, ExtremeDistancesAreMeasuredWide) {
    // g − h = 2^32 − 1 blocks of 1 m: wrapped at 32 bits it would be −1 (five blocks).
    Fixture f;
    f.tables.block_spacing[5] = 1;
    auto rows = rules_fixture::timetable();
    // The leg start is the largest 32-bit value and the next home distance the smallest, so the
    // difference fits only in a wider type. The block count must be cut to 40 after that wide
    // division, not before.
    rows[0].values[2] = std::numeric_limits<std::int32_t>::max();
    rows[1].values[5] = std::numeric_limits<std::int32_t>::min();
    f.set_timetable(rows);
    RulesState s = f.make(5, 0, 0);
    s.early_acc = 30;              // the lightest plan from a stop
    s.stage_clock = 2000000000;    // Q = c mod (m1 − 1) + 4, far behind the train
    s.begin_leg();
    ASSERT_EQ(s.block_schedule.size(), 40u);
    EXPECT_EQ(s.block_index, 38u);
    EXPECT_EQ(s.block_schedule[38].boundary, std::numeric_limits<std::int32_t>::max() - 1);
    EXPECT_EQ(s.aspect, 3);
    // Pattern 0 reads 3, 2, 1 going towards the station. The 3 becomes the aspect the train is
    // already under, the 2 falls on the copy in block 39 and the 1 on block 38, where the train
    // stands.
    std::vector<int> expected(40, 0);
    expected[39] = 2;  // the copy of block 38 is the first block written
    expected[38] = 1;
    EXPECT_EQ(aspects(s), expected);
}

TEST(BeginLeg, SpecialLegs) {
    {
        // Stage 4 from station 0 with more than ten blocks: two blocks moved, and the plan made
        // as if 600 ticks early: heavy from a stop, Q = 2490 mod 11 + 4 = 8, pattern 6 whose
        // stop sticks to every block after it.
        Fixture f;
        // At 2500 m the leg has (2500 − 300) / 200 = 11 blocks and 15 entries, enough for the
        // scripted start. Block 10 is then moved to 2560, beyond the leg start, and block 7 from
        // its regular 1233 to 1675.
        auto rows = rules_fixture::timetable();
        rows[0].values[2] = 2500;  // m = 11, count 15
        f.set_timetable(rows);
        const RulesState s = leg(f, 4, 0);
        EXPECT_EQ(s.block_schedule[10], (SignalBlock{2560, 10, 0}));
        EXPECT_EQ(s.block_schedule[7], (SignalBlock{1675, 200, 4}));
        EXPECT_EQ(aspects(s), (std::vector<int>{0, 4, 0, 4, 4, 4, 4, 4, 3, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(s.restricted_left, 3);
        EXPECT_EQ(s.early_acc, 0);
        EXPECT_EQ(s.derail_kmh, 999.0f);
    }
    {
        // Ten blocks only: the scripted start does not apply, and no plan is made.
        const RulesState s = leg(Fixture{}, 4, 0);
        EXPECT_EQ(s.block_schedule[7], (SignalBlock{1233, 133, 0}));
        EXPECT_EQ(aspects(s), std::vector<int>(10, 0));
        EXPECT_EQ(s.restricted_left, 0);
    }
    for (const std::uint64_t stage : {1u, 2u}) {
        // The legs from row 24 of stages 1 and 2: no signals, no plan, a lower derail limit.
        Fixture f;
        // The test lays out the leg from row 24 and then the one from row 25. The second needs row
        // 26 to exist, hence 27 rows.
        f.set_timetable(long_timetable(27));
        RulesState s = f.make(stage, 0, 24);
        // Early running of 600 is far above the heavy threshold of 240, and a carried aspect of 3
        // would restrict the blocks on an ordinary leg. Both are set so that the zero aspects
        // prove the special leg ignores them; the early running is kept, while the aspect is
        // cleared.
        s.early_acc = 600;
        s.aspect = 3;
        s.begin_leg();
        EXPECT_EQ(s.aspect, 0);
        EXPECT_EQ(s.block_index, 2u);
        EXPECT_EQ(s.derail_kmh, 210.0f);
        EXPECT_EQ(s.early_acc, 600);
        EXPECT_EQ(aspects(s), std::vector<int>(s.block_schedule.size(), 0));
        // The next leg is an ordinary one again.
        s.station_index = 25;
        s.begin_leg();
        EXPECT_EQ(s.derail_kmh, 999.0f);
    }
}

TEST(BeginLeg, ACarriedOverAspectRestrictsEveryBlockAndMakesNoPlan) {
    struct Case {
        std::int16_t aspect;
        std::vector<int> expected;
    };
    // The block the train starts in, block 8, gets one aspect worse than the carried one: 1 gives
    // 2, and 3 gives 4. The nearer blocks become stops, except the home signal in block 2, which
    // stays at 0 along with the unused copy in block 9.
    const Case cases[] = {
        {1, {0, 4, 0, 4, 4, 4, 4, 4, 2, 0}},
        {3, {0, 4, 0, 4, 4, 4, 4, 4, 4, 0}},
        {4, {0, 4, 0, 4, 4, 4, 4, 4, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        RulesState s = Fixture{}.make(5, 0, 0);
        s.aspect = c.aspect;
        s.early_acc = 600;
        // 7 is a value no plan would set, so finding it unchanged shows that the plan step was
        // skipped altogether, not run with an empty result.
        s.restricted_left = 7;
        s.begin_leg();
        EXPECT_EQ(aspects(s), c.expected);
        EXPECT_EQ(s.aspect, c.aspect);
        EXPECT_EQ(s.early_acc, 600);
        EXPECT_EQ(s.restricted_left, 7);
    }
}

TEST(BeginLeg, SignalPlanByEarlyRunning) {
    // Thresholds: early_min 30, stop_light 60, scenario 90, stop_medium 120, pass_medium 150,
    // stop_heavy 180, heavy 240. From row 0 (a stop): m1 = 6, G = 8, clock 2490. From row 1
    // (a timing point): m1 = 3, G = 5, clock 4290 unless the case sets it.
    struct Case {
        const char* name;
        std::uint64_t station;
        std::int32_t early;
        std::int32_t clock;  // 0: the start value
        std::vector<int> expected;
        std::int16_t aspect;
        std::int32_t level;
    };
    // A pattern is written from block Q towards the station, and block 2, the home signal, is
    // passed over without using up an entry. Pattern 0 (3, 2, 1) at Q = 4 therefore fills blocks
    // 4, 3 and 1. Its last entry carries on to the remaining blocks, which is why pattern 5 ends
    // in 1 at blocks 5, 4, 3 and 1.
    const Case cases[] = {
        {"below the minimum", 0, 29, 0, std::vector<int>(10, 0), 0, 0},
        {"stop light", 0, 30, 0, {0, 1, 0, 2, 3, 0, 0, 0, 0, 0}, 0, 1},   // pattern 0 at Q = 4
        {"stop light, clock", 0, 59, 2493, {0, 0, 0, 0, 0, 1, 2, 3, 0, 0}, 0, 1},  // Q = 7
        {"stop plain", 0, 60, 0, {0, 0, 0, 0, 0, 0, 1, 1, 2, 0}, 3, 1},   // pattern 1 from a1
        {"stop plain at scenario", 0, 119, 0, {0, 0, 0, 0, 0, 0, 1, 1, 2, 0}, 3, 1},
        {"stop medium", 0, 120, 0, {0, 0, 0, 0, 0, 0, 1, 2, 3, 0}, 3, 2},  // pattern 3
        {"stop medium, below heavy", 0, 179, 0, {0, 0, 0, 0, 0, 0, 1, 2, 3, 0}, 3, 2},
        {"stop heavy", 0, 180, 0, {0, 1, 0, 1, 1, 1, 2, 3, 3, 0}, 3, 2},  // pattern 5
        {"heavy from a stop", 0, 240, 0, {0, 4, 0, 4, 3, 0, 0, 0, 0, 0}, 0, 3},  // Q = 4
        {"pass light", 1, 30, 0, {0, 1, 0, 2, 3, 0, 0}, 0, 1},   // pattern 0, Q = 4
        {"pass light, clock", 1, 89, 4291, {0, 0, 0, 1, 2, 3, 0}, 0, 1},  // Q = 5
        {"pass at scenario", 1, 90, 0, {0, 0, 0, 0, 1, 2, 0}, 0, 2},   // pattern 2, Q = 5
        {"pass medium", 1, 150, 0, {0, 1, 0, 2, 2, 3, 0}, 0, 2},       // pattern 4, Q = 5
        {"heavy from a pass", 1, 240, 0, {0, 4, 0, 4, 4, 3, 0}, 0, 3},  // pattern 6, Q = G
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = Fixture{}.make(5, 0, c.station);
        s.early_acc = c.early;
        // The clock spreads the light plans along the leg. Raising it from 2490 to 2493 moves Q
        // from 4 to 7, so the same pattern lands on blocks 7, 6 and 5.
        if (c.clock != 0) s.stage_clock = c.clock;
        s.odometer = 1234.5f;
        s.begin_leg();
        EXPECT_EQ(aspects(s), c.expected);
        EXPECT_EQ(s.aspect, c.aspect);
        EXPECT_EQ(s.restricted_left, c.level);
        // Plans that begin at the train use their first entry as the aspect already in force:
        // pattern 1 (3, 2, 1, 1) sets the aspect to 3 and puts 2, 1, 1 on blocks 8, 7 and 6. Plans
        // that begin at a block ahead leave the train unrestricted for now.
        if (c.aspect != 0) {
            // The restriction begins behind the train: its limit is enforced 10 m on.
            EXPECT_EQ(s.signal_limit, static_cast<float>(30.0 * kPerKmh));
            EXPECT_EQ(s.signal_enforce, 0);
            // 1234.5 + 10 = 1244.5, cut to whole metres.
            EXPECT_EQ(s.signal_enforce_odo, 1244);
        } else {
            EXPECT_EQ(s.signal_limit, kNoLimit);
            EXPECT_EQ(s.signal_enforce_odo, 0);
        }
    }
}

TEST(BeginLeg, StationScenarios) {
    const auto scenario = [](std::int16_t stage, std::int16_t station, std::int16_t kind,
                             std::int16_t blocks) {
        return StationScenario{stage, station, kind, blocks, 56, 12};
    };
    struct Case {
        const char* name;
        std::uint64_t stage;
        std::vector<StationScenario> list;
        std::int32_t early;
        bool used;
        std::vector<int> expected;
        std::int16_t flag;
        std::int32_t level;
        bool armed;
        std::int32_t early_after;
    };
    // A scenario needs early running of at least 90 and matches on stage and station. A restricted
    // signal starts its pattern the given number of blocks before the train: 8 − 3 = 5 puts 2, 2,
    // 1 on blocks 5, 4 and 3. With 8 blocks the start is block 0 and nothing is written, yet the
    // scenario still counts and uses up the early running.
    const Case cases[] = {
        // Pattern 8 into blocks G − 3 = 5 down to 1.
        {"restricted signal", 5, {scenario(5, 0, 0, 3)}, 90, false,
         {0, 0, 0, 1, 2, 2, 0, 0, 0, 0}, 1, 2, false, 0},
        {"restricted signal, stage 4", 4, {scenario(4, 0, 0, 3)}, 90, false,
         {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}, 1, 3, false, 0},
        {"restriction beyond the leg", 5, {scenario(5, 0, 0, 8)}, 90, false,
         std::vector<int>(10, 0), 1, 2, false, 0},
        {"obstacle", 5, {scenario(5, 0, 1, 3)}, 300, false, std::vector<int>(10, 0), 0, 0, true, 0},
        {"obstacle already used", 5, {scenario(5, 0, 1, 3)}, 300, true, std::vector<int>(10, 0),
         0, 0, false, 0},
        // Below plan_scenario the records are not read: the ordinary plan (pattern 1).
        {"too little early running", 5, {scenario(5, 0, 0, 3)}, 89, false,
         {0, 0, 0, 0, 0, 0, 1, 1, 2, 0}, 0, 1, false, 89},
        // A stage with the sign bit set never matches; another station does not either.
        {"sign bit", 5, {scenario(static_cast<std::int16_t>(0x8005), 0, 0, 3), scenario(5, 1, 0, 3)},
         90, false, {0, 0, 0, 0, 0, 0, 1, 1, 2, 0}, 0, 1, false, 90},
        // The first match decides; a kind of its own ends the search and the plan goes on.
        {"first match", 5, {scenario(5, 1, 0, 3), scenario(5, 0, 1, 3), scenario(5, 0, 0, 3)},
         90, false, std::vector<int>(10, 0), 0, 0, true, 0},
        {"other kind", 5, {scenario(5, 0, 2, 3), scenario(5, 0, 0, 3)}, 90, false,
         {0, 0, 0, 0, 0, 0, 1, 1, 2, 0}, 0, 1, false, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.tables.station_scenarios = c.list;
        RulesState s = f.make(c.stage, 0, 0);
        s.early_acc = c.early;
        // The obstacle happens once in a run. When it has been used, the matching record still
        // clears the early running and suppresses the ordinary plan, but nothing is armed.
        s.obstacle_used = c.used;
        s.begin_leg();
        EXPECT_EQ(aspects(s), c.expected);
        EXPECT_EQ(s.scenario.flag, c.flag);
        if (c.flag != 0) {
            EXPECT_EQ(s.scenario, (Scenario{1, 56, 12}));
        }
        EXPECT_EQ(s.restricted_left, c.level);
        EXPECT_EQ(s.obstacle_armed, c.armed);
        EXPECT_EQ(s.early_acc, c.early_after);
    }

    // Stage 6 at station 11 moves block 6.
    Fixture f;
    auto rows = long_timetable(13);
    // (2000 − 300) / 200 = 8 blocks. The regular place of block 6 would be 1933 − 4 × 200 = 1133,
    // so 1510 can only come from the special rule.
    rows[11].values[2] = 2000;  // m = 8, count 12
    f.set_timetable(rows);
    // 30 blocks reaches past the near end of the leg, so no aspect is written and the moved block
    // can be compared with aspect 0.
    f.tables.station_scenarios = {scenario(6, 11, 0, 30)};
    RulesState s = f.make(6, 0, 11);
    s.early_acc = 90;
    s.begin_leg();
    EXPECT_EQ(s.block_schedule[6], (SignalBlock{1510, 170, 0}));
    EXPECT_EQ(s.scenario.flag, 1);
}

// A train passing a timing point is still moving under the limit it met before, so that limit must
// carry into the new leg. A departure from a stop begins without one. The speed band is judged
// afresh on either kind of leg.
TEST(BeginLeg, AStartAtAStopClearsTheSpeedLimitAndATimingPointKeepsIt) {
    for (const std::uint64_t station : {0u, 1u}) {
        RulesState s = Fixture{}.make(5, 0, station);
        s.speed_limit = 10.0f;
        s.limit_state = 2;
        s.band_done = true;
        s.begin_leg();
        EXPECT_FALSE(s.band_done);
        EXPECT_EQ(s.speed_limit, station == 0 ? kNoLimit : 10.0f);
        EXPECT_EQ(s.limit_state, station == 0 ? 0 : 2);
    }
}

// A state whose leg fields are all dirty, to see what a new leg resets.
void dirty(RulesState& s) {
    // Each value differs from what a new leg must hold, except approach_state: restart_leg reads
    // it to pick the row, so the restart test sets it itself after this call. A field added to the
    // leg state needs a line here and one in expect_leg_reset.
    s.dep_done = true;
    s.obstacle_state = 2;
    s.ats_ticks = 5;
    s.ats_state = 4;
    s.no_power_state = 1;
    s.approach_state = 0;
    s.repower = 1;
    s.excuse = 1;
    s.stopped_ticks = 9;
    s.eb_ticks = 3;
    s.eb_count = 2;
    s.eb_ticks_approach = 4;
    s.forced_stop = true;
    s.obstacle_armed = true;
    s.last_lateness = 7;
    s.dep_counter = 300;
    s.dep_freeze = 5;
    s.dep_released = 2;
    s.horn_deadline = 77;
    s.horn_state = 2;
    s.pending_hint = 4;
    s.repeater_offset = 30;
    s.speed_limit = 10.0f;
    s.limit_state = 2;
    s.signal_limit = 12.0f;
    s.signal_enforce = 3;
    s.signal_enforce_odo = 400;
    s.aspect = 3;
    s.comfort_ticks = 7;
    s.dep_offset = 180;
}

// Not every field goes back to zero: horn_state, pending_hint and repeater_offset become −1, the
// limits become kNoLimit and comfort_ticks 100. dep_offset is left to the callers, because its
// value depends on the stage and the station.
void expect_leg_reset(const RulesState& s) {
    EXPECT_FALSE(s.dep_done);
    EXPECT_EQ(s.obstacle_state, 0);
    EXPECT_EQ(s.ats_ticks, 0);
    EXPECT_EQ(s.ats_state, 0);
    EXPECT_EQ(s.no_power_state, 0);
    EXPECT_EQ(s.approach_state, 0);
    EXPECT_EQ(s.repower, 0);
    EXPECT_EQ(s.excuse, 0);
    EXPECT_EQ(s.stopped_ticks, 0);
    EXPECT_EQ(s.eb_ticks, 0);
    EXPECT_EQ(s.eb_count, 0);
    EXPECT_EQ(s.eb_ticks_approach, 0);
    EXPECT_FALSE(s.forced_stop);
    EXPECT_FALSE(s.obstacle_armed);
    EXPECT_EQ(s.last_lateness, 0);
    EXPECT_EQ(s.dep_counter, 0);
    EXPECT_EQ(s.dep_freeze, 0);
    EXPECT_EQ(s.dep_released, 0);
    EXPECT_EQ(s.horn_deadline, 0);
    EXPECT_EQ(s.horn_state, -1);
    EXPECT_EQ(s.pending_hint, -1);
    EXPECT_EQ(s.repeater_offset, -1);
    EXPECT_EQ(s.speed_limit, kNoLimit);
    EXPECT_EQ(s.limit_state, 0);
    EXPECT_EQ(s.signal_limit, kNoLimit);
    EXPECT_EQ(s.signal_enforce, 0);
    EXPECT_EQ(s.signal_enforce_odo, 0);
    EXPECT_EQ(s.aspect, 0);
    EXPECT_EQ(s.comfort_ticks, 100);
    EXPECT_TRUE(s.leg_pending);
}

TEST(AdvanceStation, MovesToTheNextLeg) {
    RulesState s = Fixture{}.make(0, 0, 0);
    EXPECT_EQ(s.dep_offset, 180);
    dirty(s);
    // 4000 is deliberately not row 1's time. The clock must run on to 4000 + 690 = 4690;
    // rebuilding it from the row would give 3600 + 690 = 4290.
    s.stage_clock = 4000;
    s.leg_pending = false;
    s.phase = 6;
    s.branch_taken = true;
    s.branch_request = true;
    EXPECT_EQ(s.advance_station(), StationOutcome::Continue);
    EXPECT_EQ(s.station_index, 1u);
    EXPECT_EQ(s.sched_arrival, 5400);
    EXPECT_FALSE(s.final_station);
    EXPECT_EQ(s.stage_clock, 4690);
    EXPECT_EQ(s.dep_offset, 0);
    EXPECT_EQ(s.phase, 0);
    EXPECT_FALSE(s.branch_taken);
    EXPECT_FALSE(s.branch_request);
    expect_leg_reset(s);

    // The leg before the last one's: the next stop ends the stage.
    s.station_index = 3;
    // From station 3 the state moves to station 4, whose next row is the last, so the flag turns
    // on and the scheduled arrival is that row's 11400.
    EXPECT_EQ(s.advance_station(), StationOutcome::Continue);
    EXPECT_TRUE(s.final_station);
    EXPECT_EQ(s.sched_arrival, 11400);
}

TEST(AdvanceStation, AFinalStationClearsTheStage) {
    RulesState s = Fixture{}.make(5, 0, 4);
    ASSERT_TRUE(s.final_station);
    s.leg_pending = false;
    s.stage_clock = 1000;
    // Clearing still moves the station on to the last row, 5, but stops before the work for a new
    // leg: the clock gets no 690 ticks and no leg is left pending.
    EXPECT_EQ(s.advance_station(), StationOutcome::Cleared);
    EXPECT_EQ(s.phase, 8);
    EXPECT_EQ(s.station_index, 5u);
    EXPECT_EQ(s.stage_clock, 1000);
    EXPECT_FALSE(s.leg_pending);
}

TEST(AdvanceStation, GameOverWithoutRemainingTime) {
    // One second left is enough to go on; exactly 0 already ends the game. The state then goes to
    // phase 7 with its leg still pending.
    for (const std::int32_t remaining : {1, 0, -5}) {
        RulesState s = Fixture{}.make(5, 0, 0);
        s.remaining_time = remaining;
        const StationOutcome o = s.advance_station();
        EXPECT_EQ(o, remaining > 0 ? StationOutcome::Continue : StationOutcome::GameOver);
        EXPECT_EQ(s.phase, remaining > 0 ? 0 : 7);
        EXPECT_TRUE(s.leg_pending);
    }
}

TEST(AdvanceStation, ReplayTickAndRainStart) {
    struct Case {
        const char* name;
        std::vector<ReplayStationTick> list;  // empty: none
        std::uint32_t tick;                   // the new station's tick (flag 1)
        std::int16_t rain_from;
        std::int32_t remaining;
        std::int32_t level;
        std::int16_t weather_on;
        ReplayTick armed;
        bool rains;
    };
    const std::vector<ReplayStationTick> at400 = {{1, 7}, {1, 400}};
    // Rain starts when the armed tick is a multiple of 4, at least 60 seconds remain, the new
    // station has reached the rain station and the weather level is 0. Each dry case breaks one of
    // these: 402 is no multiple of 4, 59 seconds is one short, station 1 is before 2, and a level
    // of −1 or 3 is not 0.
    const Case cases[] = {
        {"rain", at400, 400, 1, 60, 0, 0, {1, 400}, true},
        {"rain from before", at400, 400, 0, 60, 0, 0, {1, 400}, true},
        {"not a multiple of 4", {{1, 7}, {1, 402}}, 402, 1, 60, 0, 0, {1, 402}, false},
        {"too little time", at400, 400, 1, 59, 0, 0, {1, 400}, false},
        {"too early a station", at400, 400, 2, 60, 0, 0, {1, 400}, false},
        {"rain suppressed", at400, 400, 1, 60, -1, 0, {1, 400}, false},
        {"raining", at400, 400, 1, 60, 0, 3, {1, 400}, false},
        {"flag 0 keeps the tick", {{1, 7}, {0, 400}}, 0, 1, 60, 0, 0, {0, 0}, false},
        {"short list", {{1, 8}}, 0, 1, 60, 0, 0, {0, 0}, false},
        {"no list", {}, 0, 1, 60, 0, 0, {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.tables.rain_from_station[5] = c.rain_from;
        RulesState s = f.make(5, 0, 0);
        // The list is indexed by the station being entered, here 1, so its first entry must never
        // be picked. A list too short for that index, or an entry with flag 0, leaves the earlier
        // tick as it was.
        if (!c.list.empty()) s.replay_ticks = c.list;
        s.remaining_time = c.remaining;
        // Set after make, which may itself begin wet when the rain station is 0.
        s.weather_level = c.level;
        s.weather_on = c.weather_on;
        s.weather_ticks = 9;
        s.advance_station();
        EXPECT_EQ(s.replay_tick, c.armed);
        if (c.rains) {
            // The start at a station is weather 1 whatever the stage's rain kind (5 here).
            EXPECT_EQ(s.weather_on, 1);
            EXPECT_EQ(s.weather_level, 1);
            EXPECT_EQ(s.weather_ticks, 0);
        } else {
            EXPECT_EQ(s.weather_on, c.weather_on);
            EXPECT_EQ(s.weather_level, c.level);
            EXPECT_EQ(s.weather_ticks, 9);
        }
    }
}

TEST(AdvanceStation, StageOneBranchesFromStationSevenToRowTwentyFour) {
    struct Case {
        const char* name;
        int rows;
        bool request;
        StationOutcome outcome;
        std::uint64_t station;
    };
    // The branch needs row 24 to exist, so 25 rows are enough and 24 are not. Without the row, or
    // without a request, the stage is cleared and the station stays 7, where an ordinary final
    // station moves on by one.
    const Case cases[] = {
        {"branch", 27, true, StationOutcome::Continue, 24},
        {"branch to the last leg", 25, true, StationOutcome::Continue, 24},
        {"too few rows", 24, true, StationOutcome::Cleared, 7},
        {"no request", 27, false, StationOutcome::Cleared, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.set_timetable(long_timetable(c.rows));
        f.stage.course_events = {rules_fixture::event(7, 0, 9), rules_fixture::event(8, 0, 9),
                                 rules_fixture::event(23, 0, 9), rules_fixture::event(24, 0, 9),
                                 rules_fixture::event(25, 0, 9)};
        RulesState s = f.make(1, 0, 7);
        // Station 7 of stage 1 counts as final by itself, whatever the flag says.
        EXPECT_FALSE(s.final_station);
        s.branch_request = c.request;
        s.weather_level = 5;
        s.weather_on = 6;
        // The branch is a jump, not a normal advance: the clock must be rebuilt from row 24 as
        // 1800 × 25 + 690 = 45690, so this 99 must leave no trace.
        s.stage_clock = 99;
        EXPECT_EQ(s.advance_station(), c.outcome);
        EXPECT_EQ(s.station_index, c.station);
        EXPECT_FALSE(s.branch_request);
        EXPECT_EQ(s.branch_taken, c.station == 24);
        if (c.station != 24) {
            EXPECT_EQ(s.phase, 8);
            EXPECT_FALSE(s.train_request.has_value());
            continue;
        }
        EXPECT_EQ(s.odometer, 24000.0f);
        EXPECT_EQ(s.stage_clock, 1800 * 25 + 690);
        // The records of stations 7, 8 and 23 lie before row 24 and are skipped together, which
        // leaves the cursor on the fourth record.
        EXPECT_EQ(s.course_cursor, 3u);
        EXPECT_EQ(s.run_word, (std::array<std::uint32_t, 2>{1, 4097}));
        EXPECT_EQ(s.train_request, std::optional<std::uint64_t>{12});
        // A level of −1 is not just dry weather. advance_station starts rain from level 0, so it
        // keeps the rain away after the branch.
        EXPECT_EQ(s.weather_level, -1);
        EXPECT_EQ(s.weather_on, 0);
        EXPECT_EQ(s.phase, 0);
        EXPECT_EQ(s.final_station, c.rows == 25);
        // With 25 rows there is no row 25 to take an arrival time from, so −1 stands in for it.
        EXPECT_EQ(s.sched_arrival, c.rows == 25 ? -1 : 1800 * 26);
    }
}

TEST(RestartLeg, RestartsAtTheNearestStopAtOrBeforeTheStation) {
    struct Case {
        const char* name;
        std::uint64_t station;
        std::int16_t approach;
        std::uint64_t restart;
    };
    // A nonzero approach state first adds one to the station, then the search walks back to a row
    // with stop flag 1. Station 0 in the approach counts as row 1, a timing point, and falls back
    // to 0; station 2 in the approach counts as row 3, a stop, and restarts there.
    const Case cases[] = {
        {"at a stop", 2, 0, 2},
        {"after a timing point", 1, 0, 0},
        {"timing point behind", 4, 0, 3},
        // In the approach zone the station counts as reached first.
        {"approach, to a timing point", 0, 1, 0},
        {"approach, to a stop", 1, 2, 2},
        {"approach, past a stop", 2, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = Fixture{}.make(5, 0, c.station);
        dirty(s);
        // Has to follow dirty, which sets this field to 0.
        s.approach_state = c.approach;
        s.remaining_time = 0;
        s.shown_remaining = 0;
        s.pending_time = -30;
        s.early_acc = 50;
        s.stop_streak = 2;
        s.pass_streak = 3;
        s.leg_stats[4] = 8;
        s.stats[4] = 8;
        s.phase = 7;
        s.leg_pending = false;
        s.odometer = 99999;
        s.course_cursor = 99;
        s.limit_cursor = 99;
        s.signal_queue.push(5, false, 10, 0, 0, 0);
        s.hint_timers.push(10, 0, 0);
        s.queues_due = true;
        s.restart_leg();
        EXPECT_EQ(s.station_index, c.restart);
        // A restart must place the train just as a new run from the same row would, so the
        // expected position, clock and cursors are taken from make rather than written out again.
        const RulesState fresh = Fixture{}.make(5, 0, c.restart);
        EXPECT_EQ(s.stage_clock, fresh.stage_clock);
        EXPECT_EQ(s.sched_arrival, fresh.sched_arrival);
        EXPECT_EQ(s.odometer, fresh.odometer);
        EXPECT_EQ(s.course_cursor, fresh.course_cursor);
        EXPECT_EQ(s.limit_cursor, fresh.limit_cursor);
        EXPECT_EQ(s.final_station, fresh.final_station);
        EXPECT_EQ(s.remaining_time, 100);
        EXPECT_EQ(s.shown_remaining, 100);
        EXPECT_EQ(s.pending_time, 0);
        EXPECT_EQ(s.early_acc, 0);
        EXPECT_EQ(s.stop_streak, 0);
        EXPECT_EQ(s.pass_streak, 0);
        // The leg's statistics start over, but the run's totals keep what the failed attempt
        // added.
        EXPECT_EQ(s.leg_stats, (std::array<std::int32_t, 12>{}));
        EXPECT_EQ(s.stats[4], 8);
        EXPECT_EQ(s.signal_queue, HintQueue{});
        EXPECT_EQ(s.hint_timers, HintTimers{});
        EXPECT_FALSE(s.queues_due);
        EXPECT_EQ(s.phase, 0);
        EXPECT_EQ(s.dep_offset, 0);
        expect_leg_reset(s);
    }
}

TEST(RestartLeg, DepartureOffsetAndWeatherOfTheFirstStation) {
    for (const std::uint64_t stage : {0u, 1u}) {
        // Station 1 is a timing point, so both stages go back to row 0, where the departure offset
        // applies again.
        RulesState s = Fixture{}.make(stage, 0, 1);
        s.weather_level = 40;
        s.weather_on = 6;
        s.weather_ticks = 3;
        s.restart_leg();
        EXPECT_EQ(s.station_index, 0u);
        EXPECT_EQ(s.dep_offset, 180);
        // Only stage 0 dries up again.
        EXPECT_EQ(s.weather_level, stage == 0 ? 0 : 40);
        EXPECT_EQ(s.weather_on, stage == 0 ? 0 : 6);
        EXPECT_EQ(s.weather_ticks, stage == 0 ? 0 : 3);
    }
}

TEST(RestartLeg, WithoutAStopRowBeforeItRestartsAtRowZero) {
    Fixture f;
    auto rows = rules_fixture::timetable();
    rows[0].values[3] = 0;
    rows[2].values[3] = 2;  // a stop flag other than 1 is no restart point
    f.set_timetable(rows);
    RulesState s = f.make(5, 0, 2);
    s.restart_leg();
    EXPECT_EQ(s.station_index, 0u);
}

TEST(RestartLeg, InTheApproachOfTheFinalStationTheStageIsCleared) {
    RulesState s = Fixture{}.make(5, 0, 4);
    // Counting the station as reached leads to row 5, which has no leg to restart. The remaining
    // time is raised to 1, the smallest value that advance_station does not treat as game over.
    s.approach_state = 3;
    s.remaining_time = 0;
    s.phase = 7;
    s.restart_leg();
    EXPECT_EQ(s.phase, 8);
    EXPECT_EQ(s.remaining_time, 1);
    EXPECT_EQ(s.station_index, 5u);
}

TEST(HoldTicks, ObstacleSceneQueries) {
    struct Case {
        const char* name;
        std::uint8_t phase, sub_phase;
        bool running;
        std::uint32_t sample, count;
        bool record, ended;
        std::int32_t hold;
        std::optional<std::uint32_t> next;
        bool is_running, past_first;
    };
    // The hold is 400 while the obstacle scene plays in phase 2/1 with a record and a sample still
    // to come, 300 once the scene has ended, and 450 otherwise. At sample 9 of 10 nothing follows,
    // so it drops to 450. For the largest sample, adding one before comparing would wrap to 0 and
    // wrongly give a next sample.
    const Case cases[] = {
        {"scene", 2, 1, true, 3, 10, true, false, 400, 4, true, true},
        {"first sample", 2, 1, true, 0, 10, true, false, 400, 1, true, false},
        {"last sample", 2, 1, true, 9, 10, true, false, 450, std::nullopt, true, true},
        {"last sample, ended", 2, 1, true, 9, 10, true, true, 300, std::nullopt, true, true},
        {"no record", 2, 1, true, 3, 10, false, false, 450, 4, true, true},
        {"not running", 2, 1, false, 3, 10, true, false, 450, std::nullopt, false, false},
        {"other sub-phase", 2, 0, true, 3, 10, true, true, 300, std::nullopt, false, false},
        {"other phase", 1, 1, true, 3, 10, true, false, 450, std::nullopt, false, false},
        {"largest sample", 2, 1, true, UINT32_MAX, UINT32_MAX, true, false, 450, std::nullopt,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = Fixture{}.make(5, 0, 0);
        s.phase = c.phase;
        s.sub_phase = c.sub_phase;
        s.scene = ScenePlay{c.running, c.sample, c.count};
        if (c.record) s.scene_record = ObstacleSceneRecord{};
        s.scene_ended = c.ended;
        EXPECT_EQ(s.hold_ticks(), c.hold);
        EXPECT_EQ(s.next_scene_sample(), c.next);
        EXPECT_EQ(s.stop_record() != nullptr, c.hold == 400);
        if (c.hold == 400) {
            // The pointer leads into the state itself, not to a copy, so it is good only as long
            // as this state and its record exist.
            EXPECT_EQ(s.stop_record(), &*s.scene_record);
        }
        EXPECT_EQ(s.scene_running(), c.is_running);
        EXPECT_EQ(s.scene_past_first(), c.past_first);
    }
}

TEST(MayMove, ByPhase) {
    struct Case {
        std::uint8_t phase, sub_phase;
        std::int32_t hold_timer;
        std::uint8_t coupling;
        bool moves;
    };
    // Driving (phase 1) allows movement whatever the timer says. In 2/1 the train may move up to a
    // hold timer of 31 and not from 32 on. Phase 5 allows it for coupling kind 1 alone, and the
    // same kind in phase 6 does not.
    const Case cases[] = {
        {0, 0, 0, 255, false}, {1, 0, 0, 255, true},  {1, 3, 99, 255, true},
        {2, 0, 50, 255, true}, {2, 1, 31, 255, true}, {2, 1, 32, 255, false},
        {2, 2, 0, 255, false}, {2, 3, 0, 255, false}, {2, 4, 0, 255, false},
        {3, 0, 0, 255, false}, {4, 1, 0, 255, false}, {5, 0, 0, 1, true},
        {5, 0, 0, 0, false},   {5, 0, 0, 2, false},   {6, 0, 0, 1, false},
        {7, 0, 0, 255, false}, {8, 0, 0, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.phase} << "/" << int{c.sub_phase} << " timer "
                                        << c.hold_timer << " coupling " << int{c.coupling});
        RulesState s = Fixture{}.make(5, 0, 0);
        s.phase = c.phase;
        s.sub_phase = c.sub_phase;
        s.hold_timer = c.hold_timer;
        s.coupling.kind = c.coupling;
        EXPECT_EQ(s.may_move(), c.moves);
    }
}

TEST(RulesCommon, PenaltiesAndBonusesRaiseTimeEventsAndSaturate) {
    RulesState s = Fixture{}.make(5, 0, 0);
    DriveEvents events;
    const RulesInput in;
    rules::StepContext c{in, events};
    // An amount of 0 still raises its event, so a listener learns of the ruling even when no time
    // changes. The pending time ends at −7 + 3 = −4.
    rules::penalty(s, c, TimeReason::Overspeed, 0);
    rules::penalty(s, c, TimeReason::HornMissed, 7);
    rules::bonus(s, c, TimeReason::Horn, 3);
    rules::bonus(s, c, TimeReason::Coasting, 0);
    EXPECT_EQ(s.pending_time, -4);
    EXPECT_EQ(events, (DriveEvents{DriveEvent::Time{TimeReason::Overspeed, 0},
                                   DriveEvent::Time{TimeReason::HornMissed, -7},
                                   DriveEvent::Time{TimeReason::Horn, 3},
                                   DriveEvent::Time{TimeReason::Coasting, 0}}));

    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    // The step context refers to this list instead of holding its own, so emptying it here is
    // enough to record the next calls separately.
    events.clear();
    s.pending_time = -10;
    // −10 − (2^31 − 1) is below the 32-bit range and stops at the minimum. The event still carries
    // the full amount asked for, so events and pending time need not add up after saturation.
    rules::penalty(s, c, TimeReason::Overspeed, kMax);
    EXPECT_EQ(s.pending_time, kMin);
    rules::penalty(s, c, TimeReason::Overspeed, kMin);  // a penalty of −2^31 is a bonus
    // The sum is taken wide: −2^31 + 2^31 = 0. The event cannot hold +2^31 and shows the maximum,
    // one less than was really added.
    EXPECT_EQ(s.pending_time, 0);
    s.pending_time = 5;
    rules::bonus(s, c, TimeReason::Horn, kMax);
    EXPECT_EQ(s.pending_time, kMax);
    EXPECT_EQ(events, (DriveEvents{DriveEvent::Time{TimeReason::Overspeed, -kMax},
                                   DriveEvent::Time{TimeReason::Overspeed, kMax},
                                   DriveEvent::Time{TimeReason::Horn, kMax}}));
}

TEST(RulesCommon, StatisticsCountForTheLegAndTheRunExceptOnStageTwoRowTwentyFour) {
    Fixture f;
    f.set_timetable(long_timetable(27));
    RulesState s = f.make(2, 0, 23);
    rules::add_stat(s, 4, 2);
    rules::add_stat(s, 11, 3);
    rules::add_stat(s, 4, 1);
    EXPECT_EQ(s.leg_stats[4], 3);
    EXPECT_EQ(s.stats[4], 3);
    EXPECT_EQ(s.stats[11], 3);
    // Row 24 is left out for stage 2 alone. The same row counts in stage 1, where the total goes
    // from 3 to 8.
    s.station_index = 24;
    rules::add_stat(s, 4, 5);
    EXPECT_EQ(s.stats[4], 3);
    s.stage = 1;
    rules::add_stat(s, 4, 5);
    EXPECT_EQ(s.stats[4], 8);
    s.stats[0] = std::numeric_limits<std::int32_t>::max();
    rules::add_stat(s, 0, 1);
    // Statistics wrap around on overflow, unlike the pending time, which saturates.
    EXPECT_EQ(s.stats[0], std::numeric_limits<std::int32_t>::min());
}

TEST(RulesCommon, FinalStationRule) {
    Fixture f;
    f.set_timetable(long_timetable(30));
    struct Case {
        std::uint64_t stage, station;
        bool final_station;
    };
    // Some stages end at a fixed station before the timetable does: 7 in stages 1 and 10, 23 in
    // stage 2, 15 in stages 17 to 19. Otherwise a station is final when its next row is the last,
    // 28 of 30 rows. Station 40 lies past the table and must count as final without a row being
    // read.
    const Case cases[] = {
        {1, 7, true},   {1, 6, false},  {1, 8, false}, {2, 23, true},  {2, 7, false},
        {10, 7, true},  {17, 15, true}, {18, 15, true}, {19, 15, true}, {16, 15, false},
        {5, 27, false}, {5, 28, true},  {5, 29, true},  {0, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stage << " " << c.station);
        RulesState s = f.make(c.stage, 0, 0);
        EXPECT_EQ(rules::final_for(s, c.station), c.final_station);
    }
}

TEST(RulesCommon, QueuesAdvanceOnceWhenDueWithTheStoredOdometer) {
    RulesState s = Fixture{}.make(5, 0, 0);
    s.signal_queue.push(5, false, 0, 0, 0, 0);
    s.hint_timers.push(1, 0, 0);
    rules::store_inputs(s, rules_fixture::input(3.0f, 500.0f, 42.0f, 2, 4));
    EXPECT_EQ(s.speed, 3.0f);
    EXPECT_EQ(s.odometer, 42.0f);
    EXPECT_EQ(s.power_notch, 2);
    EXPECT_EQ(s.brake_notch, 4);
    EXPECT_EQ(s.dist_to_stop, 0.0f);  // stored by the timetable step, not here

    // Without queues_due the call must change nothing, or the delays would run down twice in a
    // tick. One due call clears the flag and leaves a delay of 4 in both queues.
    const HintQueue before = s.signal_queue;
    rules::advance_queues(s);
    EXPECT_EQ(s.signal_queue, before);
    s.queues_due = true;
    rules::advance_queues(s);
    EXPECT_FALSE(s.queues_due);
    EXPECT_EQ(s.signal_queue.entries[0].delay, 4);
    EXPECT_EQ(s.hint_timers.entries[0].delay, 4);
}

}  // namespace
}  // namespace vantrel::engine
