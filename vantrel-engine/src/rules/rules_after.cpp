// The rules step after physics (ride checks, the departure sequence, the time transfer) and
// the reduced steps the drive runs outside normal play.

#include <algorithm>
#include <cstdlib>

#include "rules_substeps.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

namespace {

double rules_after_wide(float v) { return static_cast<double>(v); }

// The sub-steps read the tick's input only for the horn buttons; outside the step before
// physics they get the stored values.
RulesInput stored_input(const RulesState& s) {
    RulesInput in;
    in.speed = s.speed;
    in.dist_to_stop = s.dist_to_stop;
    in.odometer = s.odometer;
    in.power_notch = s.power_notch;
    in.brake_notch = s.brake_notch;
    return in;
}

// A hint of the departure guidance goes onto the timers without show_hint's tests.
void guidance_hint(RulesState& s, rules::StepContext& c, std::int16_t id, std::int32_t ticks,
                   bool deferred) {
    s.hint_timers.push(ticks, 0, deferred ? 1 : 0);
    c.events.push_back(DriveEvent::HintShown{
        .id = id,
        .ticks = ticks,
        .distance_m = 0,
        .start_m = saturate_cast<std::int32_t>(s.odometer),
        .deferred = deferred,
    });
}

// Drives the departure by dep_counter, with its marks counted from dep_offset. The marks are
// tested by equality, so the count must go up by one at a time or a mark is missed. With an offset
// of 0 the signal is shown at 100, the aspect at 160, and the sequence is done at 201.
void departure(RulesState& s, rules::StepContext& c, const std::optional<PhysicsReadout>& readout) {
    const std::int32_t brake = readout ? readout->t_last_brake : s.brake_notch;
    const float v = readout ? readout->speed : s.speed;
    const std::int64_t n = s.dep_counter;
    const std::int64_t o = s.dep_offset;
    const bool deferred =
        (s.signal_queue.entries.empty() && s.hint_timers.entries.empty()) ? true : s.demo;

    // Power taken before the release mark counts as a false start. The test for ats_state 0 keeps
    // a notch that stays on from being counted again while the state is raised.
    if (s.power_notch > 0 && n >= 33 && n < o + 200 && s.ats_state == 0) {
        s.ats_state = 1;  // penalised by the next step before physics
        s.dep_freeze = 70;
        rules::add_stat(s, 8, 2);
    }
    // The bonus run of stage 2 (its row 24) has no guidance.
    if (!(s.stage == 2 && s.station_index == 24)) {
        if (s.tables.stage_kind[s.stage] == 1 && s.station_index == 0) {
            if (n == o + 20 && s.ats_state <= 1) guidance_hint(s, c, 0, 120, deferred);
            if (n == o + 140 && s.ats_state <= 1) guidance_hint(s, c, 9, 80, deferred);
            if (n == o + 220) rules::show_hint(s, c, 19, 0, 5, deferred);
        }
        if (s.stage == 1 && s.station_index == 24 && n == o + 20 && s.ats_state <= 1)
            guidance_hint(s, c, 16, 180, deferred);
    }
    if (n == o + 200 && s.dep_released > 0) rules::add_stat(s, 2, 1);
    if (n == o + 100) rules::show_signal(s, c, 4, 2, 100, 0, s.signal_display, deferred);
    if (n == o + 160) rules::show_signal(s, c, s.aspect | 256, 2, 0, 10, 0, deferred);

    if (n >= o + 201) {
        s.dep_done = true;
        if (!(v < 0.04f)) return;
    }
    // The freeze runs down as the count goes on but holds it only at 199. A single false start at
    // 150 still has 20 left when the count gets there, so it waits 20 steps; one at 100 has run
    // out by then and costs no wait.
    if (s.dep_freeze > 0) s.dep_freeze -= 1;
    // A false start freezes the count just before the guidance begins.
    if (!(s.dep_freeze > 0 && n == 199)) s.dep_counter = wrapping_add(s.dep_counter, 1);
    if (brake == 0 && std::int64_t{s.dep_counter} >= o + 160)
        s.dep_released = wrapping_add(s.dep_released, 1);
}

// One second moves between pending_time and remaining_time every third tick.
void transfer_time(RulesState& s) {
    // Taken before the move, so the shown time follows remaining_time one step behind.
    s.shown_remaining = s.remaining_time;
    // Moves fall on ticks 2, 5, 8 and so on: 3 pending seconds from tick 0 are gone after 9 steps.
    // A hold stops the moves but not the tick count.
    if (s.pending_time != 0 && s.transfer_ticks % 3 == 2 && !s.transfer_hold) {
        // Formed wide: a remaining time at an i32 limit moves toward 0..999 without wrapping.
        const std::int64_t remaining = s.remaining_time;
        if (s.pending_time > 0) {
            s.remaining_time = static_cast<std::int32_t>(
                std::min<std::int64_t>(remaining + 1, 999));
            s.pending_time -= 1;
        } else {
            s.remaining_time = static_cast<std::int32_t>(std::max<std::int64_t>(remaining - 1, 0));
            s.pending_time += 1;
        }
    }
    s.transfer_ticks = wrapping_add(s.transfer_ticks, 1);
}

void pay_deferred(RulesState& s, rules::StepContext& c) {
    // A reason of 255 means nothing is owed. The five reasons listed below go to bonus; every
    // other value goes to penalty.
    const DeferredTime d = s.deferred_time;
    if (d.reason == 255) return;
    const TimeReason reason = static_cast<TimeReason>(d.reason);
    switch (reason) {
        case TimeReason::OnTimeStop:
        case TimeReason::CleanStop:
        case TimeReason::Horn:
        case TimeReason::Coasting:
        case TimeReason::OnTimePass: rules::bonus(s, c, reason, d.seconds); break;
        default: rules::penalty(s, c, reason, d.seconds); break;
    }
    s.deferred_time = DeferredTime{};
}

void end_rain(RulesState& s) {
    if (s.rain_started && s.weather_on == 0) {
        s.wet_rails = false;
        s.rain_started = false;
    }
}

std::int32_t abs_wide(std::int32_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::llabs(v), 0x7FFFFFFF));
}

}  // namespace

