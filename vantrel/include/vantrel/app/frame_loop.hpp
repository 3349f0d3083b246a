#pragma once
// The game window's event-loop handlers over the App: the window and its GPU context made on
// the first resume, the keys, focus, resizes and the close request, and on every redraw one
// frame: the due front-end ticks (one per 33 ms of wall time, at most 250 ms of it a redraw),
// the canvas recomposed, the movie advanced, drawn and presented, and the next redraw asked
// for. While a stage runs, the run draws its own frames and the loop only calls it; before
// the loop sleeps the pacer chooses how long.
//
// The entry builds the App, puts it in a `FrameLoop` (with the GPU bring-up thread it started
// in `gpu_thread`) and hands the loop to the platform's event loop; once that returns,
// `release_graphics` closes the window and the App is left for the save. Everything here runs
// on the main thread. Not built on Windows (no window or GPU there).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "vantrel/app/app.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::app {

using LoopInstant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::nanoseconds kFrontTick{33'000'000};  // not 1/30 s
inline constexpr std::chrono::nanoseconds kRedrawCap{250'000'000};
inline constexpr std::chrono::milliseconds kInputHold{150};

// The last ticks of a between-screens wait (`frames` 3 or fewer) and of the departure board
// (hold counter above 66), whose input the loop must not sleep through.
bool in_input_hold(const AppState& state);

class FrameLoop;

// What the loop takes from outside; the defaults are the real ones, tests put their own in.
struct FrameLoopHooks {
    std::function<LoopInstant()> now = [] { return std::chrono::steady_clock::now(); };
    window::GraphicsOptions graphics;
    // The window's GPU context; empty: `Graphics::create` with the vsync switch.
    std::function<std::expected<window::Graphics, Error>(std::shared_ptr<platform::Window>,
                                                         std::optional<window::EarlyGpu>, std::uint64_t multiple)>
        make_graphics;
    // The interface texts prepared beside it; empty: `prepare_ui_text`.
    std::function<std::expected<PreparedText, Error>(const Settings&, const play::GameDirs&, const sprites::SpriteBank&,
                                                     std::uint32_t window_height)>
        prepare_text;
    // F12 pressed: the issue-mark request; empty: `request_mark`.
    std::function<void()> request_mark;
    // The issue marks' share of a frame (empty: the App's capture, `take_app_mark` and
    // `write_app_mark`): `begin_mark` when a frame took the
    // request flag (a mark already waiting is the capture's to keep), `finish_mark` at the end
    // of every frame, which writes a waiting mark once its screenshot is there.
    std::function<void(FrameLoop&)> begin_mark;
    std::function<void(FrameLoop&)> finish_mark;
    // The full-screen switch into config.toml; empty: `window::remember_fullscreen`.
    std::function<void(bool)> remember_fullscreen;
    // The shortest time from one frame's start to the next; zero: each frame asks for the next
    // at its end. The default is VANTREL_FRAME_CAP_HZ's (`pacing::frame_cap_from_environment`), a seam
    // for the window tests: a software device on a display without vertical blanks presents
    // as fast as it can draw, which costs a test run its processor time and changes nothing
    // it checks.
    std::chrono::nanoseconds min_frame_interval = pacing::frame_cap_from_environment();
};

// What the last frame did.
struct FrameReport {
    std::uint32_t ticks = 0;  // front-end ticks stepped
    bool run_frame = false;   // a stage run drew it
    bool drawn = false;       // the front end reached its drawing
    bool presented = false;
};

class FrameLoop final : public platform::ApplicationHandler {
public:
    explicit FrameLoop(App app, FrameLoopHooks hooks = {});
    ~FrameLoop() override;
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    // The first resume makes the window and its GPU context (with the interface texts
    // prepared beside it); a failure, with "GPU init", is the pending error and ends the loop.
    void resumed(platform::ActiveEventLoop& loop) override;
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId window,
                      const platform::WindowEvent& event) override;
    void window_event(platform::ActiveEventLoop& loop, const platform::WindowEvent& event);
    // The pacer's choice, polling through an input hold.
    void about_to_wait(platform::ActiveEventLoop& loop) override;
    // User events only wake the loop.
    void user_event(platform::ActiveEventLoop&) override {}

    // One redraw.
    void frame(platform::ActiveEventLoop& loop);
    // Rumble stops on every pad, and the loop ends.
    void exit(platform::ActiveEventLoop& loop);
    // The run's view of the window, the movie's picture and the window's graphics go, in that
    // order (the views borrow the graphics).
    void release_graphics();

    App& app() { return app_; }
    const App& app() const { return app_; }
    // The window's graphics; none before the first resume.
    window::Graphics* graphics() { return graphics_.get(); }
    const FrameReport& last_frame() const { return report_; }
    std::uint64_t frames_presented() const { return presented_; }

    // The GPU bring-up thread started beside the App; the first resume takes it.
    std::optional<window::EarlyGpu> gpu_thread;

private:
    void fail(platform::ActiveEventLoop& loop, Error error);
    void focus_lost();
    // Draws and presents the front end's frame; false when the surface gave none.
    std::expected<bool, Error> draw_front(bool new_movie_frame, LoopInstant ticks_at);

    App app_;
    FrameLoopHooks hooks_;
    std::unique_ptr<window::Graphics> graphics_;
    std::optional<overlay::Overlay> movie_view_;
    const movie::MoviePlayer* movie_owner_ = nullptr;  // the player whose picture it holds
    FrameReport report_;
    std::uint64_t presented_ = 0;
    // With a frame cap, the start of the next frame that the last one left to be asked for.
    std::optional<LoopInstant> next_frame_at_;
};

}  // namespace vantrel::app
