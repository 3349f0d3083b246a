#pragma once
// Traces of a whole drive made by the engine: the drivable synthetic stage run by the test
// driver, one row logged after every tick under the trace's column names, with the phase
// flags the rules replay looks for (0x800 while the engine waits before departure, 0x200 in
// the driving loop, 0x40 on the rows after an arrival) and, every so often, a row repeated
// without a tick (game flag bit 2). Engine-made: such traces prove the replays' logic and
// texts, not fidelity to the source game.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "trace/rules/rules_compare.hpp"
#include "trace/rules/rules_replay.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/oracle_csv.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::tools::test {

class MapFiles final : public engine::FileSource {
public:
    explicit MapFiles(std::map<std::string, std::vector<std::uint8_t>> files) : files_(std::move(files)) {}
    std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name) override {
        const auto it = files_.find(std::string(name));
        if (it == files_.end()) return std::unexpected(Error("no file named " + std::string(name)));
        return it->second;
    }

private:
    std::map<std::string, std::vector<std::uint8_t>> files_;
};

// The drivable synthetic game with its tables read back from its executable.
struct DrivableGame {
    testkit::SyntheticGame game;
    std::vector<std::uint8_t> exe;
    trace::RulesReplayTables tables;

    // `change` (when given) alters the executable after it was made drivable.
    explicit DrivableGame(const std::function<void(testkit::SynthExe&)>& change = {})
        : game(testkit::synthetic_game()) {
        testkit::make_stage0_drivable(game.exe);
        if (change) change(game.exe);
        exe = game.exe_bytes();
        auto image = PeImage::parse(exe);
        if (!image) throw std::runtime_error("synthetic executable does not parse");
        auto rules = engine::RuleTables::load(*image);
        auto stages = StageTables::load(*image);
        auto drive = engine::DriveTables::load(*image);
        if (!rules || !stages || !drive) throw std::runtime_error("synthetic tables do not load");
        tables.rules = std::move(*rules);
        tables.stages = std::move(*stages);
        tables.drive = std::move(*drive);
        for (std::size_t k = 0; k < tables.stages.stages.size(); ++k)
            tables.bases.push_back({*image->u32_at_va(static_cast<std::uint32_t>(0x485800 + 4 * k)),
                                    *image->u32_at_va(static_cast<std::uint32_t>(0x485850 + 4 * k))});
    }

    engine::Drive drive(std::uint64_t stage = 0, std::uint64_t difficulty = 0) const {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto& [name, builder] : game.routes) files.emplace(name, builder.bytes());
        auto d = engine::Drive::make(tables.drive, tables.rules, tables.stages, stage, difficulty, 0,
                                     std::make_unique<MapFiles>(std::move(files)));
        if (!d) throw std::runtime_error("synthetic drive: " + d.error().message());
        return std::move(*d);
    }
};

inline std::vector<std::string> drive_columns() {
    std::vector<std::string> c = {"phase_flags", "game_flags", "global_tick", "stage", "difficulty", "speed",
                                  "odometer", "dist_to_stop", "units_to_stop", "power_notch", "brake_notch",
                                  "buttons_held", "buttons_pressed", "track_class_ahead", "train_type", "speed_lost",
                                  "brake_decel", "brake_delta", "t_last_power", "t_last_brake"};
    engine::RulesState s;
    for (const auto& v : trace::rules_values(s, 0, 0)) c.emplace_back(v.name);
    return c;
}

inline void log_drive(testkit::OracleCsv& csv, std::size_t row, const engine::Drive& d, std::int64_t flags,
                      const engine::DriveInput& input, const trace::CursorBase& base) {
    const engine::RulesState& r = d.rules;
    csv.set(row, "phase_flags", flags).set(row, "game_flags", std::int64_t{0});
    csv.set(row, "global_tick", static_cast<std::int64_t>(d.global_tick));
    csv.set(row, "stage", static_cast<std::int64_t>(r.stage)).set(row, "difficulty", static_cast<std::int64_t>(r.difficulty));
    csv.set(row, "speed", d.physics.speed).set(row, "odometer", d.physics.odometer);
    csv.set(row, "dist_to_stop", r.dist_to_stop).set(row, "units_to_stop", d.units_to_stop);
    csv.set(row, "power_notch", std::int64_t{input.power_notch()}).set(row, "brake_notch", std::int64_t{input.brake_notch()});
    // Active low: nothing pressed.
    csv.set(row, "buttons_held", std::int64_t{-1}).set(row, "buttons_pressed", std::int64_t{-1});
    csv.set(row, "track_class_ahead", std::int64_t{d.track_class_ahead});
    csv.set(row, "train_type", static_cast<std::int64_t>(d.physics.train_type));
    csv.set(row, "speed_lost", d.physics.speed_lost).set(row, "brake_decel", d.physics.brake_decel);
    csv.set(row, "brake_delta", std::int64_t{d.physics.brake_delta});
    csv.set(row, "t_last_power", std::int64_t{d.physics.t_last_power});
    csv.set(row, "t_last_brake", std::int64_t{d.physics.t_last_brake});
    // Every rules value, the departure counters included, as the engine holds them.
    engine::RulesState waiting = r;
    waiting.phase = 0;
    waiting.dep_done = false;
    for (const auto& v : trace::rules_values(waiting, base.course, base.limit)) {
        if (v.value.is_int()) csv.set(row, v.name, v.value.i);
        else csv.set(row, v.name, v.value.f);
    }
}

