// The rules state of a stage run, leg by leg: building it, laying out a leg's signal blocks
// and its signal plan, moving on after a station result and restarting after a continue.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rules_steps.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

using rules::checked_at;

namespace {

// The fields of a timetable row the rules read, by i32 index (byte offset / 4).
constexpr std::size_t kRowTime = 0;
constexpr std::size_t kRowPosition = 1;
constexpr std::size_t kRowLegStart = 2;
constexpr std::size_t kRowStop = 3;
constexpr std::size_t kRowHome = 5;

// The block schedule never has more entries than this.
constexpr std::int64_t kMaxBlocks = 40;
// A sentinel boundary: below every distance the train can reach.
constexpr std::int32_t kSentinel = -999;
// The fraction of a block spacing (and of the home-signal distance) at which a signal's
// notice starts; single precision, as the game multiplies.
constexpr float kTwoThirds = 0.66666f;

std::int16_t rain_kind_of(std::uint64_t stage) {
    if (stage < 3 || stage > 16) return 5;
    if (stage <= 4) return 4;
    if (stage == 7) return 2;
    if (stage >= 8 && stage <= 11) return 1;
    return 0;
}

// The odometer at a row: its route position less row 0's. The difference is formed in 64 bits
// (the result is a float, so no 32-bit wrap is kept).
float odometer_at(const std::vector<TimetableRow>& rows, std::uint64_t station) {
    const std::int64_t d = std::int64_t{checked_at(rows, station, "timetable")[kRowPosition]} -
                           std::int64_t{checked_at(rows, 0, "timetable")[kRowPosition]};
    return static_cast<float>(d);
}

// A negative index becomes one past every list, so it is refused like any other.
SignalBlock& block_at(std::vector<SignalBlock>& blocks, std::int64_t i) {
    return checked_at(blocks, static_cast<std::uint64_t>(i), "block schedule");
}

// Block geometry is the game's 32-bit arithmetic: formed in 64 bits, kept in the low bits.
std::int32_t wrap32(std::int64_t v) { return wrap_to<std::int32_t>(v); }

// Writes a pattern into blocks `from` down to 1, starting at pattern position `pos`. Block 2
// (the home signal) and blocks past the schedule are skipped without using a position; the
// position stays once a stop (4 or above) is written, so every later block is a stop too, and
// a4 serves every position past the fourth.
void write_pattern(std::vector<SignalBlock>& blocks, std::int64_t from,
                   const AspectPattern& pattern, std::size_t pos) {
    // Starting at the last block is the same as skipping every index past it, and bounds the
    // loop whatever start the plan computed.
    const std::int64_t start = std::min(from, static_cast<std::int64_t>(blocks.size()) - 1);
    for (std::int64_t j = start; j >= 1; --j) {
        if (j == 2) continue;
        const std::uint16_t a = pattern[std::min<std::size_t>(pos, 4)];
        blocks[static_cast<std::size_t>(j)].aspect = wrap_to<std::int16_t>(a);
        if (a < 4) ++pos;
    }
}

// C's remainder (truncated toward zero), in 64 bits; the divisor is never 0 here.
std::int64_t rem(std::int64_t a, std::int64_t b) { return a % b; }

float kmh_to_ms(float kmh) { return static_cast<float>(static_cast<double>(kmh) * kPerKmh); }

}  // namespace

std::expected<RulesState, RulesError> RulesState::make(const RuleTables& tables,
                                                       const Stage& stage_tables,
                                                       std::uint64_t stage,
                                                       std::uint64_t difficulty,
                                                       std::uint64_t station) {
    if (stage >= kRuleStages) return std::unexpected(RulesError(RulesError::BadStage{stage}));
    if (difficulty >= kRuleDifficulties)
        return std::unexpected(RulesError(RulesError::BadDifficulty{difficulty}));
    const auto& rows = stage_tables.timetables[static_cast<std::size_t>(difficulty)];
    const std::uint64_t n_rows = rows.size();
    // station + 1 ≥ rows, without the sum wrapping for the largest station.
    if (n_rows == 0 || station >= n_rows - 1)
        return std::unexpected(RulesError(RulesError::BadStation{station, n_rows}));

    RulesState s;
    s.stage = stage;
    s.difficulty = difficulty;
    s.station_index = station;
    s.tables = tables;
    s.timetable = rows;
    s.course_events = stage_tables.course_events;
    s.limit_events = stage_tables.limit_events;
    s.scene_kind = stage_tables.scene_kind;
    s.rain_kind = rain_kind_of(stage);

    s.stop_replay = StopReplay{};
    s.stop_results.assign(static_cast<std::size_t>(n_rows), 0);
    s.arrival_log.assign(static_cast<std::size_t>(n_rows), ArrivalLogEntry{});

    s.dep_offset = rules::departure_offset(stage, station);
    rules::place_cursors(s);

    s.stage_clock = wrapping_add(rows[station][kRowTime], std::int32_t{690});
    s.sched_arrival = rows[station + 1][kRowTime];
    s.remaining_time = tables.start_seconds.at(stage, difficulty);
    s.shown_remaining = s.remaining_time;
    s.odometer = odometer_at(rows, station);

    if (tables.rain_from_station[stage] == 0) {
        s.weather_on = 1;
        s.weather_level = 1;
    }
    s.final_station = station + 2 >= n_rows;
    return s;
}

