// The result replay's two views drawn by the world renderer on lavapipe and read back: each
// lands in its own rectangle of the design view, and the inset is drawn over the main view
// rather than clearing it.

#include <array>

#include "gpu_fixture.hpp"
#include "vantrel/gpu/readback.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/hud/screens/result_replay.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::screens {
namespace {

template <class T>
T take(std::expected<T, Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
    return std::move(*v);
}

using Pixel = std::array<std::uint8_t, 4>;
const Pixel kRed{255, 0, 0, 255};
const Pixel kGreen{0, 255, 0, 255};
const Pixel kClear{0, 0, 0, 255};
const Pixel kWhite{255, 255, 255, 255};

// The camera's model: a red wall 3 units ahead of the origin along +z, facing back, and a
// green one 3 units behind it facing forward, both 48 units square. The main camera looks
// along +z from z = -1 and sees only red; camera 0's inset looks back along -z and sees only
// green; each fills its whole view.
world::WorldAssets walls() {
    world::WorldAssets assets;
    TexRom rom;
    rom.rects = {{1, 0, 0, 0, 15, 15}, {2, 1, 0, 0, 15, 15}};
    rom.pages = {testkit::solid_page(16, 16, testkit::rgb565(31, 0, 0)),
                 testkit::solid_page(16, 16, testkit::rgb565(0, 63, 0))};
    world::store_scene_pages(assets, rom);
    std::vector<Parts> models;
    models.push_back({static_cast<std::int16_t>(replay_camera_model(0)),
                      {testkit::wall_quad(1, 6144, -6144, -6144, 6144, 768),
                       testkit::wall_quad(2, -6144, 6144, -6144, 6144, -768)}});
    world::build_model_map(assets, std::move(models));
    return assets;
}

// Camera 0 with every key record the same: it turns round the origin at one unit, looking
// along +z through it.
ResultCameraTables tables() {
    ResultCameraTables t;
    for (auto& record : t.sets[0]) record = CameraRecord{0, 0, 1, 1, 0, 0, 0};
    return t;
}

class ResultReplayGpuTest : public GpuTest {};

TEST_F(ResultReplayGpuTest, MainViewAndInsetInTheirRectangles) {
    const world::WorldAssets assets = walls();
    const ResultReplay replay = ResultReplay::create(ReplayInputs{}, tables(), {});
    world::FrameGeometry geometry;
    build_result_scene(replay, geometry, assets, 0);

    constexpr auto kFormat = gpu::TextureFormat::Rgba8UnormSrgb;
    gpu::WorldRenderer renderer = take(gpu::WorldRenderer::create(device(), kFormat));
    renderer.fog_on = false;
    ASSERT_TRUE(renderer.set_pages(device(), device().queue(), assets.pages));
    ASSERT_TRUE(renderer.upload(device(), device().queue(), geometry));

    struct Case {
        std::uint32_t width, height;
        world::ViewportRect viewport;  // the design view inside the target
    };
    // The design size itself, and twice it with a margin round it.
    const Case cases[] = {{496, 400, {0, 0, 496, 400}}, {1024, 816, {16, 8, 992, 800}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        gpu::Texture target = take(device().create_texture(
            texture_desc("target", c.width, c.height, kFormat,
                         gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src)));
        // White before the frame, so black outside the views shows the main view's clear.
        auto encoder = device().create_command_encoder("white");
        encoder.begin_render_pass(pass_desc(target.view(), {1, 1, 1, 1})).end();
        gpu::submit_one(device().queue(), take(encoder.finish()));
        const auto before = take(gpu::read_rgba(device(), target));
        ASSERT_EQ((Pixel{before.pixels[0], before.pixels[1], before.pixels[2], before.pixels[3]}), kWhite);

        int views = 0;
        const auto drawn = render_result_scene(
            replay,
            [&](const world::WorldCamera& camera, const world::WorldView& view) {
                ++views;
                return renderer.render(device(), device().queue(), target.view(), c.width, c.height, camera, view);
            },
            c.viewport, false, 0);
        ASSERT_TRUE(drawn) << drawn.error().short_form();
        ASSERT_EQ(views, 2);

        const auto image = take(gpu::read_rgba(device(), target));
        // In design pixels: the main view at x 176..496, y 84..396; the inset round (90, 240),
        // 76 by 80 either side.
        const float scale = c.viewport.width / 496.0f;
        const auto inside = [&](std::uint32_t x, std::uint32_t y, float x0, float y0, float x1, float y1) {
            const float dx = (static_cast<float>(x) + 0.5f - c.viewport.x) / scale;
            const float dy = (static_cast<float>(y) + 0.5f - c.viewport.y) / scale;
            return dx > x0 && dx < x1 && dy > y0 && dy < y1;
        };
        std::size_t main_red = 0, inset_green = 0, wrong = 0;
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::size_t i = (std::size_t{y} * c.width + x) * 4;
                const Pixel got{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
                const bool in_main = inside(x, y, 176, 84, 496, 396);
                const bool in_inset = inside(x, y, 14, 160, 166, 320);
                const Pixel want = in_main ? kRed : in_inset ? kGreen : kClear;
                if (got == want) {
                    main_red += in_main;
                    inset_green += in_inset;
                } else if (++wrong <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int{got[0]} << "," << int{got[1]} << ","
                                  << int{got[2]} << "," << int{got[3]};
                }
            }
        EXPECT_EQ(wrong, 0u);
        const auto area = static_cast<std::size_t>(scale * scale);
        EXPECT_EQ(main_red, 320 * 312 * area);
        EXPECT_EQ(inset_green, 152 * 160 * area);
    }
}

}  // namespace
}  // namespace vantrel::screens
