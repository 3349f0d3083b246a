// The sub-steps the rules steps are built from: timetable and lateness, the stop-approach
// samples, course events, horn points, limits, signal blocks, the approach states, the two
// display queues and the obstacle scene.

#include "rules_substeps.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "vantrel/base/numeric.hpp"

namespace vantrel::engine::rules {

namespace {

double wide(float v) { return static_cast<double>(v); }

// Sums of table values and stored counters are formed in 64 bits; a result past the i32
// range is held at its limit rather than wrapped into a value of the other sign.
std::int32_t sat32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Picks the value for the current stage and difficulty, so the same event can cost or pay
// differently between runs.
std::int32_t table(const StageDifficultyTable& t, const RulesState& s) {
    return t.at(s.stage, s.difficulty);
}

// The row after the current one: the leg's destination.
const TimetableRow* next_row(const RulesState& s) {
    // Null on the last row. update_timetable then treats the target as a stop, so the index is not
    // moved past the end there.
    const std::uint64_t n = s.station_index + 1;
    return n < s.timetable.size() ? &s.timetable[n] : nullptr;
}

// Row values by byte offset: +0 time, +12 stop flag, +20 home signal, +24 approach,
// +32 forced stop.
constexpr std::size_t kRowTime = 0;
// These are element indices, the byte offsets divided by four: +12 gives 3, +20 gives 5, +24 gives
// 6 and +32 gives 8.
constexpr std::size_t kRowStop = 3;
constexpr std::size_t kRowHome = 5;
constexpr std::size_t kRowApproach = 6;
constexpr std::size_t kRowForcedStop = 8;

// Callers pass -1 for `none`. Compared with a distance, that acts as a mark 1 m past the stop, so
// a missing row still yields a usable number.
std::int32_t next_row_value(const RulesState& s, std::size_t field, std::int32_t none) {
    const TimetableRow* row = next_row(s);
    return row ? (*row)[field] : none;
}

// The sign is tested before the cast, because -1 turned unsigned would become a huge index instead
// of "no station".
bool station_is(const RulesState& s, std::int16_t station) {
    return station >= 0 && static_cast<std::uint64_t>(station) == s.station_index;
}

// The rain start shared by the timing point and course event 21.
void start_rain(RulesState& s) {
    // weather_on holds the kind plus one, so kind 0 still counts as on. The tick count restarts
    // here because update_approach compares it with the stage's rain length and then clears
    // weather_on, after which the weather level counts down.
    s.weather_level = 1;
    s.weather_ticks = 0;
    s.weather_on = wrapping_add(s.rain_kind, std::int16_t{1});
    s.wet_rails = false;
    s.rain_started = true;
}

// Weather interruptions lay the leg out again on a resume tick; demo drives and the newer
// sceneries never interrupt.
bool interrupts(const RulesState& s) { return s.scene_kind <= 6 && !s.demo; }

// Gives the aspect of the next block towards the stop, held at 4. From 1 the chain runs 1, 2, 3,
// 4, or 1, 2, 4 when `two_to_four` skips the 3.
std::int16_t next_aspect(std::int16_t a, bool two_to_four) {
    if (two_to_four && a == 2) return 4;
    return static_cast<std::int16_t>(std::min<std::int32_t>(a + 1, 4));
}

// Stage 4 has its own display for each block index, and an index past its twelve entries falls
// back to 0. Elsewhere only blocks 1 and 3 differ from 0.
std::int32_t block_display(const RulesState& s, std::uint64_t k) {
    if (s.stage == 4) {
        static constexpr std::uint8_t kStage4[12] = {2, 0, 1, 0, 0, 0, 2, 1, 0, 2, 1, 0};
        return k < 12 ? kStage4[k] : 0;
    }
    return k == 1 ? 2 : k == 3 ? 1 : 0;
}

// Passes on the kind and its three arguments. The station and trigger distance in e[0] and e[1]
// have done their work by then and are left out.
void script(StepContext& c, const StageEvent& e) {
    c.events.push_back(DriveEvent::Script{e[2], {e[3], e[4], e[5]}});
}

}  // namespace

SignalBlock& block_at(RulesState& s, std::uint64_t k) {
    return checked_at(s.block_schedule, k, "signal block");
}

std::int32_t odometer_plus(float odometer, std::int64_t distance) {
    return saturate_cast<std::int32_t>(wide(odometer) + static_cast<double>(distance));
}

// Returns true only when the queue accepted a sprite. advance_blocks relies on that, since it arms
// a signal's speed limit only for a signal that was really shown. A negative aspect hides the
// latest signal instead and returns false.
bool show_signal(RulesState& s, StepContext& c, std::int32_t aspect, std::int32_t display,
                 std::int32_t ticks, std::int32_t distance, std::int16_t variant, bool deferred) {
    deferred = deferred || s.demo;
    if (aspect < 0) {
        HintQueue& q = s.signal_queue;
        if (q.last && *q.last < q.entries.size()) {
            // The entry is switched off in place, so the indices into the queue stay valid. The
            // event goes out even if the entry was already inactive.
            q.entries[*q.last].active = 0;
            c.events.push_back(DriveEvent::SignalHidden{});
        }
        return false;
    }
    // Bit 256 rides on top of the aspect: 256 is a forced aspect 0 and 260 a forced aspect 4.
    const bool forced = (aspect & 256) != 0;
    const std::int32_t a = aspect & ~256;
    if (a <= 4) {
        // last_aspect is stored before the sprite lookup and the push, so it changes even when the
        // call later returns false. The value 5 marks aspect 0 with an odd variant, except on
        // display 3.
        const bool odd = (variant & 1) != 0;
        s.last_aspect = (a == 0 && odd && display != 3) ? 5 : static_cast<std::uint8_t>(a);
        // Course event 20 leaves a hint waiting for the next signal of aspect 0. It is cleared
        // after one attempt, even if show_hint drops it because of the ATS state.
        if (a == 0 && s.pending_hint >= 0) {
            show_hint(s, c, s.pending_hint, 0, 220, deferred);
            s.pending_hint = -1;
        }
    }
    if (a > 4) return false;
    // Displays other than 1, 2 and 3 take the sprites of display 0.
    const std::uint32_t t =
        (display >= 1 && display <= 3) ? static_cast<std::uint32_t>(display) : 0;
    const std::optional<std::int16_t> sprite =
        popup_sprite(static_cast<std::uint32_t>(a), t, variant, s.tables.signal_sets[s.stage]);
    if (!sprite) return false;
    // The queue entry and the event share this whole-metre start, so both measure the distance
    // from the same point.
    const std::int32_t start = saturate_cast<std::int32_t>(s.odometer);
    if (!s.signal_queue.push(*sprite, forced, ticks, distance, start, deferred ? 1 : 0))
        return false;
    c.events.push_back(DriveEvent::SignalShown{
        .aspect = static_cast<std::int16_t>(a),
        .forced = forced,
        .display = wrap_to<std::int16_t>(display),
        .variant = variant,
        .ticks = ticks,
        .distance_m = distance,
        .start_m = start,
        .deferred = deferred,
    });
    return true;
}

// Queues a hint timer and reports the hint, or hides the last one for a negative id. Demo drives
// mark each hint as deferred.
void show_hint(RulesState& s, StepContext& c, std::int16_t id, std::int32_t ticks,
               std::int32_t distance, bool deferred) {
    // While the ATS is past state 1 this drops requests to hide as well as requests to show.
    if (s.ats_state > 1) return;
    if (id < 0) {
        s.hint_timers.hide_last();
        c.events.push_back(DriveEvent::HintHidden{});
        return;
    }
    deferred = deferred || s.demo;
    // A distance of 0 leaves the end at 0 instead of the current odometer. With the odometer at
    // 500.7 and a distance of 220 the end is 720.
    const std::int32_t end = distance != 0 ? odometer_plus(s.odometer, distance) : 0;
    s.hint_timers.push(ticks, end, deferred ? 1 : 0);
    c.events.push_back(DriveEvent::HintShown{
        .id = id,
        .ticks = ticks,
        .distance_m = distance,
        .start_m = saturate_cast<std::int32_t>(s.odometer),
        .deferred = deferred,
    });
}

// The resume tick calls this too, after it has laid out the leg, so it must depend only on the
// state and not on the locals of update_timetable.
void approach_entry(RulesState& s) {
    const std::int32_t approach = next_row_value(s, kRowApproach, -1);
    if (s.approach_state == 0 && s.target_stops &&
        wide(s.dist_to_stop) < static_cast<double>(approach)) {
        // The entry speed is taken once, at the crossing from state 0: 20 m/s is kept as 72 km/h.
        // An overrun that has already moved the state to 1 skips it.
        s.approach_kmh = static_cast<float>(wide(s.speed) * 3.6);
        s.approach_state = 1;
    }
    // The event triggers and the stop judgement compare against this rounded copy, so it has to
    // follow the last change of dist_to_stop.
    s.dist_to_stop_r = saturate_round<std::int32_t>(s.dist_to_stop);
}

// `dist` measures to the current target and `dist_after` to the one behind it, which takes over
// once a timing point is passed. A target that stops keeps its index here however far the train
// overruns.
void update_timetable(RulesState& s, StepContext& c, float dist, float dist_after) {
    // The clock difference is formed in 64 bits: a clock near the i32 limits cannot wrap it.
    const std::int64_t late = std::int64_t{s.stage_clock} - s.sched_arrival;
    // The clock runs at 30 ticks to the second, so the charge falls when the lateness is 30, 60,
    // 90 and so on. 29 ticks late costs nothing.
    if (late > 0 && !s.demo && late % 30 == 0) {
        const std::int32_t drain = table(s.tables.late_drain_seconds, s);
        s.pending_time = sat32(std::int64_t{s.pending_time} - drain);
        c.events.push_back(DriveEvent::LateDrain{-drain});
    }
    s.dist_to_stop = dist;

    if (dist < 0) {
        const TimetableRow* next = next_row(s);
        // A missing row counts as a stop. Beyond 50 m past it, each tick reports the overrun with
        // 0 seconds, so the report itself takes no time away.
        if (next == nullptr || (*next)[kRowStop] != 0) {
            if (dist < -50) {
                c.events.push_back(DriveEvent::Time{TimeReason::Overrun, 0});
                if (s.approach_state == 0) s.approach_state = 1;
            }
        } else {
            // A timing point passed at speed.
            const std::int32_t lateness = s.stage_clock / 30 - s.sched_arrival / 30;
            // Both clocks are cut to whole seconds before subtracting: 3029 against 3000 gives 100
            // - 100 = 0. The on-time test below uses the tick difference, 29, instead.
            s.last_lateness = lateness;
            add_stat(s, 1, lateness < 0 ? -lateness : lateness);
            // The log needs the old station_index, so it is written before the index moves on. The
            // distance is stored in centimetres: -0.4 m becomes -40.
            checked_at(s.arrival_log, s.station_index, "arrival log") = ArrivalLogEntry{
                s.stage_clock, saturate_cast<std::int32_t>(wide(dist) * 100.0)};
            if (late < 0) {
                s.pass_streak = 0;
                // `late` is negative here, so subtracting it adds the earliness: 45 ticks early
                // raises the sum by 45.
                s.early_acc = sat32(std::int64_t{s.early_acc} - late);
            } else {
                // On time means 0 to 29 ticks late. The streak is added before it grows, so the
                // first pass in a row pays the table value alone and the second pays one second
                // more.
                if (late <= 29) {
                    bonus(s, c, TimeReason::OnTimePass,
                          sat32(std::int64_t{table(s.tables.on_time_pass_seconds, s)} +
                                s.pass_streak));
                    s.pass_streak = wrapping_add(s.pass_streak, std::int32_t{1});
                    checked_at(s.stop_results, s.station_index, "stop results") = 1;
                } else {
                    s.pass_streak = 0;
                }
                s.early_acc = 0;
            }
            s.near_stop = false;
            // From here on the lookups refer to the new leg. The arrival log and the stop result
            // above had to be stored under the old index.
            s.station_index += 1;
            s.sched_arrival = next_row_value(s, kRowTime, -1);
            s.final_station = final_for(s, s.station_index);
            c.events.push_back(DriveEvent::StationPassed{s.station_index});

            const std::int64_t rain_from = s.tables.rain_from_station[s.stage];
            // Rain needs all of these at once. The level test also rules out a second shower,
            // because the level is left at -1 once rain has ended, and the tick's remainder by 3
            // decides whether this passing brings rain. The station compared is the one just
            // reached.
            if (s.replay_tick.armed != 0 && s.weather_level == 0 &&
                static_cast<std::int64_t>(std::min<std::uint64_t>(
                    s.station_index, std::numeric_limits<std::int64_t>::max())) >= rain_from &&
                s.replay_tick.tick % 3 == 0 &&
                s.remaining_time >= table(s.tables.rain_threshold_seconds, s) &&
                s.weather_on == 0) {
                start_rain(s);
                if (interrupts(s)) {
                    // Returning now skips the new distance, begin_leg and approach_entry. The
                    // resume tick for step 0 makes up all three, with its own input distance.
                    s.resume_step = 0;
                    return;
                }
            }
            // begin_leg must find the distance of the new leg, so it is set first, in the same
            // order as on the resume tick.
            s.dist_to_stop = dist_after;
            s.begin_leg();
        }
    }
    approach_entry(s);
}

// Holds the train at hard limits and records distances for the replay. It must run before the
// course events and the stop judgement, which read the speed and samples it leaves. The coupling
// approach uses it as well.
void sample_approach(RulesState& s, StepContext& c) {
    // A row value of -30 lets the train roll until the rounded distance is -30 or less. Without a
    // next row the limit is -1.
    if (next_row_value(s, kRowForcedStop, -1) >= s.dist_to_stop_r) {
        s.speed = 0;
        c.stop_now = true;
        s.forced_stop = true;
    }
    // Single precision, as the distance to the obstacle is recorded.
    const float to_obstacle = s.obstacle_target - s.odometer;
    // Negative values lie beyond the obstacle, so the train is held from 1 m past it.
    if (s.obstacle_state > 0 && to_obstacle <= -1.0f) {
        s.speed = 0;
        c.stop_now = true;
    }
    StopReplay& ring = s.stop_replay;
    // The ring records one target at a time. Within 50 m of a scheduled stop the stop wins over an
    // obstacle.
    if (s.dist_to_stop <= 50.0f && s.target_stops) {
        ring.record(s.dist_to_stop);
    } else if (s.obstacle_state > 0) {
        // Far from the obstacle the same slot is overwritten until the approach begins.
        if (to_obstacle > 200.0f) ring.samples[ring.count] = to_obstacle;
        else ring.record(to_obstacle);
    } else {
        // With neither target near, the ring is emptied, so the next approach does not start
        // behind samples of an earlier one.
        ring.clear();
    }
}

bool apply_speed_limit(RulesState& s, StepContext& c, std::int16_t kind, std::int32_t kmh,
                       std::int32_t notice, std::int32_t offset) {
    // A refused notice changes nothing, and both event lists still move past it because they
    // ignore the result.
    if (kind == 4 ? s.limit_state != 0 : s.limit_state == 0) return false;
    // State 0 suspends the overspeed test until check_limits sees the odometer pass the
    // enforcement point, which gives the driver the distance to brake.
    s.limit_state = 0;
    s.limit_enforce_odo = odometer_plus(s.odometer, offset);
    const std::int64_t limit = std::int64_t{kmh} + table(s.tables.limit_allowance_kmh, s);
    // The allowance joins in km/h before the conversion: a 60 limit with an allowance of 5 is
    // enforced at 65 km/h, while the event announces 60.
    s.speed_limit = static_cast<float>(static_cast<double>(limit) * kPerKmh);
    c.events.push_back(DriveEvent::SpeedLimit{kmh, notice, offset});
    return true;
}

// Handles at most one course event per tick, in list order, then checks the horn. A record for
// another station or a nearer distance blocks those behind it. The early returns leave the cursor
// where it is and skip the horn.
void run_course_events(RulesState& s, StepContext& c) {
    if (s.course_cursor < s.course_events.size()) {
        const StageEvent e = s.course_events[s.course_cursor];
        const std::int16_t kind = e[2];
        const std::int16_t i = e[3];
        const std::int16_t a = e[4];
        const std::int16_t b = e[5];
        // The test is "at or below", so a trigger at 400 still fires when a tick steps from 401 to
        // 398.
        if (station_is(s, e[0]) && e[1] >= s.dist_to_stop_r) {
            switch (kind) {
                case 0: {
                    bool first = true;
                    std::int16_t asp = i;
                    // Walks from the current block towards the stop. Block 2 is skipped and does
                    // not advance the aspect. From block 4 with aspect 1 and a = 0, blocks 4, 3
                    // and 1 get 1, 2 and 4; with another a they get 1, 2 and 3.
                    for (std::uint64_t j = s.block_index; j >= 1; --j) {
                        if (j == 2) continue;
                        if (!first) asp = next_aspect(asp, a == 0);
                        block_at(s, j).aspect = asp;
                        first = false;
                    }
                    // Counts the restricted main signals still to pass. advance_blocks lowers it
                    // and clears the restriction when it falls below 1.
                    s.restricted_left = b;
                    break;
                }
                case 3: {
                    // The deadline is kept in 16 bits: a far one wraps as the game's does.
                    const std::int16_t deadline =
                        wrap_to<std::int16_t>(odometer_plus(s.odometer, a));
                    // Value 0 opens a horn point that can only earn a bonus. Value 1 demands the
                    // horn and costs time if missed, so it is not opened during an obstacle stop.
                    // Other values show the sign and nothing more.
                    if (i == 0) {
                        s.horn_state = 2;
                        s.horn_deadline = deadline;
                    } else if (i == 1) {
                        if (s.obstacle_state <= 0) {
                            s.horn_state = 1;
                            s.horn_deadline = deadline;
                            c.events.push_back(DriveEvent::HornSign{a});
                        }
                    } else {
                        c.events.push_back(DriveEvent::HornSign{a});
                    }
                    break;
                }
                case 4:
                case 5:
                    // Held at the cursor, and the horn waits with it.
                    if (i < 20 || i > 129) return;
                    apply_speed_limit(s, c, kind, i, a, b);
                    break;
                case 6: end_speed_limit(s, c); break;
                case 7:
                    s.derail_kmh = static_cast<float>(a);
                    script(c, e);
                    break;
                case 8:
                    // An unarmed obstacle, or one already in progress, is skipped for good, since
                    // the cursor moves on regardless.
                    if (s.obstacle_state < 1 && s.obstacle_armed) {
                        s.obstacle_state = 1;
                        s.obstacle_used = true;
                        // With i = 200 the target lies 200 * 1.25 - 5 = 245 m ahead of the present
                        // odometer.
                        s.obstacle_target =
                            static_cast<float>(wide(s.odometer) + i * 1.25 - 5.0);
                        c.events.push_back(DriveEvent::ObstacleStop{});
                    }
                    break;
                case 9: show_hint(s, c, i, a, b, false); break;
                case 10: s.no_power_state = 1; break;
                case 11:
                    // Event 10 sets state 1 and check_horn turns it into 2 as soon as a power
                    // notch is used. Still finding 1 here proves that the train coasted through.
                    if (s.no_power_state == 1)
                        coasting_bonus(s, c, table(s.tables.coasting_seconds, s));
                    s.no_power_state = 0;
                    break;
                case 12: {
                    // Adds up the marks of the stations before this one; a timing pass gives 1 and
                    // a stop up to 2. A sum of 12 still counts as light, 13 does not. At 100 m
                    // from the stop, light gives (100 + 294.25) * 0.8 = 315 and the other case
                    // 271.
                    std::int64_t sum = 0;
                    for (std::uint64_t r = 0; r < s.station_index && r < s.stop_results.size(); ++r)
                        sum += s.stop_results[r];
                    const bool light = sum < 13;
                    const double offset = light ? 294.25 : 239.5;
                    s.grade = light ? 1 : 2;
                    s.obstacle_request = ObstacleRequest{
                        .set = true,
                        .model_a = light ? 20u : 17u,
                        .model_b = light ? 21u : 18u,
                        .distance =
                            saturate_cast<std::int64_t>((wide(s.dist_to_stop) + offset) * 0.8),
                    };
                    script(c, e);
                    break;
                }
                // A positive offset turns the next block crossing into a repeater, with the main
                // signal that many metres further on.
                case 14: s.repeater_offset = i; break;
                // Despite its name this reaches show_signal as the variant. The display comes from
                // block_display.
                case 15: s.signal_display = i; break;
                case 16: s.signal_display = 0; break;
                case 20: s.pending_hint = i; break;
                case 21:
                    // The same guards as at a timing point, without the station and the tick
                    // remainder, because the course fixes the place.
                    if (s.weather_level == 0 &&
                        s.remaining_time >= table(s.tables.rain_threshold_seconds, s) &&
                        s.weather_on == 0) {
                        start_rain(s);
                        if (interrupts(s)) {
                            // The resume tick moves the cursor and checks the horn.
                            s.resume_step = 1;
                            return;
                        }
                    }
                    break;
                case 22: s.weather_on = 0; break;
                default: script(c, e); break;
            }
            // Moves on even when a case's own condition failed, so an event gets one chance. An
            // event that returned early has not reached this.
            s.course_cursor += 1;
        }
    }
    check_horn(s, c);
}

// The power check comes first because the horn paths below can return. The resume tick after a
// rain event calls this too, so the horn is not left out on that tick.
void check_horn(RulesState& s, StepContext& c) {
    if (s.no_power_state == 1 && s.power_notch > 0) s.no_power_state = 2;
    // Holding the horn meets the demand without a bonus and spares the penalty.
    if (s.horn_state == 1 && c.input.horn_held) {
        s.horn_state = -1;
        return;
    }
    const double ahead = static_cast<double>(s.horn_deadline) - wide(s.odometer);
    if (s.horn_state == 2 && c.input.horn_pressed) {
        // Full seconds from 25 m before the deadline, less nearer to it, never below 1.
        const double share = std::min(ahead * 0.04, 1.0);
        // With 5 full seconds, 10 m before the deadline pays 5 * 0.4 = 2. At 2 m the product 0.4
        // truncates to 0 and is raised to 1, as is a press on the very tick the deadline has
        // passed.
        const std::int32_t full = table(s.tables.horn_bonus_seconds, s);
        bonus(s, c, TimeReason::Horn,
              std::max(1, saturate_cast<std::int32_t>(static_cast<double>(full) * share)));
    } else {
        // Ahead of the deadline the state stays open. Past it only state 1 costs time, while a
        // missed bonus point just closes.
        if (ahead > 0) return;
        if (s.horn_state == 1) {
            penalty(s, c, TimeReason::HornMissed, table(s.tables.horn_missed_seconds, s));
            add_stat(s, 10, 2);
        }
    }
    s.horn_state = -1;
    s.horn_deadline = -1;
}

// Watches the line limit and the signal limit separately. Both start behind an odometer mark and
// charge once, then wait for a new notice or signal. It runs before the ATS part of the tick,
// which picks up the state set at the end.
void check_limits(RulesState& s, StepContext& c) {
    // An odometer mark of 0 means nothing is waiting, so it is cleared once used.
    if (s.limit_enforce_odo != 0 && wide(s.odometer) > static_cast<double>(s.limit_enforce_odo)) {
        s.limit_state = 1;
        s.limit_enforce_odo = 0;
    }
    if (s.limit_state == 1 && s.speed > s.speed_limit) {
        penalty(s, c, TimeReason::Overspeed, table(s.tables.limit_overspeed_seconds, s));
        add_stat(s, 5, 5);
        // State 2 stops the same limit from charging again on the next tick.
        s.limit_state = 2;
    }

    if (s.signal_enforce_odo != 0 &&
        wide(s.odometer) > static_cast<double>(s.signal_enforce_odo)) {
        // Only states 1 and 2 go on to the speed test. State 3, set after a penalty, returns above
        // it on later ticks.
        s.signal_enforce = 1;
        s.signal_enforce_odo = 0;
    } else if (s.signal_enforce != 1 && s.signal_enforce != 2) {
        return;
    }

    if (s.speed <= s.signal_limit) {
        // On stage 5 a speed within 1.1 m/s under the limit brings up hint 6, requested again each
        // tick while it stays there.
        if (s.stage == 5 && wide(s.speed) > wide(s.signal_limit) - 1.1) {
            // Block 2 borrows the boundary of block 1. The hint lasts to 2 m past the boundary:
            // 300 m from the stop with a boundary at 180 gives 2 - 180 + 300 = 122 m.
            const std::uint64_t k = s.block_index == 2 ? 1 : s.block_index;
            const std::int64_t before =
                k < s.block_schedule.size() ? 2 - std::int64_t{s.block_schedule[k].boundary} : 2;
            show_hint(s, c, 6, 0, sat32(before + s.dist_to_stop_r), false);
            s.signal_enforce = 2;
        }
        return;
    }
    // The overspeed in km/h plus the allowance, in this order.
    const double allowance = static_cast<double>(table(s.tables.limit_allowance_kmh, s)) * kPerKmh;
    // 20 m/s against a limit of 15 is 18 km/h over, and an allowance of 5 km/h raises that to
    // about 23.
    const std::int32_t excess =
        saturate_cast<std::int32_t>((wide(s.speed) - (wide(s.signal_limit) - allowance)) * 3.6);
    // A table value of -1 means the excess itself is charged, up to the cap: 23 with a cap of 15
    // costs 15. Otherwise the value is a minimum, so 10 with an excess of 23 costs 23.
    const std::int32_t fixed = table(s.tables.signal_overspeed_seconds, s);
    const std::int32_t seconds =
        fixed == -1 ? std::min(excess, table(s.tables.signal_overspeed_cap_seconds, s))
                    : std::max(fixed, excess);
    penalty(s, c, TimeReason::Overspeed, seconds);
    add_stat(s, 5, 5);
    s.signal_enforce = 3;
    // Starts the ATS sequence, which runs later in the same tick and moves the state on from 1.
    s.ats_state = 1;
}

// Block indices count down towards the stop, and at most one boundary is crossed per tick. The
// crossing shows the signal ahead and, if it is accepted, prepares its speed limit.
void advance_blocks(RulesState& s, StepContext& c) {
    const std::uint64_t k = s.block_index;
    if (k == 0) return;
    if (!(wide(s.dist_to_stop) < static_cast<double>(block_at(s, k).boundary))) return;
    // The crossing is used up before the checks below, so a signal suppressed past the stop or
    // during an obstacle stop does not appear later.
    s.block_index = k - 1;
    if (s.dist_to_stop <= 0 || s.obstacle_state > 0) return;

    // Block 2 neither counts as a restricted signal nor changes the aspect; the one from the block
    // before stays in force.
    if (k != 2) {
        if ((s.signal_enforce == 1 || s.signal_enforce == 2) && s.aspect > 0) {
            // The main signal behind a repeater (offset 0) was counted at the repeater.
            if (s.repeater_offset != 0) s.restricted_left = wrapping_sub(s.restricted_left, 1);
            if (s.restricted_left < 1) {
                // This comes before the aspect is read below, so the signal at this very crossing
                // already shows the cleared 0.
                for (SignalBlock& b : s.block_schedule) b.aspect = 0;
                s.signal_limit = kNoLimit;
                s.signal_enforce = 0;
                s.signal_enforce_odo = 0;
            }
        }
        s.aspect = block_at(s, k).aspect;
    }
    const std::int32_t display = block_display(s, k);

    // The offset has three uses: positive for a repeater due, 0 for its main signal still to come,
    // and -1 for none. With a boundary at 600 and an offset of 100, the repeater shows at 600, the
    // block index is put back, and the main signal follows at 500.
    if (s.repeater_offset > 0) {
        if (s.ats_state < 4) {
            const std::int32_t offset = s.repeater_offset;
            show_signal(s, c, s.aspect, 3, 0, offset, s.signal_display, false);
            s.repeater_offset = 0;
            // The main signal is met that much later.
            s.block_index = k;
            SignalBlock& b = block_at(s, k);
            b.boundary = sat32(std::int64_t{b.boundary} - offset);
            b.notice = sat32(std::int64_t{b.notice} - offset);
        }
        s.ats_chime_start = -1;
        return;
    }
    if (k != 2 && s.ats_state < 4) {
        const std::int32_t notice = block_at(s, k).notice;
        if (show_signal(s, c, s.aspect, display, 0, notice, s.signal_display, false)) {
            // Enforcement waits until the odometer passes the notice distance, so the old signal's
            // state is dropped first.
            s.signal_enforce = 0;
            if (s.aspect > 0) {
                // The aspect indexes the speed table, so it is held within 0 to 4.
                const auto a = static_cast<std::size_t>(std::clamp<std::int32_t>(s.aspect, 0, 4));
                s.signal_limit = static_cast<float>(wide(s.aspect_kmh[a]) * kPerKmh);
                s.signal_enforce_odo = odometer_plus(s.odometer, notice);
            } else {
                s.signal_limit = kNoLimit;
            }
            s.ats_chime_start = -1;
        }
    }
    s.repeater_offset = -1;
}

// Ends the rain on time and moves the approach state from 1 towards 4. The tests stand in
// sequence, so one tick can pass through several states.
void update_approach(RulesState& s, StepContext&) {
    if (s.weather_level > 0) {
        s.weather_ticks = wrapping_add(s.weather_ticks, std::int16_t{1});
        if (static_cast<std::int64_t>(s.tables.rain_ticks[s.stage]) <= s.weather_ticks)
            s.weather_on = 0;
    }
    // With the home signal at 150 the mark is 140 m. near_stop keeps this to one firing until a
    // timing point resets it.
    const std::int64_t near = std::int64_t{next_row_value(s, kRowHome, -1)} - 10;
    if (!s.near_stop && wide(s.dist_to_stop) <= static_cast<double>(near)) {
        s.near_stop = true;
        if (s.target_stops) s.last_aspect = 4;
    }
    // With an approach distance of 300 m, state 1 begins below 300 and state 3 below 240. State 4
    // needs more than 20 m of overrun at a station that is not the final one.
    const double inner = 0.8 * static_cast<double>(next_row_value(s, kRowApproach, -1));
    if (s.approach_state == 1) s.approach_state = 2;
    if (s.approach_state == 2 && wide(s.dist_to_stop) < inner) s.approach_state = 3;
    if (s.approach_state == 3 && s.dist_to_stop < -20.0f && !s.final_station) s.approach_state = 4;
}

// timed_hold derives `elapsed` from its countdown: it is 0 on the first held tick and 1 on the
// next, which plays sample 0. The scene runs for `length` ticks and the few after it restore the
// drive.
void step_obstacle_scene(RulesState& s, StepContext& c, std::int32_t length,
                         std::int32_t elapsed) {
    const bool running = elapsed >= 1 && elapsed <= length;
    if (running) {
        const std::uint32_t sample = static_cast<std::uint32_t>(elapsed - 1);
        s.scene = ScenePlay{true, sample, static_cast<std::uint32_t>(length)};
        // The record is built once, on the first sample, and is stepped on that same tick as well.
        if (sample == 0 && s.obstacle_result) {
            ObstacleSceneStart start =
                ObstacleSceneRecord::make(s.stop_replay.samples, *s.obstacle_result);
            s.scene_record = std::move(start.record);
            c.events.push_back(DriveEvent::ObstacleScene{ObstacleSceneStep::started(
                s.obstacle_result->outcome, s.obstacle_result->samples)});
            for (const SoundRequest& r : start.requests)
                c.events.push_back(DriveEvent::ObstacleSound{r});
        }
        if (s.scene_record) {
            const ObstacleSceneStepResult step = s.scene_record->step();
            for (const SoundRequest& r : step.requests)
                c.events.push_back(DriveEvent::ObstacleSound{r});
            if (step.done) {
                s.scene_ended = true;
                c.events.push_back(DriveEvent::ObstacleScene{ObstacleSceneStep::ended()});
            }
        }
        // A negative sample count (a ring that never came within 70 m) matches no sample.
        if (s.obstacle_result && std::int64_t{sample} == s.obstacle_result->samples) {
            // The outcome is booked at the sample where the recorded stop ends. The seconds go
            // into deferred_time and are not added to the clock here.
            if (s.obstacle_result->outcome == ObstacleOutcome::StoppedShort) {
                s.deferred_time = DeferredTime{static_cast<std::uint8_t>(TimeReason::Horn),
                                               table(s.tables.obstacle_clear_seconds, s)};
            } else {
                add_stat(s, 9, 50);
                c.events.push_back(DriveEvent::ObstacleScene{ObstacleSceneStep::hit_shown()});
                s.deferred_time =
                    DeferredTime{static_cast<std::uint8_t>(TimeReason::StoppedInDeadSection),
                                 table(s.tables.obstacle_hit_seconds, s)};
            }
        }
    } else {
        // Reached both before the first sample and after the last, so no record outlives its
        // scene.
        s.scene.running = false;
        s.scene_record.reset();
    }
    const std::int64_t after = std::int64_t{elapsed} - length;
    if (after == 2) {
        // Falls while the hold timer is at 33, before the hold shows its proceed signal at 31.
        // Disarming the obstacle keeps course event 8 from starting another.
        s.ats_state = 0;
        s.ats_chime_start = -1;
        s.obstacle_armed = false;
    } else if (after == 3) {
        s.wet_rails = true;
    }
}

void coasting_bonus(RulesState& s, StepContext& c, std::int32_t seconds) {
    bonus(s, c, TimeReason::Coasting, seconds);
}

// State 0 is what a kind 4 notice requires, so a new limit can be announced afterwards.
void end_speed_limit(RulesState& s, StepContext& c) {
    s.speed_limit = kNoLimit;
    s.limit_state = 0;
    c.events.push_back(DriveEvent::SpeedLimitEnd{});
}

}  // namespace vantrel::engine::rules
