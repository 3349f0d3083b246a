// The cab's shot of the synthetic route on OpenGL (llvmpipe, surfaceless EGL) against Vulkan
// (lavapipe): the same scene at several track points and under the world settings, drawn by
// the shot code on each backend and compared pixel by pixel.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "gpu_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/gpu/gl_context.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/modes/shot/shots.hpp"
#include "vantrel/modes/view/route_view.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::shot {
namespace gl_drive_shot {
namespace {

namespace fs = std::filesystem;

// The picture is 320 x 200 = 64,000 pixels, and the allowance of 64 differing pixels below is one
// in a thousand of that. A change of size here changes how strict that allowance is.
constexpr std::uint32_t kWidth = 320, kHeight = 200;

// The defaults are the plain picture: no fog, one sample, no anisotropy, nearest sampling. The
// test's table fills the fields by position, so their order matters: {"msaa 4", false, 4} leaves
// anisotropic at 1.
struct WorldSetting {
    const char* name;
    bool fog = false;
    std::uint32_t msaa = 1;
    std::uint16_t anisotropic = 1;
    bool filtering = false;
};

// The cab's world of the scene at a track index, under one setting, without track lines.
struct SceneViews final : DriveFrameViews {
    const scene::Scene* scene = nullptr;
    std::uint64_t at = 0;
    WorldSetting setting{"plain"};
    ShotCamera camera() const override { return {scene, at, 0.0f}; }
    bool track_lines() const override { return false; }
    // Each field is set on every call, the fog's range too when the fog is off, so both backends
    // draw from the same values.
    void configure(gpu::WorldRenderer& r) const override {
        r.fog_on = setting.fog;
        r.fog_start = 2.0f;
        r.fog_end = 12.0f;
        r.msaa = setting.msaa;
        r.anisotropic = setting.anisotropic;
        r.texture_filtering = setting.filtering;
    }
};

class GlDriveShotTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // The two variables above have to be in the environment before Mesa picks its driver for
        // this context.
        auto context = gpu::create_headless_gl_context();
        ASSERT_TRUE(context) << context.error().short_form();
        auto instance = gpu::Instance::create({.backend = gpu::Backend::Gl, .gl_context = *context});
        ASSERT_TRUE(instance) << instance.error().short_form();
        auto adapter = instance->request_adapter();
        ASSERT_TRUE(adapter) << adapter.error().short_form();
        auto device = adapter->request_device();
        ASSERT_TRUE(device) << device.error().short_form();
        // The queue is taken while the device is still whole; the next statement moves the device
        // away.
        const gpu::Queue queue = device->queue();
        gl_ = std::make_shared<const window::GpuContext>(
            window::GpuContext{std::move(*instance), std::move(*adapter), std::move(*device), queue, std::nullopt});
    }

    void TearDown() override {
        // The OpenGL device goes before the base fixture takes down its own.
        gl_.reset();
        GpuTest::TearDown();
    }

    // Wraps a context that is already up as the callback the shot code asks for one. The lambda
    // holds its own shared pointer, so the context lives as long as the callback, and the result
    // is never an error.
    static ShotGpu gpu_of(std::shared_ptr<const window::GpuContext> context) {
        return [context] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(context); };
    }
    ShotGpu vulkan() const {
        return gpu_of(std::make_shared<const window::GpuContext>(
            window::GpuContext{*instance_, *adapter_, *device_, device_->queue(), std::nullopt}));
    }
    ShotGpu opengl() const { return gpu_of(gl_); }

    // The shot's P6 bytes after its header.
    std::string shoot(const SceneViews& views, const ShotGpu& gpu, const std::string& name) {
        ShotFrame f;
        f.width = kWidth;
        f.height = kHeight;
        f.out = dir / (name + ".ppm");
        f.gpu = gpu;
        f.say = [](const std::string&) {};
        const auto shot = shoot_drive_frame(views, std::nullopt, f);
        EXPECT_TRUE(shot) << shot.error().short_form();
        const std::string bytes = testkit::read_text(f.out);
        const std::string header = fmt::format("P6\n{} {}\n255\n", kWidth, kHeight);
        // For 320 x 200 the header is 15 bytes and the pixels 192,000, so the file has 192,015.
        // The check doesn't end the function, as gtest's fatal ones need a void return.
        EXPECT_EQ(bytes.size(), header.size() + std::size_t{kWidth} * kHeight * 3) << name;
        // A file shorter than its header gives an empty string, where substr would throw.
        return bytes.size() > header.size() ? bytes.substr(header.size()) : std::string();
    }

    std::shared_ptr<const window::GpuContext> gl_;
    testkit::TempDir dir;
};

