// The drive tick over the synthetic stage: the load countdown and the load tick, a headless
// run from Loading through every station to the end of the stage, the commands on the way,
// the game over and its continue, the bonus stage, and a per-tick trace compared with a
// committed expected file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "drive_fixture.hpp"

namespace vantrel::engine {
namespace {

using drive_fixture::DriveSetup;
using drive_fixture::driver;
using testkit::synthetic::kComAName;
using testkit::synthetic::kComBName;

constexpr DriveInput kIdle = DriveInput::make(0, 0, 0, 0, 0);

// Ticks the drive with the test driver until `done` holds; fails after `limit` ticks.
template <class Done>
void run_until(Drive& d, Done done, int limit = 20000) {
    for (int i = 0; i < limit; ++i) {
        if (done(d)) return;
        d.tick(driver(d));
    }
    FAIL() << "not reached in " << limit << " ticks: " << d.debug_text();
}

bool has(const TickOutput& out, std::uint8_t tag) {
    for (const DriveEvent& e : out.events)
        if (e.tag() == tag) return true;
    return false;
}

constexpr std::uint8_t kTimeTag = 2;
constexpr std::uint8_t kSignalHiddenTag = 5;
constexpr std::uint8_t kArrivedTag = 16;
constexpr std::uint8_t kBonusTag = 23;

TEST(DriveTick, CountdownTicksThenTheLoadTick) {
    DriveSetup setup;
    Drive d = setup.drive();
    EXPECT_EQ(d.phase(), DrivePhase::Loading);
    for (int i = 0; i < 2; ++i) {
        const TickOutput out = d.tick(kIdle);
        EXPECT_FALSE(out.loaded_now);
        EXPECT_EQ(d.phase(), DrivePhase::Loading);
        EXPECT_EQ(d.pos, (TrackPos{19, 37.5f}));
    }
    const TickOutput out = d.tick(kIdle);
    EXPECT_TRUE(out.loaded_now);
    EXPECT_FALSE(out.brake_forced);
    EXPECT_EQ(d.phase(), DrivePhase::PreDeparture);
    // The standing train's advance consumes the warm-up: one point before stop point 320.
    EXPECT_EQ(d.pos, (TrackPos{318, 0.125f}));
    EXPECT_EQ(d.prev_pos, d.pos);
    EXPECT_EQ(d.units_to_stop, 100.0f);
    EXPECT_EQ(d.raw_tick, 3u);
    EXPECT_EQ(d.global_tick, 3u);
    EXPECT_EQ(setup.files->log.size(), 1u);
    EXPECT_EQ(d.debug_text(),
              "Drive { phase: PreDeparture, com: 1, station: 0, pos: TrackPos { engine_index: 318, t: 0.125 }, "
              "units_to_stop: 100, speed: 0 }");
}

TEST(DriveTick, HeadlessRunThroughEveryStation) {
    DriveSetup setup;
    Drive d = setup.drive();
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Driving; });
    auto early = d.finish_station();
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().message(), "finish_station is not valid in phase Driving");

    const StationOutcome outcomes[] = {StationOutcome::Continue, StationOutcome::Continue, StationOutcome::Cleared};
    for (std::uint64_t station = 0; station < 3; ++station) {
        SCOPED_TRACE(station);
        std::uint64_t arrived_at = 99;
        for (int i = 0; i < 20000 && d.phase() != DrivePhase::Arrived; ++i) {
            const TickOutput out = d.tick(driver(d));
            for (const DriveEvent& e : out.events)
                if (e.is<DriveEvent::Arrived>()) arrived_at = e.as<DriveEvent::Arrived>().station;
        }
        ASSERT_EQ(d.phase(), DrivePhase::Arrived) << d.debug_text();
        EXPECT_EQ(arrived_at, station + 1);
        EXPECT_LT(std::abs(d.units_to_stop * 10.0f), 2.0f);
        EXPECT_EQ(d.physics.speed, 0.0f);

        const std::size_t reads = setup.files->log.size();
        auto result = d.finish_station();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->outcome, outcomes[station]);
        EXPECT_EQ(d.rules.station_index, station + 1);
        if (station == 2) break;

        // The next leg is prepared; its route is read now, one leg ahead, when it changes.
        EXPECT_EQ(d.phase(), DrivePhase::Loading);
        EXPECT_EQ(d.load_countdown, 4u);
        if (station == 0) {
            EXPECT_FALSE(d.pending_route.has_value());
            EXPECT_EQ(setup.files->log.size(), reads);
        } else {
            ASSERT_TRUE(d.pending_route.has_value());
            EXPECT_EQ(d.pending_route->com_index, 2u);
            EXPECT_EQ(setup.files->log, (std::vector<std::string>{kComAName, kComBName}));
        }
        TickOutput out;
        for (int i = 0; i < 5; ++i) out = d.tick(driver(d));
        EXPECT_TRUE(out.loaded_now);
        EXPECT_EQ(setup.files->log.size(), station == 0 ? 1u : 2u);  // the load tick reads nothing
        EXPECT_FALSE(d.pending_route.has_value());
        EXPECT_EQ(d.com_index, station == 0 ? 1u : 2u);
        EXPECT_EQ(d.stop_index, station == 0 ? 1u : 0u);
        EXPECT_EQ(d.units_to_stop, station == 0 ? 100.0f : 125.0f);
    }
    // The stage is over: no further leg and no further read.
    EXPECT_EQ(d.phase(), DrivePhase::Cleared);
    EXPECT_EQ(setup.files->log.size(), 2u);
    EXPECT_FALSE(d.bonus_next);
}

