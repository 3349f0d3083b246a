// The game window's handlers: the window made on the first resume, the events, and the frame
// of every redraw.

#include "vantrel/app/frame_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "vantrel/app/mark_capture.hpp"
#include "vantrel/input/key_latch.hpp"
#include "vantrel/storage/marks/marks.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/play/key_scan_codes.hpp"
#include "vantrel/play/run_graphics.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/modes/shot/shots.hpp"

namespace vantrel::app {

namespace {

using platform::WindowEvent;

// Gives null in the front-end states. The pointer is borrowed from the state and ends with it, so
// callers ask again after anything that may replace the state.
play::Run* run_of(AppState& state) {
    auto* held = std::get_if<std::unique_ptr<play::Run>>(&state);
    return held ? held->get() : nullptr;
}

// The movie's sampling: smooth is plain bilinear, sharp the 2D layer's sharp bilinear.
void movie_sampling(overlay::Overlay& view, MovieScaling scaling) {
    // Sharp and Smooth both select scaling_smooth and differ in plain_bilinear alone; Nearest
    // clears that flag and selects scaling_nearest.
    view.plain_bilinear = scaling == MovieScaling::Smooth;
    view.scaling = scaling == MovieScaling::Nearest ? overlay::scaling_nearest : overlay::scaling_smooth;
}

}  // namespace

// True during the first frames between screens (a count up to 3) and while the departure board's
// hold is still above 66. about_to_wait uses it to push the pacer's hold forward.
bool in_input_hold(const AppState& state) {
    if (const auto* w = std::get_if<app_state::BetweenScreens>(&state)) return w->frames <= 3;
    if (const auto* b = std::get_if<app_state::DepartureBoard>(&state)) return b->board.hold > 66;
    return false;
}

FrameLoop::FrameLoop(App app, FrameLoopHooks hooks) : app_(std::move(app)), hooks_(std::move(hooks)) {}

FrameLoop::~FrameLoop() { release_graphics(); }

// The marks are finished first, while the graphics still exist. The handles kept by the run and by
// the app then go, followed by the movie view made on the device, and the graphics themselves go
// last. Calling it again finds nothing left to reset.
void FrameLoop::release_graphics() {
    finish_marks(app_.mark_writers, nullptr);  // a mark still being written is written whole
    if (play::Run* run = run_of(app_.state); run && run->resources) run->resources->graphics.reset();
    if (app_.resources) app_.resources->graphics.reset();
    movie_view_.reset();
    graphics_.reset();
}

// The error is kept in the app and not reported here. Callers return straight after this, so the
// rest of the frame or start-up does not run.
void FrameLoop::fail(platform::ActiveEventLoop& loop, Error error) {
    app_.pending_error = std::move(error);
    exit(loop);
}

// Resources may be held by the app or by the run, so the motors are stopped through whichever is
// present. The run's stored pulse and levels are cleared as well, leaving no rumble to be sent on.
void FrameLoop::exit(platform::ActiveEventLoop& loop) {
    app_.preview = {};
    if (play::Run* run = run_of(app_.state)) {
        run->rumble_pulse = play::RumblePulse{};
        run->rumble_output = rumble::MotorLevels{};
        if (run->resources) run->resources->input.stop_rumble();
    }
    if (app_.resources) app_.resources->input.stop_rumble();
    loop.exit();
}

void FrameLoop::resumed(platform::ActiveEventLoop& loop) {
    // A later resume finds the graphics in place and changes nothing.
    if (!app_.resources || graphics_) return;
    std::optional<window::EarlyGpu> early = std::move(gpu_thread);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    gpu_thread.reset();
    const entry::RunOptions& o = app_.options;
    auto window = window::create_window(loop, "vantrel", o.size.width, o.size.height, o.settings.switches.fullscreen);
    if (!window) {
        early.reset();  // left to finish on its own
        return fail(loop, std::move(window.error()).context("GPU init"));
    }
    // Read before the worker starts, so the text is prepared for the window's real height without
    // the worker touching the window.
    const std::uint32_t height = (*window)->inner_size().height;
    const std::uint64_t multiple = o.settings.effective_scale;
    const bool low_latency = !o.settings.switches.vsync;

    // The worker reads copies and the bank, which nothing changes until both are joined.
    using Prepared = std::expected<PreparedText, Error>;
    const Settings settings = o.settings;
    const play::GameDirs dirs = app_.resources->dirs;
    const sprites::SpriteBank& bank = app_.resources->bank;
    const std::function<Prepared()> prepare = [&]() -> Prepared {
        if (hooks_.prepare_text) return hooks_.prepare_text(settings, dirs, bank, height);
        return prepare_ui_text(settings, dirs, bank, height);
    };
    const std::function<std::expected<window::Graphics, Error>()> bring_up = [&] {
        if (hooks_.make_graphics) return hooks_.make_graphics(*window, std::move(early), multiple);
        return window::Graphics::create(*window, std::move(early), low_latency, multiple, hooks_.graphics);
    };
    // The optional lets the try block cover just the start itself, with the result still in reach
    // below. An exception from either half becomes an ordinary start-up error.
    std::optional<window::ScopedStart<Prepared>> started;
    try {
        started.emplace(window::init_graphics_scoped<Prepared>(bring_up, prepare));
    } catch (const std::exception& e) {
        return fail(loop, Error(e.what()).context("GPU init"));
    } catch (...) {
        return fail(loop, Error("the interface text worker panicked").context("GPU init"));
    }
    // No prepared text is not a failure: recompose_ui then rebuilds without it. If both halves
    // failed, the text's error is the one reported.
    if (started->prepared) {
        if (!*started->prepared) return fail(loop, std::move(started->prepared->error()).context("GPU init"));
        app_.prepared_text = std::move(**started->prepared);
    }
    if (!started->graphics) return fail(loop, std::move(started->graphics.error()).context("GPU init"));
    // Moved to the heap before run_graphics is called on it, so the object already has its lasting
    // address.
    graphics_ = std::make_unique<window::Graphics>(std::move(*started->graphics));
    graphics_->window()->request_redraw();
    app_.resources->graphics = play::run_graphics(*graphics_);
    // The front end's clock starts here, so the time spent on start-up does not turn into ticks on
    // the first redraw.
    app_.last_frame = hooks_.now();
}

// Decides how long the loop may sleep. A capped frame that is not yet due takes precedence;
// otherwise the pacer chooses the next deadline.
void FrameLoop::about_to_wait(platform::ActiveEventLoop& loop) {
    const LoopInstant now = hooks_.now();
    if (next_frame_at_) {
        // The capped frame is asked for once its time has come; until then the loop sleeps,
        // waking early only for events.
        if (now < *next_frame_at_) return loop.set_control_flow(platform::ControlFlow::wait_until(*next_frame_at_));
        // Cleared before the redraw is requested, so one deadline leads to one request.
        next_frame_at_.reset();
        if (graphics_) graphics_->window()->request_redraw();
    }
    // Renewed on each wait during the hold, so it ends kInputHold after the last wait that still
    // found the state in it.
    if (in_input_hold(app_.state)) app_.pacer.hold_until(now + kInputHold);
    loop.set_control_flow(app_.pacer.next_deadline(now));
}

void FrameLoop::window_event(platform::ActiveEventLoop& loop, platform::WindowId, const WindowEvent& event) {
    window_event(loop, event);
}

// A key released while another window has the focus sends no release here, so held keys would stay
// down unless cleared now. Rumble stays disabled until the focus returns.
void FrameLoop::focus_lost() {
    app_.keys_held.fill(0);
    app_.keys_pressed.fill(0);
    app_.rumble_enabled = 0;
    app_.preview = {};
    if (play::Run* run = run_of(app_.state)) {
        run->rumble_pulse = play::RumblePulse{};
        run->rumble_output = rumble::MotorLevels{};
        if (run->resources) run->resources->input.set_rumble(0, 0);
    }
    if (app_.resources) app_.resources->input.set_rumble(0, 0);
}

// The graphics see the event first and may consume it or report a fullscreen change; in both cases
// nothing else handles it. Mark requests, closing and redraws also end here, while other events,
// including keys and resizes, are passed on to a run.
void FrameLoop::window_event(platform::ActiveEventLoop& loop, const WindowEvent& event) {
    if (graphics_) {
        const window::EventOutcome outcome = graphics_->handle_event(event);
        if (outcome.kind == window::EventOutcome::Kind::Consumed) return;
        if (outcome.kind == window::EventOutcome::Kind::Toggled) {
            app_.options.settings.switches.fullscreen = outcome.fullscreen;
            // In a shot the switch changes for the session but is not remembered.
            if (!app_.options.shot) {
                if (hooks_.remember_fullscreen) hooks_.remember_fullscreen(outcome.fullscreen);
                else window::remember_fullscreen(outcome.fullscreen, app_.writes_behind);
            }
            return;
        }
    }
    if (const auto* k = event.get<WindowEvent::Keyboard>()) {
        const platform::KeyEvent& key = k->event;
        const bool pressed = key.state == platform::ElementState::Pressed;
        // Holding F12 asks for one mark, because key repeats do not match.
        if (key.physical == platform::KeyCode::F12 && pressed && !key.repeat) {
            if (hooks_.request_mark) hooks_.request_mark();
            else request_mark();
            return;
        }
        if (const auto code = play::key_scan_code(key.physical)) {
            // A run reads the keys itself, with its own latch; the front end's only follow them.
            if (run_of(app_.state)) app_.keys_held[*code] = pressed ? 1 : 0;
            else input::note_key(app_.keys_held, app_.keys_pressed, *code, pressed);
        }
    } else if (const auto* r = event.get<WindowEvent::Resized>()) {
        if (app_.resources && graphics_) {
            // A minimised window reports 0 × 0, and a surface cannot be configured with a zero
            // side. The resize is skipped when the configured size already matches.
            const std::uint32_t w = std::max<std::uint32_t>(r->size.width, 1);
            const std::uint32_t h = std::max<std::uint32_t>(r->size.height, 1);
            if (w != graphics_->config().width || h != graphics_->config().height) graphics_->resize(w, h);
        }
    } else if (event.get<WindowEvent::CloseRequested>()) {
        exit(loop);
        return;
    } else if (const auto* f = event.get<WindowEvent::Focused>()) {
        if (f->focused) app_.rumble_enabled = 1;
        else focus_lost();
    } else if (event.get<WindowEvent::RedrawRequested>()) {
        frame(loop);
        return;
    }
    if (play::Run* run = run_of(app_.state)) run->on_window_event(event);
}

// Performs one redraw: a run draws its own frame, while the front end first catches up on its
// fixed ticks and then draws at most once. Marks, background writes and quitting are dealt with
// afterwards, and the next redraw is requested last. A failure returns early through fail and
// requests nothing.
void FrameLoop::frame(platform::ActiveEventLoop& loop) {
    report_ = {};
    const LoopInstant now = hooks_.now();
    app_.pacer.note_frame(now);
    if (!hooks_.begin_mark) take_app_mark(app_);
    else if (take_mark_request()) hooks_.begin_mark(*this);

    if (play::Run* run = run_of(app_.state)) {
        report_.run_frame = true;
        const std::uint64_t before = run->play_tick;
        play::FrameHost host;
        host.now = hooks_.now;
        auto drawn = run->frame(host);
        // The run may advance several ticks or none in a frame, so the difference is added: from
        // 100 to 102 adds 2. This comes before finish_run, which may destroy the run.
        app_.app_tick += run->play_tick - before;
        if (!drawn) return fail(loop, std::move(drawn.error()));
        if (auto finished = finish_run(app_); !finished) return fail(loop, std::move(finished.error()));
        // When the run has just ended, the front end's clock restarts, so the time spent in the
        // run is not replayed as ticks.
        if (!run_of(app_.state)) app_.last_frame = hooks_.now();
    } else {
        const LoopInstant t2 = hooks_.now();
        auto elapsed = std::max(std::chrono::nanoseconds(0),
                                std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - app_.last_frame));
        app_.last_frame = t2;
        // The cap limits the catching up after a stall; time beyond kRedrawCap is dropped.
        // Negative intervals were raised to zero above.
        app_.tick_accumulator += std::min(elapsed, kRedrawCap);
        bool started_run = false;
        // Whole ticks are used up and the remainder waits for the next redraw. With an empty
        // accumulator, 2.5 ticks of time give two steps and leave half a tick.
        while (app_.state.index() != state_index::quit && app_.tick_accumulator >= kFrontTick) {
            app_.tick_accumulator -= kFrontTick;
            perf::count(perf::Counter::Ticks, 1);
            std::expected<void, Error> stepped;
            {
                perf::PhaseGuard timed(perf::Phase::Tick);
                stepped = app_.step();
            }
            ++report_.ticks;
            if (!stepped) return fail(loop, std::move(stepped.error()));
            if (run_of(app_.state)) {
                started_run = true;  // the run draws from the next redraw
                break;
            }
        }
        if (!started_run) {
            // Done after the ticks, so a setting or language changed by a step reaches this same
            // redraw.
            if (auto composed = recompose_ui(app_); !composed) return fail(loop, std::move(composed.error()));
            bool new_frame = false;
            if (auto* m = std::get_if<app_state::Movie>(&app_.state); m && m->player) {
                perf::PhaseGuard timed(perf::Phase::Movie);
                m->player->advance();
                // Taking the flag also clears it, so each decoded picture is reported as new once.
                new_frame = std::exchange(m->player->new_frame, false);
            }
            // Leaving the movie frees its view before the ordinary layer is drawn.
            if (!std::holds_alternative<app_state::Movie>(app_.state)) movie_view_.reset();
            report_.drawn = true;
            if (graphics_) {
                auto presented = draw_front(new_frame, t2);
                if (!presented) return fail(loop, std::move(presented.error()));
                report_.presented = *presented;
            }
        }
    }

