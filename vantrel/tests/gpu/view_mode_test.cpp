// The route viewer's set-up on the synthetic game and its event handling in a stand-in event
// loop with a fake clock: no window can be made there, so the viewer runs without graphics
// until a resume tries to make one.

#include <gtest/gtest.h>

#include "vantrel/storage/home/exit_kind.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/modes/view/view_mode.hpp"

namespace vantrel::view {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

// An event loop that makes no windows and notes the exit.
class NoWindowLoop final : public platform::ActiveEventLoop {
public:
    std::expected<std::shared_ptr<platform::Window>, std::string> create_window(
        const platform::WindowAttributes&) override {
        return std::unexpected(std::string("no display in this test"));
    }
    void set_control_flow(platform::ControlFlow flow) override { flow_ = flow; }
    platform::ControlFlow control_flow() const override { return flow_; }
    void exit() override { exited = true; }
    bool exiting() const override { return exited; }
    std::shared_ptr<platform::EventLoopProxy> proxy() override { return nullptr; }
    bool exited = false;

private:
    platform::ControlFlow flow_;
};

struct FakeClock {
    ViewMode::Instant now{};
    std::function<ViewMode::Instant()> fn() {
        return [this] { return now; };
    }
};

struct Game {
    TempDir dir;
    play::GameDirs dirs = play::game_dirs_at(dir.path());
    Game() {
        testkit::SyntheticGame game = testkit::synthetic_game();
        // Route B as a stub of 30 points without stops: its end lies before 1.5 units.
        testkit::RouteBuilder stub = testkit::RouteBuilder::minimal(30);
        stub.stops.clear();
        game.routes[testkit::synthetic::kComBName] = stub;
        game.write_to(dir.path());
    }
};

entry::ViewOptions options_for(const std::string& route) {
    entry::ViewOptions o;
    o.route = route;
    o.size = {1280, 800};
    return o;
}

platform::WindowEvent key(platform::KeyCode code) {
    platform::KeyEvent k;
    k.physical = code;
    return platform::WindowEvent{platform::WindowEvent::Keyboard{k}};
}

TEST(ViewSetUp, LoadsTheSceneWithTheViewSettingsAndRefusesAShortRoute) {
    Game game;
    FakeClock clock;
    std::string said;
    const Say say = [&](const std::string& line) { said += line; };
    entry::ViewOptions o = options_for("synth_a.com");
    o.gradient_variant = 1;
    o.settings.switches.stable_track_variants = true;
    o.settings.switches.max_lod = false;
    o.settings.draw_distance = DrawDistance::X3;
    o.settings.texture_pack = game.dir.path() / "pack";
    int calls = 0;
    // The load takes 850.12 ms by the fake clock.
    const auto timed = [&] { return ViewMode::Instant{} + (calls++ == 0 ? 0ns : 850'120'000ns); };
    auto s = set_up_view_at(game.dirs, o, say, timed);
    ASSERT_TRUE(s) << s.error().short_form();
    EXPECT_TRUE(said.starts_with("synth_a.com: area 1, COM 1, eye height 2.500, ")) << said;
    EXPECT_NE(said.find(" placements, visibility Wide { tan_half_fov_x: "), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with(" }, loaded in 850.12ms\n")) << said;
    EXPECT_EQ(s->dirs.texture_pack, o.settings.texture_pack);
    EXPECT_EQ(s->scene.colour_set, 1u);
    EXPECT_TRUE(s->scene.stable_track_variants);
    EXPECT_FALSE(s->scene.max_lod);
    EXPECT_EQ(s->scene.draw_distance, 2);
    EXPECT_EQ(s->start, 319 * 0.125f);
    EXPECT_EQ(s->end, route_end_position(s->scene.route));

    said.clear();
    EXPECT_EQ(set_up_view_at(game.dirs, options_for("SYNTH_B.COM"), say).error().short_form(),
              "route SYNTH_B.COM is too short to view");
    EXPECT_TRUE(said.starts_with("SYNTH_B.COM: area 1, COM 2, ")) << said;
}

TEST(ViewModeLoop, FramesWithoutGraphicsKeysAndAFailedWindow) {
    Game game;
    FakeClock clock;
    std::string said;
    const Say say = [&](const std::string& line) { said += line; };
    auto s = set_up_view_at(game.dirs, options_for("SYNTH_A.COM"), say);
    ASSERT_TRUE(s) << s.error().short_form();
    const float start = s->start;
    ViewMode mode(options_for("SYNTH_A.COM"), std::move(*s), std::nullopt, clock.fn(), say);
    NoWindowLoop loop;

    // A one-second stall runs at most eight ticks; the camera sits between the last two.
    clock.now += 1s;
    mode.window_event(loop, {}, platform::WindowEvent{platform::WindowEvent::RedrawRequested{}});
    EXPECT_EQ(mode.ticks_run(), 7u);
    EXPECT_FLOAT_EQ(mode.motion().position(), start + 7 * 0.074f);
    EXPECT_EQ(mode.last_aspect(), 1.6f);  // without graphics
    EXPECT_GT(world::triangle_count(mode.geometry()), 0u);
    EXPECT_EQ(mode.frames_drawn(), 0u);
    EXPECT_GT(mode.last_camera(), mode.motion().previous());
    EXPECT_LT(mode.last_camera(), mode.motion().position());

    // Keys: Space pauses, Right jumps 100 m, a release does nothing, Escape leaves.
    mode.window_event(loop, {}, key(platform::KeyCode::Space));
    mode.window_event(loop, {}, key(platform::KeyCode::ArrowRight));
    platform::WindowEvent released = key(platform::KeyCode::ArrowRight);
    std::get<platform::WindowEvent::Keyboard>(released.value).event.state = platform::ElementState::Released;
    mode.window_event(loop, {}, released);
    EXPECT_TRUE(mode.motion().paused());
    EXPECT_FLOAT_EQ(mode.motion().position(), start + 7 * 0.074f + 10.0f);
    clock.now += 100ms;
    mode.window_event(loop, {}, platform::WindowEvent{platform::WindowEvent::RedrawRequested{}});
    EXPECT_FLOAT_EQ(mode.motion().position(), start + 7 * 0.074f + 10.0f);  // paused
    EXPECT_FALSE(loop.exited);
    mode.window_event(loop, {}, key(platform::KeyCode::Escape));
    EXPECT_TRUE(loop.exited);

    // A resume whose window cannot be made: the message, and the graphics exit kind.
    NoWindowLoop second;
    mode.resumed(second);
    EXPECT_TRUE(second.exited);
    ASSERT_TRUE(mode.failure());
    EXPECT_EQ(exit_status(*mode.failure()), 12);
    EXPECT_NE(said.find("GPU init failed: "), std::string::npos) << said;
    EXPECT_NE(said.find("no display in this test"), std::string::npos) << said;
    EXPECT_FALSE(mode.has_graphics());
}

}  // namespace
}  // namespace vantrel::view
