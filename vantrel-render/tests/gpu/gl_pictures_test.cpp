// The same pictures on OpenGL (llvmpipe, through EGL without a display) and on Vulkan
// (lavapipe): the world pass of a small route scene under every setting, each as the renderer
// draws it on its backend, and the overlay drawing a canvas composed on the processor, as the
// 2D layer is on OpenGL.
//
// Both devices are Mesa's, so where the backends agree the pictures are the same bytes; what
// differs is counted and located (the worst pixels are named in the output) and held to the
// allowance a case states with its reason.

#include "../layer_fixture.hpp"
#include "vantrel/gpu/gl_context.hpp"
#include "vantrel/overlay/overlay.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "world_pictures.hpp"

namespace gl_pictures {
namespace {

// By name: a using-directive would put these beside the helpers other test files of this
// program define, in the unit the build compiles them into.
using world_pictures::colour_count;
using world_pictures::compare;
using world_pictures::describe;
using world_pictures::Difference;
using world_pictures::kFormat;
using world_pictures::kWidth;
using world_pictures::ok;
using world_pictures::render;
using world_pictures::route_scene;
using world_pictures::Scene;
using world_pictures::Setting;
using world_pictures::settings;
using world_pictures::take;
namespace gpu = vantrel::gpu;
namespace testkit = vantrel::testkit;
namespace overlay = vantrel::overlay;
namespace sprites = vantrel::sprites;

// A Vulkan device on lavapipe (the fixture's) and an OpenGL one on llvmpipe.
class GlPicturesTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        // llvmpipe whatever else the machine has, as the Vulkan fixture takes lavapipe.
        testkit::set_env("LIBGL_ALWAYS_SOFTWARE", "1");
        testkit::set_env("GALLIUM_DRIVER", "llvmpipe");
        auto context = gpu::create_headless_gl_context();
        ASSERT_TRUE(context) << context.error().short_form()
                             << " (EGL's surfaceless platform: the Debian packages libegl-mesa0 and libgl1-mesa-dri)";
        auto instance = gpu::Instance::create({.backend = gpu::Backend::Gl, .gl_context = *context});
        ASSERT_TRUE(instance) << instance.error().short_form();
        gl_instance_ = std::move(*instance);
        auto adapter = gl_instance_->request_adapter();
        ASSERT_TRUE(adapter) << adapter.error().short_form();
        ASSERT_EQ(adapter->info().backend, gpu::Backend::Gl);
        EXPECT_NE(adapter->info().name.find("llvmpipe"), std::string::npos) << adapter->info().name;
        auto device = adapter->request_device();
        ASSERT_TRUE(device) << device.error().short_form();
        gl_ = std::move(*device);
    }

    void TearDown() override {
        gl_.reset();
        gl_instance_.reset();
        GpuTest::TearDown();
    }

    const gpu::Device& gl() const { return *gl_; }

    std::optional<gpu::Instance> gl_instance_;
    std::optional<gpu::Device> gl_;
};

// The triangles of the world pass, without the track line: byte for byte wherever texels are
// taken nearest; filtered lookups and multisample edges may round apart.
TEST_F(GlPicturesTest, WorldPassUnderEverySettingMatchesVulkan) {
    const Scene scene = route_scene();
    struct Allowance {
        std::size_t pixels;  // of 160 × 120
        int step;            // in a channel, of 255
    };
    // Measured on Mesa 22.3: filtered and anisotropic lookups 1 to 14 pixels by 1, inside
    // boxes seen at a slant (the level of detail is rounded apart); with 4 samples one pixel
    // on a cut-out's edge by 4, where the two resolve a partly covered pixel apart.
    const auto allowed = [](const Setting& s) {
        if (s.msaa > 1) return s.anisotropic > 1 ? Allowance{32, 1} : Allowance{4, 8};
        if (s.anisotropic > 1 || s.texture_filtering) return Allowance{32, 1};
        return Allowance{0, 0};
    };
    for (Setting s : settings()) {
        s.lines = false;
        SCOPED_TRACE(s.name);
        const auto vulkan = render(device(), scene, s);
        const auto opengl = render(gl(), scene, s);
        ASSERT_EQ(vulkan.width, opengl.width);
        ASSERT_EQ(vulkan.height, opengl.height);
        const Difference d = compare(vulkan, opengl);
        std::printf("[ picture  ] %s: %s\n", s.name, describe(d).c_str());
        EXPECT_LE(d.pixels, allowed(s).pixels) << describe(d);
        EXPECT_LE(d.largest, allowed(s).step) << describe(d);
        EXPECT_GT(colour_count(opengl), 20u);
    }
}

