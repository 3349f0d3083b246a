/*
 * Checks the sub-steps of a rules tick one at a time against the small tables and timetable built
 * by step_state. A case sets the few fields its sub-step reads, calls it through run_step or
 * directly with a StepContext, then compares the changed state and the exact event list, order
 * included. RulesState carries results between sub-steps: run_course_events writes the horn
 * deadline that check_horn judges, and advance_blocks sets the signal limit that check_limits
 * enforces. Many cases sit exactly on a threshold or just beside it. Expected seconds come from
 * the fixture tables, and distances build on an odometer of 1000 m unless a test moves it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../src/rules/rules_steps.hpp"
#include "rules_steps_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

using namespace vantrel::engine::test;
using rules::StepContext;
using Ev = DriveEvent;

// The sub-steps with arguments, bound for run_step.
auto timetable(float dist, float dist_after) {
    // Captures by value because the lambda runs after this helper has returned. dist is the
    // distance to the row still ahead; dist_after is the distance stored in dist_to_stop once a
    // timing point has been passed.
    return [=](RulesState& s, StepContext& c) { rules::update_timetable(s, c, dist, dist_after); };
}
// elapsed counts from 1 on the first tick of the scene, so tick e plays sample e - 1. The caller
// passes the length, which the tests here set to the sample count plus 122.
auto scene_at(std::int32_t length, std::int32_t elapsed) {
    return [=](RulesState& s, StepContext& c) {
        rules::step_obstacle_scene(s, c, length, elapsed);
    };
}

// ---------------------------------------------------------------------------------------------
// update_timetable

TEST(UpdateTimetable, DrainsLatenessEveryThirtyTicksPastTheSchedule) {
    // past is the number of ticks since sched_arrival. Zero is a multiple of 30 as well and yet
    // drains nothing, so the rule needs a positive lateness in addition to the remainder test.
    struct Case { std::int32_t past; bool demo; bool drains; };
    const Case cases[] = {
        {-30, false, false}, {0, false, false}, {1, false, false}, {29, false, false},
        {30, false, true},   {31, false, false}, {60, false, true}, {90, false, true},
        {30, true, false},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.stage_clock = s.sched_arrival + c.past;
        s.demo = c.demo;
        // Starts above zero to show that the drain subtracts from seconds already pending: 10 less
        // the table's 3 gives 7. The distance of 500 m keeps the call clear of both passing the
        // row and the 400 m approach.
        s.pending_time = 10;
        const DriveEvents ev = run_step(s, timetable(500.0f, 900.0f));
        SCOPED_TRACE(c.past);
        EXPECT_EQ(s.pending_time, c.drains ? 7 : 10);
        EXPECT_EQ(ev, c.drains ? DriveEvents{Ev::LateDrain{-3}} : DriveEvents{});
    }
}

TEST(UpdateTimetable, PassesATimingPoint) {
    struct Case { std::int32_t early_by; std::int32_t streak_before; std::int32_t bonus;
                  std::int32_t streak_after; std::int32_t early_acc; std::uint8_t mark; };
    // early_by: sched_arrival − stage_clock.
    const Case cases[] = {
        {45, 2, 0, 0, 100 + 45, 0},  // early: accumulates, no bonus
        {0, 2, 4 + 2, 3, 0, 1},      // on the tick
        {-29, 0, 4, 1, 0, 1},        // 29 ticks late is still on time
        {-31, 2, 0, 0, 0, 0},        // 31 late: streak lost, no bonus
    };
    // Lateness is a difference of whole seconds, with 30 ticks to a second and each clock divided
    // on its own. 29 ticks late is 3029 / 30 - 100 = 0 and still earns the bonus; 31 late is 101 -
    // 100 = 1 and loses the streak; 45 early is 98 - 100 = -2. The early sum is kept in ticks, so
    // it grows by 45 and not by 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.early_by);
        RulesState s = step_state();
        s.stage_clock = 3000 - c.early_by;
        // The bonus uses the streak as it stood before the pass: a streak of 2 pays 4 + 2 = 6
        // seconds and only then becomes 3.
        s.pass_streak = c.streak_before;
        s.early_acc = 100;
        s.near_stop = true;
        const DriveEvents ev = run_step(s, timetable(-0.25f, 2999.5f));
        const std::int32_t lateness = s.stage_clock / 30 - 3000 / 30;
        EXPECT_EQ(s.last_lateness, lateness);
        EXPECT_EQ(s.stats[1], std::abs(lateness));
        EXPECT_EQ(s.leg_stats[1], std::abs(lateness));
        // The distance is logged in hundredths of a metre, so -0.25 becomes -25. The entry goes to
        // index 0, the station index before the pass, although row 1 is the one just passed;
        // stop_results uses the same index.
        EXPECT_EQ(s.arrival_log[0], (ArrivalLogEntry{s.stage_clock, -25}));
        EXPECT_EQ(s.pass_streak, c.streak_after);
        EXPECT_EQ(s.early_acc, c.early_acc);
        EXPECT_EQ(s.stop_results[0], c.mark);
        EXPECT_EQ(s.pending_time, c.bonus);
        DriveEvents want;
        // The bonus has to come before StationPassed in the event list, and no time event is
        // raised at all when there is no bonus.
        if (c.bonus != 0) want.push_back(Ev::Time{TimeReason::OnTimePass, c.bonus});
        want.push_back(Ev::StationPassed{1});
        EXPECT_EQ(ev, want);
        EXPECT_EQ(s.station_index, 1u);
        EXPECT_FALSE(s.near_stop);
        EXPECT_EQ(s.sched_arrival, 6000);
        EXPECT_FALSE(s.final_station);  // row 2's next stop is not the last row
        EXPECT_FALSE(s.leg_pending);
        EXPECT_FLOAT_EQ(s.dist_to_stop, 2999.5f);
        EXPECT_EQ(s.dist_to_stop_r, 3000);
    }
}

TEST(UpdateTimetable, PassingToTheLastLegSetsTheFinalStation) {
    RulesState s = step_state();
    s.timetable = {row(0, 1), row(3000, 0), row(6000, 1)};
    // stop_results and arrival_log run parallel to the timetable, so they are resized together
    // with it. With three rows, passing row 1 leaves row 2 as the next one, which is also the
    // last, and that sets final_station.
    s.stop_results.assign(3, 0);
    s.arrival_log.assign(3, ArrivalLogEntry{});
    run_step(s, timetable(-1.0f, 10.0f));
    EXPECT_EQ(s.station_index, 1u);
    EXPECT_EQ(s.sched_arrival, 6000);
    EXPECT_TRUE(s.final_station);
}

TEST(UpdateTimetable, RainAtATimingPointInterruptsWithResumeStepZero) {
    struct Case { std::uint32_t tick; std::uint32_t scene_kind; bool demo; std::int16_t from;
                  bool rains; bool resumes; };
    const Case cases[] = {
        {9, 3, false, 1, true, true},
        {10, 3, false, 1, false, false},  // not a multiple of 3
        {9, 3, false, 2, false, false},   // rain only from station 2
        {9, 7, false, 1, true, false},    // newer sceneries are not interrupted
        {9, 3, true, 1, true, false},     // nor demo drives
    };
    // The station index is already 1 when the rain rule looks at it, so a first rain station of 1
    // matches and 2 does not. A resume_step of 255 means that nothing is to be resumed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick * 100 + c.scene_kind);
        RulesState s = step_state();
        s.replay_tick = ReplayTick{1, c.tick};
        s.scene_kind = c.scene_kind;
        s.demo = c.demo;
        // Set beforehand so that the test can see the start of rain clear it; without rain the
        // flag has to stay as it was.
        s.wet_rails = true;
        s.tables.rain_from_station[0] = c.from;
        const DriveEvents ev = run_step(s, timetable(-0.5f, 2999.5f));
        EXPECT_EQ(s.weather_level, c.rains ? 1 : 0);
        EXPECT_EQ(s.weather_on, c.rains ? 6 : 0);
        EXPECT_EQ(s.rain_started, c.rains);
        EXPECT_EQ(s.wet_rails, !c.rains);
        EXPECT_EQ(s.resume_step, c.resumes ? 0 : 255);
        EXPECT_EQ(of_kind<Ev::StationPassed>(ev).size(), 1u);
        // The interrupted tick keeps the passed distance; the resume tick lays the leg out.
        EXPECT_FLOAT_EQ(s.dist_to_stop, c.resumes ? -0.5f : 2999.5f);
    }
}

TEST(UpdateTimetable, RainNeedsAnArmedTickAndEnoughTime) {
    // The tick of 9 and the table's first rain station of 0 would let rain start, so each variant
    // blocks it with one condition alone: a replay tick that is not armed, 19 seconds left against
    // a threshold of 20, or weather that is already on.
    for (int variant = 0; variant < 3; ++variant) {
        RulesState s = step_state();
        s.replay_tick = ReplayTick{variant == 0 ? 0u : 1u, 9};
        if (variant == 1) s.remaining_time = 19;
        if (variant == 2) s.weather_on = 1;
        run_step(s, timetable(-0.5f, 10.0f));
        EXPECT_EQ(s.weather_level, 0) << variant;
        EXPECT_EQ(s.resume_step, 255) << variant;
    }
}

TEST(UpdateTimetable, RaisesOverrunPastAStopByMoreThanFiftyMetres) {
    struct Case { bool last_row; float dist; std::int16_t approach_before; bool event;
                  std::int16_t approach_after; };
    const Case cases[] = {
        {false, -50.0f, 0, false, 0},
        {false, -50.5f, 0, true, 1},
        {false, -80.0f, 3, true, 3},
        {true, -60.0f, 0, true, 1},  // no next row at all
        {true, -10.0f, 0, false, 0},
    };
    // The limit is strict: -50.0 m raises nothing and -50.5 m does. The event carries 0 seconds,
    // so no time is charged at this point. An approach state of 0 is lifted to 1, while a state of
    // 3 is kept, so an overrun never sets a further advanced approach back here. The station index
    // stays put because a stop, unlike a timing point, is not passed by distance.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.station_index = c.last_row ? 3 : 1;  // row 2 (a stop) or none next
        s.approach_state = c.approach_before;
        const DriveEvents ev = run_step(s, timetable(c.dist, 0.0f));
        SCOPED_TRACE(c.dist);
        EXPECT_EQ(ev, (c.event ? DriveEvents{Ev::Time{TimeReason::Overrun, 0}} : DriveEvents{}));
        EXPECT_EQ(s.approach_state, c.approach_after);
        EXPECT_EQ(s.station_index, c.last_row ? 3u : 1u);
    }
}

TEST(UpdateTimetable, EntersTheApproachBelowTheNextRowsApproachDistance) {
    struct Case { float dist; bool target; std::int16_t before; std::int16_t after; };
    const Case cases[] = {
        {399.5f, true, 0, 1}, {400.0f, true, 0, 0}, {399.5f, false, 0, 0}, {10.0f, true, 2, 2},
    };
    // Entry needs a distance strictly below the next row's 400 m and a train that is meant to stop
    // there. A state that is already past 0 is left alone, so the approach does not start again
    // and approach_kmh keeps the speed at entry: 12.5 m/s × 3.6 = 45 km/h.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.station_index = 1;
        s.target_stops = c.target;
        s.approach_state = c.before;
        s.speed = 12.5f;
        run_step(s, timetable(c.dist, 0.0f));
        EXPECT_EQ(s.approach_state, c.after) << c.dist;
        if (c.after == 1 && c.before == 0) { EXPECT_FLOAT_EQ(s.approach_kmh, 45.0f); }
    }
}

TEST(UpdateTimetable, RoundsTheDistanceHalfAwayFromZeroAndSaturates) {
    struct Case { float dist; std::int32_t rounded; };
    const Case cases[] = {
        {2.5f, 3},
        {2.4999998f, 2},
        {-2.5f, -3},
        {-0.5f, -1},
        {1.0e10f, std::numeric_limits<std::int32_t>::max()},
        {-1.0e10f, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // Halves go away from zero, so -2.5 gives -3, where adding a half and rounding down would give
    // -2. Values beyond the 32-bit range are clamped and NaN becomes 0, because a plain C++ cast
    // of such floats to an integer is undefined.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.station_index = 1;  // next row is a stop: no timing point
        run_step(s, timetable(c.dist, 0.0f));
        EXPECT_EQ(s.dist_to_stop_r, c.rounded) << c.dist;
    }
}

// ---------------------------------------------------------------------------------------------
// sample_approach

TEST(SampleApproach, StopsTheTrainAtTheForcedStopDistance) {
    struct Case { std::int32_t forced; std::int32_t dist_r; bool stops; };
    const Case cases[] = {{5, 5, true}, {5, 6, false}, {5, -3, true}};
    // Equality counts: a rounded distance of 5 against a forced-stop distance of 5 stops the
    // train, 6 does not. The stop is reported in three places, namely stop_now for the rest of the
    // tick, forced_stop in the state and a speed of exactly 0. The context is built by hand
    // because run_step would not hand stop_now back.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.timetable[1] = row(3000, 0, 100, 400, c.forced);
        s.dist_to_stop_r = c.dist_r;
        s.dist_to_stop = static_cast<float>(c.dist_r);
        s.speed = 3.0f;
        DriveEvents ev;
        const RulesInput in;
        StepContext ctx{in, ev};
        rules::sample_approach(s, ctx);
        EXPECT_EQ(ctx.stop_now, c.stops) << c.dist_r;
        EXPECT_EQ(s.forced_stop, c.stops);
        EXPECT_EQ(s.speed, c.stops ? 0.0f : 3.0f);
    }
    RulesState s = step_state();
    // Row 3 is the last, so no row supplies a forced-stop distance and -1 takes its place. A
    // rounded distance of -1 therefore already stops the train.
    s.station_index = 3;  // no next row: -1
    s.dist_to_stop_r = -1;
    DriveEvents ev;
    const RulesInput in;
    StepContext ctx{in, ev};
    rules::sample_approach(s, ctx);
    EXPECT_TRUE(s.forced_stop);
}

TEST(SampleApproach, StopsOneMetrePastTheObstacle) {
    // The target lies relative to the odometer of 1000 m: 999 is one metre behind the train and
    // stops it, 999.25 is only 0.75 m behind and does not. The 900 m to the station keep the
    // forced stop out of play, so stop_now can be set while forced_stop stays false.
    for (const float past : {-1.0f, -0.75f}) {
        RulesState s = step_state();
        s.dist_to_stop_r = 900;
        s.dist_to_stop = 900.0f;
        s.obstacle_state = 2;
        s.obstacle_target = 1000.0f + past;
        s.speed = 2.0f;
        DriveEvents ev;
        const RulesInput in;
        StepContext ctx{in, ev};
        rules::sample_approach(s, ctx);
        EXPECT_EQ(ctx.stop_now, past <= -1.0f) << past;
        EXPECT_FALSE(s.forced_stop);
    }
}

TEST(SampleApproach, WritesTheStopReplayRing) {
    struct Case { float dist; bool target; std::int16_t obstacle; float target_odo;
                  bool written; float sample; std::uint64_t count_after; };
    const Case cases[] = {
        {50.0f, true, 0, 0, true, 50.0f, 8},
        {50.5f, true, 0, 0, false, 0, 0},       // cleared
        {20.0f, false, 0, 0, false, 0, 0},      // cleared
        {900.0f, true, 1, 1200.0f, true, 200.0f, 8},
        {900.0f, true, 1, 1250.0f, true, 250.0f, 7},  // far: written, count held
        {30.0f, true, 1, 1250.0f, true, 30.0f, 8},    // the stop comes first
    };
    // Recording starts at 50 m from a stop the train is to make, and outside that the ring is
    // cleared. With an obstacle ahead the sample is target minus odometer, 1200 - 1000 = 200,
    // unless the stop is nearer. At 250 m the sample is still written to slot 7 but the count does
    // not move, so the next call overwrites that slot.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.dist_to_stop = c.dist;
        // Only the unrounded distance feeds the ring. The rounded one decides the forced stop, so
        // a large value here keeps that rule from interfering.
        s.dist_to_stop_r = 99999;
        s.target_stops = c.target;
        s.obstacle_state = c.obstacle;
        s.obstacle_target = c.target_odo;
        s.stop_replay.count = 7;
        s.stop_replay.full = true;
        run_step(s, rules::sample_approach);
        SCOPED_TRACE(c.dist);
        EXPECT_EQ(s.stop_replay.count, c.count_after);
        EXPECT_EQ(s.stop_replay.full, c.written);
        if (c.written) { EXPECT_EQ(s.stop_replay.samples[7], c.sample); }
    }
    RulesState s = step_state();
    s.dist_to_stop = 1.0f;
    s.dist_to_stop_r = 99999;
    s.target_stops = true;
    // 399 is the last slot. The sample is stored there first, then the count wraps to 0 and full
    // is set, which tells a reader that the oldest sample now sits at the count.
    s.stop_replay.count = 399;
    run_step(s, rules::sample_approach);
    EXPECT_EQ(s.stop_replay.count, 0u);
    EXPECT_TRUE(s.stop_replay.full);
    EXPECT_EQ(s.stop_replay.samples[399], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// run_course_events

StageEvent course(std::int16_t station, std::int16_t trigger, std::int16_t kind, std::int16_t i,
                  std::int16_t a, std::int16_t b) {
    // The order is fixed: station index, trigger distance, kind, then three arguments whose
    // meaning depends on the kind.
    return StageEvent{{station, trigger, kind, i, a, b}};
}

// One course event with the state it meets and the result it must give. setup may be null and is
// then skipped, since calling an empty std::function throws. moves tells whether the cursor has to
// step past the event; an event that has no effect, such as an obstacle that is not armed, is
// still used up and moves it.
struct CourseCase {
    std::string name;
    StageEvent event;
    std::function<void(RulesState&)> setup;
    std::function<void(const RulesState&, const DriveEvents&)> check;
    bool moves = true;
};

TEST(RunCourseEvents, HandlesEveryKind) {
    const std::vector<CourseCase> cases = {
        {"kind 0 aspects", course(0, 500, 0, 1, 1, 3),
         [](RulesState& s) { s.block_schedule = blocks(7); s.block_index = 5; },
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_TRUE(ev.empty());
             // The aspects are handed out from the current block towards the stop, that is with
             // falling index: blocks 5, 4, 3 and 1 get 1, 2, 3 and 4. Block 2 is the home signal
             // and is left out, and block 6 already lies behind the train. The last argument, 3,
             // becomes the number of restricted blocks left.
             EXPECT_EQ(s.restricted_left, 3);
             const std::int16_t want[7] = {0, 4, 0, 3, 2, 1, 0};
             for (std::size_t k = 0; k < 7; ++k)
                 EXPECT_EQ(s.block_schedule[k].aspect, want[k]) << k;
         }},
        {"kind 0 two to four", course(0, 500, 0, 1, 0, 2),
         [](RulesState& s) { s.block_schedule = blocks(7); s.block_index = 5; },
         [](const RulesState& s, const DriveEvents&) {
             // With arguments 1, 0 and 2 the same four blocks get 1, 2, 4 and 4, so aspect 3 does
             // not appear.
             const std::int16_t want[7] = {0, 4, 0, 4, 2, 1, 0};
             for (std::size_t k = 0; k < 7; ++k)
                 EXPECT_EQ(s.block_schedule[k].aspect, want[k]) << k;
         }},
        {"kind 0 from the home signal", course(0, 500, 0, 2, 1, 1),
         [](RulesState& s) { s.block_schedule = blocks(5); s.block_index = 2; },
         [](const RulesState& s, const DriveEvents&) {
             // Index 2 counts as 1: block 1 gets the first aspect and block 2 none.
             const std::int16_t want[5] = {0, 2, 0, 0, 0};
             for (std::size_t k = 0; k < 5; ++k)
                 EXPECT_EQ(s.block_schedule[k].aspect, want[k]) << k;
         }},
        {"kind 3 bonus horn", course(0, 500, 3, 0, 40, 0), nullptr,
         [](const RulesState& s, const DriveEvents& ev) {
             // The first argument picks the form: 0 opens a bonus point (state 2) without an
             // event, 1 expects the horn (state 1) and raises the sign, and 2 raises the sign
             // alone. The deadline is the odometer plus the second argument, 1000 + 40.
             EXPECT_EQ(s.horn_state, 2);
             EXPECT_EQ(s.horn_deadline, 1040);
             EXPECT_TRUE(ev.empty());
         }},
        {"kind 3 horn expected", course(0, 500, 3, 1, 40, 0), nullptr,
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.horn_state, 1);
             EXPECT_EQ(s.horn_deadline, 1040);
             EXPECT_EQ(ev, (DriveEvents{Ev::HornSign{40}}));
         }},
        {"kind 3 during an obstacle stop", course(0, 500, 3, 1, 40, 0),
         [](RulesState& s) { s.obstacle_state = 2; },
         [](const RulesState& s, const DriveEvents& ev) {
             // A horn point met while the train is stopping for an obstacle is dropped completely:
             // neither the sign nor a deadline appears, so no penalty can follow from it.
             EXPECT_EQ(s.horn_state, -1);
             EXPECT_TRUE(ev.empty());
         }},
        {"kind 3 sign only", course(0, 500, 3, 2, 40, 0), nullptr,
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.horn_state, -1);
             EXPECT_EQ(ev, (DriveEvents{Ev::HornSign{40}}));
         }},
        {"kind 4 limit", course(0, 500, 4, 60, 300, 120),
         [](RulesState& s) { s.tables.limit_allowance_kmh.cells.fill(5); },
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.limit_state, 0);
             // Enforcement starts at 1000 + 120. The enforced speed includes the allowance, 60 + 5
             // = 65 km/h, whereas the event keeps the 60 that is shown to the driver.
             EXPECT_EQ(s.limit_enforce_odo, 1120);
             EXPECT_EQ(s.speed_limit, static_cast<float>(65 * kPerKmh));
             EXPECT_EQ(ev, (DriveEvents{Ev::SpeedLimit{60, 300, 120}}));
         }},
        {"kind 4 while a limit is noticed", course(0, 500, 4, 60, 300, 120),
         [](RulesState& s) { s.limit_state = 1; },
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.limit_state, 1);
             EXPECT_TRUE(ev.empty());
         }},
        {"kind 5 limit 129", course(0, 500, 5, 129, 300, 0),
         [](RulesState& s) { s.limit_state = 2; },
         [](const RulesState& s, const DriveEvents& ev) {
             // Unlike kind 4, which is dropped while limit_state is 1, kind 5 replaces a running
             // limit. The state has to return to 0 so that the new limit can be enforced and
             // penalised afresh.
             EXPECT_EQ(s.limit_state, 0);
             EXPECT_EQ(ev, (DriveEvents{Ev::SpeedLimit{129, 300, 0}}));
         }},
        {"kind 6", course(0, 500, 6, 0, 0, 0),
         [](RulesState& s) { s.speed_limit = 10.0f; s.limit_state = 2; },
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.speed_limit, kNoLimit);
             EXPECT_EQ(s.limit_state, 0);
             EXPECT_EQ(ev, (DriveEvents{Ev::SpeedLimitEnd{}}));
         }},
        {"kind 7", course(0, 500, 7, 1, 95, 2), nullptr,
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.derail_kmh, 95.0f);
             EXPECT_EQ(ev, (DriveEvents{Ev::Script{7, {1, 95, 2}}}));
         }},
        {"kind 8 armed", course(0, 500, 8, 100, 0, 0),
         [](RulesState& s) { s.obstacle_armed = true; },
         [](const RulesState& s, const DriveEvents& ev) {
             // The target is the odometer plus the argument plus a further 20 m: 1000 + 100 + 20 =
             // 1120. Without obstacle_armed the event is used up and leaves no trace.
             EXPECT_EQ(s.obstacle_state, 1);
             EXPECT_TRUE(s.obstacle_used);
             EXPECT_EQ(s.obstacle_target, 1120.0f);
             EXPECT_EQ(ev, (DriveEvents{Ev::ObstacleStop{}}));
         }},
        {"kind 8 not armed", course(0, 500, 8, 100, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.obstacle_state, 0);
             EXPECT_TRUE(ev.empty());
         }},
        {"kind 9", course(0, 500, 9, 12, 90, 30), nullptr,
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(ev, (DriveEvents{Ev::HintShown{12, 90, 30, 1000, false}}));
             ASSERT_EQ(s.hint_timers.entries.size(), 1u);
             EXPECT_EQ(s.hint_timers.entries[0].end_odo, 1030);
         }},
        {"kind 10", course(0, 500, 10, 0, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.no_power_state, 1); }},
        {"kind 11 coasting", course(0, 500, 11, 0, 0, 0),
         [](RulesState& s) { s.no_power_state = 1; },
         [](const RulesState& s, const DriveEvents& ev) {
             // The bonus is paid only if the state is still 1 at the end of the section.
             // check_horn turns it into 2 as soon as power is applied, and then the section closes
             // without a time event.
             EXPECT_EQ(s.no_power_state, 0);
             EXPECT_EQ(s.pending_time, 8);
             EXPECT_EQ(ev, (DriveEvents{Ev::Time{TimeReason::Coasting, 8}}));
         }},
        {"kind 11 after power", course(0, 500, 11, 0, 0, 0),
         [](RulesState& s) { s.no_power_state = 2; },
         [](const RulesState& s, const DriveEvents& ev) {
             EXPECT_EQ(s.no_power_state, 0);
             EXPECT_TRUE(ev.empty());
         }},
        {"kind 12 light", course(2, 500, 12, 1, 2, 3),
         [](RulesState& s) { s.station_index = 2; s.stop_results = {2, 2, 9, 0}; },
         [](const RulesState& s, const DriveEvents& ev) {
             // Station 2 is current, and the results before it are 2 and 2 here against 7 and 6 in
             // the heavy case. The 9 at index 2 makes both arrays add up to 13, so a plain sum
             // over the whole array could not tell the two grades apart.
             EXPECT_EQ(s.grade, 1);
             EXPECT_EQ(s.obstacle_request, (ObstacleRequest{true, 20, 21, 635}));
             EXPECT_EQ(ev, (DriveEvents{Ev::Script{12, {1, 2, 3}}}));
         }},
        {"kind 12 heavy", course(2, 500, 12, 1, 2, 3),
         [](RulesState& s) { s.station_index = 2; s.stop_results = {7, 6, 0, 0}; },
         [](const RulesState& s, const DriveEvents&) {
             EXPECT_EQ(s.grade, 2);
             EXPECT_EQ(s.obstacle_request, (ObstacleRequest{true, 17, 18, 591}));
         }},
        {"kind 14", course(0, 500, 14, 35, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.repeater_offset, 35); }},
        {"kind 15", course(0, 500, 15, 3, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.signal_display, 3); }},
        {"kind 16", course(0, 500, 16, 3, 0, 0), [](RulesState& s) { s.signal_display = 5; },
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.signal_display, 0); }},
        {"kind 20", course(0, 500, 20, 21, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.pending_hint, 21); }},
        {"kind 21 without interruption", course(0, 500, 21, 0, 0, 0),
         [](RulesState& s) { s.scene_kind = 9; },
         [](const RulesState& s, const DriveEvents&) {
             // A scene kind of 9 lets the rain start without interrupting the tick, so resume_step
             // stays at 255 and the cursor moves on. Scene kind 3 takes the other path, which has
             // a test of its own below.
             EXPECT_EQ(s.weather_level, 1);
             EXPECT_EQ(s.weather_on, 6);
             EXPECT_TRUE(s.rain_started);
             EXPECT_EQ(s.resume_step, 255);
         }},
        {"kind 21 dry", course(0, 500, 21, 0, 0, 0), [](RulesState& s) { s.weather_level = -1; },
         [](const RulesState& s, const DriveEvents&) {
             EXPECT_EQ(s.weather_on, 0);
             EXPECT_EQ(s.resume_step, 255);
         }},
        {"kind 22", course(0, 500, 22, 0, 0, 0), [](RulesState& s) { s.weather_on = 3; },
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.weather_on, 0); }},
        {"kind 1", course(0, 500, 1, 4, 5, 6), nullptr,
         [](const RulesState&, const DriveEvents& ev) {
             // This kind changes no state that is checked here; its three arguments are handed on
             // unaltered in a Script event, and in the same way a negative argument stays negative
             // for kind 19.
             EXPECT_EQ(ev, (DriveEvents{Ev::Script{1, {4, 5, 6}}}));
         }},
        {"kind 13", course(0, 500, 13, 4, 5, 6), nullptr,
         [](const RulesState&, const DriveEvents& ev) {
             EXPECT_EQ(ev, (DriveEvents{Ev::Script{13, {4, 5, 6}}}));
         }},
        {"kind 19", course(0, 500, 19, -1, 0, 0), nullptr,
         [](const RulesState&, const DriveEvents& ev) {
             EXPECT_EQ(ev, (DriveEvents{Ev::Script{19, {-1, 0, 0}}}));
         }},
        {"kind 23", course(0, 500, 23, 0, 0, 0), nullptr,
         [](const RulesState&, const DriveEvents& ev) {
             EXPECT_EQ(ev, (DriveEvents{Ev::Script{23, {0, 0, 0}}}));
         }},
        {"not yet triggered", course(0, 499, 15, 3, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.signal_display, 0); }, false},
        {"another station", course(1, 500, 15, 3, 0, 0), nullptr,
         [](const RulesState& s, const DriveEvents&) { EXPECT_EQ(s.signal_display, 0); }, false},
    };
    for (const CourseCase& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = step_state();
        s.dist_to_stop = 500.0f;
        // An event fires once the rounded distance has come down to its trigger, equality
        // included: 500 fires at 500, while 499 has to wait.
        s.dist_to_stop_r = 500;
        // The second event belongs to station 9, which is not the current one in any case, so the
        // cursor has something to halt at and must end at exactly 1.
        s.course_events = {c.event, course(9, 0, 1, 0, 0, 0)};
        if (c.setup) c.setup(s);
        const DriveEvents ev =
            run_step(s, rules::run_course_events);
        c.check(s, ev);
        EXPECT_EQ(s.course_cursor, c.moves ? 1u : 0u);
    }
}

TEST(RunCourseEvents, LimitsOutsideTwentyTo129HoldTheListAndTheHorn) {
    struct Case { std::int16_t kind; std::int16_t kmh; bool holds; };
    const Case cases[] = {{4, 19, true}, {4, 130, true}, {5, 19, true}, {5, 130, true},
                          {4, 20, false}, {5, 129, false}};
    for (const Case& c : cases) {
        RulesState s = step_state();
        // Gives either kind a limit state in which it is accepted, so that the speed is the only
        // reason left for refusing it.
        s.limit_state = c.kind == 4 ? 0 : 1;
        s.dist_to_stop_r = 500;
        s.course_events = {course(0, 500, c.kind, c.kmh, 100, 0)};
        // A missed horn would be judged by check_horn.
        s.horn_state = 1;
        s.horn_deadline = 900;
        const DriveEvents ev =
            run_step(s, rules::run_course_events);
        SCOPED_TRACE(c.kmh);
        // A refused limit ends the call on the spot: the event stays at the cursor and check_horn
        // is not reached, so the horn stays open although its deadline of 900 is behind the
        // odometer. With an accepted limit the same horn is judged and the penalty raised.
        EXPECT_EQ(s.course_cursor, c.holds ? 0u : 1u);
        EXPECT_EQ(s.horn_state, c.holds ? 1 : -1);
        EXPECT_EQ(of_kind<Ev::Time>(ev).size(), c.holds ? 0u : 1u);
        EXPECT_EQ(of_kind<Ev::SpeedLimit>(ev).size(), c.holds ? 0u : 1u);
    }
}

TEST(RunCourseEvents, RainEventSetsResumeStepOneAndReturnsAtOnce) {
    RulesState s = step_state();
    s.dist_to_stop_r = 500;
    s.course_events = {course(0, 500, 21, 0, 0, 0)};
    s.horn_state = 1;
    s.horn_deadline = 900;
    const DriveEvents ev =
        run_step(s, rules::run_course_events);
    EXPECT_TRUE(ev.empty());
    // 1 marks an interruption in the course events, as against 0 for one in the timetable, so that
    // the next tick can pick up at the right sub-step.
    EXPECT_EQ(s.resume_step, 1);
    // The cursor is not advanced before the return, so the rain event is still the current one
    // after the interruption. The horn, overdue at 900, also remains unjudged.
    EXPECT_EQ(s.course_cursor, 0u);
    EXPECT_EQ(s.horn_state, 1);
    EXPECT_EQ(s.weather_on, 6);
    EXPECT_FALSE(s.wet_rails);
}

TEST(RunCourseEvents, HornDeadlineKeepsTheLowSixteenBits) {
    // A deadline that wraps below the odometer is missed in the same call, as in the game.
    struct Case { float odometer; std::int16_t a; bool missed; std::int16_t deadline; };
    const Case cases[] = {
        {32760.0f, 7, false, 32767},
        {32760.0f, 10, true, -1},  // 32770 is stored as -32766
        {100.75f, 40, false, 140},
        {3.0e9f, 100, true, -1},   // the sum saturates at the i32 limit first
    };
    // The fraction is dropped: 100.75 and 40 give 140. 32760 + 10 = 32770 does not fit 16 signed
    // bits and turns into -32766, which the odometer has long passed. At 3.0e9 the sum is held at
    // 2147483647, whose low sixteen bits read as -1. In both wrapped cases check_horn runs in the
    // same call, charges 6 seconds and resets the deadline to -1.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.odometer = c.odometer;
        s.dist_to_stop_r = 500;
        s.course_events = {course(0, 500, 3, 1, c.a, 0)};
        const DriveEvents ev =
            run_step(s, rules::run_course_events);
        SCOPED_TRACE(c.odometer);
        DriveEvents want{Ev::HornSign{c.a}};
        if (c.missed) want.push_back(Ev::Time{TimeReason::HornMissed, -6});
        EXPECT_EQ(ev, want);
        EXPECT_EQ(s.horn_deadline, c.deadline);
        EXPECT_EQ(s.horn_state, c.missed ? -1 : 1);
    }
}

// ---------------------------------------------------------------------------------------------
// check_horn

TEST(CheckHorn, BonusForSoundingTheHornBeforeTheDeadline) {
    struct Case { std::int16_t full; float ahead; std::int32_t bonus; };
    const Case cases[] = {
        {10, 25.0f, 10}, {10, 60.0f, 10}, {10, 24.0f, 9}, {10, 10.0f, 4},
        {2, 10.0f, 1},   // 0.8 truncates to 0: never below 1
        {10, 0.5f, 1},
    };
    // From 25 m before the deadline onwards the bonus shrinks in proportion, ahead / 25 × full,
    // cut to whole seconds: 24 m gives 9.6, so 9, and 10 m gives 4. The result is held at 1 or
    // more, so 0.5 m with its 0.2 still pays a second. Further out than 25 m the full bonus is
    // paid.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.tables.horn_bonus_seconds.cells.fill(c.full);
        s.horn_state = 2;
        s.horn_deadline = 1100;
        s.odometer = 1100.0f - c.ahead;
        RulesInput in;
        in.horn_pressed = true;
        const DriveEvents ev =
            run_step(s, in, [](RulesState& st, StepContext& ctx) { rules::check_horn(st, ctx); });
        SCOPED_TRACE(c.ahead);
        EXPECT_EQ(ev, (DriveEvents{Ev::Time{TimeReason::Horn, c.bonus}}));
        EXPECT_EQ(s.pending_time, c.bonus);
        // Closing the point and its deadline together keeps one horn point from paying twice.
        EXPECT_EQ(s.horn_state, -1);
        EXPECT_EQ(s.horn_deadline, -1);
    }
}

TEST(CheckHorn, MissedHornIsPenalisedAtTheDeadline) {
    struct Case { std::int16_t state; float odometer; bool held; bool penalty;
                  std::int16_t after; };
    const Case cases[] = {
        {1, 1099.5f, false, false, 1},
        {1, 1100.0f, false, true, -1},
        {1, 1100.0f, true, false, -1},   // held in time
        {2, 1100.0f, false, false, -1},  // a bonus point just expires
        {2, 1099.0f, false, false, 2},
    };
    // The deadline counts as reached at equality, 1100.0. A held horn then satisfies an expected
    // signal without penalty, though also without a bonus. A point in state 2 is optional, so it
    // expires with no charge.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.horn_state = c.state;
        s.horn_deadline = 1100;
        s.odometer = c.odometer;
        RulesInput in;
        in.horn_held = c.held;
        const DriveEvents ev =
            run_step(s, in, [](RulesState& st, StepContext& ctx) { rules::check_horn(st, ctx); });
        SCOPED_TRACE(c.odometer);
        const DriveEvents want{Ev::Time{TimeReason::HornMissed, -6}};
        EXPECT_EQ(ev, c.penalty ? want : DriveEvents{});
        EXPECT_EQ(s.stats[10], c.penalty ? 2 : 0);
        EXPECT_EQ(s.horn_state, c.after);
    }
}

TEST(CheckHorn, PowerInANoPowerSectionIsNoted) {
    RulesState s = step_state();
    // Power in such a section costs nothing here. The 2 is a note for course event 11, which pays
    // the coasting bonus only when it still finds a 1.
    s.no_power_state = 1;
    s.power_notch = 1;
    run_step(s, rules::check_horn);
    EXPECT_EQ(s.no_power_state, 2);
}

// ---------------------------------------------------------------------------------------------
// check_limits

TEST(CheckLimits, SpeedLimitEnforcedPastItsOdometerAndEqualityIsNotOverspeed) {
    struct Case { float odometer; float speed; std::int32_t state_after; bool penalty; };
    const Case cases[] = {
        {1000.0f, 30.0f, 0, false},  // at the odometer: not yet enforced
        {1000.5f, 20.0f, 1, false},  // equal speed
        {1000.5f, 20.000002f, 2, true},
    };
    // Two strict comparisons are at work: the odometer must be beyond 1000 and the speed above 20.
    // The state may go from 0 through 1 to 2 within a single call, as the last case shows.
    // 20.000002f is the next float above 20, so there is no tolerance on the speed.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.limit_enforce_odo = 1000;
        s.speed_limit = 20.0f;
        s.odometer = c.odometer;
        s.speed = c.speed;
        const DriveEvents ev =
            run_step(s, rules::check_limits);
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(s.limit_state, c.state_after);
        const DriveEvents want{Ev::Time{TimeReason::Overspeed, -7}};
        EXPECT_EQ(ev, c.penalty ? want : DriveEvents{});
        EXPECT_EQ(s.stats[5], c.penalty ? 5 : 0);
    }
}

TEST(CheckLimits, SignalOverspeedPenaltyFromTheExcess) {
    // Limit 10 m/s, speed 15 m/s: 5 m/s over is 18 km/h; an allowance of 36 km/h adds 36.
    struct Case { std::int16_t allowance; std::int16_t fixed; std::int16_t cap;
                  std::int32_t seconds; };
    const Case cases[] = {
        {0, -1, 40, 18}, {0, -1, 10, 10}, {0, 20, 40, 20}, {0, 5, 40, 18}, {36, -1, 100, 54},
    };
    // The larger of the excess and the fixed seconds is charged, up to the cap. With 18 over, a
    // fixed 20 gives 20, a fixed 5 still gives 18, and -1 can never win; a cap of 10 cuts 18 to
    // 10. The allowance raises the charge and does not forgive speed: 18 + 36 = 54.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.tables.limit_allowance_kmh.cells.fill(c.allowance);
        s.tables.signal_overspeed_seconds.cells.fill(c.fixed);
        s.tables.signal_overspeed_cap_seconds.cells.fill(c.cap);
        s.signal_enforce = 1;
        s.signal_limit = 10.0f;
        s.speed = 15.0f;
        const DriveEvents ev =
            run_step(s, rules::check_limits);
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ev, (DriveEvents{Ev::Time{TimeReason::Overspeed, -c.seconds}}));
        // State 3 means already penalised. check_limits leaves it alone, so one signal charges the
        // train once until advance_blocks puts the state back to 0.
        EXPECT_EQ(s.signal_enforce, 3);
        EXPECT_EQ(s.ats_state, 1);
        EXPECT_EQ(s.stats[5], 5);
    }
}

TEST(CheckLimits, SignalChecksRunOnlyWhileEnforcedOrWarned) {
    struct Case { std::int32_t enforce; std::int32_t enforce_odo; float speed; bool penalty;
                  std::int32_t enforce_after; };
    const Case cases[] = {
        {0, 0, 15.0f, false, 0},
        {3, 0, 15.0f, false, 3},
        {2, 0, 15.0f, true, 3},
        {0, 999, 15.0f, true, 3},   // enforcement begins past its odometer
        {0, 1000, 15.0f, false, 0},
        {1, 0, 10.0f, false, 1},    // equal to the signal limit
    };
    // State 0 is idle, 1 enforced, 2 warned and 3 penalised. An enforcement odometer of 0 stands
    // for none, for otherwise the first case would start at once with the train at 1000 m. With
    // 999 the enforcement begins and the penalty follows in the same call, while 1000 is not yet
    // past. A warned train can still be penalised.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.signal_enforce = c.enforce;
        s.signal_enforce_odo = c.enforce_odo;
        s.signal_limit = 10.0f;
        s.speed = c.speed;
        const DriveEvents ev =
            run_step(s, rules::check_limits);
        SCOPED_TRACE(c.enforce * 10000 + c.enforce_odo);
        EXPECT_EQ(of_kind<Ev::Time>(ev).size(), c.penalty ? 1u : 0u);
        EXPECT_EQ(s.signal_enforce, c.enforce_after);
    }
}

TEST(CheckLimits, StageFiveWarnsJustBelowTheSignalLimit) {
    struct Case { std::uint64_t stage; std::uint64_t block; float speed; bool hint;
                  std::int32_t distance; };
    const Case cases[] = {
        {5, 3, 9.5f, true, 2 - 300 + 700},
        {5, 2, 9.5f, true, 2 - 100 + 700},   // the home signal counts as block 1
        {5, 9, 9.5f, true, 2 + 700},         // beyond the schedule
        {5, 3, 8.8f, false, 0},
        {4, 3, 9.5f, false, 0},
    };
    // The hint distance is 2 plus the distance to the stop less the block's boundary: 2 + 700 -
    // 300 = 402. Block 2 uses the boundary of block 1, giving 602, and an index beyond the
    // schedule subtracts nothing, which guards the array access. 9.5 m/s against a limit of 10
    // warns and 8.8 does not, so the margin lies between 0.5 and 1.2 m/s.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.stage = c.stage;
        s.block_schedule = blocks(5);
        s.block_index = c.block;
        s.dist_to_stop_r = 700;
        s.signal_enforce = 1;
        s.signal_limit = 10.0f;
        s.speed = c.speed;
        const DriveEvents ev =
            run_step(s, rules::check_limits);
        SCOPED_TRACE(c.block);
        if (c.hint) {
            EXPECT_EQ(ev, (DriveEvents{Ev::HintShown{6, 0, c.distance, 1000, false}}));
            EXPECT_EQ(s.signal_enforce, 2);
        } else {
            EXPECT_TRUE(ev.empty());
            EXPECT_EQ(s.signal_enforce, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// advance_blocks

TEST(AdvanceBlocks, PassingABoundaryShowsTheNextSignalAndSetsItsLimit) {
    struct Case { std::int16_t aspect; float limit; std::int32_t odo_after; };
    const Case cases[] = {
        {0, kNoLimit, 0},
        {2, static_cast<float>(45.0 * kPerKmh), 1050},
        {4, 0.0f, 1050},
    };
    // Block 4 has its boundary at 400 m, and 399.5 m is just past it. The limit comes from the
    // aspect's entry in aspect_kmh, 45 for aspect 2 and 0 for aspect 4, but a proceed aspect
    // removes the limit and does not use its entry. Enforcement starts after the block's notice,
    // counted from the whole metres of the odometer: 1000 + 50.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.odometer = 1000.75f;
        s.block_schedule = blocks(6);
        s.block_schedule[4].aspect = c.aspect;
        s.block_index = 4;
        s.dist_to_stop = 399.5f;
        // These three start away from their rest values. The enforcement state and the chime must
        // be reset for the new signal, and the display setting has to appear as the variant in the
        // event and the sprite.
        s.signal_enforce = 2;
        s.signal_display = 1;
        s.ats_chime_start = 77;
        const DriveEvents ev =
            run_step(s, rules::advance_blocks);
        SCOPED_TRACE(c.aspect);
        EXPECT_EQ(s.block_index, 3u);
        EXPECT_EQ(s.aspect, c.aspect);
        EXPECT_EQ(ev, (DriveEvents{Ev::SignalShown{c.aspect, false, 0, 1, 0, 50, 1000, false}}));
        EXPECT_EQ(s.signal_enforce, 0);
        EXPECT_EQ(s.signal_limit, c.limit);
        EXPECT_EQ(s.signal_enforce_odo, c.odo_after);
        EXPECT_EQ(s.ats_chime_start, -1);
        EXPECT_EQ(s.repeater_offset, -1);
        ASSERT_TRUE(s.signal_queue.last.has_value());
        const auto sprite =
            popup_sprite(static_cast<std::uint32_t>(c.aspect), 0, 1, SignalSet{1, 0});
        EXPECT_EQ(s.signal_queue.entries.back().id, *sprite);
    }
}

TEST(AdvanceBlocks, NothingBeforeTheBoundaryAndOnlyTheIndexWhenPastTheStop) {
    struct Case { float dist; std::int16_t obstacle; std::uint64_t index_after; bool shown; };
    const Case cases[] = {
        {400.0f, 0, 4, false}, {399.0f, 0, 3, true}, {-1.0f, 0, 3, false}, {0.0f, 0, 3, false},
        {350.0f, 2, 3, false},
    };
    // At exactly 400 m the boundary is not yet passed. At or beyond the stop, or during an
    // obstacle stop, the index still moves so that it keeps in step with the train, but no signal
    // is shown.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.block_schedule = blocks(6);
        s.block_index = 4;
        s.dist_to_stop = c.dist;
        s.obstacle_state = c.obstacle;
        const DriveEvents ev =
            run_step(s, rules::advance_blocks);
        EXPECT_EQ(s.block_index, c.index_after) << c.dist;
        EXPECT_EQ(ev.size(), c.shown ? 1u : 0u) << c.dist;
    }
    RulesState s = step_state();
    s.block_schedule = blocks(3);
    s.block_index = 0;
    // -5000 m is below even the -999 of block 0, so the boundary alone would not hold the index.
    // It must stay at 0, since an unsigned index would wrap round to a huge value.
    s.dist_to_stop = -5000.0f;
    EXPECT_TRUE(run_step(s, rules::advance_blocks).empty());
    EXPECT_EQ(s.block_index, 0u);
}

TEST(AdvanceBlocks, DisplayOfEachBlock) {
    // Indexed by block number. The entries for 0 and 2 are not compared, because the loop starts
    // at 1 and leaves out the home signal. On stage 0 just two blocks differ from display 0: block
    // 1 shows 2 and block 3 shows 1.
    const std::int16_t stage4[13] = {2, 0, 1, 0, 0, 0, 2, 1, 0, 2, 1, 0, 0};
    for (const std::uint64_t stage : {0u, 4u}) {
        for (std::uint64_t k = 1; k <= 12; ++k) {
            if (k == 2) continue;  // the home signal shows nothing itself
            RulesState s = step_state();
            s.stage = stage;
            s.block_schedule = blocks(14);
            s.block_index = k;
            s.dist_to_stop = static_cast<float>(100 * k) - 0.5f;
            const DriveEvents ev =
                run_step(s, rules::advance_blocks);
            const std::int16_t want = stage == 4 ? stage4[k] : (k == 1 ? 2 : k == 3 ? 1 : 0);
            const auto shown = of_kind<Ev::SignalShown>(ev);
            ASSERT_EQ(shown.size(), 1u) << stage << " " << k;
            EXPECT_EQ(shown[0].display, want) << stage << " " << k;
        }
    }
    RulesState s = step_state();
    s.block_schedule = blocks(5);
    s.block_index = 2;
    // 99 m is also past block 1's boundary of 100, which would show a signal by itself. The empty
    // event list proves that the call handles the home signal and goes no further.
    s.dist_to_stop = 99.0f;
    s.aspect = 3;
    s.block_schedule[2].aspect = 1;
    EXPECT_TRUE(run_step(s, rules::advance_blocks).empty());
    EXPECT_EQ(s.aspect, 3);  // the home signal does not change the aspect
    EXPECT_EQ(s.repeater_offset, -1);
}

TEST(AdvanceBlocks, RestrictedBlocksCountDownAndClearAtTheLast) {
    struct Case { std::int32_t left; std::int32_t repeater; std::int32_t enforce;
                  std::int32_t left_after; bool cleared; };
    const Case cases[] = {
        {2, -1, 1, 1, false},
        {1, -1, 2, 0, true},
        {1, 0, 1, 1, false},   // a repeater's main signal was counted already
        {1, -1, 3, 1, false},  // penalised: not counted
        {0, 0, 1, 0, true},
    };
    // A block is counted off unless its repeater has counted it already (offset 0) or the train
    // has been penalised there (state 3). When nothing is left, the restriction is lifted for the
    // current aspect and the whole schedule, also if the count was 0 before the call.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.block_schedule = blocks(6);
        for (SignalBlock& b : s.block_schedule) b.aspect = 2;
        s.block_index = 4;
        s.aspect = 2;
        s.dist_to_stop = 399.0f;
        s.restricted_left = c.left;
        s.repeater_offset = c.repeater;
        s.signal_enforce = c.enforce;
        // Neither value may survive: a restrictive signal replaces them with 45 km/h and 1000 +
        // 50, a cleared one with no limit and 0.
        s.signal_limit = 5.0f;
        s.signal_enforce_odo = 1234;
        run_step(s, rules::advance_blocks);
        SCOPED_TRACE(c.left * 100 + c.repeater * 10 + c.enforce);
        EXPECT_EQ(s.restricted_left, c.left_after);
        EXPECT_EQ(s.aspect, c.cleared ? 0 : 2);
        for (const SignalBlock& b : s.block_schedule) EXPECT_EQ(b.aspect, c.cleared ? 0 : 2);
        // A shown proceed signal lifts the limit; a restrictive one sets the aspect's.
        EXPECT_EQ(s.signal_limit, c.cleared ? kNoLimit : static_cast<float>(45.0 * kPerKmh));
        EXPECT_EQ(s.signal_enforce, 0);
        EXPECT_EQ(s.signal_enforce_odo, c.cleared ? 0 : 1050);
    }
}

TEST(AdvanceBlocks, RepeaterShowsAheadAndTheMainSignalFollows) {
    RulesState s = step_state();
    s.block_schedule = blocks(6);
    s.block_schedule[4].aspect = 3;
    s.block_index = 4;
    s.dist_to_stop = 399.0f;
    s.repeater_offset = 30;
    s.signal_enforce = 1;
    s.aspect = 1;
    s.restricted_left = 3;
    s.ats_chime_start = 5;
    // The repeater stands 30 m ahead of its main signal. Showing it moves the boundary from 400 to
    // 370 and cuts the notice from 50 to 20, while the block index, the limit and the enforcement
    // state wait for the main signal. The offset of 0 afterwards records that the repeater has
    // been shown and the block counted.
    DriveEvents ev = run_step(s, rules::advance_blocks);
    EXPECT_EQ(ev, (DriveEvents{Ev::SignalShown{3, false, 3, 0, 0, 30, 1000, false}}));
    EXPECT_EQ(s.restricted_left, 2);
    EXPECT_EQ(s.repeater_offset, 0);
    EXPECT_EQ(s.block_index, 4u);
    EXPECT_EQ(s.block_schedule[4], (SignalBlock{370, 20, 3}));
    EXPECT_EQ(s.ats_chime_start, -1);
    EXPECT_EQ(s.signal_enforce, 1);

    s.dist_to_stop = 369.0f;
    s.odometer = 1030.0f;
    ev = run_step(s, rules::advance_blocks);
    EXPECT_EQ(ev, (DriveEvents{Ev::SignalShown{3, false, 0, 0, 0, 20, 1030, false}}));
    // Not counted a second time, because the repeater already took one off.
    EXPECT_EQ(s.restricted_left, 2);
    EXPECT_EQ(s.block_index, 3u);
    EXPECT_EQ(s.repeater_offset, -1);
    // 1030 + 20 is the same point as 1000 + 50 without a repeater, so showing the signal early
    // does not shift the start of enforcement.
    EXPECT_EQ(s.signal_enforce_odo, 1050);
}

TEST(AdvanceBlocks, RepeaterWaitsDuringAnAtsEmergency) {
    RulesState s = step_state();
    s.block_schedule = blocks(6);
    s.block_index = 4;
    s.dist_to_stop = 399.0f;
    s.repeater_offset = 30;
    s.ats_state = 4;
    s.ats_chime_start = 5;
    // In ATS state 4 the block is passed silently. The repeater keeps its offset and the boundary
    // is not shifted, so the repeater is put off and not lost, while the chime is reset all the
    // same.
    const DriveEvents ev =
        run_step(s, rules::advance_blocks);
    EXPECT_TRUE(ev.empty());
    EXPECT_EQ(s.repeater_offset, 30);
    EXPECT_EQ(s.block_index, 3u);
    EXPECT_EQ(s.block_schedule[4].boundary, 400);
    EXPECT_EQ(s.ats_chime_start, -1);
}

TEST(AdvanceBlocks, EnforcementOdometerIsFormedWide) {
    RulesState s = step_state();
    s.odometer = 3.0e9f;
    s.block_schedule = blocks(6);
    s.block_schedule[4] = SignalBlock{400, 50, 2};
    s.block_index = 4;
    s.dist_to_stop = 399.0f;
    // An odometer of 3.0e9 does not fit 32 bits. The sum with the notice is therefore formed in a
    // wider type and clamped at the end; clamping first and adding 50 afterwards would overflow.
    run_step(s, rules::advance_blocks);
    EXPECT_EQ(s.signal_enforce_odo, std::numeric_limits<std::int32_t>::max());
}

// ---------------------------------------------------------------------------------------------
// update_approach

TEST(UpdateApproach, StatesFollowEachOtherInOneCall) {
    struct Case { std::int16_t before; float dist; bool final_station; std::int16_t after; };
    const Case cases[] = {
        {0, 10.0f, false, 0},
        {1, 320.0f, false, 2},   // 0.8 × 400 = 320 is not below
        {1, 319.5f, false, 3},
        {1, -20.5f, false, 4},
        {1, -20.5f, true, 3},
        {3, -20.0f, false, 3},
        {4, 500.0f, false, 4},
    };
    // One call can run through several states: at -20.5 m state 1 goes by way of 2 and 3 to 4.
    // State 3 needs a distance strictly below 0.8 × 400, and state 4 one strictly below -20 at a
    // station that is not the final one. States never go back here, as 4 at 500 m shows.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.station_index = 1;
        s.approach_state = c.before;
        s.dist_to_stop = c.dist;
        s.final_station = c.final_station;
        run_step(s, rules::update_approach);
        EXPECT_EQ(s.approach_state, c.after) << c.before << " " << c.dist;
    }
}

TEST(UpdateApproach, NearStopTenMetresBeforeTheHomeSignal) {
    struct Case { float dist; bool target; bool near; std::uint8_t aspect_after; };
    const Case cases[] = {{90.5f, true, false, 0}, {90.0f, true, true, 4}, {50.0f, false, true, 0}};
    // The home signal is at 100 m, so the point is 90 m, equality included. near_stop is set
    // whether or not the train is to stop, but only a stopping train has its last aspect set to 4.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.station_index = 1;
        s.dist_to_stop = c.dist;
        s.target_stops = c.target;
        run_step(s, rules::update_approach);
        EXPECT_EQ(s.near_stop, c.near) << c.dist;
        EXPECT_EQ(s.last_aspect, c.aspect_after) << c.dist;
    }
}

TEST(UpdateApproach, RainStopsAfterTheStagesRainTicks) {
    RulesState s = step_state();
    s.tables.rain_ticks[0] = 3;
    s.weather_level = 5;
    s.weather_on = 6;
    // Two calls away from the limit of 3. The tick is counted before the comparison, so the rain
    // ends in the very call in which the count reaches the limit.
    s.weather_ticks = 1;
    run_step(s, rules::update_approach);
    EXPECT_EQ(s.weather_ticks, 2);
    EXPECT_EQ(s.weather_on, 6);
    run_step(s, rules::update_approach);
    EXPECT_EQ(s.weather_ticks, 3);
    EXPECT_EQ(s.weather_on, 0);
}

// ---------------------------------------------------------------------------------------------
// show_signal and show_hint

TEST(ShowSignal, PushesTheSpriteAndRaisesSignalShown) {
    RulesState s = step_state();
    s.odometer = 1234.9f;
    const DriveEvents ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        // 256 is a flag carried on top of the aspect. It comes out as the true in the event and is
        // removed before the sprite lookup and before last_aspect is stored, both of which use
        // plain 2.
        EXPECT_TRUE(rules::show_signal(st, ctx, 2 | 256, 2, 40, 60, 3, false));
    });
    EXPECT_EQ(ev, (DriveEvents{Ev::SignalShown{2, true, 2, 3, 40, 60, 1234, false}}));
    ASSERT_EQ(s.signal_queue.entries.size(), 1u);
    const HintEntry& e = s.signal_queue.entries[0];
    EXPECT_EQ(e.id, *popup_sprite(2, 2, 3, SignalSet{1, 0}));
    // The entry stores the odometer reading at which the signal is reached, 1234 + 60, while the
    // event keeps the relative 60.
    EXPECT_EQ(e.distance, 1294);
    EXPECT_EQ(e.ticks, 40);
    EXPECT_EQ(e.flags, 0);
    EXPECT_EQ(s.last_aspect, 2);
}

TEST(ShowSignal, DemoDefersAndTheSameSpriteIsNotPushedTwice) {
    RulesState s = step_state();
    s.demo = true;
    DriveEvents ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        EXPECT_TRUE(rules::show_signal(st, ctx, 1, 0, 0, 0, 0, false));
        // The second call finds the same sprite still last in the queue. It returns false and adds
        // neither an entry nor an event, so a caller may repeat it safely from tick to tick.
        EXPECT_FALSE(rules::show_signal(st, ctx, 1, 0, 0, 0, 0, false));
    });
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_TRUE(ev[0].as<Ev::SignalShown>().deferred);
    EXPECT_EQ(s.signal_queue.entries.size(), 1u);
    EXPECT_EQ(s.signal_queue.entries[0].flags, 1);
}

TEST(ShowSignal, NegativeAspectHidesTheLastEntry) {
    RulesState s = step_state();
    // Hiding with an empty queue must be harmless: false comes back and no event is raised. With
    // an entry present the entry stays in the queue and is only marked inactive.
    DriveEvents ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        EXPECT_FALSE(rules::show_signal(st, ctx, -1, 0, 0, 0, 0, false));
    });
    EXPECT_TRUE(ev.empty());
    ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        rules::show_signal(st, ctx, 3, 0, 0, 0, 0, false);
        rules::show_signal(st, ctx, -1, 0, 0, 0, 0, false);
    });
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_TRUE(ev[1].is<Ev::SignalHidden>());
    EXPECT_EQ(s.signal_queue.entries[0].active, 0);
}

TEST(ShowSignal, GroupRuleAndDisplaysOutsideOneToThree) {
    struct Case { std::int32_t aspect; std::int32_t display; std::int16_t variant; SignalSet set;
                  std::uint32_t as_display; bool shown; std::uint8_t last_aspect; };
    const Case cases[] = {
        {1, 5, 1, {1, 0}, 0, true, 1},
        {0, -2, 1, {1, 0}, 0, true, 5},  // odd proceed outside display 3
        {0, 3, 1, {1, 0}, 3, true, 0},
        {0, 1, 2, {1, 0}, 1, true, 0},
        {0, 0, 1, {7, 0}, 0, false, 5},  // 5 × 7 + 30 = 65: past the table
        {5, 0, 0, {1, 0}, 0, false, 0},  // no such aspect
    };
    // A display outside 1 to 3 is looked up as 0, but the event keeps the number that was passed
    // in. Proceed with an odd variant is remembered as 5 unless the display is 3. last_aspect is
    // written before the sprite lookup, so the fifth case stores 5 although nothing is shown; an
    // aspect that does not exist leaves it untouched.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.tables.signal_sets[0] = c.set;
        bool shown = false;
        const DriveEvents ev = run_step(s, [&](RulesState& st, StepContext& ctx) {
            shown = rules::show_signal(st, ctx, c.aspect, c.display, 0, 0, c.variant, false);
        });
        SCOPED_TRACE(c.aspect * 100 + c.display);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(s.last_aspect, c.last_aspect);
        if (c.shown) {
            ASSERT_EQ(s.signal_queue.entries.size(), 1u);
            EXPECT_EQ(s.signal_queue.entries[0].id,
                      *popup_sprite(static_cast<std::uint32_t>(c.aspect), c.as_display,
                                    c.variant, c.set));
            EXPECT_EQ(ev.at(0).as<Ev::SignalShown>().display, c.display);
        } else {
            EXPECT_TRUE(s.signal_queue.entries.empty());
            EXPECT_TRUE(ev.empty());
        }
    }
}

TEST(ShowSignal, PendingHintComesWithTheNextProceedAspect) {
    RulesState s = step_state();
    s.pending_hint = 14;
    DriveEvents ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        rules::show_signal(st, ctx, 2, 0, 0, 0, 0, false);
    });
    EXPECT_EQ(s.pending_hint, 14);
    EXPECT_EQ(ev.size(), 1u);
    // The hint waits through the restrictive aspect 2 and comes out before the signal's own event
    // at the first proceed aspect, flag or no flag. Its distance of 220 gives an end at 1000 +
    // 220, and the pending id goes back to -1 so that it is shown once.
    ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        rules::show_signal(st, ctx, 0 | 256, 1, 0, 0, 0, true);
    });
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], (Ev{Ev::HintShown{14, 0, 220, 1000, true}}));
    EXPECT_TRUE(ev[1].is<Ev::SignalShown>());
    EXPECT_EQ(s.pending_hint, -1);
    ASSERT_EQ(s.hint_timers.entries.size(), 1u);
    EXPECT_EQ(s.hint_timers.entries[0].end_odo, 1220);
}

TEST(ShowHint, PushesTimersAndRaisesHintShown) {
    struct Case { std::int16_t ats; bool demo; std::int16_t id; std::int32_t distance;
                  std::size_t timers; std::int32_t end; };
    const Case cases[] = {
        {0, false, 4, 0, 1, 0},
        {1, true, 4, 35, 1, 1035},
        {2, false, 4, 35, 0, 0},   // nothing while the ATS bell rings
    };
    // A distance of 0 means no end point, so end_odo is 0 and not 1000; otherwise it is the
    // odometer plus the distance. In a demo drive the hint is still queued, but marked as deferred
    // in both the event and the timer.
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.ats_state = c.ats;
        s.demo = c.demo;
        const DriveEvents ev = run_step(s, [&](RulesState& st, StepContext& ctx) {
            rules::show_hint(st, ctx, c.id, 90, c.distance, false);
        });
        ASSERT_EQ(s.hint_timers.entries.size(), c.timers);
        if (c.timers == 0) {
            EXPECT_TRUE(ev.empty());
            continue;
        }
        EXPECT_EQ(ev, (DriveEvents{Ev::HintShown{c.id, 90, c.distance, 1000, c.demo}}));
        EXPECT_EQ(s.hint_timers.entries[0].end_odo, c.end);
        EXPECT_EQ(s.hint_timers.entries[0].deferred, c.demo ? 1 : 0);
    }
    RulesState s = step_state();
    const DriveEvents ev = run_step(s, [](RulesState& st, StepContext& ctx) {
        rules::show_hint(st, ctx, 4, 90, 0, false);
        // A negative id hides the last hint. Its timer stays in the list with visible at 0, so
        // code that walks the list has to look at that field.
        rules::show_hint(st, ctx, -1, 0, 0, false);
    });
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_TRUE(ev[1].is<Ev::HintHidden>());
    EXPECT_EQ(s.hint_timers.entries[0].visible, 0);
}

// ---------------------------------------------------------------------------------------------
// step_obstacle_scene

RulesState scene_state(ObstacleOutcome outcome, std::int32_t samples) {
    // The samples fall from 60 in steps of 0.5, so each slot differs from its neighbour and a
    // wrong index is noticed. ATS state 4 and the armed flag are set because the end of the scene
    // has to undo them.
    RulesState s = step_state();
    for (std::size_t i = 0; i < kStopReplaySamples; ++i)
        s.stop_replay.samples[i] = 60.0f - static_cast<float>(i) * 0.5f;
    s.obstacle_result = ObstacleResult{10, samples, outcome};
    s.ats_state = 4;
    s.obstacle_armed = true;
    return s;
}

TEST(StepObstacleScene, StartsWithTheRecordAndItsSoundsInOrder) {
    RulesState s = scene_state(ObstacleOutcome::Hit, 3);
    const std::int32_t length = 3 + 122;
    const DriveEvents ev = run_step(s, scene_at(length, 1));
    // A second record is built from the same input and stepped once, which supplies the expected
    // sounds and also the expected state of the stored record. The order is the start event, the
    // sounds from making the record, then those of its first step.
    ObstacleSceneStart start = ObstacleSceneRecord::make(s.stop_replay.samples, *s.obstacle_result);
    const ObstacleSceneStepResult first = start.record.step();
    DriveEvents want{Ev::ObstacleScene{ObstacleSceneStep::started(ObstacleOutcome::Hit, 3)}};
    for (const SoundRequest& r : start.requests) want.push_back(Ev::ObstacleSound{r});
    for (const SoundRequest& r : first.requests) want.push_back(Ev::ObstacleSound{r});
    EXPECT_EQ(ev, want);
    ASSERT_TRUE(s.scene_record.has_value());
    EXPECT_EQ(*s.scene_record, start.record);
    EXPECT_EQ(s.scene, (ScenePlay{true, 0, static_cast<std::uint32_t>(length)}));
}

TEST(StepObstacleScene, HitShownAndDeferredTimeAtTheResultsSampleCount) {
    struct Case { ObstacleOutcome outcome; std::uint8_t reason; std::int32_t seconds; bool hit; };
    const Case cases[] = {
        {ObstacleOutcome::Hit, 8, 13, true},
        {ObstacleOutcome::HitFast, 8, 13, true},
        {ObstacleOutcome::StoppedShort, 3, 11, false},
    };
    // The sample count of 2 is reached on the third tick, which plays sample 2. Until then the
    // deferred reason is 255, meaning none. Both hit outcomes take the 13 seconds of the hit table
    // and add 50 to stats[9]; a train that stopped short gets the 11 of the clear table and no hit
    // event.
    for (const Case& c : cases) {
        RulesState s = scene_state(c.outcome, 2);
        const std::int32_t length = 2 + 122;
        std::vector<DriveEvents> per_sample;
        for (std::int32_t elapsed = 1; elapsed <= 4; ++elapsed) {
            per_sample.push_back(run_step(s, scene_at(length, elapsed)));
            if (elapsed == 2) { EXPECT_EQ(s.deferred_time.reason, 255); }
        }
        const auto hit_shown = [](const DriveEvents& ev) {
            for (const DriveEvent& e : ev)
                if (e.is<Ev::ObstacleScene>() &&
                    e.as<Ev::ObstacleScene>().step == ObstacleSceneStep::hit_shown())
                    return true;
            return false;
        };
        // The event must appear in exactly one tick, so the samples before and after are checked
        // too.
        EXPECT_FALSE(hit_shown(per_sample[1]));
        EXPECT_EQ(hit_shown(per_sample[2]), c.hit);  // sample 2
        EXPECT_FALSE(hit_shown(per_sample[3]));
        EXPECT_EQ(s.deferred_time, (DeferredTime{c.reason, c.seconds}));
        EXPECT_EQ(s.stats[9], c.hit ? 50 : 0);
        EXPECT_EQ(s.pending_time, 0);  // paid by the step after physics
    }
}

TEST(StepObstacleScene, NegativeSampleCountIsKeptButMatchesNoSample) {
    RulesState s = scene_state(ObstacleOutcome::Hit, -5);
    DriveEvents all;
    for (std::int32_t elapsed = 1; elapsed <= 20; ++elapsed) {
        // The length is again the count plus 122, here -5 + 122 = 117. Samples are numbered from
        // 0, so -5 is never met, and neither the deferred time nor the hit statistics are touched.
        const DriveEvents ev = run_step(s, scene_at(117, elapsed));
        all.insert(all.end(), ev.begin(), ev.end());
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0],
              (Ev{Ev::ObstacleScene{ObstacleSceneStep::started(ObstacleOutcome::Hit, -5)}}));
    EXPECT_EQ(s.deferred_time.reason, 255);
    EXPECT_EQ(s.stats[9], 0);
}

TEST(StepObstacleScene, EndsWhenTheRecordIsDoneThenRestoresTheTrain) {
    RulesState s = scene_state(ObstacleOutcome::StoppedShort, 0);
    const std::int32_t length = 122;
    // The end event is the last one of the final tick. The record still exists at that moment and
    // goes one tick later.
    for (std::int32_t elapsed = 1; elapsed <= length; ++elapsed) {
        const DriveEvents ev = run_step(s, scene_at(length, elapsed));
        const bool ended =
            !ev.empty() && ev.back() == Ev{Ev::ObstacleScene{ObstacleSceneStep::ended()}};
        EXPECT_EQ(ended, elapsed == length) << elapsed;
        EXPECT_EQ(s.scene_ended, elapsed == length);
    }
    EXPECT_TRUE(s.scene_record.has_value());
    // The train is restored in stages, one tick apart: first the record and the running flag go,
    // then the ATS state, the chime and the armed flag are reset, and last the rails become wet.
    // Each stage depends on how far elapsed is past the length, so elapsed has to go on counting
    // after the scene has ended.
    run_step(s, scene_at(length, length + 1));
    EXPECT_FALSE(s.scene_record.has_value());
    EXPECT_FALSE(s.scene.running);
    EXPECT_EQ(s.ats_state, 4);
    run_step(s, scene_at(length, length + 2));
    EXPECT_EQ(s.ats_state, 0);
    EXPECT_EQ(s.ats_chime_start, -1);
    EXPECT_FALSE(s.obstacle_armed);
    EXPECT_FALSE(s.wet_rails);
    run_step(s, scene_at(length, length + 3));
    EXPECT_TRUE(s.wet_rails);
}

}  // namespace
}  // namespace vantrel::engine
