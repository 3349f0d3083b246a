// The world pass on lavapipe: small offscreen targets read back (colour, and depth through a
// copy-source depth attachment) against the processor copies of the shader's arithmetic.
//
// The camera sits at the origin looking along +z with square pixels, so a point at eye
// distance d that should land on device coordinates (sx, sy) (y up) lies at
// (−sx × d × t × aspect, sy × d × t, d), t the lens's truncated half tangent.

#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "gpu_fixture.hpp"
#include "vantrel/gpu/readback.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/shading.hpp"

namespace gpu = vantrel::gpu;
namespace world = vantrel::world;

namespace {

// Unwraps a result or ends the test. ADD_FAILURE only records the message and lets the code run
// on, so the throw is what keeps the dereference below from touching an empty result. The argument
// is taken by value so that move-only values such as textures can be moved out.
template <class T>
T world_renderer_take(std::expected<T, vantrel::Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
    return std::move(*v);
}

// The same for calls that return nothing. The throw leaves the whole test body even when ok runs
// inside a helper or a lambda, where an ASSERT macro would leave only that function.
void ok(std::expected<void, vantrel::Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
}

using Pixel = std::array<std::uint8_t, 4>;

// One sRGB byte to linear light in 0 to 1, by the piecewise curve. Byte 10 (0.0392) still takes
// the straight part and byte 11 (0.0431) the power part.
double decode(std::uint8_t b) {
    const double v = b / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
// The inverse of decode, left as an unrounded value on the 0 to 255 scale so that a test can
// compare it with a read-back byte under a fractional tolerance. It does not clamp, so l has to
// lie in 0 to 1.
double encode(double l) {
    const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

// The 300 is tenths of a degree: half of 30 degrees gives a half tangent of about 0.268. At
// distance 4 and aspect 1 the view is therefore about 2.14 units wide.
const world::Lens kLens{1.0f, 32.0f, 300};
const world::WorldCamera kCamera{{0, 0, 0}, {0, 0, 1}};

class WorldRendererTest : public GpuTest {
protected:
    // The test's own device goes first, so that it does not outlive anything the base fixture
    // gives up in its own TearDown.
    void TearDown() override {
        own_device_.reset();
        GpuTest::TearDown();
    }

    // The device the helpers draw with: the fixture's, or one opened by the test.
    const gpu::Device& dev() const { return own_device_ ? *own_device_ : device(); }
    // Has to run before the test makes a renderer or a texture: every helper asks dev() anew, and
    // objects made earlier would belong to the fixture's device while later ones belong to this
    // one.
    void use_device(const gpu::DeviceOptions& options) { own_device_ = world_renderer_take(adapter_->request_device(options)); }
    // Empty means that dev() answers with the fixture's device.
    std::optional<gpu::Device> own_device_;

    // An sRGB target, so the shader's linear output is encoded by the write. Page bytes come back
    // unchanged when nothing alters the colour, and computed colours are compared through
    // encode().
    static constexpr auto kFormat = gpu::TextureFormat::Rgba8UnormSrgb;

    // The common starting point: fog off and the lens of at(), so a test switches on only what it
    // examines. The depth copy flag is forced whatever the caller passes, because read_depth
    // copies from the depth attachment. The lens set here matters to render_split, which is handed
    // no view.
    gpu::WorldRenderer renderer(gpu::WorldRendererOptions options = {}) {
        options.depth_copy_source = true;
        auto r = world_renderer_take(gpu::WorldRenderer::create(dev(), kFormat, options));
        r.fog_on = false;
        r.lens = kLens;
        return r;
    }

    // The copy_src usage is what lets read_rgba copy the picture out after the pass.
    gpu::Texture target(std::uint32_t w, std::uint32_t h) {
        return world_renderer_take(dev().create_texture(texture_desc(
            "target", w, h, kFormat, gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src)));
    }

    // Builds a page from texels listed row by row from the top left. The list must hold exactly w
    // × h entries, since the size is taken from the arguments and not from the list.
    static world::PageImage page(std::uint32_t w, std::uint32_t h, const std::vector<Pixel>& texels) {
        world::PageImage p;
        p.width = w;
        p.height = h;
        for (const Pixel& t : texels) p.pixels.insert(p.pixels.end(), t.begin(), t.end());
        return p;
    }

    // Scaling by d cancels the perspective division, so a quad keeps its place and size on screen
    // at any depth. With t about 0.268, at(1, 1, 4) gives roughly (−1.07, 1.07, 4).
    static std::array<float, 3> at(float sx, float sy, float d, float aspect = 1.0f) {
        const float t = world::fixed_half_tangent(kLens.fov_tenths);
        return {-sx * d * t * aspect, sy * d * t, d};
    }

    // A rectangle facing the camera, given in device coordinates. The defaults cover a square
    // target with the whole page. For other targets aspect must equal width / height, for example
    // 4 for 16 × 4, or the corners miss the places named in screen.
    struct Quad {
        std::array<float, 4> screen{-1, -1, 1, 1};  // sx0, sy0, sx1, sy1
        float depth = 4.0f;
        std::array<float, 4> uv{0, 0, 1, 1};  // at the top-left and the bottom-right corner
        // Position of the instance in the frame. Between coplanar surfaces the higher order ends
        // up in front.
        std::uint32_t order = 0;
        // The part of the page the quad may sample, as left, top, right and bottom in page
        // coordinates. The default is the entire page.
        std::array<float, 4> rect{0, 0, 1, 1};
        float aspect = 1.0f;
        bool mirrored = false;  // clockwise on screen
        std::uint32_t surface = 0;
        std::optional<std::array<float, 4>> tile = std::nullopt;  // as uv when empty
    };

    // Appends four vertices and six indices to the page's batch, growing the batch list when the
    // page is new. It leaves g.instances alone, so a test that depends on the instance count sets
    // that itself.
    static void add(world::FrameGeometry& g, std::size_t page_index, const Quad& q) {
        if (g.batches.size() <= page_index) g.batches.resize(page_index + 1);
        world::PageBatch& b = g.batches[page_index];
        // Taken before the vertices are pushed: the indices below count from 0 within the quad and
        // are shifted by this, which lets several quads share one batch.
        const auto base = static_cast<std::uint32_t>(b.vertices.size());
        const auto [x0, y0, x1, y1] = q.screen;
        const auto [u0, v0, u1, v1] = q.uv;
        // Counter-clockwise on screen: bottom-left, bottom-right, top-right, top-left.
        const auto [s0, t0, s1, t1] = q.tile.value_or(q.uv);
        // Each row is screen x, y, then u, v, then the tile pair. Screen y grows upwards but v
        // grows downwards from the top of the page, so the bottom corners carry v1 and the top
        // ones v0.
        const std::array<std::array<float, 6>, 4> corners = {{{x0, y0, u0, v1, s0, t1},
                                                              {x1, y0, u1, v1, s1, t1},
                                                              {x1, y1, u1, v0, s1, t0},
                                                              {x0, y1, u0, v0, s0, t0}}};
        for (const auto& c : corners)
            b.vertices.push_back(
                {at(c[0], c[1], q.depth, q.aspect), {c[2], c[3]}, {c[4], c[5]}, q.rect, q.surface, q.order});
        // Swapping the last two indices of each triangle turns its winding round while the corners
        // stay put, so a mirrored quad differs from a plain one in nothing but the side it shows.
        const std::array<std::uint32_t, 6> order = q.mirrored ? std::array<std::uint32_t, 6>{0, 2, 1, 0, 3, 2}
                                                              : std::array<std::uint32_t, 6>{0, 1, 2, 0, 2, 3};
        for (std::uint32_t i : order) b.indices.push_back(base + i);
    }

    // The view covers the target from its top-left corner. A clear of 0 keeps what the target
    // already holds.
    static world::WorldView full_view(std::uint32_t w, std::uint32_t h, std::uint8_t clear = 1) {
        return {0, 0, static_cast<float>(w), static_cast<float>(h), kLens, clear};
    }

    // Uploads, renders the whole target and reads it back.
    vantrel::image::RgbaImage draw(gpu::WorldRenderer& r, const world::FrameGeometry& g, std::uint32_t w,
                                   std::uint32_t h) {
        // A fresh target for every call, so no picture leaks into the next one. The depth
        // attachment, last uniform and draw records stay with the renderer and can be inspected
        // after the return.
        gpu::Texture t = target(w, h);
        // Upload writes each page's buffer ranges into r.pages, so the pages must be set before
        // this call, and the render after it draws from those ranges.
        ok(r.upload(dev(), dev().queue(), g));
        ok(r.render(dev(), dev().queue(), t.view(), w, h, kCamera, full_view(w, h)));
        return world_renderer_take(gpu::read_rgba(dev(), t));
    }

    static Pixel pixel(const vantrel::image::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
        // Rows are tightly packed from the top, four bytes to a pixel. In a 16-pixel-wide image,
        // pixel (2, 1) starts at byte (16 + 2) × 4 = 72.
        const std::size_t i = (std::size_t{y} * img.width + x) * 4;
        return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
    }

    static world::FrameGeometry one_page() {
        world::FrameGeometry g;
        g.batches.resize(1);
        g.textured_backgrounds.resize(1);
        return g;
    }
};

const Pixel kRed{200, 30, 40, 255};
const Pixel kGreen{20, 180, 60, 255};
const Pixel kBlue{10, 40, 220, 255};
// Alpha 0 marks a keyed texel: the plain pass drops it and whatever lies behind shows through.
const Pixel kKey{0, 0, 0, 0};
// What a cleared target holds where nothing was drawn. It is opaque, which tells it apart from
// kKey.
const Pixel kClear{0, 0, 0, 255};

// Each of the four texels covers an 8 × 8 quarter, so a flipped axis or swapped rows would put a
// colour in another quarter. Both sampler variants have to give the identical picture.
TEST_F(WorldRendererTest, PlainPassKeysAndSamplesTheNearestTexelTheRightWayUp) {
    // Texel (0, 0) keyed; the page's top-left lands in the target's top-left quarter.
    for (const bool gl : {false, true}) {
        SCOPED_TRACE(gl);
        gpu::WorldRenderer r = renderer({.force_gl = gl});
        EXPECT_EQ(r.gl(), gl);
        ok(r.set_pages(dev(), dev().queue(), std::vector{page(2, 2, {kKey, kRed, kGreen, kBlue})}));
        world::FrameGeometry g = one_page();
        add(g, 0, {});
        g.instances = 1;
        const auto img = draw(r, g, 16, 16);
        // Pixels (7, 7) and (8, 8) touch the centre from either side, so a lookup shifted by one
        // pixel would already change one of them.
        const std::pair<std::array<std::uint32_t, 2>, Pixel> expect[] = {
            {{2, 2}, kClear}, {{13, 2}, kRed}, {{2, 13}, kGreen}, {{13, 13}, kBlue}, {{7, 7}, kClear}, {{8, 8}, kBlue}};
        for (const auto& [xy, p] : expect) EXPECT_EQ(pixel(img, xy[0], xy[1]), p) << xy[0] << "," << xy[1];
        // Then every pixel, including those along the two inner edges; ASSERT stops at the first
        // mismatch instead of reporting up to 256.
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) {
                const Pixel want = y < 8 ? (x < 8 ? kClear : kRed) : (x < 8 ? kGreen : kBlue);
                ASSERT_EQ(pixel(img, x, y), want) << x << "," << y;
            }
        // The renderer reports its GL flag false unless forced; without it the GPU layer's
        // device never sets it.
        EXPECT_EQ(r.frame_group_key().nearest_reuse, gl);
    }
}

// Uses the blue background as a witness: where the clockwise quad is culled, blue remains in the
// upper rows and the clear colour in the lower ones.
TEST_F(WorldRendererTest, CounterClockwiseIsDrawnAndItsMirrorCulledAndBackgroundsStandUpright) {
    gpu::WorldRenderer r = renderer();
    ok(r.set_pages(dev(), dev().queue(), std::vector{page(1, 1, {kRed})}));
    world::FrameGeometry g = one_page();
    // The top half of the device square as a background; a world quad on the left half, its
    // clockwise mirror on the right.
    const world::QuadColours blue = {{{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}};
    g.push_background({{{-1, 0}, {1, 0}, {1, 1}, {-1, 1}}}, blue, 32767);  // behind the world
    add(g, 0, {.screen = {-1, -1, 0, 1}});
    add(g, 0, {.screen = {0, -1, 1, 1}, .mirrored = true});
    const auto img = draw(r, g, 8, 8);
    // Red in the top rows as well as the bottom ones shows that the world quad covers the
    // background and not only the cleared part.
    EXPECT_EQ(pixel(img, 2, 1), kRed);
    EXPECT_EQ(pixel(img, 2, 6), kRed);
    EXPECT_EQ(pixel(img, 6, 1), (Pixel{0, 0, 255, 255}));  // background, top rows
    EXPECT_EQ(pixel(img, 6, 6), kClear);
}

TEST_F(WorldRendererTest, ModelSeenStraightDownIsDrawnAndFromStraightBelowCulled) {
    // A route's flat quad through the frame geometry, looked at along the vertical, where the
    // right-hand vector falls back to +z.
    world::WorldAssets assets;
    // Four different texels, so that a drawn quad can be recognised by the number of colours
    // alone, without relying on which way the page is turned when seen from above.
    vantrel::TexPage texels{{vantrel::testkit::rgb565(31, 0, 0), vantrel::testkit::rgb565(0, 63, 0),
                           vantrel::testkit::rgb565(0, 0, 31), vantrel::testkit::rgb565(31, 63, 0)},
                          2,
                          2};
    world::store_scene_pages(assets, vantrel::TexRom{{{1, 0, 0, 0, 255, 255}}, {texels}});
    assets.models[1] = {vantrel::testkit::flat_quad(1, 0, 256, 0, 0, 256)};
    gpu::WorldRenderer r = renderer();
    ok(r.set_pages(dev(), dev().queue(), assets.pages));
    world::FrameGeometry g;
    g.clear(assets);
    const world::Mat4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(g.add_instance_plain(assets, 1, identity));
    // One upload serves both renders below, as the geometry stays in the renderer's buffers until
    // the next upload.
    ok(r.upload(dev(), dev().queue(), g));
    // The eye and the point it looks at differ only in y, so the view direction is exactly
    // vertical in both rounds.
    for (const float eye_y : {3.0f, -3.0f}) {
        SCOPED_TRACE(eye_y);
        gpu::Texture t = target(16, 16);
        ok(r.render(dev(), dev().queue(), t.view(), 16, 16, {{0.5f, eye_y, 0.5f}, {0.5f, 0.0f, 0.5f}},
                    full_view(16, 16)));
        const auto img = world_renderer_take(gpu::read_rgba(dev(), t));
        std::set<Pixel> colours;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x) colours.insert(pixel(img, x, y));
        // From 3 units away the view is about 1.6 units across, and cleared pixels may surround
        // the quad. Removing their colour leaves only what was drawn.
        colours.erase(kClear);
        // From above: the page's four texels; from below: the back face, culled.
        EXPECT_EQ(colours.size(), eye_y > 0 ? 4u : 0u);
    }
}

// Three strips, each 4 pixels wide, stand at the fog's start, its midpoint and its end. Each is
// compared with apply_fog, evaluated on the processor in linear light.
TEST_F(WorldRendererTest, FogAtItsStartMiddleAndEnd) {
    gpu::WorldRenderer r = renderer();
    r.fog_on = true;
    r.fog_start = 2.0f;
    r.fog_end = 6.0f;
    r.fog_colour = {0.9f, 0.5f, 0.1f};
    ok(r.set_pages(dev(), dev().queue(), std::vector{page(1, 1, {kBlue})}));
    world::FrameGeometry g = one_page();
    const float depths[3] = {2.0f, 4.0f, 6.0f};
    // Strips at different depths line up side by side because at() scales x and y with the depth.
    // The aspect of 3 matches the 12 × 4 target.
    add(g, 0, {.screen = {-1, -1, -1.0f / 3, 1}, .depth = depths[0], .aspect = 3});
    add(g, 0, {.screen = {-1.0f / 3, -1, 1.0f / 3, 1}, .depth = depths[1], .aspect = 3});
    add(g, 0, {.screen = {1.0f / 3, -1, 1, 1}, .depth = depths[2], .aspect = 3});
    const auto img = draw(r, g, 12, 4);
    const world::Vec4 fog{2, 6, 1, 0};
    world::Vec3 fog_linear;
    // The fog colour is made linear with a plain 2.2 power, while the texel goes through the
    // piecewise sRGB curve. The two differ slightly: 0.5 becomes about 0.218 here and 0.214 in
    // decode, so they cannot be exchanged.
    for (std::size_t i = 0; i < 3; ++i) fog_linear[i] = std::pow(r.fog_colour[i], 2.2f);
    const world::Vec3 texel{static_cast<float>(decode(kBlue[0])), static_cast<float>(decode(kBlue[1])),
                            static_cast<float>(decode(kBlue[2]))};
    for (std::size_t k = 0; k < 3; ++k) {
        const world::Vec3 want = world::apply_fog(texel, depths[k], fog, fog_linear);
        // Pixels 2, 6 and 10, each inside its strip and clear of the seams at 4 and 8.
        const Pixel got = pixel(img, static_cast<std::uint32_t>(2 + 4 * k), 2);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], encode(want[c]), 1.0) << k << " " << c;
    }

