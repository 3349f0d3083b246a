// The platform layer's OpenGL contexts under Xvfb on Mesa's llvmpipe: a window made for Vulkan
// is made anew for OpenGL when a context is asked for, keeping its id, title, icon and size, and
// its keys still reach the game under the old id; the context is 3.3 core with an sRGB-capable
// framebuffer, drawn on from a thread of its own as the OpenGL backend does, and what it shows
// is on the X server; a hidden window's context works without being seen.

#include <thread>

#include "vantrel/testkit/environment.hpp"
#include "vantrel/window/graphics.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::window {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::run_line;
using test::xwd_pixel;
using test::Xvfb;

// The few GL 3.3 entry points and values the test draws with, by their numbers in the GL
// registry.
using GetString = const unsigned char* (*)(unsigned);
using GetIntegerv = void (*)(unsigned, int*);
using ClearColor = void (*)(float, float, float, float);
using Clear = void (*)(unsigned);
using Disable = void (*)(unsigned);
using Finish = void (*)();
using GetFramebufferAttachmentParameteriv = void (*)(unsigned, unsigned, unsigned, int*);
constexpr unsigned kRenderer = 0x1F01, kVersion = 0x1F02, kMajor = 0x821B, kMinor = 0x821C,
                   kProfileMask = 0x9126, kCoreProfileBit = 0x1, kColourBufferBit = 0x4000,
                   kFramebufferSrgb = 0x8DB9, kDrawFramebuffer = 0x8CA9, kBackLeft = 0x0402,
                   kColourEncoding = 0x8210, kSrgb = 0x8C40;

// An empty error means that the context was made current, read, drawn on and released. The numbers
// stay 0 when they could not be read, which fails the checks on them.
struct GlFacts {
    std::string error;
    std::string renderer, version;
    int major = 0, minor = 0, profile = 0, encoding = 0;
};

// On a thread of its own: current, read what the context is, clear its framebuffer to
// (200, 40, 40) and show it when it has a window, released again.
GlFacts draw_on_a_thread(platform::GlContext& context) {
    GlFacts facts;
    // The thread is joined at once, so the captured references stay valid and the caller sees
    // finished facts. A context can be current on only one thread at a time, so the caller must
    // not hold it.
    std::thread([&] {
        if (auto current = context.make_current(true); !current) {
            facts.error = current.error();
            return;
        }
        const auto get = [&](const char* name) { return context.proc_address(name); };
        const auto get_string = reinterpret_cast<GetString>(get("glGetString"));
        const auto get_integer = reinterpret_cast<GetIntegerv>(get("glGetIntegerv"));
        const auto attachment =
            reinterpret_cast<GetFramebufferAttachmentParameteriv>(get("glGetFramebufferAttachmentParameteriv"));
        const auto clear_colour = reinterpret_cast<ClearColor>(get("glClearColor"));
        const auto clear = reinterpret_cast<Clear>(get("glClear"));
        const auto disable = reinterpret_cast<Disable>(get("glDisable"));
        const auto finish = reinterpret_cast<Finish>(get("glFinish"));
        // All addresses are checked before the first call. A missing one skips the drawing but
        // still reaches the release below.
        if (!get_string || !get_integer || !attachment || !clear_colour || !clear || !disable || !finish) {
            facts.error = "an entry point of GL 3.3 has no address";
        } else {
            facts.renderer = reinterpret_cast<const char*>(get_string(kRenderer));
            facts.version = reinterpret_cast<const char*>(get_string(kVersion));
            get_integer(kMajor, &facts.major);
            get_integer(kMinor, &facts.minor);
            get_integer(kProfileMask, &facts.profile);
            // With no framebuffer object bound, the window's own framebuffer is asked about, and
            // its attachment goes by the name of the back left buffer.
            attachment(kDrawFramebuffer, kBackLeft, kColourEncoding, &facts.encoding);
            // The clear has to store its values as they are. With the sRGB conversion on, 40 would
            // be taken as linear and come out near 110, and the pixel read from the X server would
            // not match.
            disable(kFramebufferSrgb);
            clear_colour(200.0f / 255.0f, 40.0f / 255.0f, 40.0f / 255.0f, 1.0f);
            clear(kColourBufferBit);
            finish();
            context.swap_buffers();
        }
        // Released so that another thread can take the context, as the first test does by drawing
        // twice. An earlier error is kept over one from the release.
        if (auto released = context.make_current(false); !released && facts.error.empty()) facts.error = released.error();
    }).join();
    return facts;
}

