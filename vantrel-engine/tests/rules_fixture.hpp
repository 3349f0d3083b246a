#pragma once
// A small stage for the rules tests, built in code: rule tables whose members carry distinct
// values (the same for every stage and difficulty, so a test may pick any stage), and a
// timetable of six rows with stops, timing points, course and speed-limit events. Tests
// change what they need on a copy before building the state.
//
// The timetable (every difficulty alike), distances in m, times in ticks:
//
//   row  time   position  leg start  stop  home  approach  forced
//    0   1800       0       1500      1    400     600      -40
//    1   3600    1500       1000      0    300     500      -40    timing point
//    2   5400    2500       1200      1    350     550      -40
//    3   7800    3700       2000      1    500     700      -40
//    4   9600    5700        800      0    250     450      -40    timing point
//    5  11400    6500          0      1      0       0      -40    end of the line
//
// With the block spacing of 200 m the leg from row 0 has m = (1500 − 300) / 200 = 6 blocks
// (count 10, first block G = 8); from row 2 (1200 − 500) / 200 = 3 (count 7, G = 5).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/engine/rules_state.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::engine::rules_fixture {

// The fields of a timetable row the rules read; +16 and +28 stay 0.
struct Row {
    std::int32_t time = 0;
    std::int32_t position = 0;
    std::int32_t leg_start = 0;
    std::int32_t stop = 0;
    std::int32_t home = 0;
    std::int32_t approach = 0;
    std::int32_t forced = -40;
};

inline TimetableRow row(const Row& r) {
    TimetableRow t;
    t.values = {r.time, r.position, r.leg_start, r.stop, 0, r.home, r.approach, 0, r.forced};
    return t;
}

inline std::vector<TimetableRow> rows(std::initializer_list<Row> list) {
    std::vector<TimetableRow> out;
    for (const Row& r : list) out.push_back(row(r));
    return out;
}

// An event record: station, trigger distance, kind, value, second value, third value.
inline StageEvent event(std::int16_t station, std::int16_t trigger, std::int16_t kind,
                        std::int16_t value = 0, std::int16_t second = 0,
                        std::int16_t third = 0) {
    return StageEvent{{station, trigger, kind, value, second, third}};
}

inline void fill(StageDifficultyTable& t, std::int16_t v) { t.cells.fill(v); }

// Rule tables with a distinct value per member (seconds and metres that are easy to tell
// apart in a result), plan thresholds 30 < 60 < 90 < 120 < 150 < 180 < 240 ticks.
inline RuleTables tables() {
    RuleTables t;
    fill(t.limit_allowance_kmh, 5);
    fill(t.stop_tolerance_m, 2);
    fill(t.start_seconds, 100);
    fill(t.late_drain_seconds, 1);
    fill(t.limit_overspeed_seconds, 7);
    fill(t.eb_seconds, 9);
    fill(t.obstacle_clear_seconds, 11);
    fill(t.obstacle_hit_seconds, 13);
    fill(t.signal_overspeed_seconds, 15);
    fill(t.signal_overspeed_cap_seconds, 17);
    fill(t.false_start_seconds, 19);
    fill(t.stopped_seconds, 21);
    fill(t.horn_missed_seconds, 23);
    fill(t.repower_seconds, 6);
    fill(t.overrun_seconds_per_m, 3);
    fill(t.horn_bonus_seconds, 10);
    fill(t.exact_stop_seconds, 4);
    fill(t.on_time_stop_seconds, 8);
    fill(t.clean_stop_seconds, 12);
    fill(t.on_time_pass_seconds, 14);
    fill(t.coasting_seconds, 16);
    fill(t.limit_notice_offset_m, 50);
    fill(t.rain_threshold_seconds, 60);
    fill(t.plan_early_min, 30);
    fill(t.plan_stop_light, 60);
    fill(t.plan_scenario, 90);
    fill(t.plan_stop_medium, 120);
    fill(t.plan_pass_medium, 150);
    fill(t.plan_stop_heavy, 180);
    fill(t.plan_heavy, 240);
    t.block_spacing.fill(200);
    t.rain_from_station.fill(3);
    t.rain_ticks.fill(600);
    t.stage_kind.fill(0);
    t.signal_sets.fill(SignalSet{1, 0});
    for (auto& bands : t.speed_bands) bands = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    t.aspect_limits_kmh = {75.0f, 45.0f, 25.0f};  // aspects 1, 2, 3
    t.aspect_patterns = {{
        {3, 2, 1, 0, 0},  // 0
        {3, 2, 1, 1, 0},  // 1
        {2, 1, 0, 0, 0},  // 2
        {3, 3, 2, 1, 0},  // 3
        {3, 2, 2, 1, 0},  // 4
        {3, 3, 3, 2, 1},  // 5
        {3, 4, 1, 1, 1},  // 6: every block after the stop stays a stop
        {0, 0, 0, 0, 0},  // 7: not used
        {2, 2, 1, 0, 0},  // 8: scenario
        {1, 1, 1, 0, 0},  // 9: scenario on stage 4
    }};
    return t;
}