    // Switched off, whatever the rest holds: the texel exactly.
    r.fog_on = false;
    // Equal start and end leave a fog range of zero, which would matter to the colour if it were
    // still used. The exact comparison shows that nothing of it arrives.
    r.fog_start = 6.0f;
    r.fog_end = 6.0f;
    const auto plain = draw(r, g, 12, 4);
    for (std::uint32_t x = 0; x < 12; ++x) EXPECT_EQ(pixel(plain, x, 2), kBlue) << x;
}

// Two quads in the same plane differ only in instance order. The picture shows which one wins, and
// the depth read back shows by what value, in both depth modes.
TEST_F(WorldRendererTest, CoplanarInstancesShareAStepAndTheLaterWins) {
    for (const bool fine : {false, true}) {
        SCOPED_TRACE(fine);
        gpu::WorldRenderer r = renderer();
        r.fine_depth = fine;
        ok(r.set_pages(dev(), dev().queue(), std::vector{page(2, 1, {kRed, kGreen})}));
        world::FrameGeometry g = one_page();
        // The later instance (order 1, green) is drawn first, so only its stored depth lets
        // it stay in front of the earlier one drawn over it.
        add(g, 0, {.depth = 5.0f, .uv = {0.75f, 0, 0.75f, 1}, .order = 1});
        add(g, 0, {.depth = 5.0f, .uv = {0.25f, 0, 0.25f, 1}, .order = 0});
        // Set by hand because add does not count. The count fixes how far into the step an order
        // lies: order 1 of 2 instances is 0.5.
        g.instances = 2;
        const auto img = draw(r, g, 4, 4);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) ASSERT_EQ(pixel(img, x, y), kGreen) << x << "," << y;
        const auto depth = world_renderer_take(gpu::read_depth(dev(), r.depth_texture()));
        const world::Vec4 steps = r.last_uniform().depth;
        // The depth value of a surface 5 units away, rebuilt from the uniform the renderer last
        // wrote, so the check follows the constants actually used in either mode.
        const float rr = steps[1] / 5.0f - steps[2];
        const float want = world::stepped_depth(rr, 0.5f, steps);
        for (float d : depth) ASSERT_NEAR(d, want, 2e-7f);
        // The green quad wins and its value is the larger one, so a greater stored depth is
        // nearer. Without this check, two equal values would satisfy the comparison above.
        EXPECT_GT(want, world::stepped_depth(rr, 0.0f, steps));
    }
}

