// The setup screen's window: the canvas through the overlay, the window's opening, and the
// screen's turn of the event loop.

#include "vantrel/import/setup/setup_window.hpp"

namespace vantrel::setup {

GraphicsSetupWindow::GraphicsSetupWindow(std::shared_ptr<platform::Window> window, window::Graphics graphics)
    : window_(std::move(window)), graphics_(std::move(graphics)) {}

GraphicsSetupWindow::~GraphicsSetupWindow() = default;

// Any outcome other than NotHandled counts as consumed, which makes SetupScreen::window_event stop
// there and redraw.
bool GraphicsSetupWindow::filter_event(const platform::WindowEvent& event) {
    return graphics_.handle_event(event).kind != window::EventOutcome::Kind::NotHandled;
}

void GraphicsSetupWindow::resize(std::uint32_t width, std::uint32_t height) { graphics_.resize(width, height); }

void GraphicsSetupWindow::request_redraw() { window_->request_redraw(); }

// Sends one finished canvas to the window and returns false when no frame can be acquired, which
// makes the screen ask for another redraw. The canvas is made to fit the size before the upload,
// and frames_ counts just the frames that were presented.
bool GraphicsSetupWindow::present(std::span<const std::uint8_t> canvas, std::uint32_t width, std::uint32_t height) {
    overlay::Overlay& overlay = graphics_.overlay();
    overlay.ensure_canvas(graphics_.device(), width, height);
    overlay.upload_canvas(graphics_.queue(), canvas);
    auto frame = graphics_.acquire();
    if (!frame) return false;
    const overlay::TargetRect whole{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    overlay.draw(graphics_.device(), graphics_.queue(), graphics_.target_view(*frame), whole);
    graphics_.present(std::move(*frame));
    ++frames_;
    return true;
}

std::expected<void, Error> open_setup_window(SetupScreen& screen, platform::ActiveEventLoop& loop,
                                             const window::GraphicsOptions& options) {
    // Makes a repeated resume harmless to the existing window: the screen keeps the one it has.
    if (screen.has_window()) return {};
    auto window = window::create_window(loop, "vantrel", screen.width(), screen.height(), screen.fullscreen());
    if (!window) return std::unexpected(std::move(window.error()));
    (*window)->set_cursor_visible(true);
    window::GraphicsOptions kept = options;
    // The options are copied so that the cursor can be kept for the setup's pointer input without
    // changing the caller's.
    kept.keep_cursor = true;
    auto graphics = window::Graphics::create(*window, std::nullopt, false, 1, kept);
    if (!graphics) return std::unexpected(std::move(graphics.error()));
    // The window is moved only now, because creating the graphics above still needed it.
    screen.attach_window(std::make_unique<GraphicsSetupWindow>(std::move(*window), std::move(*graphics)));
    return {};
}

SetupLoop::SetupLoop(std::unique_ptr<SetupScreen> screen, window::GraphicsOptions options,
                     std::function<Clock::time_point()> now)
    : screen_(std::move(screen)), options_(std::move(options)), now_(std::move(now)) {}

void SetupLoop::resumed(platform::ActiveEventLoop& loop) {
    if (!screen_) return;
    if (auto opened = open_setup_window(*screen_, loop, options_); !opened) {
        error_ = std::move(opened.error()).context("opening the setup window");
        loop.exit();
    }
}

// Once the setup is done the screen is gone, and later events are dropped here.
void SetupLoop::window_event(platform::ActiveEventLoop& loop, const platform::WindowEvent& event) {
    if (!screen_) return;
    screen_->window_event(event);
    if (screen_->quit()) loop.exit();
}

SetupTurn SetupLoop::about_to_wait(platform::ActiveEventLoop& loop) {
    if (!screen_) return SetupTurn::Waiting;
    screen_->update();
    if (screen_->done()) {
        // The screen, and its window with it, is released before Done is returned, so the caller
        // can go on without the setup holding either.
        screen_.reset();
        return SetupTurn::Done;
    }
    // Pads and the import's thread send no window events, so the loop has to wake by itself to
    // poll them. Otherwise it is left to wait for events.
    if (screen_->has_gamepads() || std::holds_alternative<setup_state::Importing>(screen_->state()))
        loop.set_control_flow(platform::ControlFlow::wait_until(now_() + kSetupPollInterval));
    return SetupTurn::Waiting;
}

std::optional<Error> SetupLoop::take_error() {
    std::optional<Error> e = std::move(error_);
    // Moving from an optional leaves it engaged, so without the reset a second call would return
    // an emptied Error instead of nothing.
    error_.reset();
    return e;
}

}  // namespace vantrel::setup