void expect_core_33(const GlFacts& facts, const char* what) {
    EXPECT_EQ(facts.error, "") << what;
    EXPECT_NE(facts.renderer.find("llvmpipe"), std::string::npos) << what << ": " << facts.renderer;
    // Major and minor become one number: 3.3 gives 33 and 4.5 gives 45, so later versions pass
    // too.
    EXPECT_GE(facts.major * 10 + facts.minor, 33) << what << ": " << facts.version;
    EXPECT_TRUE(facts.profile & kCoreProfileBit) << what << ": " << facts.profile;
}

TEST(GlWindowXvfb, AVulkanWindowIsMadeAnewForOpenGlAndKeepsItsIdTitleAndKeys) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << Xvfb::kMissing;
    ::unsetenv("VANTREL_DEBUG_TITLE");
    ::unsetenv(gpu::backend_env_var);
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    // The handler only records what it sees; the checks follow after the loop has ended. resumed
    // makes the window and its context, about_to_wait looks at the X server and sends a key, and
    // window_event ends the loop when that key arrives.
    struct App final : platform::ApplicationHandler {
        std::shared_ptr<platform::Window> window;
        std::shared_ptr<platform::GlContext> context;
        std::string error;
        // Both start as the opposite of what is expected, so a callback that never ran can't pass
        // for a success.
        bool opengl_before = true, opengl_after = false;
        platform::WindowId id_before = 0, id_after = 0;
        platform::PhysicalSize size_after;
        GlFacts facts;
        std::string xprop, icon;
        std::optional<std::array<int, 3>> centre;
        std::vector<platform::WindowId> key_windows;
        int stage = 0;  // 0 shown, 1 keys sent, 2 done
        Instant deadline = Clock::now() + 20s;

        void resumed(platform::ActiveEventLoop& loop) override {
            auto w = create_window(loop, "vantrel", 320, 240, false);
            if (!w) return fail(loop, w.error().short_form());
            window = *w;
            // These two have to be read before the context is asked for, since that call makes the
            // window anew.
            opengl_before = window->is_opengl();
            id_before = window->id();
            auto made = window->create_gl_context();
            if (!made) return fail(loop, made.error());
            // Setting the context is also what lets about_to_wait begin its look at the window.
            context = *made;
            opengl_after = window->is_opengl();
            id_after = window->id();
            size_after = window->inner_size();
            facts = draw_on_a_thread(*context);
        }
        // Keeps the reason and ends the loop, so that the check on error after run reports it.
        void fail(platform::ActiveEventLoop& loop, std::string e) {
            error = std::move(e);
            loop.exit();
        }
        void window_event(platform::ActiveEventLoop& loop, platform::WindowId id, const platform::WindowEvent& e) override {
            const auto* key = e.get<platform::WindowEvent::Keyboard>();
            // Only the press counts; the release that xdotool sends after it is ignored.
            if (key && key->event.physical == platform::KeyCode::KeyX &&
                key->event.state == platform::ElementState::Pressed) {
                key_windows.push_back(id);
                stage = 2;
                loop.exit();
            }
        }
        void about_to_wait(platform::ActiveEventLoop& loop) override {
            // This is what ends the loop when the key never arrives and stage stays at 1.
            if (Clock::now() > deadline) return fail(loop, "the window test timed out");
            if (stage == 0 && context) {
                // The frame is shown by now: redraw it as an expose would, then look.
                (void)draw_on_a_thread(*context);
                // The window is found by its title, as the X server knows it, and not by the
                // platform layer's id.
                const std::string id = run_line("xdotool search --name '^Vantrel$' | head -n 1");
                xprop = run("xprop -id " + id + " WM_NAME");
                // 8 bytes hold the first two 32-bit values of the icon, its width and height.
                icon = run("xprop -len 8 -id " + id + " _NET_WM_ICON");
                // (160, 120) is the middle of the 320 x 240 window.
                centre = xwd_pixel(run("xwd -silent -id " + id), 160, 120);
                // Moving on from stage 0 makes this block run once, so a single key is sent.
                stage = 1;
                // The focus has to be on the window before the key is typed, so --sync waits for
                // it.
                run("xdotool mousemove --window " + id + " 10 10 windowfocus --sync " + id + " key x");
            }
            // Wakes the loop every 10 ms even without events, so that the deadline is still looked
            // at.
            loop.set_control_flow(platform::ControlFlow::wait_until(Clock::now() + 10ms));
        }
    } app;
    auto ran = (*loop)->run(app);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(app.error, "");
    EXPECT_FALSE(app.opengl_before) << "the loader is there: the window is Vulkan's first";
    EXPECT_TRUE(app.opengl_after);
    EXPECT_EQ(app.id_after, app.id_before);
    EXPECT_EQ(app.size_after, (platform::PhysicalSize{320, 240}));
    expect_core_33(app.facts, "the window's context");
    EXPECT_EQ(app.facts.encoding, static_cast<int>(kSrgb)) << "the default framebuffer is not sRGB-capable";
    EXPECT_NE(app.xprop.find(" = \"Vantrel\""), std::string::npos) << app.xprop;
    // xprop prints the icon either as a picture with its size or as bare numbers, and either form
    // will do.
    EXPECT_TRUE(app.icon.find("Icon (256 x 256)") != std::string::npos ||
                app.icon.find("_NET_WM_ICON(CARDINAL) = 256, 256") != std::string::npos)
        << app.icon;
    ASSERT_TRUE(app.centre) << "xwd gave no picture";
    EXPECT_EQ(*app.centre, (std::array<int, 3>{200, 40, 40}));
    // Exactly one press, under the id from before the window was made anew.
    EXPECT_EQ(app.key_windows, std::vector<platform::WindowId>{app.id_before});
    // The context goes before the window it draws on, and both while the event loop is still
    // there.
    app.context.reset();
    app.window.reset();
}

