#pragma once
// A rules state in the middle of a leg, laid out by hand, for the tests of the step before
// physics: every sub-step it calls is inert on it unless a test arms something.

#include <cstdint>
#include <vector>

#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine::tick_fixture {

inline constexpr std::uint64_t kStage = 5;
inline constexpr std::uint64_t kDifficulty = 1;

// Sets the value of every stage and difficulty.
inline void fill(StageDifficultyTable& t, std::int16_t v) { t.cells.fill(v); }

// A table of the values the tests check against.
inline RuleTables tables() {
    RuleTables t;
    fill(t.stop_tolerance_m, 2);
    fill(t.start_seconds, 100);
    fill(t.late_drain_seconds, 1);
    fill(t.eb_seconds, 5);
    fill(t.false_start_seconds, 7);
    fill(t.stopped_seconds, 3);
    fill(t.on_time_stop_seconds, 4);
    fill(t.clean_stop_seconds, 2);
    fill(t.limit_allowance_kmh, 5);
    fill(t.limit_notice_offset_m, 50);
    fill(t.rain_threshold_seconds, 999);
    fill(t.plan_early_min, 30000);  // no signal plan
    t.aspect_limits_kmh = {45.0f, 25.0f, 15.0f};
    return t;
}

// Rows: scheduled time, position, leg start, stop flag, -, home signal, approach, -, forced
// stop. No forced stop ever triggers (-100000).
inline TimetableRow row(std::int32_t time, std::int32_t position, std::int32_t stop = 1,
                        std::int32_t home = 150, std::int32_t approach = 300) {
    return TimetableRow{{time, position, 1000, stop, 0, home, approach, 0, -100000}};
}

// Driving towards row 1 of a four-row timetable, 500 m before its stop point, no blocks to
// pass (block 0), 100 s left, on time.
inline RulesState driving() {
    RulesState s;
    s.stage = kStage;
    s.difficulty = kDifficulty;
    s.station_index = 0;
    s.tables = tables();
    s.timetable = {row(0, 0), row(9000, 1000), row(18000, 2000), row(27000, 3000)};
    s.stop_results.assign(s.timetable.size(), 0);
    s.arrival_log.assign(s.timetable.size(), ArrivalLogEntry{});
    s.scene_kind = 7;
    s.phase = 1;
    s.leg_pending = false;
    s.dep_done = true;
    s.stage_clock = 8000;
    s.sched_arrival = 9000;
    s.remaining_time = 100;
    s.shown_remaining = 100;
    s.target_stops = true;
    s.dist_to_stop = 500;
    s.dist_to_stop_r = 500;
    s.block_schedule = {{-999, 0, 0}, {-999, 0, 0}, {150, 50, 0}, {230, 80, 0}, {1000, 80, 0}};
    s.block_index = 0;
    s.block_initial = 3;
    return s;
}

inline RulesInput moving(float dist, float speed = 10.0f, float odo = 500.0f) {
    RulesInput in;
    in.speed = speed;
    in.dist_to_stop = dist;
    in.dist_after = dist + 1000.0f;
    in.odometer = odo;
    return in;
}

inline RulesInput standing(float dist, float odo = 500.0f) { return moving(dist, 0.0f, odo); }

// The Time events of a tick as (reason, seconds) pairs.
struct TimeEvent {
    TimeReason reason;
    std::int32_t seconds;
    bool operator==(const TimeEvent&) const = default;
};

inline std::vector<TimeEvent> times(const DriveEvents& events) {
    std::vector<TimeEvent> out;
    for (const DriveEvent& e : events)
        if (e.is<DriveEvent::Time>()) out.push_back({e.as<DriveEvent::Time>().reason, e.as<DriveEvent::Time>().seconds});
    return out;
}

template <class T>
int count(const DriveEvents& events) {
    int n = 0;
    for (const DriveEvent& e : events) n += e.is<T>() ? 1 : 0;
    return n;
}

template <class T>
const T* find(const DriveEvents& events) {
    for (const DriveEvent& e : events)
        if (e.is<T>()) return &e.as<T>();
    return nullptr;
}

}  // namespace vantrel::engine::tick_fixture
