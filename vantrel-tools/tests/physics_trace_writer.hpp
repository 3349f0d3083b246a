#pragma once
// Physics traces made by the engine: the physics step run over scripted notches with the
// inputs the physics replay reads, each state logged under the trace's column names. They
// prove the replay's logic and texts, not fidelity to the source game.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/oracle_csv.hpp"

namespace vantrel::tools::test {

inline std::vector<std::string> physics_columns() {
    return {"phase_flags", "stage", "stage_clock", "station_index", "power_notch", "brake_notch",
            "overrun_state", "power_cut", "slippery", "atc_limit_kmh", "gradient", "heading", "brake_load",
            "train_type", "grade_scale", "curve_scale", "traction_scale", "brake_scale", "speed", "t_speed",
            "t_accel", "t_force", "t_brake_cyl", "t_fade", "t_last_power", "t_last_brake", "t_prev_heading",
            "t_brake_ticks", "t_atc_latch", "odometer", "leg_distance", "step_units", "gradient_force",
            "curve_sharpness", "speed_two_back", "speed_lost", "speed_max", "brake_decel", "brake_decel_max",
            "brake_hist0", "brake_hist1", "brake_hist2", "brake_delta"};
}

// The drive tables of the drivable synthetic stage, as its executable holds them.
inline engine::DriveTables plain_drive_tables() {
    engine::DriveTables t;
    t.train_records.fill(testkit::plain_train());
    return t;
}

inline std::array<std::uint32_t, engine::kDriveStages> synthetic_ranks() {
    std::array<std::uint32_t, engine::kDriveStages> r{};
    const auto tables = testkit::drivable_drive_tables();
    for (std::size_t s = 0; s < r.size(); ++s) r[s] = tables.stage_rank_records[s][0];
    return r;
}

inline void log_physics(testkit::OracleCsv& csv, std::size_t row, const engine::Physics& p) {
    csv.set(row, "train_type", static_cast<std::int64_t>(p.train_type));
    csv.set(row, "grade_scale", p.grade_scale).set(row, "curve_scale", p.curve_scale);
    csv.set(row, "traction_scale", p.traction_scale).set(row, "brake_scale", p.brake_scale);
    csv.set(row, "t_brake_ticks", static_cast<std::int64_t>(static_cast<std::int32_t>(p.t_brake_ticks)));
    csv.set(row, "t_atc_latch", std::int64_t{p.t_atc_latch ? 1 : 0});
    for (const auto& [name, value] : trace::physics_readout(p)) {
        const std::string n = name;
        if (n == "t_brake_ticks" || n == "t_atc_latch") continue;
        if (n.starts_with("brake_hist") || n == "brake_delta" || n == "t_last_power" || n == "t_last_brake")
            csv.set(row, n, static_cast<std::int64_t>(value));
        else
            csv.set(row, n, value);
    }
}

struct PhysicsTick {
    std::uint8_t power = 0;
    std::uint8_t brake = 0;
    std::int64_t flags = 0x200;
};

// Row 0 is the standing train; row k + 1 the state after tick k, whose notches it logs (the
// notches do not lag). The heading logged in a row is the one the next tick steers by.
inline testkit::OracleCsv physics_trace(const std::vector<PhysicsTick>& ticks) {
    const engine::DriveTables tables = plain_drive_tables();
    const auto ranks = synthetic_ranks();
    testkit::OracleCsv csv(physics_columns());
    engine::Physics p = engine::Physics::initial(tables, 0, 0, 0.0f);
    const auto inputs = [&](std::size_t row, std::int64_t flags) {
        csv.set(row, "phase_flags", flags).set(row, "stage", std::int64_t{0});
        csv.set(row, "stage_clock", static_cast<std::int64_t>(1000 + row));
        csv.set(row, "station_index", std::int64_t{0}).set(row, "overrun_state", std::int64_t{0});
        csv.set(row, "power_cut", std::int64_t{0}).set(row, "slippery", std::int64_t{0});
        csv.set(row, "atc_limit_kmh", 95.0f).set(row, "gradient", 0.002f);
        csv.set(row, "heading", 0.01f * static_cast<float>(row)).set(row, "brake_load", std::int64_t{0});
    };
    std::size_t row = csv.add_row();
    inputs(row, ticks.empty() ? 0x200 : ticks[0].flags);
    csv.set(row, "power_notch", std::int64_t{0}).set(row, "brake_notch", std::int64_t{0});
    log_physics(csv, row, p);
    for (const PhysicsTick& t : ticks) {
        const std::size_t prev = row;
        row = csv.add_row();
        inputs(row, t.flags);
        csv.set(row, "power_notch", std::int64_t{t.power}).set(row, "brake_notch", std::int64_t{t.brake});
        engine::PhysicsInput in;
        in.atc_limit_kmh = 95.0f;
        in.gradient = 0.002f;
        in.heading = 0.01f * static_cast<float>(prev);
        in.running = (t.flags & 0x200) != 0;
        in.gameover_brake = (t.flags & 0x410) != 0;
        in.grade_enabled = true;
        p.speed_band_bump(static_cast<std::int32_t>(ranks[0]));
        p.step(tables.train_records[p.train_type], t.power, t.brake, in, static_cast<std::uint32_t>(1000 + row));
        log_physics(csv, row, p);
    }
    return csv;
}

// 30 ticks of power 3, 10 coasting, 15 on brake 4.
inline std::vector<PhysicsTick> scripted_run() {
    std::vector<PhysicsTick> ticks;
    for (int k = 0; k < 30; ++k) ticks.push_back({3, 0});
    for (int k = 0; k < 10; ++k) ticks.push_back({0, 0});
    for (int k = 0; k < 15; ++k) ticks.push_back({0, 4});
    return ticks;
}

}  // namespace vantrel::tools::test
