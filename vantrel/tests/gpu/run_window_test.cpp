// A stage run started with a real window's graphics (Xvfb, lavapipe, validation on): the stage
// job and the scene jobs get the shared handles, the run uses the window's own world renderer,
// which takes a scene's prepared pages when they were made for its filtering and builds them
// from the scene's pages otherwise, and when the scene brings none. The run's frames present
// its world under the layer, with the statistics title, through resizes down to nothing.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../run_fixture.hpp"
#include "gpu_fixture.hpp"
#include "xvfb_fixture.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/play/opening.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using test::count;

class RunWindowXvfb : public GpuTest {
protected:
    test::Game g;
    const GameDirs& dirs = g.dirs;

    RunResources resources(std::shared_ptr<RunGraphics> graphics) const {
        return g.resources({}, std::nullopt, {}, std::move(graphics));
    }
};

// Opens the window and its graphics, hands them to `body`, and ends the loop.
struct OneShot final : platform::ApplicationHandler {
    std::function<void(window::Graphics&)> body;
    std::optional<window::Graphics> graphics;
    std::shared_ptr<platform::Window> window;
    std::optional<Error> error;
    std::vector<std::string> messages;

    void resumed(platform::ActiveEventLoop& loop) override {
        auto w = window::create_window(loop, "vantrel", 320, 240, false);
        if (w) {
            window = *w;
            window::GraphicsOptions options;
            options.bring_up.instance.validation = true;
            options.bring_up.say = [](const std::string&) {};
            auto g = window::Graphics::create(window, std::nullopt, false, 1, options);
            if (g) {
                graphics.emplace(std::move(*g));
                body(*graphics);
                messages = graphics->instance().validation_messages();
                graphics.reset();
            } else {
                error = std::move(g.error());
            }
        } else {
            error = std::move(w.error());
        }
        window.reset();
        loop.exit();
    }
    void window_event(platform::ActiveEventLoop&, platform::WindowId, const platform::WindowEvent&) override {}
};

TEST_F(RunWindowXvfb, JobsGetTheSharedHandlesAndTheWindowsRendererTakesThePreparedPages) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    ::unsetenv(gpu::backend_env_var);
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    OneShot app;
    app.body = [&](window::Graphics& graphics) {
        const std::shared_ptr<RunGraphics> view = run_graphics(graphics);
        EXPECT_EQ(&view->world, &graphics.world());
        EXPECT_EQ(graphics_size(*view), std::make_pair(graphics.config().width, graphics.config().height));
        const RunSetup setup;

        // The front end's stage job with the window's handles; the run adopts what it made.
        bool stage_handles = false, stage_scene_handles = false;
        start_stage_job(dirs, setup, job_gpu(*view), {}, [&](StageRequest r) {
            stage_handles = r.gpu != nullptr;
            r.build_scene = [&](const SceneRequest& s) {
                stage_scene_handles = s.gpu != nullptr;
                return scene_job_with_routes(s);
            };
            return stage_job(std::move(r));
        });
        // Per scene load of the run itself: whether it had handles, and whether it came back
        // with prepared pages.
        std::vector<bool> scene_handles, scene_prepared;
        RunStartOptions options;
        options.build_scene = [&](const SceneRequest& s) {
            scene_handles.push_back(s.gpu != nullptr);
            auto built = scene_job_with_routes(s);
            scene_prepared.push_back(built && built->prepared_pages != nullptr);
            return built;
        };
        CaptureStderr();
        auto run = Run::start(resources(view), setup, options);
        std::string err = GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form() << "\n" << err;
        EXPECT_EQ(count(err, "SYNTH_A.COM: loaded in "), 1u) << err;
        EXPECT_TRUE(stage_handles);
        EXPECT_TRUE(stage_scene_handles);
        EXPECT_TRUE(scene_handles.empty()) << "the prepared stage was not adopted";
        const std::size_t pages = (*run)->scene->models.pages.size();
        ASSERT_GT(pages, 0u);
        EXPECT_TRUE(view->pages_from_job);
        EXPECT_EQ(graphics.world().pages.size(), pages);
        EXPECT_EQ((*run)->scene->prepared_pages, nullptr);

        // A scene loaded on the main thread brings no prepared pages: the renderer builds them.
        CaptureStderr();
        auto swapped = (*run)->swap_scene();
        err = GetCapturedStderr();
        ASSERT_TRUE(swapped) << swapped.error().short_form() << "\n" << err;
        EXPECT_EQ(scene_handles, std::vector<bool>{false});
        EXPECT_EQ(scene_prepared, std::vector<bool>{false});
        EXPECT_FALSE(view->pages_from_job);
        EXPECT_EQ(graphics.world().pages.size(), pages);

        // The next run filters: its first scene job gets the handles and prepares its pages for
        // filtering, and the run's view settings make the renderer filter before it takes them.
        RunResources back = Run::finish(std::move(*run));
        RunSetup filtering = setup;
        filtering.settings.switches.texture_filtering = true;
        CaptureStderr();
        auto again = Run::start(std::move(back), filtering, options);
        err = GetCapturedStderr();
        ASSERT_TRUE(again) << again.error().error.short_form() << "\n" << err;
        EXPECT_EQ(scene_handles, (std::vector<bool>{false, true}));
        EXPECT_EQ(scene_prepared, (std::vector<bool>{false, true}));
        EXPECT_TRUE(graphics.world().texture_filtering);
        EXPECT_TRUE(view->pages_from_job);
        EXPECT_EQ(graphics.world().pages.size(), pages);
        EXPECT_EQ((*again)->scene->prepared_pages, nullptr);
    };
    auto ran = (*loop)->run(app);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(app.error) << app.error->short_form();
    for (const auto& m : app.messages) ADD_FAILURE() << "validation: " << m;
}

