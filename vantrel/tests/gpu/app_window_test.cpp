// The game window on the synthetic game under Xvfb on lavapipe, with the validation layer on:
// the first resume opens it through the App's handlers, its redraws present the front end's
// frames, and a window minimised to 0 × 0 keeps a 1 × 1 surface whose frames stay valid.

#include <gtest/gtest.h>

#include <chrono>

#include "../app_fixture.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/app/frame_loop.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using platform::WindowEvent;

// The game's handlers, with the test's steps between the wake-ups, each a few redraws after
// the one before.
struct Rig final : platform::ApplicationHandler {
    explicit Rig(FrameLoop& g) : game(g) {}
    FrameLoop& game;
    std::vector<std::string> validation;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> minimised, restored;
    std::uint64_t redraws = 0, mark = 0, presented_minimised = 0;
    int step = 0;
    bool timed_out = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 20s;

    void resumed(platform::ActiveEventLoop& loop) override { game.resumed(loop); }
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId id, const WindowEvent& e) override {
        if (e.get<WindowEvent::RedrawRequested>()) ++redraws;
        game.window_event(loop, id, e);
    }
    void about_to_wait(platform::ActiveEventLoop& loop) override {
        game.about_to_wait(loop);
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            game.exit(loop);
            return;
        }
        window::Graphics* g = game.graphics();
        if (!g || redraws < mark + 4) return;
        mark = redraws;
        switch (step++) {
        case 0:
            game.window_event(loop, {WindowEvent::Resized{{0, 0}}});
            minimised = std::pair{g->config().width, g->config().height};
            presented_minimised = game.frames_presented();
            break;
        case 1:
            presented_minimised = game.frames_presented() - presented_minimised;
            game.window_event(loop, {WindowEvent::Resized{{640, 480}}});
            restored = std::pair{g->config().width, g->config().height};
            break;
        default:
            validation = g->instance().validation_messages();
            game.exit(loop);
        }
    }
};

class AppWindowXvfb : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ::unsetenv(gpu::backend_env_var);
    }
};

TEST_F(AppWindowXvfb, PresentsTheFrontEndAndKeepsAOnePixelSurfaceWhenMinimised) {
    test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << test::Xvfb::kMissing;
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    AppFixture f;
    FrameLoopHooks hooks;
    hooks.graphics.bring_up.instance.validation = true;
    hooks.graphics.bring_up.say = [](const std::string&) {};
    FrameLoop game(f.make(), std::move(hooks));
    Rig rig(game);
    auto ran = (*loop)->run(rig);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(game.app().pending_error) << game.app().pending_error->short_form();
    ASSERT_FALSE(rig.timed_out) << "step " << rig.step << ", " << game.frames_presented() << " frames presented";
    ASSERT_NE(game.graphics(), nullptr);
    EXPECT_EQ(game.graphics()->window()->title(), "Vantrel");
    EXPECT_GE(game.frames_presented(), 8u);
    EXPECT_GT(game.app().app_tick, 0u);
    EXPECT_EQ(rig.minimised, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
    EXPECT_GT(rig.presented_minimised, 0u) << "frames go on at 1 x 1";
    EXPECT_EQ(rig.restored, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
    EXPECT_TRUE(rig.validation.empty()) << rig.validation.front();
    game.release_graphics();
    EXPECT_EQ(game.app().resources->graphics, nullptr);
}

}  // namespace
}  // namespace vantrel::app
