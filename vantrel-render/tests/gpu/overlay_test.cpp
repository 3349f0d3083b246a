// The overlay on lavapipe: where the canvas goes in a target, how each sampling mode draws it,
// what `refresh` uploads (read off the frame trace in a child process), the GPU path with its
// self-check, and the uniform's layout.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../layer_fixture.hpp"
#include "gpu_fixture.hpp"
#include "vantrel/gpu/readback.hpp"
#include "vantrel/overlay/overlay.hpp"
#include "vantrel/perf/frame_trace.hpp"
#include <fmt/ranges.h>
#include "vantrel/sprites/retained.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace gpu = vantrel::gpu;
namespace overlay = vantrel::overlay;
namespace perf = vantrel::perf;
namespace sprites = vantrel::sprites;
namespace testkit = vantrel::testkit;

namespace {

using overlay::OverlaySampling;
using overlay::TargetRect;

// Both functions work on plain numbers, so no device is opened. The rectangle comes first, because
// the sampling mode depends on how its size compares with the canvas as well as on the scaling
// setting.
TEST(Overlay, TargetRectsAndTheirSampling) {
    struct Case {
        const char* name;
        std::uint32_t cw, ch, tw, th;
        std::uint8_t scaling;
        TargetRect rect;
        OverlaySampling mode;
    };
    // Integer scaling takes the largest whole factor that fits both ways and centres the result:
    // 2560 / 1280 gives 2 but 1440 / 960 gives 1, so the canvas keeps its size at x = (2560 -
    // 1280) / 2 = 640. The other settings fit the height: 1080 / 480 = 2.25, 640 × 2.25 = 1440, x
    // = (1920 - 1440) / 2 = 240. With factor 0 the integer setting does the same: 1280 × 900 / 960
    // = 1200, and x = (1000 - 1200) / 2 = -100.
    const Case cases[] = {
        {"integer, k = 1", 1280, 960, 1920, 1080, overlay::scaling_integer, {320, 60, 1280, 960}, OverlaySampling::Nearest},
        {"integer, k = min(2, 1)", 1280, 960, 2560, 1440, overlay::scaling_integer, {640, 240, 1280, 960},
         OverlaySampling::Nearest},
        {"integer, k = 2", 1280, 960, 2560, 1920, overlay::scaling_integer, {0, 0, 2560, 1920}, OverlaySampling::Nearest},
        // k = 0: the full-height fit, a wide canvas reaching past both sides.
        {"integer, k = 0", 1280, 960, 1000, 900, overlay::scaling_integer, {-100, 0, 1200, 900},
         OverlaySampling::SharpBilinear},
        // The fit keeps the canvas's own size here, which draws nearest.
        {"integer, k = 0, one column short", 640, 480, 639, 480, overlay::scaling_integer, {-0.5f, 0, 640, 480},
         OverlaySampling::Nearest},
        {"smooth", 640, 480, 1920, 1080, overlay::scaling_smooth, {240, 0, 1440, 1080}, OverlaySampling::SharpBilinear},
        {"nearest", 640, 480, 1920, 1080, overlay::scaling_nearest, {240, 0, 1440, 1080}, OverlaySampling::Nearest},
        {"another value", 640, 480, 1920, 1080, 7, {240, 0, 1440, 1080}, OverlaySampling::Nearest},
    };
    for (const Case& c : cases) {
        const TargetRect r = overlay::fit_target_rect(c.cw, c.ch, c.scaling, c.tw, c.th);
        EXPECT_EQ(r, c.rect) << c.name << ": " << r.x << ' ' << r.y << ' ' << r.w << ' ' << r.h;
        EXPECT_EQ(overlay::sampling_mode(false, c.scaling, r, c.cw, c.ch), c.mode) << c.name;
        // The plain bilinear switch overrides whatever the scaling and the rectangle would choose.
        EXPECT_EQ(overlay::sampling_mode(true, c.scaling, r, c.cw, c.ch), OverlaySampling::PlainBilinear) << c.name;
    }
    // Integer scaling with a rectangle that is no whole multiple of the canvas.
    EXPECT_EQ(overlay::sampling_mode(false, overlay::scaling_integer, {0, 0, 960, 720}, 640, 480),
              OverlaySampling::SharpBilinear);
}

TEST(Overlay, ParamsLayoutAndCheckRows) {
    overlay::OverlayParams p;
    // Four different numbers, so that two swapped fields would show.
    p.tex = {641, 480};
    p.dst = {1282, 960};
    p.mode = 2;
    // The copy below writes sizeof p bytes, so the struct must not grow past these 32.
    std::array<std::uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), &p, sizeof p);
    // Copying the four bytes out reads a float at any offset without alignment or aliasing
    // trouble.
    const auto f32 = [&](std::size_t at) {
        float v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(f32(0), 641.0f);
    EXPECT_EQ(f32(4), 480.0f);
    EXPECT_EQ(f32(8), 1282.0f);
    EXPECT_EQ(f32(12), 960.0f);
    EXPECT_EQ(bytes[16], 2);
    // Everything after the low byte of the mode must be zero, padding included, so the block holds
    // no indeterminate bytes.
    EXPECT_TRUE(std::all_of(bytes.begin() + 17, bytes.end(), [](std::uint8_t b) { return b == 0; }));

    struct Row {
        std::uint32_t width, bytes;
    };
    // A row is 4 bytes per pixel rounded up to a multiple of 256: 640 pixels are 2560 bytes,
    // exactly ten times 256, while 641 are 2564 and become 2816.
    for (const Row r : {Row{640, 2560}, Row{641, 2816}, Row{1, 256}, Row{64, 256}, Row{65, 512}})
        EXPECT_EQ(overlay::check_row_bytes(r.width), r.bytes) << r.width;
}

