// A run's frames: the due ticks on the frame clock, the train blended between them, the
// statistics; the drawing itself is the GPU layer's (run_frame_gpu.cpp) and a headless run
// stops before it.

#include "vantrel/play/run_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "vantrel/english/locale/ui_text.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/input/key_latch.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/play/key_scan_codes.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

using std::chrono::duration;
using std::chrono::nanoseconds;

// Real time becomes whole ticks plus a remainder that places the picture between two of them.
// FrameClock::begin adds each frame's time, snapped to the display's refresh where asked, to an
// accumulator; take_tick draws fixed lengths from it, and Run::frame runs one tick for each. begin
// must therefore come before take_tick, and sample clears the counters that begin fills. The free
// functions for geometry, titles and names work from their arguments alone, while the Run methods
// gather those arguments from the drive, the scene and the flow. Window events feed the key state,
// and update_world_view picks what the world area shows.
constexpr float kBandFraction = 0.13f;

// Whole seconds and the rest are converted apart, so a long duration does not push its nanoseconds
// through one large rounding: 2.5 s is 2 plus 500000000 / 1e9.
double seconds_of(nanoseconds d) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace

// A rate of 60000 millihertz gives 1000 / 60000, about 0.01667 s. A missing or zero rate gives no
// period, which also avoids the division by zero.
std::optional<duration<double>> refresh_period(std::optional<std::uint32_t> millihertz) {
    if (!millihertz || *millihertz == 0) return std::nullopt;
    return duration<double>(1000.0 / static_cast<double>(*millihertz));
}

// Gives a line only when the reading changes. The first period ever read is reported, a period
// that disappears is reported as 0.00 Hz, and a first reading without one stays silent.
std::optional<std::string> refresh_change_line(const DisplayRefresh& before, const std::optional<duration<double>>& now) {
    auto line = [](double hz) { return fmt::format("display refresh {:.2f} Hz (pacing on its grid with vsync)\n", hz); };
    if (now) {
        // Exact comparison is enough, since the same millihertz value gives the same quotient.
        if (before.read && before.period && *before.period == *now) return std::nullopt;
        return line(1.0 / now->count());
    }
    if (before.read && before.period) return line(0.0);
    return std::nullopt;
}

// Pulls the time h to a whole number of periods after t, at least one, and keeps a tenth of the
// deviation so that the clock still follows real time. With t = 1.0, period = 0.02 and h = 1.023,
// n is 1, the grid line is 1.02 and the result is 1.0203.
double snap_frame_time(double h, double t, double period) {
    const double n = std::round((h - t) / period);  // halves away from zero
    const double g = std::max(n, 1.0) * period + t;
    // Only a frame closer to the previous one than half a period is off its grid line by more
    // than half a period: it is taken as measured, so frames faster than the display never
    // count more time than has passed.
    if (std::abs(h - g) <= period * 0.5) return g + (h - g) * 0.1;
    return h;
}

// Returns the time to add for this frame and moves last forward. The first call only sets last and
// adds nothing. last keeps the snapped time, so the next frame's grid starts from there.
nanoseconds advance_frame_time(std::optional<double>& last, double h, const std::optional<duration<double>>& period,
                               bool snap) {
    if (!last) {
        last = h;
        return nanoseconds{0};
    }
    const double t = *last;
    if (period && period->count() > 0 && snap) h = snap_frame_time(h, t, period->count());
    // A previous time that is not a number gives the new one.
    const double next = t > h ? t : h;
    last = next;
    const double elapsed = next - t;
    // The negated comparison also catches an elapsed time that is not a number. last has already
    // moved on in full, so time beyond the cap is dropped and not made up by later frames.
    if (!(elapsed < seconds_of(kFrameAddCap))) return kFrameAddCap;
    const auto ns = nanoseconds(saturate_cast<std::int64_t>(elapsed * 1e9));
    return std::min(std::max(ns, nanoseconds{0}), kFrameAddCap);
}

// With last_frame_time empty, the next begin adds no time, so the pause before a restart causes no
// ticks. The refresh reading is kept.
void FrameClock::restart(FrameInstant now) {
    frame_base = last_frame = fps_sample_at = now;
    last_frame_time.reset();
    tick_accumulator = nanoseconds{0};
}

