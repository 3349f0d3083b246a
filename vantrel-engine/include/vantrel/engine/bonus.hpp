#pragma once
// The bonus coupling game that follows certain stations: the train stands 24 m from a waiting
// car, the camera pans over five keyframes, and after a countdown the player rolls the train
// onto the car; a gentle bump earns seconds of play time. It runs on physics of its own.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/engine/bonus_tables.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel::engine {

struct SpriteSlot {
    std::uint16_t shown = 0;  // 0 or 1
    std::uint16_t sprite = 0;
    bool operator==(const SpriteSlot&) const = default;
};

// The drive's mode while the bonus stage runs; the member initialisers are the start values.
struct BonusState {
    std::int32_t readout_on = 0;
    std::int32_t readout_m = 0;
    SpriteSlot sprite_a;
    SpriteSlot sprite_b;
    SpriteSlot sprite_c;
    std::int32_t gauge = 248;       // rises towards `outcome` after the bump
    std::int32_t time_left = 474;   // ticks left to make the bump
    std::uint8_t clock_shown = 0;
    std::uint8_t time_up_shown = 0;
    std::array<BonusCamera, kBonusCameraKeys> camera_keys{};
    std::int32_t countdown = 60;    // ticks before the timeline starts
    std::int32_t timeline = 0;
    float speed = 0;                // m/s the next step starts from
    float physics_speed = 0;        // the last physics result, before the timeline's overrides
    float brake_cyl = -0.4f;
    std::int32_t cyl_ticks = 0;
    float distance = 0;             // m
    std::uint8_t prev_power = 0;
    std::uint8_t prev_brake = 0;
    float remaining = 4.4f;         // distance to the car, in units of 5 m
    float car_offset = -4.2f;
    float creep = 0;                // units of 5 m; after the bump the decaying push
    std::int32_t outcome = -1;      // the judged impact, -1 while undecided
    std::int32_t points = 0;        // seconds won
    BonusCamera camera;
    bool done = false;
    std::uint8_t crash_sound = 0;   // 1 after a too-hard bump's crash sound, 2 once released
    std::uint8_t state = 0;         // 0 running, 1 stopped after the bump, 2 timed out

    static BonusState make(const std::array<BonusCamera, kBonusCameraKeys>& keys);
    bool operator==(const BonusState&) const = default;
};

struct CameraPose {
    Vec3 eye;
    Vec3 target;
    bool operator==(const CameraPose&) const = default;
};

struct Bonus {
    // One tick; `done` in the state tells the drive the bonus stage is over.
    static std::vector<BonusCue> step(BonusState& state, const TrainRecord& train,
                                      std::uint8_t power, std::uint8_t brake, bool horn_pressed,
                                      bool horn_released, bool slippery);
    static CameraPose camera_pose(const BonusState& state);
};

}  // namespace vantrel::engine
