// Small helpers shared by every rules step: time changes, statistics, the display queues, the
// stored inputs and what a new leg resets.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "rules_steps.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine::rules {

namespace {

// pending_time moves by table seconds and by the excess-based overspeed penalty, which can be
// as large as an i32 holds. The sum is formed in 64 bits and saturated: a wrapped sum would
// turn a huge penalty into a huge bonus.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(sum);
}

// −p for the Time event; only −INT32_MIN does not fit.
std::int32_t negated(std::int32_t p) {
    return p == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                          : -p;
}

}  // namespace

void penalty(RulesState& s, StepContext& c, TimeReason reason, std::int32_t seconds) {
    if (seconds != 0) s.pending_time = saturating_add(s.pending_time, -std::int64_t{seconds});
    c.events.push_back(DriveEvent::Time{reason, negated(seconds)});
}

void bonus(RulesState& s, StepContext& c, TimeReason reason, std::int32_t seconds) {
    if (seconds != 0) s.pending_time = saturating_add(s.pending_time, seconds);
    c.events.push_back(DriveEvent::Time{reason, seconds});
}

void out_of_bounds(const char* what, std::uint64_t index, std::size_t size) {
    std::fprintf(stderr, "rules: %s index %llu out of bounds (size %zu)\n", what,
                 static_cast<unsigned long long>(index), size);
    std::abort();
}

void add_stat(RulesState& s, std::size_t k, std::int32_t n) {
    checked_at(s.stats, k, "statistic");
    // The bonus run of stage 2 (its row 24) is not rated.
    if (s.stage == 2 && s.station_index == 24) return;
    // The game's counters are 32-bit and wrap.
    s.leg_stats[k] = wrapping_add(s.leg_stats[k], n);
    s.stats[k] = wrapping_add(s.stats[k], n);
}

void advance_queues(RulesState& s) {
    if (!s.queues_due) return;
    s.queues_due = false;
    s.signal_queue.tick(s.odometer);
    s.hint_timers.advance(s.odometer);
}

void store_inputs(RulesState& s, const RulesInput& input) {
    s.power_notch = input.power_notch;
    s.brake_notch = input.brake_notch;
    s.speed = input.speed;
    s.odometer = input.odometer;
}

bool final_for(const RulesState& s, std::uint64_t station) {
    const std::uint64_t rows = s.timetable.size();
    if (station + 2 >= rows) return true;
    switch (s.stage) {
        case 1: return station == 7;
        case 2: return station == 23;
        case 10: return station == 7;
        case 17:
        case 18:
        case 19: return station == 15;
        default: return false;
    }
}

std::int32_t departure_offset(std::uint64_t stage, std::uint64_t station) {
    return station == 0 && !(stage >= 3 && stage <= 16) ? 180 : 0;
}

void place_cursors(RulesState& s) {
    // Station fields are signed: a negative one lies before every station.
    const auto leading_below = [&](const std::vector<StageEvent>& events) {
        std::uint64_t n = 0;
        while (n < events.size() &&
               (events[n][0] < 0 || static_cast<std::uint64_t>(events[n][0]) < s.station_index))
            ++n;
        return n;
    };
    s.course_cursor = leading_below(s.course_events);
    s.limit_cursor = leading_below(s.limit_events);
}

void reset_leg(RulesState& s) {
    s.dep_done = false;
    s.obstacle_state = 0;
    s.ats_ticks = 0;
    s.ats_state = 0;
    s.no_power_state = 0;
    s.approach_state = 0;
    s.repower = 0;
    s.excuse = 0;
    s.stopped_ticks = 0;
    s.eb_ticks = 0;
    s.eb_count = 0;
    s.eb_ticks_approach = 0;
    s.forced_stop = false;
    s.obstacle_armed = false;
    s.last_lateness = 0;
    s.dep_counter = 0;
    s.dep_freeze = 0;
    s.dep_released = 0;
    s.horn_deadline = 0;
    s.horn_state = -1;
    s.pending_hint = -1;
    s.repeater_offset = -1;
    s.speed_limit = kNoLimit;
    s.limit_state = 0;
    s.signal_limit = kNoLimit;
    s.signal_enforce = 0;
    s.signal_enforce_odo = 0;
    s.aspect = 0;
    s.comfort_ticks = 100;
    s.dep_offset = departure_offset(s.stage, s.station_index);
}

}  // namespace vantrel::engine::rules