namespace {

// The restriction a signal plan chose: how many restrictive blocks, which pattern, and the
// block at which it begins.
struct Plan {
    std::int32_t level = 0;
    std::size_t pattern = 0;
    std::int64_t start = 0;  // Q
};

// The leg's geometry the plan needs.
struct LegShape {
    std::int64_t m = 0;      // blocks between the leg start and the home signal
    std::int64_t first = 0;  // G, the block the train starts in
    std::int64_t count = 0;
    bool from_stop = false;  // the leg starts at a stop, not a timing point
};

// A station scenario decides the plan: true when it ended the plan.
bool apply_scenario(RulesState& s, const LegShape& leg) {
    const auto& list = s.tables.station_scenarios;
    const auto match = std::find_if(list.begin(), list.end(), [&](const StationScenario& r) {
        return r.stage >= 0 && static_cast<std::uint64_t>(r.stage) == s.stage &&
               r.station >= 0 && static_cast<std::uint64_t>(r.station) == s.station_index;
    });
    if (match == list.end()) return false;
    if (match->kind == 1) {
        if (!s.obstacle_used) s.obstacle_armed = true;
    } else if (match->kind == 0) {
        s.scenario = Scenario{1, match->variant, match->offset};
        if (match->blocks < leg.first)
            write_pattern(s.block_schedule, leg.first - match->blocks,
                          s.tables.aspect_patterns[s.stage == 4 ? 9 : 8], 0);
        s.restricted_left = s.stage == 4 ? 3 : 2;
        if (s.stage == 6 && s.station_index == 11 && leg.count > 6)
            s.block_schedule[6] = SignalBlock{1510, 170, 0};
    } else {
        return false;  // another kind ends the search; the ordinary plan follows
    }
    s.early_acc = 0;
    return true;
}

// Running early makes the leg's signals restrictive. Every threshold counts as reached when
// equal.
void signal_plan(RulesState& s, const LegShape& leg) {
    const auto sd = [&](const StageDifficultyTable& t) {
        return std::int64_t{t.at(s.stage, s.difficulty)};
    };
    const std::int64_t M = s.early_acc;
    if (M < sd(s.tables.plan_early_min)) return;
    if (M >= sd(s.tables.plan_scenario) && apply_scenario(s, leg)) return;

    const bool heavy = M >= sd(s.tables.plan_heavy);
    const std::int64_t m1 = std::max<std::int64_t>(leg.m, 1);
    const std::int64_t c = s.stage_clock;
    const std::int64_t G = leg.first;
    Plan p;
    if (leg.from_stop) {
        if (heavy) {
            p = {3, 6, rem(c, m1) + 4};
        } else if (M >= sd(s.tables.plan_stop_heavy)) {
            p = {2, 5, G + 1};
        } else if (M >= sd(s.tables.plan_stop_medium)) {
            p = {2, 3, G + 1};
        } else if (M < sd(s.tables.plan_stop_light)) {
            p = {1, 0, m1 > 1 ? rem(c, m1 - 1) + 4 : G};
        } else {
            p = {1, 1, G + 1};
        }
    } else if (heavy) {
        p = {3, 6, m1 < 4 ? G : rem(c, m1 - 3) + 6};
    } else if (M < sd(s.tables.plan_pass_medium)) {
        const bool light = M < sd(s.tables.plan_scenario);
        const std::int64_t q0 = light ? 1 : 2;
        p = {static_cast<std::int32_t>(q0), light ? std::size_t{0} : std::size_t{2},
             q0 < m1 ? q0 + rem(c, m1 - q0) + 3 : G};
    } else {
        p = {2, 4, m1 > 2 ? rem(c, m1 - 2) + 5 : G};
    }

    s.restricted_left = p.level;
    const AspectPattern& pattern = s.tables.aspect_patterns[p.pattern];
    if (G < p.start) {
        // The restriction begins behind the train: it runs under a0 from the start.
        s.aspect = wrap_to<std::int16_t>(pattern[0]);
        s.signal_enforce = 0;
        s.signal_enforce_odo = saturate_cast<std::int32_t>(s.odometer + 10.0f);
        s.signal_limit = kmh_to_ms(s.aspect_kmh[static_cast<std::size_t>(
            std::clamp<std::int32_t>(pattern[0], 0, 4))]);
        write_pattern(s.block_schedule, p.start - 1, pattern, 1);
    } else if (p.start > 0) {
        write_pattern(s.block_schedule, p.start, pattern, 0);
    }
}

}  // namespace