inline std::vector<TimetableRow> timetable() {
    return rows({
        {1800, 0, 1500, 1, 400, 600},
        {3600, 1500, 1000, 0, 300, 500},
        {5400, 2500, 1200, 1, 350, 550},
        {7800, 3700, 2000, 1, 500, 700},
        {9600, 5700, 800, 0, 250, 450},
        {11400, 6500, 0, 1, 0, 0},
    });
}

inline Stage stage() {
    Stage s;
    s.segments = {StageSegment{0, 0}};
    for (auto& t : s.timetables) t = timetable();
    s.station_names = {"A", "B", "C", "D", "E", "F"};
    s.course_events = {
        event(0, 1200, 9, 3, 60, 0),    // hint 3 for 60 ticks
        event(0, 800, 3, 1, 100, 0),    // horn point, horn expected within 100 m
        event(1, 900, 14, 40),          // repeater 40 m before its main signal
        event(2, 1000, 10),             // into a no-power section
        event(2, 700, 11),              // out of it
        event(3, 1500, 15, 1),          // signal variant 1
        event(3, 500, 16),              // variant back to 0
        event(4, 600, 12, 0, 0, 0),     // obstacle request
    };
    s.limit_events = {
        event(0, 1000, 4, 60, 200, 0),   // 60 km/h, default notice offset
        event(0, 600, 6),                // end of the limit
        event(2, 900, 5, 45, 150, 100),  // 45 km/h, offset 100 m
        event(3, 1200, 4, 80, 100, -1),  // 80 km/h, offset 0
    };
    s.scene_kind = 3;
    return s;
}

// Everything a rules test builds a state from; change the members, then call make.
struct Fixture {
    RuleTables tables = rules_fixture::tables();
    Stage stage = rules_fixture::stage();

    // Sets every difficulty's timetable.
    void set_timetable(const std::vector<TimetableRow>& rows) {
        for (auto& t : stage.timetables) t = rows;
    }

    RulesState make(std::uint64_t stage_no = 5, std::uint64_t difficulty = 1,
                    std::uint64_t station = 0) const {
        auto s = RulesState::make(tables, stage, stage_no, difficulty, station);
        if (!s) {
            std::fprintf(stderr, "rules fixture: %s\n", s.error().message().c_str());
            std::abort();
        }
        return std::move(*s);
    }
};

inline RulesInput input(float speed, float dist_to_stop, float odometer, std::int32_t power = 0,
                        std::int32_t brake = 0) {
    RulesInput in;
    in.speed = speed;
    in.dist_to_stop = dist_to_stop;
    in.dist_after = dist_to_stop + 1000.0f;
    in.odometer = odometer;
    in.power_notch = power;
    in.brake_notch = brake;
    return in;
}

}  // namespace vantrel::engine::rules_fixture