// At depth 4, halfway through the fade from 2 to 6, whether a pixel survives depends on its
// position. Dropped pixels show the clear colour and the others the unchanged texel, so the
// comparison can be exact.
TEST_F(WorldRendererTest, DistanceFadeDropsPixelsInTheDitherPattern) {
    gpu::WorldRenderer r = renderer();
    r.distance_fade = std::pair{2.0f, 6.0f};
    ok(r.set_pages(dev(), dev().queue(), std::vector{page(1, 1, {kRed})}));
    world::FrameGeometry g = one_page();
    add(g, 0, {.depth = 4.0f});
    const auto img = draw(r, g, 8, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool dropped = world::faded_out(4.0f, x, y, {2, 6, 1, 0});
            EXPECT_EQ(pixel(img, x, y), dropped ? kClear : kRed) << x << "," << y;
        }
}

// The lower row is ground and must follow the noise; the upper row lies at the same distance
// without the ground flag and must keep its grey to the byte.
TEST_F(WorldRendererTest, GroundVariationMatchesTheProcessorNoise) {
    gpu::WorldRenderer r = renderer();
    r.ground_variation = true;
    const Pixel grey{150, 150, 150, 255};
    ok(r.set_pages(dev(), dev().queue(), std::vector{page(1, 1, {grey})}));
    world::FrameGeometry g = one_page();
    // 30 units away the view is 257 units wide: many patches of the noise. Only ground
    // surfaces vary.
    add(g, 0, {.screen = {-1, -1, 1, 0}, .depth = 30.0f, .aspect = 16, .surface = world::SURFACE_GROUND});
    add(g, 0, {.screen = {-1, 0, 1, 1}, .depth = 30.0f, .aspect = 16});
    const auto img = draw(r, g, 32, 2);
    const float t = world::fixed_half_tangent(kLens.fov_tenths);
    int varied = 0;
    for (std::uint32_t x = 0; x < 32; ++x) {
        // The pixel's centre in device coordinates: x = 0 gives 0.5 / 16 − 1 = −0.96875.
        const float sx = (static_cast<float>(x) + 0.5f) / 16.0f - 1.0f;
        // The same mapping as in at(), turned into a ground position: that first pixel lies about
        // 124.6 units along x, at z = 30. A lookup at the pixel's edge instead of its centre would
        // compare against a different spot of the noise.
        const world::Vec3 f = world::ground_variation(-sx * 30.0f * t * 16.0f, 30.0f);
        const Pixel got = pixel(img, x, 1);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], encode(decode(grey[c]) * static_cast<double>(f[c])), 1.5) << x << " " << c;
        varied += got[0] != grey[0];
        EXPECT_EQ(pixel(img, x, 0), grey) << x;
    }
    // More than half of the row must differ from the plain grey. Otherwise a noise of 1
    // everywhere, in the shader and on the processor alike, would pass.
    EXPECT_GT(varied, 16);
}

