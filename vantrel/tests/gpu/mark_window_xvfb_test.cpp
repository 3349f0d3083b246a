// Issue marks in a real window under Xvfb on lavapipe and on OpenGL (llvmpipe): the screenshot read back from a surface
// that can be copied from, and through the "mark frame" texture from one that cannot (the
// graphics are told to withhold copy-from), each a PNG that pngcheck passes, written whole even
// when the window closes at once, beside the mark's other files; the mark frame reaches the
// window too. A read-back whose map fails leaves the mark without its screenshot.

#include <fmt/format.h>

#include "gpu_fixture.hpp"
#include "vantrel/app/mark_capture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/window/graphics.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run;
using test::xwd_pixel;
using test::Xvfb;

// Each case of the test runs a real event loop over one handler, which brings up the window and
// graphics, uploads a plain red canvas and requests a mark. Redraws then chain, each asking for
// the next, until the mark is ready and handed to the writers. The next idle turn reads the
// window's centre pixel and ends the loop. Results stay in the handler's fields, and the test
// checks them once the graphics are gone and the captured stderr is complete.
class MarkWindowXvfb : public GpuTest {};

// Inputs (copy_from, failing_map, marks) must be set before the loop runs, since resumed() reads
// them once. The remaining fields are working state, or results read after the loop.
struct MarkedWindow final : platform::ApplicationHandler {
    bool copy_from = true;
    bool failing_map = false;
    fs::path marks;
    std::optional<Graphics> graphics;
    std::shared_ptr<platform::Window> window;
    std::optional<Error> error;
    std::optional<IssueMark> pending;
    MarkWriters writers;
    std::optional<fs::path> saved;
    std::optional<std::array<int, 3>> centre;
    bool readable = false;
    gpu::Backend backend = gpu::Backend::Vulkan;
    // Counted from the handler's construction, so each case has its own 20 seconds, bring-up
    // included.
    Instant deadline = Clock::now() + 20s;