TEST(DriveTick, ForcedBrakeUnlessSuppressed) {
    for (const bool suppress : {false, true}) {
        SCOPED_TRACE(suppress);
        DriveSetup setup;
        Drive d = setup.drive();
        run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Driving && x.physics.speed > 10.0f; });
        // The ATS emergency makes the rules force the brake.
        d.rules.ats_state = 4;
        d.suppress_forced_brake = suppress;
        const TickOutput out = d.tick(DriveInput::make(0, 0, 0, 3, 0));
        EXPECT_EQ(out.brake_forced, !suppress);
        EXPECT_EQ(d.rules.brake_notch, suppress ? 0 : 9);
        EXPECT_EQ(d.physics.t_last_brake, 9) << "the overrun brakes in either case";
    }
}

TEST(DriveTick, StationPassedAddsTheNextGapBeforeThePhysics) {
    DriveSetup setup;
    Drive d = setup.drive();
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Driving && x.physics.speed > 10.0f; });
    // Station 1 made a timing point: the train passes it at speed.
    d.rules.timetable[1].values[3] = 0;
    d.rules.target_stops = false;
    bool passed = false;
    for (int i = 0; i < 6000 && !passed; ++i) {
        const float before = d.units_to_stop;
        const std::uint64_t stop = d.stop_index;
        const TickOutput out = d.tick(DriveInput::make(0, 0, 0, 3, 0));
        for (const DriveEvent& e : out.events) {
            if (!e.is<DriveEvent::StationPassed>()) continue;
            passed = true;
            EXPECT_EQ(d.stop_index, stop + 1);
            const double gap = (static_cast<double>(d.route.stops[stop + 2]) - static_cast<double>(d.route.stops[stop + 1])) * 0.125;
            EXPECT_EQ(d.units_to_stop, static_cast<float>(static_cast<double>(before) + gap) - d.physics.step_units);
            EXPECT_GT(d.physics.leg_distance, 0.0f);
            EXPECT_LT(d.physics.leg_distance, 1.0f);
        }
    }
    EXPECT_TRUE(passed);
}

