// A run with a GPU context, on lavapipe without a window: its scene jobs get the shared
// handles and prepare the page textures, which the world renderer takes when they were made
// for its filtering and builds itself otherwise.

#include <memory>
#include <optional>

#include "gpu_fixture.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/play/jobs.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Fixture that puts a playable synthetic game on disk, since the scene jobs load through
// directories, and pairs it with a renderer on the test's device. A test calls graphics() for the
// view, then request() to build a job's input from that view.
class RunPagesGpuTest : public GpuTest {
protected:
    // Declared ahead of `dirs`, whose initializer reads this path; members initialize in
    // declaration order.
    testkit::TempDir dir;
    testkit::SyntheticGame game = testkit::playable_game();
    GameDirs dirs = game_dirs_at(dir.path());

    // The renderer the run's view points at; it goes before the device is checked.
    std::optional<gpu::WorldRenderer> world;

    void SetUp() override {
        GpuTest::SetUp();
        game.write_to(dir.path());
    }
    // The renderer goes first because it was made from the device that the base fixture tears
    // down.
    void TearDown() override {
        world.reset();
        GpuTest::TearDown();
    }

    // The returned view refers to the renderer kept in `world`, so it is usable only until
    // TearDown resets that. A failed creation throws, which ends the test there instead of handing
    // back a null view.
    std::shared_ptr<RunGraphics> graphics() {
        auto made = gpu::WorldRenderer::create(device(), gpu::TextureFormat::Rgba8UnormSrgb);
        if (!made) throw std::runtime_error(made.error().short_form());
        world.emplace(std::move(*made));
        return std::make_shared<RunGraphics>(RunGraphics{device(), device().queue(), *world, nullptr, 800, 600});
    }

    SceneRequest request(const RunGraphics& g, std::vector<std::uint64_t> extra = {}) const {
        return SceneRequest{dirs, scene_config("SYNTH_A.COM", RunSetup{}), job_gpu(g), std::move(extra)};
    }
};

// Each pass builds its request before setting the filtering. The first sets false and the pages
// match; the second job is still made under that false, then the switch to true leaves its pages
// made for the wrong filtering.
TEST_F(RunPagesGpuTest, PreparedPagesAreTakenUnderTheSameFilteringElseBuiltHere) {
    auto g = graphics();
    CaptureStderr();
    for (const bool filtering_changed : {false, true}) {
        auto scene = scene_job(request(*g));
        ASSERT_TRUE(scene) << scene.error().short_form();
        ASSERT_NE(scene->prepared_pages, nullptr);
        EXPECT_EQ(scene->prepared_pages->draws.size(), scene->models.pages.size());
        g->world.texture_filtering = filtering_changed;
        ASSERT_TRUE(install_scene_pages(*g, *scene));
        EXPECT_EQ(g->pages_from_job, !filtering_changed);
        EXPECT_EQ(g->world.pages.size(), scene->models.pages.size());
        // Holds in both passes: installing drops the prepared pages from the scene even when the
        // renderer builds its own.
        EXPECT_EQ(scene->prepared_pages, nullptr);
    }
    GetCapturedStderr();
}

TEST_F(RunPagesGpuTest, WithExtraRoutesThePagesArePreparedAfterTheLastRom) {
    auto g = graphics();
    CaptureStderr();
    auto scene = scene_job_with_routes(request(*g, {1}));
    GetCapturedStderr();
    ASSERT_TRUE(scene) << scene.error().short_form();
    auto plain = scene_job_with_routes(request(*g));
    ASSERT_TRUE(plain);
    ASSERT_NE(scene->prepared_pages, nullptr);
    // Shows that route 1 really adds pages. Without that, the equal counts below could also come
    // from pages prepared before the extra route was loaded.
    EXPECT_GT(scene->models.pages.size(), plain->models.pages.size());
    EXPECT_EQ(scene->prepared_pages->draws.size(), scene->models.pages.size());
}

TEST_F(RunPagesGpuTest, ARunWithGraphicsGivesItsJobsTheHandles) {
    const auto files = game.data_files();
    const testkit::Bytes exe = game.exe_bytes();
    const PeImage image = *PeImage::parse(exe);
    input::InputOptions options;
    options.no_pads = true;
    // The pad factory only returns an error, so the input comes up without any pad hardware.
    auto in = input::Input::make(image, 0, options, [] {
        return std::expected<std::unique_ptr<platform::PadBackend>, std::string>(std::unexpected("no pads"));
    });
    ASSERT_TRUE(in);
    auto g = graphics();
    // `g` is copied in as a shared pointer, so the test can still inspect the view after the
    // resources move into the run.
    RunResources res{dirs,
                     sprites::SpriteBank::load(*CgArt::parse(files.at("cg.rom")), *read_tbl_rom(files.at("tbl.rom"))),
                     sprites::SpriteLayer{},
                     unpack_save({}, std::nullopt),
                     std::move(*in),
                     std::nullopt,
                     g,
                     script::InputRecorder{}};
    bool handles = false;
    RunStartOptions start;
    // Notes whether the request carries handles, then passes it on to the real job, so the run
    // starts from a genuinely loaded scene.
    start.build_scene = [&handles](const SceneRequest& r) {
        handles = r.gpu != nullptr;
        return scene_job_with_routes(r);
    };
    CaptureStderr();
    auto run = Run::start(std::move(res), RunSetup{}, start);
    GetCapturedStderr();
    ASSERT_TRUE(run) << run.error().error.short_form();
    EXPECT_TRUE(handles);
    EXPECT_TRUE(g->pages_from_job);
    EXPECT_EQ(g->world.pages.size(), (*run)->scene->models.pages.size());
}

}  // namespace
}  // namespace vantrel::play
