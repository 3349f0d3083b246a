#pragma once
// The pieces of a run's frame that hold no GPU state: the frame clock with its tick debt and
// the display refresh it snaps to, the blend of the train between ticks, the statistics title,
// the frame-trace screen name, and the geometry that places the cab world under the 2D layer.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/quads.hpp"
#include "vantrel/world/frame_uniform.hpp"
#include "vantrel/world/geometry.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::play {

class Run;

using FrameInstant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::nanoseconds kTickLength{33'000'000};  // not 1/30 s
inline constexpr std::chrono::nanoseconds kFrameAddCap{250'000'000};
inline constexpr std::chrono::milliseconds kSampleEvery{500};
inline constexpr std::uint32_t kRefreshEveryFrames = 120;

// The display's refresh as the run knows it: never read, unavailable, or a period.
struct DisplayRefresh {
    bool read = false;
    std::optional<std::chrono::duration<double>> period;
    bool operator==(const DisplayRefresh&) const = default;
};

// The period of a refresh rate in millihertz; none for none or 0.
std::optional<std::chrono::duration<double>> refresh_period(std::optional<std::uint32_t> millihertz);

// "display refresh {:.2} Hz (pacing on its grid with vsync)\n" when the refresh changed from
// `before` to `now` (0.00 when it became unavailable); none when it stayed.
std::optional<std::string> refresh_change_line(const DisplayRefresh& before,
                                               const std::optional<std::chrono::duration<double>>& now);

// The frame time `h` (seconds since the frame base) snapped to the refresh grid after the
// previous frame time `t`: the nearest whole number of periods, at least one, keeping a tenth
// of the deviation; more than half a period off that, `h` as measured.
double snap_frame_time(double h, double t, double period);

// The time a frame adds to the tick debt: the new frame time against the previous one, capped
// at 250 ms. `last` becomes the new frame time.
std::chrono::nanoseconds advance_frame_time(std::optional<double>& last, double h,
                                            const std::optional<std::chrono::duration<double>>& period, bool snap);

// What a display query answers: the refresh rate in millihertz, when known.
using RefreshQuery = std::function<std::optional<std::uint32_t>()>;

// What a frame reads from outside: the clock, the display's refresh (null: the window's) and
// where its lines go (null: standard error).
struct FrameHost {
    std::function<FrameInstant()> now;
    RefreshQuery refresh;
    std::function<void(const std::string&)> say;
};

// The special world of the moment, as the opening, the bonus game and the ending give it: none
// (the cab world), a camera view, or a projected view (the opening's boxed view, `rect` in
// design pixels of the 640 × 480 screen).
struct SpecialView {
    enum class Kind : std::uint8_t { None, Camera, Projected };
    Kind kind = Kind::None;
    std::uint16_t fov_tenths = 450;
    bool full_screen = false;
    world::WorldCamera camera;
    std::array<float, 4> rect{};
};

// The modes with views of their own plug into the frame here; a run without them (none set)
// draws the cab world, no world or the station-result world only.
class RunSpecialViews {
public:
    virtual ~RunSpecialViews() = default;
    virtual bool opening_active() const = 0;
    virtual bool intro_active() const = 0;
    virtual bool ending_active() const = 0;
    // The full ending (kind 1), which lowers the cab camera.
    virtual bool full_ending() const = 0;
    // The opening's scene number while it runs (4: the narrow view with its frame border).
    virtual std::optional<std::uint8_t> opening_scene() const = 0;
    // The view of the moment; it may fill the frame geometry and the effect lists.
    virtual SpecialView draw_world(const engine::Drive& drive, world::FrameGeometry& geometry,
                                   effects::EffectLists& effects, float aspect, float alpha) = 0;
    virtual void push_ending_bands(effects::EffectLists& effects, float aspect) const = 0;
    virtual void push_frame_border(effects::EffectLists& effects, float aspect) const = 0;
};