void RulesState::begin_leg() {
    leg_pending = false;
    band_done = false;

    const auto sd = [&](const StageDifficultyTable& t) { return t.at(stage, difficulty); };
    const float allowance = static_cast<float>(sd(tables.limit_allowance_kmh));
    aspect_kmh = {300.0f, tables.aspect_limits_kmh[0] + allowance,
                  tables.aspect_limits_kmh[1] + allowance, tables.aspect_limits_kmh[2] + allowance,
                  0.0f};

    const TimetableRow& r = checked_at(timetable, station_index, "timetable");
    const bool has_next = station_index + 1 < timetable.size();
    const std::int32_t next_stop = has_next ? timetable[station_index + 1][kRowStop] : -1;
    const std::int64_t h = has_next ? timetable[station_index + 1][kRowHome] : -1;
    if (r[kRowStop] != 0) {
        speed_limit = kNoLimit;
        limit_state = 0;
    }

    const std::int64_t spacing = std::max<std::int64_t>(tables.block_spacing[stage], 1);
    const std::int64_t g = r[kRowLegStart];
    // Formed in 64 bits: a 32-bit difference of two extreme distances would wrap and turn a
    // long leg into one of no blocks. Equal to the game's wherever it does not overflow.
    const std::int64_t m = (g - h) / spacing;
    const std::int64_t mraw = std::max<std::int64_t>(m, 0);
    const std::int64_t w =
        saturate_cast<std::int32_t>(static_cast<float>(spacing) * kTwoThirds);

    std::int64_t count = mraw + 4;
    if (count < 6) count = 5;
    count = std::min(count, kMaxBlocks);
    block_schedule.assign(static_cast<std::size_t>(count), SignalBlock{});

    std::int64_t g_prime = g;
    if (m >= 2) {
        const std::int64_t k = std::min(count - 2, mraw + 2);
        if (k >= 4) {
            for (std::int64_t j = k; j >= 4; --j)
                block_at(block_schedule, j) =
                    SignalBlock{wrap32(g - (k + 1 - j) * spacing + w), wrap32(w), 0};
            g_prime = std::int64_t{block_schedule[4].boundary} - w;
        }
    }
    // The distant signal gives its notice ahead of the home signal, but never before the
    // block behind it begins.
    if (w + h >= g_prime)
        block_schedule[3] = SignalBlock{wrap32(g_prime - 20), wrap32(g_prime - 20 - h), 0};
    else
        block_schedule[3] = SignalBlock{wrap32(w + h), wrap32(w), 0};
    block_schedule[2] = SignalBlock{wrap32(h), 50, 0};
    if (next_stop == 0) {
        const std::int32_t starting =
            saturate_cast<std::int32_t>(static_cast<float>(h) * kTwoThirds);
        block_schedule[1] = SignalBlock{starting, starting, 0};
    } else {
        block_schedule[1] = SignalBlock{kSentinel, 0, 0};
    }
    block_schedule[0] = SignalBlock{kSentinel, 0, 0};

    const std::int64_t G = std::min(std::max<std::int64_t>(m, 1) + 2, count - 2);
    block_at(block_schedule, G + 1) = block_at(block_schedule, G);
    block_index = block_initial = static_cast<std::uint64_t>(G);
    target_stops = next_stop != 0;

    const bool scripted_start = stage == 4 && station_index == 0;
    if (scripted_start && count > 10) {
        block_schedule[10] = SignalBlock{2560, 10, 0};
        block_schedule[7] = SignalBlock{1675, 200, 0};
        early_acc = 600;
    }
    if ((stage == 1 || stage == 2) && station_index == 24) {
        // The bonus runs after the branch: clear signals, a lower derailment limit.
        aspect = 0;
        block_index = 2;
        derail_kmh = 210.0f;
        return;
    }
    derail_kmh = 999.0f;

    if (aspect != 0) {
        // A restriction carried over from the last leg: each block towards the stop one step
        // more restrictive.
        std::int32_t a = std::min<std::int32_t>(aspect + 1, 4);
        for (std::int64_t j = G; j >= 1; --j) {
            if (j == 2) continue;
            block_at(block_schedule, j).aspect = static_cast<std::int16_t>(a);
            a = a <= 1 ? a + 1 : 4;
        }
    } else {
        restricted_left = 0;
        signal_plan(*this, LegShape{m, G, count, r[kRowStop] != 0});
    }
    if (scripted_start) early_acc = 0;
}