void FrameClock::begin(FrameInstant now, const RefreshQuery* query, const std::function<void(const std::string&)>& say) {
    // Measured without snapping and kept from going negative; it feeds only the worst-frame
    // figure.
    const nanoseconds interval = std::max(std::chrono::duration_cast<nanoseconds>(now - last_frame), nanoseconds{0});
    last_frame = now;
    worst_interval = std::max(worst_interval, interval);
    // c is the count before this frame. As sample sets the counter to zero, the first frame after
    // a sample reads the refresh again.
    const std::uint32_t c = frames_since_sample++;

    if (c % kRefreshEveryFrames == 0 || !display_refresh.read) {
        const auto period = query && *query ? refresh_period((*query)()) : std::nullopt;
        if (query && *query)
            if (auto line = refresh_change_line(display_refresh, period); line && say) say(*line);
        // Marked as read even without a query or a period, so a missing answer is not asked for
        // again on the very next frame. An empty period turns snapping off.
        display_refresh = DisplayRefresh{true, period};
    }

    // Measured from frame_base and not from the previous frame, because snapping compares
    // positions on one continuous time line.
    const double h = seconds_of(std::chrono::duration_cast<nanoseconds>(now - frame_base));
    tick_accumulator += advance_frame_time(last_frame_time, h, display_refresh.period, snap_to_refresh);
}

// Takes at most one tick per call and leaves the rest: after three and a half tick lengths, three
// calls return true and half a tick remains for blending.
bool FrameClock::take_tick() {
    if (tick_accumulator < kTickLength) return false;
    tick_accumulator -= kTickLength;
    return true;
}

// Until kSampleEvery has passed, nothing is returned and the counters run on. After that, 90
// frames in 1.5 s give 60 fps, and counting starts afresh from now.
std::optional<FrameClock::Sample> FrameClock::sample(FrameInstant now) {
    const nanoseconds since = std::chrono::duration_cast<nanoseconds>(now - fps_sample_at);
    if (since < kSampleEvery) return std::nullopt;
    Sample s;
    s.fps = static_cast<float>(frames_since_sample) / static_cast<float>(seconds_of(since));
    s.worst_ms = static_cast<float>(seconds_of(worst_interval) * 1000.0);
    frames_since_sample = 0;
    worst_interval = nanoseconds{0};
    fps_sample_at = now;
    return s;
}

// Both positions are turned into one length, blended, and split again. An alpha of 0 gives the
// previous position and 1 the current one. A blended length of 10.3 gives floor(82.4), index 82,
// and t takes what is left after 82 steps.
TrackPos blend_position(const TrackPos& previous, const TrackPos& current, float alpha) {
    const float prev = static_cast<float>(previous.engine_index) * kTrackStep + previous.t;
    const float cur = static_cast<float>(current.engine_index) * kTrackStep + current.t;
    const float b = (cur - prev) * alpha + prev;
    TrackPos out;
    out.engine_index = saturate_cast<std::uint64_t>(std::floor(8.0f * b));
    out.t = b - static_cast<float>(out.engine_index) * kTrackStep;
    return out;
}

// Speed is converted from metres per second, so 20 shows as 72.0 km/h. A missing next station
// shows as a question mark.
std::string run_title(const TitleItems& i) {
    const float kmh = static_cast<float>(static_cast<double>(i.speed_ms) * 3.6);
    return fmt::format("vantrel play | {}{} | {:.1f} km/h | next {} | {} m | {} fps, worst {:.1f} ms | {} tris, {} draws",
                       engine::to_string(i.phase), i.paused ? " (paused)" : "", kmh,
                       i.next_station ? *i.next_station : std::string_view("?"), i.metres, i.fps, i.worst_ms,
                       i.triangles, i.draws);
}

// The order of the tests is the priority: a paused ending is still named "ending", and a demo
// hides everything else.
std::string_view frame_screen_name(const ScreenFacts& f) {
    if (f.demo) return "demo";
    if (f.ending) return "ending";
    if (f.opening) return "opening";
    if (f.intro) return "intro";
    if (f.paused) return "pause";
    if (f.result_world) return "result";
    if (f.report) return "report";
    if (f.coupling) return "coupling";
    return "drive";
}

