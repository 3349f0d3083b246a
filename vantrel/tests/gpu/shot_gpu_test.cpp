// Headless shots on lavapipe: the read-back's row pitches and channel order, its failures
// through a failing stand-in of the GPU layer, and the pictures the shots write, read again by
// netpbm's pnmfile and python3's PIL.

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "../layer_fixture.hpp"
#include "gpu_fixture.hpp"
#include "xvfb_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/modes/shot/ppm.hpp"
#include "vantrel/window/readback.hpp"
#include "vantrel/modes/shot/shots.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/modes/view/route_view.hpp"

namespace vantrel::shot {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

using testkit::read_text;

using vantrel::test::run;

// The device's own steps, noting the buffer asked for and the row pitch.
class RecordingReadback final : public DeviceReadback {
public:
    using DeviceReadback::DeviceReadback;
    // Notes the request before passing it on, so the three fields hold what the read-back asked
    // for even if the device then refuses the buffer.
    std::expected<gpu::Buffer, Error> create_buffer(const gpu::BufferDesc& desc) override {
        label = desc.label;
        size = desc.size;
        usage = desc.usage;
        return DeviceReadback::create_buffer(desc);
    }
    // The pitch is the bytes from one row's start to the next in the buffer. It is kept here
    // because the finished frame has no padding left to tell it from.
    std::expected<void, Error> copy_and_submit(const gpu::Texture& t, const gpu::Buffer& b, std::uint32_t p) override {
        pitch = p;
        return DeviceReadback::copy_and_submit(t, b, p);
    }
    std::string label;
    std::uint64_t size = 0;
    std::uint32_t usage = 0, pitch = 0;
};

// A GPU layer whose wait or mapping fails.
class FailingReadback final : public ReadbackGpu {
public:
    // Chooses which step fails: while false, `wait` succeeds and the error comes from
    // `mapped_bytes`; once true, `wait` reports the lost device first.
    bool fail_wait = false;
    // An empty buffer counts as success here, as does the copy below, so that the read-back goes
    // on to the steps under test without touching a device.
    std::expected<gpu::Buffer, Error> create_buffer(const gpu::BufferDesc&) override { return gpu::Buffer{}; }
    std::expected<void, Error> copy_and_submit(const gpu::Texture&, const gpu::Buffer&, std::uint32_t) override {
        return {};
    }
    // Does nothing, as a request has no result of its own: the failed mapping comes to light in
    // `mapped_bytes`.
    void request_map(const gpu::Buffer&) override {}
    std::expected<void, Error> wait() override {
        if (fail_wait) return std::unexpected(Error("Parent device is lost"));
        return {};
    }
    std::expected<std::vector<std::uint8_t>, std::string> mapped_bytes(const gpu::Buffer&) override {
        return std::unexpected(std::string("Buffer is already mapped"));
    }
};

// Gives the tests shots on the fixture's own device. `said` gathers the lines of all frames made
// by `frame_at` in one test, so a test that checks it after a second shot clears it first.
class ShotGpuTest : public GpuTest {
protected:
    // The test's validated device as the shots' context.
    ShotGpu own_gpu() const {
        // The context is made once for each call of `own_gpu` and shared with the function
        // returned, which hands out that same context however often it is asked.
        auto context = std::make_shared<const window::GpuContext>(
            window::GpuContext{*instance_, *adapter_, *device_, device_->queue(), std::nullopt});
        return [context] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(context); };
    }
    ShotFrame frame_at(const fs::path& out, std::uint32_t width = 64, std::uint32_t height = 48) {
        ShotFrame f;
        f.width = width;
        f.height = height;
        f.out = out;
        f.gpu = own_gpu();
        // Lines are joined as they come, with nothing put between them; a line break in `said` was
        // part of the line itself. The function keeps `this`, so the frame must not outlive the
        // fixture.
        f.say = [this](const std::string& line) { said += line; };
        return f;
    }
    gpu::Texture texture(gpu::TextureFormat format, std::uint32_t w, std::uint32_t h, std::uint32_t usage) {
        auto t = device().create_texture(texture_desc("frame", w, h, format, usage));
        EXPECT_TRUE(t) << t.error().short_form();
        return *t;
    }
    std::string said;
    TempDir dir;
};