struct DriveTrace {
    testkit::OracleCsv csv{drive_columns()};
    std::uint64_t ticks = 0;  // rows logged after a tick
    std::uint64_t waits = 0;  // pre-departure waits
};

// The run from station 0: `result_rows` rows after every arrival, then the station is
// finished; a repeated row after every `repeat_every` ticks. After `legs` arrivals the run
// goes on for 30 more rows (into the next wait), or it ends with the stage.
inline DriveTrace drive_trace(const DrivableGame& g, std::size_t legs = 99, std::size_t result_rows = 3,
                              std::size_t repeat_every = 37) {
    std::size_t arrivals = 0;
    std::size_t tail = 0;
    DriveTrace out;
    engine::Drive d = g.drive();
    const trace::CursorBase base = g.tables.bases[0];
    bool was_waiting = false;
    for (int guard = 0; guard < 40000; ++guard) {
        const engine::DriveInput input = testkit::test_driver(d);
        d.tick(input);
        const engine::DrivePhase phase = d.phase();
        if (phase == engine::DrivePhase::Cleared || phase == engine::DrivePhase::GameOver) break;
        if (arrivals == legs && ++tail > 30) break;
        std::int64_t flags = 0;
        const bool waiting = d.loaded && d.rules.phase == 0 && !d.rules.dep_done;
        if (d.loaded && d.rules.phase <= 5) flags |= 0x200;
        if (waiting) flags |= 0x800;
        if (d.gameover_brake) flags |= 0x400;
        if (waiting && !was_waiting) ++out.waits;
        was_waiting = waiting;
        const std::size_t row = out.csv.add_row();
        log_drive(out.csv, row, d, flags, input, base);
        ++out.ticks;
        if (repeat_every != 0 && out.ticks % repeat_every == 0) {
            const std::size_t again = out.csv.add_row();
            for (const auto& name : out.csv.columns()) out.csv.set_text(again, name, out.csv.cell(row, name));
            out.csv.set(again, "game_flags", std::int64_t{4});
        }
        if (phase == engine::DrivePhase::Arrived) {
            for (std::size_t k = 0; k < result_rows; ++k) {
                const engine::DriveInput idle = engine::DriveInput::make(0, 0, 0, 0, 0);
                d.tick(idle);
                log_drive(out.csv, out.csv.add_row(), d, 0x40, idle, base);
                ++out.ticks;
            }
            auto result = d.finish_station();
            if (!result) throw std::runtime_error("finish_station: " + result.error().message());
            if (result->outcome != engine::StationOutcome::Continue) break;
            ++arrivals;
        }
    }
    return out;
}

// The whole-drive trace: every column the drive row comparison reads, written from the
// engine's fields (the rules values through their own list, which the rules replay checks).
inline std::vector<std::string> whole_drive_columns() {
    std::vector<std::string> c = drive_columns();
    for (const char* name :
         {"station_index", "t_speed", "t_brake_cyl", "t_fade", "t_force", "t_accel", "t_prev_heading",
          "t_brake_ticks", "t_atc_latch", "gradient_force", "curve_sharpness", "leg_distance", "step_units",
          "speed_two_back", "speed_max", "brake_decel_max", "brake_hist0", "brake_hist1", "brake_hist2",
          "traffic_state", "gradient", "heading", "engine_index", "overrun_state", "power_cut", "slippery",
          "atc_limit_kmh", "brake_load", "grade_scale", "curve_scale", "traction_scale", "brake_scale",
          "remaining_counter", "hud_signal_tbl", "hud_time_pal", "fov", "hint_ticks", "hint_delay"})
        c.emplace_back(name);
    return c;
}