// The lower edge of the band as a share of the window's height. A canvas 480 high starting at y =
// 60 in a window of 600 gives (62.4 + 60) / 600 = 0.204. A height of zero counts as 1.
float top_band(const world::ViewportRect& viewport, std::uint32_t window_height) {
    const float h = static_cast<float>(std::max(window_height, 1u));
    return std::clamp((viewport.height * kBandFraction + viewport.y) / h, 0.0f, 1.0f);
}

// The extra width is not multiplied by the scale: scale 2 with wide 200 asks for 1480 by 960.
// Scale 0 counts as 1.
world::ViewportRect fit_canvas(std::uint32_t width, std::uint32_t height, std::size_t scale, std::size_t wide,
                               bool integer) {
    const std::uint64_t s = std::max<std::size_t>(scale, 1);
    return world::fit_viewport(width, height, s * 640 + wide, s * 480, integer);
}

// Keeps the height and centres the narrower width: 1920 by 1080 becomes 1440 wide, moved 240 to
// the right. For an area narrower than 4:3 the offset is negative and the result sticks out on
// both sides.
world::ViewportRect four_by_three(const world::ViewportRect& v) {
    const float w = 640.0f * v.height / 480.0f;
    return {v.x + (v.width - w) / 2.0f, v.y, w, v.height};
}

// The shape of the area below the band. 1920 by 1080 with a band of 0.13 leaves 939.6 rows and
// gives about 2.04. The divisor is kept at 1 or more, so a tiny window cannot divide by zero.
float world_aspect(std::uint32_t width, std::uint32_t height, float band) {
    return static_cast<float>(width) / std::max((1.0f - band) * static_cast<float>(height), 1.0f);
}

// Grows in step with the aspect; at 2.1505375 the half width is 348 design units.
float design_half_width(float aspect) { return 348.0f * aspect / 2.1505375f; }

// Design x = 248 lands on 0, and one half width to either side on -1 or 1. Vertically, y = 52
// becomes 1 and y = 400 becomes -1, so the axis is turned over.
QuadPoints map_design_quad(const QuadPoints& corners, float aspect) {
    const float half = design_half_width(aspect);
    QuadPoints out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = {(corners[i][0] - 248.0f) / half, 1.0f - 2.0f * (corners[i][1] - 52.0f) / 348.0f};
    return out;
}

float draw_distance(std::uint8_t setting) {
    static constexpr std::array<float, 4> distances{32.0f, 64.0f, 96.0f, 128.0f};
    // A setting above 3 takes the last distance instead of reading past the table.
    return distances[std::min<std::size_t>(setting, 3)];
}

// The start and end of the fade, a quarter of the distance apart. For 128 the end is 120.39 and
// the start 88.39.
std::pair<float, float> distance_fade(float distance) {
    const float end = distance - 32.0f + 24.390451f;
    return {-0.25f * distance + end, end};
}

// Maps a rectangle given on a 640 by 480 screen into the window, scaled by height and centred
// sideways. In 1920 by 1080 the scale is 2.25 and the shift 240, so x = 100 lands at 465. The
// rectangle needs a height other than zero, as the stretch divides by it.
world::WorldView projected_view(const std::array<float, 4>& rect, std::uint32_t width, std::uint32_t height,
                                std::uint16_t fov_tenths, bool square_pixels) {
    const float scale = static_cast<float>(height) / 480.0f;
    const float shift = (static_cast<float>(width) - static_cast<float>(height) * 640.0f / 480.0f) / 2.0f;
    world::WorldView v;
    v.x = rect[0] * scale + shift;
    v.y = rect[1] * scale;
    v.width = rect[2] * scale;
    v.height = rect[3] * scale;
    v.lens.fov_tenths = fov_tenths;
    v.lens.far = 32.0f;
    v.lens.x_stretch = square_pixels ? 1.0f : (v.width / v.height) / 1.2503053f;
    return v;
}

