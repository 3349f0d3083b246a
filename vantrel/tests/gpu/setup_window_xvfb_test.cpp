// The setup screen in a real window under Xvfb on lavapipe, with the validation layer on: the
// window opens titled "vantrel", presents frames that Xvfb's own screen file shows pixel for
// pixel as the CPU canvas (on OpenGL too), and Escape typed into it ends the loop; without a gamepad library
// the loop is never woken for pads. An SDL virtual joystick moves the cursor with its D-pad and
// stick, starts the import with A, and the screen hands over in the wake-up of its end.

#include <fmt/format.h>

#include <filesystem>

#include "../setup_fixture.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/window/logo/logo.hpp"
#include "vantrel/import/setup/setup_window.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run;
using test::run_line;

// SDL's game-controller order of a virtual pad's buttons and axes.
constexpr int kButtonA = 0, kButtonDpadDown = 12;
constexpr int kAxisLeftY = 1;

window::GraphicsOptions quiet_validated() {
    window::GraphicsOptions o;
    o.bring_up.instance.validation = true;
    o.bring_up.say = [](const std::string&) {};
    return o;
}

// The loop handler of the tests: the setup screen's turn, then the test's own step, with a
// wake-up at least every 10 ms so the step and the deadline are seen.
struct Handler final : platform::ApplicationHandler {
    explicit Handler(std::unique_ptr<SetupScreen> screen)
        : setup(std::move(screen), quiet_validated(), [this] { return asked_at = Clock::now(); }) {}

    SetupLoop setup;
    std::function<void()> step;
    Clock::time_point asked_at{};  // when the screen's turn last read the clock
    // As the screen's turn left the control flow (from Wait), and when it read the clock.
    std::vector<std::pair<platform::ControlFlow, Clock::time_point>> flows;
    std::vector<std::string> validation;
    bool done = false;
    bool timed_out = false;
    window::Clock::time_point deadline = window::Clock::now() + 20s;

    GraphicsSetupWindow* window() const {
        return setup.screen() ? dynamic_cast<GraphicsSetupWindow*>(setup.screen()->window()) : nullptr;
    }
    void resumed(platform::ActiveEventLoop& loop) override { setup.resumed(loop); }
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId, const platform::WindowEvent& e) override {
        setup.window_event(loop, e);
    }
    void about_to_wait(platform::ActiveEventLoop& loop) override {
        if (window::Clock::now() > deadline) {
            timed_out = true;
            loop.exit();
            return;
        }
        if (GraphicsSetupWindow* w = window()) validation = w->graphics().instance().validation_messages();
        loop.set_control_flow(platform::ControlFlow::wait());
        if (setup.about_to_wait(loop) == SetupTurn::Done) {
            done = true;
            loop.exit();
            return;
        }
        flows.emplace_back(loop.control_flow(), asked_at);
        if (step) step();
        if (loop.control_flow().kind == platform::ControlFlow::Kind::Wait)
            loop.set_control_flow(platform::ControlFlow::wait_until(window::Clock::now() + 10ms));
    }
};

// The screen at 320 × 240 with the built-in fonts and the board.
std::unique_ptr<SetupScreen> real_screen(setup::SetupServices services) {
    auto fonts = locale::fonts();
    EXPECT_TRUE(fonts) << fonts.error().short_form();
    std::optional<text::FontChain> chain;
    if (fonts) chain = std::move(*fonts);
    return std::make_unique<SetupScreen>(320, 240, false, locale::UiStrings("en", std::nullopt), std::move(chain),
                                         logo::board_image(), std::move(services));
}

// "Absolute upper-left X:  12" and its Y of xwininfo.
std::optional<std::pair<std::uint32_t, std::uint32_t>> window_origin(const std::string& id) {
    const std::string info = run("xwininfo -id " + id);
    const auto field = [&](const std::string& name) -> std::optional<std::uint32_t> {
        const auto at = info.find(name);
        if (at == std::string::npos) return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(info.substr(at + name.size())));
    };
    const auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