TEST(DriveTick, GameOverAndContinueFromTheStation) {
    DriveSetup setup;
    Drive d = setup.drive();
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::PreDeparture; });
    d.rules.remaining_time = 2;
    d.rules.shown_remaining = 2;
    // Standing still lets the time run out.
    for (int i = 0; i < 3000 && d.phase() != DrivePhase::GameOver; ++i) d.tick(kIdle);
    ASSERT_EQ(d.phase(), DrivePhase::GameOver);
    bool hidden_at_20 = false;
    for (int i = 0; i < 25; ++i) {
        if (d.gameover_ticks == 19) {
            // A signal on show (id 3) and a newer one pushed after it, still in its delay: the
            // end of the game over switches off the one shown, not the one pushed last.
            HintQueue& q = d.rules.signal_queue;
            q.entries = {HintEntry{50, -1, 0, 3, 1, 0}, HintEntry{60, 5, 0, 4, 1, 0}};
            q.last = 1;
            q.shown = 1;
            q.shown_id = 3;
        }
        const TickOutput out = d.tick(kIdle);
        if (d.gameover_ticks == 20) {
            hidden_at_20 = has(out, kSignalHiddenTag);
            const auto& e = d.rules.signal_queue.entries;
            ASSERT_EQ(e.size(), 2u);
            EXPECT_EQ(e[0].active, 0);
            EXPECT_EQ(e[1].active, 1);
        }
    }
    EXPECT_TRUE(hidden_at_20);
    EXPECT_GE(d.gameover_ticks, 20u);
    EXPECT_EQ(d.rules.pending_time, 0);

    ASSERT_TRUE(d.continue_run().has_value());
    EXPECT_EQ(d.phase(), DrivePhase::Loading);
    EXPECT_EQ(d.load_countdown, 5u);
    EXPECT_EQ(d.restart_wait, (Wait<std::uint32_t>{true, 2}));
    EXPECT_EQ(d.continue_delay, 0u);
    EXPECT_EQ(d.gameover_ticks, 0u);
    EXPECT_EQ(setup.files->log.size(), 1u);
    for (int i = 0; i < 2; ++i) d.tick(kIdle);
    EXPECT_EQ(d.rules.continues, 0);
    d.tick(kIdle);  // the restart wait ends: the leg restarts and the continue counts at once
    EXPECT_FALSE(d.restart_wait.set);
    EXPECT_EQ(d.rules.continues, 1);
    EXPECT_EQ(d.traffic.traffic_state, 0);
    d.tick(kIdle);
    d.tick(kIdle);
    const TickOutput load = d.tick(kIdle);
    EXPECT_TRUE(load.loaded_now);
    EXPECT_EQ(d.phase(), DrivePhase::PreDeparture);
    EXPECT_EQ(d.pos, (TrackPos{318, 0.125f}));
}

// The return station of a continue, seen through the stop a failing preparation names: the
// segment table puts station i ≥ 2 at stop i − 2 of SYNTH_B.COM, which has stops 0 and 1.
TEST(DriveContinue, ReturnStationRules) {
    struct Case {
        std::uint64_t stage, station;
        std::int16_t approach;
        std::string error;  // empty: the preparation succeeds
    };
    const Case cases[] = {
        {0, 5, 0, "SYNTH_B.COM: stop 3 and the next one are not both in the route"},
        {0, 5, 1, "SYNTH_B.COM: stop 3 and the next one are not both in the route"},  // 6 is no stop: back to 5
        {0, 7, 1, "SYNTH_B.COM: stop 6 and the next one are not both in the route"},
        {1, 7, 1, "SYNTH_B.COM: stop 5 and the next one are not both in the route"},  // stays at 7
        {0, 9, 1, "SYNTH_B.COM: stop 7 and the next one are not both in the route"},  // 10 is past the table
        {0, 4, 0, ""},                                                                 // back to 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stage << "/" << c.station << "/" << c.approach);
        DriveSetup setup;
        Drive d = setup.drive();
        d.loaded = true;
        d.rules.phase = 7;
        d.rules.stage = c.stage;
        d.rules.station_index = c.station;
        d.rules.approach_state = c.approach;
        // Ten rows; rows 3, 4 and 6 are timing points.
        d.rules.timetable.assign(10, d.rules.timetable[0]);
        for (std::size_t i : {3u, 4u, 6u}) d.rules.timetable[i].values[3] = 0;
        auto r = d.continue_run();
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(d.load_countdown, 5u);
            ASSERT_TRUE(d.pending_route.has_value());
            EXPECT_EQ(d.pending_route->com_index, 2u);
            EXPECT_TRUE(d.restart_wait.set);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
            // A failed preparation changes nothing else.
            EXPECT_TRUE(d.loaded);
            EXPECT_FALSE(d.restart_wait.set);
            EXPECT_EQ(d.phase(), DrivePhase::GameOver);
        }
    }
}

