// The rules step before physics: the clock, the timetable, the course and limit events, the
// signal blocks and the ATS while driving; the judgement of stops, the timed holds, the
// station evaluation and the end-of-stage coupling.
//
// Integer sums and differences that mix table values with distances and clocks are formed in
// 64 bits and saturated where they are stored, so extreme inputs never overflow; within the
// 32-bit range the results are the game's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "rules_steps.hpp"
#include "rules_substeps.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/engine/coupling.hpp"

namespace vantrel::engine {

namespace {

using rules::StepContext;
using rules::checked_at;

constexpr std::uint8_t kNoStep = 255;
constexpr std::int32_t kForced = 256;  // the forced bit of a signal aspect

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool station_is(const RulesState& s, std::uint64_t stage, std::uint64_t station) {
    return s.stage == stage && s.station_index == station;
}

std::int16_t table(const RulesState& s, const StageDifficultyTable RuleTables::*member) {
    return (s.tables.*member).at(s.stage, s.difficulty);
}

// The display of a proceed signal shown on resuming: by the block the train is in.
std::int32_t resume_display(std::uint64_t block_index) {
    if (block_index == 0) return 2;
    return block_index < 3 ? 1 : 0;
}

class Step {
public:
    Step(RulesState& s, StepContext& c, RulesTickOutput& out) : s_(s), c_(c), out_(out) {}

    void run();

private:
    // Ends the step when a sub-step asked for a resume tick.
    bool resume_pending() {
        if (s_.resume_step == kNoStep) return false;
        out_.step_code = s_.resume_step;
        return true;
    }

    void before_departure();
    void drive(int first_step);
    void limit_events();
    void emergency_brake();
    void ats();
    bool weather();
    void stop_handling();
    void red_stop_hold(std::int32_t d, bool scenario_set, std::int16_t ats_before);
    void standing_elsewhere();
    void timed_hold();
    void apply_arrival();
    void proceed_after_red_stop(std::int32_t d);
    void station_wait();
    void evaluation();
    void coupling();