// Where the screen file differs from the canvas in the window's rectangle at `origin`; empty
// when it shows the canvas exactly.
std::string screen_differs(const std::string& file, std::pair<std::uint32_t, std::uint32_t> origin,
                           const std::vector<std::uint8_t>& canvas, std::uint32_t w, std::uint32_t h) {
    const auto picture = test::XwdPicture::read(file);
    if (!picture) return "the screen file is no 32-bit xwd picture";
    std::size_t differ = 0;
    std::string first;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto got = picture->pixel(origin.first + x, origin.second + y);
            const std::size_t i = (std::size_t{y} * w + x) * 4;
            const std::array<int, 3> want{canvas[i], canvas[i + 1], canvas[i + 2]};
            if (got && *got == want) continue;
            if (differ++ == 0)
                first = got ? fmt::format("({}, {}) is {},{},{} for {},{},{}", x, y, (*got)[0], (*got)[1], (*got)[2],
                                          want[0], want[1], want[2])
                            : fmt::format("({}, {}) is off the screen", x, y);
        }
    return differ == 0 ? std::string() : fmt::format("{} pixels differ, first {}", differ, first);
}

class SetupWindowXvfb : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ::unsetenv(gpu::backend_env_var);
    }
};

TEST_F(SetupWindowXvfb, OpensAsVantrelAndXvfbsScreenShowsTheCanvasOnEitherBackendWithoutAGamepadLibrary) {
    // Vulkan first, as the list has it; then OpenGL alone (llvmpipe), the same pixels.
    for (const std::optional<std::string>& backend : {std::optional<std::string>(), std::optional<std::string>("gl")}) {
        SCOPED_TRACE(backend.value_or("the list"));
        const testkit::ScopedEnv chosen(gpu::backend_env_var, backend);
        const testkit::TempDir fb;
        test::Xvfb xvfb(fb.path());
        ASSERT_TRUE(xvfb.ready()) << test::Xvfb::kMissing;
        // The debug title shows the title the screen asks for.
        ::setenv("VANTREL_DEBUG_TITLE", "1", 1);
        const testkit::TempDir home;
        testkit::write_file(home / "disc.iso", testkit::ascii("x"));
        fs::create_directories(home / "games");
        test::SetupRig rig;
        rig.env = {{"USERPROFILE", home.path()}};
        auto loop = platform::create_sdl_event_loop();
        ASSERT_TRUE(loop) << loop.error();
        Handler h(real_screen(rig.services()));
        EXPECT_EQ(rig.err.str(), "setup screen: no controllers (no pads here)\n");

        std::string id, title, differs = "never compared";
        std::optional<std::pair<std::uint32_t, std::uint32_t>> origin;
        int stage = 0;
        h.step = [&] {
            GraphicsSetupWindow* w = h.window();
            if (w == nullptr || w->frames_presented() < 1) return;
            SetupScreen& s = *h.setup.screen();
            if (stage == 0) {
                id = run_line("xdotool search --name '^vantrel$'");
                title = run("xprop -id " + id + " WM_NAME");
                origin = window_origin(id);
                // Xvfb draws the pointer into its screen: away from the window with it.
                run("xdotool mousemove 799 599");
                stage = 1;
            } else if (stage == 1 && origin) {
                differs = screen_differs(xvfb.screen_file(), *origin, s.draw_frame(), s.width(), s.height());
                if (differs.empty()) {
                    stage = 2;
                    run("xdotool mousemove --window " + id + " 2 2 key Escape");
                } else {
                    w->request_redraw();  // the X server may not have shown the last frame yet
                }
            }
        };
        auto ran = (*loop)->run(h);
        ::unsetenv("VANTREL_DEBUG_TITLE");
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_FALSE(h.setup.take_error());
        EXPECT_FALSE(h.timed_out);
        EXPECT_NE(title.find(" = \"vantrel\""), std::string::npos) << title;
        ASSERT_TRUE(origin) << "xwininfo gave no position for window " << id;
        EXPECT_EQ(differs, "");
        ASSERT_NE(h.window(), nullptr);
        EXPECT_EQ(h.window()->graphics().device().adapter_info().backend,
                  backend ? gpu::Backend::Gl : gpu::Backend::Vulkan);
        EXPECT_GE(h.window()->frames_presented(), 2u);
        EXPECT_TRUE(h.setup.screen()->quit());
        EXPECT_FALSE(h.setup.screen()->has_gamepads());
        // Nothing to poll: the screen never woke the loop itself.
        for (const auto& [flow, at] : h.flows) EXPECT_EQ(flow, platform::ControlFlow::wait());
        const auto canvas = h.setup.screen()->draw_frame();
        EXPECT_TRUE(std::any_of(canvas.begin(), canvas.end(), [](std::uint8_t b) { return b != 0 && b != 255; }));
        for (const auto& m : h.validation) ADD_FAILURE() << "validation: " << m;
    }
}