    if (hooks_.finish_mark) hooks_.finish_mark(*this);
    else write_app_mark(app_);
    // What the changes written behind the game had to say; a failed joystick.dat ends it.
    if (auto said = app_.writes_behind.collect(); !said) return fail(loop, std::move(said.error()));
    if (app_.state.index() == state_index::quit) return exit(loop);
    if (!graphics_) return;
    if (hooks_.min_frame_interval > std::chrono::nanoseconds::zero()) {
        // Counted from the start of this frame, so drawing time is part of the interval: at 10 ms,
        // a frame that took 4 ms leaves about 6 ms of sleep. about_to_wait makes the request when
        // the time comes.
        next_frame_at_ = now + hooks_.min_frame_interval;
        return;
    }
    graphics_->window()->request_redraw();
}

// Draws either the movie or the composed layer to the window. False means that no surface frame
// could be acquired, so this redraw shows nothing new and the loop carries on; an error ends the
// game.
std::expected<bool, Error> FrameLoop::draw_front(bool new_movie_frame, LoopInstant ticks_at) {
    window::Graphics& g = *graphics_;
    // The configured surface, never the raw window size, which is 0 × 0 when minimised.
    const std::uint32_t width = std::max<std::uint32_t>(g.config().width, 1);
    const std::uint32_t height = std::max<std::uint32_t>(g.config().height, 1);
    auto* movie = std::get_if<app_state::Movie>(&app_.state);
    MovieRect place;
    if (movie && movie->player) place = movie_viewport(app_, *movie->player, width, height);
    const sprites::SpriteLayer& layer = app_.held_resources().layer;
    const auto canvas_w = static_cast<std::uint32_t>(layer.canvas_width());
    const auto canvas_h = static_cast<std::uint32_t>(layer.canvas_height());

    auto frame = g.acquire();
    if (!frame) return false;
    const gpu::TextureView view = g.target_view(*frame);
    // The whole target is cleared first, since the movie or canvas may cover just part of it and
    // the borders would otherwise be undefined.
    if (auto cleared = shot::clear_target(g.device(), g.queue(), view); !cleared)
        return std::unexpected(std::move(cleared.error()));

    if (movie && movie->player) {
        movie::MoviePlayer& p = *movie->player;
        bool created = false;
        // The view belongs to one player and its canvas is sized for that player's picture, so
        // another player needs a new view. The stored address is compared and not followed.
        if (!movie_view_ || movie_owner_ != &p) {
            movie_view_.reset();
            auto made = overlay::Overlay::create(g.device(), g.config().format);
            if (!made) return std::unexpected(std::move(made.error()));
            movie_view_.emplace(std::move(*made));
            movie_view_->ensure_canvas(g.device(), static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height));
            movie_owner_ = &p;
            created = true;
        }
        std::uint8_t uploaded = 0;
        // A view just created has no picture yet, so it gets the current frame even if that frame
        // was reported as new earlier.
        if ((new_movie_frame || created) && !p.frame.empty()) {
            movie_view_->upload_canvas(g.queue(), p.frame);
            uploaded = 1;
        }
        movie_sampling(*movie_view_, app_.options.settings.movie_scaling);
        // Before the first decoded picture nothing is drawn, and the cleared target is presented.
        if (!p.frame.empty())
            movie_view_->draw(g.device(), g.queue(), view, overlay::TargetRect{place.x, place.y, place.w, place.h});
        g.present(std::move(*frame));
        // The time passed on runs from the start of the ticks to after the present, so it covers
        // stepping, decoding and drawing.
        p.trace_clock(uploaded, std::chrono::duration_cast<std::chrono::nanoseconds>(hooks_.now() - ticks_at));
        perf::end_frame("movie", p.width, p.height);
    } else {
        overlay::Overlay& o = g.overlay();
        // The canvas must have the layer's size before the compositor's pixels are brought over
        // and drawn.
        o.ensure_canvas(g.device(), canvas_w, canvas_h);
        if (app_.compositor) o.refresh(g.device(), g.queue(), *app_.compositor);
        o.scaling = static_cast<std::uint8_t>(app_.options.settings.ui_scaling);
        o.draw(g.device(), g.queue(), view, o.target_rect(width, height));
        g.present(std::move(*frame));
        perf::end_frame(trace_label(app_.state), canvas_w, canvas_h);
    }
    ++presented_;
    return true;
}

}  // namespace vantrel::app
