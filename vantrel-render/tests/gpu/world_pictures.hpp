#pragma once
// The pictures compared across backends and shader variants: a small route scene for the world
// pass, the settings it is drawn under, and where two pictures differ.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu_fixture.hpp"
#include "vantrel/gpu/readback.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/assets.hpp"
#include "vantrel/world/geometry.hpp"

namespace world_pictures {

namespace gpu = vantrel::gpu;
namespace world = vantrel::world;
namespace testkit = vantrel::testkit;

template <class T>
inline T take(std::expected<T, vantrel::Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
    return std::move(*v);
}

inline void ok(std::expected<void, vantrel::Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
}

constexpr auto kFormat = gpu::TextureFormat::Rgba8UnormSrgb;
constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 120;

// Where two pictures of the same size differ: how many pixels, the largest difference of a
// channel, and the first few pixels that hold it.
struct Difference {
    std::size_t pixels = 0;
    int largest = 0;
    std::vector<std::string> worst;
};

inline Difference compare(const vantrel::image::RgbaImage& a, const vantrel::image::RgbaImage& b) {
    Difference d;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const std::size_t i = (std::size_t{y} * a.width + x) * 4;
            int most = 0;
            for (std::size_t c = 0; c < 4; ++c) most = std::max(most, std::abs(a.pixels[i + c] - b.pixels[i + c]));
            if (most == 0) continue;
            ++d.pixels;
            if (most > d.largest) {
                d.largest = most;
                d.worst.clear();
            }
            if (most == d.largest && d.worst.size() < 4) {
                char text[96];
                std::snprintf(text, sizeof text, "(%u, %u) Vulkan %u %u %u %u, OpenGL %u %u %u %u", x, y,
                              a.pixels[i], a.pixels[i + 1], a.pixels[i + 2], a.pixels[i + 3], b.pixels[i],
                              b.pixels[i + 1], b.pixels[i + 2], b.pixels[i + 3]);
                d.worst.emplace_back(text);
            }
        }
    return d;
}

inline std::string describe(const Difference& d) {
    std::string s = std::to_string(d.pixels) + " pixels differ, by up to " + std::to_string(d.largest);
    for (const auto& w : d.worst) s += "\n  " + w;
    return s;
}

// A small route scene: a tiled ground (the gradient page, marked as ground), boxes of the
// checker page with a keyed window from just ahead of the camera to 26 units away, a wall of a
// sub-rectangle, a sky gradient behind them, a textured background band and a track line.
struct Scene {
    world::WorldAssets assets;
    world::FrameGeometry geometry;
};

inline Scene route_scene() {
    Scene s;
    const std::uint16_t red = testkit::rgb565(28, 6, 4), cream = testkit::rgb565(30, 58, 24);
    // Pages are 256 texels square, as the source game's are (page coordinates are in 256ths).
    vantrel::TexPage boxes = testkit::checker_page(256, 256, red, cream);
    // A keyed window (RGB565 0) of 6 × 6 texels inside the boxes' 16 × 16 rectangle: cut-outs
    // with edges both ways for the colour key and alpha to coverage.
    for (std::size_t y = 5; y < 11; ++y)
        for (std::size_t x = 5; x < 11; ++x) boxes.texels[y * 256 + x] = 0;
    vantrel::TexRom rom;
    rom.rects = {{1, 0, 0, 0, 15, 15}, {2, 1, 0, 0, 255, 255}, {3, 1, 64, 64, 63, 63}};
    rom.pages = {boxes, testkit::gradient_page(256, 256)};
    world::store_scene_pages(s.assets, rom);
    std::vector<vantrel::Parts> models;
    // Ground: 16 units wide and 64 deep, the texture repeated along both axes.
    models.push_back({1, {testkit::flat_quad(2, -4096, 4096, 0, -512, 16384, 256 * 16, 256 * 64)}});
    models.push_back({2, testkit::upright_box(1, 512)});
    // A sub-rectangle of the gradient page on a wall: the derivative cap of filtered modes.
    models.push_back({3, {testkit::wall_quad(3, -256, 256, 0, 512, 0)}});
    world::build_model_map(s.assets, std::move(models));

    world::FrameGeometry& g = s.geometry;
    g.clear(s.assets);
    const world::QuadColours sky = {{{0.3f, 0.5f, 0.9f, 1}, {0.3f, 0.5f, 0.9f, 1}, {0.8f, 0.9f, 1, 1}, {0.8f, 0.9f, 1, 1}}};
    g.push_background({{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}, sky, 32767);
    g.push_textured_background(1, {{{-1, 0.1f}, {1, 0.1f}, {1, 0.3f}, {-1, 0.3f}}},
                               {{{0, 1}, {4, 1}, {4, 0}, {0, 0}}}, 32000);
    const world::Mat4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(g.add_instance_measured(s.assets, 1, identity));
    const std::array<std::array<float, 3>, 6> places = {
        {{0, 0, 3}, {-3, 0, 6}, {3, 0, 9}, {-4, 0, 14}, {5, 0, 20}, {-6, 0, 26}}};
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& [x, y, z] = places[i];
        EXPECT_TRUE(g.add_instance_measured(s.assets, 2, world::instance_matrix_yaw(0.3f * static_cast<float>(i), x, y, z)));
    }
    EXPECT_TRUE(g.add_instance_measured(s.assets, 3, world::instance_matrix_yaw(0.3f, 1.5f, 0, 7)));
    const std::array<std::array<float, 3>, 3> track = {{{0.5f, 0.01f, -1}, {0.5f, 0.01f, 10}, {0.8f, 0.01f, 30}}};
    g.push_lines(track, {1, 1, 0, 1});
    return s;
}