// Runs on the fixture's default backend, Vulkan. The overlay and the targets made here share one
// colour format, which a pipeline and the pass it draws in must agree on.
class OverlayTest : public GpuTest {
protected:
    overlay::Overlay make_overlay() {
        auto o = overlay::Overlay::create(device(), gpu::TextureFormat::Rgba8UnormSrgb);
        if (!o) {
            ADD_FAILURE() << o.error().short_form();
            // ASSERT macros return void and cannot be used in a function that returns a value;
            // with no overlay to hand back, the process stops here.
            std::abort();
        }
        return std::move(*o);
    }

    // An RGBA8 sRGB target of w × h, cleared to `clear`.
    gpu::Texture target(std::uint32_t w, std::uint32_t h, std::array<double, 4> clear) {
        using namespace gpu::texture_usage;
        auto t = device().create_texture(texture_desc("target", w, h, gpu::TextureFormat::Rgba8UnormSrgb,
                                                      render_attachment | copy_src));
        if (!t) {
            ADD_FAILURE() << t.error().short_form();
            std::abort();
        }
        gpu::CommandEncoder e = device().create_command_encoder("clear");
        e.begin_render_pass(pass_desc(t->view(), clear)).end();
        auto commands = e.finish();
        EXPECT_TRUE(commands);
        if (commands) gpu::submit_one(device().queue(), std::move(*commands));
        return *t;
    }

    // A failed read-back is recorded as a failure and gives an empty vector, so a caller that
    // indexes the result depends on the read having worked.
    std::vector<std::uint8_t> read(const gpu::Texture& t) {
        auto image = gpu::read_rgba(device(), t);
        EXPECT_TRUE(image) << image.error().short_form();
        return image ? image->pixels : std::vector<std::uint8_t>{};
    }

    // The overlay's w × h canvas drawn over a tw × th target cleared to 0.25 grey.
    std::vector<std::uint8_t> drawn(overlay::Overlay& o, std::span<const std::uint8_t> canvas, std::uint32_t w,
                                    std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
        // The canvas gets its size before the upload, which needs w × h × 4 bytes, and before
        // target_rect, which works from the current canvas size. The target is new for each call,
        // so nothing of an earlier drawing shows through.
        o.ensure_canvas(device(), w, h);
        o.upload_canvas(device().queue(), canvas);
        const gpu::Texture t = target(tw, th, {0.25, 0.25, 0.25, 1.0});
        o.draw(device(), device().queue(), t.view(), o.target_rect(tw, th));
        return read(t);
    }
};

