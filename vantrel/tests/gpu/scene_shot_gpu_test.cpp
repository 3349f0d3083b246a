// Headless shots of the synthetic route on lavapipe that show what the scenery cues add to the
// world: the sprite list's horizon band and the object ahead, and the sky following the
// weather's colour ramps through a run.

#include <array>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "../run_fixture.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/scenery.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/modes/shot/shots.hpp"
#include "vantrel/modes/view/route_view.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/scene/visible.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::shot {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using Rgb = std::array<int, 3>;

// A P6 picture as the shots write it.
struct Picture {
    std::string bytes;
    std::uint32_t width = 0;
    std::size_t header = 0;
    static Picture read(const fs::path& path, std::uint32_t width, std::uint32_t height) {
        Picture p{testkit::read_text(path), width, fmt::format("P6\n{} {}\n255\n", width, height).size()};
        EXPECT_EQ(p.bytes.size(), p.header + std::size_t{width} * height * 3) << path_text(path);
        return p;
    }
    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = header + (std::size_t{y} * width + x) * 3;
        if (i + 2 >= bytes.size()) return {-1, -1, -1};
        return {static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                static_cast<unsigned char>(bytes[i + 2])};
    }
};

// A page of one colour and a model whose one part shows it on a quad of both windings, standing
// on the ground: `half_width` and `height` in model units (256 to a world unit).
void add_solid_model(scene::Scene& s, std::uint16_t id, std::uint16_t rgb565, std::int16_t half_width,
                     std::int16_t height) {
    TexRom rom;
    rom.rects = {{id, 0, 0, 0, 15, 15}};
    TexPage page;
    page.width = page.height = 16;
    page.texels.assign(256, rgb565);
    rom.pages = {page};
    world::store_scene_pages(s.models, rom);
    Parts model;
    model.model = static_cast<std::int16_t>(id);
    Part quad;
    quad.rect = static_cast<std::int16_t>(id);
    quad.vertices = {{static_cast<std::int16_t>(-half_width), 0, 0, 0, 256},
                     {half_width, 0, 0, 256, 256},
                     {half_width, height, 0, 256, 0},
                     {static_cast<std::int16_t>(-half_width), height, 0, 0, 0}};
    quad.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    model.parts = {quad};
    std::vector<Parts> models;
    models.push_back(std::move(model));
    world::build_model_map(s.models, std::move(models));
}

class SceneShotGpuTest : public GpuTest {
protected:
    ShotGpu own_gpu() const {
        auto context = std::make_shared<const window::GpuContext>(
            window::GpuContext{*instance_, *adapter_, *device_, device_->queue(), std::nullopt});
        return [context] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(context); };
    }
    testkit::TempDir dir;
};

// The cab's world of a scene at a track index, without track lines or fog.
struct SceneViews final : DriveFrameViews {
    const scene::Scene* scene = nullptr;
    std::uint64_t at = 0;
    ShotCamera camera() const override { return {scene, at, 0.0f}; }
    bool track_lines() const override { return false; }
    void configure(gpu::WorldRenderer& r) const override { r.fog_on = false; }
};

constexpr std::uint32_t kWidth = 320, kHeight = 200;
constexpr std::uint16_t kGreen = 0x07E0, kRed = 0xF800;
constexpr std::uint16_t kBandModel = 300, kAheadModel = 301;