TEST(DriveContinue, AfterAnApproachWaitsLonger) {
    DriveSetup setup;
    Drive d = setup.drive();
    d.loaded = true;
    d.rules.phase = 7;
    d.rules.approach_state = 1;
    d.rules.rain_started = true;
    d.rules.weather_on = 2;
    d.rules.wet_rails = true;
    d.traffic.cars.push_back(TrafficCar{});
    ASSERT_TRUE(d.continue_run().has_value());
    EXPECT_EQ(d.load_countdown, 15u);
    EXPECT_EQ(d.continue_delay, 10u);
    EXPECT_TRUE(d.traffic.cars.empty());
    EXPECT_FALSE(d.rules.rain_started);
    EXPECT_EQ(d.rules.weather_on, 0);
    EXPECT_FALSE(d.rules.wet_rails);
    // The restart after two waiting ticks starts the continue wait of ten ticks.
    for (int i = 0; i < 3; ++i) d.tick(kIdle);
    EXPECT_EQ(d.continue_wait, (Wait<std::uint32_t>{true, 10}));
    const std::int32_t continues = d.rules.continues;
    for (int i = 0; i < 9; ++i) d.tick(kIdle);
    EXPECT_EQ(d.rules.continues, continues);
    d.tick(kIdle);
    EXPECT_EQ(d.rules.continues, continues + 1);
    EXPECT_FALSE(d.continue_wait.set);
}

TEST(DriveTick, BonusStageAfterItsStation) {
    DriveSetup setup;
    setup.rule_tables.bonus.stations[0] = 1;  // after station 0, with station 1 next
    Drive d = setup.drive();
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Arrived; });
    d.rules.run_word = {7, 9};
    ASSERT_TRUE(d.finish_station().has_value());
    EXPECT_TRUE(d.bonus_next);
    d.tick(kIdle);
    EXPECT_EQ(d.phase(), DrivePhase::Loading);
    d.tick(kIdle);  // the count before this tick is 3: the bonus stage starts
    EXPECT_EQ(d.phase(), DrivePhase::Bonus);
    EXPECT_FALSE(d.bonus_next);
    EXPECT_EQ(d.load_countdown, 2u);
    EXPECT_EQ(d.saved_rules_word, 7u | (9ull << 32));
    EXPECT_EQ(d.rules.run_word, (std::array<std::uint32_t, 2>{1, 0x1002}));
    EXPECT_TRUE(d.rules.transfer_hold);

    int ticks = 0;
    int points_cues = 0;
    bool bonus_events = false;
    for (; ticks < 3000 && d.phase() == DrivePhase::Bonus; ++ticks) {
        // Power 2 from the 180th bonus tick for 280 ticks rolls onto the car gently.
        const bool rolling = ticks >= 180 && ticks < 460;
        const TickOutput out = d.tick(DriveInput::make(0, 0, 0, rolling ? 2 : 0, 0));
        EXPECT_FALSE(out.atc_overspeed);
        bonus_events = bonus_events || has(out, kBonusTag);
        // Every Points cue is preceded by its Time event.
        for (std::size_t i = 0; i < out.events.size(); ++i) {
            const DriveEvent& e = out.events[i];
            if (!e.is<DriveEvent::Bonus>() || e.as<DriveEvent::Bonus>().cue.kind != BonusCue::Kind::Points) continue;
            ++points_cues;
            EXPECT_EQ(e.as<DriveEvent::Bonus>().cue.points, 3);
            ASSERT_GT(i, 0u);
            ASSERT_EQ(out.events[i - 1].tag(), kTimeTag);
            EXPECT_EQ(out.events[i - 1].as<DriveEvent::Time>().seconds, e.as<DriveEvent::Bonus>().cue.points);
        }
    }
    ASSERT_EQ(d.phase(), DrivePhase::Loading) << "the bonus stage ends";
    EXPECT_TRUE(bonus_events);
    EXPECT_EQ(points_cues, 1) << "the gentle bump earns seconds";
    EXPECT_EQ(d.load_countdown, 2u) << "the countdown is suspended during the bonus stage";
    EXPECT_EQ(d.rules.run_word, (std::array<std::uint32_t, 2>{7, 9}));
    EXPECT_EQ(d.saved_rules_word, 9ull << 32);
    EXPECT_TRUE(d.rules.after_bonus);
    TickOutput out;
    for (int i = 0; i < 3; ++i) {
        out = d.tick(kIdle);
        EXPECT_FALSE(out.restart);
    }
    EXPECT_TRUE(out.loaded_now);
    EXPECT_EQ(d.stop_index, 1u);
    // The first driving tick after the reset reports the restart, once.
    EXPECT_TRUE(d.tick(kIdle).restart);
    EXPECT_FALSE(d.tick(kIdle).restart);
}

