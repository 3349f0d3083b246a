/*
 * Runs the route view in a window. run_route_viewer loads the route and the optional HUD, then
 * hands a ViewMode to the event loop, which calls resumed to open the window and window_event for
 * everything after that. Each redraw runs frame, which advances the motion by the time passed,
 * updates HUD and geometry, draws, and asks for the next redraw. The motion object holds position,
 * speed, pause, fog and track lines, so keys act on it and frame reads them back.
 */
#include <fmt/format.h>

#include <algorithm>

#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/modes/view/view_mode.hpp"

namespace vantrel::view {

namespace {

using std::chrono::nanoseconds;

}  // namespace

// Works on the physical key, so the place on the keyboard counts and not the letter printed there.
// Other keys give nothing and are ignored.
std::optional<ViewKey> view_key(platform::KeyCode code) {
    using platform::KeyCode;
    switch (code) {
    case KeyCode::KeyF: return ViewKey::Fog;
    case KeyCode::KeyL: return ViewKey::TrackLines;
    case KeyCode::Space: return ViewKey::Pause;
    case KeyCode::ArrowUp: return ViewKey::Faster;
    case KeyCode::ArrowDown: return ViewKey::Slower;
    case KeyCode::ArrowLeft: return ViewKey::Back;
    case KeyCode::ArrowRight: return ViewKey::On;
    case KeyCode::Escape: return ViewKey::Leave;
    default: return std::nullopt;
    }
}

// The parameters are moved into the members, so motion_ is built from the members. They must
// therefore be declared before it.
ViewMode::ViewMode(entry::ViewOptions options, ViewSetup setup, std::optional<ViewHud> hud,
                   std::function<Instant()> clock, Say say)
    : options_(std::move(options)),
      setup_(std::move(setup)),
      hud_(std::move(hud)),
      clock_(std::move(clock)),
      say_(std::move(say)),
      motion_(setup_.start, setup_.end, options_.speed) {
    motion_.set_fog(options_.fog);
    last_redraw_ = last_title_ = clock_();
}

void ViewMode::say(const std::string& line) const {
    if (say_)
        say_(line);
    else
        say_to_stderr(line);
}

void ViewMode::resumed(platform::ActiveEventLoop& loop) {
    // The window is opened once. tried_ also holds after a failure, so a later resume does not try
    // again.
    if (graphics_ || tried_) return;
    tried_ = true;
    const Settings& st = options_.settings;
    auto opened = window::open_graphics_window(loop, "vantrel view", options_.size.width, options_.size.height,
                                               st.switches.fullscreen, !st.switches.vsync, st.effective_scale);
    if (!opened) {
        say(fmt::format("GPU init failed: {}\n", opened.error().short_form()));
        // The message is printed first because the error is moved away here. run_route_viewer
        // picks the failure up once the loop has ended.
        failure_ = with_exit_kind(std::move(opened.error()), ExitKind::GraphicsFailed);
        loop.exit();
        return;
    }
    window_ = std::move(opened->first);
    graphics_.emplace(std::move(opened->second));
    gpu::WorldRenderer& world = graphics_->world();
    shot::apply_view_world(world, view_world(st, motion_.fog()));
    if (auto pages = world.set_pages(graphics_->device(), graphics_->queue(), setup_.scene.models.pages); !pages) {
        say(fmt::format("GPU init failed: {}\n", pages.error().short_form()));
        failure_ = with_exit_kind(std::move(pages.error()), ExitKind::GraphicsFailed);
        loop.exit();
        return;
    }
    // A starting value; with a HUD, frame sets the split for the real window size before it draws.
    if (hud_) world.split = kHorizonFraction;
    window_->request_redraw();
    // Starts the frame clock again, so the time spent opening the window and loading pages is not
    // driven as route time.
    last_redraw_ = clock_();
}

void ViewMode::window_event(platform::ActiveEventLoop& loop, platform::WindowId, const platform::WindowEvent& event) {
    // The graphics side sees each event first, and what it handles goes no further.
    if (graphics_ && graphics_->handle_event(event).kind != window::EventOutcome::Kind::NotHandled) return;
    if (const auto* r = event.get<platform::WindowEvent::Resized>()) {
        if (graphics_) graphics_->resize(r->size.width, r->size.height);
    } else if (event.get<platform::WindowEvent::CloseRequested>()) {
        loop.exit();
    } else if (event.get<platform::WindowEvent::RedrawRequested>()) {
        frame(loop);
    } else if (const auto* k = event.get<platform::WindowEvent::Keyboard>()) {
        // Only presses act; without this a release would trigger the same key again.
        if (k->event.state != platform::ElementState::Pressed) return;
        // press returns true when the view should close.
        if (const auto key = view_key(k->event.physical))
            if (motion_.press(*key, graphics_.has_value())) loop.exit();
    }
}

void ViewMode::frame(platform::ActiveEventLoop&) {
    // 1-3. The due ticks.
    const Instant now = clock_();
    // Measured from the start of one frame to the start of the next, so it includes drawing and
    // presenting.
    const nanoseconds dt = std::chrono::duration_cast<nanoseconds>(now - last_redraw_);
    last_redraw_ = now;
    worst_frame_ = std::max(worst_frame_, dt);
    // Each tick updates the HUD inputs before the canvas is redrawn from them. A paused view uses
    // pause_hud_inputs instead but still redraws.
    ticks_total_ += motion_.frame(dt, [&] {
        if (!hud_) return;
        if (motion_.paused())
            pause_hud_inputs(hud_->inputs, motion_.speed());
        else
            tick_hud_inputs(hud_->inputs, motion_.speed());
        draw_view_hud(*hud_);
    });

    // 4-5. The camera between the last two tick positions.
    const float c = motion_.camera(options_.settings.switches.interpolate);
    last_camera_ = c;
    const ViewTrackPos at = view_track_pos(c);

    // 6-8. The texts for the window, the split and the visible geometry.
    const Instant compose_start = clock_();
    std::uint32_t width = 0, height = 0;
    float split = 0;
    if (graphics_) {
        width = graphics_->config().width;
        height = graphics_->config().height;
        if (hud_) {
            // Must come before the split, since composing can change the canvas multiple and
            // margin that horizon_fraction reads. A failure is only reported, and the frame goes
            // on with the canvas as it was.
            if (auto composed = compose_view_hud(*hud_, width, height); !composed)
                say(fmt::format("ui: {}\n", composed.error().short_form()));
            split = horizon_fraction(hud_canvas(*hud_), width, height);
        }
    }
    // Without graphics there is no window size, so a fixed aspect stands in and the geometry is
    // still updated.
    last_aspect_ = graphics_ ? view_aspect(split, width, height) : 1.6f;
    setup_.scene.update_visible(geometry_, at.index, at.fraction, motion_.track_lines(), last_aspect_);
    // Covers the HUD text and the visible geometry, not the GPU work below.
    worst_compose_ = std::max(worst_compose_, std::chrono::duration_cast<nanoseconds>(clock_() - compose_start));
    if (!graphics_) return;

    // 9. The frame.
    if (auto target = graphics_->acquire()) {
        const gpu::Device& device = graphics_->device();
        const gpu::Queue& queue = graphics_->queue();
        gpu::WorldRenderer& world = graphics_->world();
        // Copied on every frame because a key may have changed them since the last one.
        world.lines = motion_.track_lines();
        world.fog_on = motion_.fog();
        if (hud_) world.split = split;
        // Uses the same track position as update_visible above, so the camera stands where the
        // geometry was chosen for.
        const scene::CameraPoint p = setup_.scene.camera_at(at.index, at.fraction);
        const world::WorldCamera camera{{p.eye.x, p.eye.y, p.eye.z}, {p.target.x, p.target.y, p.target.z}};
        const gpu::TextureView view = graphics_->target_view(*target);
        auto drawn = world.upload(device, queue, geometry_);
        // Renders only if the upload worked. An error is reported, and the HUD is still drawn and
        // the target presented.
        if (drawn) drawn = world.render_split(device, queue, view, width, height, camera);
        if (!drawn) say(fmt::format("view: {}\n", drawn.error().short_form()));
        if (hud_) {
            overlay::Overlay& o = graphics_->overlay();
            o.ensure_canvas(device, static_cast<std::uint32_t>(hud_->compositor->width()),
                            static_cast<std::uint32_t>(hud_->compositor->height()));
            // Comes after the world pass and before the draw: the overlay takes up the
            // compositor's canvas here and then lies on top of the world.
            o.refresh(device, queue, *hud_->compositor);
            o.scaling = static_cast<std::uint8_t>(options_.settings.ui_scaling);
            o.draw(device, queue, view, o.target_rect(width, height));
        }
        // The target is given away here, so every draw into its view must come before this line.
        graphics_->present(std::move(*target));
        ++frames_;
        ++frames_total_;

        // 10. The title, at most once a second.
        if (now - last_title_ >= std::chrono::seconds(1)) {
            // The figures cover the time since the last title: 90 frames over 1.5 seconds are 60 a
            // second.
            const TitleFigures figures{frames_,
                                       std::chrono::duration_cast<nanoseconds>(now - last_title_),
                                       worst_frame_,
                                       worst_compose_,
                                       world::triangle_count(geometry_),
                                       motion_.position(),
                                       motion_.speed(),
                                       motion_.paused()};
            titles_.push_back(view_title(options_.route, figures));
            window::apply_debug_title(*window_, titles_.back());
            // The next title counts only its own interval; frames_total_ runs on.
            frames_ = 0;
            last_title_ = now;
            worst_frame_ = worst_compose_ = nanoseconds{0};
        }
    }
    // 11. The viewer draws continuously.
    window_->request_redraw();
}

std::expected<void, Error> run_route_viewer(const entry::ViewOptions& options) {
    auto setup = set_up_view(options, say_to_stderr);
    if (!setup) return std::unexpected(std::move(setup.error()));
    std::optional<ViewHud> hud;
    if (options.hud) {
        auto built = build_view_hud(setup->dirs, options.settings, options.settings.switches.hud_upscale);
        if (!built) return std::unexpected(std::move(built.error()));
        hud = std::move(*built);
    }
    auto loop = platform::create_sdl_event_loop();
    if (!loop) return std::unexpected(Error(loop.error()));
    // The options are copied, while setup and HUD are moved in and must not be used here
    // afterwards.
    ViewMode mode(options, std::move(*setup), std::move(hud));
    auto ran = (*loop)->run(mode);
    if (!ran) return std::unexpected(Error(ran.error()));
    // A failed window ends the loop through exit, which run need not report as an error, so the
    // stored failure is looked at separately.
    if (mode.failure()) return std::unexpected(*mode.failure());
    return {};
}

}  // namespace vantrel::view