TEST_F(SceneShotGpuTest, TheSpriteBandAndTheObjectAheadShowAndWithoutThemTheRouteIsAsBefore) {
    testkit::TempDir game;
    testkit::synthetic_game().write_to(game.path());
    entry::ViewOptions options;
    options.route = "SYNTH_A.COM";
    auto setup = view::set_up_view_at(play::game_dirs_at(game.path()), options, [](const std::string&) {});
    ASSERT_TRUE(setup) << setup.error().short_form();
    scene::Scene& scene = setup->scene;
    ASSERT_LT(scene.route_index, scene.tables.objects.size());
    // An inactive scene object: scene set 0's cues name sprite 0, scene set 1's sprite 1.
    scene.tables.objects[scene.route_index].flags = 0;
    // The camera looks at the track one point ahead: an eye this low looks along the route.
    scene.eye_height = 0.03f;
    add_solid_model(scene, kBandModel, kGreen, 128, 256);
    add_solid_model(scene, kAheadModel, kRed, 1024, 1024);
    SceneViews views;
    views.scene = &scene;
    views.at = 639;
    int n = 0;
    const auto shoot = [&]() {
        ShotFrame f;
        f.width = kWidth;
        f.height = kHeight;
        f.out = dir / fmt::format("shot{}.ppm", n++);
        f.gpu = own_gpu();
        f.say = [](const std::string&) {};
        const auto shot = shoot_drive_frame(views, std::nullopt, f);
        EXPECT_TRUE(shot) << shot.error().short_form();
        return Picture::read(f.out, kWidth, kHeight);
    };

    const Picture plain = shoot();
    // A band 101 texels high under sprite 0: the whole width of the view, green from the
    // horizon up.
    scene.tables.sprites = {{kBandModel, 101, 101, 0, 0, 0}};
    const Picture band = shoot();
    scene.hide_sprites = true;
    const Picture hidden = shoot();
    EXPECT_EQ(hidden.bytes, plain.bytes) << "hidden sprites draw nothing";
    scene.hide_sprites = false;
    scene.tables.sprites.clear();
    EXPECT_EQ(shoot().bytes, plain.bytes) << "without a sprite list the route is as it was";

    // Scene set 1 measures the stretch ahead: points 111 to 119 past the camera marked for the
    // object ahead, the table's models all the red one.
    scene.scene_set = 1;
    const Picture set1 = shoot();
    const std::uint64_t a = scene.route.segments[0].first + views.at;
    ASSERT_LT(a + 120, scene.route.segments[0].end);
    for (std::uint64_t p = a + 111; p <= a + 119; ++p)
        scene.route.slots[p].flags = static_cast<std::uint16_t>((scene.route.slots[p].flags & ~0x1Fu) | 29u);
    for (auto& m : scene.tables.ahead_models[0]) m = kAheadModel;
    const Picture ahead = shoot();

    // What the band or the object adds is all that changes: every other pixel stays.
    const auto changed_only_to = [](const Picture& from, const Picture& to, const Rgb& colour) {
        std::size_t changed = 0;
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x)
                if (from.at(x, y) != to.at(x, y)) {
                    ++changed;
                    if (to.at(x, y) != colour) ADD_FAILURE() << x << ", " << y;
                }
        return changed;
    };
    // The band lies over the whole width, from design row 125 up to the horizon's backdrop.
    for (const std::uint32_t x : {5u, 160u, 314u}) {
        EXPECT_EQ(band.at(x, 34), (Rgb{0, 255, 0})) << x;
        EXPECT_EQ(plain.at(x, 34), (Rgb{0, 0, 0})) << x;
    }
    EXPECT_EQ(band.at(160, 60), plain.at(160, 60));
    EXPECT_GE(changed_only_to(plain, band, {0, 255, 0}), 300u * 10);
    // The object ahead stands on the track 111 points on, at the top of this low view.
    EXPECT_EQ(ahead.at(140, 5), (Rgb{255, 0, 0}));
    EXPECT_NE(set1.at(140, 5), (Rgb{255, 0, 0}));
    EXPECT_EQ(ahead.at(140, 40), set1.at(140, 40));
    EXPECT_GE(changed_only_to(set1, ahead, {255, 0, 0}), 200u * 5);
}

// What the world pass writes for a linear colour channel: the sRGB encoding of the target.
int srgb_byte(float channel) {
    const double linear = static_cast<double>(channel);
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}
Rgb sky_colour(const ColourTable& ramp, std::uint8_t entry) {
    const world::Rgba c = scene::corner_colour(static_cast<std::uint16_t>(0x0300 | entry), ramp);
    return {srgb_byte(c[0]), srgb_byte(c[1]), srgb_byte(c[2])};
}

