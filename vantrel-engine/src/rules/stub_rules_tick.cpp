// TEMPORARY: stand-ins for the other rules files until their branches are merged.
#include <cmath>

#include "rules_steps.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

// Supplies the leg, movement and per-tick rule steps that act on RulesState and report through the
// StepContext event list. Time changes gather in pending_time until station_result applies them,
// and add_stat feeds the counters that rating reads. Events and queues use the stored odometer, so
// store_inputs has to run before them for the current position to count. Several steps have empty
// bodies and leave the state untouched.
void RulesState::begin_leg() { leg_pending = false; }
// Phase 2 with sub_phase 1 allows movement only while hold_timer is below 32: 31 passes, 32 does
// not.
bool RulesState::may_move() const {
    return phase == 1 || (phase == 2 && sub_phase == 0) || (phase == 2 && sub_phase == 1 && hold_timer < 32) ||
           (phase == 5 && coupling.kind == 1);
}
std::int32_t RulesState::hold_ticks() const { return 450; }

namespace rules {

bool show_signal(RulesState& s, StepContext& c, std::int32_t aspect, std::int32_t display, std::int32_t ticks,
                 std::int32_t distance, std::int16_t variant, bool deferred) {
    // aspect packs two values: the low byte is the aspect and bit 8 a flag, so 258 is sent as
    // aspect 2 with the flag set.
    c.events.emplace_back(DriveEvent::SignalShown{static_cast<std::int16_t>(aspect & 255), (aspect & 256) != 0,
                                                  static_cast<std::int16_t>(display), variant, ticks, distance,
                                                  saturate_cast<std::int32_t>(s.odometer), deferred || s.demo});
    return true;
}
void show_hint(RulesState& s, StepContext& c, std::int16_t id, std::int32_t ticks, std::int32_t distance,
               bool deferred) {
    // An ats_state above 1 suppresses hints; show_signal has no such check.
    if (s.ats_state > 1) return;
    c.events.emplace_back(DriveEvent::HintShown{id, ticks, distance, saturate_cast<std::int32_t>(s.odometer),
                                                deferred || s.demo});
}
void update_timetable(RulesState& s, StepContext&, float dist, float) {
    // Both forms are kept because station_result charges overruns from the rounded distance but
    // tests for an exact stop with the unrounded one.
    s.dist_to_stop = dist;
    s.dist_to_stop_r = saturate_round<std::int32_t>(dist);
}
void sample_approach(RulesState&, StepContext&) {}
void run_course_events(RulesState&, StepContext&) {}
void check_horn(RulesState&, StepContext&) {}
void check_limits(RulesState&, StepContext&) {}
void advance_blocks(RulesState&, StepContext&) {}
void update_approach(RulesState&, StepContext&) {}
void step_obstacle_scene(RulesState&, StepContext&, std::int32_t, std::int32_t) {}
void coasting_bonus(RulesState&, StepContext&, std::int32_t) {}
void end_speed_limit(RulesState& s, StepContext& c) {
    s.speed_limit = kNoLimit;
    s.limit_state = 0;
    c.events.emplace_back(DriveEvent::SpeedLimitEnd{});
}
// Takes a positive count and reports it negated. Zero seconds still raise an event, and
// remaining_time itself is not touched here.
void penalty(RulesState& s, StepContext& c, TimeReason reason, std::int32_t seconds) {
    if (seconds != 0) s.pending_time -= seconds;
    c.events.emplace_back(DriveEvent::Time{reason, -seconds});
}
void bonus(RulesState& s, StepContext& c, TimeReason reason, std::int32_t seconds) {
    if (seconds != 0) s.pending_time += seconds;
    c.events.emplace_back(DriveEvent::Time{reason, seconds});
}
void add_stat(RulesState& s, std::size_t k, std::int32_t n) {
    // Nothing is counted at this one station, including the emergency brake entry from
    // station_result.
    if (s.stage == 2 && s.station_index == 24) return;
    s.leg_stats[k] += n;
    s.stats[k] += n;
}
void advance_queues(RulesState& s) {
    // One request gives one advance; further calls do nothing until queues_due is set again.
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

}  // namespace rules
}  // namespace vantrel::engine
