/*
 * Turns a loaded route and the user's settings into the numbers the route viewer runs on: the
 * range of positions, the lens, the far plane and fade, the HUD inputs and the texts shown. Most
 * of it is stateless conversion between track indices and positions, where one position unit is
 * eight indices. ViewMotion alone keeps state: key presses and ticks move its position inside the
 * range, and camera reads a point between the last two ticks. The clamping helpers need an end no
 * lower than kLowestPosition, so that must be settled before a ViewMotion is used.
 */
#include "vantrel/modes/view/view_logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vantrel/base/display.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/play/scene/route_scene.hpp"

namespace vantrel::view {

// Only segment 0 counts. With first 0, end 100 and no end marker, upper is 77, lower is 1 and the
// result is 76, which route_end_position turns into 9.5. The sums are signed so that a short
// segment falls below lower and gives 0 instead of wrapping.
std::uint64_t route_last_index(const Route& route) {
    if (route.segments.empty()) return 0;
    const Segment& main = route.segments[0];
    const std::int64_t upper = static_cast<std::int64_t>(main.end) + (main.end_marker ? 1 : 0) - 23;
    const std::int64_t lower = static_cast<std::int64_t>(main.first) + 1;
    return upper < lower ? 0 : static_cast<std::uint64_t>(upper - lower);
}

float route_end_position(const Route& route) {
    return static_cast<float>(route_last_index(route)) * 0.125f;
}

// std::clamp is undefined when end lies below kLowestPosition, so callers must rule that out
// first.
float clamp_view_position(float position, float end) {
    return std::clamp(position, kLowestPosition, end);
}

// Starts one index before the first stop: stop 41 gives index 40 and position 5.0, before
// clamping. Index 0 stays 0, since the unsigned subtraction would wrap.
float view_start_position(const Route& route, float end) {
    if (route.stops.empty()) return clamp_view_position(kLowestPosition, end);
    const std::uint64_t first = route.stops.front();
    const std::uint64_t before = first == 0 ? 0 : first - 1;
    return clamp_view_position(static_cast<float>(before) * 0.125f, end);
}

SceneVisibility view_visibility(const Settings& settings, std::uint32_t width, std::uint32_t height) {
    if (!settings.switches.wide_visibility) return {};
    const world::Lens lens{.x_stretch = settings.switches.square_pixels ? 1.0f : kViewStretch,
                           .far = 32.0f,
                           .fov_tenths = kViewFovTenths};
    // Windows narrower than 2.3333333 count as that wide: 1920x1080 (1.78) is raised, 3440x1440
    // (2.39) keeps its own ratio. A zero height is taken as 1 to avoid the division by zero.
    const float aspect =
        std::max(static_cast<float>(width) / static_cast<float>(std::max(height, 1u)), 2.3333333f);
    return {world::half_fov_tangent(lens, aspect)};
}

std::string visibility_text(const SceneVisibility& visibility) {
    if (!visibility.tan_half_fov_x) return "Original";
    // The debug form of a float always shows a fraction.
    std::string value = display_float(*visibility.tan_half_fov_x);
    // A bare "2" becomes "2.0", while exponents, "inf" and "nan" are left alone because they
    // contain an e or an n.
    if (value.find_first_of(".eEnN") == std::string::npos) value += ".0";
    return fmt::format("Wide {{ tan_half_fov_x: {} }}", value);
}

// Each value gets its own byte, widened before the shift so that the one at bit 32 is not lost.
// With even_track_width and distance_fade at 1, a draw distance of 2 and the rest 0, the result is
// 0x201000100.
std::uint64_t packed_view_params(const Settings& settings) {
    const SwitchSet& s = settings.switches;
    return std::uint64_t{s.max_lod} | std::uint64_t{s.even_track_width} << 8 |
           std::uint64_t{s.early_activation} << 16 | std::uint64_t{s.distance_fade} << 24 |
           std::uint64_t{static_cast<std::uint8_t>(settings.draw_distance)} << 32;
}

float view_far_plane(DrawDistance distance) {
    // A value past the table takes its last entry.
    const auto i = std::min<std::size_t>(static_cast<std::uint8_t>(distance), scene::kDrawDistances.size() - 1);
    return static_cast<float>(scene::kDrawDistances[i]);
}

ViewWorld view_world(const Settings& settings, bool fog) {
    const SwitchSet& s = settings.switches;
    ViewWorld w;
    w.msaa = s.msaa;
    w.anisotropic = s.anisotropic;
    w.texture_filtering = s.texture_filtering;
    w.ground_variation = s.ground_variation;
    w.ground_detiling = s.ground_detiling;
    w.fine_depth = s.fine_depth;
    w.fog = fog;
    const float far = view_far_plane(settings.draw_distance);
    w.lens = world::Lens{.x_stretch = s.square_pixels ? 1.0f : kViewStretch, .far = far, .fov_tenths = kViewFovTenths};
    // The fade ends where the source game's fog would at the original distance, moved out
    // with the far plane.
    if (s.distance_fade) {
        // At far 32 the fade runs from 16.390451 to 24.390451, at far 64 from 40.390451 to
        // 56.390451: the gap to the far plane stays the same and the fade's length grows as a
        // quarter of far.
        const float end = far - 32.0f + 24.390451f;
        w.distance_fade = std::pair{end - far / 4.0f, end};
    }
    return w;
}

float horizon_fraction(const std::optional<HudCanvas>& hud, std::uint32_t width, std::uint32_t height) {
    if (!hud) return kHorizonFraction;
    const std::uint64_t multiple = std::max<std::uint64_t>(hud->multiple, 1);
    const world::ViewportRect fit = world::fit_viewport(width, height, multiple * 640 + hud->margin, multiple * 480,
                                                        hud->scaling == UiScaling::Integer);
    const float h = static_cast<float>(std::max(height, 1u));
    // The horizon is placed inside the fitted HUD rectangle and then expressed as a share of the
    // whole window: a fit 960 high at y 60 in a 1080 window gives (960 * kHorizonFraction + 60) /
    // 1080.
    return std::clamp((fit.height * kHorizonFraction + fit.y) / h, 0.0f, 1.0f);
}

// Split is the share of the height taken away: 0.25 of 1600x1200 leaves 1600 / 900. The divisor is
// held at 1 or more, so a full split is no division by zero.
float view_aspect(float split, std::uint32_t width, std::uint32_t height) {
    return static_cast<float>(width) / std::max((1.0f - split) * static_cast<float>(height), 1.0f);
}

// Position 5.3 gives index 42 and a remainder of about 0.05, which stays below 0.125.
ViewTrackPos view_track_pos(float position) {
    const std::uint64_t index = saturate_cast<std::uint64_t>(std::floor(8.0f * position));
    return {index, position - static_cast<float>(index) / 8.0f};
}

void tick_hud_inputs(ViewHudInputs& inputs, float speed) {
    inputs.speed = speed;
    inputs.power = 3;
    inputs.brake = 0;
    ++inputs.ticks;
    ++inputs.clock;
    // Km/h to metres per second, then to one of 30 ticks: 108 km/h takes 1 metre off per tick.
    inputs.remaining = inputs.remaining - speed / 3.6f / 30.0f;
    inputs.remaining_r = saturate_round<std::int32_t>(inputs.remaining);
}

// While paused, ticks still advance, but clock and the remaining distance stand still.
void pause_hud_inputs(ViewHudInputs& inputs, float speed) {
    inputs.speed = speed;
    inputs.power = 0;
    inputs.brake = 9;
    ++inputs.ticks;
}

ViewMotion::ViewMotion(float start, float end, float speed)
    : position_(start), previous_(start), end_(end), speed_(speed) {}

// Returns true only when the viewer should close.
bool ViewMotion::press(ViewKey key, bool with_graphics) {
    switch (key) {
    case ViewKey::Fog:
        if (with_graphics) fog_ = !fog_;
        return false;
    case ViewKey::TrackLines: track_lines_ = !track_lines_; return false;
    case ViewKey::Pause: paused_ = !paused_; return false;
    case ViewKey::Faster: speed_ += 10.0f; return false;
    case ViewKey::Slower: speed_ = std::max(speed_ - 10.0f, 0.0f); return false;
    case ViewKey::Back:
    case ViewKey::On:
        // A jump is no glide: both tick positions move.
        position_ = previous_ = clamp_view_position(position_ + (key == ViewKey::On ? 10.0f : -10.0f), end_);
        return false;
    case ViewKey::Leave: return true;
    }
    return false;
}

void ViewMotion::step() {
    // Done while paused too: both positions then become equal and the interpolated camera comes to
    // rest.
    previous_ = position_;
    if (!paused_) position_ = clamp_view_position(position_ + speed_ * kUnitsPerKmhTick, end_);
}

float ViewMotion::camera(bool interpolate) const {
    // With 16.5 ms in acc_, t is 0.5 and the camera stands halfway between the two ticks. Without
    // interpolation it stands at the newest one.
    const float t = interpolate ? static_cast<float>(static_cast<double>(acc_.count()) / 1e9 / 0.033) : 1.0f;
    return previous_ + (position_ - previous_) * t;
}

// One position unit is 10 metres, so position 250 reads as 2.5 km. No elapsed time gives 0 fps
// rather than a division by zero.
std::string view_title(const std::string& route, const TitleFigures& f) {
    const double seconds = static_cast<double>(f.elapsed.count()) / 1e9;
    const double fps = seconds > 0 ? static_cast<double>(f.frames) / seconds : 0.0;
    return fmt::format("vantrel view {} | {} fps, worst {} ms (compose {} ms) | {} tris | {} km at {} km/h{}", route,
                       display_float(fps), display_fixed(static_cast<double>(f.worst_frame.count()) / 1e6, 1),
                       display_fixed(static_cast<double>(f.worst_compose.count()) / 1e6, 2), f.triangles,
                       display_fixed(static_cast<double>(f.position) * 10.0 / 1000.0, 2), display_float(f.speed),
                       f.paused ? " (paused)" : "");
}

}  // namespace vantrel::view