// The suffix is expected without its dot: "shot.png" and "shot" both give "shot.json" for "json".
// Only the last extension is replaced.
std::filesystem::path shot_side_path(const std::filesystem::path& shot, std::string_view suffix) {
    std::filesystem::path p = shot;
    if (p.has_extension()) return p.replace_extension(std::string(suffix));
    p += ".";
    p += std::string(suffix);
    return p;
}

// Only an unset value or exactly "0" means no; "00" or "no" still counts as yes.
bool shot_layer_wanted(const char* value) { return value != nullptr && std::string_view(value) != "0"; }

// --- the run's frame -----------------------------------------------------------------------

namespace {

constexpr world::Rgba kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};

void push_design_quad(effects::EffectLists& out, const QuadPoints& design, float aspect) {
    effects::push_effect_tris(out, map_design_quad(design, aspect), kOpaqueBlack, 0);
}

// Moves the left and right edges to the x values that map_design_quad turns into -1 and 1, so the
// quad fills the whole width at this aspect.
QuadPoints widened(const CornerBlock& corners, float aspect) {
    const float half = design_half_width(aspect);
    return texture_quad(corners, 248.0f - half, 248.0f + half).corners;
}

QuadPoints as_floats(const CornerBlock& corners) {
    QuadPoints out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = {static_cast<float>(corners[i].x), static_cast<float>(corners[i].y)};
    return out;
}

}  // namespace

bool Run::coupling_band_shown() const { return drive && drive->phase() == engine::DrivePhase::Coupling; }

// Fog needs rain as well as the setting; without a scene or weather there is none.
bool Run::world_fog() const { return setup.levels().fog && scene && weather && weather->rain; }

// Nothing is pushed without a scene, since both quads come from its tables. An ending leaves out
// the cab mask and gets its own bands after the weather.
void Run::push_cab_effects(effects::EffectLists& out, float aspect, float fraction,
                           std::optional<float> border_aspect) const {
    if (!scene) return;
    const bool in_ending = special_views && special_views->ending_active();
    // The scene tables' two quads: the cab's mask, then the coupling band.
    if (!in_ending) push_design_quad(out, widened(scene->tables.object_quads[0].corners, aspect), aspect);
    if (coupling_band_shown()) {
        const CornerBlock& band_quad = scene->tables.object_quads[1].corners;
        push_design_quad(out, setup.levels().wide_coupling_band ? widened(band_quad, aspect) : as_floats(band_quad),
                         aspect);
    }
    if (weather && drive)
        weather->draw(scene->models, static_cast<std::uint8_t>(drive->track_class_ahead), aspect, fraction, out);
    // in_ending can be true only when special_views exists, so no second test is needed.
    if (in_ending) special_views->push_ending_bands(out, aspect);
    if (border_aspect && special_views && special_views->opening_scene() == std::optional<std::uint8_t>(4))
        special_views->push_frame_border(out, *border_aspect);
}

// Only collects the facts; frame_screen_name decides between those that hold at the same time.
// Flow state 3 is the pause, and states up to 1 or from 9 on count as reports.
std::string_view Run::screen_name() const {
    const std::uint8_t screen = flow_state();
    ScreenFacts f;
    f.demo = demo.has_value();
    f.paused = screen == 3;
    f.result_world = world_view == world_view::station_result;
    f.report = screen <= 1 || screen >= 9;
    f.coupling = drive && drive->phase() == engine::DrivePhase::Coupling;
    if (special_views) {
        f.ending = special_views->ending_active();
        f.opening = special_views->opening_active();
        f.intro = special_views->intro_active();
    }
    return frame_screen_name(f);
}

TitleItems Run::title_items(const FrameClock::Sample& sample) const {
    TitleItems t;
    if (drive) {
        t.phase = drive->phase();
        t.speed_ms = drive->physics.speed;
        t.next_station = drive->station_name(drive->rules.station_index + 1);
        t.metres = drive->rules.dist_to_stop_r;
    }
    t.paused = flow_state() == 3;
    t.fps = sample.fps;
    t.worst_ms = sample.worst_ms;
    t.triangles = world::triangle_count(geometry);
    // Batches without indices draw nothing and are left out of the count.
    t.draws = static_cast<std::uint64_t>(std::count_if(geometry.batches.begin(), geometry.batches.end(),
                                                       [](const world::PageBatch& b) { return !b.indices.empty(); }));
    return t;
}