// The part repeats three times across the target. Any sample that leaves its rectangle lands on
// blue, so a single blue component is enough to fail.
TEST_F(WorldRendererTest, DetilingSamplesOnlyInsideThePartsRectangle) {
    gpu::WorldRenderer r = renderer();
    r.ground_detiling = true;
    // The part's rectangle is the left half (red and green); the right half is blue.
    const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    ok(r.set_pages(dev(), dev().queue(), std::vector{page(4, 1, {red, green, blue, blue})}));
    world::FrameGeometry g = one_page();
    // The rectangle is 0.5 wide, so u running to 1.5 is three repeats, which the tile coordinate
    // counts from 0 to 3. Read directly, u between 0.5 and 1 would fall on the blue texels.
    add(g, 0, {.depth = 30.0f,
               .uv = {0, 0, 1.5f, 1},
               .rect = {0, 0, 0.5f, 1},
               .aspect = 8,
               .surface = world::SURFACE_GROUND | world::SURFACE_TILE_U,
               .tile = std::array<float, 4>{0, 0, 3, 1}});
    const auto img = draw(r, g, 32, 4);
    std::set<Pixel> seen;
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const Pixel p = pixel(img, x, y);
            ASSERT_EQ(p[2], 0) << x << "," << y;
            seen.insert(p);
        }
    // The cleared target has no blue either, and nor has a quad of one flat colour. Requiring two
    // colours rules both out.
    EXPECT_GE(seen.size(), 2u);
}

