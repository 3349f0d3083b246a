#pragma once
// The running route viewer: an application handler of the windowing library's event loop. The
// window and its graphics are made on the first resume; every redraw runs the due ticks, places
// the camera between the last two tick positions, picks the visible geometry and draws it (and
// the HUD) when there are graphics, then asks for the next redraw.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/modes/view/route_view.hpp"
#include "vantrel/modes/view/view_hud.hpp"
#include "vantrel/modes/view/view_logic.hpp"
#include "vantrel/window/graphics.hpp"
#include "vantrel/world/geometry.hpp"

namespace vantrel::view {

// The viewer's key for a physical key, none for the others.
std::optional<ViewKey> view_key(platform::KeyCode code);

class ViewMode final : public platform::ApplicationHandler {
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;

    ViewMode(entry::ViewOptions options, ViewSetup setup, std::optional<ViewHud> hud,
             std::function<Instant()> clock = [] { return Clock::now(); }, Say say = {});

    void resumed(platform::ActiveEventLoop& loop) override;
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId window,
                      const platform::WindowEvent& event) override;

    // The window or graphics failure that ended the loop.
    const std::optional<Error>& failure() const { return failure_; }
    const ViewMotion& motion() const { return motion_; }
    const std::optional<ViewHud>& hud() const { return hud_; }
    bool has_graphics() const { return graphics_.has_value(); }
    std::uint64_t frames_drawn() const { return frames_total_; }
    std::uint64_t ticks_run() const { return ticks_total_; }
    // The camera position and track position of the last frame.
    float last_camera() const { return last_camera_; }
    const world::FrameGeometry& geometry() const { return geometry_; }
    float last_aspect() const { return last_aspect_; }
    // The titles handed to the window (whether it shows them is the debug-title rule's).
    const std::vector<std::string>& titles() const { return titles_; }

private:
    void frame(platform::ActiveEventLoop& loop);
    void say(const std::string& line) const;

    entry::ViewOptions options_;
    ViewSetup setup_;
    std::optional<ViewHud> hud_;
    std::function<Instant()> clock_;
    Say say_;
    std::shared_ptr<platform::Window> window_;
    std::optional<window::Graphics> graphics_;
    world::FrameGeometry geometry_;
    ViewMotion motion_;
    Instant last_redraw_, last_title_;
    std::uint64_t frames_ = 0, frames_total_ = 0, ticks_total_ = 0;
    std::chrono::nanoseconds worst_frame_{0}, worst_compose_{0};
    std::optional<Error> failure_;
    bool tried_ = false;
    float last_camera_ = 0, last_aspect_ = 0;
    std::vector<std::string> titles_;
};

}  // namespace vantrel::view
