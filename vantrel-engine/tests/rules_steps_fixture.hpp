#pragma once
// A rules state for the sub-step tests, built field by field: small rule tables with one value
// per table for every stage and difficulty, and a short timetable.

#include <cstdint>
#include <vector>

#include "../src/rules/rules_steps.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine::test {

inline void fill(StageDifficultyTable& t, std::int16_t v) { t.cells.fill(v); }

// A timetable row: time, position, leg start, stop flag, home signal, approach distance and
// forced-stop distance (the fields the rules read).
inline TimetableRow row(std::int32_t time, std::int32_t stop, std::int32_t home = 100,
                        std::int32_t approach = 400, std::int32_t forced = -9999,
                        std::int32_t position = 0, std::int32_t leg_start = 1000) {
    TimetableRow r;
    r.values = {time, position, leg_start, stop, 0, home, approach, 0, forced};
    return r;
}

inline RuleTables step_tables() {
    RuleTables t;
    fill(t.limit_allowance_kmh, 0);
    fill(t.stop_tolerance_m, 2);
    fill(t.start_seconds, 60);
    fill(t.late_drain_seconds, 3);
    fill(t.limit_overspeed_seconds, 7);
    fill(t.eb_seconds, 5);
    fill(t.obstacle_clear_seconds, 11);
    fill(t.obstacle_hit_seconds, 13);
    fill(t.signal_overspeed_seconds, -1);
    fill(t.signal_overspeed_cap_seconds, 40);
    fill(t.false_start_seconds, 5);
    fill(t.stopped_seconds, 4);
    fill(t.horn_missed_seconds, 6);
    fill(t.repower_seconds, 3);
    fill(t.overrun_seconds_per_m, 1);
    fill(t.horn_bonus_seconds, 10);
    fill(t.on_time_pass_seconds, 4);
    fill(t.coasting_seconds, 8);
    fill(t.rain_threshold_seconds, 20);
    // No signal plan: every leg starts unrestricted.
    fill(t.plan_early_min, 32767);
    fill(t.plan_scenario, 32767);
    t.block_spacing.fill(300);
    t.rain_from_station.fill(0);
    t.rain_ticks.fill(1000);
    t.stage_kind.fill(0);
    t.signal_sets.fill(SignalSet{1, 0});
    for (auto& b : t.speed_bands) b = {0, 0, 50, 50, 60, 60, 0, 0, 90, 90};
    t.aspect_limits_kmh = {25.0f, 45.0f, 65.0f};
    return t;
}

// Stage 0, station 0 of four rows: 0 stop, 1 timing point, 2 and 3 stops. Phase 1 with an
// empty block schedule; the odometer at 1000 m.
inline RulesState step_state() {
    RulesState s;
    s.tables = step_tables();
    s.timetable = {row(0, 1), row(3000, 0), row(6000, 1), row(9000, 1)};
    s.stop_results.assign(s.timetable.size(), 0);
    s.arrival_log.assign(s.timetable.size(), ArrivalLogEntry{});
    s.stage_clock = 690;
    s.sched_arrival = 3000;
    s.remaining_time = 60;
    s.shown_remaining = 60;
    s.odometer = 1000.0f;
    s.phase = 1;
    s.leg_pending = false;
    s.rain_kind = 5;
    s.scene_kind = 3;
    s.aspect_kmh = {300.0f, 25.0f, 45.0f, 65.0f, 0.0f};
    return s;
}

// A block schedule of `n` blocks; block k has boundary 100 × k (block 0 the -999 sentinel)
// and notice 50.
inline std::vector<SignalBlock> blocks(std::size_t n) {
    std::vector<SignalBlock> b(n);
    for (std::size_t k = 0; k < n; ++k)
        b[k] = SignalBlock{k == 0 ? -999 : static_cast<std::int32_t>(100 * k), 50, 0};
    return b;
}

// Runs one sub-step with a context over the given input and returns its events.
template <class F>
DriveEvents run_step(RulesState& s, const RulesInput& in, F&& f) {
    DriveEvents events;
    rules::StepContext c{in, events};
    f(s, c);
    return events;
}

template <class F>
DriveEvents run_step(RulesState& s, F&& f) {
    return run_step(s, RulesInput{}, std::forward<F>(f));
}

// The events of one kind, in order.
template <class T>
std::vector<T> of_kind(const DriveEvents& events) {
    std::vector<T> out;
    for (const DriveEvent& e : events)
        if (e.is<T>()) out.push_back(e.as<T>());
    return out;
}

}  // namespace vantrel::engine::test