inline void log_whole_drive(testkit::OracleCsv& csv, std::size_t row, const engine::Drive& d, std::int64_t flags,
                            const engine::DriveInput& input, const trace::CursorBase& base) {
    log_drive(csv, row, d, flags, input, base);
    const engine::Physics& p = d.physics;
    const engine::RulesState& r = d.rules;
    const auto i = [&](std::string_view name, std::int64_t v) { csv.set(row, name, v); };
    const auto f = [&](std::string_view name, float v) { csv.set(row, name, v); };
    i("station_index", static_cast<std::int64_t>(r.station_index));
    f("t_speed", p.speed);
    f("t_brake_cyl", p.t_brake_cyl);
    f("t_fade", p.t_fade);
    f("t_force", p.t_force);
    f("t_accel", p.t_accel);
    f("t_prev_heading", p.t_prev_heading);
    i("t_brake_ticks", static_cast<std::int32_t>(p.t_brake_ticks));
    i("t_atc_latch", p.t_atc_latch ? 1 : 0);
    f("gradient_force", p.gradient_force);
    f("curve_sharpness", p.curve_sharpness);
    f("leg_distance", p.leg_distance);
    f("step_units", p.step_units);
    f("speed_two_back", p.speed_two_back);
    f("speed_max", p.speed_max);
    f("brake_decel_max", p.brake_decel_max);
    i("brake_hist0", p.brake_hist[0]);
    i("brake_hist1", p.brake_hist[1]);
    i("brake_hist2", p.brake_hist[2]);
    i("traffic_state", d.traffic.traffic_state);
    f("gradient", d.gradient);
    f("heading", d.heading);
    i("engine_index", static_cast<std::int64_t>(d.pos.engine_index));
    i("overrun_state", r.ats_state);
    i("power_cut", r.no_power_state);
    i("slippery", r.weather_level);
    f("atc_limit_kmh", r.derail_kmh);
    i("brake_load", d.station_brake_load());
    f("grade_scale", p.grade_scale);
    f("curve_scale", p.curve_scale);
    f("traction_scale", p.traction_scale);
    f("brake_scale", p.brake_scale);
    i("remaining_counter", r.remaining_time);
    const engine::SignalPeek shown = r.current_hint(p.odometer);
    i("hud_signal_tbl", shown.shown != 0 ? shown.id : -1);
    if (d.is_running()) i("hud_time_pal", r.shown_remaining >= 15 ? 5 : 4);
    f("fov", static_cast<float>(r.hold_ticks()));
    if (const auto hint = r.peek_hint(p.odometer)) {
        i("hint_ticks", hint->ticks);
        i("hint_delay", hint->delay);
    }
    // obstacle_scene is read from bit 8 of the phase flags.
    if (r.next_scene_sample()) csv.set(row, "phase_flags", flags | 0x100);
}

// The phase flags the source game shows for the engine's state.
inline std::int64_t engine_flags(const engine::Drive& d) {
    std::int64_t flags = 0;
    if (d.is_running()) flags |= 0x200;
    if (d.loaded && d.rules.phase == 0 && !d.rules.dep_done) flags |= 0x800;
    return flags;
}

struct WholeDrive {
    testkit::OracleCsv csv{whole_drive_columns()};
    std::uint64_t ticks = 0;
    std::uint64_t segments = 0;
    std::uint64_t stations = 0;
    std::uint64_t continues = 0;
    std::optional<std::size_t> gameover_row;  // the first row on which the engine stood in GameOver
    std::optional<std::size_t> horn_sign_row;    // the first row whose tick showed a horn sign
    std::optional<std::size_t> horn_missed_row;  // the first row whose tick penalised a missed horn
};

struct WholeDriveOptions {
    std::size_t legs = 1;
    std::size_t result_rows = 3;
    std::size_t repeat_every = 37;
    std::size_t tail = 20;
    // The rows on whose ticks the driver holds the horn.
    std::size_t horn_first = SIZE_MAX;
    std::size_t horn_last = 0;
    // At a game over: `gameover_rows` rows of the game-over screen (0x400), one row of the
    // continue screen (0x2), then the run is continued before the next tick. Without it the
    // trace ends at the game over.
    bool continue_after_gameover = false;
    std::size_t gameover_rows = 5;
    std::size_t max_rows = SIZE_MAX;
};