// A virtual pad for the length of a test.
struct VirtualPad {
    std::uint32_t id = 0;
    bool attached = false;
    VirtualPad() {
        platform::VirtualPadDesc d;
        d.name = "Setup Pad";
        d.vendor = 0x1209;
        d.product = 0x0066;
        auto got = platform::attach_virtual_pad(d);
        EXPECT_TRUE(got) << "SDL virtual joystick: " << (got ? std::string() : got.error());
        if (!got) return;
        id = *got;
        attached = true;
        // The triggers at rest.
        platform::set_virtual_axis(id, 4, -32768);
        platform::set_virtual_axis(id, 5, -32768);
    }
    ~VirtualPad() {
        if (attached) platform::detach_virtual_pad(id);
    }
};

TEST_F(SetupWindowXvfb, AVirtualJoystickMovesTheCursorStartsTheImportAndTheScreenHandsOver) {
    test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << test::Xvfb::kMissing;
    const testkit::TempDir home;
    testkit::write_file(home / "disc.iso", testkit::ascii("x"));
    test::SetupRig rig;
    rig.env = {{"USERPROFILE", home.path()}};
    std::vector<ImportSource> asked;
    rig.import = [&](const ImportSource& source, const ProgressSink&) {
        asked.push_back(source);
        return std::expected<fs::path, Error>(home / "game");
    };
    VirtualPad pad;
    ASSERT_TRUE(pad.attached);
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();
    setup::SetupServices services = rig.services();
    services.now = [] { return Clock::now(); };
    services.open_pads = [] { return platform::open_sdl_pads(); };
    Handler h(real_screen(std::move(services)));
    ASSERT_TRUE(h.setup.screen()->has_gamepads()) << rig.err.str();
    ASSERT_EQ(h.setup.screen()->entries().size(), 2u);  // "..", disc.iso

    // D-pad down, the stick up (SDL's negative), the stick down, then A on disc.iso.
    std::vector<std::int64_t> cursors;
    int stage = 0;
    h.step = [&] {
        GraphicsSetupWindow* w = h.window();
        if (w == nullptr || w->frames_presented() < 1) return;
        const std::int64_t cursor = h.setup.screen()->cursor();
        if (cursors.empty() || cursors.back() != cursor) cursors.push_back(cursor);
        switch (stage) {
        case 0:
            platform::set_virtual_button(pad.id, kButtonDpadDown, true);
            stage = 1;
            break;
        case 1:
            if (cursor != 1) break;
            platform::set_virtual_button(pad.id, kButtonDpadDown, false);
            platform::set_virtual_axis(pad.id, kAxisLeftY, -32768);
            stage = 2;
            break;
        case 2:
            if (cursor != 0) break;
            platform::set_virtual_axis(pad.id, kAxisLeftY, 32767);
            stage = 3;
            break;
        case 3:
            if (cursor != 1) break;
            platform::set_virtual_axis(pad.id, kAxisLeftY, 0);
            platform::set_virtual_button(pad.id, kButtonA, true);
            stage = 4;
            break;
        default: break;
        }
    };
    auto ran = (*loop)->run(h);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(h.setup.take_error());
    EXPECT_FALSE(h.timed_out);
    EXPECT_TRUE(h.done);
    EXPECT_EQ(h.setup.screen(), nullptr);
    EXPECT_EQ(cursors, (std::vector<std::int64_t>{0, 1, 0, 1}));
    EXPECT_EQ(asked, (std::vector<ImportSource>{import_source::DiscImage{home / "disc.iso"}}));
    // While the pad was polled each wake-up was set 16 ms ahead.
    ASSERT_FALSE(h.flows.empty());
    for (const auto& [flow, at] : h.flows) EXPECT_EQ(flow, platform::ControlFlow::wait_until(at + 16ms));
    for (const auto& m : h.validation) ADD_FAILURE() << "validation: " << m;
}

}  // namespace
}  // namespace vantrel::setup
