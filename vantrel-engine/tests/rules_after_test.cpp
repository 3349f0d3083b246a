/*
 * Drives RulesState one step at a time and checks the events it emits and the counters it leaves
 * behind. Each test takes a fixture state, or a departing one, sets the few fields its rule reads,
 * runs a step and compares. The full step after_physics is covered first: departure, time
 * transfer, weather and ride checks. The reduced steps for loading, demo and frozen play follow,
 * with tests of what they leave out, and then arrival cleanup and the speed-band hints. Many cases
 * sit on both sides of a threshold, so a changed comparison shows up as a single failing row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "rules_steps_fixture.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {
namespace {

using namespace vantrel::engine::test;
using Ev = DriveEvent;

// Phase 0 at the first station with the departure offset o.
RulesState departing(std::int32_t counter, std::int32_t offset = 180) {
    RulesState s = step_state();
    s.phase = 0;
    s.dep_offset = offset;
    s.dep_counter = counter;
    // An applied brake keeps the release count still, so a test that wants a release has to set
    // notch 0 itself.
    s.brake_notch = 4;
    return s;
}

// Runs a single after_physics step and returns only the events of that step. Without a readout the
// step uses the brake notch and speed already in the state; with one, the readout's values take
// their place.
DriveEvents after(RulesState& s, const std::optional<PhysicsReadout>& r = std::nullopt) {
    DriveEvents ev;
    s.after_physics(ev, r);
    return ev;
}

// ---------------------------------------------------------------------------------------------
// The departure sequence

TEST(AfterPhysicsDeparture, FalseStartFromCounter33UntilTheDeparture) {
    // Power during counters 33 to 379 is a false start; 380 is the offset 180 plus 200. It moves
    // the ATS state from 0 to 1 and adds 2 to statistic 8. A state that is already 1 is not
    // charged again, as the last case shows.
    struct Case { std::int32_t counter; std::int32_t power; std::int16_t ats; bool false_start; };
    const Case cases[] = {
        {32, 1, 0, false}, {33, 1, 0, true}, {379, 1, 0, true}, {380, 1, 0, false},
        {100, 0, 0, false}, {100, 2, 1, false},
    };
    for (const Case& c : cases) {
        RulesState s = departing(c.counter);
        s.power_notch = c.power;
        s.ats_state = c.ats;
        after(s);
        SCOPED_TRACE(c.counter);
        EXPECT_EQ(s.ats_state, c.false_start ? 1 : c.ats);
        EXPECT_EQ(s.stats[8], c.false_start ? 2 : 0);
        // The freeze is set to 70 and counted once in the same step.
        EXPECT_EQ(s.dep_freeze, c.false_start ? 69 : 0);
    }
}

TEST(AfterPhysicsDeparture, GuidanceHintsAtTheFirstStationOfAKindOneStage) {
    // A negative hint in the table means that none is expected. With the offset of 180, counter
    // 200 is offset + 20 and 320 is offset + 140. The last case is a separate rule: station 24 of
    // stage 1 gets hint 16 although its stage kind is 0.
    struct Case { std::uint64_t stage; std::uint64_t station; std::uint32_t kind;
                  std::int32_t counter; std::int16_t ats; std::int16_t hint; std::int32_t ticks; };
    const Case cases[] = {
        {0, 0, 1, 200, 0, 0, 120},
        {0, 0, 1, 200, 2, -1, 0},   // not while the false start is being penalised
        {0, 0, 1, 320, 1, 9, 80},
        {0, 0, 0, 200, 0, -1, 0},   // other stage kinds get none
        {0, 1, 1, 200, 0, -1, 0},   // nor later stations
        {1, 24, 0, 200, 0, 16, 180},
    };
    for (const Case& c : cases) {
        RulesState s = departing(c.counter);
        s.stage = c.stage;
        s.station_index = c.station;
        // Station index 24 needs a timetable row of its own, and 26 rows also leave one after it.
        s.timetable.resize(26, row(9000, 1));
        s.tables.stage_kind[c.stage] = c.kind;
        s.ats_state = c.ats;
        // The event reports the odometer as a whole number, 250 for this 250.5.
        s.odometer = 250.5f;
        const DriveEvents ev = after(s);
        SCOPED_TRACE(c.counter + 1000 * static_cast<std::int32_t>(c.stage));
        const auto hints = of_kind<Ev::HintShown>(ev);
        if (c.hint < 0) {
            EXPECT_TRUE(hints.empty());
            continue;
        }
        ASSERT_EQ(hints.size(), 1u);
        // Both queues empty: the push is deferred.
        EXPECT_EQ(hints[0], (Ev::HintShown{c.hint, c.ticks, 0, 250, true}));
        // A deferred hint is already in the timer queue, marked as deferred and with no end
        // position set yet.
        ASSERT_EQ(s.hint_timers.entries.size(), 1u);
        EXPECT_EQ(s.hint_timers.entries[0].end_odo, 0);
        EXPECT_EQ(s.hint_timers.entries[0].deferred, 1);
    }
}

TEST(AfterPhysicsDeparture, GuidanceIsDeferredOnlyWhileBothQueuesAreEmpty) {
    RulesState s = departing(200);
    s.tables.stage_kind[0] = 1;
    // One entry in the signal queue is enough to stop the deferral, even though the hint that
    // follows goes to the other queue.
    s.signal_queue.push(5, false, 10, 0, 0, 0);
    const auto hints = of_kind<Ev::HintShown>(after(s));
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_FALSE(hints[0].deferred);
}

TEST(AfterPhysicsDeparture, DepartureSignals) {
    // Counter 280 is offset + 100 and shows signal 4. Counter 340 is offset + 160 and shows the
    // current aspect, here 2. The last field is the deferral flag: it is true while both queues
    // are empty and false in the second half because of the entry pushed first.
    RulesState s = departing(280);
    s.signal_display = 3;
    DriveEvents ev = after(s);
    EXPECT_EQ(of_kind<Ev::SignalShown>(ev),
              (std::vector<Ev::SignalShown>{{4, false, 2, 3, 100, 0, 1000, true}}));
    s = departing(340);
    s.aspect = 2;
    s.signal_display = 3;
    s.signal_queue.push(1, false, 10, 0, 0, 0);
    ev = after(s);
    EXPECT_EQ(of_kind<Ev::SignalShown>(ev),
              (std::vector<Ev::SignalShown>{{2, true, 2, 0, 0, 10, 1000, false}}));
}

TEST(AfterPhysicsDeparture, CounterReleaseAndDone) {
    struct Case { std::int32_t counter; std::int32_t brake; float speed; std::int32_t released;
                  std::int32_t counter_after; std::int32_t released_after; bool done;
                  std::int32_t stat2; };
    // A step entered at 339 leaves the counter at 340 = 180 + 160 and counts a released brake; one
    // entered at 338 does not. At 380 a release adds 1 to statistic 2, however many ticks were
    // counted. At 381 the departure is done and a released brake no longer counts. Speed 0.03
    // still passes as standing, 0.04 does not.
    const Case cases[] = {
        {338, 0, 0.0f, 0, 339, 0, false, 0},   // brake released before o + 160: not counted
        {339, 0, 0.0f, 0, 340, 1, false, 0},
        {340, 3, 0.0f, 2, 341, 2, false, 0},
        {380, 3, 0.0f, 2, 381, 2, false, 1},   // o + 200 with a release: statistic 2
        {380, 3, 0.0f, 0, 381, 0, false, 0},
        {381, 3, 0.03f, 0, 382, 0, true, 0},   // done; still counting while standing
        {381, 0, 0.04f, 0, 381, 0, true, 0},   // moving: the counter stops
    };
    for (const Case& c : cases) {
        RulesState s = departing(c.counter);
        s.brake_notch = c.brake;
        s.speed = c.speed;
        s.dep_released = c.released;
        after(s);
        SCOPED_TRACE(c.counter);
        EXPECT_EQ(s.dep_counter, c.counter_after);
        EXPECT_EQ(s.dep_released, c.released_after);
        EXPECT_EQ(s.dep_done, c.done);
        EXPECT_EQ(s.stats[2], c.stat2);
    }
    // With a readout its brake notch and speed count.
    RulesState s = departing(381);
    // The state is standing but the readout moves at 1.0, and the counter stays at 381, so the
    // readout's speed decides.
    s.speed = 0.0f;
    PhysicsReadout r;
    r.speed = 1.0f;
    after(s, r);
    EXPECT_EQ(s.dep_counter, 381);
    s = departing(339);
    // The state still holds notch 4 from departing(); the release is counted because the readout
    // reports notch 0.
    r.t_last_brake = 0;
    r.speed = 0;
    after(s, r);
    EXPECT_EQ(s.dep_released, 1);
}

TEST(AfterPhysicsDeparture, FreezeHoldsTheCounterAt199) {
    struct Case { std::int32_t counter; std::int32_t freeze; std::int32_t counter_after; };
    // The freeze stops the counter only at 199, one short of the 200 at which the first guidance
    // hint appears. From 198 it still advances. The freeze is reduced before the counter is
    // tested, so a freeze of 1 runs out and lets the counter reach 200 in the same step.
    const Case cases[] = {{199, 5, 199}, {199, 1, 200}, {198, 5, 199}, {199, 0, 200}};
    for (const Case& c : cases) {
        RulesState s = departing(c.counter);
        s.dep_freeze = c.freeze;
        s.ats_state = 2;
        after(s);
        EXPECT_EQ(s.dep_counter, c.counter_after) << c.freeze;
        EXPECT_EQ(s.dep_freeze, c.freeze > 0 ? c.freeze - 1 : 0);
    }
}

TEST(AfterPhysicsDeparture, OnlyBeforeTheDepartureIsDone) {
    // Either condition alone is enough to stop the sequence: a phase other than 0, or a departure
    // already marked as done.
    for (const int variant : {0, 1}) {
        RulesState s = departing(200);
        if (variant == 0) s.phase = 1;
        else s.dep_done = true;
        after(s);
        EXPECT_EQ(s.dep_counter, 200) << variant;
    }
}

// ---------------------------------------------------------------------------------------------
// Time transfer and the deferred event

TEST(AfterPhysicsTime, MovesOneSecondEveryThirdTick) {
    RulesState s = step_state();
    s.remaining_time = 1;
    s.pending_time = -3;
    // The tick count goes up first and a second moves when it is a multiple of 3. Starting from 2,
    // the nine steps reach 3 to 11 and move on the first, fourth and seventh.
    s.transfer_ticks = 2;
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    for (int i = 0; i < 9; ++i) {
        after(s);
        seen.emplace_back(s.remaining_time, s.pending_time);
    }
    // Remaining time stops at 0 but the pending debt is still worked off, so seconds that cannot
    // be taken are lost and not kept for later.
    const std::vector<std::pair<std::int32_t, std::int32_t>> want = {
        {0, -2}, {0, -2}, {0, -2}, {0, -1}, {0, -1}, {0, -1}, {0, 0}, {0, 0}, {0, 0}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(s.transfer_ticks, 11);
    EXPECT_EQ(s.shown_remaining, 0);

    s = step_state();
    // The upper end behaves the same way: at 999 the pending second is used up without being
    // added.
    s.remaining_time = 999;
    s.pending_time = 2;
    s.transfer_ticks = 5;
    after(s);
    EXPECT_EQ(s.remaining_time, 999);
    EXPECT_EQ(s.pending_time, 1);
    EXPECT_EQ(s.shown_remaining, 999);

    s = step_state();
    s.remaining_time = 10;
    s.pending_time = 2;
    s.transfer_ticks = 2;
    // A hold stops the transfer but not the tick count, which goes from 2 to 3 without moving a
    // second.
    s.transfer_hold = true;
    after(s);
    EXPECT_EQ(s.remaining_time, 10);
    EXPECT_EQ(s.pending_time, 2);
    EXPECT_EQ(s.transfer_ticks, 3);
}

TEST(AfterPhysicsTime, PaysTheDeferredEventWithItsSign) {
    // The stored seconds carry no sign; the reason decides it. Reasons 1, 2, 3, 12 and 13 add
    // time, while 0, 8 and 14 take it away.
    struct Case { std::uint8_t reason; std::int32_t seconds; std::int32_t signed_seconds; };
    const Case cases[] = {
        {3, 0, 0},     // a 0-second horn bonus is still raised
        {3, 11, 11},   {1, 2, 2}, {2, 2, 2}, {12, 2, 2}, {13, 2, 2},
        {8, 13, -13},  {0, 2, -2}, {14, 2, -2},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.pending_time = 100;
        s.deferred_time = DeferredTime{c.reason, c.seconds};
        const DriveEvents ev = after(s);
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ev, (DriveEvents{Ev::Time{static_cast<TimeReason>(c.reason), c.signed_seconds}}));
        EXPECT_EQ(s.pending_time, 100 + c.signed_seconds);
        // Resetting the deferred event to its default is what keeps it from being paid again on
        // the next step. Zero seconds cannot serve as the idle mark, because the first case must
        // still raise its event.
        EXPECT_EQ(s.deferred_time, DeferredTime{});
    }
}

TEST(AfterPhysicsTime, RainEndClearsTheWetRailsAndQueuesAreDue) {
    RulesState s = step_state();
    s.rain_started = true;
    s.wet_rails = true;
    s.weather_on = 2;
    after(s);
    EXPECT_TRUE(s.wet_rails);
    EXPECT_TRUE(s.queues_due);
    // Rails stay wet while weather_on is nonzero. The first step after it reaches 0 clears both
    // the wet rails and the started flag.
    s.weather_on = 0;
    after(s);
    EXPECT_FALSE(s.wet_rails);
    EXPECT_FALSE(s.rain_started);
}

// ---------------------------------------------------------------------------------------------
// Ride checks

TEST(RideChecks, DerailsOnlyAboveTheLimitWithItsOwnConstant) {
    // The limit is (derail_kmh + 3) × 0.27777777 in m/s and the speed must be strictly above it,
    // so -3 gives a limit of 0 that standing still does not exceed. The last two speeds are
    // neighbouring floats, one on each side of the limit, which tells this constant apart from a
    // division by 3.6.
    struct Case { float derail_kmh; float speed; bool derails; };
    const Case cases[] = {
        {-3.0f, 0.0f, false},          // exactly at the limit (0)
        {-3.0f, 1.0e-30f, true},
        // (127 + 3) × 0.27777777 = 36.1111101 lies below this speed, (127 + 3) / 3.6 above.
        {127.0f, 36.11111068725586f, true},
        {127.0f, 36.111107f, false},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.derail_kmh = c.derail_kmh;
        s.speed = c.speed;
        const DriveEvents ev = after(s);
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(of_kind<Ev::Derailed>(ev).size(), c.derails ? 1u : 0u);
        // A derailment also takes the remaining time to 0 at once, without going through the
        // pending time; otherwise the 60 seconds of the fixture stay.
        EXPECT_EQ(s.remaining_time, c.derails ? 0 : 60);
    }
}

TEST(RideChecks, EmergencyBrakeCounts) {
    struct Case { std::int32_t brake; std::int32_t prev; float speed; std::int16_t ats;
                  std::int16_t approach; std::int32_t count; std::int32_t ticks;
                  std::int32_t approach_ticks; };
    // An emergency application is counted when the notch rises from 8 to 9 on a moving train, not
    // while it is held at 9. eb_ticks starts at 3, so 4 means the step added one and 0 means it
    // was cleared. The last case differs from the first only in its ATS state.
    const Case cases[] = {
        {9, 8, 5.0f, 0, 1, 1, 4, 1},
        {9, 9, 3.0f, 0, 0, 0, 0, 0},
        {10, 9, 0.0f, 0, 1, 0, 0, 0},
        {9, 8, 5.0f, 1, 1, 0, 0, 0},   // during the ATS: nothing counts
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.brake_notch = c.brake;
        s.prev_brake = c.prev;
        s.speed = c.speed;
        s.ats_state = c.ats;
        s.approach_state = c.approach;
        s.eb_ticks = 3;
        after(s);
        SCOPED_TRACE(c.brake * 100 + c.prev);
        EXPECT_EQ(s.eb_count, c.count);
        EXPECT_EQ(s.eb_ticks, c.ticks);
        EXPECT_EQ(s.eb_ticks_approach, c.approach_ticks);
        EXPECT_EQ(s.prev_brake, c.brake);
    }
    RulesState s = step_state();
    // While the ATS is active the previous notches are recorded as power 0 and brake 9, whatever
    // the handles say. An emergency brake still held when it ends is therefore not seen as a new
    // application.
    s.ats_state = 4;
    s.power_notch = 3;
    s.brake_notch = 2;
    s.comfort_ticks = 120;
    after(s);
    EXPECT_EQ(s.prev_power, 0);
    EXPECT_EQ(s.prev_brake, 9);
    EXPECT_EQ(s.comfort_ticks, 0);
}

TEST(RideChecks, RepoweringInTheApproach) {
    struct Case { std::int16_t approach; std::int32_t power; std::int32_t prev; std::int16_t ats;
                  std::int16_t excuse; bool repowers; };
    // In approach state 1 only a rise in power counts, and not during the ATS. In state 3 steady
    // power counts too, even with the ATS active, unless excuse is set. Each repowering adds 5 to
    // statistic 3.
    const Case cases[] = {
        {1, 2, 1, 0, 0, true}, {1, 2, 2, 0, 0, false}, {1, 2, 1, 1, 0, false},
        {3, 1, 1, 1, 0, true}, {3, 1, 1, 0, 1, false}, {0, 2, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.approach_state = c.approach;
        s.power_notch = c.power;
        s.prev_power = c.prev;
        s.ats_state = c.ats;
        s.excuse = c.excuse;
        after(s);
        SCOPED_TRACE(c.approach * 100 + c.power * 10 + c.prev);
        EXPECT_EQ(s.repower, c.repowers ? 1 : 0);
        EXPECT_EQ(s.stats[3], c.repowers ? 5 : 0);
    }
}

TEST(RideChecks, JerkyBrakingAfterQuietTicks) {
    struct Case { float speed; std::int32_t delta; std::int32_t comfort; std::int32_t prev;
                  std::int32_t last_brake; bool gameover; bool jerk; std::int32_t jerk_count; };
    // A jerk needs more than 150 quiet ticks, a moving train and a previous notch other than 9.
    // Then a brake change of at least 5 in either direction is enough, as is a step from 7 to 8
    // below 12 m/s. The game-over brake rules out the second form; in the first it only keeps
    // jerk_count unchanged.
    const Case cases[] = {
        {20.0f, 5, 151, 8, 3, false, true, 1},
        {20.0f, -6, 151, 2, 3, true, true, 0},  // not counted under the game-over brake
        {20.0f, 5, 150, 2, 3, false, false, 0},
        {20.0f, 4, 151, 2, 3, false, false, 0},
        {20.0f, 5, 151, 9, 3, false, false, 0},
        {0.0f, 5, 151, 2, 3, false, false, 0},
        {11.5f, 0, 151, 7, 8, false, true, 1},  // a sudden notch 8 at low speed
        {12.0f, 0, 151, 7, 8, false, false, 0},
        {11.5f, 0, 151, 7, 8, true, false, 0},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.speed = c.speed;
        s.comfort_ticks = c.comfort;
        s.prev_brake = c.prev;
        PhysicsReadout r;
        r.speed = c.speed;
        r.brake_delta = c.delta;
        r.t_last_brake = c.last_brake;
        r.gameover_brake = c.gameover;
        r.rules_value = 1.0f;  // above both readouts: no braking statistic
        after(s, r);
        SCOPED_TRACE(c.delta * 1000 + c.comfort);
        EXPECT_EQ(s.stats[11], c.jerk ? 2 : 0);
        // A jerk clears the quiet ticks, so the next one can only be charged after they have built
        // up again. Without a jerk this step leaves them as they were.
        EXPECT_EQ(s.comfort_ticks, c.jerk ? 0 : c.comfort);
        EXPECT_EQ(s.jerk_count, c.jerk_count);
        EXPECT_EQ(s.prev_brake, c.last_brake);
    }
}

TEST(RideChecks, BrakingReadoutAndTopSpeedCrossing) {
    struct Case { float before; float after_speed; float lost; float decel; float value;
                  std::int32_t stat0; std::int32_t stat3; };
    // 95 % of 100 km/h is 26.38888… m/s.
    const Case cases[] = {
        {26.0f, 26.5f, 0, 0, 1, 2, 0},
        {26.0f, 26.3f, 0, 0, 1, 0, 0},
        {26.5f, 26.9f, 0, 0, 1, 0, 0},
        {26.0f, 26.5f, 2, 3, 2, 2, 1},
        {26.0f, 26.5f, 2, 1, 2, 2, 0},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        // The state keeps the speed of the previous step and the readout brings the new one; the
        // crossing is found by comparing the two, so they have to differ here.
        s.speed = c.before;
        PhysicsReadout r;
        r.speed = c.after_speed;
        r.top_kmh = 100.0f;
        r.speed_lost = c.lost;
        r.brake_decel = c.decel;
        r.rules_value = c.value;
        after(s, r);
        SCOPED_TRACE(c.after_speed);
        EXPECT_EQ(s.stats[0], c.stat0);
        EXPECT_EQ(s.stats[3], c.stat3);
    }
}

// ---------------------------------------------------------------------------------------------
// The reduced steps

RulesInput input_at(float dist, float odometer = 1000.0f) {
    // Speed and both notches are given distinct nonzero values so that a test can see them arrive
    // in the state.
    RulesInput in;
    in.dist_to_stop = dist;
    in.dist_after = dist + 3000.0f;
    in.odometer = odometer;
    in.speed = 1.5f;
    in.power_notch = 2;
    in.brake_notch = 1;
    return in;
}

TEST(TickAfterLoad, LaysOutTheLegAndStartsLoadedRain) {
    struct Case { std::int32_t level; bool raining; bool heavy; };
    // Any level above 0 starts the rain, and from 200 it is heavy. Starting it clears wet_rails,
    // which was set beforehand; at level 0 that flag is left alone while rain_heavy is still
    // cleared.
    const Case cases[] = {{0, false, false}, {199, true, false}, {200, true, true}};
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.leg_pending = true;
        s.scene_ended = true;
        s.weather_level = c.level;
        s.rain_heavy = true;
        s.wet_rails = true;
        const DriveEvents ev = s.tick_after_load(input_at(700.0f));
        SCOPED_TRACE(c.level);
        EXPECT_TRUE(ev.empty());
        EXPECT_FALSE(s.scene_ended);
        EXPECT_FALSE(s.leg_pending);
        EXPECT_FALSE(s.block_schedule.empty());
        EXPECT_EQ(s.speed, 1.5f);
        EXPECT_EQ(s.power_notch, 2);
        EXPECT_EQ(s.dist_to_stop_r, 700);
        EXPECT_EQ(s.weather_on, c.raining ? 6 : 0);
        EXPECT_EQ(s.rain_started, c.raining);
        EXPECT_EQ(s.wet_rails, !c.raining);
        EXPECT_EQ(s.rain_heavy, c.heavy);
    }
}

TEST(TickDemo, SignalsAndHintsOnTheirTicks) {
    struct Case { std::uint32_t t; bool with_signals; std::int16_t ats; std::size_t hints;
                  std::size_t signals; };
    // Tick 30 gives hint 0 and signal 4, tick 160 the current aspect and tick 200 hint 9. An ATS
    // state of 2 holds back the hints but not the signal, and with_signals = false drops both.
    const Case cases[] = {
        {30, true, 0, 1, 1}, {30, true, 2, 0, 1}, {30, false, 0, 0, 0}, {160, true, 0, 0, 1},
        {200, true, 0, 1, 0}, {200, true, 2, 0, 0}, {31, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.demo = true;
        s.ats_state = c.ats;
        s.aspect = 3;
        s.signal_display = 1;
        const std::int32_t clock = s.stage_clock;
        const DriveEvents ev = s.tick_demo(input_at(700.0f), c.with_signals, c.t);
        SCOPED_TRACE(c.t);
        const auto hints = of_kind<Ev::HintShown>(ev);
        const auto signals = of_kind<Ev::SignalShown>(ev);
        ASSERT_EQ(hints.size(), c.hints);
        ASSERT_EQ(signals.size(), c.signals);
        if (c.t == 30 && c.hints == 1) {
            EXPECT_EQ(hints[0], (Ev::HintShown{0, 180, 0, 1000, true}));
        }
        if (c.t == 200 && c.hints == 1) {
            EXPECT_EQ(hints[0], (Ev::HintShown{9, 90, 0, 1000, true}));
        }
        if (c.t == 30 && c.signals == 1) {
            EXPECT_EQ(signals[0], (Ev::SignalShown{4, false, 2, 1, 150, 0, 1000, true}));
        }
        if (c.t == 160) {
            EXPECT_EQ(signals[0], (Ev::SignalShown{3, true, 2, 1, 0, 10, 1000, true}));
        }
        // The stage clock and the input are taken over on each of these ticks, including those
        // that show nothing.
        EXPECT_EQ(s.stage_clock, clock + 1);
        EXPECT_EQ(s.dist_to_stop_r, 700);
    }
}

TEST(TickDemo, WithSignalsRunsTheCourseEventsAndBlocks) {
    RulesState s = step_state();
    s.demo = true;
    // A pending hide request becomes a SignalHidden event, placed before the others, and the flag
    // is then cleared.
    s.signal_hide = true;
    // The event's position of 800 has been passed at 700 m from the stop, so it fires in this tick
    // and sets the signal display to 2. The block index counts down, from 8 to 7.
    s.course_events = {StageEvent{{0, 800, 15, 2, 0, 0}}};
    s.block_schedule = blocks(9);
    s.block_index = 8;
    DriveEvents ev = s.tick_demo(input_at(700.0f), true, 50);
    EXPECT_TRUE(ev.at(0).is<Ev::SignalHidden>());
    EXPECT_FALSE(s.signal_hide);
    EXPECT_EQ(s.signal_display, 2);
    EXPECT_EQ(s.block_index, 7u);

    RulesState plain = step_state();
    plain.demo = true;
    plain.course_events = s.course_events;
    plain.block_schedule = blocks(9);
    plain.block_index = 8;
    // Without signals the same input moves neither the event cursor nor the block index.
    ev = plain.tick_demo(input_at(700.0f), false, 50);
    EXPECT_TRUE(ev.empty());
    EXPECT_EQ(plain.course_cursor, 0u);
    EXPECT_EQ(plain.block_index, 8u);
}

TEST(TickFrozen, TransfersTimeWithoutTheDepartureOrTheDeferredEvent) {
    // Counter 280 would show a departure signal in after_physics. Here the event list stays empty
    // and the counter stands still, because the frozen step skips the departure.
    RulesState s = departing(280);
    s.pending_time = 2;
    s.transfer_ticks = 2;
    s.deferred_time = DeferredTime{3, 5};
    s.rain_started = true;
    s.queues_due = true;
    s.signal_queue.push(7, false, 30, 0, 0, 0);
    // A counting entry shown up to 1100 m: gone once the queue advances with the input's 1200.
    s.signal_queue.entries.insert(s.signal_queue.entries.begin(),
                                  HintEntry{10, -1, 1100, 6, 1, 0});
    // Inserting at the front bypasses push and moves the pushed entry to index 1, so the index of
    // the last entry has to be corrected by hand.
    s.signal_queue.last = 1;
    PhysicsReadout r;
    r.t_last_brake = 6;
    const DriveEvents ev = s.tick_frozen(input_at(700.0f, 1200.0f), r);
    EXPECT_TRUE(ev.empty());
    // The tick count reaches 3 and one second moves from pending to remaining, 60 to 61. The
    // deferred event stays stored, ready for a later full step to pay.
    EXPECT_EQ(s.remaining_time, 61);
    EXPECT_EQ(s.pending_time, 1);
    EXPECT_EQ(s.deferred_time, (DeferredTime{3, 5}));
    EXPECT_EQ(s.dep_counter, 280);
    EXPECT_FALSE(s.rain_started);
    EXPECT_TRUE(s.queues_due);
    ASSERT_EQ(s.signal_queue.entries.size(), 1u);
    EXPECT_EQ(s.signal_queue.entries[0].delay, 4);  // the due advance ran
    EXPECT_EQ(s.odometer, 1200.0f);
    // The readout's notch 6 is recorded, not the notch 1 that came with the input.
    EXPECT_EQ(s.prev_brake, 6);
}

TEST(StartDemo, BeginsTheLegWithThirtySeconds) {
    const std::vector<StageEvent> replacement = {StageEvent{{0, 100, 1, 0, 0, 0}}};
    for (const bool replace : {false, true}) {
        RulesState s = step_state();
        s.phase = 0;
        s.leg_pending = true;
        s.course_events = {StageEvent{{0, 900, 1, 0, 0, 0}}, StageEvent{{0, 800, 1, 0, 0, 0}}};
        s.course_cursor = 1;
        const DriveEvents ev =
            s.start_demo(input_at(700.0f), replace ? std::optional(replacement) : std::nullopt);
        EXPECT_TRUE(ev.empty());
        EXPECT_TRUE(s.demo);
        EXPECT_FALSE(s.leg_pending);
        EXPECT_FALSE(s.block_schedule.empty());
        EXPECT_EQ(s.phase, 1);
        EXPECT_EQ(s.remaining_time, 30);
        EXPECT_EQ(s.shown_remaining, 30);
        EXPECT_EQ(s.course_events.size(), replace ? 1u : 2u);
        // A replacement list starts from its first event. Without one the existing list continues
        // from where its cursor stood.
        EXPECT_EQ(s.course_cursor, replace ? 0u : 1u);
        EXPECT_EQ(s.dist_to_stop_r, 700);
    }
}

TEST(ArrivalCleanup, HidesTheLastHintAndSignal) {
    RulesState s = step_state();
    s.ats_state = 2;
    s.ats_chime_start = 40;
    s.hint_timers.push(90, 0, 0);
    s.signal_queue.push(7, false, 30, 0, 0, 0);
    s.arrival_cleanup();
    EXPECT_EQ(s.ats_state, 0);
    EXPECT_EQ(s.ats_chime_start, -1);
    // Cleanup only switches the entries off; they stay in their queues.
    EXPECT_EQ(s.hint_timers.entries[0].visible, 0);
    EXPECT_EQ(s.signal_queue.entries[0].active, 0);
    // Hiding is requested through this flag, which a later step turns into the SignalHidden event.
    // With an empty signal queue there is nothing to hide and the flag stays false, as checked
    // below.
    EXPECT_TRUE(s.signal_hide);

    RulesState empty = step_state();
    empty.arrival_cleanup();
    EXPECT_FALSE(empty.signal_hide);
}

// ---------------------------------------------------------------------------------------------
// Speed-band hints

TEST(SpeedBandHints, FarAndNearBandsApproachingAStop) {
    // Bands (km/h): far 90, near 60 and 50; 30 m/s is above all of them.
    struct Case { std::int32_t d; std::size_t hints; };
    // The far band covers 500 to 600 m and the near ones 300 to 400 and 200 to 300, ends included.
    // At 300 m both near bands apply and give a hint each, so band_done must not cut the step
    // short after the first.
    const Case cases[] = {
        {601, 0}, {600, 1}, {550, 1}, {500, 1}, {499, 0}, {401, 0}, {400, 1}, {300, 2},
        {250, 1}, {200, 1}, {199, 0},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.target_stops = true;
        s.dist_to_stop_r = c.d;
        s.speed = 30.0f;
        DriveEvents ev;
        s.speed_band_hints(ev, false);
        SCOPED_TRACE(c.d);
        EXPECT_EQ(ev.size(), c.hints);
        for (const DriveEvent& e : ev) EXPECT_EQ(e, (Ev{Ev::HintShown{30, 0, 120, 1000, false}}));
        EXPECT_EQ(s.band_done, c.hints > 0);
        // Done for the leg once a hint was given.
        DriveEvents again;
        s.speed_band_hints(again, false);
        EXPECT_TRUE(again.empty());
    }
}

TEST(SpeedBandHints, BandThresholdsAndTheWetBand) {
    struct Case { float speed; std::int32_t level; std::int32_t d; std::size_t hints; };
    // 90 km/h is 25 m/s; the wet far band (index 9) is 72 km/h = 20 m/s.
    const Case cases[] = {
        {25.0f, 0, 550, 1}, {24.99f, 0, 550, 0}, {20.0f, 2, 550, 1}, {20.0f, 1, 550, 0},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.tables.speed_bands[0][9] = 72;
        s.target_stops = true;
        s.dist_to_stop_r = c.d;
        s.speed = c.speed;
        s.weather_level = c.level;
        DriveEvents ev;
        s.speed_band_hints(ev, false);
        EXPECT_EQ(ev.size(), c.hints) << c.speed << " " << c.level;
    }
}

TEST(SpeedBandHints, SlowUnderAClearSignalAtATimingPoint) {
    // h4 = 60 × 0.25 = 15, h2 = 50 × 0.25 = 12.5.
    struct Case { std::int32_t d; float speed; std::int32_t brake; std::int16_t aspect;
                  float signal_limit; std::size_t hints; };
    // A hint needs a speed at or below the threshold, an applied brake, aspect 0 and no signal
    // limit; rows two to five each break one of these. At 300 m both thresholds are tested: 12.0
    // is under 15 and 12.5 and gives two hints, 13.0 only one.
    const Case cases[] = {
        {350, 15.0f, 1, 0, kNoLimit, 1}, {350, 15.5f, 1, 0, kNoLimit, 0},
        {350, 10.0f, 0, 0, kNoLimit, 0}, {350, 10.0f, 1, 2, kNoLimit, 0},
        {350, 10.0f, 1, 0, 15.0f, 0},    {300, 12.0f, 1, 0, kNoLimit, 2},
        {300, 13.0f, 1, 0, kNoLimit, 1}, {250, 12.5f, 1, 0, kNoLimit, 1},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.dist_to_stop_r = c.d;
        s.speed = c.speed;
        s.brake_notch = c.brake;
        s.aspect = c.aspect;
        s.signal_limit = c.signal_limit;
        DriveEvents ev;
        s.speed_band_hints(ev, false);
        SCOPED_TRACE(c.d * 100 + static_cast<int>(c.speed));
        EXPECT_EQ(ev.size(), c.hints);
        for (const DriveEvent& e : ev) EXPECT_EQ(e, (Ev{Ev::HintShown{29, 0, 150, 1000, false}}));
    }
}

TEST(SpeedBandHints, HitHintsOnLatenessAndOnlyOnLowKindStages) {
    struct Case { std::uint32_t kind; std::int32_t early; std::int32_t late; std::int32_t left;
                  std::vector<std::int16_t> ids; };
    // Hint 33 comes from 180 early ticks or a lateness of -3, hint 32 from a lateness of 4. One
    // remaining restriction suppresses hint 33, and stage kind 4 gets neither although both
    // conditions hold.
    const std::vector<Case> cases = {
        {0, 180, 0, 0, {33}}, {0, 179, 0, 0, {}}, {0, 0, -3, 0, {33}}, {0, 180, 0, 1, {}},
        {0, 0, 4, 0, {32}},   {3, 0, 4, 0, {32}}, {4, 180, 4, 0, {}},
    };
    for (const Case& c : cases) {
        RulesState s = step_state();
        s.tables.stage_kind[0] = c.kind;
        s.early_acc = c.early;
        s.last_lateness = c.late;
        s.restricted_left = c.left;
        s.demo = true;
        // With the band hints marked as done, only the two lateness hints can appear in the event
        // list.
        s.band_done = true;
        DriveEvents ev;
        s.speed_band_hints(ev, true);
        std::vector<std::int16_t> ids;
        for (const auto& h : of_kind<Ev::HintShown>(ev)) {
            ids.push_back(h.id);
            EXPECT_EQ(h.ticks, 90);
            EXPECT_TRUE(h.deferred);
        }
        EXPECT_EQ(ids, c.ids) << c.kind << " " << c.early << " " << c.late;
    }
}

}  // namespace
}  // namespace vantrel::engine