// The RGBA bytes of pixel (x, y) of a w-wide image.
std::array<std::uint8_t, 4> pixel(std::span<const std::uint8_t> image, std::size_t w, std::size_t x, std::size_t y) {
    // There is no bounds check: x must be below w and the image must reach the pixel. For w = 8,
    // pixel (3, 1) starts at byte (8 + 3) × 4 = 44.
    std::array<std::uint8_t, 4> p{};
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4), 4, p.begin());
    return p;
}

TEST_F(OverlayTest, NearestAtTwiceRepeatsOpaqueTexelsAndLeavesTransparentOnesOut) {
    overlay::Overlay o = make_overlay();
    o.scaling = overlay::scaling_integer;
    // 4 × 2 texels: alpha 255, 128, 127, 0 on the top row, the bottom row the same reversed.
    const std::uint8_t alphas[] = {255, 128, 127, 0, 0, 127, 128, 255};
    std::vector<std::uint8_t> canvas;
    for (std::size_t i = 0; i < 8; ++i) {
        // The values run from 20 to 195 and the third channel from 0 to 63, so nothing wraps, and
        // each texel has its own colour: a wrong texel or swapped channels would be noticed.
        const auto v = static_cast<std::uint8_t>(20 + 25 * i);
        canvas.insert(canvas.end(), {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i * 9), alphas[i]});
    }
    const auto image = drawn(o, canvas, 4, 2, 8, 4);
    EXPECT_EQ(o.target_rect(8, 4), (TargetRect{0, 0, 8, 4}));
    // The background is measured on a cleared pixel instead of computed, so the conversion of 0.25
    // to sRGB and its rounding are the driver's own.
    const auto grey = pixel(read(target(1, 1, {0.25, 0.25, 0.25, 1.0})), 1, 0, 0);
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 8; ++x) {
            // Each texel covers 2 × 2 target pixels: (5, 3) falls on texel 1 × 4 + 2 = 6. Its
            // alpha of 128 is at the threshold, so it is drawn, with its colour bytes unchanged
            // and alpha 255; at 127 the background stays.
            const std::size_t t = (y / 2) * 4 + x / 2;
            const std::array<std::uint8_t, 4> want =
                alphas[t] >= 128 ? std::array<std::uint8_t, 4>{canvas[t * 4], canvas[t * 4 + 1], canvas[t * 4 + 2], 255}
                                 : grey;
            EXPECT_EQ(pixel(image, 8, x, y), want) << x << ", " << y;
        }

    // Smooth scaling at exactly twice the canvas: the bytes of nearest.
    o.scaling = overlay::scaling_smooth;
    EXPECT_EQ(drawn(o, canvas, 4, 2, 8, 4), image);
}

TEST_F(OverlayTest, PlainBilinearBlendsNeighbouringTexels) {
    overlay::Overlay o = make_overlay();
    // The target is four times the canvas both ways, which fills it under each scaling setting, so
    // the scaling is left as it is.
    o.plain_bilinear = true;
    const std::vector<std::uint8_t> canvas = {0, 0, 0, 255, 200, 100, 50, 255};
    const auto image = drawn(o, canvas, 2, 1, 8, 4);
    // The texel centres fall on the edges before target columns 2 and 6: columns 2 to 5 blend
    // the two texels, rising; beyond the centres the edge texels are repeated.
    const std::array<std::uint8_t, 4> black{0, 0, 0, 255}, orange{200, 100, 50, 255};
    for (std::size_t y = 0; y < 4; ++y) {
        for (const std::size_t x : {0u, 1u}) EXPECT_EQ(pixel(image, 8, x, y), black) << x;
        for (const std::size_t x : {6u, 7u}) EXPECT_EQ(pixel(image, 8, x, y), orange) << x;
        // A column centre x + 0.5 lies at (x + 0.5) / 4 in texels, and the weight of the second
        // texel is that less 0.5: 0.125 for column 2, then 0.375, 0.625 and 0.875 for column 5.
        // Column 5 is compared with column 6, the pure second texel.
        for (std::size_t x = 2; x < 6; ++x) {
            const auto a = pixel(image, 8, x, y), b = pixel(image, 8, x + 1, y);
            for (std::size_t ch = 0; ch < 3; ++ch) {
                EXPECT_GT(a[ch], 0) << x;
                EXPECT_LT(a[ch], orange[ch]) << x;
                EXPECT_LE(a[ch], b[ch]) << x;
            }
            // Red spans the widest range, 0 to 200, and must rise at each step; green and blue are
            // required above not to fall.
            EXPECT_LT(a[0], b[0]) << x;
            EXPECT_EQ(a[3], 255) << x;
        }
    }
}

