/*
 * Builds route scenes from a synthetic game written to a temporary folder and checks their table
 * values, models, activation runs and camera. Each build goes from a route name and an optional
 * view tangent to either a Scene or an error. A built scene is then changed in place: ROM loads
 * append to its models and trains, while view parameters recompute its runs from the base runs
 * kept at build time. Expected runs come from calling the reach functions on the scene's own data,
 * so the tests check which arguments the scene passes, not the reach arithmetic.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/view_reach.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::scene {
namespace {

namespace fs = std::filesystem;
using testkit::ascii;
using testkit::TempDir;

// The synthetic game as a folder; `scene_number` replaces stage 0's.
struct GameFolder {
    // Must stay above dirs, whose initializer calls dir.path(): members are initialized in
    // declaration order.
    TempDir dir;
    play::GameDirs dirs = play::game_dirs_at(dir.path());

    // The scene number is patched in before write_to, because the builds read the game back from
    // the files.
    explicit GameFolder(std::uint32_t scene_number = 1) {
        testkit::SyntheticGame game = testkit::synthetic_game();
        game.exe.stage(0).scene_kind = scene_number;
        game.write_to(dir.path());
    }
};

// The route index picks the height from the 16-entry table: index 1 gives 1.5 + 1 = 2.5 and index
// 2 gives 3.5. Other tests spell the first name in capitals, so the lookup has to ignore letter
// case.
TEST(RouteScene, FindsTheRouteItsSceneNumberAndEyeHeight) {
    GameFolder game;
    struct Case {
        const char* name;
        std::uint32_t route_index;
        std::uint64_t scene_set;
        float eye_height;
    };
    // The synthetic tables hold 1.5 + i in the 16-entry table and 2.25 + k in the 5-entry one.
    const Case cases[] = {
        {"synth_a.com", 1, 0, 2.5f},  // entry 0 of the list is empty and still counts
        {"SYNTH_B.COM", 2, 0, 3.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = build_route_scene(game.dirs, c.name, std::nullopt);
        ASSERT_TRUE(scene) << scene.error().short_form();
        EXPECT_EQ(scene->route_index, c.route_index);
        EXPECT_EQ(scene->scene_set, c.scene_set);
        EXPECT_EQ(scene->eye_height, c.eye_height);
        EXPECT_EQ(scene->context_word, 1u);
        EXPECT_EQ(scene->draw_distance, 1);
        EXPECT_FALSE(scene->cab_tangent || scene->blend || scene->prepared_pages || scene->max_lod);
        EXPECT_TRUE(scene->trains.empty() && scene->traffic.empty());
        // With no view tangent the runs stay as collected from the route, and base_runs starts as
        // the same list.
        EXPECT_EQ(scene->runs, collect_activation_runs(scene->route));
        EXPECT_EQ(scene->base_runs, scene->runs);
    }
}

// A route other than 0 indexes the 16-entry table and its scene number is ignored, so route 1 with
// scene 9 still gives 2.5. Route 0 takes the 5-entry table at scene number minus one: scene 5
// reads entry 4, 2.25 + 4 = 6.25. Scenes 0 and 6 are the nearest values outside that range and
// must fail.
TEST(RouteScene, EyeHeightByRouteOrByScene) {
    SceneTables tables{};
    for (std::size_t i = 0; i < 16; ++i) tables.scene_eye_heights[i] = 1.5f + static_cast<float>(i);
    for (std::size_t k = 0; k < 5; ++k) tables.variant_eye_heights[k] = 2.25f + static_cast<float>(k);
    struct Case {
        std::uint32_t route, scene;
        std::optional<float> height;
    };
    const Case cases[] = {
        {1, 9, 2.5f}, {15, 1, 16.5f}, {0, 1, 2.25f}, {0, 5, 6.25f}, {0, 0, std::nullopt}, {0, 6, std::nullopt},
    };
    for (const auto& c : cases) {
        auto h = scene_eye_height(tables, c.route, c.scene);
        // Turning the result into an optional lets a failed lookup compare equal to nullopt, so
        // one line serves both kinds of case.
        EXPECT_EQ(h ? std::optional<float>(*h) : std::nullopt, c.height) << c.route << " " << c.scene;
    }
    EXPECT_EQ(scene_eye_height(tables, 0, 6).error().message(),
              "route 0 has scene number 6, outside 1 to 5 of the eye-height table");
}

// Each message repeats the name as the caller spelled it. The scene number is written to stage 0
// of a fresh folder for each case, so no case sees another's files.
TEST(RouteScene, BuildFailures) {
    struct Case {
        const char* name;
        std::uint32_t zero_scene;
        std::string message;
    };
    const Case cases[] = {
        {"NOPE.COM", 1, "NOPE.COM is not a route file listed in the exe"},
        {"syn05.com", 1, "no stage uses syn05.com"},
        // Route B is used by stage 0 alone; its scene set must name one of the five variants.
        {"SYNTH_B.COM", 6, "SYNTH_B.COM has scene number 6, outside 1 to 5"},
        {"SYNTH_B.COM", 0, "SYNTH_B.COM has scene number 0, outside 1 to 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder game(c.zero_scene);
        auto scene = build_route_scene(game.dirs, c.name, std::nullopt);
        ASSERT_FALSE(scene);
        EXPECT_EQ(scene.error().short_form(), c.message);
    }
    // A missing ROM of the scene's pair, and a damaged route file with its name as context.
    GameFolder game;
    fs::remove(game.dirs.data / "partsR1.rom");
    auto missing = build_route_scene(game.dirs, "SYNTH_A.COM", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().short_form(), "partsR1.rom not found in " + path_text(game.dirs.data));
    // partsR1.rom is still missing here, yet the error names the route file, so the route is read
    // before the ROMs of its scene. The reading error itself hangs below the name as its one
    // cause.
    testkit::write_file(game.dirs.data / "SYNTH_B.COM", ascii("short"));
    auto damaged = build_route_scene(game.dirs, "synth_b.com", std::nullopt);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(), "synth_b.com");
    EXPECT_EQ(damaged.error().cause_count(), 1u);
}

// The top of model `id`'s first part: 256 in the common and TR files, 512 in partsR1.rom.
std::optional<std::int16_t> model_top(const Scene& scene, std::uint32_t id) {
    const auto* m = world::find_model(scene.models, id);
    // An unknown id and a model without parts both give nullopt, so a test cannot tell them apart
    // through this helper.
    if (m == nullptr || m->empty()) return std::nullopt;
    return m->front().vertices.at(2).y;
}

TEST(RouteScene, CommonModelsWinAndTrSetsAppend) {
    GameFolder game;
    auto scene = build_route_scene(game.dirs, "SYNTH_A.COM", std::nullopt);
    ASSERT_TRUE(scene) << scene.error().short_form();
    EXPECT_EQ(scene->models.pages.size(), 2u);  // texRC.rom, texR1.rom
    EXPECT_EQ(model_top(*scene, 1), 256);       // partsRC.rom before partsR1.rom
    EXPECT_EQ(model_top(*scene, 9), 512);       // only in partsR1.rom
    EXPECT_EQ(model_top(*scene, 11), std::nullopt);

    // The file number is the TR value plus one: value 1 loads the TR2 pair, and trains records the
    // value, not the file number.
    ASSERT_TRUE(load_route_roms(game.dirs, *scene, 1));  // texTR2.rom, partsTR2.rom
    EXPECT_EQ(scene->models.pages.size(), 3u);
    EXPECT_EQ(scene->trains, std::vector<std::uint64_t>{1});

    // Stage 0 lists TR values 0 and 2: TR1 loads, TR3 has no files; what loaded stays.
    auto stage = load_route_scene(*scene, game.dirs, 0);
    ASSERT_FALSE(stage);
    EXPECT_EQ(stage.error().short_form(), "texTR3.rom not found in " + path_text(game.dirs.data));
    EXPECT_EQ(scene->models.pages.size(), 4u);
    EXPECT_EQ(scene->trains, (std::vector<std::uint64_t>{1, 0}));
    // Neither stage number adds a page or reports an error, so a stage with nothing to load counts
    // as success.
    EXPECT_TRUE(load_route_scene(*scene, game.dirs, 20));
    EXPECT_TRUE(load_route_scene(*scene, game.dirs, 1000));
    EXPECT_EQ(scene->models.pages.size(), 4u);
}

TEST(RouteScene, ViewParamsRebuildTheRunsFromTheBaseRuns) {
    GameFolder game;
    auto built = build_route_scene(game.dirs, "SYNTH_A.COM", std::nullopt);
    ASSERT_TRUE(built) << built.error().short_form();
    Scene& scene = *built;
    // Packs the parameters as set_view_params reads them: one flag in the lowest bit of each of
    // the first four bytes, and the distance from bit 32 up. The first call below packs to
    // 0x01010001.
    auto pack = [](bool max_lod, bool even, bool early, bool fade, std::uint8_t distance) {
        return std::uint64_t{max_lod} | std::uint64_t{even} << 8 | std::uint64_t{early} << 16 |
               std::uint64_t{fade} << 24 | std::uint64_t{distance} << 32;
    };
    scene.set_view_params(pack(true, false, true, true, 0));
    EXPECT_TRUE(scene.max_lod && scene.early_activation && scene.distance_fade && !scene.even_track_width);
    EXPECT_EQ(scene.runs, scene_view_reach(scene.route, scene.base_runs, ViewReach{512, 32, 0.634f}, scene.models.models));

    struct Case {
        std::uint8_t distance;
        std::uint64_t samples;
        float d;
    };
    // Samples and distance grow in step, 512 and 32 times one more than the draw distance: 2 gives
    // 1536 and 96. The same scene is reused, so a rebuild that started from the current runs
    // instead of base_runs would pile up the reach and fail.
    for (const Case c : {Case{1, 1024, 64}, Case{2, 1536, 96}, Case{3, 2048, 128}}) {
        scene.set_view_params(pack(false, true, false, false, c.distance));
        EXPECT_EQ(scene.draw_distance, c.distance);
        EXPECT_EQ(scene.runs,
                  scene_view_reach(scene.route, scene.base_runs, ViewReach{c.samples, c.d, 0.634f}, scene.models.models));
    }
    // Reaching back changes some runs of the synthetic route, and distance 0 without early
    // activation takes the runs as built again.
    EXPECT_NE(scene.runs, scene.base_runs);
    scene.set_view_params(pack(false, false, false, false, 0));
    EXPECT_EQ(scene.runs, scene.base_runs);
}

TEST(RouteScene, WideViewStretchesTheRunsAndItsTangentReachesBack) {
    GameFolder game;
    const float wide = 1.2f;
    auto scene = build_route_scene(game.dirs, "SYNTH_A.COM", wide);
    ASSERT_TRUE(scene) << scene.error().short_form();
    EXPECT_EQ(scene->cab_tangent, wide);
    const auto plain = collect_activation_runs(scene->route);
    EXPECT_EQ(scene->base_runs, scene_view_reach_collect(scene->route, plain, ViewReach{400, 0, wide}, scene->models.models));
    // Draw distance 2 with the four flags clear. The given tangent replaces the 0.634 used when
    // the scene was built without one.
    scene->set_view_params(std::uint64_t{2} << 32);
    EXPECT_EQ(scene->runs,
              scene_view_reach(scene->route, scene->base_runs, ViewReach{1536, 96, wide}, scene->models.models));
}

TEST(RouteScene, CameraRaisesTheEyeOnly) {
    GameFolder game;
    auto scene = build_route_scene(game.dirs, "SYNTH_A.COM", std::nullopt);
    ASSERT_TRUE(scene);
    // The height argument is 0 here and 2.5 for the expected eye, which is this route's eye
    // height. The target must match the level pose, so raising the eye leaves the point looked at
    // where it was.
    const TrackPose level = track_point_at(scene->route, 500, 0.25f, 0.0f);
    const CameraPoint cam = scene->camera_at(500, 0.25f);
    EXPECT_EQ(cam.eye, track_point_at(scene->route, 500, 0.25f, 2.5f).position);
    EXPECT_EQ(cam.target, level.ahead);
    // Guards against a height that has no effect, which would let the eye comparison pass for a
    // camera at track level.
    EXPECT_NE(cam.eye.y, level.position.y);
}

}  // namespace
}  // namespace vantrel::scene