TEST(DriveTick, StopNowAndTheSpeedBandCheck) {
    DriveSetup setup;
    Drive d = setup.drive();
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Driving && x.physics.speed > 10.0f; });
    // A leg distance with whole metres 50 gains 2.5 m on a stage of kind 3 or less.
    d.physics.leg_distance = 50.5f;
    const float v = d.physics.speed;
    d.tick(DriveInput::make(0, 0, 0, 3, 0));
    EXPECT_GT(d.physics.leg_distance, 53.0f);
    EXPECT_LT(d.physics.leg_distance, 53.0f + v / 29.0f);
    d.rules.tables.stage_kind[0] = 4;
    d.physics.leg_distance = 50.5f;
    d.tick(DriveInput::make(0, 0, 0, 3, 0));
    EXPECT_LT(d.physics.leg_distance, 51.0f);

    // A forced-stop distance beyond the train makes the rules stop it: the physics starts the
    // tick from 0.
    d.rules.timetable[1].values[8] = 5000;
    const TrackPos before = d.pos;
    d.tick(DriveInput::make(0, 0, 0, 3, 0));
    EXPECT_LT(d.physics.speed, 0.1f);
    EXPECT_LT(static_cast<double>(d.pos.engine_index) - static_cast<double>(before.engine_index), 1.0);
}

TEST(DriveTick, FinishStationKeepsItsChangesWhenTheNextRouteFails) {
    DriveSetup setup;
    Drive d = setup.drive();
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Arrived; });
    ASSERT_TRUE(d.finish_station().has_value());
    run_until(d, [](const Drive& x) { return x.phase() == DrivePhase::Arrived; });
    setup.files->failing = kComBName;
    const std::uint32_t tick = d.global_tick;
    auto r = d.finish_station();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "loading SYNTH_B.COM: disk on fire");
    // The station result and what came before the preparation stay; the leg does not change.
    EXPECT_EQ(d.rules.station_index, 2u);
    EXPECT_TRUE(d.leg_counted);
    EXPECT_EQ(d.global_tick, tick);
    // No leg is prepared: the drive stays loaded (its phase is the rules', which the station
    // result has moved on).
    EXPECT_TRUE(d.loaded);
    EXPECT_NE(d.phase(), DrivePhase::Loading);
    EXPECT_FALSE(d.pending_route.has_value());
    EXPECT_EQ(d.com_index, 1u);
}

TEST(DriveSyncTraffic, StageSpawnsSignalRecordsObstaclesAndTheCoupling) {
    DriveSetup setup;
    Drive d = setup.drive();
    for (int i = 0; i < 3; ++i) d.tick(kIdle);  // the leg is set up on route A
    d.traffic.clear();
    d.traffic.spawn_cursor = 0;

    // Record 0: station 0, at 600 m or nearer, mask 0b11.
    struct Case {
        bool allowed;
        std::int32_t dist_r;
        std::uint8_t traffic_state;
        std::uint64_t cursor;
        bool spawned;
    };
    const Case cases[] = {
        {false, 500, 1, 0, false},  // spawning not allowed
        {true, 601, 1, 0, false},   // not reached yet
        {true, 600, 2, 1, false},   // consumed, but bit 2 of the mask is clear
        {true, 600, 1, 1, true},
    };
    for (const Case& c : cases) {
        d.traffic.clear();
        d.traffic.spawn_cursor = 0;
        d.traffic.traffic_state = c.traffic_state;
        d.rules.dist_to_stop_r = c.dist_r;
        d.sync_traffic(c.allowed);
        EXPECT_EQ(d.traffic.spawn_cursor, c.cursor) << c.dist_r;
        EXPECT_EQ(!d.traffic.cars.empty(), c.spawned) << c.dist_r;
    }

    // The rules' signal record becomes the pending spawn; its code is reset.
    d.rules.signal_record = SignalRecord{1, 120, 37.9f, -1, 2, 30, 1};
    d.sync_traffic(false);
    EXPECT_EQ(d.traffic.pending, PendingSpawn(30, SpawnRequest{1, 120, 37, -1, 2}, 1));
    EXPECT_EQ(d.rules.signal_record.code, 255);
    d.rules.signal_record.distance = std::numeric_limits<float>::quiet_NaN();
    d.rules.signal_record.code = 2;
    d.sync_traffic(false);
    EXPECT_EQ(d.traffic.pending.request.count, 0);

    // An obstacle request is taken and placed; the coupling's look is copied in phase 5.
    d.traffic.clear();
    d.rules.obstacle_request = ObstacleRequest{true, 2, 3, 10};
    d.rules.phase = 5;
    d.rules.coupling.kind = 1;
    d.rules.coupling.coupled_look = true;
    d.sync_traffic(false);
    EXPECT_FALSE(d.rules.obstacle_request.set);
    EXPECT_FALSE(d.traffic.cars.empty());
    EXPECT_TRUE(d.traffic.coupling_flag);
}