TEST_F(OverlayTest, AWideCanvasFittedToTheHeightReachesPastTheTargetsSides) {
    overlay::Overlay o = make_overlay();
    o.scaling = overlay::scaling_smooth;  // the full-height fit, sharp bilinear
    const std::vector<std::uint8_t> canvas = {10, 10, 10, 255, 60, 60, 60, 255, 180, 180, 180, 255, 250, 250, 250, 255};
    // target_rect depends on the canvas size, so the canvas must be 4 × 1 before the rectangle is
    // asked for.
    o.ensure_canvas(device(), 4, 1);
    // The height gives a factor of 2, so the width becomes 8 and x = (3 - 8) / 2 = -2.5. The outer
    // texels, 10 and 250, fall outside the target.
    EXPECT_EQ(o.target_rect(3, 2), (TargetRect{-2.5f, 0, 8, 2}));
    const auto image = drawn(o, canvas, 4, 1, 3, 2);
    // Prescale 2: columns 0 and 2 fall in the middle of texels 1 and 2, column 1 on their edge.
    for (std::size_t y = 0; y < 2; ++y) {
        // Column 0 has its centre at 0.5, which is (0.5 + 2.5) / 2 = 1.5 in texels, the middle of
        // texel 1. Column 2 maps to 2.5, and column 1 to 2.0, the edge where the two blend.
        EXPECT_EQ(pixel(image, 3, 0, y), (std::array<std::uint8_t, 4>{60, 60, 60, 255}));
        EXPECT_EQ(pixel(image, 3, 2, y), (std::array<std::uint8_t, 4>{180, 180, 180, 255}));
        EXPECT_GT(pixel(image, 3, 1, y)[0], 60);
        EXPECT_LT(pixel(image, 3, 1, y)[0], 180);
    }
}

TEST_F(OverlayTest, EnsureCanvasRecreatesOnlyOnAChangeOfSize) {
    overlay::Overlay o = make_overlay();
    EXPECT_EQ(o.width(), 640u);
    EXPECT_EQ(o.height(), 480u);
    EXPECT_TRUE(o.storage());
    // The result tells whether the texture was made anew. A new overlay already has 640 × 480, so
    // this asks for no change.
    EXPECT_FALSE(o.ensure_canvas(device(), 640, 480));
    // Each side is raised to at least 1. The texture becomes 1 × 1, and the later requests for 1 ×
    // 1 and 0 × 1 therefore count as the same size.
    EXPECT_TRUE(o.ensure_canvas(device(), 0, 0));
    EXPECT_EQ(o.texture().width(), 1u);
    EXPECT_EQ(o.texture().height(), 1u);
    EXPECT_FALSE(o.ensure_canvas(device(), 1, 1));
    EXPECT_FALSE(o.ensure_canvas(device(), 0, 1));
    EXPECT_TRUE(o.has_storage_view());
    EXPECT_EQ(o.texture().desc().format, gpu::TextureFormat::Rgba8Unorm);
}

// --- refresh --------------------------------------------------------------------------------

// A CPU compositor with the small art on slot 10 of an s = 1 layer.
struct CpuScene {
    std::shared_ptr<sprites::SpriteBank> bank = testkit::screen_bank({}, 1, false);
    sprites::SpriteLayer layer = testkit::palette_layer(1, 0);
    sprites::RetainedCompositor compositor{640, 480};
    CpuScene() {
        sprites::test::place(layer, 10, testkit::screen_art::small, 100, 100, 1, 1);
        // The mode is set before composing, so that compose fills the CPU canvas the overlay is to
        // upload.
        compositor.set_gpu(false);
        compositor.compose(layer, *bank, 0);
    }
};