// Rain that a course event starts on the first leg: the run hands the scene the wet colour
// ramps, faded in from the dry ones, and the cab shot's sky follows.
TEST_F(SceneShotGpuTest, TheRunsSkyTakesTheWetRampsWhenTheRainStarts) {
    testkit::SyntheticGame game = play::test::drivable_game();
    auto& events = game.exe.stage(0).course_events;
    events.insert(events.begin() + 1, StageEvent{{0, 500, 21, 0, 0, 0}});
    const play::test::Game g(std::move(game));
    play::RunSetup setup = play::test::setup_for();
    setup.output_size = {kWidth, kHeight};
    CaptureStderr();
    auto resources = g.resources();
    auto started = play::Run::start(std::move(resources), setup);
    std::string err = GetCapturedStderr();
    ASSERT_TRUE(started) << started.error().error.short_form() << "\n" << err;
    play::Run& r = **started;
    ASSERT_TRUE(r.scene && r.weather);
    r.compositor.reset();
    // The synthetic sky's corner codes are direct colours and greys; ramp entry 64 in all four
    // makes it one colour of the ramp.
    QuadRecord& sky = r.scene->tables.backdrops[0];
    sky.info0 = 0x0340;
    sky.info1 = 0x0340;
    sky.info2 = 0x03400340u;
    // Over the top of the view down to design row 200.
    sky.corners = {{{0, 52}, {496, 52}, {496, 200}, {0, 200}}};
    int n = 0;
    const auto shoot = [&]() {
        const fs::path path = dir / fmt::format("run{}.ppm", n++);
        CaptureStderr();
        const auto written = r.write_shot(path, own_gpu());
        GetCapturedStderr();
        EXPECT_TRUE(written) << written.error().short_form();
        return Picture::read(path, kWidth, kHeight);
    };
    const auto drive = [&](auto until, int limit) {
        for (int i = 0; i < limit && !until(); ++i) {
            const engine::DriveInput d = testkit::test_driver(*r.drive);
            r.drive_input = engine::DriveInput::make(false, false, false, d.power_notch(), d.brake_notch());
            CaptureStderr();
            const auto ticked = r.tick();
            GetCapturedStderr();
            if (!ticked) {
                ADD_FAILURE() << ticked.error().short_form();
                return false;
            }
        }
        return until();
    };
    const auto& sets = r.scene->tables.colour_sets;
    const std::size_t k = r.scene->scene_set + 1;
    const ColourTable dry = colour_ramp_table(sets[0][k]);
    const ColourTable wet = colour_ramp_table(sets[1][k]);

    const Picture before = shoot();
    const auto mid_fade = [&] { return r.weather->rain && r.weather->transition && r.weather->transition_ticks >= 75; };
    ASSERT_TRUE(drive(mid_fade, 9000));
    ASSERT_TRUE(r.scene->blend);
    const std::uint32_t weight = r.scene->blend->weight;
    const Picture fading = shoot();
    ASSERT_TRUE(drive([&] { return !r.weather->transition; }, 400));
    ASSERT_TRUE(r.weather->rain);
    const Picture after = shoot();

    const auto near = [](const Rgb& got, const Rgb& want) {
        for (std::size_t i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 1) return false;
        return true;
    };
    const Rgb dry_sky = sky_colour(dry, 0x40), wet_sky = sky_colour(wet, 0x40);
    const Rgb mid_sky = sky_colour(blend_colour_sets(dry, wet, weight), 0x40);
    ASSERT_NE(dry_sky, wet_sky);
    for (const auto& [x, y] : {std::pair{5u, 60u}, {160u, 60u}, {314u, 90u}}) {
        EXPECT_TRUE(near(before.at(x, y), dry_sky)) << x << ", " << y << ": " << before.at(x, y)[0];
        EXPECT_TRUE(near(fading.at(x, y), mid_sky)) << x << ", " << y << ": " << fading.at(x, y)[0];
        EXPECT_TRUE(near(after.at(x, y), wet_sky)) << x << ", " << y << ": " << after.at(x, y)[0];
    }
}

}  // namespace
}  // namespace vantrel::shot