std::expected<void, Error> Run::frame(const FrameHost& host) {
    const auto say = [&](const std::string& line) {
        if (host.say) host.say(line);
        else std::cerr << line << std::flush;
    };
    const bool windowed = resources->graphics != nullptr;

    // 1. The interface texts for the window's size.
    if (windowed) {
        auto changed = rebuild_frame_text();
        if (!changed) return std::unexpected(std::move(changed.error()));
        const sprites::SpriteLayer& layer = resources->layer;
        // The compositor is rebuilt only when the canvas size differs, and the layer is composed
        // again only when the texts changed.
        if (*changed && compositor) {
            if (compositor->width() != layer.canvas_width() || compositor->height() != layer.canvas_height())
                compositor.emplace(layer.canvas_width(), layer.canvas_height());
            compositor->compose(resources->layer, resources->bank, 0);
        }
    }

    // 2-4. The clock, the refresh, the debt.
    const FrameInstant now = host.now ? host.now() : std::chrono::steady_clock::now();
    // Declared outside the branch because query may point to it until begin has returned.
    RefreshQuery window_query;
    const RefreshQuery* query = nullptr;
    if (windowed) {
        if (host.refresh) query = &host.refresh;
        else {
            window_query = [g = resources->graphics] { return window_refresh(*g); };
            query = &window_query;
        }
    }
    frame_clock.begin(now, query, say);

    // 5. The due ticks.
    while (!run_over && frame_clock.take_tick()) {
        // run_over is tested before each take_tick, so a tick that ends the run stops the loop and
        // the remaining time stays in the accumulator.
        perf::count(perf::Counter::Ticks, 1);
        const bool began = perf::begin(perf::Phase::Tick);
        auto ticked = tick();
        // Closed before the result is checked, so a failing tick does not leave the phase open.
        perf::end(began);
        if (!ticked) return ticked;
    }

    // 6. The train between the ticks.
    const SwitchSet& sw = setup.levels();
    // An alpha of 1 stands for the state after the last tick, which is what is shown whenever
    // nothing is blended.
    frame_alpha = 1.0f;
    needle_alpha = 1.0f;
    if (drive) frame_position = drive->pos;
    if (sw.interpolate && drive) {
        // The remainder as a share of a tick: 0.0165 s left over gives 0.5.
        frame_alpha = static_cast<float>(seconds_of(frame_clock.tick_accumulator)) / 0.033f;
        // While paused, or before blending is allowed, the train and the needle stay at the last
        // tick even though frame_alpha keeps the fraction.
        if (interpolate_between_ticks && flow_state() != 3) {
            frame_position = blend_position(drive->prev_pos, drive->pos, frame_alpha);
            if (scene) scene->traffic = drive->traffic_poses(frame_alpha);
            needle_alpha = frame_alpha;
        }
    }

    // 7. The needle.
    if (world_view == world_view::cab && speedometer.interpolate_needle(needle_alpha, resources->layer) && compositor)
        compositor->compose(resources->layer, resources->bank, 0);

    // 8-10. The screen name, the band, the cab field of view.
    const std::string_view screen = screen_name();
    // A headless run keeps this fixed share; a window replaces it with the band of its fitted
    // canvas.
    band = 0.13f;
    if (windowed) {
        const auto [w, h] = graphics_size(*resources->graphics);
        const world::ViewportRect fit = fit_canvas(w, h, resources->layer.scale, resources->layer.wide,
                                                   setup.settings.ui_scaling == UiScaling::Integer);
        band = top_band(fit, h);
    }
    cab_fov = sw.cab_fov_fixed || !drive ? std::uint16_t{450} : static_cast<std::uint16_t>(drive->rules.hold_ticks());

    // 11. A headless run ends here.
    if (!windowed) return {};

    // 12-17.
    auto drawn = draw_window_frame(*this, screen);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    // False is not an error: the frame ends quietly, and the counters wait for a later frame to be
    // sampled.
    if (!*drawn) return {};
    if (const auto s = frame_clock.sample(now)) {
        debug_title = run_title(title_items(*s));
        apply_window_title(*resources->graphics, debug_title);
    }
    return {};
}