    app::MarkIo io() const {
        app::MarkIo io;
        // The lambda captures this, so an io must not outlive the handler.
        io.new_mark = [this](std::optional<fs::path>* slot, std::ostream& err) {
            return create_mark_dir_in(marks, 0, slot, err);
        };
        return io;
    }
    void resumed(platform::ActiveEventLoop& loop) override {
        auto w = create_window(loop, "vantrel", 320, 240, false);
        if (!w) return fail(loop, std::move(w.error()));
        window = *w;
        GraphicsOptions options;
        options.bring_up.instance.validation = true;
        options.bring_up.say = [](const std::string&) {};
        options.surface_copy_from = copy_from;
        if (failing_map)
            options.read_back = [](shot::ReadbackFrame&, const gpu::Texture&) -> std::expected<void, Error> {
                return std::unexpected(Error("mapping readback buffer: the device was lost"));
            };
        auto g = Graphics::create(window, std::nullopt, false, 1, options);
        if (!g) return fail(loop, std::move(g.error()));
        graphics = std::move(*g);
        readable = graphics->surface_readable();
        backend = graphics->device().adapter_info().backend;
        // 640 * 480 * 4 = 1,228,800 bytes, four per pixel. The canvas is 4:3 like the 320x240
        // window, and a single colour, so a sample at the centre doesn't depend on exact scaling.
        std::vector<std::uint8_t> canvas(std::size_t{640} * 480 * 4);
        for (std::size_t i = 0; i < canvas.size(); i += 4) {
            canvas[i] = 200;
            canvas[i + 1] = 40;
            canvas[i + 2] = 40;
            canvas[i + 3] = 255;
        }
        graphics->overlay().upload_canvas(graphics->queue(), canvas);
        request_mark();
        // Starts the redraw chain that window_event keeps going.
        window->request_redraw();
    }
    // Only records the error and asks the loop to end; the test reports it after run() returns.
    void fail(platform::ActiveEventLoop& loop, Error e) {
        error = std::move(e);
        loop.exit();
    }
    void window_event(platform::ActiveEventLoop&, platform::WindowId, const platform::WindowEvent& e) override {
        // A redraw that comes before the graphics exist, or after their creation failed, is
        // ignored.
        if (!graphics || !e.get<platform::WindowEvent::RedrawRequested>()) return;
        app::take_mark(pending, &*graphics, io());
        // Without a frame nothing is drawn, but the steps below still run, so the next redraw
        // tries again.
        if (auto frame = graphics->acquire()) {
            const auto& c = graphics->config();
            graphics->overlay().draw(graphics->device(), graphics->queue(), graphics->target_view(*frame),
                                     graphics->overlay().target_rect(c.width, c.height));
            graphics->present(std::move(*frame));
        }
        if (app::mark_ready(pending, &*graphics)) {
            MarkData data;
            data.screen = "title";
            data.replay = MarkRun{{"play", "0"}, std::vector<std::uint8_t>(858, 1), "", 5, {}};
            data.window = {c_width(), c_height(), 1, 640, 480, false};
            // The path is copied first because the mark is moved away on the next line. Setting it
            // also stops the redraws and tells about_to_wait to finish.
            saved = pending->path;
            app::save_mark(writers, std::move(*pending), data, &*graphics, "Mark {n} saved", io());
            app::finish_marks(writers, &*graphics);
            // Moving from the mark leaves the optional engaged, so it is emptied here; a later
            // redraw would otherwise look at a moved-from mark.
            pending.reset();
        }
        if (!saved) window->request_redraw();
    }
    std::uint32_t c_width() const { return graphics->config().width; }
    std::uint32_t c_height() const { return graphics->config().height; }
    void about_to_wait(platform::ActiveEventLoop& loop) override {
        // Tested before saved, so a mark that arrives after the deadline still fails the case.
        if (Clock::now() > deadline) return fail(loop, Error("the mark window test timed out"));
        if (saved) {
            // The window as shown; then it closes at once, the screenshot thread maybe still busy.
            const std::string id = run_line_trimmed("xdotool search --name '^Vantrel$' | head -n 1");
            centre = xwd_pixel(run("xwd -silent -id " + id), 160, 120);
            loop.exit();
            return;
        }
        // Waking every 10 ms lets the deadline be noticed even when no window event arrives.
        loop.set_control_flow(platform::ControlFlow::wait_until(Clock::now() + 10ms));
    }
    static std::string run_line_trimmed(const std::string& command) {
        std::string out = run(command);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_F(MarkWindowXvfb, ScreenshotsFromTheSurfaceAndThroughTheMarkFrameAreWholePngsAndAFailedReadBackIsNone) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << Xvfb::kMissing;
    ::unsetenv("VANTREL_DEBUG_TITLE");
    ::unsetenv(gpu::backend_env_var);
    struct Case {
        bool copy_from, failing_map;
        const char* backend;  // VANTREL_GPU_BACKEND
    };
    for (const Case c : {Case{true, false, "vulkan"}, Case{false, false, "vulkan"}, Case{true, true, "vulkan"},
                         Case{true, false, "gl"}, Case{false, false, "gl"}}) {
        const bool copy_from = c.copy_from;
        SCOPED_TRACE(c.failing_map ? "failed map" : copy_from ? "readable surface" : "mark frame");
        SCOPED_TRACE(c.backend);
        const testkit::ScopedEnv backend(gpu::backend_env_var, c.backend);
        // Declared before the loop and the handler, so the folder is removed after both are
        // destroyed.
        testkit::TempDir marks;
        auto loop = platform::create_sdl_event_loop();
        ASSERT_TRUE(loop) << loop.error();
        MarkedWindow handler;
        handler.copy_from = copy_from;
        handler.failing_map = c.failing_map;
        handler.marks = marks.path();
        testing::internal::CaptureStderr();
        auto ran = (*loop)->run(handler);
        // Copied while the graphics still exist, since their instance goes with them. When
        // bring-up failed there are none to ask.
        std::vector<std::string> messages;
        if (handler.graphics) messages = handler.graphics->instance().validation_messages();
        handler.graphics.reset();  // joins the screenshot thread
        handler.window.reset();
        // Capture ends after the join, so whatever the screenshot thread printed is in err, and
        // before the first assertion that could return and leave stderr captured.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_FALSE(handler.error) << handler.error->short_form();
        EXPECT_EQ(handler.backend, std::string_view(c.backend) == "gl" ? gpu::Backend::Gl : gpu::Backend::Vulkan);
        for (const auto& m : messages) ADD_FAILURE() << "validation: " << m;
        EXPECT_EQ(handler.readable, copy_from);
        ASSERT_TRUE(handler.saved) << err;
        const fs::path& folder = *handler.saved;
        if (c.failing_map) {
            // The text after the prefix is the error that the handler's read_back returns.
            EXPECT_NE(err.find("mark: no screenshot: mapping readback buffer: the device was lost\n"), std::string::npos)
                << err;
            EXPECT_FALSE(fs::exists(folder / "screenshot.png"));
            EXPECT_TRUE(fs::exists(folder / "mark.toml"));
            // The checks below need a screenshot, so the failed map stops here.
            continue;
        }
        for (const char* name : {"screenshot.png", "mark.toml", "inputs.txt", "eeprom.dat", "reproduce.sh"})
            EXPECT_TRUE(fs::exists(folder / name)) << name << "\n" << err;
        const std::string check = run("pngcheck " + path_text(folder / "screenshot.png") + " 2>&1");
        EXPECT_TRUE(check.starts_with("OK: ")) << check;
        // The size is the window's, not the 640x480 canvas's.
        EXPECT_NE(check.find("(320x240, 32-bit RGB+alpha"), std::string::npos) << check;
        // The screenshot holds the frame as drawn (the overlay's red over black).
        const std::string pixel = run("/usr/bin/python3 -c \"from PIL import Image; "
                                      "print(Image.open('" + path_text(folder / "screenshot.png") +
                                      "').convert('RGB').getpixel((160, 120)))\"");
        // If the output can't be parsed, red stays -1 and fails its bound too.
        int r = -1, g = -1, b = -1;
        EXPECT_EQ(std::sscanf(pixel.c_str(), "(%d, %d, %d)", &r, &g, &b), 3) << pixel;
        // The canvas is (200, 40, 40), so 200 > 150 and 40 < 100 pass. With red and blue swapped
        // it would read (40, 40, 200) and fail, as would a black frame.
        EXPECT_GT(r, 150) << pixel;
        EXPECT_LT(g, 100) << pixel;
        EXPECT_EQ(err.find("no screenshot"), std::string::npos) << err;
        EXPECT_NE(err.find(" saved: " + path_text(folder)), std::string::npos) << err;
        ASSERT_TRUE(handler.centre) << "xwd gave no picture";
        EXPECT_GT((*handler.centre)[0], 150) << copy_from;  // the frame reached the window
        EXPECT_LT((*handler.centre)[1], 100) << copy_from;
    }
}

}  // namespace
}  // namespace vantrel::window