// The run from station 0 by the test driver, as the source game would log it: after an
// arrival `result_rows` rows of the result screen (0x40), the row that closes it and one
// more, then the station is finished before the next tick; after `legs` arrivals `tail` more
// rows. A repeated row without a tick after every `repeat_every` ticks.
inline WholeDrive whole_drive_trace(const DrivableGame& g, const WholeDriveOptions& o = {}) {
    WholeDrive out;
    engine::Drive d = g.drive();
    const trace::CursorBase base = g.tables.bases[0];
    const auto step = [&](engine::DriveInput input, std::int64_t extra) {
        const std::size_t row = out.csv.rows();
        if (row >= o.horn_first && row <= o.horn_last)
            input = engine::DriveInput::make(1, 0, 0, input.power_notch(), input.brake_notch());
        const engine::TickOutput tick = d.tick(input);
        for (const auto& e : tick.events) {
            if (e.is<engine::DriveEvent::HornSign>() && !out.horn_sign_row) out.horn_sign_row = row;
            if (e.is<engine::DriveEvent::Time>() &&
                e.as<engine::DriveEvent::Time>().reason == engine::TimeReason::HornMissed && !out.horn_missed_row)
                out.horn_missed_row = row;
        }
        out.csv.add_row();
        log_whole_drive(out.csv, row, d, engine_flags(d) | extra, input, base);
        ++out.ticks;
        if (tick.loaded_now) ++out.segments;
        if (o.repeat_every != 0 && out.ticks % o.repeat_every == 0) {
            const std::size_t again = out.csv.add_row();
            for (const auto& name : out.csv.columns()) out.csv.set_text(again, name, out.csv.cell(row, name));
            out.csv.set(again, "game_flags", std::int64_t{4});
        }
    };
    std::size_t after = 0;
    for (int guard = 0; guard < 40000; ++guard) {
        if (d.phase() == engine::DrivePhase::Arrived) {
            for (std::size_t k = 0; k < o.result_rows + 2; ++k)
                step(engine::DriveInput::make(0, 0, 0, 0, 0), k < o.result_rows ? 0x40 : 0);
            auto result = d.finish_station();
            if (!result) throw std::runtime_error("finish_station: " + result.error().message());
            ++out.stations;
            if (result->outcome != engine::StationOutcome::Continue) break;
            continue;
        }
        if (out.csv.rows() >= o.max_rows) break;
        if (d.phase() == engine::DrivePhase::GameOver) {
            if (!o.continue_after_gameover) break;
            if (!out.gameover_row) out.gameover_row = out.csv.rows() - 1;
            const engine::DriveInput idle = engine::DriveInput::make(0, 0, 0, 0, 0);
            for (std::size_t k = 0; k < o.gameover_rows; ++k) step(idle, 0x400);
            step(idle, 0x2);
            auto done = d.continue_run();
            if (!done) throw std::runtime_error("continue_run: " + done.error().message());
            ++out.continues;
            continue;
        }
        if (out.stations == o.legs && ++after > o.tail) break;
        step(testkit::test_driver(d), 0);
        if (d.phase() == engine::DrivePhase::Cleared) break;
    }
    return out;
}

// An attract demo as the source game would log it: `lead_rows` rows of the title screen
// (flags 0) with the drive as the demo set it up, then a row after each of `ticks` demo ticks
// (0x204), a repeated row without a tick after every `repeat_every` ticks.
inline testkit::OracleCsv demo_trace(const DrivableGame& g, std::uint64_t stage, std::size_t ticks,
                                     std::size_t lead_rows = 2, std::size_t repeat_every = 37) {
    testkit::OracleCsv csv(whole_drive_columns());
    engine::Drive d = g.drive(stage, 0);
    const auto image = PeImage::parse(g.exe);
    auto demo = engine::DemoDrive::load(*image);
    if (!demo) throw std::runtime_error("synthetic demo recording does not load");
    const bool lesson = stage == 5;
    d.start_demo(lesson, *demo);
    trace::CursorBase base = stage < g.tables.bases.size() ? g.tables.bases[stage] : trace::CursorBase{};
    if (lesson) base.course = engine::kDemoEventsVa;
    const engine::DriveInput none{};
    for (std::size_t k = 0; k < lead_rows; ++k) log_whole_drive(csv, csv.add_row(), d, 0, none, base);
    for (std::size_t k = 1; k <= ticks; ++k) {
        d.tick(none);
        const std::size_t row = csv.add_row();
        log_whole_drive(csv, row, d, engine_flags(d) | 0x204, none, base);
        if (repeat_every != 0 && k % repeat_every == 0) {
            const std::size_t again = csv.add_row();
            for (const auto& name : csv.columns()) csv.set_text(again, name, csv.cell(row, name));
            csv.set(again, "game_flags", std::int64_t{4});
        }
    }
    return csv;
}

}  // namespace vantrel::tools::test