TEST_F(RunWindowXvfb, FramesPresentTheWorldUnderTheLayerAndAZeroSizedSurfaceStaysValid) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    ::unsetenv(gpu::backend_env_var);
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    OneShot app;
    app.body = [&](window::Graphics& graphics) {
        CaptureStderr();
        auto started = Run::start(resources(run_graphics(graphics)), test::setup_for());
        std::string err = GetCapturedStderr();
        ASSERT_TRUE(started) << started.error().error.short_form() << "\n" << err;
        play::Run& r = **started;
        // The renderer holds the run's view: field of view 450, the band, square pixels off.
        EXPECT_EQ(graphics.world().lens.fov_tenths, 450);
        EXPECT_EQ(graphics.world().lens.x_stretch, 1.0790828f);
        EXPECT_EQ(graphics.world().split, 0.13f);

        FrameInstant now = std::chrono::steady_clock::now();
        r.frame_clock.restart(now);
        std::string said;
        FrameHost host{[&] { return now; }, [] { return std::optional<std::uint32_t>(60000); },
                       [&](const std::string& line) { said += line; }};
        CaptureStderr();
        for (int i = 0; i < 40; ++i) {
            now += std::chrono::microseconds(16667);
            auto drawn = r.frame(host);
            ASSERT_TRUE(drawn) << drawn.error().short_form();
        }
        // 39 periods of 16.7 ms after the first frame: 19 ticks; a sample after 500 ms made the title.
        EXPECT_EQ(r.play_tick, 19u);
        EXPECT_EQ(said, "display refresh 60.00 Hz (pacing on its grid with vsync)\n");
        EXPECT_TRUE(r.debug_title.starts_with("vantrel play | PreDeparture | 0.0 km/h | next ")) << r.debug_title;
        EXPECT_NE(r.debug_title.find(" fps, worst 16.7 ms | "), std::string::npos) << r.debug_title;
        EXPECT_EQ(r.debug_title.find(" | 0 tris, "), std::string::npos) << r.debug_title;

        // A surface never gets a side of 0: 0 × 600 is 1 × 600, and a frame after 0 × 0 is valid.
        r.on_window_event({platform::WindowEvent::Resized{{0, 600}}});
        EXPECT_EQ(graphics.config().width, 1u);
        EXPECT_EQ(graphics.config().height, 600u);
        r.on_window_event({platform::WindowEvent::Resized{{0, 0}}});
        now += std::chrono::microseconds(16667);
        auto drawn = r.frame(host);
        err = GetCapturedStderr();
        ASSERT_TRUE(drawn) << drawn.error().short_form() << "\n" << err;
        RunResources back = Run::finish(std::move(*started));
    };
    auto ran = (*loop)->run(app);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(app.error) << app.error->short_form();
    for (const auto& m : app.messages) ADD_FAILURE() << "validation: " << m;
}

