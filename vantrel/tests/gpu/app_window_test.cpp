// The game window on the synthetic game under Xvfb on lavapipe, with the validation layer on:
// the first resume opens it through the App's handlers, its redraws present the front end's
// frames, and a window minimised to 0 × 0 keeps a 1 × 1 surface whose frames stay valid. F12
// in the front end makes an issue mark whose screenshot, read back from the surface or through
// the "mark frame" when the surface cannot be copied from, is a whole PNG even when the window
// closes at once, beside the session's files (no stage run to replay). A stage chosen in the
// window's front end has its page textures prepared by its prefetched job on the job's thread.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../app_fixture.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/app/frame_loop.hpp"
#include "vantrel/app/mark_capture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using platform::WindowEvent;

// The game's handlers with the redraws counted; a test's steps run between the wake-ups.
struct GameRig : platform::ApplicationHandler {
    explicit GameRig(FrameLoop& g) : game(g) {}
    FrameLoop& game;
    std::vector<std::string> validation;
    std::uint64_t redraws = 0;
    bool timed_out = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 20s;

    void resumed(platform::ActiveEventLoop& loop) override { game.resumed(loop); }
    void window_event(platform::ActiveEventLoop& loop, platform::WindowId id, const WindowEvent& e) override {
        if (e.get<WindowEvent::RedrawRequested>()) ++redraws;
        game.window_event(loop, id, e);
    }
    // The game's own wake-up; false once the test has run out of time (the loop then ends).
    bool woke(platform::ActiveEventLoop& loop) {
        game.about_to_wait(loop);
        if (std::chrono::steady_clock::now() <= deadline) return true;
        timed_out = true;
        game.exit(loop);
        return false;
    }
};

// Steps a few redraws apart.
struct Rig final : GameRig {
    using GameRig::GameRig;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> minimised, restored;
    std::uint64_t mark = 0, presented_minimised = 0;
    int step = 0;

    void about_to_wait(platform::ActiveEventLoop& loop) override {
        if (!woke(loop)) return;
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

// F12 a few redraws after the window opened; the loop ends on the first wake-up after the mark
// was written, its screenshot thread maybe still busy.
struct MarkRig final : GameRig {
    MarkRig(FrameLoop& g, std::filesystem::path m) : GameRig(g), marks(std::move(m)) {}
    std::filesystem::path marks;
    std::optional<std::filesystem::path> folder;
    bool pressed = false, readable = false;

    std::optional<std::filesystem::path> written() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(marks, ec))
            if (std::filesystem::exists(entry.path() / "mark.toml")) return entry.path();
        return std::nullopt;
    }
    void about_to_wait(platform::ActiveEventLoop& loop) override {
        if (!woke(loop)) return;
        window::Graphics* g = game.graphics();
        if (!g || redraws < 4) return;
        if (!pressed) {
            platform::KeyEvent f12;
            f12.physical = platform::KeyCode::F12;
            f12.state = platform::ElementState::Pressed;
            game.window_event(loop, {WindowEvent::Keyboard{f12}});
            pressed = true;
            readable = g->surface_readable();
            return;
        }
        // Written off the game's thread; its saved line printed once collected.
        if (folder = written(); !folder || game.app().mark_writers.pending() != 0) return;
        validation = g->instance().validation_messages();
        game.exit(loop);
    }
};

TEST_F(AppWindowXvfb, AnF12MarkFromTheSurfaceOrThroughTheMarkFrameIsAWholePngBesideTheSessionFiles) {
    test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << test::Xvfb::kMissing;
    for (const bool copy_from : {true, false}) {
        SCOPED_TRACE(copy_from ? "readable surface" : "mark frame");
        AppFixture f;
        testkit::ScopedEnv home("VANTREL_HOME", path_text(f.home.path()));
        auto loop = platform::create_sdl_event_loop();
        ASSERT_TRUE(loop) << loop.error();
        FrameLoopHooks hooks;
        hooks.graphics.bring_up.instance.validation = true;
        hooks.graphics.bring_up.say = [](const std::string&) {};
        hooks.graphics.surface_copy_from = copy_from;
        // The screen and tick of the redraw that hands the mark to its writer.
        std::string screen;
        std::uint64_t app_tick = 0;
        hooks.finish_mark = [&](FrameLoop& frames) {
            const bool waiting = frames.app().pending_mark.has_value();
            write_app_mark(frames.app());
            if (waiting && !frames.app().pending_mark) {
                screen = mark_screen_name(frames.app());
                app_tick = frames.app().app_tick;
            }
        };
        FrameLoop game(f.make(), std::move(hooks));
        const SaveImage start_save = game.app().start_settings.save;
        MarkRig rig(game, f.home.path() / "marks");
        testing::internal::CaptureStderr();
        auto ran = (*loop)->run(rig);
        game.release_graphics();  // the screenshot thread is joined with the window's graphics
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_FALSE(game.app().pending_error) << game.app().pending_error->short_form();
        ASSERT_FALSE(rig.timed_out) << "F12 " << (rig.pressed ? "pressed" : "not pressed") << "\n" << err;
        EXPECT_EQ(rig.readable, copy_from);
        for (const auto& m : rig.validation) ADD_FAILURE() << "validation: " << m;
        const std::filesystem::path& folder = *rig.folder;
        EXPECT_NE(err.find(fmt::format(" saved: {} ({})", path_text(folder), screen)), std::string::npos) << err;
        EXPECT_EQ(err.find("no screenshot"), std::string::npos) << err;

        const std::string check = test::run("pngcheck " + path_text(folder / "screenshot.png") + " 2>&1");
        EXPECT_TRUE(check.starts_with("OK: ")) << check;
        EXPECT_NE(check.find("(640x480, 32-bit RGB+alpha"), std::string::npos) << check;
        // Outside a stage run the mark holds the session since start-up alone, under the
        // session's names; the plain inputs.txt and eeprom.dat belong to a stage run.
        const std::string toml = testkit::read_text(folder / "mark.toml");
        EXPECT_NE(toml.find(fmt::format("screen = \"{}\"", screen)), std::string::npos) << toml;
        EXPECT_NE(toml.find(fmt::format("[ticks]\napp_tick = {}\n", app_tick)), std::string::npos) << toml;
        EXPECT_NE(toml.find("session = "), std::string::npos) << toml;
        EXPECT_NE(testkit::read_text(folder / "session-inputs.txt").find(fmt::format("up to tick {}", app_tick)),
                  std::string::npos);
        EXPECT_EQ(testkit::read_file(folder / "session-eeprom.dat"), testkit::Bytes(start_save.begin(), start_save.end()));
        EXPECT_NE(testkit::read_text(folder / "reproduce.sh").find("this mark has no replay"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder / "inputs.txt"));
        EXPECT_FALSE(std::filesystem::exists(folder / "eeprom.dat"));
    }
}