std::uint64_t dirty_bytes(const sprites::CanvasDirty& d, std::uint64_t whole) {
    // Rectangles exclude x1 and y1, at 4 bytes per pixel: 20 × 10 pixels count 800 bytes. Without
    // rectangles the sum is 0.
    if (d.kind == sprites::CanvasDirty::Kind::Whole) return whole;
    std::uint64_t sum = 0;
    for (const auto& r : d.rects) sum += (r.x1 - r.x0) * (r.y1 - r.y0) * 4;
    return sum;
}

// The "upload2d_kb" column of every row of the trace.
std::vector<std::string> upload_column(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names, got;
    std::stringstream header(line);
    for (std::string f; std::getline(header, f, '\t');) names.push_back(f);
    // The column is found by its name, so others may be added or moved around it. If the name is
    // missing, the index equals the number of headings, and a row with no field there gives a
    // question mark, which matches no expected number.
    const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), "upload2d_kb") - names.begin());
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string f; std::getline(row, f, '\t');) fields.push_back(f);
        got.push_back(at < fields.size() ? fields[at] : "?");
    }
    return got;
}

// Runs the frames with the trace on; true when every frame uploaded what it should have.
bool traced_uploads(const gpu::Device& device) {
    {
        // Belongs to this function and is destroyed on return, before the caller leaves through
        // _Exit, which runs no destructors.
        testkit::TempDir dir;
        const auto file = dir / "frames.tsv";
        // Must be set before perf::init, which starts the trace.
        testkit::set_env("VANTREL_FRAME_TRACE", file.string());
        perf::init();
        auto made = overlay::Overlay::create(device, gpu::TextureFormat::Rgba8UnormSrgb);
        if (!made) return false;
        overlay::Overlay& o = *made;
        CpuScene a, b;
        const std::uint64_t whole = 640 * 480 * 4;
        std::vector<std::string> want;
        // One frame is one refresh and one row of the trace, with the expected figure added
        // alongside. Figures are whole KiB rounded down: the full canvas of 1228800 bytes reads
        // 1200, and less than 1024 bytes would read 0, the same as no upload.
        const auto frame = [&](sprites::RetainedCompositor& c, std::uint64_t bytes) {
            o.refresh(device, device.queue(), c);
            perf::end_frame("t", 640, 480);
            want.push_back(std::to_string(bytes >> 10));
        };
        frame(a.compositor, whole);  // first: no owner yet
        a.layer.slots[10].x = 120;
        a.compositor.compose(a.layer, *a.bank, 0);
        EXPECT_EQ(a.compositor.dirty().kind, sprites::CanvasDirty::Kind::Rects);
        // The argument is evaluated before the call, so the expected bytes come from the dirty
        // state as it stands before refresh runs.
        frame(a.compositor, dirty_bytes(a.compositor.dirty(), whole));
        a.compositor.compose(a.layer, *a.bank, 0);
        frame(a.compositor, 0);  // Clean
        // The shake marks the whole canvas dirty, where moving one sprite gave rectangles.
        a.layer.shake = {1, 1};
        a.compositor.compose(a.layer, *a.bank, 0);
        EXPECT_EQ(a.compositor.dirty().kind, sprites::CanvasDirty::Kind::Whole);
        frame(a.compositor, whole);
        // Two compositors in turn, each unchanged: whole every time.
        frame(b.compositor, whole);
        // The dirty state of a compositor describes changes against its own last canvas. After the
        // other one has uploaded, the texture holds something else, so even an unchanged
        // compositor must send everything.
        frame(a.compositor, whole);
        frame(b.compositor, whole);
        EXPECT_EQ(o.canvas_owner(), b.compositor.instance_id());
        // A texture of another size: nothing, and no owner afterwards.
        EXPECT_TRUE(o.ensure_canvas(device, 320, 240));
        // The canvas of 640 × 480 does not fit this texture, so nothing is sent and the owner is
        // cleared. The next frame at the right size then starts from no owner and uploads whole.
        frame(b.compositor, 0);
        EXPECT_EQ(o.canvas_owner(), std::nullopt);
        EXPECT_TRUE(o.ensure_canvas(device, 640, 480));
        frame(b.compositor, whole);
        // The rows must be in the file before it is read back.
        perf::flush();
        const auto got = upload_column(file);
        std::fprintf(stderr, "got %s, want %s\n", fmt::format("{}", fmt::join(got, " ")).c_str(),
                     fmt::format("{}", fmt::join(want, " ")).c_str());
        // Failed expectations in here happen in the child process, whose exit code is all the
        // parent checks. They are folded into the result so that they reach it.
        return got == want && !::testing::Test::HasFailure();
    }
}

