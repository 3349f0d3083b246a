#pragma once
// The route viewer's and the route shot's decisions as pure functions and plain records: the
// position range along a route, the scenery's visibility, the packed view settings, the world
// view's configuration, the horizon split under the HUD, the fixed-tick motion with its capped
// accumulator, the keys, the HUD's test values and the debug title. Nothing here reads a clock,
// a window or a GPU; the viewer hands the time in.
//
// Positions count in route units of 10 m; the track cursor takes eight steps a unit, so a
// position p is the track index floor(8 p) and a fraction of one step.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::view {

// No position lies before this one: the track cursor's lowest index, 12, over eight.
inline constexpr float kLowestPosition = 1.5f;
// The cab camera's record: a field of view of 45°, the source game's horizontal stretch.
inline constexpr std::uint16_t kViewFovTenths = 450;
inline constexpr float kViewStretch = 1.0790828f;
// The split between world and HUD without a HUD, and the row of the 2D canvas it falls on.
inline constexpr float kHorizonFraction = 0.13f;

// The last track index the route's main line lets the cursor reach, the same bound as the
// track cursor's: (end + trailing − 23) − (start + 1), 0 below that; 0 for a route without
// segments.
std::uint64_t route_last_index(const Route& route);
// The route's end position (the last index over eight).
float route_end_position(const Route& route);
// `position` within [1.5, end]; `end` is at least 1.5 (the set-up refuses shorter routes).
float clamp_view_position(float position, float end);
// Where the view starts: a step before the first stop, or 1.5 for a route without stops.
float view_start_position(const Route& route, float end);

// How far sideways the scenery is built: Original, or the wide view with its half-angle tangent.
struct SceneVisibility {
    std::optional<float> tan_half_fov_x;
    bool operator==(const SceneVisibility&) const = default;
};
// Wide (with the `wide_visibility` switch) for the cab camera at the aspect of the window, at
// least 2.3333333; Original otherwise.
SceneVisibility view_visibility(const Settings& settings, std::uint32_t width, std::uint32_t height);
// "Original" or "Wide { tan_half_fov_x: 0.5 }".
std::string visibility_text(const SceneVisibility& visibility);

// max_lod | even_track_width << 8 | early_activation << 16 | distance_fade << 24 |
// draw_distance << 32, one byte each.
std::uint64_t packed_view_params(const Settings& settings);

// The world view's far plane in route units for a draw distance: 32, 64, 96, 128.
float view_far_plane(DrawDistance distance);

// What the viewer copies into its world renderer.
struct ViewWorld {
    std::uint32_t msaa = 1;
    std::uint16_t anisotropic = 1;
    bool texture_filtering = false;
    bool ground_variation = false;
    bool ground_detiling = false;
    bool fine_depth = false;
    bool fog = false;
    world::Lens lens;
    std::optional<std::pair<float, float>> distance_fade;
    bool operator==(const ViewWorld&) const = default;
};
ViewWorld view_world(const Settings& settings, bool fog);

// The HUD's 2D canvas: (multiple × 640 + margin) × (multiple × 480).
struct HudCanvas {
    std::uint64_t multiple = 1;
    std::uint64_t margin = 0;
    UiScaling scaling = UiScaling::Smooth;
};
// The window row 13 % down the fitted canvas, as a fraction of the height (0..1); 0.13
// without a HUD.
float horizon_fraction(const std::optional<HudCanvas>& hud, std::uint32_t width, std::uint32_t height);
// width ÷ ((1 − split) × height), the aspect the scenery is built for.
float view_aspect(float split, std::uint32_t width, std::uint32_t height);

// The track position of a view position: index floor(8 p) (at least 0, saturating) and the
// fraction of a step.
struct ViewTrackPos {
    std::uint64_t index = 0;
    float fraction = 0;
    bool operator==(const ViewTrackPos&) const = default;
};
ViewTrackPos view_track_pos(float position);

// The HUD's test values: the clock at 10:30:00 and the scheduled time at 10:32:00 (30 ticks a
// second), a tick counter, 1234.5 m to go, the view's speed and the notches.
struct ViewHudInputs {
    std::int32_t clock = 1'134'000;
    std::int32_t scheduled = 1'137'600;
    std::uint64_t ticks = 0;
    float remaining = 1234.5f;
    std::int32_t remaining_r = 1235;
    float speed = 0;
    std::int32_t power = 3;
    std::int32_t brake = 0;
    bool operator==(const ViewHudInputs&) const = default;
};
// One moving tick: speed, power 3 and brake 0, the counter and the clock on by one, the
// remaining distance down by one tick at that speed and its rounded copy.
void tick_hud_inputs(ViewHudInputs& inputs, float speed);
// One paused tick: speed, power 0 and brake 9, only the counter advances.
void pause_hud_inputs(ViewHudInputs& inputs, float speed);

// The keys the viewer answers.
enum class ViewKey : std::uint8_t { Fog, TrackLines, Pause, Faster, Slower, Back, On, Leave };

// The flying camera: the tick positions, the speed, the toggles and the tick accumulator.
class ViewMotion {
public:
    using Nanos = std::chrono::nanoseconds;
    static constexpr Nanos kTick{33'000'000};
    static constexpr Nanos kMaxFrame{250'000'000};
    // 80 km/h moves 0.074 units a tick.
    static constexpr float kUnitsPerKmhTick = 0.000925f;

    ViewMotion(float start, float end, float speed);

    // A key press; true when it asks the viewer to leave. Fog flips only `with_graphics`.
    bool press(ViewKey key, bool with_graphics);
    // The time since the last frame, capped at 250 ms, into the accumulator; then the ticks it
    // holds, each calling `on_tick` after moving (or not, when paused). Returns the tick count.
    template <class OnTick>
    std::uint32_t frame(Nanos elapsed, OnTick&& on_tick) {
        acc_ += elapsed > kMaxFrame ? kMaxFrame : elapsed;
        std::uint32_t n = 0;
        while (acc_ >= kTick) {
            acc_ -= kTick;
            step();
            on_tick();
            ++n;
        }
        return n;
    }
    // The camera between the last two tick positions, by the accumulator's share of a tick
    // (`interpolate`), else the last tick position.
    float camera(bool interpolate) const;

    float position() const { return position_; }
    float previous() const { return previous_; }
    float end() const { return end_; }
    float speed() const { return speed_; }
    bool paused() const { return paused_; }
    bool track_lines() const { return track_lines_; }
    bool fog() const { return fog_; }
    void set_fog(bool on) { fog_ = on; }
    Nanos accumulator() const { return acc_; }

private:
    void step();
    float position_, previous_, end_, speed_;
    bool paused_ = false, track_lines_ = false, fog_ = false;
    Nanos acc_{0};
};

// The debug title's figures since its last update.
struct TitleFigures {
    std::uint64_t frames = 0;
    std::chrono::nanoseconds elapsed{0};
    std::chrono::nanoseconds worst_frame{0};
    std::chrono::nanoseconds worst_compose{0};
    std::uint64_t triangles = 0;
    float position = 0;
    float speed = 0;
    bool paused = false;
};
// "vantrel view {route} | {fps} fps, worst {:.1} ms (compose {:.2} ms) | {} tris | {:.2} km at
// {} km/h{ (paused)}".
std::string view_title(const std::string& route, const TitleFigures& figures);

}  // namespace vantrel::view
