#pragma once
// The game's window loop: the App's handlers for the platform event loop. The loop's resume
// notice opens the window and its GPU context (joining the early bring-up), the window events
// reach the App, and each redraw runs the front end's due ticks and draws the frame; before
// the loop sleeps the pacer says for how long.
//
// Only what the run entry uses is declared here for now (the App put in, the GPU thread handed
// over, the graphics released after the loop): the frame loop proper comes with its own
// change, which replaces this declaration and the plain loop behind it.

#include <optional>

#include "vantrel/app/app.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::app {

// What the loop takes from outside (the frame loop proper has its clock, its GPU context maker
// and the issue marks' hooks here).
struct FrameLoopHooks {};

class FrameLoop final : public platform::ApplicationHandler {
public:
    explicit FrameLoop(App app, FrameLoopHooks hooks = {});
    ~FrameLoop() override;
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    void resumed(platform::ActiveEventLoop& loop) override;
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId window,
                      const platform::WindowEvent& event) override;
    void about_to_wait(platform::ActiveEventLoop& loop) override;

    // The run's view of the window and the window's graphics go, in that order.
    void release_graphics();

    App& app() { return app_; }

    // The GPU bring-up thread started beside the App; the first resume takes it.
    std::optional<window::EarlyGpu> gpu_thread;

private:
    App app_;
    std::optional<window::Graphics> graphics_;
};

}  // namespace vantrel::app