// The trace starts once per process: the frames run in a child of their own, which prints
// what each frame uploaded and what it should have.
TEST_F(OverlayTest, RefreshUploadsOnlyWhatTheOwnerChangedAndWholeForAnyOtherCompositor) {
    // The threadsafe style starts the test program again for the child instead of going on from a
    // bare fork, so the child runs SetUp itself and uses a device of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output; the exit code decides.
    EXPECT_EXIT(std::_Exit(traced_uploads(device()) ? 0 : 1), testing::ExitedWithCode(0), "");
}

// --- the GPU path ---------------------------------------------------------------------------

// A GPU-mode compositor of a (640 + wide) × 480 canvas, with VANTREL_VERIFY_COMPOSE as given
// when it is made.
struct GpuScene {
    std::shared_ptr<sprites::SpriteBank> bank = testkit::screen_bank({}, 1, false);
    sprites::SpriteLayer layer;
    // Optional, because the compositor has to be made in the constructor's body, after the
    // variable is set; a plain member would be built before it.
    std::optional<sprites::RetainedCompositor> compositor;
    GpuScene(std::size_t wide, std::optional<std::string> verify) : layer(testkit::palette_layer(1, wide)) {
        sprites::test::place(layer, 10, testkit::screen_art::small, 100, 100, 1, 1);
        // Holds until the constructor returns, which covers the making of the compositor and the
        // first compose but not the later refresh.
        const testkit::ScopedEnv env("VANTREL_VERIFY_COMPOSE", verify);
        compositor.emplace(layer.canvas_width(), layer.canvas_height());
        compositor->set_gpu(true);
        compositor->compose(layer, *bank, 0);
    }
};

TEST_F(OverlayTest, TheCheckReadsEveryRowAndAnUnchangedFrameIsNeitherComposedNorChecked) {
    // 641 pixels make rows of 2564 bytes padded to 2816 in the read-back, and 640 make rows
    // without padding, so both row layouts go through the check.
    for (const std::size_t wide : {1u, 0u}) {
        overlay::Overlay o = make_overlay();
        GpuScene s(wide, "1");
        const std::string size = fmt::format("{}\u00d7480", 640 + wide);
        // A new overlay is 640 × 480, so the texture is remade for the wider canvas and left alone
        // for the other.
        EXPECT_EQ(o.ensure_canvas(device(), static_cast<std::uint32_t>(640 + wide), 480), wide != 0);
        testing::internal::CaptureStderr();
        o.refresh(device(), device().queue(), *s.compositor);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "2d: GPU compose checked (" + size + ")\n");
        ASSERT_TRUE(o.gpu_compositor().has_value());
        EXPECT_EQ(o.gpu_compositor()->dispatches(), 1u);
        // The overlay remembers which compositor it last composed, and at which serial. The same
        // pair on the next refresh means the texture is already right.
        EXPECT_EQ(o.gpu_composed(), std::pair(s.compositor->instance_id(), s.compositor->serial()));

        s.compositor->compose(s.layer, *s.bank, 0);  // unchanged: the same serial
        testing::internal::CaptureStderr();
        o.refresh(device(), device().queue(), *s.compositor);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(o.gpu_compositor()->dispatches(), 1u);

        // Moving the sprite changes the layer, so the next compose leads to a second dispatch and
        // a second check.
        s.layer.slots[10].x = 200;
        s.compositor->compose(s.layer, *s.bank, 0);
        testing::internal::CaptureStderr();
        o.refresh(device(), device().queue(), *s.compositor);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "2d: GPU compose checked (" + size + ")\n");
        EXPECT_EQ(o.gpu_compositor()->dispatches(), 2u);
        EXPECT_TRUE(s.compositor->gpu());
        // The owner stands for an uploaded CPU canvas; a texture composed on the GPU has none.
        EXPECT_EQ(o.canvas_owner(), std::nullopt);
    }
}