// The modes with worlds of their own, each from the entry the game uses, drawn in the window
// frame after frame with validation on: the attract opening through its scenes, the bonus game
// the drive starts after its station, the ending as the play command starts it, and the
// station result's replay.
TEST_F(RunWindowXvfb, EachModeDrawsItsOwnWorldInTheWindow) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    ::unsetenv(gpu::backend_env_var);
    auto loop = platform::create_sdl_event_loop();
    ASSERT_TRUE(loop) << loop.error();

    OneShot app;
    app.body = [&](window::Graphics& graphics) {
        const auto started_run = [&] {
            CaptureStderr();
            auto started = Run::start(resources(run_graphics(graphics)), test::setup_for());
            const std::string err = GetCapturedStderr();
            EXPECT_TRUE(started) << started.error().error.short_form() << "\n" << err;
            return started ? std::move(*started) : nullptr;
        };
        FrameInstant now = std::chrono::steady_clock::now();
        FrameHost host{[&] { return now; }, [] { return std::optional<std::uint32_t>(60000); },
                       [](const std::string&) {}};
        // `n` frames a tick apart; the screen names they drew under.
        const auto frames = [&](play::Run& r, int n) {
            std::vector<std::string> names;
            for (int i = 0; i < n; ++i) {
                now += std::chrono::milliseconds(33);
                auto drawn = r.frame(host);
                EXPECT_TRUE(drawn) << drawn.error().short_form();
                if (!drawn) break;
                if (names.empty() || names.back() != r.screen_name()) names.emplace_back(r.screen_name());
            }
            return names;
        };

        // The attract opening, from its first scene into the letterboxed ones.
        {
            auto run = started_run();
            ASSERT_TRUE(run);
            CaptureStderr();
            ASSERT_TRUE(load_opening_tables(*run));
            run->frame_clock.restart(now);
            EXPECT_EQ(frames(*run, 10), (std::vector<std::string>{"opening"}));
            // A later scene's boxed view of the train.
            ASSERT_TRUE(run->opening);
            run->opening->scene = 1;
            run->opening->letterbox = true;
            EXPECT_EQ(frames(*run, 5), (std::vector<std::string>{"opening"}));
            GetCapturedStderr();
            Run::finish(std::move(run));
        }
        // The station result's replay, then the bonus game the drive starts when it leaves
        // its bonus station.
        {
            auto run = started_run();
            ASSERT_TRUE(run);
            engine::Drive& d = *run->drive;
            d.rules.tables.bonus.stations[d.rules.stage] = static_cast<std::uint16_t>(d.rules.station_index + 1);
            d.rules.phase = 6;  // standing at the station, with time in hand
            d.rules.remaining_time = 500;
            const std::uint8_t confirm = run->resources->input.keys.menu_keys[6];
            CaptureStderr();
            // Ticked without frames up to the replay, and on through the screen.
            for (int i = 0; i < 100 && !run->result_view; ++i) ASSERT_TRUE(run->tick());
            ASSERT_TRUE(run->result_view);
            run->frame_clock.restart(now);
            EXPECT_EQ(frames(*run, 3), (std::vector<std::string>{"result"}));
            for (int i = 0; i < 400 && !d.mode; ++i) {
                run->keys_held[confirm] = i % 2;
                ASSERT_TRUE(run->tick());
            }
            ASSERT_TRUE(d.mode) << "the bonus game started";
            run->keys_held[confirm] = 0;
            run->frame_clock.restart(now);
            frames(*run, 5);
            GetCapturedStderr();
            EXPECT_TRUE(run->bonus_loaded);
            EXPECT_EQ(graphics.world().split, run->band) << "below the band";
            Run::finish(std::move(run));
        }
        // The ending the play command starts, under its letterbox bands.
        {
            auto run = started_run();
            ASSERT_TRUE(run);
            CaptureStderr();
            ASSERT_TRUE(layout_ending_staff_roll(*run, EndingChoice::Full, 0));
            run->frame_clock.restart(now);
            EXPECT_EQ(frames(*run, 8), (std::vector<std::string>{"ending"}));
            GetCapturedStderr();
            EXPECT_FALSE(graphics.world().effects.empty());
            Run::finish(std::move(run));
        }
    };
    auto ran = (*loop)->run(app);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_FALSE(app.error) << app.error->short_form();
    for (const auto& m : app.messages) ADD_FAILURE() << "validation: " << m;
}

// A headless run's shot of the opening or the bonus game goes through the special views at
// the shot's size, and writes no side files even when they are asked for.
TEST_F(RunWindowXvfb, ShotsOfTheOpeningAndTheBonusGameDrawTheirOwnWorlds) {
    RunSetup setup = test::setup_for();
    setup.output_size = {160, 100};
    CaptureStderr();
    auto started = Run::start(g.resources(), setup, test::quick_scene());
    ASSERT_TRUE(started) << started.error().error.short_form() << "\n" << GetCapturedStderr();
    play::Run& r = **started;
    ASSERT_TRUE(load_opening_tables(r));
    GetCapturedStderr();
    const testkit::ScopedEnv layer{"VANTREL_SHOT_LAYER", "1"};
    const testkit::TempDir out;
    const auto shot = [&](const std::string& name) {
        const std::filesystem::path path = out.path() / (name + ".ppm");
        CaptureStderr();
        const auto written = r.write_shot(path);
        GetCapturedStderr();
        EXPECT_TRUE(written) << name << ": " << written.error().short_form();
        EXPECT_EQ(testkit::read_text(path).size(), 15 + 160u * 100 * 3) << name;
        EXPECT_FALSE(std::filesystem::exists(out.path() / (name + ".world.ppm"))) << name;
        EXPECT_FALSE(std::filesystem::exists(out.path() / (name + ".layer.txt"))) << name;
    };
    shot("opening");
    r.opening->letterbox = true;
    shot("boxed");
    r.opening.reset();
    r.drive->mode = engine::BonusState::make(r.drive->rules.tables.bonus.camera_keys);
    r.drive->mode->clock_shown = 1;
    shot("bonus");
}

}  // namespace
}  // namespace vantrel::play
