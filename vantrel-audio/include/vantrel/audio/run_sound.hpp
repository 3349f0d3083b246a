#pragma once
// The running sounds of a stage: the motor, the running noise under the floor (sound 9), rail
// joint clicks, bursts of axle clicks at marked track points, the horn, brake air, jolts and
// the sounds of trackside areas and passing trains. Updated once per stage tick from the
// drive's physics by the stage cues (stage_sound.hpp), in their fixed order; everything goes
// out through the SoundSystem.

#include <array>
#include <cstdint>

#include "vantrel/audio/sound_system.hpp"
#include "vantrel/audio/sound_tables.hpp"

namespace vantrel::audio {

inline constexpr std::uint16_t kRunNoiseSound = 9;
inline constexpr std::uint16_t kLongHornSound = 419;

// What the running sounds read of one tick (built by the stage cues).
struct RunInput {
    std::uint64_t train_type = 0;  // index into the rail-joint rows
    float pitch_reference = 0;
    float speed_before = 0;  // m/s
    float speed_after = 0;
    float power_ramp = 0;  // 0..1
    std::int32_t power_notch_before = 0;
    std::int32_t brake_notch_before = 0;
    std::int32_t brake_notch_after = 0;
    std::uint32_t cylinder_change_ticks = 0;
    float odometer = 0;
    float shock = 0;
    std::int32_t clock = 0;  // the stage clock
    std::uint8_t horn_edge = 0;  // 0 no change, 1 pressed this tick, 2 released
    bool running = false;
    bool special_row = false;  // the signal display is non-zero: rail-joint row 20
};

// The motor pitch law of a train type: 2, 3, 6, 8 -> 3; 4, 5 -> 2; 9 -> 1; any other -> 0.
std::uint8_t pitch_law_of(std::uint64_t train_type);

// The motor's pitch at speed v (m/s) with power ramp d: 34.6597 × km/h × 1.149425287 in single
// precision, times K (0.0005 for law 2, else 1/3000), d and 127, truncated into 1..127; 1 when
// that is not a number or lies outside the 32-bit range.
std::int16_t motor_pitch_at(float v, float d, std::uint8_t law);

// The clock divisor of the running pitch's slow decrement: 1 − trunc(factor × speed),
// saturating to 16 bits.
std::int16_t pitch_divisor(double factor, float speed);

// Clicks of one joint period at the odometer; `state` is the joint-click state 0..4.
std::uint32_t joint_clicks(const RailJointRow& row, bool enabled, float odometer, float speed,
                           std::int32_t& state, std::uint16_t id, SoundSystem& system);

// One passing set of axle clicks, started where the track marks an axle burst.
struct AxleBurst {
    std::array<std::uint8_t, 3> counters{};
    float step = 0;
    std::array<float, 3> positions{0.0f, -8.0f, -14.5f};
    std::uint32_t clicks = 0;

    static AxleBurst start(float speed_after);
    // One tick; false once the burst is over (and 47 has played when it ends on a train with
    // jolts at a slow step).
    bool step_once(std::uint16_t id, bool jolts, SoundSystem& system);
    bool operator==(const AxleBurst&) const = default;
};

inline constexpr std::uint16_t kNoPass = 0xFFFF;

// The trackside-area and passing-train sounds' state.
struct TrackSoundState {
    std::int16_t area = 0;
    std::int16_t pass = 0;
    std::int16_t pass_position = -1;  // 0xFFFF: no pass
    std::uint16_t pass_mode = kNoPass;  // 0 approaching, 1 alongside, 2 receding
    bool operator==(const TrackSoundState&) const = default;
};

// The area change of a record against the state: began and ended areas, or -1 for none.
struct AreaChange {
    std::int32_t began = -1;
    std::int32_t ended = -1;
};
AreaChange area_change(const TrackSoundState& state, std::uint16_t area);

void track_area_sounds(TrackSoundState& state, std::uint16_t area, std::uint16_t pass,
                       float speed_before, float odometer_before, SoundSystem& system);

class RunSound {
public:
    // Sets the pitch of the stage's motor to its standstill pitch.
    RunSound(const SoundTables& tables, std::uint64_t stage, std::uint64_t train_type, SoundSystem& system);

    void update(const RunInput& in, SoundSystem& system);
    void update_bonus(float speed, float odometer, std::uint8_t level, std::int32_t clock, SoundSystem& system);
    // The first tick of the bonus logic.
    void start_bonus(SoundSystem& system);
    // The running noise and the motor, after a run start or a restart.
    void start(SoundSystem& system) const;

    std::uint16_t motor_id = 0;
    std::uint16_t joint_id = 0;
    std::uint16_t horn_id = 0;
    std::uint16_t base_pitch = 0;
    std::array<RailJointRow, kRailJointRows> rows{};
    std::uint8_t bonus_active = 0;
    std::int16_t bonus_pitch = 1;
    std::uint8_t bonus_level = 0;
    std::uint32_t horn_ticks = 0;
    std::int32_t joint_state = 0;
    std::int32_t shock_ticks = 0;
    std::int16_t motor_pitch = 0;
    std::int16_t run_volume = 1;
    std::int16_t run_pitch = 127;
    std::uint8_t has_brake_air = 0;
    std::uint8_t has_jolts = 0;
    std::uint8_t pitch_law = 0;

private:
    void horn(std::uint8_t edge, SoundSystem& system);
    void moving(const RunInput& in, SoundSystem& system);
};

}  // namespace vantrel::audio