TEST_F(OverlayTest, WithoutTheVariableSetToOneNothingIsChecked) {
    // The variable must be exactly 1: unset, 0 and the word true all leave the check off.
    for (const std::optional<std::string>& verify : {std::optional<std::string>(), std::optional<std::string>("0"),
                                                    std::optional<std::string>("true")}) {
        overlay::Overlay o = make_overlay();
        GpuScene s(0, verify);
        // In GPU mode without the check, compose leaves the CPU canvas empty.
        EXPECT_TRUE(s.compositor->canvas().empty());
        testing::internal::CaptureStderr();
        o.refresh(device(), device().queue(), *s.compositor);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << verify.value_or("unset");
        EXPECT_EQ(o.gpu_compositor()->dispatches(), 1u);
    }
}

TEST_F(OverlayTest, ADifferentAlphaByteStopsTheProgramNamingItsPixel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole scene is built inside the statement, so it exists in the child alone. The expected
    // text is a regular expression, hence the escaped brackets. The changed byte is (3 × 641 + 5)
    // × 4 + 3 = 7715, counted in rows without padding, and 3 is the alpha channel; the message
    // must work back from it to pixel (5, 3).
    EXPECT_DEATH(
        {
            overlay::Overlay o = make_overlay();
            GpuScene s(1, "1");
            o.ensure_canvas(device(), 641, 480);
            // Pixel (5, 3), transparent on both, gets alpha 1 in the read-back.
            o.change_checked_byte_for_test((3 * 641 + 5) * 4 + 3);
            o.refresh(device(), device().queue(), *s.compositor);
        },
        "GPU 2D compose differs at pixel \\(5, 3\\): CPU \\[0, 0, 0, 0\\], GPU \\[0, 0, 0, 1\\]");
}

TEST_F(OverlayTest, WithoutAStorageViewRefreshGoesToTheCpuForGoodAndRefreshWholeReportsFailure) {
    overlay::Overlay o = make_overlay();
    // Without this view the GPU cannot write the canvas, which forces the fallback on a device
    // that could otherwise compose.
    o.drop_storage_view_for_test();
    GpuScene s(0, std::nullopt);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(o.refresh_whole(device(), device().queue(), *s.compositor));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "2d: the GPU cannot compose the 2D layer (VANTREL_COMPOSE=cpu)\n");
    // refresh_whole reports the failure and leaves the compositor in GPU mode, with no owner, no
    // remembered serial and no GPU compositor made. Switching to the CPU is left to refresh,
    // below.
    EXPECT_TRUE(s.compositor->gpu());
    EXPECT_EQ(o.canvas_owner(), std::nullopt);
    EXPECT_EQ(o.gpu_composed(), std::nullopt);
    EXPECT_FALSE(o.gpu_compositor().has_value());

    testing::internal::CaptureStderr();
    o.refresh(device(), device().queue(), *s.compositor);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "2d: the GPU cannot compose the 2D layer; composing it on the CPU\n");
    // The switch comes too late for this frame: the scene was composed in GPU mode, so there is no
    // CPU canvas to upload until compose runs again.
    EXPECT_FALSE(s.compositor->gpu());
    EXPECT_EQ(o.canvas_owner(), std::nullopt);  // nothing uploaded this frame

    // From now on the CPU canvas: composed, uploaded whole, then owned.
    s.compositor->compose(s.layer, *s.bank, 0);
    testing::internal::CaptureStderr();
    o.refresh(device(), device().queue(), *s.compositor);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(s.compositor->gpu());
    EXPECT_EQ(o.canvas_owner(), s.compositor->instance_id());
    const auto image = read(o.texture());
    // Comparing with both ends given also compares the lengths, so an empty read-back cannot pass
    // for a match.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), s.compositor->canvas().begin(), s.compositor->canvas().end()));
    // refresh_whole of a CPU compositor succeeds.
    EXPECT_TRUE(o.refresh_whole(device(), device().queue(), *s.compositor));
}

}  // namespace
