#pragma once
// The setup screen in a real window: its GPU context and overlay, the opening of the window,
// and the screen's part of the event loop until the game takes over.
//
// The hand-over: the application's loop handler forwards the resume notice, the window events
// and the about-to-wait notice to a `SetupLoop` while no game runs. When `about_to_wait` gives
// `SetupTurn::Done`, the screen, its window and its GPU context are already gone, and the
// caller builds and starts the game in that same wake-up with the loop it was handed. Not built
// on Windows (no window or GPU there).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "vantrel/base/error.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/import/setup/setup_screen.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::setup {

// The window the screen draws in: the canvas goes into the overlay's texture whole and is
// drawn over the window one to one.
class GraphicsSetupWindow final : public SetupWindow {
public:
    GraphicsSetupWindow(std::shared_ptr<platform::Window> window, window::Graphics graphics);
    ~GraphicsSetupWindow() override;

    bool filter_event(const platform::WindowEvent& event) override;
    void resize(std::uint32_t width, std::uint32_t height) override;
    void request_redraw() override;
    bool present(std::span<const std::uint8_t> canvas, std::uint32_t width, std::uint32_t height) override;

    const std::shared_ptr<platform::Window>& window() const { return window_; }
    window::Graphics& graphics() { return graphics_; }
    std::uint64_t frames_presented() const { return frames_; }

private:
    std::shared_ptr<platform::Window> window_;
    window::Graphics graphics_;
    std::uint64_t frames_ = 0;
};

// When the screen has no window: opens one titled "vantrel" at the screen's size and full
// screen switch, shows the pointer for good, brings up its GPU context (vsync, canvas multiple
// 1) and asks for a redraw. The caller adds "opening the setup window" to an error.
std::expected<void, Error> open_setup_window(SetupScreen& screen, platform::ActiveEventLoop& loop,
                                             const window::GraphicsOptions& options = {});

enum class SetupTurn : std::uint8_t { Waiting, Done };

class SetupLoop {
public:
    explicit SetupLoop(std::unique_ptr<SetupScreen> screen, window::GraphicsOptions options = {},
                       std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // Opens the window; a failure, with "opening the setup window", is kept and ends the loop.
    void resumed(platform::ActiveEventLoop& loop);
    // The screen's handler; a quit it asks for ends the loop.
    void window_event(platform::ActiveEventLoop& loop, const platform::WindowEvent& event);
    // The screen's update. When the import is done the screen goes (overlay, then GPU context,
    // then window) and `Done` is given, once. Otherwise, while gamepads are polled or an import
    // runs, the loop wakes again 16 ms ahead; else its control flow is left as it is.
    SetupTurn about_to_wait(platform::ActiveEventLoop& loop);

    // The screen while it runs; none once it is done.
    SetupScreen* screen() const { return screen_.get(); }
    std::optional<Error> take_error();

private:
    std::unique_ptr<SetupScreen> screen_;
    window::GraphicsOptions options_;
    std::function<Clock::time_point()> now_;
    std::optional<Error> error_;
};

// How often the loop wakes to poll the gamepads.
inline constexpr std::chrono::milliseconds kSetupPollInterval{16};

}  // namespace vantrel::setup
