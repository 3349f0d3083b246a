// The rules state of a stage run, leg by leg: building it, laying out a leg's signal blocks
// and its signal plan, moving on after a station result and restarting after a continue.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rules_steps.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

namespace {

// The field offsets of a timetable row, as i32 indexes.
constexpr std::size_t kRowTime = 0;
constexpr std::size_t kRowPosition = 1;

template <class T>
const T& at_row(const std::vector<T>& v, std::uint64_t i, const char* what) {
    if (i >= v.size()) {
        std::fprintf(stderr, "%s index out of bounds: %llu of %zu\n", what,
                     static_cast<unsigned long long>(i), v.size());
        std::abort();
    }
    return v[static_cast<std::size_t>(i)];
}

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
    const std::int64_t d = std::int64_t{at_row(rows, station, "timetable")[kRowPosition]} -
                           std::int64_t{at_row(rows, 0, "timetable")[kRowPosition]};
    return static_cast<float>(d);
}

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

}  // namespace vantrel::engine