// Lines are where the backends' rules differ: OpenGL's diamond-exit rule and Vulkan's line
// rasterisation may light a neighbouring pixel of the same one-pixel line. Every difference
// is such a pixel, the line's yellow on one side only, and the line is about as long on both.
TEST_F(GlPicturesTest, TrackLineDiffersOnlyInWhichPixelsOfItsPathAreLit) {
    const Scene scene = route_scene();
    const Setting s = settings().front();
    const auto vulkan = render(device(), scene, s);
    const auto opengl = render(gl(), scene, s);
    const std::array<std::uint8_t, 4> yellow{255, 255, 0, 255};
    const auto at = [](const vantrel::image::RgbaImage& img, std::size_t i) {
        return std::array<std::uint8_t, 4>{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
    };
    std::size_t differ = 0, lit_vulkan = 0, lit_opengl = 0;
    for (std::size_t i = 0; i < vulkan.pixels.size(); i += 4) {
        lit_vulkan += at(vulkan, i) == yellow;
        lit_opengl += at(opengl, i) == yellow;
        if (at(vulkan, i) == at(opengl, i)) continue;
        ++differ;
        EXPECT_TRUE((at(vulkan, i) == yellow) != (at(opengl, i) == yellow))
            << "pixel (" << i / 4 % kWidth << ", " << i / 4 / kWidth << ") differs off the line";
    }
    const Difference d = compare(vulkan, opengl);
    std::printf("[ picture  ] track line: %zu pixels lit on Vulkan, %zu on OpenGL; %s\n", lit_vulkan, lit_opengl,
                describe(d).c_str());
    // The line crosses the view's lower half (some 50 pixels): a pixel in eight may move, and
    // the ends may take or drop one each (a line's last pixel is OpenGL's to leave out).
    EXPECT_GT(lit_vulkan, 40u);
    EXPECT_LE(lit_vulkan > lit_opengl ? lit_vulkan - lit_opengl : lit_opengl - lit_vulkan, lit_vulkan / 8);
    EXPECT_LE(differ, lit_vulkan / 4);
}

// On OpenGL the 2D layer is composed on the processor and the overlay draws the canvas: at the
// canvas's own size, nearest, every opaque texel lands as its bytes and every transparent one
// leaves the target as it was; scaled, the two backends draw the same bytes.
TEST_F(GlPicturesTest, OverlayDrawsTheComposedCanvasByteForByte) {
    constexpr std::uint32_t w = 64, h = 48;
    std::vector<std::uint8_t> canvas;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool clear = (x / 8 + y / 8) % 3 == 0;
            canvas.insert(canvas.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                                         static_cast<std::uint8_t>((x * y) & 0xff),
                                         static_cast<std::uint8_t>(clear ? 0 : 255)});
        }
    const std::array<std::uint8_t, 4> under{137, 137, 137, 255};  // 0.25 in sRGB
    struct Case {
        const char* name;
        std::uint32_t tw, th;
        bool smooth;
    };
    const Case cases[] = {{"1x nearest", w, h, false},
                          {"2x nearest", 2 * w, 2 * h, false},
                          {"2x smooth", 2 * w, 2 * h, true},
                          {"1.5x smooth", 96, 72, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vantrel::image::RgbaImage> pictures;
        for (const gpu::Device* dev : {&device(), &gl()}) {
            overlay::Overlay o = take(overlay::Overlay::create(*dev, kFormat));
            o.scaling = c.smooth ? overlay::scaling_smooth : overlay::scaling_integer;
            o.ensure_canvas(*dev, w, h);
            o.upload_canvas(dev->queue(), canvas);
            gpu::Texture t = take(dev->create_texture(texture_desc(
                "target", c.tw, c.th, kFormat, gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src)));
            auto e = dev->create_command_encoder("clear");
            e.begin_render_pass(pass_desc(t.view(), {0.25, 0.25, 0.25, 1})).end();
            gpu::submit_one(dev->queue(), take(e.finish()));
            o.draw(*dev, dev->queue(), t.view(), o.target_rect(c.tw, c.th));
            pictures.push_back(take(gpu::read_rgba(*dev, t)));
        }
        const Difference d = compare(pictures[0], pictures[1]);
        std::printf("[ picture  ] overlay %s: %s\n", c.name, describe(d).c_str());
        EXPECT_EQ(d.pixels, 0u) << describe(d);
        if (c.tw != w) continue;
        for (std::size_t i = 0; i < canvas.size(); i += 4) {
            const std::array<std::uint8_t, 4> want =
                canvas[i + 3] ? std::array<std::uint8_t, 4>{canvas[i], canvas[i + 1], canvas[i + 2], 255} : under;
            ASSERT_EQ((std::array<std::uint8_t, 4>{pictures[1].pixels[i], pictures[1].pixels[i + 1],
                                                   pictures[1].pixels[i + 2], pictures[1].pixels[i + 3]}),
                      want)
                << "pixel " << i / 4;
        }
    }
}