struct Setting {
    const char* name;
    std::uint32_t msaa = 1;
    std::uint16_t anisotropic = 1;
    bool texture_filtering = false;
    bool fog = true;
    bool fade = false;
    bool ground = false;
    bool fine_depth = false;
    bool lines = true;
};

// Each setting the world pass offers, as far as the renderer allows it on OpenGL (all of them).
inline std::vector<Setting> settings() {
    return {
        {.name = "every enhancement off, no fog", .fog = false},
        {.name = "fog"},
        {.name = "distance fade", .fade = true},
        {.name = "ground variation and detiling", .ground = true},
        {.name = "fine depth", .fine_depth = true},
        {.name = "texture filtering", .texture_filtering = true},
        {.name = "anisotropic 4", .anisotropic = 4},
        {.name = "anisotropic 16 and filtering", .anisotropic = 16, .texture_filtering = true},
        {.name = "msaa 4", .msaa = 4},
        {.name = "msaa 4, anisotropic 4", .msaa = 4, .anisotropic = 4},
    };
}

// Not a blank frame: the sky, the ground, the boxes, the line.
inline std::size_t colour_count(const vantrel::image::RgbaImage& image) {
    std::set<std::array<std::uint8_t, 4>> colours;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        colours.insert({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]});
    return colours.size();
}

inline void apply(gpu::WorldRenderer& r, const Setting& s) {
    r.fog_on = s.fog;
    r.fog_start = 4.0f;
    r.fog_end = 20.0f;
    r.fog_colour = {0.75f, 0.8f, 0.85f};
    r.msaa = s.msaa;
    r.anisotropic = s.anisotropic;
    r.texture_filtering = s.texture_filtering;
    if (s.fade) r.distance_fade = std::pair{14.0f, 26.0f};
    r.ground_variation = s.ground;
    r.ground_detiling = s.ground;
    r.fine_depth = s.fine_depth;
    r.lines = s.lines;
    r.lens = {1.0790828f, 32.0f, 300};
    r.split = 0.13f;
}

// The scene through a renderer of its own on `dev`, as the stage run draws it (render_split
// under the band of the top 13 %), read back.
inline vantrel::image::RgbaImage render(const gpu::Device& dev, const Scene& scene, const Setting& setting,
                                        gpu::WorldRendererOptions options = {}) {
    gpu::WorldRenderer r = take(gpu::WorldRenderer::create(dev, kFormat, options));
    apply(r, setting);
    ok(r.set_pages(dev, dev.queue(), scene.assets.pages));
    ok(r.upload(dev, dev.queue(), scene.geometry));
    gpu::TextureDesc desc;
    desc.label = "target";
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = kFormat;
    desc.usage = gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src;
    gpu::Texture t = take(dev.create_texture(desc));
    ok(r.render_split(dev, dev.queue(), t.view(), kWidth, kHeight, {{0, 1.0f, -1}, {0, 0.8f, 10}}));
    EXPECT_EQ(r.gl(), dev.adapter_info().backend == gpu::Backend::Gl || options.force_gl);
    EXPECT_EQ(r.sample_count(), setting.msaa);
    return take(gpu::read_rgba(dev, t));
}

}  // namespace world_pictures