TEST(DriveTickDeathTest, StopOutsideTheRouteOnTheLoadTickStops) {
    DriveSetup setup;
    Drive d = setup.drive();
    // Station 9 lies at stop 7 of the second route file, but the first is loaded.
    d.rules.station_index = 9;
    d.tick(kIdle);
    d.tick(kIdle);
    EXPECT_DEATH(d.tick(kIdle), "load tick: stop: index 7 outside a list of 3");
}

// One line per tick: tick, phase, speed, position, distance to the stop, gradient, heading,
// the traffic's cars and sound requests when there are any, and the tick's events (tag, with the payload that matters for Time and the stations).
std::string trace_line(std::uint32_t tick, const Drive& d, const TickOutput& out) {
    std::string line = fmt::format("{} {} v={} pos={}+{} u={} g={} h={}", tick, to_string(d.phase()), d.physics.speed,
                                   d.pos.engine_index, d.pos.t, d.units_to_stop, d.gradient, d.heading);
    if (!d.traffic.cars.empty()) line += fmt::format(" cars={}", d.traffic.cars.size());
    if (!d.traffic.sounds.empty()) line += fmt::format(" sounds={}", d.traffic.sounds.size());
    if (out.loaded_now) line += " loaded";
    if (out.brake_forced) line += " forced";
    for (const DriveEvent& e : out.events) {
        if (e.is<DriveEvent::Time>()) {
            const auto& t = e.as<DriveEvent::Time>();
            line += fmt::format(" Time({},{})", static_cast<int>(t.reason), t.seconds);
        } else if (e.is<DriveEvent::StationPassed>()) {
            line += fmt::format(" Passed({})", e.as<DriveEvent::StationPassed>().station);
        } else if (e.is<DriveEvent::Arrived>()) {
            line += fmt::format(" Arrived({})", e.as<DriveEvent::Arrived>().station);
        } else {
            line += fmt::format(" e{}", e.tag());
        }
    }
    return line;
}

// The synthetic stage driven by the test driver from the first tick through the first arrival,
// its station result and the second leg's start, compared line by line with the committed
// expected trace. To regenerate it after an intended change, run this test with
// VANTREL_UPDATE_EXPECTED=1 in the environment: it rewrites tests/data/drive_trace.txt.
TEST(DriveTick, TraceMatchesTheExpectedFile) {
    DriveSetup setup;
    Drive d = setup.drive();
    std::ostringstream trace;
    for (std::uint32_t tick = 0; tick < 4000; ++tick) {
        if (d.phase() == DrivePhase::Arrived) {
            auto r = d.finish_station();
            ASSERT_TRUE(r.has_value());
            trace << "finish_station total_s=" << r->total_s << " remaining_s=" << r->remaining_s << "\n";
        }
        const TickOutput out = d.tick(driver(d));
        trace << trace_line(tick, d, out) << "\n";
    }
    const std::filesystem::path expected_path =
        std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel-engine" / "tests" / "data" / "drive_trace.txt";
    const char* update = std::getenv("VANTREL_UPDATE_EXPECTED");
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(expected_path.parent_path());
        std::ofstream(expected_path, std::ios::binary) << trace.str();
        GTEST_SKIP() << "rewrote " << expected_path;
    }
    std::ifstream file(expected_path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing " << expected_path << " (set VANTREL_UPDATE_EXPECTED=1 to write it)";
    std::istringstream got(trace.str());
    std::string want_line, got_line;
    int line = 0;
    while (true) {
        ++line;
        const bool more_want = static_cast<bool>(std::getline(file, want_line));
        const bool more_got = static_cast<bool>(std::getline(got, got_line));
        if (!more_want && !more_got) break;
        ASSERT_EQ(more_got, more_want) << "the traces differ in length at line " << line;
        ASSERT_EQ(got_line, want_line) << "first difference at line " << line;
    }
}

}  // namespace
}  // namespace vantrel::engine