namespace rules {

// Judges one step's driving. The stored speed is from before physics and the readout's from after
// it, and prev_brake and prev_power carry the last step's notches, so it must run once per step
// for the edge tests to hold. Without a readout the comfort and top speed tests are left out.
void ride_checks(RulesState& s, StepContext& c, const std::optional<PhysicsReadout>& readout) {
    const float v = s.speed;
    std::int32_t b = s.brake_notch;
    std::int32_t p = s.power_notch;

    if (s.ats_state != 0 || s.obstacle_state != 0) {
        s.eb_ticks = 0;
        if (s.ats_state >= 4) {
            p = 0;
            b = 9;
        }
    } else {
        // eb_count counts entries into notch 9 or above, eb_ticks the unbroken steps there at 4.0
        // or faster; eb_ticks_approach adds up without being reset here.
        if (b >= 9 && s.prev_brake < 9) s.eb_count = wrapping_add(s.eb_count, 1);
        s.eb_ticks = (b >= 9 && v >= 4.0f) ? wrapping_add(s.eb_ticks, 1) : 0;
        if (v > 0 && b >= 9 && s.approach_state > 0 && s.phase < 6)
            s.eb_ticks_approach = wrapping_add(s.eb_ticks_approach, 1);
    }

    // The derailment limit uses its own constant, not 1/3.6.
    if (rules_after_wide(v) > (rules_after_wide(s.derail_kmh) + 3.0) * 0.27777777) {
        s.remaining_time = 0;
        c.events.push_back(DriveEvent::Derailed{});
    }

    if (s.approach_state > 0 && s.excuse == 0 && s.repower == 0 &&
        ((p > s.prev_power && s.ats_state == 0) || (s.approach_state >= 3 && p > 0))) {
        add_stat(s, 3, 5);
        s.repower = 1;
    }
    if (s.ats_state >= 4 || s.obstacle_state > 0) s.comfort_ticks = 0;

    if (!readout) {
        s.prev_brake = b;
        s.prev_power = p;
        return;
    }
    const PhysicsReadout& r = *readout;
    if (s.ats_state < 2 && s.remaining_time > 0 && s.obstacle_state == 0 &&
        r.rules_value <= r.speed_lost && r.rules_value <= r.brake_decel)
        add_stat(s, 3, 1);

    if (v > 0) {
        // brake_delta sets the last applied notch against an earlier one from the short brake
        // history, so a change of five notches within it makes a jerk, on release as well as on
        // braking. Clearing comfort_ticks here also keeps the next test from counting the same
        // step twice.
        if (abs_wide(r.brake_delta) >= 5 && s.comfort_ticks > 150 && s.prev_brake < 9) {
            s.comfort_ticks = 0;
            add_stat(s, 11, 2);
            if (!r.gameover_brake) s.jerk_count = wrapping_add(s.jerk_count, 1);
        }
        if (v < 12.0f && !r.gameover_brake && r.t_last_brake == 8 && s.prev_brake <= 7 &&
            s.comfort_ticks > 150) {
            s.comfort_ticks = 0;
            add_stat(s, 11, 2);
            s.jerk_count = wrapping_add(s.jerk_count, 1);
        }
    }

    // Crossing 95 % of the top notch speed while accelerating.
    const double top = rules_after_wide(r.top_kmh) * kPerKmh * 0.95;
    // Counts once per crossing: with a top notch of 100 km/h a step from 94 to 96 passes, the step
    // after it does not.
    if (rules_after_wide(v) < top && top <= rules_after_wide(r.speed) && v < r.speed) add_stat(s, 0, 2);

    // This is the notch physics applied, which the ATC or an overrun may have set, and not the
    // handle's.
    s.prev_brake = r.t_last_brake;
    s.prev_power = p;
}

}  // namespace rules

