#pragma once
// The sub-steps the rules steps before and after physics are built from. Each works on the
// rules state and the tick's input and appends the events it raises, in order; where one sets
// a resume step the calling step ends early.

#include <cstdint>

#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine::rules {

// An index past one of the rules' tables or lists is a broken invariant: the program stops
// with a message naming the list.
[[noreturn]] void out_of_bounds(const char* what, std::uint64_t index, std::size_t size);

template <class V>
auto& checked_at(V& v, std::uint64_t i, const char* what) {
    if (i >= v.size()) out_of_bounds(what, i, v.size());
    return v[static_cast<std::size_t>(i)];
}

// What one rules step carries between its sub-steps.
struct StepContext {
    const RulesInput& input;
    DriveEvents& events;
    bool stop_now = false;
};

// `aspect` may carry the forced bit 256; a negative aspect hides the last signal sprite.
// True when a new sprite was shown.
bool show_signal(RulesState& s, StepContext& c, std::int32_t aspect, std::int32_t display,
                 std::int32_t ticks, std::int32_t distance, std::int16_t variant, bool deferred);
void show_hint(RulesState& s, StepContext& c, std::int16_t id, std::int32_t ticks,
               std::int32_t distance, bool deferred);

void update_timetable(RulesState& s, StepContext& c, float dist, float dist_after);
void sample_approach(RulesState& s, StepContext& c);
void run_course_events(RulesState& s, StepContext& c);
void check_horn(RulesState& s, StepContext& c);
void check_limits(RulesState& s, StepContext& c);
void advance_blocks(RulesState& s, StepContext& c);
void update_approach(RulesState& s, StepContext& c);
void step_obstacle_scene(RulesState& s, StepContext& c, std::int32_t length,
                         std::int32_t elapsed);
void coasting_bonus(RulesState& s, StepContext& c, std::int32_t seconds);
void end_speed_limit(RulesState& s, StepContext& c);

// A penalty of p seconds: pending_time − p (when p is not 0) and a Time event of −p, raised
// in any case. A bonus likewise with +b. pending_time saturates at the i32 limits (the sum is
// formed in 64 bits), and the event of a penalty of INT32_MIN carries INT32_MAX.
void penalty(RulesState& s, StepContext& c, TimeReason reason, std::int32_t seconds);
void bonus(RulesState& s, StepContext& c, TimeReason reason, std::int32_t seconds);
// +n to statistic k (0..11; any other k stops the program), for the leg and the run, both
// wrapping at 32 bits; nothing on stage 2 at station 24.
void add_stat(RulesState& s, std::size_t k, std::int32_t n);
// The display queues advance when `queues_due` is set (and it is cleared), with the STORED
// odometer: call it after store_inputs, so that the advance sees the tick's input odometer
// (the two may be called in either order otherwise; the advance reads nothing else).
void advance_queues(RulesState& s);
// The power and brake notches, speed and odometer of the input; prev_power and prev_brake are
// left to the ride checks.
void store_inputs(RulesState& s, const RulesInput& input);
// `final_station` of a leg starting at `station`: station + 2 ≥ rows, else only stage 1 at
// 7, stage 2 at 23, stage 10 at 7 and stages 17 to 19 at 15.
bool final_for(const RulesState& s, std::uint64_t station);
// The departure-time offset for a leg starting at `station`: 180 at station 0 of a stage
// outside 3..16, else 0.
std::int32_t departure_offset(std::uint64_t stage, std::uint64_t station);
// The course and limit cursors for a leg starting at `station_index`: past the leading
// events whose (signed) station field is below it.
void place_cursors(RulesState& s);
// The resets of a new leg (advance_station and restart_leg): the leg's counters and flags,
// horn, hint, repeater, the speed limit (as end_speed_limit clears it) and the signal limit
// (limit, enforcement and its odometer), aspect 0, comfort_ticks 100 and dep_offset by
// departure_offset for the current station_index. It leaves the stage clock alone.
void reset_leg(RulesState& s);
// The ride checks of the step after physics.
void ride_checks(RulesState& s, StepContext& c, const std::optional<PhysicsReadout>& readout);

}  // namespace vantrel::engine::rules