// The views of the run's own modes: its opening, stage intro and ending as the run holds them,
// the stop view and the bonus world of its drive, drawn with the scene's models. Run::start
// installs them; the run outlives them.
std::unique_ptr<RunSpecialViews> run_mode_views(const Run& run);

// The run's frame clock: its fields follow the frames, one `begin` per frame.
struct FrameClock {
    FrameInstant frame_base{};
    FrameInstant last_frame{};
    FrameInstant fps_sample_at{};
    std::optional<double> last_frame_time;
    bool snap_to_refresh = false;
    std::chrono::nanoseconds tick_accumulator{0};
    std::uint32_t frames_since_sample = 0;
    std::chrono::nanoseconds worst_interval{0};
    DisplayRefresh display_refresh;

    // Restarts at `now` (the start of a run).
    void restart(FrameInstant now);
    // The interval and worst interval, the refresh read when due (`query` null: headless,
    // unavailable without a line), and the debt grown. Lines go to `say`.
    void begin(FrameInstant now, const RefreshQuery* query, const std::function<void(const std::string&)>& say);
    // Takes one tick's length off the debt when it holds one.
    bool take_tick();
    // The statistics of the frames since the last sample when one is due at `now`: fps and
    // the worst interval in milliseconds; the counters start again.
    struct Sample {
        float fps = 0;
        float worst_ms = 0;
    };
    std::optional<Sample> sample(FrameInstant now);
};

// A train position between the last two ticks: positions counted in eighths of a track
// point, blended in single precision and the whole part saturated at 0.
TrackPos blend_position(const TrackPos& previous, const TrackPos& current, float alpha);

// The items of the statistics title.
struct TitleItems {
    engine::DrivePhase phase = engine::DrivePhase::Loading;
    bool paused = false;
    float speed_ms = 0;
    std::optional<std::string_view> next_station;
    std::int32_t metres = 0;
    float fps = 0;
    float worst_ms = 0;
    std::uint64_t triangles = 0;
    std::uint64_t draws = 0;
};
std::string run_title(const TitleItems& items);

// The facts the frame-trace screen name is chosen from, first match: "demo", "ending",
// "opening", "intro", "pause", "result", "report", "coupling", "drive".
struct ScreenFacts {
    bool demo = false;
    bool ending = false;
    bool opening = false;
    bool intro = false;
    bool paused = false;
    bool result_world = false;
    bool report = false;
    bool coupling = false;
};
std::string_view frame_screen_name(const ScreenFacts& facts);

// --- where the cab world goes --------------------------------------------------------------

// The top band the world is drawn below: (viewport height × 0.13 + viewport top) ÷ window
// height, clamped to 0..1.
float top_band(const world::ViewportRect& viewport, std::uint32_t window_height);
// The canvas of a layer fitted into a window.
world::ViewportRect fit_canvas(std::uint32_t width, std::uint32_t height, std::size_t scale, std::size_t wide,
                               bool integer);
// The 4:3 part of a fitted canvas.
world::ViewportRect four_by_three(const world::ViewportRect& viewport);
// The cab world's width factor below the band.
float world_aspect(std::uint32_t width, std::uint32_t height, float band);
// Design coordinates to normalised device coordinates for a world aspect.
QuadPoints map_design_quad(const QuadPoints& corners, float aspect);
// Half the design width the cab view spans at a world aspect: 348 × aspect ÷ 2.1505375.
float design_half_width(float aspect);

// The draw distance of the scene's setting 0..3 (32, 64, 96, 128) and its fade, when on.
float draw_distance(std::uint8_t setting);
std::pair<float, float> distance_fade(float distance);

// A projected view's rectangle (design pixels of the 640 × 480 screen) in a window.
world::WorldView projected_view(const std::array<float, 4>& rect, std::uint32_t width, std::uint32_t height,
                                std::uint16_t fov_tenths, bool square_pixels);

}  // namespace vantrel::play