// ride_checks comes first, so it sees ats_state before departure can raise it for a false start.
// The departure needs phase 0 and is no longer run once dep_done is set.
void RulesState::after_physics(DriveEvents& events, const std::optional<PhysicsReadout>& readout) {
    const RulesInput input = stored_input(*this);
    rules::StepContext c{input, events};
    rules::ride_checks(*this, c, readout);
    if (phase == 0 && !dep_done) departure(*this, c, readout);
    transfer_time(*this);
    pay_deferred(*this, c);
    end_rain(*this);
    queues_due = true;
}

DriveEvents RulesState::tick_after_load(const RulesInput& input) {
    DriveEvents events;
    rules::StepContext c{input, events};
    scene_ended = false;
    // The queues advance with this tick's odometer.
    rules::store_inputs(*this, input);
    rules::advance_queues(*this);
    if (leg_pending) begin_leg();
    rules::update_timetable(*this, c, input.dist_to_stop, input.dist_after);
    if (weather_level > 0) {
        // Stored as kind + 1, so that kind 0 differs from the 0 that end_rain reads as no weather.
        weather_on = wrapping_add(rain_kind, std::int16_t{1});
        wet_rails = false;
        rain_started = true;
    }
    rain_heavy = weather_level > 199;
    return events;
}

// With signals off only the timetable is kept up. The cues are tested by equality, so demo_tick
// must pass through 30, 160 and 200 once each. Neither form checks the ride or moves pending time.
DriveEvents RulesState::tick_demo(const RulesInput& input, bool with_signals,
                                  std::uint32_t demo_tick) {
    DriveEvents events;
    rules::StepContext c{input, events};
    // The queues advance with this tick's odometer.
    rules::store_inputs(*this, input);
    rules::advance_queues(*this);
    if (signal_hide) {
        signal_hide = false;
        events.push_back(DriveEvent::SignalHidden{});
    }
    if (with_signals) {
        if (demo_tick == 30) {
            if (ats_state <= 1) rules::show_hint(*this, c, 0, 180, 0, true);
            rules::show_signal(*this, c, 4, 2, 150, 0, signal_display, true);
        }
        if (demo_tick == 160)
            rules::show_signal(*this, c, aspect | 256, 2, 0, 10, signal_display, true);
        if (demo_tick == 200 && ats_state <= 1) rules::show_hint(*this, c, 9, 90, 0, true);
        rules::update_timetable(*this, c, input.dist_to_stop, input.dist_after);
        rules::run_course_events(*this, c);
        rules::advance_blocks(*this, c);
        rules::check_limits(*this, c);
    } else {
        rules::update_timetable(*this, c, input.dist_to_stop, input.dist_after);
    }
    stage_clock = wrapping_add(stage_clock, 1);
    return events;
}