TEST(GlWindowXvfb, OnlyOpenGlInTheListMakesTheWindowForItAndAHiddenContextDraws) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << Xvfb::kMissing;
    // Holds to the end of the test, so it covers the hidden context as well as the window.
    const testkit::ScopedEnv gl_only(gpu::backend_env_var, "gl");
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();
    struct App final : platform::ApplicationHandler {
        bool opengl = false;
        platform::WindowId id = 0, id_after = 0;
        std::string error;
        GlFacts facts;
        // All the work happens here, and the loop ends on success and failure alike, so no
        // deadline is needed.
        void resumed(platform::ActiveEventLoop& loop) override {
            auto w = create_window(loop, "vantrel", 200, 100, false);
            if (w) {
                // Read before a context is asked for, to show that the window was OpenGL's from
                // the start.
                opengl = (*w)->is_opengl();
                id = (*w)->id();
                if (auto made = (*w)->create_gl_context()) {
                    id_after = (*w)->id();
                    facts = draw_on_a_thread(**made);
                } else {
                    error = made.error();
                }
            } else {
                error = w.error().short_form();
            }
            loop.exit();
        }
        void window_event(platform::ActiveEventLoop&, platform::WindowId, const platform::WindowEvent&) override {}
    } app;
    ASSERT_TRUE((*loop)->run(app));
    ASSERT_EQ(app.error, "");
    EXPECT_TRUE(app.opengl);
    EXPECT_EQ(app.id_after, app.id);
    expect_core_33(app.facts, "an OpenGL window's context");

    auto hidden = platform::create_hidden_gl_context();
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_FALSE((*hidden)->has_window());
    // The same drawing runs without a window. The encoding is not compared here, as expect_core_33
    // leaves it out.
    expect_core_33(draw_on_a_thread(**hidden), "a hidden window's context");
    const auto as_gpu = gpu_gl_context(*hidden, "SDL (hidden window)");
    // With no window to show on, the size is given as 0 x 0, and the maker is the text passed in.
    EXPECT_EQ(as_gpu->drawable_size(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    EXPECT_EQ(as_gpu->maker(), "SDL (hidden window)");
}

}  // namespace
}  // namespace vantrel::window