    RulesState& s_;
    StepContext& c_;
    RulesTickOutput& out_;
};

void Step::run() {
    if (s_.rain_heavy) {
        s_.rain_heavy = false;
        s_.wet_rails = true;
    }
    const std::uint8_t resume = s_.resume_step;
    s_.resume_step = kNoStep;
    if (resume != kNoStep) {
        // The queues advance with this tick's odometer.
        rules::store_inputs(s_, c_.input);
        rules::advance_queues(s_);
        out_.resumed = resume;
        if (resume == 0) {
            // The leg that the passed timing point began is laid out now, then the approach
            // entry and the rounding that update_timetable would have made after it.
            s_.dist_to_stop = c_.input.dist_to_stop;
            s_.begin_leg();
            rules::approach_entry(s_);
            drive(2);
        } else if (resume == 1) {
            // The rain record that interrupted the course events is passed now.
            s_.course_cursor += 1;
            rules::check_horn(s_, c_);
            drive(3);
        } else {
            rules::update_approach(s_, c_);
            drive(11);
        }
        return;
    }

    if (s_.leg_pending && s_.phase < 2) s_.begin_leg();
    if (s_.phase == 0 && s_.dep_done) {
        s_.ats_state = 0;
        s_.ats_chime_start = -1;
        s_.phase = 1;
    }
    rules::store_inputs(s_, c_.input);
    rules::advance_queues(s_);
    if (s_.signal_hide) {
        s_.signal_hide = false;
        c_.events.emplace_back(DriveEvent::SignalHidden{});
    }
    switch (s_.phase) {
    case 0: before_departure(); break;
    case 1: drive(1); break;
    case 2: timed_hold(); break;
    case 3: station_wait(); break;
    case 4: evaluation(); break;
    case 5: coupling(); break;
    default: break;  // 6 arrived, 7 game over, 8 cleared: the drive's commands move on
    }
}

void Step::before_departure() {
    s_.stage_clock = wrapping_add(s_.stage_clock, std::int32_t{1});
    // A false start was seen after physics; it is paid here, once.
    if (s_.ats_state == 1) {
        s_.ats_state = 2;
        rules::penalty(s_, c_, TimeReason::FalseStart, table(s_, &RuleTables::false_start_seconds));
    }
}

// The driving step from `first_step` on; a resume tick starts in the middle. Its parts are
// numbered as a resume addresses them: 1 the timetable, 2 the approach samples and course
// events, 3 to 10 limits, blocks, brake, ATS, weather and approach, 11 on the clock and the
// stop.
void Step::drive(int first_step) {
    if (first_step <= 1) {
        rules::update_timetable(s_, c_, c_.input.dist_to_stop, c_.input.dist_after);
        if (resume_pending()) return;
    }
    if (first_step <= 2) {
        rules::sample_approach(s_, c_);
        rules::run_course_events(s_, c_);
        if (resume_pending()) return;
    }
    if (first_step <= 3) {
        limit_events();
        rules::check_limits(s_, c_);
        rules::advance_blocks(s_, c_);
        emergency_brake();
        if (s_.comfort_ticks <= 199) s_.comfort_ticks += 1;
        if ((s_.obstacle_state & 0xF) == 1) {
            // The signal sprite goes dark while the train stops for the obstacle.
            if (s_.signal_queue.last && *s_.signal_queue.last < s_.signal_queue.entries.size()) {
                s_.signal_queue.entries[static_cast<std::size_t>(*s_.signal_queue.last)].active = 0;
                c_.events.emplace_back(DriveEvent::SignalHidden{});
            }
            s_.obstacle_state = wrapping_add(s_.obstacle_state, std::int16_t{1});
        }
        ats();
        if (weather()) return;
        rules::update_approach(s_, c_);
        if (resume_pending()) return;
    }
    // Step 11 on: the clock stands still during an obstacle stop, but the skew is still added
    // whenever the clock sits on the second's tick 2.
    if (s_.obstacle_state == 0) s_.stage_clock = wrapping_add(s_.stage_clock, std::int32_t{1});
    if (s_.stage_clock % 30 == 2) s_.stage_clock = wrapping_add(s_.stage_clock, s_.clock_skew);
    if (s_.remaining_time < 1) {
        s_.phase = 7;
        c_.events.emplace_back(DriveEvent::GameOver{});
        return;
    }
    if (std::fabs(static_cast<double>(s_.speed)) > 0.0001) {
        s_.stopped_ticks = 0;
        return;
    }
    stop_handling();
}

// At most one speed-limit record per tick; a record of another station, or not yet
// triggered, holds the list.
void Step::limit_events() {
    if (s_.limit_cursor >= s_.limit_events.size()) return;
    const StageEvent& rec = s_.limit_events[static_cast<std::size_t>(s_.limit_cursor)];
    std::int64_t trigger = rec[1];
    std::int64_t notice = rec[4];
    std::int64_t offset = rec[5];
    if (offset == -1) {
        offset = 0;
    } else if (offset == 0) {
        offset = table(s_, &RuleTables::limit_notice_offset_m);
        trigger += offset;
        notice += offset;
    }
    if (trigger < s_.dist_to_stop_r) return;
    if (rec[0] < 0 || static_cast<std::uint64_t>(rec[0]) != s_.station_index) return;
    const std::int16_t kind = rec[2];
    const std::int32_t value = rec[3];
    if (kind == 4 || kind == 5) {
        if (value < 20 || value > 129) return;  // held at the cursor
        rules::apply_speed_limit(s_, c_, kind, value, clamp_i32(notice), clamp_i32(offset));
    } else if (kind == 6) {
        rules::end_speed_limit(s_, c_);
    }
    s_.limit_cursor += 1;
}

void Step::emergency_brake() {
    const std::int32_t eb = table(s_, &RuleTables::eb_seconds);
    // A long application at speed costs once; every fourth application costs on its first
    // tick instead.
    if (s_.eb_ticks == 40 && s_.eb_ticks_approach <= 19 && s_.ats_state == 0 &&
        s_.obstacle_state == 0 && s_.speed >= 4.0f && s_.eb_count % 4 != 0) {
        rules::penalty(s_, c_, TimeReason::EmergencyBrake, eb);
        rules::add_stat(s_, 4, 6);
    }
    if (s_.eb_ticks == 1 && s_.eb_count % 4 == 0) {
        rules::penalty(s_, c_, TimeReason::EmergencyBrake, eb);
        rules::add_stat(s_, 4, 6);
    }
}

void Step::ats() {
    s_.ats_ticks = s_.ats_state > 0 ? wrapping_add(s_.ats_ticks, std::int32_t{1}) : 0;
    if (s_.ats_state == 2) {
        if (s_.ats_ticks >= 90) {
            s_.ats_state = 4;
            c_.events.emplace_back(DriveEvent::AtsEmergency{});
        } else if (s_.brake_notch > 0 && c_.input.ats_confirm) {
            s_.ats_chime_start = s_.stage_clock;
            s_.ats_state = 0;
            c_.events.emplace_back(DriveEvent::AtsAcknowledged{});
        }
        return;
    }
    if (s_.ats_state != 1) return;
    c_.events.emplace_back(DriveEvent::AtsBell{});
    s_.ats_chime_start = -1;
    if (s_.dist_to_stop < 0) {
        rules::add_stat(s_, 6, 10);
        s_.ats_state = 4;
        c_.events.emplace_back(DriveEvent::AtsEmergency{});
        return;
    }
    if (s_.ats_state <= 1) {
        // Single precision, so a speed 0.3 m/s above the limit still counts as slowed down.
        if (s_.speed <= s_.signal_limit + 0.3f) {
            s_.hint_timers.hide_last();
            c_.events.emplace_back(DriveEvent::HintHidden{});
        } else {
            rules::show_hint(s_, c_, 5, 90, 0, false);
        }
    }
    rules::add_stat(s_, 7, 2 * s_.aspect);
    if (s_.aspect == 4) {
        s_.ats_state = 4;
        c_.events.emplace_back(DriveEvent::AtsEmergency{});
    } else {
        s_.ats_state = 2;
    }
}

// True when the end of the rain interrupts the step for a resume tick.
bool Step::weather() {
    if (s_.weather_on != 0) {
        if (s_.weather_level >= 1 && s_.weather_level <= 253) s_.weather_level += 1;
        if (s_.weather_level > 199) s_.wet_rails = true;
        if (c_.input.tunnel_ahead) s_.wet_rails = false;
        return false;
    }
    if (s_.weather_level <= 0) return false;
    s_.weather_level -= 1;
    if (s_.weather_level != 1) return false;
    s_.weather_level = -1;  // no more rain this stage
    if (s_.scene_kind <= 6 && !s_.demo) {
        s_.resume_step = 2;
        out_.step_code = 2;
        return true;
    }
    return false;
}

void Step::stop_handling() {
    const std::int32_t d = s_.dist_to_stop_r;
    const bool in_window = table(s_, &RuleTables::stop_tolerance_m) >= d;

    if (s_.obstacle_state > 0) {
        const ObstacleResult result = s_.stop_replay.summarise();
        s_.obstacle_result = result;
        const std::int64_t length = std::max<std::int64_t>(std::int64_t{result.samples} + 122, 1);
        s_.scene_length = clamp_i32(length);
        s_.obstacle_state = 0;
        s_.stopped_ticks = 0;
        s_.eb_ticks = 0;
        s_.phase = 2;
        s_.sub_phase = 1;
        s_.hold_timer = clamp_i32(length + 35);
        return;
    }

    if ((s_.ats_state > 3 || s_.aspect == 4) && !(in_window && s_.target_stops)) {
        const std::int16_t ats_before = s_.ats_state;
        for (SignalBlock& b : s_.block_schedule) b.aspect = 0;
        s_.aspect = 0;
        s_.signal_limit = kNoLimit;
        s_.signal_enforce = 0;
        s_.signal_enforce_odo = 0;
        s_.ats_state = 0;
        s_.ats_chime_start = -1;
        out_.signals_reset = true;
        c_.stop_now = true;
        s_.speed = 0;
        c_.events.emplace_back(DriveEvent::SignalsReset{});
        const bool scenario_set = s_.scenario.flag != 0;
        s_.scenario.flag = 0;
        red_stop_hold(d, scenario_set, ats_before);
        return;
    }

    if (in_window && s_.target_stops) {
        if (s_.forced_stop) {
            if (s_.final_station) {
                c_.events.emplace_back(DriveEvent::Time{TimeReason::ForcedStop, 0});
            } else {
                rules::penalty(s_, c_, TimeReason::ForcedStop, 20);
            }
            s_.phase = 2;
            s_.sub_phase = 2;
            s_.hold_timer = 80;
        } else {
            s_.phase = 3;
            s_.sub_phase = 2;
            s_.hold_timer = 0;
            if (s_.pending_time == 0) {
                s_.phase = 4;
                s_.sub_phase = 1;
            }
        }
        return;
    }

    standing_elsewhere();
}

// The hold after a stop at a red signal; an armed scenario also sends a train past.
void Step::red_stop_hold(std::int32_t d, bool scenario_set, std::int16_t ats_before) {
    std::int32_t hold = 70;
    if (scenario_set && ats_before == 0) {
        const std::int64_t e = std::int64_t{d} - s_.scenario.offset;
        struct Record {
            std::int32_t speed;
            std::int32_t value;
            std::uint8_t code;
        };
        std::optional<Record> record;
        if (e < 1 || e > 30) {
            hold = 100;
        } else if (s_.scenario.kind == 1) {
            if (e >= 17 && e <= 22) {
                hold = 340;
                record = Record{120, -1, 1};
            } else {
                hold = 240;
                record = Record{100, 15, 2};
            }
        } else if (s_.scenario.kind == 56) {
            hold = 400;
            record = Record{160, 66, 0};
        } else {
            hold = 400;
            record = Record{80, -1, 0};
        }
        if (record) {
            s_.signal_record.speed = record->speed;
            s_.signal_record.value = record->value;
            s_.signal_record.kind = s_.scenario.kind;
            s_.signal_record.delay = 30;
            s_.signal_record.code = record->code;
        }
    }
    s_.phase = 2;
    s_.sub_phase = 0;
    s_.hold_timer = hold;
}

void Step::standing_elsewhere() {
    s_.stopped_ticks = wrapping_add(s_.stopped_ticks, std::int32_t{1});
    const std::int32_t n = s_.stopped_ticks;
    if (s_.no_power_state == 1) {
        s_.no_power_state = 0;
        rules::penalty(s_, c_, TimeReason::StoppedInDeadSection, 10);
        if (s_.ats_state <= 1) rules::show_hint(s_, c_, 18, 0, 5, false);
    }
    const bool approach = s_.approach_state > 0;
    if (n == 50 && !approach && s_.ats_state <= 1) rules::show_hint(s_, c_, 19, 0, 1, false);

    const TimeReason alt = station_is(s_, 1, 24) ? TimeReason::StoppedBetweenStationsAlt
                                                 : TimeReason::StoppedBetweenStations;
    const std::int32_t p = table(s_, &RuleTables::stopped_seconds);
    if (approach) {
        // Warnings every 50 ticks from 30 on, alternating their reason; real penalties from
        // 401 on.
        if (n < 30 || (n - 30) % 50 != 0) return;
        if (n < 401) {
            const bool odd_occasion = ((n - 30) / 50) % 2 == 0;
            c_.events.emplace_back(DriveEvent::Time{
                odd_occasion ? TimeReason::StoppedBetweenStationsAlt : alt, 0});
        } else {
            rules::penalty(s_, c_, alt, p);
        }
    } else {
        if (n < 150 || n % 50 != 0) return;
        rules::penalty(s_, c_, alt, n < 601 ? 0 : p);
    }
}

void Step::apply_arrival() {
    if (s_.arrival_record.final_flag == 2) return;
    s_.final_station = s_.arrival_record.final_flag != 0;
    s_.branch_request = s_.arrival_record.branch_request != 0;
    s_.grade = s_.arrival_record.grade;
    s_.arrival_record = ArrivalRecord{};
}

void Step::timed_hold() {
    if (s_.coupling_exit.kind == 0 || s_.coupling_exit.kind == 1) {
        s_.final_station = s_.coupling_exit.final_flag != 0;
        if (s_.coupling_exit.kind == 1) {
            s_.run_word = {1, static_cast<std::uint32_t>(s_.coupling_exit.bonus_word)};
            s_.train_request = s_.coupling_exit.train_type;
        }
        s_.coupling_exit.kind = 2;
    }
    if (std::int64_t{s_.hold_timer} <= std::int64_t{s_.arrival_record.delay} + 1) apply_arrival();
    const std::int32_t d = s_.dist_to_stop_r;
    if (s_.hold_timer == 11 && s_.sub_phase == 0) proceed_after_red_stop(d);

    if (s_.sub_phase == 1) {
        if (s_.obstacle_result) {
            const std::int64_t elapsed =
                std::int64_t{s_.scene_length} - s_.hold_timer + 35;
            rules::step_obstacle_scene(s_, c_, s_.scene_length, clamp_i32(elapsed));
        }
        if (s_.hold_timer == 1) {
            s_.phase = 1;
            return;
        }
        if (s_.hold_timer == 31) {
            rules::show_signal(s_, c_, 0, 0, 0, 5, s_.signal_display, false);
        }
    }
    const bool held = s_.sub_phase == 1 || (s_.sub_phase >= 2 && s_.sub_phase <= 4) ||
                      (s_.sub_phase == 0 && s_.hold_timer > 11);
    if (held) {
        s_.speed = 0;
        c_.stop_now = true;
    }

    if (s_.hold_timer > 1) s_.hold_timer -= 1;
    if (s_.hold_timer > 1) return;
    // A record without a delay would wait for a timer of 1, which the hold never shows: the
    // hold ends on the tick that counts down to 1. It is applied as the hold ends, so that a
    // leg that goes on (a branch, a stage that continues) is not taken for the final one.
    apply_arrival();
    switch (s_.sub_phase) {
    case 0:
        if (s_.no_power_state == 1) s_.no_power_state = 0;
        s_.phase = 1;
        break;
    case 1:
        s_.phase = 1;
        break;
    case 2:
        s_.stop_error_sum += 20.0f;
        if (s_.pending_time == 0) {
            s_.phase = 4;
            s_.sub_phase = 1;
        } else {
            s_.phase = 3;
        }
        break;
    case 3:
        s_.phase = 6;
        break;
    case 4:
        s_.coupling = CouplingState{};
        s_.coupling_saved_dist = s_.dist_to_stop;
        s_.coupling_saved_dist_r = s_.dist_to_stop_r;
        c_.events.emplace_back(DriveEvent::CouplingStarted{});
        s_.phase = 5;
        break;
    default:
        break;
    }
}

// The signal ahead clears shortly before the hold after a red stop ends.
void Step::proceed_after_red_stop(std::int32_t d) {
    const std::vector<SignalBlock>& blocks = s_.block_schedule;
    const std::int16_t variant = s_.signal_display;
    if (s_.repeater_offset == 0) {
        const std::int64_t distance =
            blocks.empty() ? 1000 + std::int64_t{d} : std::int64_t{d} + 1 - blocks[0].boundary;
        rules::show_signal(s_, c_, kForced, 3, 0, clamp_i32(distance), variant,
                           false);
        return;
    }
    const std::uint64_t count = blocks.size();
    const std::int64_t reach =
        s_.block_index + 1 < count ? blocks[static_cast<std::size_t>(s_.block_index + 1)].notice : 0;
    if (count > 0) {
        const std::uint64_t from = std::min<std::uint64_t>(s_.block_initial, count - 1);
        for (std::uint64_t j = from; j >= 1; --j) {
            const SignalBlock& b = blocks[static_cast<std::size_t>(j == 2 ? 1 : j)];
            if (b.boundary == -999) break;
            const std::int64_t ahead = std::int64_t{b.boundary} - d;
            if (ahead > 0 && ahead < reach) {
                const std::int64_t distance = std::int64_t{b.notice} + d - b.boundary;
                rules::show_signal(s_, c_, kForced, resume_display(s_.block_index), 0,
                                   clamp_i32(distance), variant, false);
                return;
            }
        }
    }
    // Nothing ahead within reach: past the home signal the train is in the last block.
    if (count > 2 && static_cast<double>(s_.dist_to_stop) < static_cast<double>(blocks[2].boundary)) {
        s_.block_index = 0;
    }
    rules::show_signal(s_, c_, kForced, resume_display(s_.block_index), 60, 0,
                       variant, false);
    if (s_.target_stops && s_.approach_state > 0) s_.excuse = 1;
}

void Step::station_wait() {
    s_.speed = 0;
    c_.stop_now = true;
    if (s_.pending_time == 0) {
        s_.phase = 4;
        s_.sub_phase = 1;
    }
}

void Step::evaluation() {
    s_.speed = 0;
    c_.stop_now = true;
    if (s_.sub_phase == 1) {
        s_.stop_error_sum += std::fabs(s_.dist_to_stop);
        s_.stop_count = wrapping_add(s_.stop_count, std::int32_t{1});
        if (s_.ats_state > 0) s_.ats_state = 0;
        s_.sub_phase = 2;
        return;
    }
    if (s_.sub_phase != 2) return;

    const std::int32_t d = s_.dist_to_stop_r;
    const std::int64_t lateness = std::int64_t{s_.stage_clock / 30} - s_.sched_arrival / 30;
    const std::int32_t late = clamp_i32(lateness);
    s_.last_lateness = late;
    rules::add_stat(s_, 1, clamp_i32(lateness < 0 ? -lateness : lateness));
    if (s_.stage_clock < s_.sched_arrival && d >= -19) {
        s_.early_acc = clamp_i32(std::int64_t{s_.early_acc} + s_.sched_arrival - s_.stage_clock);
    } else {
        s_.early_acc = 0;
    }

    const auto clean = [&] {
        return d == 0 && s_.eb_ticks_approach == 0 && s_.eb_ticks == 0 && s_.repower == s_.excuse;
    };
    std::uint8_t mark = 0;
    std::int32_t hold = 30;
    if (clean()) {
        if (std::abs(lateness) > 2) {
            rules::bonus(s_, c_, TimeReason::CleanStop, table(s_, &RuleTables::clean_stop_seconds));
            mark = 1;
        } else {
            const std::int64_t b =
                std::int64_t{table(s_, &RuleTables::on_time_stop_seconds)} + s_.stop_streak;
            rules::bonus(s_, c_, TimeReason::OnTimeStop, clamp_i32(b));
            mark = 2;
            s_.stop_streak = wrapping_add(s_.stop_streak, std::int32_t{1});
        }
        hold = 100;
    } else {
        s_.stop_streak = 0;
    }
    checked_at(s_.stop_results, s_.station_index, "stop_results") = mark;

    if (checked_at(s_.tables.stage_kind, s_.stage, "stage_kind") == 1) s_.eb_ticks_approach = 0;
    const bool passed = clean();
    bool final_flag = s_.final_station;
    bool branch = s_.branch_request;
    std::uint8_t grade = s_.grade;
    std::uint8_t next_sub = 3;
    const bool coupling_stage = station_is(s_, 2, 23) ||
                                (s_.stage >= 17 && s_.stage <= 19 && s_.station_index == 15);
    if (coupling_stage) {
        if (!passed || s_.continues > 0) {
            final_flag = true;
            grade = 0;
        } else {
            next_sub = 4;
        }
    } else if (station_is(s_, 1, 7)) {
        if (passed && s_.continues == 0) {
            branch = true;
            final_flag = false;
        }
    } else if (station_is(s_, 10, 7)) {
        std::int32_t sum = 0;
        for (std::size_t i = 0; i < 8 && i < s_.stop_results.size(); ++i) sum += s_.stop_results[i];
        if (sum > 14 || s_.after_bonus) final_flag = false;
    }

    const bool long_hold = next_sub == 3 && final_flag;
    s_.arrival_record = ArrivalRecord{
        .final_flag = static_cast<std::uint8_t>(final_flag ? 1 : 0),
        .branch_request = static_cast<std::uint8_t>(branch ? 1 : 0),
        .grade = grade,
        .delay = long_hold ? 120 : 0,
    };
    checked_at(s_.arrival_log, s_.station_index, "arrival_log") = ArrivalLogEntry{
        s_.stage_clock, saturate_cast<std::int32_t>(static_cast<double>(s_.dist_to_stop) * 100.0)};
    c_.events.emplace_back(DriveEvent::Arrived{s_.station_index + 1, s_.dist_to_stop, late, mark,
                                               s_.forced_stop});
    s_.phase = 2;
    s_.sub_phase = next_sub;
    s_.hold_timer = hold + (long_hold ? 120 : 0);
}

void Step::coupling() {
    CouplingState state = s_.coupling;
    s_.coupling.kind = 255;
    if (state.kind == 255) {
        s_.phase = 6;
        return;
    }
    s_.speed = c_.input.speed;
    if (state.kind == 1) rules::sample_approach(s_, c_);
    const CouplingOutput out = Coupling::step(
        state, CouplingInput{s_.speed, c_.input.dist_to_stop,
                             static_cast<std::uint8_t>(c_.input.horn_pressed ? 1 : 0)});
    for (const CouplingCue& cue : out.cues) c_.events.emplace_back(DriveEvent::Coupling{cue});
    if (out.hint) {
        rules::show_hint(s_, c_, static_cast<std::int16_t>(out.hint->number), out.hint->value, 0, false);
    }
    if (out.points) rules::bonus(s_, c_, TimeReason::Horn, *out.points);
    if (out.stop) {
        s_.speed = 0;
        c_.stop_now = true;
    }
    // From the approach on the rules measure to the coupling point, 40 m beyond the stop.
    const double to_coupling = static_cast<double>(c_.input.dist_to_stop) + 40.0;
    if (state.kind != 0 || state.tick > 89) {
        s_.excuse = 1;
        if (state.kind == 1) {
            s_.dist_to_stop_r = saturate_cast<std::int32_t>(to_coupling);
            s_.dist_to_stop = static_cast<float>(std::max(to_coupling, 0.0));
        }
    }
    s_.coupling = state;
    if (state.kind != 3) return;

    s_.dist_to_stop = s_.coupling_saved_dist;
    s_.dist_to_stop_r = s_.coupling_saved_dist_r;
    s_.arrival_delay = 1;
    std::int32_t hold = 120;
    if (s_.stage == 2 && state.result == static_cast<std::uint8_t>(CouplingResult::Coupled)) {
        const bool high = s_.grade == 2;
        s_.coupling_exit = CouplingExit{.kind = 1,
                                        .bonus_word = high ? 4096 : 4097,
                                        .train_type = high ? 14u : 12u,
                                        .final_flag = 0};
        hold = 30;
    } else {
        s_.coupling_exit = CouplingExit{.kind = 0, .bonus_word = 0, .train_type = 0, .final_flag = 1};
    }
    s_.phase = 2;
    s_.sub_phase = 3;
    s_.hold_timer = hold;
}

}  // namespace

RulesTickOutput RulesState::tick(const RulesInput& input) {
    RulesTickOutput out;
    StepContext c{input, out.events};
    Step(*this, c, out).run();
    out.stop_now = c.stop_now;
    out.force_brake = ats_state >= 4;
    return out;
}

}  // namespace vantrel::engine