// Ride checks and the time transfer go on, but departure and timetable stand still and deferred
// time stays unpaid until after_physics runs.
DriveEvents RulesState::tick_frozen(const RulesInput& input, const PhysicsReadout& readout) {
    DriveEvents events;
    rules::StepContext c{input, events};
    // The queues advance with this tick's odometer.
    rules::store_inputs(*this, input);
    rules::advance_queues(*this);
    rules::ride_checks(*this, c, readout);
    transfer_time(*this);
    end_rain(*this);
    queues_due = true;
    return events;
}

DriveEvents RulesState::start_demo(const RulesInput& input,
                                   const std::optional<std::vector<StageEvent>>& course) {
    DriveEvents events;
    rules::StepContext c{input, events};
    demo = true;
    // The queues advance with this tick's odometer.
    rules::store_inputs(*this, input);
    rules::advance_queues(*this);
    rules::update_timetable(*this, c, input.dist_to_stop, input.dist_after);
    begin_leg();
    // Cleared because begin_leg has just run; tick_after_load would otherwise begin the leg again.
    leg_pending = false;
    if (course) {
        course_events = *course;
        course_cursor = 0;
    }
    remaining_time = 30;
    shown_remaining = 30;
    phase = 1;
    return events;
}

void RulesState::arrival_cleanup() {
    ats_state = 0;
    ats_chime_start = -1;
    // Runs before the hiding below, so the hidden timer is dropped by a later advance, once its
    // delay has run out.
    rules::advance_queues(*this);
    hint_timers.hide_last();
    if (signal_queue.last && *signal_queue.last < signal_queue.entries.size()) {
        signal_queue.entries[*signal_queue.last].active = 0;
        // No event list is at hand here, so the flag waits for a tick such as tick_demo to turn it
        // into SignalHidden.
        signal_hide = true;
    }
}

void RulesState::speed_band_hints(DriveEvents& events, bool hit) {
    if (tables.stage_kind[stage] > 3) return;
    const RulesInput input = stored_input(*this);
    rules::StepContext c{input, events};
    // show_hint defers every push of a demo drive itself.
    if (hit) {
        if ((early_acc > 179 || last_lateness < -2) && restricted_left == 0 && aspect == 0 &&
            ats_state <= 1)
            rules::show_hint(*this, c, 33, 90, 0, false);
        if (last_lateness > 3 && ats_state <= 1) rules::show_hint(*this, c, 32, 90, 0, false);
    }
    if (band_done) return;

    const std::int32_t d = dist_to_stop_r;
    const double v = rules_after_wide(speed);
    // The values are read as pairs, the second of each for a weather_level above 1: 8 and 9 serve
    // 500 to 600 m, 4 and 5 serve 300 to 400, 2 and 3 serve 200 to 300.
    const std::array<std::uint32_t, 10>& bands = tables.speed_bands[stage];
    const std::size_t j = weather_level > 1 ? 1 : 0;
    // Both ends belong to the range, so 300 lies in two of them and can bring n to 2.
    const auto in = [d](std::int32_t lo, std::int32_t hi) { return d >= lo && d <= hi; };
    const auto kmh = [](std::uint32_t band) { return static_cast<double>(band) * kPerKmh; };

    int n = 0;
    std::int16_t id = 0;
    std::int32_t distance = 0;
    if (target_stops) {
        // Too fast for the stop ahead.
        if (in(500, 600) && v >= kmh(bands[8 + j])) {
            n = 1;
        } else {
            n = (in(300, 400) && v >= kmh(bands[4 + j])) + (in(200, 300) && v >= kmh(bands[2 + j]));
        }
        id = 30;
        distance = 120;
    } else {
        // Braking needlessly low under a clear signal.
        const auto slow = [&](std::int32_t lo, std::int32_t hi, std::size_t k) {
            // A band of 80 gives 20, and both limits must lie above that, so going slowly for a
            // limit is not held against the driver.
            const double h = static_cast<double>(bands[k + j]) * 0.25;
            return in(lo, hi) && v <= h && brake_notch > 0 && aspect == 0 &&
                   h < rules_after_wide(signal_limit) && h < rules_after_wide(speed_limit);
        };
        n = slow(300, 400, 4) + slow(200, 300, 2);
        id = 29;
        distance = 150;
    }
    if (n == 0) return;
    for (int i = 0; i < n; ++i)
        if (ats_state <= 1) rules::show_hint(*this, c, id, 0, distance, false);
    // Latched even if ats_state held the hint back; with n at 0 the check stays open for the next
    // call.
    band_done = true;
}

}  // namespace vantrel::engine