// Nearest sampling draws the same bytes on both; filtered lookups and multisample edges may
// round apart by a step at a few pixels of the 64 000.
TEST_F(GlDriveShotTest, TheRouteAtSeveralPointsAndSettingsMatchesVulkan) {
    testkit::TempDir game;
    testkit::synthetic_game().write_to(game.path());
    entry::ViewOptions options;
    options.route = "SYNTH_A.COM";
    auto setup = view::set_up_view_at(play::game_dirs_at(game.path()), options, [](const std::string&) {});
    ASSERT_TRUE(setup) << setup.error().short_form();
    const WorldSetting settings[] = {{"plain"},
                                     {"fog", true},
                                     {"msaa 4", false, 4},
                                     {"anisotropic 4", false, 1, 4},
                                     {"filtering, anisotropic 16, msaa 4, fog", true, 4, 16, true}};
    for (const std::uint64_t at : {0u, 200u, 639u}) {
        for (const WorldSetting& s : settings) {
            SCOPED_TRACE(fmt::format("{} at {}", s.name, at));
            SceneViews views;
            views.scene = &setup->scene;
            views.at = at;
            views.setting = s;
            const std::string name = fmt::format("{}-{}", at, s.name);
            const std::string v = shoot(views, vulkan(), "vulkan-" + name);
            const std::string g = shoot(views, opengl(), "opengl-" + name);
            // The loop below indexes both pictures by the length of one. Two empty ones pass here
            // but fail the blank check, where 0 zeros equal a size of 0.
            ASSERT_EQ(v.size(), g.size());
            std::size_t differ = 0;
            int largest = 0;
            std::string where;
            for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
                int most = 0;
                // A pixel counts by its worst channel. Without the casts a signed char would make
                // 127 against 128 a difference of 255 instead of 1.
                for (std::size_t c = 0; c < 3; ++c)
                    most = std::max(most, std::abs(static_cast<unsigned char>(v[i + c]) - static_cast<unsigned char>(g[i + c])));
                if (!most) continue;
                ++differ;
                // Strictly greater keeps the first pixel that has the largest difference. Its
                // place comes from the byte offset: 1935 is pixel 645, so (5, 2).
                if (most > largest) {
                    largest = most;
                    where = fmt::format("({}, {})", i / 3 % kWidth, i / 3 / kWidth);
                }
            }
            std::printf("[ picture  ] route at %llu, %s: %zu pixels differ, by up to %d %s\n",
                        static_cast<unsigned long long>(at), s.name, differ, largest, where.c_str());
            // Fog doesn't matter here: the setting with fog alone must still match byte for byte.
            const bool nearest = s.anisotropic == 1 && !s.filtering && s.msaa == 1;
            EXPECT_LE(differ, nearest ? 0u : 64u);
            // By setting: plain and fog allow 0, anisotropic 4 allows 1, and the two with msaa 4
            // allow 8.
            EXPECT_LE(largest, nearest ? 0 : (s.msaa > 1 ? 8 : 1));
            // Not a blank frame.
            EXPECT_NE(std::count(g.begin(), g.end(), '\0'), static_cast<std::ptrdiff_t>(g.size()));
        }
    }
}

}  // namespace
}  // namespace gl_drive_shot
}  // namespace vantrel::shot