// Needs a window, as it reads the size from graphics without a test; Run::frame calls it only when
// there is one. The result says whether the texts changed.
std::expected<bool, Error> Run::rebuild_frame_text() {
    const auto [w, h] = graphics_size(*resources->graphics);
    const app::UiTextWindow window{w, h, setup.wide_canvas(), false};
    return app::rebuild_ui_text(setup.settings, resources->dirs, resources->bank, resources->layer, window,
                                std::nullopt);
}

void Run::on_window_event(const platform::WindowEvent& event) {
    if (const auto* r = event.get<platform::WindowEvent::Resized>()) {
        if (resources->graphics) resize_window(*resources->graphics, r->size.width, r->size.height);
    } else if (const auto* f = event.get<platform::WindowEvent::Focused>()) {
        // Gaining the focus only sets the flag; everything below belongs to losing it.
        if (f->focused) {
            focused = true;
            return;
        }
        // A key let go while another window has the focus sends no release here, so without this
        // it would stay held.
        keys_held.fill(0);
        keys_pressed.fill(0);
        focused = false;
        rumble_pulse = RumblePulse{};
        rumble_output = rumble::MotorLevels{};
        // The motors are stopped at the device as well, not just in the stored levels.
        resources->input.set_rumble(0, 0);
    } else if (const auto* k = event.get<platform::WindowEvent::Keyboard>()) {
        // Keys without a scan code are ignored.
        if (const auto index = key_scan_code(k->event.physical))
            input::note_key(keys_held, keys_pressed, *index, k->event.state == platform::ElementState::Pressed);
    }
}

screens::ReplayInputs result_replay_inputs(const engine::Drive& drive) {
    const engine::RulesState& r = drive.rules;
    screens::ReplayInputs in;
    in.stop_record = r.stop_replay;
    in.stage = r.stage;
    in.station = r.station_index;
    // The next station's record value picks the result view's base offset.
    const std::size_t next = static_cast<std::size_t>(r.station_index) + 1;
    // Past the last station the offset is 0. The max keeps a negative entry from turning into a
    // huge unsigned number.
    in.view = next < r.timetable.size() ? static_cast<std::uint64_t>(std::max(r.timetable[next][4], 0)) : 0;
    return in;
}

// During an ending the view is left as it stands. Otherwise it becomes the replay of the stop, a
// still picture or the cab.
void Run::update_world_view() {
    if (ending) return;
    const auto* result = post_run ? std::get_if<front::post_run_state::Result>(&post_run->state()) : nullptr;
    // Once intro reaches 95, or when there is no drive, the code falls through: the replay is
    // dropped, and the result state then selects the still view.
    if (result && result->screen.intro < 95 && drive) {
        // The replay of the stop is built on the first tick of the screen and moves on a sample
        // a tick after that.
        world_view = world_view::station_result;
        if (result_view) {
            result_view->tick();
        } else {
            // Static, so the empty list outlives this call even if the replay holds on to a
            // reference.
            static const screens::PieceSetList kNoScenery;
            const screens::PieceSetList& sets = stage_data ? stage_data->result_scenery : kNoScenery;
            result_view = screens::ResultReplay::create(result_replay_inputs(*drive),
                                                        stage_data ? stage_data->result_camera : ResultCameraTables{},
                                                        sets);
        }
        return;
    }
    // Dropping the replay here makes the next result screen build its own from the drive's values
    // at that time.
    result_view.reset();
    const std::uint8_t screen = flow_state();
    // The result screen's first tick, the tick after it and the report screens show no world,
    // nor do the last ticks at a station before its result.
    const auto* watching = post_run ? std::get_if<front::post_run_state::Watching>(&post_run->state()) : nullptr;
    const bool still = result || screen <= 1 || screen == 5 || screen >= 9 || (watching && watching->arrived_ticks > 3);
    world_view = still ? world_view::still : world_view::cab;
}

}  // namespace vantrel::play
