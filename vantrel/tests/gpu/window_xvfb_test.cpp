// A real window under Xvfb on lavapipe with the validation layer on: frames are presented, the
// window carries its name and icon, F11 sent by xdotool toggles full screen through
// `Graphics::handle_event`, and xwd sees the overlay's canvas.

#include "gpu_fixture.hpp"
#include "vantrel/window/graphics.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::window {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::xwd_pixel;
using test::Xvfb;

class WindowXvfb : public GpuTest {};

TEST_F(WindowXvfb, PresentsTogglesFullScreenAndShowsTheCanvas) {
    // Declared before the event loop and the app, so it is destroyed after them and the display
    // outlasts everything that uses it.
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << Xvfb::kMissing;
    ::unsetenv("VANTREL_DEBUG_TITLE");
    ::unsetenv(gpu::backend_env_var);
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    // Carries the test through its stages inside the event loop and stores what it sees. The
    // expectations follow after the loop has ended.
    struct App final : platform::ApplicationHandler {
        std::optional<Graphics> graphics;
        std::shared_ptr<platform::Window> window;
        std::optional<Error> error;
        int frames = 0;
        int stage = 0;  // 0 drawing, 1 waiting for full screen on, 2 off, 3 done
        std::vector<EventOutcome> outcomes;
        // The window's own state at the moment of each toggle, to be compared with what the
        // outcomes claim.
        std::vector<bool> sdl_fullscreen;
        std::string xprop, icon;
        std::optional<std::array<int, 3>> centre;
        std::string window_id;
        // Limits the whole run, so a key press that never arrives ends in an error and not in a
        // hang.
        Instant deadline = Clock::now() + 20s;

        void resumed(platform::ActiveEventLoop& loop) override {
            auto w = create_window(loop, "vantrel", 320, 240, false);
            if (!w) return fail(loop, std::move(w.error()));
            window = *w;
            GraphicsOptions options;
            options.bring_up.instance.validation = true;
            options.bring_up.say = [](const std::string&) {};
            auto g = Graphics::create(window, std::nullopt, false, 1, options);
            if (!g) return fail(loop, std::move(g.error()));
            graphics = std::move(*g);
            // Opaque RGBA pixels of a 640 × 480 canvas, 1,228,800 bytes, all in one strong red so
            // that the centre is easy to recognise in the screen dump.
            std::vector<std::uint8_t> canvas(std::size_t{640} * 480 * 4);
            for (std::size_t i = 0; i < canvas.size(); i += 4) {
                canvas[i] = 200;
                canvas[i + 1] = 40;
                canvas[i + 2] = 40;
                canvas[i + 3] = 255;
            }
            graphics->overlay().upload_canvas(graphics->queue(), canvas);
            // Requests the first frame. Later ones are requested from the redraw branch itself.
            window->request_redraw();
        }
        void fail(platform::ActiveEventLoop& loop, Error e) {
            error = std::move(e);
            loop.exit();
        }
        void window_event(platform::ActiveEventLoop& loop, platform::WindowId, const platform::WindowEvent& e) override {
            // Events can arrive before resumed has built the graphics, or after it has failed.
            if (!graphics) return;
            const EventOutcome outcome = graphics->handle_event(e);
            if (outcome.kind == EventOutcome::Kind::Toggled) {
                outcomes.push_back(outcome);
                sdl_fullscreen.push_back(window->is_fullscreen());
                // The first toggle sends the second F11 and the second one ends the loop. The
                // stage is advanced before the key is sent, so the next toggle finds the right
                // branch.
                if (stage == 1) {
                    stage = 2;
                    run("xdotool key F11");
                } else if (stage == 2) {
                    stage = 3;
                    loop.exit();
                }
            }
            if (const auto* r = e.get<platform::WindowEvent::Resized>()) graphics->resize(r->size.width, r->size.height);
            if (e.get<platform::WindowEvent::RedrawRequested>()) {
                // When no frame is handed out, nothing is drawn or counted, but the next redraw is
                // still requested, so drawing goes on.
                if (auto frame = graphics->acquire()) {
                    const auto& c = graphics->config();
                    graphics->overlay().draw(graphics->device(), graphics->queue(), graphics->target_view(*frame),
                                             graphics->overlay().target_rect(c.width, c.height));
                    graphics->present(std::move(*frame));
                    ++frames;
                }
                if (stage < 3) window->request_redraw();
            }
        }
        void about_to_wait(platform::ActiveEventLoop& loop) override {
            if (Clock::now() > deadline) return fail(loop, Error("the window test timed out"));
            // Waits for three presented frames, so the window is mapped and has content before the
            // outside tools look at it.
            if (stage == 0 && frames >= 3) {
                window_id = run("xdotool search --name '^Vantrel$' | head -n 1");
                while (!window_id.empty() && window_id.back() == '\n') window_id.pop_back();
                xprop = run("xprop -id " + window_id + " WM_NAME");
                // The limit of 8 bytes cuts the property to its first two 32-bit values, the width
                // and height of the first icon.
                icon = run("xprop -len 8 -id " + window_id + " _NET_WM_ICON");
                // (160, 120) is the middle of the 320 × 240 window.
                centre = xwd_pixel(run("xwd -silent -id " + window_id), 160, 120);
                stage = 1;
                // Moves the pointer into the window before pressing the key, so the key press
                // reaches this window.
                run("xdotool mousemove --window " + window_id + " 10 10 key F11");
            }
            // Wakes the loop at least every 10 ms, so the deadline is checked even when no events
            // come in.
            loop.set_control_flow(platform::ControlFlow::wait_until(Clock::now() + 10ms));
        }
    } app;
    auto ran = (*loop)->run(app);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(app.error) << app.error->short_form();
    EXPECT_GE(app.frames, 3);
    EXPECT_TRUE(app.xprop.starts_with("WM_NAME(")) << app.xprop;
    EXPECT_NE(app.xprop.find(" = \"Vantrel\""), std::string::npos) << app.xprop;
    // The large icon: xprop names its size (or, when it shows no picture, gives the numbers).
    EXPECT_TRUE(app.icon.find("Icon (256 x 256)") != std::string::npos ||
                app.icon.find("_NET_WM_ICON(CARDINAL) = 256, 256") != std::string::npos)
        << app.icon;
    ASSERT_TRUE(app.centre) << "xwd gave no picture";
    // The canvas colour is 200, 40, 40. The wide limits leave room for scaling and colour
    // conversion and still tell it from a black or grey window.
    EXPECT_GT((*app.centre)[0], 150);
    EXPECT_LT((*app.centre)[1], 100);
    EXPECT_LT((*app.centre)[2], 100);
    EXPECT_EQ(app.outcomes, (std::vector<EventOutcome>{EventOutcome::toggled(true), EventOutcome::toggled(false)}));
    EXPECT_EQ(app.sdl_fullscreen, (std::vector<bool>{true, false}));
    // Copied out first, because the instance that holds the messages goes away with the graphics.
    std::vector<std::string> messages;
    if (app.graphics) messages = app.graphics->instance().validation_messages();
    // Releases the graphics before the app's hold on the window. Left to the destructor, the order
    // would be reversed, as window is declared after graphics.
    app.graphics.reset();
    app.window.reset();
    for (const auto& m : messages) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vantrel::window