StationOutcome RulesState::advance_station() {
    branch_taken = false;
    bool finished_final = final_station;
    if (stage == 1 && station_index == 7) {
        if (branch_request && timetable.size() >= 25) {
            odometer = odometer_at(timetable, 24);
            stage_clock = timetable[24][kRowTime];
            station_index = 24;
            while (course_cursor < course_events.size() &&
                   course_events[course_cursor][0] < 24)
                ++course_cursor;
            run_word = {1, 4097};
            train_request = 12;
            final_station = false;
            weather_level = -1;
            weather_on = 0;
            branch_taken = true;
            finished_final = false;
        } else {
            finished_final = true;
        }
    } else {
        ++station_index;
    }
    branch_request = false;

    if (finished_final) {
        phase = 8;
        return StationOutcome::Cleared;
    }

    sched_arrival = station_index + 1 < timetable.size() ? timetable[station_index + 1][kRowTime] : -1;
    final_station = rules::final_for(*this, station_index);
    rules::reset_leg(*this);
    stage_clock = wrapping_add(stage_clock, std::int32_t{690});

    // A replay list shorter than the timetable arms nothing for the stations past its end.
    if (replay_ticks && station_index < replay_ticks->size()) {
        const ReplayStationTick& t = (*replay_ticks)[static_cast<std::size_t>(station_index)];
        if (t.flag == 1) replay_tick = ReplayTick{1, t.tick};
    }
    const std::int16_t rain_from = tables.rain_from_station[stage];
    if (replay_tick.armed == 1 && weather_level == 0 &&
        (rain_from < 0 || static_cast<std::uint64_t>(rain_from) <= station_index) &&
        replay_tick.tick % 4 == 0 &&
        remaining_time >= tables.rain_threshold_seconds.at(stage, difficulty) && weather_on == 0) {
        weather_on = 1;
        weather_ticks = 0;
        weather_level = 1;
    }

    leg_pending = true;
    if (remaining_time <= 0) {
        phase = 7;
        return StationOutcome::GameOver;
    }
    phase = 0;
    return StationOutcome::Continue;
}

void RulesState::restart_leg() {
    if (approach_state > 0) {
        remaining_time = 1;
        // A final station reached this way clears the stage: there is no leg after it to
        // restart at.
        if (advance_station() == StationOutcome::Cleared) return;
    }
    std::uint64_t row = station_index;
    while (row > 0 && checked_at(timetable, row, "timetable")[kRowStop] != 1) --row;
    station_index = row;

    leg_stats = {};
    early_acc = 0;
    pending_time = 0;
    stop_streak = 0;
    pass_streak = 0;
    stage_clock = wrapping_add(checked_at(timetable, row, "timetable")[kRowTime], std::int32_t{690});
    sched_arrival = row + 1 < timetable.size() ? timetable[row + 1][kRowTime] : -1;
    rules::reset_leg(*this);
    remaining_time = tables.start_seconds.at(stage, difficulty);
    shown_remaining = remaining_time;
    odometer = odometer_at(timetable, row);
    rules::place_cursors(*this);
    final_station = rules::final_for(*this, row);
    signal_queue.clear();
    hint_timers = HintTimers{};
    queues_due = false;
    if (stage == 0) {
        weather_level = 0;
        weather_on = 0;
        weather_ticks = 0;
    }
    leg_pending = true;
    phase = 0;
}

bool RulesState::scene_running() const { return scene.running && phase == 2 && sub_phase == 1; }

bool RulesState::scene_past_first() const { return scene_running() && scene.sample != 0; }

std::optional<std::uint32_t> RulesState::next_scene_sample() const {
    // Formed in 64 bits: the last u32 sample has no successor.
    if (!scene_running() || std::uint64_t{scene.sample} + 1 >= scene.count) return std::nullopt;
    return scene.sample + 1;
}

const ObstacleSceneRecord* RulesState::stop_record() const {
    if (next_scene_sample() && scene_record) return &*scene_record;
    return nullptr;
}

std::int32_t RulesState::hold_ticks() const {
    if (stop_record() != nullptr) return 400;
    return scene_ended ? 300 : 450;
}

bool RulesState::may_move() const {
    switch (phase) {
        case 1: return true;
        case 2: return sub_phase == 0 || (sub_phase == 1 && hold_timer < 32);
        case 5: return coupling.kind == 1;
        default: return false;
    }
}

}  // namespace vantrel::engine