TEST_F(ShotGpuTest, ReadBackPadsRowsTo256BytesAndPacksThemTight) {
    struct Case {
        std::uint32_t width, pitch;
    };
    // A pixel takes 4 bytes and the pitch is the row rounded up to a multiple of 256: width 1 has
    // 4 bytes and pads to 256, width 64 has exactly 256 and needs no padding, width 65 has 260 and
    // goes to 512.
    const Case cases[] = {{1, 256}, {64, 256}, {65, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        constexpr std::uint32_t h = 3;
        gpu::Texture t = texture(gpu::TextureFormat::Rgba8UnormSrgb, c.width, h,
                                 gpu::texture_usage::copy_dst | gpu::texture_usage::copy_src |
                                     gpu::texture_usage::texture_binding);
        std::vector<std::uint8_t> pattern(std::size_t{c.width} * h * 4);
        // The `i / 4` term keeps rows apart. At width 64 a row is 256 bytes, and `i * 7` alone
        // would repeat in each row; with it byte 0 is 0 and byte 256 is 1792 + 64, which is 64 in
        // eight bits. A row read from the wrong place therefore shows.
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
        // The upload is given tight rows, 260 bytes at width 65, so the padding checked below
        // comes from the read-back alone.
        ASSERT_TRUE(device().queue().write_texture(t, 0, 0, 0, c.width, h, pattern, c.width * 4));
        RecordingReadback steps(device());
        ReadbackFrame frame;
        auto read = read_back_frame(frame, steps, t);
        ASSERT_TRUE(read) << read.error().short_form();
        EXPECT_EQ(steps.pitch, c.pitch);
        // The last row is padded like the others: width 65 asks for 512 * 3 = 1536 bytes, of which
        // 260 * 3 = 780 are pixels.
        EXPECT_EQ(steps.size, std::uint64_t{c.pitch} * h);
        EXPECT_EQ(steps.label, "shot readback");
        EXPECT_EQ(steps.usage, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, h);
        // Equality with the tight pattern covers both the bytes and the length, so padding left
        // between rows or after the last one would fail here.
        EXPECT_EQ(frame.pixels, pattern);
        // The picture keeps three bytes of each pixel: 3 a row at width 1, 195 at 65.
        const std::string header = fmt::format("P6\n{} {}\n255\n", c.width, h);
        EXPECT_EQ(ppm_bytes(frame.width, frame.height, frame.pixels).size(), header.size() + std::size_t{c.width} * 3 * h);
    }
}

TEST_F(ShotGpuTest, ReadBackSwapsBgraAndRefusesOtherFormats) {
    gpu::Texture t = texture(gpu::TextureFormat::Bgra8Unorm, 4, 2,
                             gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src);
    {
        gpu::CommandEncoder e = device().create_command_encoder("red");
        // The pass draws nothing; its clear colour fills the texture. Red is the telling choice:
        // in BGRA order the pixel lies in memory as 0, 0, 255, 255, and a missing swap would turn
        // it blue.
        e.begin_render_pass(pass_desc(t.view(), {1.0, 0.0, 0.0, 1.0})).end();
        auto commands = e.finish();
        ASSERT_TRUE(commands);
        // The clear has to be submitted before the read-back submits its copy, since the queue
        // runs work in the order it is given.
        gpu::submit_one(device().queue(), std::move(*commands));
    }
    ReadbackFrame frame;
    ASSERT_TRUE(read_back_frame(frame, device(), device().queue(), t));
    EXPECT_EQ((std::vector<std::uint8_t>(frame.pixels.begin(), frame.pixels.begin() + 4)),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(ppm_bytes(frame.width, frame.height, frame.pixels)[11], 255);  // after "P6\n4 2\n255\n"

    // The texture may be copied from, so the refusal rests on its format and not on its usage.
    gpu::Texture depth = texture(gpu::TextureFormat::Depth32Float, 4, 2,
                                 gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src);
    EXPECT_EQ(read_back_frame(frame, device(), device().queue(), depth).error().short_form(),
              "cannot read back a Depth32Float frame");

    gpu::Texture plain = texture(gpu::TextureFormat::Rgba8Unorm, 4, 2,
                                 gpu::texture_usage::copy_src | gpu::texture_usage::texture_binding);
    // With these steps nothing is copied, so the texture only has to have a format that the
    // read-back accepts; the errors come from the steps themselves.
    FailingReadback failing;
    EXPECT_EQ(read_back_frame(frame, failing, plain).error().short_form(),
              "mapping readback buffer: Buffer is already mapped");
    failing.fail_wait = true;
    // The mapping would still fail too, so getting the error of the wait shows that it is checked
    // before the bytes are fetched. `message` gives the outer text alone, `short_form` adds the
    // cause after a colon.
    const Error waited = read_back_frame(frame, failing, plain).error();
    EXPECT_EQ(waited.message(), "waiting for readback");
    EXPECT_EQ(waited.short_form(), "waiting for readback: Parent device is lost");
}

TEST_F(ShotGpuTest, AShotWithoutSceneOrLayerIsSolidBlackAndReadsBackWithPnmfileAndPil) {
    const fs::path out = dir / "black.ppm";
    auto shot = shoot_app_frame({}, std::nullopt, frame_at(out, 1280, 800));
    ASSERT_TRUE(shot) << shot.error().short_form();
    const std::string bytes = read_text(out);
    // 1280 * 800 * 3 = 3,072,000 bytes of pixels after a header of 16: 3 for "P6", 9 for the size
    // and 4 for "255", line ends included. The search for a byte that isn't black starts at 16 for
    // the same reason.
    ASSERT_EQ(bytes.size(), 3'072'016u);
    EXPECT_TRUE(bytes.starts_with("P6\n1280 800\n255\n"));
    EXPECT_EQ(bytes.find_first_not_of('\0', 16), std::string::npos);
    EXPECT_EQ(said, "");  // a clear prints no frame line

    // Error output is joined to the normal output, so a missing tool or a file it cannot read
    // shows up in the failure message.
    const std::string pnm = run("pnmfile " + path_text(out) + " 2>&1");
    EXPECT_NE(pnm.find("PPM raw, 1280 by 800  maxval 255"), std::string::npos)
        << pnm << " (pnmfile comes with the Debian package netpbm)";
    const std::string pil = run("/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
                                "print(i.format, i.mode, i.size, i.getextrema())\" " +
                                path_text(out) + " 2>&1");
    EXPECT_EQ(pil, "PPM RGB (1280, 800) ((0, 0), (0, 0), (0, 0))\n") << "(python3-pil)";
}

TEST_F(ShotGpuTest, FailuresLeaveNoFile) {
    ShotFrame f = frame_at(dir / "none.ppm");
    // A GPU that cannot be had ends the shot with the getter's text unchanged, and before a file
    // is made.
    f.gpu = [] { return std::expected<std::shared_ptr<const window::GpuContext>, std::string>(std::unexpected(
                     std::string("no graphics backend enabled"))); };
    EXPECT_EQ(shoot_app_frame({}, std::nullopt, f).error().short_form(), "no graphics backend enabled");
    EXPECT_FALSE(fs::exists(dir / "none.ppm"));

    // The folder "missing" is never made, and the shot does not make it either. Here the GPU works
    // and the writing fails: the outer message names the path and at least one cause lies beneath
    // it.
    const fs::path out = dir / "missing" / "a.ppm";
    const Error e = shoot_app_frame({}, std::nullopt, frame_at(out)).error();
    EXPECT_EQ(e.message(), "writing " + path_text(out));
    EXPECT_GE(e.cause_count(), 1u);
    EXPECT_FALSE(fs::exists(out));
}

// A result replay that records the aspect it was asked to build for.
struct AspectViews final : ResultReplayViews {
    float split = 0;
    // Mutable because `build` is const, yet has to leave the aspect it was given for the test to
    // compare.
    mutable float aspect = 0;
    std::span<const world::PageImage> pages() const override { return {}; }
    void configure(gpu::WorldRenderer& r) const override { r.split = split; }
    bool has_replay() const override { return false; }
    void build(world::FrameGeometry&, float a) const override { aspect = a; }
    std::expected<void, Error> render(const screens::ResultViewDraw&, std::uint32_t, std::uint32_t) const override {
        return std::unexpected(Error("no replay to draw"));
    }
};

TEST_F(ShotGpuTest, TheWorldIsBuiltForTheAspectBelowTheHorizon) {
    struct Case {
        float split, aspect;
    };
    // The height is the part of the picture below the split: 800 at 0, so 1.6, and 400 at 0.5, so
    // 3.2. At 1 nothing is left and at 1.5 it would be negative; both count as one row, which
    // gives 1280 and avoids dividing by zero.
    const Case cases[] = {{0.0f, 1280.0f / 800.0f}, {0.5f, 1280.0f / 400.0f}, {1.0f, 1280.0f}, {1.5f, 1280.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.split);
        AspectViews views;
        views.split = c.split;
        said.clear();
        ASSERT_TRUE(shoot_result_replay(views, std::nullopt, frame_at(dir / "r.ppm", 1280, 800)));
        EXPECT_EQ(views.aspect, c.aspect);
        EXPECT_EQ(said, "result replay: 0 triangles, 0 missing parts\n");
    }
}

// A 640 × 480 canvas composed to an opaque backdrop (red 200).
struct OpaqueLayer {
    // The members are built in this order, and the constructor then composes from the finished
    // layer and bank, so the object is ready to be shot at once.
    std::shared_ptr<sprites::SpriteBank> bank = testkit::screen_bank({}, 1, false);
    sprites::SpriteLayer layer = testkit::palette_layer(1, 0);
    sprites::RetainedCompositor compositor{640, 480};
    static constexpr std::uint32_t kBackdrop = 1 | 200u << 8;
    explicit OpaqueLayer(bool gpu) {
        compositor.set_gpu(gpu);
        compositor.compose(layer, *bank, kBackdrop);
    }
    // Passes out plain pointers to the members, so this object must outlive the shot. The shot
    // works on this very compositor, which is how the test can see afterwards whether it left the
    // GPU.
    ShotLayer shot() { return {&compositor, &layer, bank.get(), kBackdrop}; }
};

TEST_F(ShotGpuTest, TheLayerFollowsTheUiScalingAndAFailedGpuComposeFallsBackToTheCpu) {
    // 1280 × 800: smooth scaling fits the canvas to the height (1067 wide, from x 107), integer
    // scaling keeps it at 640 × 480 in the middle (from x 320, y 160).
    const auto pixel = [](const std::string& ppm, std::uint32_t x, std::uint32_t y) {
        const std::size_t at = 16 + (std::size_t{y} * 1280 + x) * 3;
        // The cast to unsigned keeps bright channels positive: where `char` is signed, a stored
        // 200 would otherwise read as -56.
        return std::array<int, 3>{static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
                                  static_cast<unsigned char>(ppm[at + 2])};
    };
    struct Case {
        UiScaling scaling;
        std::array<int, 3> at_200_400;
    };
    // The point (200, 400) tells the scalings apart: it lies inside the smooth canvas, which
    // starts at x 107, but left of the integer one, which starts at 320, and so stays black. The
    // centre (640, 400) is covered by both.
    const Case cases[] = {{UiScaling::Smooth, {200, 0, 0}}, {UiScaling::Integer, {0, 0, 0}}};
    for (const Case& c : cases) {
        OpaqueLayer l(false);
        set_shot_ui_scaling(c.scaling);
        const fs::path out = dir / "layer.ppm";
        ASSERT_TRUE(shoot_app_frame({}, l.shot(), frame_at(out, 1280, 800)));
        const std::string ppm = read_text(out);
        EXPECT_EQ(pixel(ppm, 200, 400), c.at_200_400);
        EXPECT_EQ(pixel(ppm, 640, 400), (std::array<int, 3>{200, 0, 0}));
    }
    // The scaling isn't part of a frame, so the integer setting of the last case would otherwise
    // stay in force for later shots.
    set_shot_ui_scaling(UiScaling::Smooth);

    OpaqueLayer l(true);
    ShotFrame f = frame_at(dir / "fallback.ppm", 1280, 800);
    // Taking the storage view away makes the compose on the GPU fail while the rest of the shot
    // can still be drawn.
    f.overlay_hook = [](overlay::Overlay& o) { o.drop_storage_view_for_test(); };
    testing::internal::CaptureStderr();
    auto shot = shoot_app_frame({}, l.shot(), f);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shot) << shot.error().short_form();
    EXPECT_NE(err.find("2d: the GPU cannot compose the 2D layer"), std::string::npos) << err;
    // The fallback lasts beyond the one shot: the compositor itself has been switched to the CPU.
    EXPECT_FALSE(l.compositor.gpu());
    EXPECT_EQ(pixel(read_text(dir / "fallback.ppm"), 640, 400), (std::array<int, 3>{200, 0, 0}));
}

// A run's driving frame on the synthetic route A with its track lines, and an opening that
// shows no world at its tick.
struct DriveViews final : DriveFrameViews {
    // Borrowed, and to be set before the shot, since `camera` hands it on as it is.
    const scene::Scene* scene = nullptr;
    mutable bool configured = false;
    ShotCamera camera() const override { return {scene, 639, 0.0f}; }
    bool track_lines() const override { return true; }
    void configure(gpu::WorldRenderer& r) const override {
        configured = true;
        r.fog_on = false;
    }
};

// Has no world to show, so the shot must leave out the world pass: `configure` fails the test if
// it is called, and the other methods return empty values.
struct NoWorldOpening final : OpeningViews {
    bool shows_world() const override { return false; }
    std::span<const world::PageImage> pages() const override { return {}; }
    void configure(gpu::WorldRenderer&) const override { ADD_FAILURE() << "no world pass without a world"; }
    void build(world::FrameGeometry&, float) const override {}
    world::WorldCamera camera() const override { return {}; }
    world::WorldView view(std::uint32_t, std::uint32_t) const override { return {}; }
};

TEST_F(ShotGpuTest, DriveFrameDrawsTheRunsSceneAndAnOpeningWithoutWorldIsCleared) {
    TempDir game;
    testkit::synthetic_game().write_to(game.path());
    auto setup = view::set_up_view_at(play::game_dirs_at(game.path()),
                                      {.route = "SYNTH_A.COM", .out = {}, .size = {}, .settings = {}},
                                      [](const std::string&) {});
    ASSERT_TRUE(setup) << setup.error().short_form();
    DriveViews drive;
    // Points into `setup`, which therefore has to stay alive until the shot is done.
    drive.scene = &setup->scene;
    const fs::path out = dir / "drive.ppm";
    ASSERT_TRUE(shoot_drive_frame(drive, std::nullopt, frame_at(out, 160, 100)));
    EXPECT_TRUE(drive.configured);
    EXPECT_TRUE(said.starts_with("frame at engine index 639: ")) << said;
    // The header for 160 × 100 is 15 bytes long, so the search starts at the first pixel; one byte
    // other than zero is enough to show that something was drawn.
    EXPECT_NE(read_text(out).find_first_not_of('\0', 15), std::string::npos);

    said.clear();
    ASSERT_TRUE(shoot_opening(NoWorldOpening{}, std::nullopt, frame_at(out, 160, 100)));
    // No line and only black pixels: the opening's picture is just the clear, with no count of
    // triangles to report.
    EXPECT_EQ(said, "");
    EXPECT_EQ(read_text(out).find_first_not_of('\0', 15), std::string::npos);
}

}  // namespace
}  // namespace vantrel::shot
