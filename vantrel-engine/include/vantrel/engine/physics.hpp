#pragma once
// The train physics: the notches of one tick turned into the train's new speed and the
// distance it moves, reproducing the game's single- and double-precision operations exactly.
// Speeds are m/s (km/h where a name ends in _kmh), one tick is 1/30 s.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::engine {

inline constexpr std::size_t kTrainTypes = 20;
inline constexpr std::size_t kDriveStages = 20;

inline constexpr std::uint32_t kTrainTableVa = 0x471AD8;
inline constexpr std::uint32_t kStageTrainVa = 0x472228;
inline constexpr std::uint32_t kGradeScaleVa = 0x459B90;
inline constexpr std::uint32_t kCurveScaleVa = 0x459A50;
inline constexpr std::uint32_t kStageRankVa = 0x4656C4;

// One train's parameters. The file holds them in another order (offsets in the comments).
struct TrainRecord {
    float brake_gain = 0;                 // +40
    float brake_ratio = 0;                // +44
    float knee_kmh = 0;                   // +0
    std::array<float, 5> notch_kmh{};     // +4 .. +20; the fifth is the top speed
    float top_traction = 0;               // +24
    float traction = 0;                   // +28
    float cyl_rate = 0;                   // +32
    float cyl_max = 0;                    // +36
    float drag_div = 0;                   // +48
    float drag_coef = 0;                  // +52
    float rules_value = 0;                // +56

    bool operator==(const TrainRecord&) const = default;
};

struct DriveTables {
    std::array<TrainRecord, kTrainTypes> train_records{};
    std::array<std::uint32_t, kDriveStages> stage_train{};  // each below 20
    std::array<float, kDriveStages * 4> grade_scale{};      // index stage × 4 + difficulty
    std::array<float, kDriveStages * 4> curve_scale{};

    static std::expected<DriveTables, FormatError> load(const PeImage& image);
    bool operator==(const DriveTables&) const = default;
};

// The first word of each stage's 32-byte rank record: the stage kind of the rules.
std::expected<std::array<std::uint32_t, kDriveStages>, FormatError> load_stage_ranks(
    const PeImage& image);

struct PhysicsInput {
    float atc_limit_kmh = 0;
    float gradient = 0;
    float heading = 0;  // radians
    std::int32_t brake_load = 0;
    bool running = false;
    bool gameover_brake = false;
    bool at_next_platform = false;
    bool overrun = false;
    bool power_cut = false;
    bool slippery = false;
    bool grade_enabled = false;
};

// Field names are those of the trace columns.
struct Physics {
    std::uint64_t train_type = 0;
    float grade_scale = 0;
    float curve_scale = 0;
    float traction_scale = 1.0f;
    float brake_scale = 1.0f;
    float speed = 0;
    float t_accel = 0;
    float t_force = 0;
    float t_brake_cyl = -0.4f;  // at rest
    float t_fade = 0;           // traction ramp 0..1
    std::int32_t t_last_power = 0;
    std::int32_t t_last_brake = 0;
    float t_prev_heading = 0;
    std::uint32_t t_brake_ticks = 0;
    float odometer = 0;         // m
    float leg_distance = 0;     // m since the train last stood or passed a station
    float step_units = 0;       // track units of 10 m moved in the last step
    float gradient_force = 0;
    float curve_sharpness = 0;  // 0..200
    float speed_two_back = 0;
    float speed_lost = 0;
    float speed_max = 0;
    float brake_decel = 0;
    float brake_decel_max = 0;
    std::array<std::int32_t, 3> brake_hist{};  // indexed by the stage clock modulo 3
    std::int32_t brake_delta = 0;
    bool t_atc_latch = false;

    // The physics of a run's start: the stage's train type and scales, the cylinder at rest.
    static Physics initial(const DriveTables& tables, std::uint64_t stage,
                           std::uint64_t difficulty, float odometer);

    // One tick. Returns whether the speed at the start was above the ATC limit + 3 km/h.
    bool step(const TrainRecord& train, std::uint8_t power, std::uint8_t brake,
              const PhysicsInput& input, std::uint32_t stage_clock);

    // The speed band check: on stages of kind 3 or less, a leg distance whose whole metres
    // are 50 or 51 gains 2.5 m and the check hits.
    bool speed_band_bump(std::int32_t stage_kind);

    bool operator==(const Physics&) const = default;
};

}  // namespace vantrel::engine