// Once the window is up, a stage is chosen from the route selection and stepped into; what
// its start found is noted and the run handed back.
struct StageRig final : GameRig {
    using GameRig::GameRig;
    std::atomic<bool> job_handles{false}, job_prepared{false}, job_off_main{false};
    std::thread::id main_thread = std::this_thread::get_id();
    std::optional<Error> error;
    bool played = false, pages_from_job = false, scene_keeps_prepared = true;
    std::uint64_t uploads_here = 0;
    std::size_t scene_pages = 0, world_pages = 0;
    bool done = false;

    void about_to_wait(platform::ActiveEventLoop& loop) override {
        if (!woke(loop) || done) return;
        window::Graphics* g = game.graphics();
        if (!g || redraws < 2) return;
        done = true;
        App& app = game.app();
        app.set_ups.stage_intro = {};  // the stage itself, without its intro
        app.start_stage_job = [this](const play::GameDirs& d, const play::RunSetup& s, play::JobGpu gpu,
                                     std::vector<std::uint64_t> extra) {
            job_handles = gpu != nullptr;
            play::start_stage_job(d, s, std::move(gpu), std::move(extra), [this](play::StageRequest r) {
                job_off_main = std::this_thread::get_id() != main_thread;
                auto prepared = play::stage_job(std::move(r));
                job_prepared = prepared && prepared->scene.prepared_pages != nullptr;
                return prepared;
            });
        };
        front::SoundCodes sounds;
        app.state = front::RouteSelectState::create(0, true, 5, sounds);
        front::MenuInput confirm;
        confirm.confirm = 1;
        for (int n = 0; n < 200 && !error && app.state.index() != state_index::play; ++n) {
            if (app.state.index() == state_index::route_select) app.menu_controls = confirm;
            if (auto stepped = app.step(); !stepped) error = std::move(stepped.error());
        }
        if (auto* run = std::get_if<std::unique_ptr<play::Run>>(&app.state); run && *run && (*run)->resources) {
            played = true;
            const play::RunGraphics& rg = *(*run)->resources->graphics;
            pages_from_job = rg.pages_from_job;
            uploads_here = rg.page_uploads_here;
            scene_pages = (*run)->scene ? (*run)->scene->models.pages.size() : 0;
            scene_keeps_prepared = (*run)->scene && (*run)->scene->prepared_pages != nullptr;
            world_pages = g->world().pages.size();
            (*run)->run_over = true;
            if (auto back = finish_run(app); !back) error = std::move(back.error());
        }
        validation = g->instance().validation_messages();
        game.exit(loop);
    }
};

TEST_F(AppWindowXvfb, AChosenStagesJobPreparesItsPagesOnItsThreadAndTheStartUploadsNone) {
    test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << test::Xvfb::kMissing;
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    AppFixture f;
    FrameLoopHooks hooks;
    hooks.graphics.bring_up.instance.validation = true;
    hooks.graphics.bring_up.say = [](const std::string&) {};
    FrameLoop game(f.make(), std::move(hooks));
    StageRig rig(game);
    ::testing::internal::CaptureStderr();
    auto ran = (*loop)->run(rig);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(rig.timed_out);
    ASSERT_FALSE(rig.error) << rig.error->short_form() << "\n" << err;
    ASSERT_TRUE(rig.played) << err;
    EXPECT_TRUE(rig.job_handles);
    EXPECT_TRUE(rig.job_off_main);
    EXPECT_TRUE(rig.job_prepared);
    EXPECT_TRUE(rig.pages_from_job);
    EXPECT_EQ(rig.uploads_here, 0u);
    EXPECT_FALSE(rig.scene_keeps_prepared) << "the renderer took them";
    EXPECT_GT(rig.scene_pages, 0u);
    EXPECT_EQ(rig.world_pages, rig.scene_pages);
    EXPECT_TRUE(rig.validation.empty()) << rig.validation.front();
    ASSERT_TRUE(game.app().resources);
    game.release_graphics();
}

}  // namespace
}  // namespace vantrel::app