// The 2D layer on OpenGL: a compositor that asks for the GPU is switched to the processor at
// its first refresh (no compute there), its canvas goes up whole, and drawn at its own size
// every opaque pixel of the target is the processor's canvas byte for byte.
TEST_F(GlPicturesTest, TwoDLayerIsComposedOnTheProcessorAndReachesTheTargetByteForByte) {
    const auto bank = testkit::screen_bank({}, 1, false);
    sprites::SpriteLayer layer = testkit::palette_layer(1, 0);
    sprites::test::place(layer, 10, testkit::screen_art::small, 100, 100, 1, 1);
    sprites::test::place(layer, 11, testkit::screen_art::small, 400, 300, 1, 1);
    sprites::RetainedCompositor compositor(layer.canvas_width(), layer.canvas_height());
    compositor.set_gpu(true);
    compositor.compose(layer, *bank, 0);

    overlay::Overlay o = take(overlay::Overlay::create(gl(), kFormat));
    EXPECT_FALSE(o.has_storage_view());
    testing::internal::CaptureStderr();
    o.refresh(gl(), gl().queue(), compositor);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "2d: the GPU cannot compose the 2D layer; composing it on the CPU\n");
    EXPECT_FALSE(compositor.gpu());
    compositor.compose(layer, *bank, 0);
    o.refresh(gl(), gl().queue(), compositor);
    EXPECT_EQ(o.canvas_owner(), compositor.instance_id());
    const std::span<const std::uint8_t> cpu = compositor.canvas();

    const std::uint32_t w = o.width(), h = o.height();
    gpu::Texture t = take(gl().create_texture(
        texture_desc("target", w, h, kFormat, gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src)));
    auto e = gl().create_command_encoder("clear");
    e.begin_render_pass(pass_desc(t.view(), {0.25, 0.25, 0.25, 1})).end();
    gpu::submit_one(gl().queue(), take(e.finish()));
    o.draw(gl(), gl().queue(), t.view(), o.target_rect(w, h));
    const auto drawn = take(gpu::read_rgba(gl(), t));
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < cpu.size(); i += 4) {
        const bool shown = cpu[i + 3] >= 128;
        opaque += shown;
        const std::array<std::uint8_t, 4> want =
            shown ? std::array<std::uint8_t, 4>{cpu[i], cpu[i + 1], cpu[i + 2], 255} : std::array<std::uint8_t, 4>{137, 137, 137, 255};
        ASSERT_EQ((std::array<std::uint8_t, 4>{drawn.pixels[i], drawn.pixels[i + 1], drawn.pixels[i + 2], drawn.pixels[i + 3]}),
                  want)
            << "pixel (" << i / 4 % w << ", " << i / 4 / w << ")";
    }
    EXPECT_GT(opaque, 100u);
}

}  // namespace
}  // namespace gl_pictures