// A keyed texel is stored as black, so an edge that mixed in its colour would turn dark. Each
// pixel across the edge is checked to be a pure mixture of the red texel and the blue background.
TEST_F(WorldRendererTest, AlphaToCoverageGivesKeyedEdgesTheOpaqueColour) {
    // The single-sampler variant filters the key by hand, to the same picture.
    for (const bool gl : {false, true}) {
        SCOPED_TRACE(gl);
        gpu::WorldRenderer r = renderer({.force_gl = gl});
        r.msaa = 4;
        // A keyed column beside an opaque red one, magnified over a blue background.
        ok(r.set_pages(dev(), dev().queue(), std::vector{page(2, 1, {kKey, {255, 0, 0, 255}})}));
        world::FrameGeometry g = one_page();
        const world::QuadColours blue = {{{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}};
        g.push_background({{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}, blue, 32767);
        // The key's edge falls inside pixel 7 (at 7.52).
        add(g, 0, {.uv = {0.265f, 0, 0.765f, 1}, .aspect = 4});
        const auto img = draw(r, g, 16, 4);
        EXPECT_EQ(r.sample_count(), 4u);
        EXPECT_EQ(r.last_uniform().shade[1], 1.0f);
        int partial = 0;
        for (std::uint32_t x = 0; x < 16; ++x) {
            // The samples are averaged in linear light, so the shares add up to 1. With two of
            // four samples covered, red and blue are both about byte 188, and each decodes to
            // about 0.5.
            const Pixel p = pixel(img, x, 2);
            // Red over blue by coverage, never darkened towards black.
            EXPECT_NEAR(decode(p[0]) + decode(p[2]), 1.0, 0.03) << x;
            EXPECT_EQ(p[1], 0) << x;
            // Counts pixels holding a visible amount of both colours. A hard edge without any
            // coverage would also keep the sum at 1, so at least one such pixel is required.
            partial += p[0] > 20 && p[2] > 20;
        }
        EXPECT_GE(partial, 1);
        EXPECT_EQ(pixel(img, 1, 2), (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(pixel(img, 14, 2), (Pixel{255, 0, 0, 255}));
    }
}

// Tells the three sampling modes apart by counting the pixels whose value is neither black nor
// white, first checking that the uniform carries the expected mode number.
TEST_F(WorldRendererTest, FilteredModesBlendAndSharpen) {
    // Black and white columns magnified 8 times across a 16-pixel row. On a device without
    // anisotropic filtering: lavapipe's (Mesa 22.3) blurs even a lookup at a texel's centre.
    use_device({.anisotropic_filtering = false, .pipeline_cache = {}});
    ASSERT_FALSE(dev().features().anisotropic_filtering);
    const Pixel black{0, 0, 0, 255};
    const Pixel white{255, 255, 255, 255};
    struct Case {
        bool filtering;
        std::uint16_t anisotropic;
        float mode;
        int min_ramp, max_ramp;  // pixels between the two texels' colours
    };
    // Nearest sampling gives no in-between pixel. Filtering spreads each change over about a
    // texel, 8 pixels, so much of the row is mixed. The sharpened mode, chosen by anisotropy
    // without filtering, leaves one mixed pixel per edge: pixels 7 and 15.
    const Case cases[] = {{false, 1, 0.0f, 0, 0}, {true, 1, 1.0f, 8, 16}, {false, 4, 2.0f, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        gpu::WorldRenderer r = renderer();
        r.texture_filtering = c.filtering;
        r.anisotropic = c.anisotropic;
        ok(r.set_pages(dev(), dev().queue(), std::vector{page(2, 2, {black, white, black, white})}));
        world::FrameGeometry g = one_page();
        // The texel edges fall a fraction of a pixel off the pixel edges (at 7.52 and 15.52).
        add(g, 0, {.uv = {0.03f, 0, 1.03f, 1}, .aspect = 8});
        const auto img = draw(r, g, 16, 2);
        EXPECT_EQ(r.last_uniform().shade[0], c.mode);
        int ramp = 0;
        for (std::uint32_t x = 0; x < 16; ++x) {
            const std::uint8_t v = pixel(img, x, 0)[0];
            ramp += v != 0 && v != 255;
        }
        EXPECT_GE(ramp, c.min_ramp);
        EXPECT_LE(ramp, c.max_ramp);
        if (c.mode == 2.0f) {
            // Inside each texel the colour is exact.
            for (std::uint32_t x : {0u, 3u, 6u}) EXPECT_EQ(pixel(img, x, 0), black) << x;
            for (std::uint32_t x : {8u, 11u, 14u}) EXPECT_EQ(pixel(img, x, 0), white) << x;
        }
    }
}

// Every level is one solid colour, so the colour read back names the level that was sampled.
TEST_F(WorldRendererTest, MinifiedSubRectangleStopsAtFourTexelsWide) {
    // A 64 × 64 page whose levels have distinct colours, repeated 8 times per pixel.
    const Pixel colours[7] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},  {255, 255, 0, 255},
                              {0, 255, 255, 255}, {255, 0, 255, 255}, {128, 128, 128, 255}};
    auto solid = [&](std::uint32_t side, std::size_t level) {
        return page(side, side, std::vector<Pixel>(std::size_t{side} * side, colours[level]));
    };
    const world::PageImage base = solid(64, 0);
    std::vector<vantrel::image::MipLevel> levels;
    // Levels 1 to 6 have sides 32, 16, 8, 4, 2 and 1. With the base that makes seven, one for each
    // entry in colours.
    for (std::uint32_t l = 1, side = 32; l < 7; ++l, side /= 2) {
        const world::PageImage img = solid(side, l);
        levels.push_back({side, side, img.pixels});
    }
    const struct {
        std::array<float, 4> rect;
        std::size_t level;
    } cases[] = {{{0, 0, 0.25f, 0.25f}, 2}, {{0, 0, 1, 1}, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        gpu::WorldRenderer r = renderer();
        r.texture_filtering = true;
        const gpu::PageContext context = r.page_context();
        const gpu::Sampler samplers[] = {context.nearest, context.filtered};
        gpu::PageDraw d;
        // set_pages is given base images only, so a page with hand-made levels has to be uploaded
        // directly and put into r.pages. Its buffer ranges are still filled in by the upload
        // inside draw().
        d.group = world_renderer_take(gpu::upload_page(dev(), dev().queue(), {&base, levels, 1}, context.page_layout, samplers));
        r.pages = {d};
        world::FrameGeometry g = one_page();
        add(g, 0, {.uv = {0, 0, 64, 64}, .rect = c.rect});
        const auto img = draw(r, g, 8, 8);
        const Pixel p = pixel(img, 4, 4);
        for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], colours[c.level][ch], 12) << ch;
    }
}

// The renders share textures and build on each other: the one-row view leaves row 3 white, the
// next render must keep it and the last must clear it. Changing their order changes what the
// checks mean.
TEST_F(WorldRendererTest, SplitViewAndDegenerateViewsAndEmptyFrames) {
    gpu::WorldRenderer r = renderer();
    world::FrameGeometry g;
    const world::QuadColours white = {{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}};
    g.push_background({{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}}, white, 0);
    ok(r.upload(dev(), dev().queue(), g));
    // 0.13 × 480 is 62.4, cut to 62, so rows 0 to 61 stay clear and the white background starts at
    // row 62.
    r.split = 0.13f;
    gpu::Texture t = target(4, 480);
    ok(r.render_split(dev(), dev().queue(), t.view(), 4, 480, kCamera));
    auto img = world_renderer_take(gpu::read_rgba(dev(), t));
    for (std::uint32_t y = 0; y < 480; ++y)
        ASSERT_EQ(pixel(img, 1, y), y >= 62 ? (Pixel{255, 255, 255, 255}) : kClear) << y;

    // A view of height 0 draws one row.
    gpu::Texture small = target(4, 8);
    // The view starts at row 3 with height 0, which is raised to one row, so row 3 alone turns
    // white.
    ok(r.render(dev(), dev().queue(), small.view(), 4, 8, kCamera, {0, 3, 4, 0, kLens, 1}));
    img = world_renderer_take(gpu::read_rgba(dev(), small));
    for (std::uint32_t y = 0; y < 8; ++y) EXPECT_EQ(pixel(img, 0, y)[0], y == 3 ? 255 : 0) << y;

    // An empty frame still clears, or keeps what is there when not asked to.
    ok(r.upload(dev(), dev().queue(), world::FrameGeometry{}));
    ok(r.render(dev(), dev().queue(), small.view(), 4, 8, kCamera, full_view(4, 8, 0)));
    img = world_renderer_take(gpu::read_rgba(dev(), small));
    EXPECT_EQ(pixel(img, 0, 3), (Pixel{255, 255, 255, 255}));
    // The coloured backgrounds were not rewritten by the empty upload; their count was.
    EXPECT_TRUE(r.last_draws().empty());
    ok(r.render(dev(), dev().queue(), small.view(), 4, 8, kCamera, full_view(4, 8)));
    img = world_renderer_take(gpu::read_rgba(dev(), small));
    EXPECT_EQ(pixel(img, 0, 3), kClear);
}

// One renderer goes through a series of requested counts. After each render, the uniform flag, the
// multisampled colour texture and the depth texture must all agree with the count in use.
TEST_F(WorldRendererTest, SampleCountsOnTheDevice) {
    // Each bit's value is the sample count it stands for. Colour and depth attachments of one pass
    // need the same count, so only counts offered by both formats are usable.
    const std::uint32_t offered = dev().format_sample_counts(gpu::TextureFormat::Rgba8UnormSrgb) &
                                  dev().format_sample_counts(gpu::TextureFormat::Depth32Float);
    ASSERT_TRUE(offered & 4) << "the device offers no 4 samples";
    gpu::WorldRenderer r = renderer();
    // Refuses 8 whatever the device offers, as lavapipe does.
    r.probe_override = [&](std::uint32_t e) { return e != 8 && (offered & e) != 0; };
    gpu::Texture t = target(4, 4);
    struct Case {
        std::uint32_t msaa;
        std::uint32_t samples;
        std::string warning;
    };
    // The order of the rows matters. 3 is rounded up to 4. The first 8 is refused, warns and falls
    // back to 4; the second does so silently because the refusal is remembered. The closing 1
    // shows that the multisampled texture is given up again.
    const Case cases[] = {
        {0, 1, ""},
        {1, 1, ""},
        {3, 4, ""},
        {8, 4, "warning: msaa 8 is not supported here; trying fewer samples\n"},
        {8, 4, ""},
        {1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msaa);
        r.msaa = c.msaa;
        testing::internal::CaptureStderr();
        ok(r.render(dev(), dev().queue(), t.view(), 4, 4, kCamera, full_view(4, 4)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_EQ(r.sample_count(), c.samples);
        EXPECT_EQ(r.last_uniform().shade[1], c.samples >= 2 ? 1.0f : 0.0f);
        EXPECT_EQ(static_cast<bool>(r.msaa_texture()), c.samples >= 2);
        if (r.msaa_texture()) {
            EXPECT_EQ(r.msaa_texture().desc().samples, c.samples);
        }
        EXPECT_EQ(r.depth_texture().desc().samples, c.samples);
    }
    // Requested twice but listed once.
    EXPECT_EQ(r.unsupported_samples(), std::vector<std::uint32_t>{8});
}

// Works out the expected fallback from the device's own masks, so the test holds on any device. If
// 4 were the highest count offered, 16 and 8 would each warn and the result would be 4.
TEST_F(WorldRendererTest, RealProbeAcceptsWhatTheDeviceOffers) {
    const std::uint32_t offered = dev().format_sample_counts(gpu::TextureFormat::Rgba8UnormSrgb) &
                                  dev().format_sample_counts(gpu::TextureFormat::Depth32Float);
    gpu::WorldRenderer r = renderer();
    gpu::Texture t = target(4, 4);
    r.msaa = 16;
    testing::internal::CaptureStderr();
    ok(r.render(dev(), dev().queue(), t.view(), 4, 4, kCamera, full_view(4, 4)));
    const std::string warnings = testing::internal::GetCapturedStderr();
    std::uint32_t want = 16;
    std::string want_warnings;
    // One sample is accepted without looking at the mask, which ends the loop even when no higher
    // count is offered.
    while (want > 1 && !(offered & want)) {
        want_warnings += "warning: msaa " + std::to_string(want) + " is not supported here; trying fewer samples\n";
        want /= 2;
    }
    EXPECT_EQ(r.sample_count(), want);
    EXPECT_EQ(warnings, want_warnings);
}

// First the group for the frame, which is rebuilt only when its key changes, then the pages, which
// are accepted only if they were prepared for the sampling now in force.
TEST_F(WorldRendererTest, FrameGroupFollowsAnisotropyAndPagesFollowSampling) {
    gpu::WorldRenderer r = renderer();
    gpu::Texture t = target(4, 4);
    auto render = [&] { ok(r.render(dev(), dev().queue(), t.view(), 4, 4, kCamera, full_view(4, 4))); };
    render();
    // The underlying handle identifies the group: a rebuilt group has another one even if its
    // contents match.
    const auto first = r.frame_group().impl();
    render();
    EXPECT_EQ(r.frame_group().impl(), first);  // unchanged settings keep the group
    r.anisotropic = 0;
    render();
    EXPECT_EQ(r.frame_group().impl(), first);  // 0 counts as 1
    r.anisotropic = 4;
    render();
    EXPECT_NE(r.frame_group().impl(), first);
    EXPECT_EQ(r.frame_group_key(), (world::FrameGroupKey{4, false}));
    EXPECT_EQ(r.last_uniform().shade[0], 2.0f);
    if (dev().features().anisotropic_filtering) {
        EXPECT_EQ(r.filtered_slot_anisotropy(), 4);
    }
    // Requests above 16 are limited to 16, and the key records the limited value.
    r.anisotropic = 99;
    render();
    EXPECT_EQ(r.frame_group_key().anisotropy, 16);

    // Pages prepared on a worker before filtering was switched on are refused.
    const std::vector images{page(4, 4, std::vector<Pixel>(16, kRed))};
    r.anisotropic = 1;
    std::optional<std::expected<gpu::PreparedPages, vantrel::Error>> prepared;
    // The context is copied into the lambda, so the worker does not reach into the renderer while
    // it prepares. The result is read only after the join.
    std::thread worker([&, context = r.page_context()] { prepared = gpu::prepare_pages(context, images, false, 1); });
    worker.join();
    gpu::PreparedPages plain = world_renderer_take(std::move(*prepared));
    EXPECT_FALSE(plain.mipmapped);
    EXPECT_EQ(plain.draws.size(), 1u);
    r.texture_filtering = true;
    // The refusal changes nothing: the page list is still empty afterwards, and the caller has to
    // prepare the pages again with the new settings.
    EXPECT_FALSE(r.set_sampling(plain));
    EXPECT_TRUE(r.pages.empty());
    gpu::PreparedPages filtered = world_renderer_take(gpu::prepare_pages(r.page_context(), images, true, 1));
    EXPECT_TRUE(filtered.mipmapped);
    EXPECT_TRUE(r.set_sampling(filtered));
    EXPECT_EQ(r.pages.size(), 1u);
    // Anisotropy alone asks for mipmaps too.
    r.texture_filtering = false;
    r.anisotropic = 4;
    // The pages without mipmaps are refused again, this time although filtering is off, because an
    // anisotropy above 1 needs the levels as well.
    EXPECT_FALSE(r.set_sampling(plain));
    EXPECT_TRUE(r.set_sampling(world_renderer_take(gpu::prepare_pages(r.page_context(), images, false, 4))));
}

// Follows the bytes of one frame into the shared buffers, then the order of draws, then what
// becomes of both when later frames are smaller or empty.
TEST_F(WorldRendererTest, UploadLaysPagesOutInOrderAndDrawsInPassOrder) {
    gpu::WorldRenderer r = renderer();
    r.lines = true;
    const std::vector images{page(1, 1, {kRed}), page(1, 1, {kGreen}), page(1, 1, {kBlue})};
    ok(r.set_pages(dev(), dev().queue(), images));
    world::FrameGeometry g;
    g.batches.resize(2);  // the third page has no list
    g.textured_backgrounds.resize(2);
    add(g, 0, {.screen = {-1, -1, 0, 0}});
    add(g, 1, {.screen = {0, 0, 1, 1}});
    add(g, 1, {.screen = {-1, 0, 0, 1}});
    const world::Corners corners = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    g.push_textured_background(1, corners, corners, 0);
    const world::QuadColours grey = {{{.5, .5, .5, 1}, {.5, .5, .5, 1}, {.5, .5, .5, 1}, {.5, .5, .5, 1}}};
    g.push_background(corners, grey, 0);
    const std::array<std::array<float, 3>, 2> line = {{{0, 0, 3}, {0, 1, 3}}};
    g.push_lines(line, {1, 1, 1, 1});
    ok(r.upload(dev(), dev().queue(), g));
    EXPECT_EQ(r.pages[0].vertex_offset, 0u);
    // A vertex is 13 four-byte values: position 3, uv 2, tile 2, rectangle 4, surface 1 and order
    // 1, which makes 52 bytes.
    EXPECT_EQ(r.pages[0].vertex_size, 4 * 52u);
    EXPECT_EQ(r.pages[1].vertex_offset, 4 * 52u);
    EXPECT_EQ(r.pages[1].vertex_size, 8 * 52u);
    // Offsets are in bytes but counts are in indices: page 0 used 6 indices of 4 bytes, so page 1
    // starts at byte 24 and has 12 indices for its two quads.
    EXPECT_EQ(r.pages[1].index_offset, 6 * 4u);
    EXPECT_EQ(r.pages[1].index_count, 12u);
    EXPECT_EQ(r.pages[1].background_offset, 0u);
    EXPECT_EQ(r.pages[1].background_count, 6u);
    EXPECT_EQ(r.pages[2].index_count, 0u);
    EXPECT_EQ(r.pages[2].vertex_size, 0u);
    // Twelve vertices of 52 bytes, held in a buffer with room to grow. The 18 indices need 72
    // bytes and get 256.
    EXPECT_EQ(r.buffer("page vertices").capacity(), 1024u);  // 624 bytes
    EXPECT_EQ(r.buffer("page indices").capacity(), 256u);
    const auto vertex_buffer = r.buffer("page vertices").buffer().impl();
    EXPECT_FALSE(r.buffer("page effects").buffer());

    // Pushed after the upload, straight into the renderer. They reach the draw list below all the
    // same, so effects are written at render time and not by upload.
    vantrel::effects::push_effect_tris(r.effects, corners, {1, 0, 0, 1}, 0);
    vantrel::effects::push_effect_quad(r.effects, 2, corners, corners, 0);
    gpu::Texture t = target(4, 4);
    ok(r.render(dev(), dev().queue(), t.view(), 4, 4, kCamera, full_view(4, 4)));
    // Backgrounds come first, then the world page by page, then the lines. The effects follow
    // last, through the background pipelines, and so end up over the world.
    const std::vector<gpu::DrawRecord> want = {
        {"background", std::nullopt, 6}, {"background textured", 1, 6}, {"world", 0, 6},
        {"world", 1, 12}, {"lines", std::nullopt, 2}, {"background", std::nullopt, 6},
        {"background textured", 2, 6},
    };
    EXPECT_EQ(r.last_draws(), want);

    // A smaller frame reuses the buffer; an empty batch list writes nothing and keeps 0.
    world::FrameGeometry small;
    small.batches.resize(1);
    add(small, 0, {});
    ok(r.upload(dev(), dev().queue(), small));
    EXPECT_EQ(r.buffer("page vertices").buffer().impl(), vertex_buffer);
    // The ranges of pages absent from the new frame fall to zero. Otherwise the kept buffer would
    // still be drawn with the previous frame's quads.
    EXPECT_EQ(r.pages[1].index_count, 0u);
    EXPECT_EQ(r.pages[1].background_count, 0u);
    ok(r.upload(dev(), dev().queue(), world::FrameGeometry{}));
    EXPECT_EQ(r.buffer("page vertices").buffer().impl(), vertex_buffer);
    EXPECT_EQ(r.pages[0].index_count, 0u);
}

}  // namespace
