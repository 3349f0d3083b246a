/*
 * Drives a RulesState tick by tick with hand-made inputs and checks the phase, timers, events and
 * records that come out. Most tests start from the fixture's driving state, overwrite the few
 * fields that select one rule, run a tick with a standing or moving train, and compare the result
 * with literal numbers. Tables of cases put values on both sides of each boundary. The order of
 * ticks matters, because a stop, its judgement and the hold that follows spread over several
 * ticks, and flags are consumed on the way. Small helpers carry a state through a whole stop, so
 * later tests can begin inside a hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <limits>
#include <map>
#include <vector>

#include "tick_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

using namespace tick_fixture;
using TR = TimeReason;

// Stands at `dist` until the rules leave the driving phase; the arrival tick's output.
RulesTickOutput stop_at(RulesState& s, float dist) {
    // The output is overwritten on each pass, so the caller sees the events of the last tick run
    // and not those of the stop tick itself.
    RulesTickOutput out = s.tick(standing(dist));
    // EXPECT is used because a fatal ASSERT can't return from a function that has a result. A
    // state whose stop goes straight to phase 2, as a forced stop does, fails here.
    EXPECT_TRUE(s.phase == 3 || s.phase == 4) << "phase " << int{s.phase};
    // The stop error, then the judgement.
    for (int i = 0; i < 3 && s.phase != 2; ++i) out = s.tick(standing(dist));
    return out;
}

// Each row brings the train to a stop at a clock and a distance, then follows the judgement into
// the hold. The hold is 100 ticks for a perfect stop and 30 for a short one, and a final station
// adds the record's delay of 120, giving 220 or 150.
TEST(RulesTick, StationStopsAreJudgedIntoTheirHolds) {
    struct Case {
        const char* name;
        std::int32_t clock;  // before the stop tick; the clock runs one tick more
        float dist;
        std::int16_t repower;
        bool final_station;
        // Mark 2 is perfect and on time, 1 is perfect but early or late, and 0 is a stop that
        // missed the position or used power again.
        std::uint8_t mark;
        std::vector<TimeEvent> times;
        std::int32_t hold;
        std::int32_t stop_streak;
    };
    // The lateness truncates each clock to seconds first: 8940 / 30 = 298 against 300 is -2,
    // on time; 9090 / 30 = 303 is late.
    const Case cases[] = {
        {"perfect, on time", 8999, 0.0f, 0, false, 2, {{TR::OnTimeStop, 4 + 3}}, 100, 4},
        {"perfect, two seconds early", 8939, 0.2f, 0, false, 2, {{TR::OnTimeStop, 7}}, 100, 4},
        {"perfect, late", 9089, 0.0f, 0, false, 1, {{TR::CleanStop, 2}}, 100, 3},
        {"perfect, early", 8000, 0.0f, 0, false, 1, {{TR::CleanStop, 2}}, 100, 3},
        {"a metre short", 8999, 1.0f, 0, false, 0, {}, 30, 0},
        {"re-powered", 8999, 0.0f, 1, false, 0, {}, 30, 0},
        {"perfect, final", 8999, 0.0f, 0, true, 2, {{TR::OnTimeStop, 7}}, 220, 4},
        {"short, final", 8999, -1.0f, 0, true, 0, {}, 150, 0},
    };
    // The "perfect, early" row ends at clock 8001, and 8001 / 30 = 266 is 34 seconds before 300,
    // so it earns the clean-stop time without the on-time mark.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = driving();
        s.stage_clock = c.clock;
        s.repower = c.repower;
        s.final_station = c.final_station;
        // Starting at 3 separates the three outcomes: mark 2 raises the streak to 4, mark 1 leaves
        // it at 3, and mark 0 clears it. A start at 0 would hide the difference between keeping
        // and clearing.
        s.stop_streak = 3;
        const RulesTickOutput out = stop_at(s, c.dist);
        ASSERT_EQ(s.phase, 2);
        EXPECT_EQ(s.sub_phase, 3);
        EXPECT_EQ(s.hold_timer, c.hold);
        EXPECT_EQ(times(out.events), c.times);
        EXPECT_EQ(s.stop_results[0], c.mark);
        EXPECT_EQ(s.stop_streak, c.stop_streak);
        EXPECT_EQ(s.stop_count, 1);
        EXPECT_TRUE(out.stop_now);
        const auto* arrived = find<DriveEvent::Arrived>(out.events);
        ASSERT_NE(arrived, nullptr);
        EXPECT_EQ(arrived->station, 1u);
        EXPECT_EQ(arrived->mark, c.mark);
        EXPECT_FALSE(arrived->forced);
        // The flag is 1 while the final-station decision waits in the record, with a delay of 120.
        // The hold applies it later, as the next test follows.
        EXPECT_EQ(s.arrival_record.final_flag, c.final_station ? 1 : 0);
        EXPECT_EQ(s.arrival_record.delay, c.final_station ? 120 : 0);
        // Stop, stop error and judgement take several ticks, yet the logged clock is one past the
        // starting value, so the arrival time is that of the stop tick.
        EXPECT_EQ(s.arrival_log[0].clock, c.clock + 1);
        // The logged distance is in centimetres and keeps its sign: 0.2 m gives 20 and the stop at
        // -1 m gives -100.
        EXPECT_EQ(s.arrival_log[0].dist_cm, static_cast<std::int32_t>(c.dist * 100));
    }
}

// Counts the hold down from 220. It ends when the timer reaches 1, so the ticks that begin at 220
// down to 2 make 219.
TEST(RulesTick, TheHoldAfterAnArrivalEndsInTheArrivedPhase) {
    RulesState s = driving();
    s.stage_clock = 8999;
    s.final_station = true;
    stop_at(s, 0.0f);
    ASSERT_EQ(s.hold_timer, 220);
    int ticks = 0;
    bool applied_at_121 = false;
    // The cap of 1000 ticks turns a hold that doesn't end into a failed count instead of an
    // endless loop.
    while (s.phase == 2 && ticks < 1000) {
        const std::int32_t before = s.hold_timer;
        const RulesTickOutput out = s.tick(standing(0.0f));
        EXPECT_TRUE(out.stop_now);
        // Final flag 2 marks a record that has been applied. With a delay of 120 this happens on
        // the tick that begins at 121, and the check at 122 shows that it doesn't come a tick
        // early.
        if (before == 121) applied_at_121 = s.arrival_record.final_flag == 2;
        if (before == 122) {
            EXPECT_NE(s.arrival_record.final_flag, 2);
        }
        ++ticks;
    }
    EXPECT_EQ(s.phase, 6);
    EXPECT_EQ(ticks, 219);
    EXPECT_TRUE(applied_at_121);
    // The flag was set before the stop and the record carried a final flag of 1, so applying it
    // leaves the station final.
    EXPECT_TRUE(s.final_station);
}

TEST(RulesTick, TheStopWindowIncludesItsTolerance) {
    // Tolerance 2 m: 2 m short is a stop, 3 m short is standing between stations.
    for (const float dist : {2.0f, 2.4f, -30.0f}) {
        // The distance is compared after rounding to whole metres: 2.4 becomes 2 and counts as a
        // stop, 2.5 becomes 3 and doesn't. An overrun of 30 m is still accepted.
        RulesState s = driving();
        s.tick(standing(dist));
        EXPECT_EQ(s.phase, 4) << dist;
        EXPECT_EQ(s.stopped_ticks, 0);
    }
    for (const float dist : {3.0f, 2.5f}) {
        RulesState s = driving();
        s.tick(standing(dist));
        EXPECT_EQ(s.phase, 1) << dist;
        // A stop outside the window keeps the driving phase and starts the count of standing
        // ticks, which the tests for standing between stations build on.
        EXPECT_EQ(s.stopped_ticks, 1);
    }
}

TEST(RulesTick, StationStopWaitsForPendingTimeAndForcedStopsHoldFirst) {
    RulesState s = driving();
    // Phase 3 is the wait: as long as time is pending the stop isn't judged. Once it is back at 0,
    // the next tick moves on to phase 4 and holds the train.
    s.pending_time = 2;
    s.tick(standing(0.0f));
    EXPECT_EQ(s.phase, 3);
    s.pending_time = 0;
    EXPECT_TRUE(s.tick(standing(0.0f)).stop_now);
    EXPECT_EQ(s.phase, 4);
    EXPECT_EQ(s.sub_phase, 1);

    struct Case {
        bool final_station;
        std::vector<TimeEvent> times;
    };
    const Case cases[] = {{false, {{TR::ForcedStop, -20}}}, {true, {{TR::ForcedStop, 0}}}};
    for (const Case& c : cases) {
        // A forced stop skips phases 3 and 4 at first and enters the hold directly with 80 ticks.
        // Its cost is 20 seconds, or an event with 0 at a final station.
        RulesState f = driving();
        f.forced_stop = true;
        f.final_station = c.final_station;
        const RulesTickOutput out = f.tick(standing(0.0f));
        EXPECT_EQ(times(out.events), c.times);
        EXPECT_EQ(f.phase, 2);
        EXPECT_EQ(f.sub_phase, 2);
        EXPECT_EQ(f.hold_timer, 80);
        // The hold ends with 20 m of stop error and the evaluation.
        for (int i = 0; i < 79; ++i) f.tick(standing(0.0f));
        // After 79 ticks the timer has gone from 80 to 1. The row that cost 20 seconds goes to
        // phase 3, the wait for pending time, while the free one goes straight to phase 4.
        EXPECT_EQ(f.phase, c.final_station ? 4 : 3);
        EXPECT_FLOAT_EQ(f.stop_error_sum, 20.0f);
    }
}

// Two separate moments can cost time. The normal one is tick 40 exactly, at 4 m/s or more and with
// fewer than 20 of the brake ticks in the approach. The other is tick 1 of an application whose
// count is a multiple of 4, whatever the speed or approach.
TEST(RulesTick, EmergencyBrakeCostsAfterFortyTicksOrAtOnceOnEveryFourthApplication) {
    struct Case {
        std::int32_t eb_ticks;
        std::int32_t eb_count;
        float speed;
        std::int32_t in_approach;
        bool paid;
    };
    // The row with tick 40 and count 4 is unpaid because that application was already charged on
    // its first tick. The row with tick 41 shows an exact match on 40, so one long application
    // isn't charged again.
    const Case cases[] = {
        {40, 1, 4.0f, 0, true},   {40, 1, 3.99f, 0, false}, {39, 1, 4.0f, 0, false},
        {41, 1, 4.0f, 0, false},  {40, 1, 4.0f, 20, false}, {40, 4, 4.0f, 0, false},
        {1, 4, 4.0f, 0, true},    {1, 8, 0.5f, 25, true},   {1, 5, 4.0f, 0, false},
        {40, 3, 30.0f, 19, true},
    };
    for (const Case& c : cases) {
        RulesState s = driving();
        s.eb_ticks = c.eb_ticks;
        s.eb_count = c.eb_count;
        s.eb_ticks_approach = c.in_approach;
        const RulesTickOutput out = s.tick(moving(500.0f, c.speed));
        const std::vector<TimeEvent> expected =
            c.paid ? std::vector<TimeEvent>{{TR::EmergencyBrake, -5}} : std::vector<TimeEvent>{};
        EXPECT_EQ(times(out.events), expected) << c.eb_ticks << " " << c.eb_count << " " << c.speed;
        EXPECT_EQ(s.stats[4], c.paid ? 6 : 0);
        EXPECT_EQ(s.pending_time, c.paid ? -5 : 0);
    }
}

// The bell tick moves the state from 1 to 2 and counts as the first of the ninety. Ticks 2 to 89
// must stay quiet, and the ninetieth raises the emergency, sets state 4 and forces the brake.
TEST(RulesTick, AtsBellTurnsIntoEmergencyOnItsNinetiethTick) {
    RulesState s = driving();
    s.ats_state = 1;
    s.aspect = 2;
    RulesTickOutput out = s.tick(moving(500.0f));
    EXPECT_EQ(count<DriveEvent::AtsBell>(out.events), 1);
    EXPECT_EQ(s.ats_state, 2);
    EXPECT_EQ(s.stats[7], 4);
    for (int t = 2; t <= 89; ++t) {
        out = s.tick(moving(500.0f));
        // The fatal check ends the test at the first early emergency, so the tick number in the
        // message is the one that matters.
        ASSERT_EQ(count<DriveEvent::AtsEmergency>(out.events), 0) << t;
        ASSERT_FALSE(out.force_brake);
    }
    out = s.tick(moving(500.0f));
    EXPECT_EQ(count<DriveEvent::AtsEmergency>(out.events), 1);
    EXPECT_EQ(s.ats_state, 4);
    EXPECT_TRUE(out.force_brake);
}

TEST(RulesTick, AtsConfirmNeedsTheBrakeInTheSameTick) {
    RulesState s = driving();
    // Begins with the bell already ringing. The confirm button alone and then the brake alone
    // leave state 2 unchanged, which shows that the rules don't remember either half from an
    // earlier tick.
    s.ats_state = 2;
    RulesInput confirm = moving(500.0f);
    confirm.ats_confirm = true;
    RulesTickOutput out = s.tick(confirm);
    EXPECT_EQ(count<DriveEvent::AtsAcknowledged>(out.events), 0);
    EXPECT_EQ(s.ats_state, 2);

    RulesInput brake = moving(500.0f);
    brake.brake_notch = 1;
    s.tick(brake);
    EXPECT_EQ(s.ats_state, 2);

    confirm.brake_notch = 1;
    // Saved before the call because the tick advances the clock, while the chime is stamped with
    // the earlier value.
    const std::int32_t clock = s.stage_clock;
    out = s.tick(confirm);
    EXPECT_EQ(count<DriveEvent::AtsAcknowledged>(out.events), 1);
    EXPECT_EQ(s.ats_state, 0);
    EXPECT_EQ(s.ats_chime_start, clock);  // the clock before this tick's step
    // The two refused ticks and the accepted one have each been counted, so failed attempts don't
    // restart the count towards the emergency.
    EXPECT_EQ(s.ats_ticks, 3);
}

// The margin above the signal limit is 0.3 m/s inclusive: 12.8 hides the hint, 12.81 shows it.
// Aspect 4 goes on to state 4 in the same tick but still hides the hint, whereas being past the
// stop point skips the hint handling.
TEST(RulesTick, AtsBellHidesTheHintWhenSlowEnoughAndStopsAtARedAspect) {
    struct Case {
        float speed;
        std::int16_t aspect;
        float dist;
        bool hidden;   // the hint is hidden, else hint 5 is shown
        std::int16_t ats_after;
    };
    const float limit = 12.5f;
    const Case cases[] = {
        {limit, 1, 500.0f, true, 2},
        {limit + 0.3f, 1, 500.0f, true, 2},
        {limit + 0.31f, 1, 500.0f, false, 2},
        {limit, 4, 500.0f, true, 4},
        {limit, 1, -0.5f, false, 4},  // past the stop point: straight to the emergency
    };
    for (const Case& c : cases) {
        RulesState s = driving();
        s.ats_state = 1;
        s.aspect = c.aspect;
        s.signal_limit = limit;
        s.target_stops = false;
        const RulesTickOutput out = s.tick(moving(c.dist, c.speed));
        EXPECT_EQ(count<DriveEvent::HintHidden>(out.events), c.hidden ? 1 : 0) << c.speed;
        EXPECT_EQ(s.ats_state, c.ats_after) << c.speed;
        // In the row past the stop point neither hint event may appear, since the emergency takes
        // the place of both.
        if (c.dist < 0) {
            EXPECT_EQ(s.stats[6], 10);
            EXPECT_EQ(count<DriveEvent::HintShown>(out.events), 0);
        } else if (!c.hidden) {
            const auto* hint = find<DriveEvent::HintShown>(out.events);
            ASSERT_NE(hint, nullptr);
            EXPECT_EQ(hint->id, 5);
            EXPECT_EQ(hint->ticks, 90);
        }
    }
}

// Phase 0 is the time before departure. State 1 there costs 7 seconds and advances to 2, and that
// step is what keeps the second standing tick from costing again.
TEST(RulesTick, FalseStartIsPaidOnceBeforeDeparture) {
    RulesState s = driving();
    s.phase = 0;
    s.dep_done = false;
    s.ats_state = 1;
    RulesTickOutput out = s.tick(standing(500.0f));
    EXPECT_EQ(times(out.events), (std::vector<TimeEvent>{{TR::FalseStart, -7}}));
    EXPECT_EQ(s.ats_state, 2);
    EXPECT_EQ(s.pending_time, -7);
    // The clock already runs while the train waits to depart.
    EXPECT_EQ(s.stage_clock, 8001);
    out = s.tick(standing(500.0f));
    EXPECT_TRUE(times(out.events).empty());
    EXPECT_EQ(s.phase, 0);
    // The departure: the ATS is cleared and the train drives in the same tick.
    s.dep_done = true;
    s.tick(moving(499.0f));
    EXPECT_EQ(s.phase, 1);
    EXPECT_EQ(s.ats_state, 0);
    EXPECT_EQ(s.ats_chime_start, -1);
    EXPECT_FLOAT_EQ(s.dist_to_stop, 499.0f);
}

// The Time events raised while standing `ticks` ticks, by stopped tick.
std::map<std::int32_t, std::vector<TimeEvent>> stand(RulesState& s, float dist, int ticks,
                                                     std::vector<std::int32_t>* hint19 = nullptr) {
    // Keyed by the standing count after the tick, so the first tick of a fresh stop is number 1.
    // Ticks without time events are left out, which lets the caller compare the whole map and
    // catch extra events as well as absent ones.
    std::map<std::int32_t, std::vector<TimeEvent>> out;
    for (int i = 0; i < ticks; ++i) {
        const RulesTickOutput r = s.tick(standing(dist));
        // The caller must choose a distance outside the station window, or the state would leave
        // phase 1 and the standing count would lose its meaning.
        EXPECT_EQ(s.phase, 1);
        auto t = times(r.events);
        if (!t.empty()) out[s.stopped_ticks] = t;
        if (hint19) {
            const auto* h = find<DriveEvent::HintShown>(r.events);
            if (h && h->id == 19) hint19->push_back(s.stopped_ticks);
        }
    }
    return out;
}

// The hint comes once at 50 ticks. Warnings, which are events with 0 seconds, follow each 50 ticks
// from 150 to 600, and from 650 each event costs 3 seconds. The 700 ticks therefore leave -6
// pending.
TEST(RulesTick, StandingBetweenStationsWarnsThenPaysFrom650) {
    RulesState s = driving();
    std::vector<std::int32_t> hint19;
    const auto events = stand(s, 500.0f, 700, &hint19);
    std::map<std::int32_t, std::vector<TimeEvent>> expected;
    for (std::int32_t n = 150; n <= 600; n += 50) expected[n] = {{TR::StoppedBetweenStations, 0}};
    expected[650] = {{TR::StoppedBetweenStations, -3}};
    expected[700] = {{TR::StoppedBetweenStations, -3}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(hint19, std::vector<std::int32_t>{50});
    EXPECT_EQ(s.pending_time, -6);
    // Moving on resets the count.
    s.tick(moving(499.0f));
    EXPECT_EQ(s.stopped_ticks, 0);
}

// The approach zone shortens the schedule: eight warnings from 30 to 380, then a cost of 3 seconds
// at 430 and at 480, and no hint 19.
TEST(RulesTick, StandingInTheApproachZoneWarnsFrom30AndPaysFrom430) {
    for (const bool alt_station : {false, true}) {
        RulesState s = driving();
        if (alt_station) {
            s.stage = 1;
            s.station_index = 24;
            // The train is heading for row 25, so the table needs 26 rows. The result and log
            // arrays are grown to the same length because they are kept in step with the table.
            s.timetable.resize(26, row(90000, 9000));
            s.stop_results.assign(26, 0);
            s.arrival_log.assign(26, ArrivalLogEntry{});
        }
        s.approach_state = 2;
        std::vector<std::int32_t> hint19;
        const auto events = stand(s, 100.0f, 480, &hint19);
        const TR alt = alt_station ? TR::StoppedBetweenStationsAlt : TR::StoppedBetweenStations;
        std::map<std::int32_t, std::vector<TimeEvent>> expected;
        int k = 0;
        // The warnings alternate between two reasons, beginning with the alternative one: 30 uses
        // it, 80 uses the station's own, and so on. At the special station both are the same. The
        // paid events don't alternate and use the station's own reason.
        for (std::int32_t n = 30; n <= 380; n += 50, ++k)
            expected[n] = {{k % 2 == 0 ? TR::StoppedBetweenStationsAlt : alt, 0}};
        expected[430] = {{alt, -3}};
        expected[480] = {{alt, -3}};
        EXPECT_EQ(events, expected) << alt_station;
        EXPECT_TRUE(hint19.empty());
    }
}

// The first standing tick charges 10 seconds and clears the state, so continuing to stand in the
// same place costs nothing more.
TEST(RulesTick, StoppingInADeadSectionCostsOnce) {
    RulesState s = driving();
    s.no_power_state = 1;
    RulesTickOutput out = s.tick(standing(500.0f));
    EXPECT_EQ(times(out.events), (std::vector<TimeEvent>{{TR::StoppedInDeadSection, -10}}));
    const auto* hint = find<DriveEvent::HintShown>(out.events);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->id, 18);
    EXPECT_EQ(hint->distance_m, 5);
    EXPECT_EQ(s.no_power_state, 0);
    out = s.tick(standing(500.0f));
    EXPECT_TRUE(times(out.events).empty());
}

// With the scenario armed and e in 1 to 30, variant 1 has an inner band of 17 to 22 that gives a
// hold of 340, and the rest of the range gives 240. Outside the range, at 0 or 31, the hold is
// 100. An unarmed scenario, or a stop after an ATS emergency, gives 70.
TEST(RulesTick, RedStopsResetTheSignalsAndChooseTheScenarioHold) {
    struct Case {
        const char* name;
        bool armed;
        std::int16_t variant;
        std::int16_t ats_state;
        float dist;  // offset 10: e = dist − 10
        std::int32_t hold;
        std::uint8_t code;
        std::int32_t speed;
        std::int32_t value;
    };
    const Case cases[] = {
        {"no scenario", false, 1, 0, 20.0f, 70, 255, 0, 0},
        {"scenario after an emergency", true, 1, 4, 20.0f, 70, 255, 0, 0},
        {"e = 0", true, 1, 0, 10.0f, 100, 255, 0, 0},
        {"e = 31", true, 1, 0, 41.0f, 100, 255, 0, 0},
        {"variant 1, e = 17", true, 1, 0, 27.0f, 340, 1, 120, -1},
        {"variant 1, e = 22", true, 1, 0, 32.0f, 340, 1, 120, -1},
        {"variant 1, e = 16", true, 1, 0, 26.0f, 240, 2, 100, 15},
        {"variant 1, e = 23", true, 1, 0, 33.0f, 240, 2, 100, 15},
        {"variant 1, e = 1", true, 1, 0, 11.0f, 240, 2, 100, 15},
        {"variant 56, e = 30", true, 56, 0, 40.0f, 400, 0, 160, 66},
        {"variant 3", true, 3, 0, 20.0f, 400, 0, 80, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = driving();
        s.target_stops = false;
        s.aspect = 4;
        s.ats_state = c.ats_state;
        s.ats_ticks = 5;
        // The blocks, limit and enforcement fields start at values other than their reset values,
        // so the checks below prove that the stop cleared them.
        for (SignalBlock& b : s.block_schedule) b.aspect = 3;
        s.signal_limit = 4.0f;
        s.signal_enforce = 1;
        s.signal_enforce_odo = 77;
        s.scenario = Scenario{static_cast<std::int16_t>(c.armed ? 1 : 0), c.variant, 10};
        const RulesTickOutput out = s.tick(standing(c.dist));
        EXPECT_TRUE(out.signals_reset);
        EXPECT_TRUE(out.stop_now);
        EXPECT_FALSE(out.force_brake);
        EXPECT_EQ(count<DriveEvent::SignalsReset>(out.events), 1);
        for (const SignalBlock& b : s.block_schedule) EXPECT_EQ(b.aspect, 0);
        EXPECT_EQ(s.aspect, 0);
        EXPECT_EQ(s.signal_limit, kNoLimit);
        EXPECT_EQ(s.signal_enforce, 0);
        EXPECT_EQ(s.signal_enforce_odo, 0);
        EXPECT_EQ(s.ats_state, 0);
        // The scenario is used up by this stop even in rows where it had no effect, so it can't
        // apply to a later red stop.
        EXPECT_EQ(s.scenario.flag, 0);
        EXPECT_EQ(s.phase, 2);
        EXPECT_EQ(s.sub_phase, 0);
        EXPECT_EQ(s.hold_timer, c.hold);
        EXPECT_EQ(s.signal_record.code, c.code);
        // Code 255 means that no signal record was made, so the other fields of the record are
        // compared only for real codes.
        if (c.code != 255) {
            EXPECT_EQ(s.signal_record.speed, c.speed);
            EXPECT_EQ(s.signal_record.value, c.value);
            EXPECT_EQ(s.signal_record.kind, c.variant);
            EXPECT_EQ(s.signal_record.delay, 30);
        }
    }
}

// At 1 m the train is inside the 2 m window, and the station stop takes precedence over the red
// stop: the signals aren't reset, and the ATS state survives the first tick.
TEST(RulesTick, ARedAspectInsideTheStationWindowIsAStationStop) {
    RulesState s = driving();
    s.aspect = 4;
    s.ats_state = 4;
    const RulesTickOutput out = s.tick(standing(1.0f));
    EXPECT_FALSE(out.signals_reset);
    EXPECT_EQ(s.phase, 4);
    EXPECT_EQ(s.ats_state, 4);
    s.tick(standing(1.0f));
    EXPECT_EQ(s.ats_state, 0);  // cleared with the stop error
}

// The hold of 70 has two parts. Ticks beginning at 70 down to 12 hold the train, which makes 59,
// and at 11 the signal is shown and the train is released. The phase still lasts until the timer
// reaches 1.
TEST(RulesTick, TheRedStopHoldHoldsTheTrainThenShowsTheProceedSignal) {
    RulesState s = driving();
    s.target_stops = false;
    s.aspect = 4;
    s.repeater_offset = 0;
    s.tick(standing(20.0f));
    ASSERT_EQ(s.hold_timer, 70);
    std::vector<std::int32_t> shown_at;
    int held = 0;
    while (s.phase == 2) {
        const std::int32_t before = s.hold_timer;
        const RulesTickOutput out = s.tick(standing(20.0f));
        held += out.stop_now ? 1 : 0;
        if (const auto* sig = find<DriveEvent::SignalShown>(out.events)) {
            shown_at.push_back(before);
            EXPECT_EQ(sig->aspect, 0);
            EXPECT_TRUE(sig->forced);
            EXPECT_EQ(sig->display, 3);
            EXPECT_EQ(sig->distance_m, 20 + 1 + 999);
        }
        // Movement is permitted during the whole red hold, so it is the stop output that keeps the
        // train in place here.
        EXPECT_TRUE(s.may_move());
    }
    EXPECT_EQ(shown_at, std::vector<std::int32_t>{11});
    EXPECT_EQ(held, 70 - 11);  // while the timer is above 11
    EXPECT_EQ(s.phase, 1);
}

// The first row computes 80 + 200 - 230 = 50 and shows the signal at that distance. At 140 m the
// same sum is -10, so the search fails and the block index drops to 0, because the train is
// already inside the home signal at 150. At 160 m it is still before that signal, and the index
// stays.
TEST(RulesTick, TheProceedSignalAfterARedStopSearchesTheBlocksAhead) {
    struct Case {
        const char* name;
        float dist;
        std::uint64_t block_index;
        std::int16_t approach_state;
        std::int32_t display, ticks, distance;
        std::uint64_t block_after;
        std::int16_t excuse;
    };
    // Blocks: 4 (1000, 80), 3 (230, 80), 2 home (150, 50), 1 and 0 sentinels. The reach is
    // the notice of block block_index + 1.
    const Case cases[] = {
        {"block 3 ahead within reach", 200.0f, 2, 0, 1, 0, 80 + 200 - 230, 2, 0},
        {"block 3 beyond reach", 140.0f, 2, 0, 2, 60, 0, 0, 0},
        {"no block ahead, in the approach", 140.0f, 2, 2, 2, 60, 0, 0, 1},
        {"nothing in reach, before the home signal", 160.0f, 4, 0, 0, 60, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = driving();
        s.target_stops = true;
        s.approach_state = c.approach_state;
        s.block_index = c.block_index;
        s.repeater_offset = -1;
        s.phase = 2;
        s.sub_phase = 0;
        // Places the state at timer 11, the value at which the red hold shows its signal, so one
        // tick is enough. The exact and the whole-metre distance are set together to keep them
        // consistent.
        s.hold_timer = 11;
        s.dist_to_stop = c.dist;
        s.dist_to_stop_r = static_cast<std::int32_t>(c.dist);
        const RulesTickOutput out = s.tick(standing(c.dist));
        const auto* sig = find<DriveEvent::SignalShown>(out.events);
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(sig->display, c.display);
        EXPECT_EQ(sig->ticks, c.ticks);
        EXPECT_EQ(sig->distance_m, c.distance);
        EXPECT_TRUE(sig->forced);
        EXPECT_EQ(s.block_index, c.block_after);
        // The second and third rows differ only in the approach state, and that alone decides
        // whether the excuse is set.
        EXPECT_EQ(s.excuse, c.excuse);
        EXPECT_FALSE(out.stop_now);
    }
}

// When the level runs out from 2 the tick stops part way, reports step 2 and stores it. The next
// tick picks up there and finishes the work, so the two together advance the clock once. Code 255
// means that no step is waiting.
TEST(RulesTick, TheEndOfTheRainInterruptsTheStepForAResumeTick) {
    RulesState s = driving();
    s.scene_kind = 6;
    s.weather_level = 2;
    RulesTickOutput out = s.tick(moving(500.0f));
    EXPECT_EQ(out.step_code, 2);
    EXPECT_EQ(s.resume_step, 2);
    EXPECT_EQ(s.weather_level, -1);
    EXPECT_EQ(s.stage_clock, 8000);  // the clock waits for the resume tick

    // The input says 480 m while the state still holds 500, which makes a second run of the
    // timetable visible. Speed 0 lets the stop handling count its first standing tick.
    out = s.tick(moving(480.0f, 0.0f));
    EXPECT_EQ(out.resumed, 2);
    EXPECT_EQ(out.step_code, 255);
    EXPECT_EQ(s.resume_step, 255);
    EXPECT_EQ(s.stage_clock, 8001);
    EXPECT_FLOAT_EQ(s.dist_to_stop, 500.0f);  // the timetable is not run again
    EXPECT_EQ(s.stopped_ticks, 1);            // and the stop handling follows

    // No interruption on a scene above 6 or in a demo; a level running down from 3 only
    // counts down.
    for (const bool demo : {false, true}) {
        RulesState q = driving();
        // The demo row uses scene 0, which isn't above 6, so the demo flag is the sole reason why
        // it isn't interrupted.
        q.scene_kind = demo ? 0 : 7;
        q.demo = demo;
        q.weather_level = 2;
        EXPECT_EQ(q.tick(moving(500.0f)).step_code, 255);
        EXPECT_EQ(q.weather_level, -1);
        EXPECT_EQ(q.stage_clock, 8001);
    }
    RulesState r = driving();
    r.scene_kind = 0;
    r.weather_level = 3;
    EXPECT_EQ(r.tick(moving(500.0f)).step_code, 255);
    EXPECT_EQ(r.weather_level, 2);
}

// The step from 199 to 200 wets the rails, and a tunnel clears them on its tick although the level
// stays high. A level of 254 doesn't rise further.
TEST(RulesTick, RainWetsTheRailsAboveLevel199OutsideTunnels) {
    RulesState s = driving();
    s.tables.rain_ticks[kStage] = 10000;
    s.weather_on = 1;
    s.weather_level = 199;
    s.tick(moving(500.0f));
    EXPECT_EQ(s.weather_level, 200);
    EXPECT_TRUE(s.wet_rails);
    RulesInput tunnel = moving(500.0f);
    tunnel.tunnel_ahead = true;
    s.tick(tunnel);
    EXPECT_FALSE(s.wet_rails);
    s.weather_level = 254;
    s.tick(moving(500.0f));
    EXPECT_EQ(s.weather_level, 254);

    RulesState h = driving();
    h.rain_heavy = true;
    h.tick(moving(500.0f));
    // The heavy-rain flag is consumed by one tick, which wets the rails by itself without a
    // weather level being set.
    EXPECT_FALSE(h.rain_heavy);
    EXPECT_TRUE(h.wet_rails);
}

// Resuming at step 1 moves the course cursor past the current record and then runs the limit step.
// The distance in the input, 450, isn't taken over, so the old 500 remains.
TEST(RulesTick, ResumeStepOneSkipsTheRainRecordAndGoesOnWithTheLimits) {
    RulesState s = driving();
    s.resume_step = 1;
    s.course_cursor = 3;
    // The trigger at 600 m has already been passed at 500 m, so the record is due on this very
    // tick.
    s.limit_events = {StageEvent{{0, 600, 6, 0, 0, -1}}};
    s.speed_limit = 10.0f;
    const RulesTickOutput out = s.tick(moving(450.0f));
    EXPECT_EQ(out.resumed, 1);
    EXPECT_EQ(s.course_cursor, 4u);
    EXPECT_EQ(s.limit_cursor, 1u);
    EXPECT_EQ(count<DriveEvent::SpeedLimitEnd>(out.events), 1);
    EXPECT_FLOAT_EQ(s.dist_to_stop, 500.0f);  // no timetable step on this tick
    EXPECT_FLOAT_EQ(s.odometer, 500.0f);
    EXPECT_EQ(s.stage_clock, 8001);
}

// Resuming at step 0 does take the input distance, unlike step 1: 250.4 is stored exactly and as
// 250 in whole metres. The approach speed is 10 m/s × 3.6 = 36 km/h.
TEST(RulesTick, ResumeStepZeroLaysOutTheLegAndEntersTheApproach) {
    RulesState s = driving();
    s.resume_step = 0;
    s.leg_pending = true;
    const RulesTickOutput out = s.tick(moving(250.4f, 10.0f));
    EXPECT_EQ(out.resumed, 0);
    EXPECT_FALSE(s.leg_pending);
    EXPECT_FLOAT_EQ(s.dist_to_stop, 250.4f);
    EXPECT_EQ(s.dist_to_stop_r, 250);
    EXPECT_GE(s.approach_state, 1);
    EXPECT_FLOAT_EQ(s.approach_kmh, 36.0f);
    EXPECT_EQ(s.stage_clock, 8001);
}

// The tick that ends the game still advances the clock but leaves out the stop handling.
// Afterwards phase 7 is frozen: further ticks produce no events and don't move the clock.
TEST(RulesTick, RemainingTimeBelowOneIsGameOver) {
    RulesState s = driving();
    s.remaining_time = 0;
    const RulesTickOutput out = s.tick(standing(500.0f));
    EXPECT_EQ(s.phase, 7);
    EXPECT_EQ(count<DriveEvent::GameOver>(out.events), 1);
    EXPECT_EQ(s.stopped_ticks, 0);  // no stop handling
    EXPECT_EQ(s.stage_clock, 8001);
    const RulesTickOutput later = s.tick(standing(500.0f));
    EXPECT_TRUE(later.events.empty());
    EXPECT_EQ(s.stage_clock, 8001);
}

TEST(RulesTick, TheClockAddsItsSkewOnTheSecondsSecondTick) {
    RulesState s = driving();
    // The tick gives 8012 and then adds the skew, 8012 + 3 = 8015. The next tick yields 8016,
    // whose remainder is 6, so the skew isn't added twice within that second.
    s.stage_clock = 8011;  // 8012 % 30 == 2
    s.clock_skew = 3;
    s.tick(moving(500.0f));
    EXPECT_EQ(s.stage_clock, 8015);
    s.tick(moving(500.0f));
    EXPECT_EQ(s.stage_clock, 8016);
}

// A leg of stage `stage` that stops perfectly at `station` on time.
RulesState perfect_arrival(std::uint64_t stage, std::uint64_t station, std::int32_t continues) {
    RulesState s = driving();
    s.stage = stage;
    s.station_index = station;
    // For station 7 this makes ten rows, with the arrival in row 8 and one row after it. The
    // result and log arrays take the same length, so indexing by station stays in range.
    s.timetable.assign(station + 3, row(0, 0));
    s.timetable[station + 1] = row(9000, 1000);
    s.stop_results.assign(s.timetable.size(), 0);
    s.arrival_log.assign(s.timetable.size(), ArrivalLogEntry{});
    s.continues = continues;
    s.stage_clock = 8999;
    // Set before the stop because the arrival judgement reads it when it decides between final
    // station, branch and coupling.
    s.final_station = true;
    stop_at(s, 0.0f);
    return s;
}

// The arrival only writes a decision into the record, and the hold carries it out. A delay of 120
// lengthens the hold from 100 to 220. Stage 1 branches and stage 2 couples at their station unless
// the run was continued, in which case both are ordinary final stations.
TEST(RulesTick, TheArrivalDecidesBranchesCouplingsAndFinalStations) {
    struct Case {
        const char* name;
        std::uint64_t stage, station;
        std::int32_t continues;
        std::uint8_t sub_phase;
        ArrivalRecord record;
        std::int32_t hold;
    };
    const Case cases[] = {
        {"stage 1 branch", 1, 7, 0, 3, {0, 1, 0, 0}, 100},
        {"stage 1 after a continue", 1, 7, 1, 3, {1, 0, 0, 120}, 220},
        {"stage 2 coupling", 2, 23, 0, 4, {1, 0, 0, 0}, 100},
        {"stage 2 after a continue", 2, 23, 1, 3, {1, 0, 0, 120}, 220},
        {"stage 18 coupling", 18, 15, 0, 4, {1, 0, 0, 0}, 100},
        {"another station", 3, 7, 0, 3, {1, 0, 0, 120}, 220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = perfect_arrival(c.stage, c.station, c.continues);
        EXPECT_EQ(s.phase, 2);
        EXPECT_EQ(s.sub_phase, c.sub_phase);
        EXPECT_EQ(s.arrival_record, c.record);
        EXPECT_EQ(s.hold_timer, c.hold);
        // Checked before the hold runs, to show that the decision is still waiting at this point.
        EXPECT_TRUE(s.final_station);  // until the record is applied
        EXPECT_FALSE(s.branch_request);
        // Applied by the end of the hold.
        while (s.phase == 2) s.tick(standing(0.0f));
        EXPECT_EQ(s.final_station, c.record.final_flag == 1);
        EXPECT_EQ(s.branch_request, c.record.branch_request == 1);
        // Sub-phase 4 leads from the hold into the coupling phase 5, and the other rows end in the
        // arrived phase 6.
        EXPECT_EQ(s.phase, c.sub_phase == 4 ? 5 : 6);
    }
}

// The marks are added up: 16 lets the run go on and clears the final flag, 14 doesn't. After a
// bonus stage the sum isn't needed, as the row with all earlier marks at 0 shows.
TEST(RulesTick, StageTenGoesOnAfterEnoughGoodStops) {
    struct Case {
        float dist;  // 0 a perfect stop (mark 2), 1 m a plain one (mark 0)
        bool after_bonus;
        std::uint8_t earlier;  // the mark of each of the seven rows before
        std::uint8_t final_flag;
    };
    const Case cases[] = {
        {0.0f, false, 2, 0},  // 7 × 2 + 2 = 16
        {1.0f, false, 2, 1},  // 14 is not enough
        {1.0f, true, 0, 0},
    };
    for (const Case& c : cases) {
        RulesState s = driving();
        s.stage = 10;
        s.station_index = 7;
        s.timetable.assign(12, row(0, 0));
        s.timetable[8] = row(9000, 1000);
        // Rows beyond the stop get the mark as well. If they were counted, the second case would
        // reach 11 × 2 = 22 and pass, so the test also shows that the sum ends at the current
        // station.
        s.stop_results.assign(12, c.earlier);
        s.arrival_log.assign(12, ArrivalLogEntry{});
        s.stage_clock = 8999;
        s.final_station = true;
        s.after_bonus = c.after_bonus;
        stop_at(s, c.dist);
        EXPECT_EQ(s.arrival_record.final_flag, c.final_flag) << c.dist << " " << c.after_bonus;
    }
}

// A record is due when the distance has come down to its trigger. Values from 20 to 129 are
// accepted, while 19 and 130 leave the cursor where it is. Kind 4 needs limit state 0 and kind 5
// an enforced state; otherwise the record is passed over without effect. With an offset of 0,
// value 129 takes 50 from a table, which makes the trigger 450 + 50 = 500.
TEST(RulesTick, SpeedLimitRecordsApplyTheirKindAndHoldOnBadValues) {
    struct Case {
        const char* name;
        StageEvent rec;  // station, trigger, kind, value, notice, offset
        std::int32_t limit_state;
        bool moved;
        std::int32_t kmh, notice, offset;  // the SpeedLimit event, kmh 0 for none
        std::int32_t enforce_odo;
    };
    const Case cases[] = {
        {"kind 4", {{0, 500, 4, 60, 100, 30}}, 0, true, 60, 100, 30, 530},
        {"kind 4 while enforced", {{0, 500, 4, 60, 100, 30}}, 1, true, 0, 0, 0, 0},
        {"kind 5 while enforced", {{0, 500, 5, 60, 100, 30}}, 2, true, 60, 100, 30, 530},
        {"kind 5 while noticed", {{0, 500, 5, 60, 100, 30}}, 0, true, 0, 0, 0, 0},
        {"offset -1 means 0", {{0, 500, 4, 20, 100, -1}}, 0, true, 20, 100, 0, 500},
        {"table offset", {{0, 450, 4, 129, 100, 0}}, 0, true, 129, 150, 50, 550},
        {"table offset not yet reached", {{0, 449, 4, 129, 100, 0}}, 0, false, 0, 0, 0, 0},
        {"value 19 holds", {{0, 500, 4, 19, 100, 30}}, 0, false, 0, 0, 0, 0},
        {"value 130 holds", {{0, 500, 5, 130, 100, 30}}, 1, false, 0, 0, 0, 0},
        {"not yet triggered", {{0, 499, 4, 60, 100, 30}}, 0, false, 0, 0, 0, 0},
        {"another station", {{1, 500, 4, 60, 100, 30}}, 0, false, 0, 0, 0, 0},
        {"other kind", {{0, 500, 9, 60, 100, 30}}, 0, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesState s = driving();
        s.limit_state = c.limit_state;
        // The second record is due at 500 m too. If a tick handled more than one record, its end
        // event would appear in the rows where the first one moved on.
        s.limit_events = {c.rec, StageEvent{{0, 500, 6, 0, 0, -1}}};
        const RulesTickOutput out = s.tick(moving(500.0f));
        EXPECT_EQ(s.limit_cursor, c.moved ? 1u : 0u);
        const auto* ev = find<DriveEvent::SpeedLimit>(out.events);
        EXPECT_EQ(count<DriveEvent::SpeedLimitEnd>(out.events), 0);  // one record per tick
        if (c.kmh == 0) {
            EXPECT_EQ(ev, nullptr);
            continue;
        }
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(*ev, (DriveEvent::SpeedLimit{c.kmh, c.notice, c.offset}));
        EXPECT_EQ(s.limit_state, 0);
        // Enforcement begins at the odometer plus the offset: 500 + 30 = 530.
        EXPECT_EQ(s.limit_enforce_odo, c.enforce_odo);
        // The stored limit allows 5 km/h above the announced value, so 60 is kept as 65 km/h in
        // metres per second.
        EXPECT_EQ(s.speed_limit, static_cast<float>((c.kmh + 5) * kPerKmh));
    }
    // Kind 6 ends the limit.
    RulesState s = driving();
    s.limit_state = 2;
    s.speed_limit = 10.0f;
    s.limit_events = {StageEvent{{0, 600, 6, 0, 0, -1}}};
    const RulesTickOutput out = s.tick(moving(500.0f));
    EXPECT_EQ(count<DriveEvent::SpeedLimitEnd>(out.events), 1);
    EXPECT_EQ(s.speed_limit, kNoLimit);
    EXPECT_EQ(s.limit_state, 0);
}

// Follows an obstacle from detection to driving on. The first tick hides the queued signal and
// moves the obstacle state from 1 to 2; standing still in state 2 then starts the scene hold. The
// clock pauses during the obstacle stop.
TEST(RulesTick, AnObstacleStopStartsTheSceneHold) {
    RulesState s = driving();
    s.obstacle_state = 1;
    s.obstacle_target = 1000.0f;  // 500 m ahead
    s.signal_queue.push(1105, false, 0, 0, 0, 0);
    RulesTickOutput out = s.tick(moving(500.0f));
    EXPECT_EQ(count<DriveEvent::SignalHidden>(out.events), 1);
    EXPECT_EQ(s.signal_queue.entries[0].active, 0);
    EXPECT_EQ(s.obstacle_state, 2);
    EXPECT_EQ(s.stage_clock, 8000);  // stands still during the obstacle stop

    s.stop_replay.record(30.0f);
    s.stop_replay.record(20.0f);
    s.stop_replay.record(10.0f);
    // Set to a value other than 0 so that the reset at the stop can be seen.
    s.eb_ticks = 7;
    out = s.tick(standing(500.0f));
    ASSERT_TRUE(s.obstacle_result.has_value());
    EXPECT_EQ(s.obstacle_result->samples, 3);
    EXPECT_EQ(s.scene_length, 125);
    EXPECT_EQ(s.hold_timer, 160);
    EXPECT_EQ(s.phase, 2);
    EXPECT_EQ(s.sub_phase, 1);
    EXPECT_EQ(s.obstacle_state, 0);
    EXPECT_EQ(s.eb_ticks, 0);

    // The scene hold: the scene plays its samples, a proceed signal at 31, the train free
    // below 32, driving at 1.
    EXPECT_FALSE(s.may_move());
    std::vector<std::int32_t> signals;
    int ticks = 0;
    int started = 0;
    int scene_hold = 0;
    while (s.phase == 2 && ticks < 500) {
        const std::int32_t before = s.hold_timer;
        out = s.tick(standing(500.0f));
        ++ticks;
        if (count<DriveEvent::SignalShown>(out.events) > 0) signals.push_back(before);
        for (const DriveEvent& e : out.events)
            if (e.is<DriveEvent::ObstacleScene>() &&
                e.as<DriveEvent::ObstacleScene>().step.kind == ObstacleSceneStep::Kind::Started)
                ++started;
        // The stop output remains set through the whole scene hold, even after the timer falls
        // below 32 and movement is permitted. This differs from the red hold, which drops it at
        // 11.
        EXPECT_TRUE(out.stop_now) << before;
        // The last tick leaves phase 2, after which the timer no longer governs whether the train
        // may move.
        if (s.phase == 2) {
            EXPECT_EQ(s.may_move(), s.hold_timer < 32) << s.hold_timer;
        }
        // Counts the ticks at the length of 400. With 125 samples the last one has no successor,
        // so 124 ticks qualify and the remaining ones report 300.
        scene_hold += s.hold_ticks() == 400 ? 1 : 0;
    }
    EXPECT_EQ(started, 1);
    // 400 while the sample after the current one exists, 300 once the scene has ended.
    EXPECT_EQ(scene_hold, 125 - 1);
    EXPECT_TRUE(s.scene_ended);
    EXPECT_EQ(s.hold_ticks(), 300);
    EXPECT_EQ(signals, std::vector<std::int32_t>{31});
    EXPECT_EQ(s.phase, 1);
    EXPECT_EQ(ticks, 159);
}

// Runs a coupling from a perfect arrival at stage 2, station 23, through the intro, the roll and
// the result, and then into a short hold that hands over the bonus stage.
TEST(RulesTick, ACouplingRunsFromTheHoldToItsResult) {
    RulesState s = perfect_arrival(2, 23, 0);
    ASSERT_EQ(s.sub_phase, 4);
    while (s.phase == 2) s.tick(standing(0.0f));
    ASSERT_EQ(s.phase, 5);
    EXPECT_EQ(s.coupling.kind, 0);
    EXPECT_EQ(s.coupling_saved_dist, 0.0f);

    // The intro holds the train; then it rolls at 2 m/s, and at 0.3 m/s over the last 5 m,
    // onto the consist 40 m on.
    float dist = 0.0f;
    int ticks = 0;
    std::vector<CouplingCue> cues;
    std::vector<TimeEvent> paid;
    while (s.phase == 5 && ticks < 3000) {
        // Read before the tick, so that the speed and the expected permission to move belong to
        // the state in which the tick begins.
        const bool rolling = s.coupling.kind == 1;
        EXPECT_EQ(s.may_move(), rolling);
        const float v = rolling ? (dist > -35.0f ? 2.0f : 0.3f) : 0.0f;
        const RulesTickOutput out = s.tick(moving(dist, v));
        for (const DriveEvent& e : out.events)
            if (e.is<DriveEvent::Coupling>()) cues.push_back(e.as<DriveEvent::Coupling>().cue);
        for (const TimeEvent& t : times(out.events)) paid.push_back(t);
        // Moves the simulated train by one thirtieth of a second. At 2 m/s the first 35 m take
        // about 525 ticks, and at 0.3 m/s the last 5 m take about 500, well within the cap of
        // 3000.
        if (!out.stop_now) dist -= v / 30.0f;
        if (s.coupling.kind == 1 && s.phase == 5) {
            EXPECT_EQ(s.excuse, 1);
            // The train has already been advanced above, so v / 30 is added back to recover the
            // distance this tick received. Adding 40 turns it into the distance to the other
            // consist, which starts at 40 and is truncated to whole metres.
            EXPECT_EQ(s.dist_to_stop_r, static_cast<std::int32_t>(static_cast<double>(dist + v / 30.0f) + 40.0));
        }
        ++ticks;
    }
    ASSERT_EQ(s.phase, 2);
    EXPECT_EQ(s.sub_phase, 3);
    EXPECT_EQ(s.hold_timer, 30);
    EXPECT_EQ(s.coupling.kind, 3);
    EXPECT_EQ(s.coupling.result, static_cast<std::uint8_t>(CouplingResult::Coupled));
    // During the roll the whole-metre distance pointed at the consist. The saved station distance
    // must come back afterwards, or later rules would measure from the wrong point.
    EXPECT_EQ(s.dist_to_stop, 0.0f);  // restored
    EXPECT_EQ(s.dist_to_stop_r, 0);
    EXPECT_EQ(s.arrival_delay, 1);
    EXPECT_EQ(s.coupling_exit,
              (CouplingExit{.kind = 1, .bonus_word = 4097, .train_type = 12, .final_flag = 0}));
    EXPECT_NE(std::find(cues.begin(), cues.end(), CouplingCue::of_result(CouplingResult::Coupled)),
              cues.end());
    // Contact at 0.3 m/s: 10 − 2 seconds, paid at result tick 120.
    EXPECT_EQ(paid, (std::vector<TimeEvent>{{TR::Horn, 8}}));

    // The hold applies the exit: the bonus stage request and the next train.
    s.tick(standing(dist));
    // Kind goes from 1 to 2 when the exit is applied, so the rest of the hold can't apply it
    // again. Its bonus word ends up in the second run word and its train type in the request.
    EXPECT_EQ(s.coupling_exit.kind, 2u);
    EXPECT_FALSE(s.final_station);
    EXPECT_EQ(s.run_word, (std::array<std::uint32_t, 2>{1, 4097}));
    EXPECT_EQ(s.train_request, std::optional<std::uint64_t>{12});
    while (s.phase == 2) s.tick(standing(dist));
    EXPECT_EQ(s.phase, 6);
}

// Uses values at the edge of their types, because signed overflow is undefined in C++. The first
// part gives e = 2000000000 + 32768, which exceeds a 16-bit integer and must still be treated as
// outside the scenario range.
TEST(RulesTick, ArithmeticOnExtremeValuesSaturates) {
    RulesState s = driving();
    s.target_stops = false;
    s.aspect = 4;
    s.scenario = Scenario{1, 1, -32768};
    s.tick(standing(2.0e9f));  // e far outside 1..30
    EXPECT_EQ(s.hold_timer, 100);

    RulesState a = driving();
    a.stage_clock = std::numeric_limits<std::int32_t>::min() + 5;
    a.sched_arrival = std::numeric_limits<std::int32_t>::max();
    // The clock is far before the scheduled arrival, and the total is one below its maximum.
    // Adding such earliness has to stop at the maximum instead of wrapping to a negative total,
    // and the stop must still reach its hold.
    a.early_acc = std::numeric_limits<std::int32_t>::max() - 1;
    stop_at(a, 0.0f);
    EXPECT_EQ(a.early_acc, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(a.phase, 2);
}

}  // namespace
}  // namespace vantrel::engine
