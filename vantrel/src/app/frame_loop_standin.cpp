// A plain window loop for the game until the frame loop proper comes: the window and its GPU
// context at the first resume, the watched keys into the App's key table, the front end's due
// ticks on every redraw with the App's canvas drawn over a cleared frame, a stage run drawing
// its own frames, and the loop ended by a close request, `Quit` or an error.

#include <chrono>

#include "vantrel/app/frame_loop.hpp"
#include "vantrel/play/key_scan_codes.hpp"
#include "vantrel/play/run_graphics.hpp"
#include "vantrel/shot/shots.hpp"

namespace vantrel::app {

namespace {

// Ticks are taken off in whole 33 ms steps, so ten of them last 330 ms, a little less than ten
// thirtieths of a second.
constexpr std::chrono::nanoseconds kTick{33'000'000};
// Bounds the catch-up after a stall: a two-second gap counts as 250 ms, which runs seven ticks
// (231 ms) and leaves 19 ms, or eight ticks if 14 ms or more were already waiting.
constexpr std::chrono::nanoseconds kStallCap{250'000'000};

// The handlers return nothing, so an error is parked in the App and the loop told to exit; callers
// return straight after.
void fail(App& app, platform::ActiveEventLoop& loop, Error error) {
    app.pending_error = std::move(error);
    loop.exit();
}

}  // namespace

FrameLoop::FrameLoop(App app, FrameLoopHooks) : app_(std::move(app)) {}

FrameLoop::~FrameLoop() { release_graphics(); }

// The run's view of the graphics goes before the graphics.
void FrameLoop::release_graphics() {
    // While a run is on, the resources have been moved out of the App into the run, so both
    // holders are looked at.
    if (auto* run = std::get_if<std::unique_ptr<play::Run>>(&app_.state); run && *run && (*run)->resources)
        (*run)->resources->graphics.reset();
    if (app_.resources) app_.resources->graphics.reset();
    graphics_.reset();
}

void FrameLoop::resumed(platform::ActiveEventLoop& loop) {
    // A later resume finds the graphics in place and changes nothing.
    if (!app_.resources || graphics_) return;
    std::optional<window::EarlyGpu> early = std::move(gpu_thread);
    // Moving from an optional leaves it engaged, so it is emptied by hand.
    gpu_thread.reset();
    const SwitchSet& sw = app_.options.settings.switches;
    auto win = window::create_window(loop, "vantrel", app_.options.size.width, app_.options.size.height, sw.fullscreen);
    if (!win) return fail(app_, loop, std::move(win.error()).context("GPU init"));
    auto graphics = window::Graphics::create(*win, std::move(early), !sw.vsync, app_.options.settings.effective_scale);
    if (!graphics) return fail(app_, loop, std::move(graphics.error()).context("GPU init"));
    graphics_.emplace(std::move(*graphics));
    // Built from the member and not the local, which has just been moved from.
    app_.resources->graphics = play::run_graphics(*graphics_);
    // Restarting the clock here keeps the time spent on the window and GPU out of the first tick
    // count.
    app_.last_frame = std::chrono::steady_clock::now();
    graphics_->window()->request_redraw();
}

void FrameLoop::window_event(platform::ActiveEventLoop& loop, platform::WindowId, const platform::WindowEvent& event) {
    // The graphics see each event first, and one they handle reaches neither the key table nor the
    // run.
    if (graphics_ && graphics_->handle_event(event).kind != window::EventOutcome::Kind::NotHandled) return;
    auto* run = std::get_if<std::unique_ptr<play::Run>>(&app_.state);
    if (event.get<platform::WindowEvent::CloseRequested>()) return loop.exit();
    // Kept up during a run as well, so a key let go there is not still held when the front end
    // returns.
    if (const auto* k = event.get<platform::WindowEvent::Keyboard>())
        if (const auto code = play::key_scan_code(k->event.physical))
            app_.keys_held[*code] = k->event.state == platform::ElementState::Pressed ? 1 : 0;
    // A zero width or height is raised to 1 before the resize.
    if (const auto* r = event.get<platform::WindowEvent::Resized>(); r && graphics_)
        graphics_->resize(std::max<std::uint32_t>(r->size.width, 1), std::max<std::uint32_t>(r->size.height, 1));
    if (!event.get<platform::WindowEvent::RedrawRequested>()) {
        if (run) (*run)->on_window_event(event);
        return;
    }

    if (run) {
        // A frame may advance the run by several ticks: going from 100 to 103 adds 3 to the App's
        // count. The sum is done before `finish_run`, which may take the run away.
        const std::uint64_t before = (*run)->play_tick;
        if (auto drawn = (*run)->frame(); !drawn) return fail(app_, loop, std::move(drawn.error()));
        app_.app_tick += (*run)->play_tick - before;
        // Does nothing until the run is over; then it replaces the state, so `run` must not be
        // used after this.
        if (auto done = finish_run(app_); !done) return fail(app_, loop, std::move(done.error()));
    } else {
        const auto now = std::chrono::steady_clock::now();
        auto elapsed = std::max(std::chrono::nanoseconds(now - app_.last_frame), std::chrono::nanoseconds(0));
        app_.last_frame = now;
        app_.tick_accumulator += std::min(elapsed, kStallCap);
        bool started = false;
        // Time short of a full tick stays in the accumulator for the next redraw.
        while (app_.state.index() != state_index::quit && app_.tick_accumulator >= kTick) {
            app_.tick_accumulator -= kTick;
            if (auto stepped = app_.step(); !stepped) return fail(app_, loop, std::move(stepped.error()));
            // Starting a run moves the resources out of the App, so no further front-end tick or
            // recompose may follow in this redraw.
            if (app_.state.index() == state_index::play) {
                started = true;
                break;
            }
        }
        if (!started) {
            if (auto composed = recompose_ui(app_); !composed) return fail(app_, loop, std::move(composed.error()));
            if (graphics_ && app_.compositor) {
                if (auto frame = graphics_->acquire()) {
                    const gpu::TextureView view = graphics_->target_view(*frame);
                    (void)shot::clear_target(graphics_->device(), graphics_->queue(), view);
                    overlay::Overlay& o = graphics_->overlay();
                    o.ensure_canvas(graphics_->device(), static_cast<std::uint32_t>(app_.compositor->width()),
                                    static_cast<std::uint32_t>(app_.compositor->height()));
                    o.refresh(graphics_->device(), graphics_->queue(), *app_.compositor);
                    const gpu::SurfaceConfig& c = graphics_->config();
                    o.draw(graphics_->device(), graphics_->queue(), view, o.target_rect(c.width, c.height));
                    graphics_->present(std::move(*frame));
                }
            }
        }
    }
    // Each redraw asks for the next one, so leaving before the request also ends the chain.
    if (app_.state.index() == state_index::quit) return loop.exit();
    if (graphics_) graphics_->window()->request_redraw();
}

void FrameLoop::about_to_wait(platform::ActiveEventLoop& loop) {
    loop.set_control_flow(app_.pacer.next_deadline(std::chrono::steady_clock::now()));
}

}  // namespace vantrel::app
