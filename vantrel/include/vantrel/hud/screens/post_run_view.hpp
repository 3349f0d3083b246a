#pragma once
// What the post-run screens see of the drive: a read-only record the stage run fills each tick
// and hands to the post-run flow. Nothing in those screens reads the drive itself.

#include <array>
#include <cstdint>

namespace vantrel::front {

// The result of the station just stopped at, copied into the station result screen.
struct StationView {
    std::uint64_t route = 0;  // selects the second exact-stop sound
    std::int32_t timing_s = 0;
    std::int32_t allowance_s = 0;  // an overrun is shown when timing_s < -allowance_s
    float stop_error_m = 0.0f;     // its sign chooses the digit palette
    std::int32_t eb_s = 0;
    std::int32_t overrun_factor = 0;  // the factor sprite (clamped to 0 … 3) and the overrun's multiplier
    std::int32_t exact_bonus_s = 0;
    bool eb_used = false;
    bool repowered = false;
    bool capped = false;  // the total shown is at most 20 and the second layout is used
    bool exact_allowed = false;
    bool operator==(const StationView&) const = default;
};

struct PostRunView {
    std::uint64_t route = 0;
    StationView station;
    std::int32_t time_left_s = 0;  // before this station's deductions
    std::array<std::int32_t, 5> rating{};
    std::int32_t result_value = 0;  // non-zero: no replay is kept and the banner takes its second sounds
    std::int32_t route_class = 0;
    std::int32_t result_delay = 0;  // the station result starts when the arrival count reaches it + 4
    std::uint8_t phase = 0;         // the drive phase: 6 arrived, 7 game over
    std::uint8_t replay_state = 0;  // 2 not recording; 0 recording, none kept; 1 recording, one kept
    bool can_continue = false;
    bool hold = false;  // the game-over and continue waits do not advance while set
    bool operator==(const PostRunView&) const = default;
};

namespace drive_phase {
inline constexpr std::uint8_t pre_departure = 1;
inline constexpr std::uint8_t driving = 2;
inline constexpr std::uint8_t arrived = 6;
inline constexpr std::uint8_t game_over = 7;
}  // namespace drive_phase

// |stop_error_m| × 100 truncated toward zero, saturating, NaN read as 0.
std::int32_t stop_error_cm(const StationView& station);

}  // namespace vantrel::front
